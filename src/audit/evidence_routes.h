#pragma once
// The evidence viewer's routes: a page of a PDF that a finished audit names for a point, drawn
// with the best passage highlighted, and the PDF itself. No route takes a path: the job and the
// point choose among the files that job names, anything else is 404.
//   GET /api/evidence/page?job=<id>&point=<index>&page=<n>&scale=<1…3>[&file=<name>]
//   GET /api/evidence/pdf?job=<id>&point=<index>[&file=<name>]
#include <filesystem>
#include <optional>
#include <string>

#include "audit/insights_routes.h"

namespace ck::audit {

// The PDF that GET /api/evidence/pdf would send for this job, point and file (by its shown
// name; the first the point names when none is given), or nothing: only a finished audit's own
// documents, still on disk. The desktop window opens the same file in the system's viewer.
std::optional<std::filesystem::path> evidence_pdf_path(InsightsStore& store,
                                                       const ResultLookup& result_of,
                                                       const std::string& job_id, long long point,
                                                       const std::optional<std::string>& file);

void register_evidence_routes(core::Router& router, InsightsStore& store, ResultLookup result_of);

}  // namespace ck::audit
