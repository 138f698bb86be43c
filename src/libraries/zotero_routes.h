#pragma once
// The Zotero routes: GET /api/zotero-status and POST /api/library/import-zotero.
#include "core/http_route.h"
#include "libraries/services.h"

namespace ck::libraries {

void register_zotero_routes(core::Router& router, Services& services);

}  // namespace ck::libraries
