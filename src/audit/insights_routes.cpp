#include "audit/insights_routes.h"

namespace ck::audit {

namespace {

constexpr const char* kInsightsPrefix = "/api/insights/";

}  // namespace

void register_insights_routes(core::Router& router, InsightsStore& store,
                              ResultLookup result_of) {
  router.add_get_prefix(kInsightsPrefix, [&store, result_of = std::move(result_of)](
                                             const core::Request& request) {
    const std::string job_id = request.path.substr(std::string_view(kInsightsPrefix).size());
    // Unknown, unfinished and non-audit jobs answer as the results route does for a job
    // without a result.
    if (!result_of(job_id)) return core::Response::json_error(404, "results not found");
    const std::optional<std::shared_ptr<const JobInsights>> insights = store.wait(job_id);
    if (!insights || !*insights) return core::Response::json_error(404, "results not found");
    return core::Response::json(200, (*insights)->insights);
  });
}

}  // namespace ck::audit
