#pragma once
// The Zotero routes: GET /api/zotero-status and POST /api/library/import-zotero.
#include "core/http_route.h"

namespace ck::libraries {

void register_zotero_routes(core::Router& router);

}  // namespace ck::libraries
