/*
 * Turns an upload request into a background job and answers with the job's id. Both handlers run
 * through start_upload_job; an UploadKind supplies what differs between PDF and Word, including
 * the DocumentJobs member that starts the job. Here the shape of the body is checked, while
 * decoding and reading belong to the job and report through its state. The route lambdas share one
 * DocumentJobs, from which each request makes its own copy.
 */
#include "audit/document_job_routes.h"

#include <memory>
#include <stdexcept>

#include "audit/document_jobs.h"
#include "audit/messages.h"
#include "core/request_error.h"

namespace ck::audit {

namespace {

using core::Json;
using StartUpload = std::string (DocumentJobs::*)(Json file_info, const Json& document_title,
                                                  Json ai_config, const Json& received);

struct UploadKind {
  const char* missing_data;   // 400 answer when there is no data
  const char* default_title;  // title source when the upload has no name
  const char* received;       // progress line before the thread runs
  StartUpload start;
};

core::Response start_upload_job(DocumentJobs& jobs, const core::Request& request,
                                const UploadKind& kind) {
  Json body = core::parse_json_body(request);
  // A body that is not an object fails the request without an answer, like any other fault.
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  // Moved rather than copied, as the base64 text can be very large; nothing below may read "file"
  // from body again.
  Json file_info = body.contains("file") ? std::move(body["file"]) : Json();
  // A null "file" becomes an empty object, so it gets the missing-data answer instead of counting
  // as a fault.
  if (core::is_absent(file_info)) file_info = Json::object();
  if (!file_info.is_object()) throw std::runtime_error("\"file\" is not a JSON object");
  auto data = file_info.find("data_base64");
  if (data == file_info.end() || core::is_absent(*data)) {
    throw core::RequestError(kind.missing_data);
  }
  Json ai_config =
      body.contains("ai_review") && body["ai_review"].is_object() ? body["ai_review"] : Json();
  Json name = file_info.contains("name") ? file_info["name"] : Json();
  std::string title = upload_title(name, kind.default_title);

  Json received = Json::object();
  received["stage"] = "extracting";
  received["progress"] = kind.received;
  received["progress_pct"] = kDocumentBands.received;
  // The demo library choice belongs to this request, so it is set on a copy and the shared jobs
  // stay as they are. The copy may end with this function because the started job carries its own.
  DocumentJobs chosen = jobs.with_demo_library(use_demo_library_of(body));
  std::string job_id =
      (chosen.*kind.start)(std::move(file_info), title, std::move(ai_config), received);
  return core::Response::json(200, Json{{"job_id", job_id}});
}

const UploadKind kPdfUpload{messages::kMissingPdfData, messages::kPdfUploadTitle,
                            messages::kPdfReceived, &DocumentJobs::start_uploaded_pdf_job};
const UploadKind kDocxUpload{messages::kMissingDocxData, messages::kDocxUploadTitle,
                             messages::kDocxReceived, &DocumentJobs::start_uploaded_docx_job};

}  // namespace

core::Response handle_analyze_pdf(DocumentJobs& jobs, const core::Request& request) {
  return start_upload_job(jobs, request, kPdfUpload);
}

core::Response handle_analyze_docx(DocumentJobs& jobs, const core::Request& request) {
  return start_upload_job(jobs, request, kDocxUpload);
}

void register_document_routes(core::Router& router, libraries::Services& services,
                              PipelineRunner pipeline, Workspace* workspace) {
  // Both lambdas hold the shared pointer, which keeps the jobs alive after this function returns;
  // services is kept by reference and must outlive the routes.
  auto jobs =
      std::make_shared<DocumentJobs>(services, std::move(pipeline), audit_options_for(workspace));
  router.add_post("/api/analyze-pdf", [jobs](const core::Request& request) {
    return handle_analyze_pdf(*jobs, request);
  });
  router.add_post("/api/analyze-docx", [jobs](const core::Request& request) {
    return handle_analyze_docx(*jobs, request);
  });
}

}  // namespace ck::audit
