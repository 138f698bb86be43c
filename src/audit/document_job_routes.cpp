#include "audit/document_job_routes.h"

#include <stdexcept>
#include <thread>

#include "core/request_error.h"
#include "audit/document_jobs.h"
#include "runtime/job_table.h"

namespace ck::audit {

namespace {

using core::Json;
using JobBody = void (*)(const Json&, const std::string&, const Json&, const Json&);

struct UploadKind {
  const char* missing_data;   // 400 answer when there is no data
  const char* default_title;  // title source when the upload has no name
  const char* received;       // progress line before the thread runs
  JobBody body;
};

core::Response start_upload_job(const core::Request& request, const UploadKind& kind) {
  Json body = core::parse_json_body(request);
  // A body that is not an object fails the request without an answer, like any other fault.
  if (!body.is_object()) throw std::runtime_error("request body is not a JSON object");
  Json file_info = body.contains("file") ? std::move(body["file"]) : Json();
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

  std::string job_id = runtime::create_job(title);
  Json values = Json::object();
  values["stage"] = "extracting";
  values["progress"] = kind.received;
  values["progress_pct"] = 4;
  runtime::update_job(job_id, values);
  std::thread([body_fn = kind.body, file_info = std::move(file_info), job_id, title,
               ai_config = std::move(ai_config)] {
    body_fn(file_info, job_id, title, ai_config);
  }).detach();
  return core::Response::json(200, Json{{"job_id", job_id}});
}

const UploadKind kPdfUpload{"缺少 PDF 文件数据", "用户上传 PDF", "PDF 已接收，正在后台解析...",
                            &run_uploaded_pdf_analysis};
const UploadKind kDocxUpload{"缺少 DOCX 文件数据", "用户上传 DOCX",
                             "Word 文稿已接收，正在后台解析...", &run_uploaded_docx_analysis};

}  // namespace

core::Response handle_analyze_pdf(const core::Request& request) {
  return start_upload_job(request, kPdfUpload);
}

core::Response handle_analyze_docx(const core::Request& request) {
  return start_upload_job(request, kDocxUpload);
}

void register_document_routes(core::Router& router) {
  router.add_post("/api/analyze-pdf", handle_analyze_pdf);
  router.add_post("/api/analyze-docx", handle_analyze_docx);
}

}  // namespace ck::audit
