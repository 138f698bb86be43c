#pragma once
// GET /api/insights/<job_id>: what the evidence engine found for a finished audit.
#include <functional>
#include <memory>
#include <string>

#include "audit/insights.h"
#include "core/http_route.h"

namespace ck::audit {

// The stored result of a job, or nullptr for an unknown or unfinished one.
using ResultLookup = std::function<std::shared_ptr<const Json>(const std::string& job_id)>;

void register_insights_routes(core::Router& router, InsightsStore& store, ResultLookup result_of);

struct Workspace;

// The insights and evidence viewer routes, and POST /api/preferences
// {"use_demo_library": bool} → {"ok": true}: what the page chose for files dropped on the window.
void register_workspace_routes(core::Router& router, Workspace& workspace, ResultLookup result_of);

}  // namespace ck::audit
