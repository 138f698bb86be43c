#pragma once
// POST /api/analyze (ready-made reference points) and POST /api/analyze-text (a manuscript's
// text): each starts an audit job and answers with its id at once. Both take an optional
// "use_demo_library": false; with a workspace, the audit's insights are kept beside its report.
#include "core/http_route.h"
#include "libraries/services.h"

namespace ck::audit {

struct Workspace;

void register_audit_routes(core::Router& router, libraries::Services& services,
                           Workspace* workspace = nullptr);

// The handlers themselves, for in-process tests.
core::Response handle_analyze(libraries::Services& services, const core::Request& request,
                              Workspace* workspace = nullptr);
core::Response handle_analyze_text(libraries::Services& services, const core::Request& request,
                                   Workspace* workspace = nullptr);

}  // namespace ck::audit
