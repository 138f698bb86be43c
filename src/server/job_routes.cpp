/*
 * Answers job status and result requests straight from the job table, turning a lookup that finds
 * nothing into a 404 and leaving other paths to the caller.
 */
#include "server/job_routes.h"

#include "core/json_style.h"
#include "runtime/job_table.h"

namespace ck::server {

using core::Json;

namespace {

// Searching backwards from position 0 tests the start alone, without scanning the text.
bool starts_with(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A path ending in "/" yields an empty id, which is looked up like any other.
std::string job_id_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

std::optional<core::Response> answer_job_route(const runtime::JobTable& jobs,
                                               const std::string& path) {
  if (starts_with(path, "/api/analyze-status/")) {
    std::optional<Json> view = jobs.job_status_view(job_id_of(path));
    if (!view) return core::Response::json_error(404, "job not found");
    return core::Response::json(200, *view);
  }
  if (starts_with(path, "/api/results/")) {
    // The result is immutable once stored, so it is serialised after the lock is released.
    std::shared_ptr<const Json> result = jobs.job_result(job_id_of(path));
    if (!result) return core::Response::json_error(404, "results not found");
    return core::Response::json(200, *result);
  }
  return std::nullopt;
}

}  // namespace ck::server
