// The packaged program over HTTP: a finished audit exported in every format, and the answers
// for jobs that have no report yet and for formats the route does not know.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/blackbox.h"
#include "support/blackbox_library.h"
#include "support/pdf_fixtures.h"

namespace ck::test {
namespace {

using core::Json;

constexpr auto kJobLimit = std::chrono::seconds(120);
const HeaderList kJsonBody = {{"Content-Type", "application/json"}};

// The first page carries title, author and year, which tie the PDF to the reference entry; the
// second holds the sentence the manuscript both repeats and contradicts.
const std::vector<std::string> kPaperPages = {
    "Reading on screens\nMara Okafor\nJournal of Reading 2019",
    "In the second experiment annotations were not permitted during the reading task.\n"
    "Overall 45% of the readers skimmed the long passages.",
};

// The second sentence uses the work again and says the opposite of the paper; the last
// reference is cited nowhere.
const char* const kManuscript =
    "Okafor (2019) found that annotations were not permitted during the reading task. "
    "Later work repeats that annotations were permitted during the reading task, Okafor (2019). "
    "Sleep helps memory (Hallam, 2016).\n\n"
    "References\n"
    "Okafor, M. (2019). Reading on screens. Journal of Reading.\n"
    "Hallam, R. (2016). Sleep and memory.\n"
    "Unused, K. (2001). A work no one cites.\n";

// Adds one PDF to the library of a shared program before the tests run. Each test then starts its
// own audit against it, while the finished add job also serves as an example of a job that is not
// an audit.
class BlackboxExportTest : public SharedAppTest {
 protected:
  static void SetUpTestSuite() {
    start_app();
    // Leaves added_ false, so SetUp fails each test with a clear cause instead of sending requests
    // to a port that does not exist.
    if (app_->port() <= 0) return;
    add_job_ = start_job(port(), "/api/library/add",
                         library_add_body({{"okafor2019.pdf", make_text_pdf(kPaperPages)}}));
    // The wait is skipped when the job was not accepted, since an empty id cannot finish.
    added_ = !add_job_.empty() && wait_for_job_over_http(port(), add_job_, kJobLimit).has_value();
  }

  void SetUp() override {
    // The shared checks come first; the library check has meaning only once the program is known
    // to run.
    SharedAppTest::SetUp();
    ASSERT_TRUE(added_);
  }

  // Starts an audit of the manuscript; its job id.
  static std::string start_audit(Json body = Json::object()) {
    // These two values overwrite whatever the caller passed under the same names; other keys, such
    // as ai_review, go through unchanged. With the demo library off, its works cannot influence
    // the result.
    body["text"] = kManuscript;
    body["use_demo_library"] = false;
    return start_job(port(), "/api/analyze-text", body.dump(), kJsonBody);
  }

  inline static std::string add_job_;
  inline static bool added_ = false;
};

TEST_F(BlackboxExportTest, EveryFormatIsAFileOfTheFinishedAudit) {
  const std::string job = start_audit();
  const std::optional<Json> status = wait_for_job_over_http(port(), job, kJobLimit);
  ASSERT_TRUE(status && (*status)["status"] == "done") << (status ? status->dump() : "");
  // Taken before any export, so the end of the test can show that exporting left the stored report
  // alone.
  const HttpResponse results_before = http_get(port(), "/api/results/" + job);
  const HttpResponse insights = http_get(port(), "/api/insights/" + job);
  ASSERT_EQ(insights.status, 200);
  const Json report = json_of(results_before);
  const std::string id = report["audit_id"].get<std::string>();

  struct Case {
    const char* query;
    const char* content_type;
    const char* extension;
    const char* starts;
  };
  // The row with no query gives the default, JSON. The CSV row expects the UTF-8 byte order mark
  // ahead of the header line, which spreadsheet programs use to recognise the encoding.
  const Case cases[] = {
      {"?format=json", "application/json; charset=utf-8", "json", "{\n  \"audit_id\": "},
      {"", "application/json; charset=utf-8", "json", "{\n  \"audit_id\": "},
      {"?format=csv", "text/csv; charset=utf-8", "csv", "\xEF\xBB\xBF序号,引用处,引用,引用句"},
      {"?format=md", "text/markdown; charset=utf-8", "md", "# 审验报告："},
      {"?format=html", "text/html; charset=utf-8", "html", "<!DOCTYPE html>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const HttpResponse file = http_get(port(), "/api/export/" + job + c.query);
    ASSERT_EQ(file.status, 200) << file.body;
    EXPECT_EQ(file.header("Content-Type"), c.content_type);
    // The file is named after the report's audit_id, not after the job id used in the address.
    EXPECT_EQ(file.header("Content-Disposition"),
              "attachment; filename=\"" + id + "." + c.extension + "\"");
    EXPECT_NE(file.header("Cache-Control").value_or("").find("no-store"), std::string::npos);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the first 200 bytes are shown on failure.
    EXPECT_EQ(file.body.rfind(c.starts, 0), 0u) << file.body.substr(0, 200);
  }

  // The JSON file is the report as stored with the insights appended.
  Json expected = report;
  expected["insights"] = json_of(insights);
  EXPECT_EQ(json_of(http_get(port(), "/api/export/" + job + "?format=json")), expected);
  // The later use with its conflict, and the uncited entry, reach the documents.
  const std::string csv = http_get(port(), "/api/export/" + job + "?format=csv").body;
  EXPECT_NE(csv.find(",第 2 处引用,"), std::string::npos) << csv;
  const std::string md = http_get(port(), "/api/export/" + job + "?format=md").body;
  EXPECT_NE(md.find("#### 第 2 处引用"), std::string::npos) << md;
  EXPECT_NE(md.find("Unused, K. (2001)"), std::string::npos);
  // The manuscript's second use drops the "not" of the source sentence, which the audit must
  // report as a statement to the contrary.
  EXPECT_NE(md.find("说法相反"), std::string::npos);

  // Exporting changes nothing of what the results route answers.
  EXPECT_EQ(http_get(port(), "/api/results/" + job)
                .raw.substr(results_before.raw.find("\r\nContent-Type")),
            results_before.raw.substr(results_before.raw.find("\r\nContent-Type")));
}

TEST_F(BlackboxExportTest, JobsWithoutAReportAnswerAsTheResultsRoute) {
  // The format is a valid one, so the refusal can come only from the unknown job.
  const HttpResponse unknown = http_get(port(), "/api/export/no-such-job?format=csv");
  const HttpResponse results_unknown = http_get(port(), "/api/results/no-such-job");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.header("Content-Type"), results_unknown.header("Content-Type"));
  EXPECT_EQ(unknown.body, results_unknown.body);
  // A library job has a result but no report: nothing to export, as the insights route says.
  const HttpResponse not_audit = http_get(port(), "/api/export/" + add_job_ + "?format=md");
  EXPECT_EQ(not_audit.status, 404);
  EXPECT_EQ(not_audit.body, results_unknown.body);

  // An audit held in its review stage by an AI service that never answers.
  std::optional<HeldPort> silent;
  // Tries ports 39100 to 39199 and keeps the first that is free. The hold must last to the end of
  // the test, or the audit's AI request would fail and the job could leave its review stage.
  for (int p = 39100; p < 39200 && !silent; ++p) {
    if (std::optional<HeldPort> held = HeldPort::try_hold(p)) silent.emplace(std::move(*held));
  }
  ASSERT_TRUE(silent);
  const std::string endpoint =
      "http://127.0.0.1:" + std::to_string(silent->port()) + "/v1/chat/completions";
  const std::string job = start_audit(Json{{"ai_review",
                                            {{"enabled", true},
                                             {"provider", "custom"},
                                             {"endpoint", endpoint},
                                             {"api_key", "test-key"},
                                             {"model", "m"}}}});
  ASSERT_FALSE(job.empty());
  auto stage = [&] {
    // An answer that is not an object gives an empty stage, which the loop below treats as not
    // there yet.
    const Json status = json_of(http_get(port(), "/api/analyze-status/" + job));
    return status.is_object() ? status.value("stage", "") : "";
  };
  std::string now = stage();
  // Polls at most 600 times with 50 ms between, so about 30 seconds plus request time.
  for (int i = 0; i < 600 && now != "ai_review"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    now = stage();
  }
  // Fatal, because the 404 checks below make sense only while the job is still unfinished.
  ASSERT_EQ(now, "ai_review");
  const HttpResponse exported = http_get(port(), "/api/export/" + job + "?format=html");
  const HttpResponse results = http_get(port(), "/api/results/" + job);
  // Pinned to 404 on its own, so the two routes cannot merely agree on some other answer.
  EXPECT_EQ(results.status, 404);
  EXPECT_EQ(exported.status, results.status);
  EXPECT_EQ(exported.body, results.body);
}

TEST_F(BlackboxExportTest, UnknownFormatsAreRefusedInChinese) {
  const std::string job = start_audit();
  // The audit has finished, so a refusal below is due to the format and not to a missing report.
  ASSERT_TRUE(wait_for_job_over_http(port(), job, kJobLimit));
  // An empty value after `format=` is refused, although leaving the parameter out gives JSON.
  // Names are matched exactly: upper case, an encoded zero byte and an encoded trailing space must
  // not slip through as json, csv or html.
  for (const char* format : {"pdf", "", "JSON", "csv%00", "html%20"}) {
    SCOPED_TRACE(format);
    const HttpResponse refused = http_get(port(), "/api/export/" + job + "?format=" + format);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.header("Content-Type"), "application/json; charset=utf-8");
    const std::string error = json_of(refused).value("error", "");
    EXPECT_NE(error.find("不支持的导出格式"), std::string::npos) << error;
    EXPECT_NE(error.find("json、csv、md 或 html"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace ck::test
