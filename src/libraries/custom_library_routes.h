#pragma once
// GET /api/library/stats, POST /api/library/reset and POST /api/library/add, and the entry
// management routes of library_manager.h.
#include "core/http_route.h"
#include "libraries/services.h"

namespace ck::libraries {

void register_custom_library_routes(core::Router& router, Services& services);

}  // namespace ck::libraries
