#pragma once
// GET /api/export/<job_id>?format=json|csv|md|html: a finished audit as a file to keep, rendered
// by render_export like every other export.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "audit/export.h"
#include "core/http_route.h"

namespace ck::audit {

struct ExportSources {
  // The job's stored result, or nullptr for an unknown or unfinished job.
  std::function<std::shared_ptr<const Json>(const std::string&)> result_of;
  // The job's insights object, or null; may wait while they are computed.
  std::function<Json(const std::string&)> insights_of;
  // The report and insights of a saved report by its id, or nothing; may be empty.
  std::function<std::optional<std::pair<Json, Json>>(const std::string&)> saved_report;
};

void register_export_routes(core::Router& router, ExportSources sources);

}  // namespace ck::audit
