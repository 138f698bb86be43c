/*
 * Binds the status and import paths to their handlers. The import route captures services by
 * reference, so services must outlive the registered routes.
 */
#include "libraries/zotero_routes.h"

#include "libraries/zotero.h"
#include "libraries/zotero_import.h"

namespace ck::libraries {

void register_zotero_routes(core::Router& router, Services& services) {
  router.add_get("/api/zotero-status", handle_zotero_status);
  router.add_post("/api/library/import-zotero", [&services](const core::Request& request) {
    return handle_import_zotero(services, request);
  });
}

}  // namespace ck::libraries
