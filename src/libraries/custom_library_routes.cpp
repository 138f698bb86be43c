/*
 * Binds the custom library's HTTP paths to their handlers: statistics and reset are answered here
 * from CustomLibrary, the rest is handed on with the shared services.
 */
#include "libraries/custom_library_routes.h"

#include "libraries/custom_index.h"
#include "libraries/library_add.h"
#include "libraries/library_manager.h"
#include "libraries/library_metadata.h"

namespace ck::libraries {

void register_custom_library_routes(core::Router& router, Services& services) {
  // The handlers capture references, so services must outlive them.
  CustomLibrary& library = services.custom_library;
  router.add_get("/api/library/stats", [&library](const core::Request&) {
    // Waits for the library lock, which an indexing job holds until its index is saved.
    return core::Response::json(200, library.custom_library_stats());
  });
  // The body is ignored.
  router.add_post("/api/library/reset", [&library](const core::Request&) {
    core::Json answer = core::Json::object();
    answer["ok"] = true;
    answer["library_stats"] = library.reset_custom_library();
    return core::Response::json(200, answer);
  });
  router.add_post("/api/library/add", [&services](const core::Request& request) {
    // Answers with a job_id, not the indexing result.
    return handle_library_add(services, request);
  });
  register_library_manager_routes(router, services);
  router.add_post("/api/library/apply-metadata", [&services](const core::Request& request) {
    return handle_apply_metadata(services, request);
  });
}

}  // namespace ck::libraries
