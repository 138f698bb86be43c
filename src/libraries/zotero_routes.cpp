#include "libraries/zotero_routes.h"

#include "libraries/zotero.h"
#include "libraries/zotero_import.h"

namespace ck::libraries {

void register_zotero_routes(core::Router& router) {
  router.add_get("/api/zotero-status", handle_zotero_status);
  router.add_post("/api/library/import-zotero", handle_import_zotero);
}

}  // namespace ck::libraries
