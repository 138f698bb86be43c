#pragma once
// POST /api/analyze (ready-made reference points) and POST /api/analyze-text (a manuscript's
// text): each starts an audit job and answers with its id at once.
#include "core/http_route.h"
#include "libraries/services.h"

namespace ck::audit {

void register_audit_routes(core::Router& router, libraries::Services& services);

// The handlers themselves, for in-process tests.
core::Response handle_analyze(libraries::Services& services, const core::Request& request);
core::Response handle_analyze_text(libraries::Services& services, const core::Request& request);

}  // namespace ck::audit
