/*
 * Calls the text-audit handler in-process, with no HTTP server, and checks what it refuses and
 * what it accepts. Each request goes from text_request through core::call_route to a handler bound
 * to the fixture's services. Refusals are judged from the response alone, while an accepted body
 * also starts a job whose record is read from the fixture's jobs() once it has finished.
 */
#include "audit/audit_routes.h"

#include <gtest/gtest.h>

#include "support/custom_library_fixture.h"

namespace ck::audit {
namespace {

using core::Json;

const std::string kManuscript =
    "Feedback changes how students cite (Smith, 2020). Later work agrees (Jones, 2019).\n\n"
    "References\n"
    "Smith, J. (2020). Feedback and citation. Journal of Tests, 1, 1-10.\n"
    "Jones, K. (2019). Citation habits. Journal of Tests, 2, 11-20.\n";

const std::string kNoCitations =
    "未在文本中检测到引用（支持 Author-Year、[1] 或 1) 数字编号制；建议保留文末 References 列表）";

core::Request text_request(const std::string& body, const std::string& content_type) {
  core::Request r = test::make_request("POST", "/api/analyze-text", body);
  // An empty content_type leaves the header out altogether, so the {"", ""} row covers a request
  // without one.
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", content_type);
  return r;
}

class AnalyzeTextRoute : public test::CustomLibraryTest {
 protected:
  // POST /api/analyze-text on the test's services.
  core::RouteHandler analyze_text_route() {
    // The handler holds this and asks for services() on each call, so it must not outlive the
    // fixture.
    return [this](const core::Request& r) { return handle_analyze_text(services(), r); };
  }
};

TEST_F(AnalyzeTextRoute, RefusedBodies) {
  struct Case {
    std::string body;
    std::string content_type;
    std::string error;
  };
  const Case cases[] = {
      {"", "application/json", kNoCitations},
      {"{bad", "application/json; charset=utf-8", "无效的 JSON"},
      {R"({"text": ""})", "application/json", kNoCitations},
      {R"({"text": 0})", "application/json", kNoCitations},
      {"no citations in here", "text/plain; charset=utf-8", kNoCitations},
      {"", "", kNoCitations},
      // The content type test is case-sensitive: this body is taken as the text itself.
      {R"({"text": "x"})", "Application/JSON", kNoCitations},
  };
  for (const Case& c : cases) {
    core::Response r = core::call_route(analyze_text_route(), text_request(c.body, c.content_type));
    EXPECT_EQ(r.status, 400) << c.body << " / " << c.content_type;
    EXPECT_EQ(Json::parse(r.body), Json({{"error", c.error}})) << c.body;
  }
  // An array is valid JSON, so it gets past the parse error above, but the handler then throws
  // instead of answering 400.
  EXPECT_ANY_THROW(core::call_route(analyze_text_route(), text_request("[1]", "application/json")));
}

TEST_F(AnalyzeTextRoute, TextBodiesStartAnAuditTitledAsUploadedText) {
  const std::pair<std::string, std::string> bodies[] = {
      {kManuscript, "text/plain; charset=utf-8"},
      {Json({{"text", kManuscript}, {"ai_review", {{"enabled", false}}}}).dump(),
       "application/json"},
  };
  for (const auto& [body, type] : bodies) {
    core::Response r = core::call_route(analyze_text_route(), text_request(body, type));
    ASSERT_EQ(r.status, 200) << r.body;
    Json answer = Json::parse(r.body);
    EXPECT_EQ(answer["extracted_count"], 2);
    std::vector<std::string> keys;
    for (auto it = answer.begin(); it != answer.end(); ++it) keys.push_back(it.key());
    // Alphabetical order would put extracted_count first, so this fixes the order of the keys as
    // well as the set.
    EXPECT_EQ(keys, (std::vector<std::string>{"job_id", "extracted_count"}));
    // The response carries just the id and the count; status and result can be checked only after
    // the job ends.
    Json record = test::wait_for_job(jobs(), answer["job_id"]);
    ASSERT_EQ(record["status"], "done") << record.dump(2);
    EXPECT_EQ(record["document_title"], "用户上传文本（本地 PDF 匹配演示）");
    EXPECT_EQ(record["result"]["document_title"], "用户上传文本（本地 PDF 匹配演示）");
    EXPECT_EQ(record["result"]["summary"]["total"], 2);
    EXPECT_EQ(record["extracted_count"], 2);
  }
}

}  // namespace
}  // namespace ck::audit
