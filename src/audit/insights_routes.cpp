/*
 * Serves stored insights by job id and wires up the workspace's other routes. A GET first asks the
 * result lookup whether the job has a stored result, and only then waits on the insights store.
 * The preferences POST sets a flag on the shared workspace. The handlers keep references to the
 * store and workspace, so both must outlive the router's use of them.
 */
#include "audit/insights_routes.h"

#include "audit/evidence_routes.h"
#include "audit/messages.h"
#include "audit/workspace.h"
#include "core/request_error.h"

namespace ck::audit {

namespace {

constexpr const char* kInsightsPrefix = "/api/insights/";

}  // namespace

void register_insights_routes(core::Router& router, InsightsStore& store, ResultLookup result_of) {
  router.add_get_prefix(
      kInsightsPrefix, [&store, result_of = std::move(result_of)](const core::Request& request) {
        const std::string job_id = request.path.substr(std::string_view(kInsightsPrefix).size());
        // Unknown, unfinished and non-audit jobs answer as the results route does for a job
        // without a result.
        if (!result_of(job_id)) return core::Response::json_error(404, "results not found");
        // This can block while the audit is still computing. An empty optional means the job
        // announced no insights; that and a null pointer both answer 404.
        const std::optional<std::shared_ptr<const JobInsights>> insights = store.wait(job_id);
        if (!insights || !*insights) return core::Response::json_error(404, "results not found");
        return core::Response::json(200, (*insights)->insights);
      });
}

void register_workspace_routes(core::Router& router, Workspace& workspace, ResultLookup result_of) {
  register_insights_routes(router, workspace.insights, result_of);
  register_evidence_routes(router, workspace.insights, result_of);
  router.add_post("/api/preferences", [&workspace](const core::Request& request) {
    const Json body = core::parse_json_body(request);
    auto it = body.is_object() ? body.find("use_demo_library") : body.end();
    if (!body.is_object() || it == body.end() || !it->is_boolean()) {
      throw core::RequestError(messages::kBadUseDemoLibrary);
    }
    workspace.drop_use_demo_library = it->get<bool>();
    return core::Response::json(200, Json{{"ok", true}});
  });
}

}  // namespace ck::audit
