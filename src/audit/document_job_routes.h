#pragma once
// POST /api/analyze-pdf and POST /api/analyze-docx: start a document analysis job for an
// uploaded file and answer {"job_id": ...} at once.
#include "core/http_route.h"

namespace ck::audit {

core::Response handle_analyze_pdf(const core::Request& request);
core::Response handle_analyze_docx(const core::Request& request);

void register_document_routes(core::Router& router);

}  // namespace ck::audit
