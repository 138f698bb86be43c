#pragma once
// POST /api/analyze-pdf and POST /api/analyze-docx: start a document analysis job for an
// uploaded file and answer {"job_id": ...} at once.
#include "audit/document_jobs.h"
#include "core/http_route.h"
#include "libraries/services.h"

namespace ck::audit {

core::Response handle_analyze_pdf(DocumentJobs& jobs, const core::Request& request);
core::Response handle_analyze_docx(DocumentJobs& jobs, const core::Request& request);

// The jobs hand their points to `pipeline` (the audit pipeline when empty).
void register_document_routes(core::Router& router, libraries::Services& services,
                              PipelineRunner pipeline = nullptr, Workspace* workspace = nullptr);

}  // namespace ck::audit
