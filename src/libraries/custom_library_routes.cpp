#include "libraries/custom_library_routes.h"

#include "libraries/custom_index.h"
#include "libraries/library_add.h"

namespace ck::libraries {

void register_custom_library_routes(core::Router& router) {
  router.add_get("/api/library/stats", [](const core::Request&) {
    return core::Response::json(200, custom_library_stats());
  });
  // The body is ignored.
  router.add_post("/api/library/reset", [](const core::Request&) {
    core::Json answer = core::Json::object();
    answer["ok"] = true;
    answer["library_stats"] = reset_custom_library();
    return core::Response::json(200, answer);
  });
  router.add_post("/api/library/add", handle_library_add);
}

}  // namespace ck::libraries
