#pragma once
// The two routes that read the job table: a job's status view and its result.
#include <optional>
#include <string>

#include "core/http_route.h"
#include "runtime/job_table.h"

namespace ck::server {

// GET /api/analyze-status/<id> and GET /api/results/<id>, the id being the text after the last
// "/" of the path. Nothing when the path has neither prefix.
std::optional<core::Response> answer_job_route(const runtime::JobTable& jobs,
                                               const std::string& path);

}  // namespace ck::server
