// The packaged program over HTTP: insights of an audit beside its report, the evidence viewer's
// routes, and audits that leave the built-in demo library out.
#include <gtest/gtest.h>

#include <chrono>

#include "support/blackbox.h"
#include "support/blackbox_library.h"
#include "support/pdf_fixtures.h"

namespace ck::test {
namespace {

using core::Json;

constexpr auto kJobLimit = std::chrono::seconds(120);
const HeaderList kJsonBody = {{"Content-Type", "application/json"}};

// A paper stored under a name that says nothing about it; its second page holds the claim.
const std::vector<std::string> kPaperPages = {
    "Reading on screens\nMara Okafor\nJournal of Reading 2019",
    "In the second experiment annotations were not permitted during the reading task.\n"
    "Overall 45% of the readers skimmed the long passages.",
};

const char* const kManuscript =
    "Okafor (2019) found that annotations were not permitted during the reading task. "
    "Later work repeats that annotations were permitted during the reading task, Okafor (2019). "
    "Sleep helps memory (Hallam, 2016).\n\n"
    "References\n"
    "Okafor, M. (2019). Reading on screens. Journal of Reading.\n"
    "Hallam, R. (2016). Sleep and memory.\n";

class BlackboxInsightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(app_.port(), 0) << app_.stdout_text() << app_.stderr_text();
    const std::string add =
        start_job(port(), "/api/library/add",
                  library_add_body({{"okafor2019.pdf", make_text_pdf(kPaperPages)}}));
    ASSERT_FALSE(add.empty());
    ASSERT_TRUE(wait_for_job_over_http(port(), add, kJobLimit));
  }

  int port() const { return app_.port(); }

  // Runs an audit of the text and returns its job id once it is done.
  std::string audit(const Json& body) {
    const std::string job = start_job(port(), "/api/analyze-text", body.dump(), kJsonBody);
    EXPECT_FALSE(job.empty());
    const std::optional<Json> status = wait_for_job_over_http(port(), job, kJobLimit);
    EXPECT_TRUE(status && (*status)["status"] == "done") << (status ? status->dump() : "");
    return job;
  }

  RunningApp app_;
};

TEST_F(BlackboxInsightsTest, InsightsSitBesideAnUnchangedReport) {
  const std::string job = audit(Json{{"text", kManuscript}, {"use_demo_library", false}});
  const HttpResponse before = http_get(port(), "/api/results/" + job);
  const HttpResponse status_before = http_get(port(), "/api/analyze-status/" + job);
  const HttpResponse insights_response = http_get(port(), "/api/insights/" + job);
  ASSERT_EQ(insights_response.status, 200) << insights_response.body;
  EXPECT_EQ(insights_response.header("Content-Type"), "application/json; charset=utf-8");
  // Reading the insights changes neither the report nor the job's status view.
  EXPECT_EQ(http_get(port(), "/api/results/" + job).body, before.body);
  EXPECT_EQ(json_of(http_get(port(), "/api/analyze-status/" + job)).size(),
            json_of(status_before).size());

  const Json insights = json_of(insights_response);
  const Json report = json_of(before);
  EXPECT_EQ(insights["job_id"], job);
  ASSERT_EQ(insights["points"].size(), report["reference_points"].size());
  const Json& first = insights["points"][0];
  EXPECT_EQ(first["index"], 0);
  EXPECT_EQ(first["claim"],
            "Okafor (2019) found that annotations were not permitted during the reading task.");
  ASSERT_FALSE(first["support"]["passages"].empty()) << first.dump(2);
  EXPECT_EQ(first["support"]["passages"][0]["page"], 2);
  EXPECT_EQ(first["support"]["passages"][0]["file"], "okafor2019.pdf");
  ASSERT_EQ(first["uses"].size(), 1u) << first.dump(2);
  EXPECT_EQ(first["uses"][0]["support"]["conflicts"][0]["kind"], "negation");
  EXPECT_TRUE(insights["coverage"].contains("uncited_references"));
  EXPECT_TRUE(insights["coverage"].contains("skipped_citations"));

  // Unknown and non-audit jobs answer as the results route does.
  for (const std::string& target :
       {std::string("/api/insights/no-such-job"), std::string("/api/insights/")}) {
    const HttpResponse response = http_get(port(), target);
    EXPECT_EQ(response.status, 404) << target;
  }
  EXPECT_EQ(http_get(port(), "/api/insights/no-such-job").body,
            http_get(port(), "/api/results/no-such-job").body);
}

TEST_F(BlackboxInsightsTest, EvidenceViewerServesOnlyWhatTheJobNames) {
  const std::string job = audit(Json{{"text", kManuscript}, {"use_demo_library", false}});
  ASSERT_EQ(http_get(port(), "/api/insights/" + job).status, 200);
  const std::string base = "/api/evidence/page?job=" + job + "&point=0";

  const HttpResponse page = http_get(port(), base + "&page=2&scale=1");
  ASSERT_EQ(page.status, 200) << page.body;
  EXPECT_EQ(page.header("Content-Type"), "image/png");
  EXPECT_EQ(page.body.substr(1, 3), "PNG");
  EXPECT_NE(page.header("X-Highlights"), "0");
  // PNG width: bytes 16–19 of the IHDR chunk, big-endian.
  auto width = [](const std::string& png) {
    return (static_cast<unsigned char>(png[16]) << 24) |
           (static_cast<unsigned char>(png[17]) << 16) |
           (static_cast<unsigned char>(png[18]) << 8) | static_cast<unsigned char>(png[19]);
  };
  const HttpResponse doubled = http_get(port(), base + "&page=2&scale=2");
  ASSERT_EQ(doubled.status, 200);
  EXPECT_NEAR(width(doubled.body), 2 * width(page.body), 2);

  const std::string refused[] = {
      "/api/evidence/page?job=" + job + "&point=9&page=1",
      "/api/evidence/page?job=no-such-job&point=0&page=1",
      base + "&page=7",
      base + "&page=1&file=/etc/passwd",
      base + "&page=1&file=../custom_index.json",
      "/api/evidence/page?job=" + job + "&point=-1&page=1",
      "/api/evidence/page?point=0&page=1",
      "/api/evidence/pdf?job=" + job + "&point=9",
  };
  for (const std::string& target : refused) {
    EXPECT_EQ(http_get(port(), target).status, 404) << target;
  }
  EXPECT_EQ(http_get(port(), base + "&page=1&scale=9").status, 400);

  const HttpResponse pdf = http_get(port(), "/api/evidence/pdf?job=" + job + "&point=0");
  ASSERT_EQ(pdf.status, 200);
  EXPECT_EQ(pdf.header("Content-Type"), "application/pdf");
  EXPECT_EQ(pdf.header("Content-Disposition").value_or("").rfind("inline;", 0), 0u);
  EXPECT_EQ(pdf.body, make_text_pdf(kPaperPages));
}

TEST_F(BlackboxInsightsTest, DemoLibraryIsLeftOutOnlyWhenAsked) {
  // The demo pool accepts a short author key with the year: "Lin" finds linden2025.
  const std::string text = "Snippets need page numbers (Lin et al., 2025).";
  auto matched = [&](const Json& body) {
    const Json report = job_result_over_http(port(), audit(body));
    return report["reference_points"][0]["source"]["matched_pdf"];
  };
  const Json with_demo = matched(Json{{"text", text}});
  ASSERT_TRUE(with_demo.is_string());
  EXPECT_EQ(with_demo.get<std::string>().rfind("linden2025", 0), 0u);
  EXPECT_EQ(matched(Json{{"text", text}, {"use_demo_library", true}}), with_demo);
  EXPECT_TRUE(matched(Json{{"text", text}, {"use_demo_library", false}}).is_null());

  // Without the field the report is the specified one: the same as asking for the demo pool.
  auto comparable = [&](const Json& body) {
    Json report = job_result_over_http(port(), audit(body));
    report.erase("audit_id");
    report.erase("audited_at");
    return report.dump();
  };
  EXPECT_EQ(comparable(Json{{"text", text}}),
            comparable(Json{{"text", text}, {"use_demo_library", true}}));
}

// A paper kept under the name it ships with says nothing of its author or year; with
// detect_metadata the entry reads them from the first page, so the citation finds it.
TEST(BlackboxLibraryMetadata, DetectedMetadataLetsAPaperUnderItsShippedNameMatch) {
  RunningApp app;
  ASSERT_GT(app.port(), 0) << app.stdout_text() << app.stderr_text();
  PdfDocument doc;
  PdfPage title_page;
  title_page.lines = {pdf_line(90, "Sleep and Memory in Adolescents", 22, true),
                      pdf_line(130, "Ruth Hallam", 12),
                      pdf_line(150, "Journal of Sleep Studies, 2016", 10),
                      pdf_line(200, "Students who slept longer recalled more words.", 10)};
  doc.pages.push_back(title_page);
  const std::string pdf = make_pdf(doc);
  const std::string text = "Sleep helps memory (Hallam, 2016).";

  auto audit_matched = [&](const std::string& add_body) {
    const std::string add = start_job(app.port(), "/api/library/add", add_body);
    const std::optional<Json> added = wait_for_job_over_http(app.port(), add, kJobLimit);
    EXPECT_TRUE(added && (*added)["status"] == "done");
    const std::string job =
        start_job(app.port(), "/api/analyze-text",
                  Json{{"text", text}, {"use_demo_library", false}}.dump(), kJsonBody);
    EXPECT_TRUE(wait_for_job_over_http(app.port(), job, kJobLimit));
    return job_result_over_http(app.port(), job)["reference_points"][0]["source"]["matched_pdf"];
  };
  // Without the field the specified add keeps the file name as the only clue: no match.
  EXPECT_TRUE(audit_matched(library_add_body({{"sleep_a.pdf", pdf}})).is_null());

  Json body = core::parse_json(library_add_body({{"btxdoc.pdf", pdf + "\n% another copy"}}));
  body["detect_metadata"] = true;
  const Json matched = audit_matched(body.dump());
  const Json index = core::parse_json(read_text_file(custom_index_file(app.app_dir())));
  EXPECT_EQ(matched, "btxdoc.pdf") << index["entries"][1].dump(2);
  const Json& entry = index["entries"][1];
  EXPECT_EQ(entry["title"], "Sleep and Memory in Adolescents");
  EXPECT_EQ(entry["authors"], "Ruth Hallam");
  EXPECT_EQ(entry["year"], "2016");
  // The first entry, added without the field, keeps the specified keys only.
  EXPECT_FALSE(index["entries"][0].contains("authors"));
}

}  // namespace
}  // namespace ck::test
