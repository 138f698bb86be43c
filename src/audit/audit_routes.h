#pragma once
// POST /api/analyze (ready-made reference points) and POST /api/analyze-text (a manuscript's
// text): each starts an audit job and answers with its id at once.
#include "core/http_route.h"

namespace ck::audit {

void register_audit_routes(core::Router& router);

// The handlers themselves, for in-process tests.
core::Response handle_analyze(const core::Request& request);
core::Response handle_analyze_text(const core::Request& request);

}  // namespace ck::audit
