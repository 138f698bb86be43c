#include "audit/document_job_routes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audit/document_job_fixture.h"
#include "core/base64.h"
#include "core/request_error.h"
#include "support/docx_fixtures.h"
#include "support/pdf_fixtures.h"

namespace ck::audit {
namespace {

using ck::test::make_request;
using ck::test::wait_for_job;

class DocumentRoutes : public DocumentJobTest {
 protected:
  core::Response post(const std::string& path, const std::string& body) {
    // Registered anew for each post, so the handler gets the services and pipeline as they stand
    // at that moment.
    core::Router router;
    register_document_routes(router, services(), pipeline());
    const core::RouteHandler* handler = router.find("POST", path);
    EXPECT_NE(handler, nullptr) << path;
    return core::call_route(*handler, make_request("POST", path, body));
  }

  // Posts and returns the job id of a 200 answer.
  std::string start(const std::string& path, const Json& body) {
    core::Response response = post(path, core::dump_compact(body));
    EXPECT_EQ(response.status, 200) << response.body;
    Json answer = Json::parse(response.body);
    // job_id has to be the sole key; a second one fails here.
    EXPECT_EQ(answer.size(), 1u);
    return answer.value("job_id", "");
  }

  // A discarded name leaves the key out, while nullptr is sent as an explicit null, so a test can
  // tell the two cases apart.
  static Json upload_body(const std::string& bytes, const Json& name = "paper.pdf") {
    Json file = Json::object();
    if (!name.is_discarded()) file["name"] = name;
    file["data_base64"] = core::base64_encode(bytes);
    return {{"file", file}};
  }
};

TEST_F(DocumentRoutes, RefusedRequestsAnswer400) {
  struct Case {
    const char* path;
    std::string body;
    std::string error;
  };
  // An empty body fails as JSON, whereas {} parses and fails for want of data. A null file, null
  // data and empty data count as missing too, and each route names its own format in the message.
  const std::vector<Case> cases = {
      {"/api/analyze-pdf", "", "无效的 JSON"},
      {"/api/analyze-pdf", "{\"file\": ", "无效的 JSON"},
      {"/api/analyze-pdf", "{}", "缺少 PDF 文件数据"},
      {"/api/analyze-pdf", "{\"file\": null}", "缺少 PDF 文件数据"},
      {"/api/analyze-pdf", "{\"file\": {\"name\": \"a.pdf\", \"data_base64\": \"\"}}",
       "缺少 PDF 文件数据"},
      {"/api/analyze-pdf", "{\"file\": {\"data_base64\": null}}", "缺少 PDF 文件数据"},
      {"/api/analyze-docx", "", "无效的 JSON"},
      {"/api/analyze-docx", "{}", "缺少 DOCX 文件数据"},
      {"/api/analyze-docx", "{\"file\": {\"data_base64\": \"\"}}", "缺少 DOCX 文件数据"},
  };
  for (const Case& c : cases) {
    core::Response response = post(c.path, c.body);
    EXPECT_EQ(response.status, 400) << c.path << " " << c.body;
    // Comparing the whole object means an extra key beside the error fails as well.
    EXPECT_EQ(Json::parse(response.body), Json({{"error", c.error}})) << c.path << " " << c.body;
  }
}

// These bodies are valid JSON of the wrong type. Unlike a null file, which gets a 400, they raise
// an exception that leaves the handler and passes through post.
TEST_F(DocumentRoutes, BodiesOfTheWrongShapeFailInsideTheHandler) {
  for (const char* body : {"[1, 2]", "\"text\"", "{\"file\": \"abc\"}", "{\"file\": [1]}"}) {
    EXPECT_ANY_THROW(post("/api/analyze-pdf", body)) << body;
    EXPECT_ANY_THROW(post("/api/analyze-docx", body)) << body;
  }
}

TEST_F(DocumentRoutes, UploadTitles) {
  struct Case {
    const char* path;
    Json name;  // discarded: no name key
    std::string title;
  };
  // An absent, null or empty name falls back to the route's own title. Otherwise the folder and
  // the last extension go, so my.paper.pdf keeps its inner dot.
  const std::vector<Case> cases = {
      {"/api/analyze-pdf", "my.paper.pdf", "my.paper"},
      {"/api/analyze-pdf", Json(Json::value_t::discarded), "用户上传 PDF"},
      {"/api/analyze-pdf", nullptr, "用户上传 PDF"},
      {"/api/analyze-pdf", "", "用户上传 PDF"},
      {"/api/analyze-docx", Json(Json::value_t::discarded), "用户上传 DOCX"},
      {"/api/analyze-docx", "folder/草稿 v2.docx", "草稿 v2"},
  };
  for (const Case& c : cases) {
    // The bytes are no document, so the job fails, yet its record must still carry the title.
    std::string job_id = start(c.path, upload_body("not a document", c.name));
    Json record = wait_for_job(jobs(), job_id);
    EXPECT_EQ(record["document_title"], c.title) << c.path;
    EXPECT_EQ(record["status"], "error");
  }
}

TEST_F(DocumentRoutes, PdfUploadHandsOverAt36AndRemovesItsCopy) {
  std::vector<std::string> pages = ck::test::numbered_pages(12);
  // The citation is on the first of twelve pages and its reference on the last, so both ends of
  // the document hold text that matters.
  pages[0] = "Prior work (Smith, 2020) established the method.";
  pages[11] = "References\nSmith, J. (2020). A study of methods. Journal of Tests, 1(2), 3-4.";
  Json body = upload_body(ck::test::make_text_pdf(pages), "my.paper.pdf");
  // A data URL prefix must be cut off before decoding, since its colon and comma are not base64
  // characters.
  body["file"]["data_base64"] =
      "data:application/pdf;base64," + body["file"]["data_base64"].get<std::string>();
  body["ai_review"] = {{"enabled", true}, {"provider", "deepseek"}};

  std::string job_id = start("/api/analyze-pdf", body);
  Json record = wait_for_job(jobs(), job_id);
  ASSERT_EQ(record["status"], "done") << record.dump();

  PipelineCall call = call_for(job_id);
  EXPECT_EQ(call.progress_start, 36);
  EXPECT_EQ(call.title, "my.paper");
  EXPECT_EQ(call.ai_config, body["ai_review"]);
  ASSERT_FALSE(call.points.empty());
  int n = static_cast<int>(call.points.size());
  EXPECT_EQ(call.record_at_call["progress"], "从 PDF 提取到 " + std::to_string(n) + " 条引用");
  EXPECT_EQ(call.record_at_call["progress_pct"], 36);
  EXPECT_EQ(call.record_at_call["extracted_count"], n);
  EXPECT_EQ(call.record_at_call["total_count"], n);
  EXPECT_EQ(call.record_at_call["stage"], "extracting");
  ASSERT_EQ(call.tmp_files_at_call.size(), 1u);
  // The first 12 characters vary with the upload, so the comparison starts after them.
  EXPECT_EQ(call.tmp_files_at_call[0].substr(12), "_my.paper.pdf");
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(DocumentRoutes, AiSettingsThatAreNotAnObjectAreDropped) {
  Json body =
      upload_body(ck::test::make_docx(ck::test::docx_document_xml(
                      {"Prior work (Smith, 2020) established the method.", "References",
                       "Smith, J. (2020). A study of methods. Journal of Tests, 1(2), 3-4."})),
                  "paper.docx");
  // A string here must not fail the request; the job runs as if no settings were sent.
  body["ai_review"] = "yes";
  std::string job_id = start("/api/analyze-docx", body);
  ASSERT_EQ(wait_for_job(jobs(), job_id)["status"], "done");
  EXPECT_TRUE(call_for(job_id).ai_config.is_null());
}

TEST_F(DocumentRoutes, PdfWithoutCitationsFailsAndRemovesItsCopy) {
  std::string job_id =
      start("/api/analyze-pdf", upload_body(ck::test::make_text_pdf({text_without_citations()})));
  Json record = wait_for_job(jobs(), job_id);
  EXPECT_EQ(record["status"], "error");
  EXPECT_EQ(record["stage"], "error");
  EXPECT_EQ(record["progress"], "PDF 论文解析失败");
  // The text is built from three parts: the job's prefix, the reason, and the shared hint on
  // citation styles.
  EXPECT_EQ(record["error"],
            std::string("PDF 解析失败：未在 PDF 文本中检测到引用") + no_citations_help());
  EXPECT_FALSE(record.contains("result"));
  EXPECT_TRUE(tmp_files().empty());
}

}  // namespace
}  // namespace ck::audit
