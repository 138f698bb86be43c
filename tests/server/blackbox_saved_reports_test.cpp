// The packaged program over HTTP: every finished audit is saved beside the program, listed,
// reopened, compared with a later run of the same manuscript, deleted, and kept across runs;
// a damaged file in the folder is noted and never breaks the listing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/hashing.h"
#include "support/blackbox.h"
#include "support/blackbox_library.h"
#include "support/pdf_fixtures.h"

namespace ck::test {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Used twice over: as the limit for a job to finish and, separately, for its report to show up in
// the listing.
constexpr auto kJobLimit = std::chrono::seconds(120);
const HeaderList kJsonBody = {{"Content-Type", "application/json"}};

// Two citations with different fates. The Okafor sentence shares its wording with the PDF that a
// later step adds to the library, while no paper is ever added for Hallam, so a comparison of two
// runs should show one change.
const char* const kManuscript =
    "Okafor (2019) found that annotations were not permitted during the reading task. "
    "Sleep helps memory (Hallam, 2016).\n\n"
    "References\n"
    "Okafor, M. (2019). Reading on screens. Journal of Reading.\n"
    "Hallam, R. (2016). Sleep and memory.\n";

// GoogleTest builds a new fixture object for each TEST_F, so each test starts its own program and
// sees only the reports it made itself.
class BlackboxSavedReportsTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no request is sent to a port
  // that was never opened.
  void SetUp() override { ASSERT_GT(app_.port(), 0) << app_.stdout_text() << app_.stderr_text(); }

  int port() const { return app_.port(); }
  fs::path folder() const { return app_.app_dir() / "reports"; }

  // Starts an audit, waits for it and returns its id, which also names the saved file. The checks
  // are EXPECT because ASSERT needs a function returning void; after a failure the id is still
  // returned and the caller goes on.
  std::string audit(const Json& body) {
    const std::string job = start_job(port(), "/api/analyze-text", body.dump(), kJsonBody);
    EXPECT_FALSE(job.empty());
    const std::optional<Json> status = wait_for_job_over_http(port(), job, kJobLimit);
    EXPECT_TRUE(status && (*status)["status"] == "done") << (status ? status->dump() : "");
    return job;
  }

  // The listing once it names the job: the save follows the job's answer.
  Json listing_with(const std::string& job) {
    const auto give_up = std::chrono::steady_clock::now() + kJobLimit;
    // Declared outside the loop so that the failure message and the returned value hold the last
    // answer received.
    Json listing;
    while (std::chrono::steady_clock::now() < give_up) {
      listing = json_of(http_get(port(), "/api/reports"));
      for (const Json& entry : listing["reports"]) {
        if (entry["id"] == job) return listing;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Running out of time is a non-fatal failure, so the caller still gets a listing, one that
    // lacks the job.
    ADD_FAILURE() << "the listing never named " << job << ": " << listing.dump();
    return listing;
  }

  // The pointer refers into the caller's listing and is valid only while that object lives. A
  // temporary may be passed only where the result is compared with nullptr and not followed.
  static const Json* entry_of(const Json& listing, const std::string& job) {
    for (const Json& entry : listing["reports"]) {
      if (entry["id"] == job) return &entry;
    }
    return nullptr;
  }

  RunningApp app_;
};

// The steps build on each other: the first audit fails to find the Okafor paper, the paper is
// added, a second audit finds it, the two are compared, and the first is deleted before the
// restart.
TEST_F(BlackboxSavedReportsTest, AnAuditIsSavedListedReopenedComparedAndDeleted) {
  const std::string first =
      audit(Json{{"text", kManuscript}, {"use_demo_library", false}, {"source", "draft.md"}});
  // Both answers are kept from before the wait for the listing, so they can be compared again once
  // the save has happened and, for the results, after the saved report is deleted.
  const HttpResponse result_before = http_get(port(), "/api/results/" + first);
  const Json status_before = json_of(http_get(port(), "/api/analyze-status/" + first));

  const Json listing = listing_with(first);
  const Json* entry = entry_of(listing, first);
  ASSERT_NE(entry, nullptr);
  const Json report = json_of(result_before);
  EXPECT_EQ((*entry)["title"], report["document_title"]);
  EXPECT_EQ((*entry)["source"], "draft.md");
  // The key is the SHA-256 of the manuscript text, so two runs over the same text share it even
  // when their source differs.
  EXPECT_EQ((*entry)["manuscript_key"], core::sha256_hex(kManuscript));
  EXPECT_EQ((*entry)["use_demo_library"], false);
  for (const char* key : {"total", "green", "yellow", "red"}) {
    EXPECT_EQ((*entry)["summary"][key], report["summary"][key]) << key;
  }
  // A listing entry carries the summary counts but not the report, which has to be fetched by id.
  EXPECT_FALSE(entry->contains("report"));
  EXPECT_TRUE(fs::is_regular_file(folder() / (first + ".json")));

  // Reopened, it is the report the results route answers, with its insights; the results
  // route and the status view answer as before the save.
  const HttpResponse reopened = http_get(port(), "/api/reports/" + first);
  ASSERT_EQ(reopened.status, 200) << reopened.body;
  const Json saved = json_of(reopened);
  EXPECT_EQ(saved["report"], report);
  EXPECT_EQ(saved["insights"], json_of(http_get(port(), "/api/insights/" + first)));
  // Raw bodies are compared here, so even a change in key order or spacing would fail.
  EXPECT_EQ(http_get(port(), "/api/results/" + first).body, result_before.body);
  EXPECT_EQ(json_of(http_get(port(), "/api/analyze-status/" + first)), status_before);

  // The cited paper joins the library; the same manuscript again finds it.
  const std::string add = start_job(
      port(), "/api/library/add",
      library_add_body(
          {{"okafor2019.pdf", make_text_pdf({"Reading on screens\nMara Okafor\n2019",
                                             "In the second experiment annotations were not "
                                             "permitted during the reading task."})}}));
  // The second audit must not start before the paper is in the library, or it would grade Okafor
  // as the first one did.
  ASSERT_TRUE(wait_for_job_over_http(port(), add, kJobLimit));
  const std::string second = audit(Json{{"text", kManuscript}, {"use_demo_library", false}});
  const Json later = listing_with(second);
  // The newest report comes first: the second audit is at index 0 although the first is still
  // saved.
  ASSERT_EQ(later["reports"][0]["id"], second) << later.dump(2);
  // This audit was started without a source, which is listed as an empty string.
  EXPECT_EQ(later["reports"][0]["source"], "");
  EXPECT_EQ(later["reports"][0]["manuscript_key"], (*entry)["manuscript_key"]);

  const HttpResponse compared =
      http_get(port(), "/api/reports/" + second + "/compare?with=" + first);
  ASSERT_EQ(compared.status, 200) << compared.body;
  const Json diff = json_of(compared);
  // Only Okafor moves, from red to green. Hallam has no paper in either run and so does not count
  // as changed.
  EXPECT_EQ(diff["changed_count"], 1) << diff.dump(2);
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this phrase. What follows PASS is left open.
  EXPECT_EQ(diff["text"].get<std::string>().rfind("1 处引用有变化：Okafor 2019（FAIL → PASS", 0),
            0u)
      << diff.dump(2);
  ASSERT_EQ(diff["changes"].size(), 1u);
  EXPECT_EQ(diff["changes"][0]["before"]["grade"], "red");
  EXPECT_EQ(diff["changes"][0]["after"]["grade"], "green");

  // One id is real and one matches no report. The unknown id does not fail the request: the answer
  // is still 200, with a count of 1 and the other id under "missing".
  const HttpResponse deleted = http_post(port(), "/api/reports/delete",
                                         Json{{"ids", {first, "000000000000"}}}.dump(), kJsonBody);
  ASSERT_EQ(deleted.status, 200) << deleted.body;
  EXPECT_EQ(json_of(deleted),
            Json::parse(R"({"ok": true, "deleted_count": 1, "missing": ["000000000000"]})"));
  EXPECT_FALSE(fs::exists(folder() / (first + ".json")));
  EXPECT_EQ(entry_of(json_of(http_get(port(), "/api/reports")), first), nullptr);
  const HttpResponse gone = http_get(port(), "/api/reports/" + first);
  EXPECT_EQ(gone.status, 404);
  EXPECT_FALSE(json_of(gone)["error"].get<std::string>().empty());
  // The job itself is still there for this run.
  EXPECT_EQ(http_get(port(), "/api/results/" + first).body, result_before.body);

  // Kept across runs of the program.
  EXPECT_EQ(app_.stop(), 0);
  // port() asks app_ on each call, so the requests below go to whatever port the restarted program
  // reports.
  ASSERT_TRUE(app_.restart());
  const Json after_restart = json_of(http_get(port(), "/api/reports"));
  // Two reports were saved and one deleted, so exactly the second must survive the restart.
  ASSERT_EQ(after_restart["reports"].size(), 1u) << after_restart.dump(2);
  EXPECT_EQ(after_restart["reports"][0]["id"], second);
  EXPECT_EQ(json_of(http_get(port(), "/api/reports/" + second))["report"]["document_title"],
            report["document_title"]);
}

// Two kinds of bad file are placed beside one good report: JSON cut off in the middle, and valid
// JSON that is not a report.
TEST_F(BlackboxSavedReportsTest, ADamagedFileIsNotedAndTheRestIsListed) {
  const std::string job = audit(Json{{"text", kManuscript}, {"use_demo_library", false}});
  // The returned listing is not needed. The call waits until the report has been saved, so that
  // the file read next is there.
  listing_with(job);
  const std::string whole = read_text_file(folder() / (job + ".json"));
  // Half of a JSON object lacks its closing brace, so this file cannot be parsed.
  std::ofstream(folder() / "abcdefabcdef.json", std::ios::binary)
      << whole.substr(0, whole.size() / 2);
  std::ofstream(folder() / "readme.json", std::ios::binary) << R"({"hello": "world"})";

  const HttpResponse response = http_get(port(), "/api/reports");
  ASSERT_EQ(response.status, 200) << response.body;
  const Json listing = json_of(response);
  ASSERT_EQ(listing["reports"].size(), 1u) << listing.dump(2);
  EXPECT_EQ(listing["reports"][0]["id"], job);
  // Both bad files are named as skipped, each with a reason, and the status stays 200.
  ASSERT_EQ(listing["skipped"].size(), 2u) << listing.dump(2);
  for (const Json& skipped : listing["skipped"]) {
    EXPECT_FALSE(skipped["error"].get<std::string>().empty()) << skipped.dump();
  }
  EXPECT_EQ(http_get(port(), "/api/reports/abcdefabcdef").status, 404);
  // Decoded, these are "..", "../../etc/passwd" and "../reports/abcdefabcdef"; the last leads back
  // to a file that exists. Any status but 200 is accepted, since the point is that no content is
  // answered.
  for (const char* target : {"/api/reports/%2e%2e", "/api/reports/..%2f..%2fetc%2fpasswd",
                             "/api/reports/..%2freports%2f"
                             "abcdefabcdef"}) {
    EXPECT_NE(http_get(port(), target).status, 200) << target;
  }
  // Listing and requesting the damaged file must leave it on disk.
  EXPECT_TRUE(fs::exists(folder() / "abcdefabcdef.json"));
}

// A plain file where the reports folder belongs: the save fails, the audit does not.
TEST(BlackboxSavedReportsFailureTest, AFailedSaveLeavesTheAuditsAnswerAlone) {
  // This test does not use the fixture, because the fixture starts the program with default
  // options and here the options must be set first.
  AppOptions options;
  options.prepare = [](const fs::path& app_dir) {
    std::ofstream(app_dir / "reports") << "not a folder";
  };
  RunningApp app(options);
  ASSERT_GT(app.port(), 0) << app.stdout_text() << app.stderr_text();
  const std::string job =
      start_job(app.port(), "/api/analyze-text",
                Json{{"text", kManuscript}, {"use_demo_library", false}}.dump(), kJsonBody);
  const std::optional<Json> status = wait_for_job_over_http(app.port(), job, kJobLimit);
  ASSERT_TRUE(status && (*status)["status"] == "done") << (status ? status->dump() : "");
  // The save comes after the job is reported done, so its error message may not be there yet and
  // has to be waited for.
  EXPECT_TRUE(app.wait_for_stderr("saving the report of job " + job)) << app.stderr_text();
  EXPECT_EQ(http_get(app.port(), "/api/results/" + job).status, 200);
  EXPECT_EQ(http_get(app.port(), "/api/insights/" + job).status, 200);
  const HttpResponse listing = http_get(app.port(), "/api/reports");
  ASSERT_EQ(listing.status, 200) << listing.body;
  EXPECT_TRUE(json_of(listing)["reports"].empty());
  // The blocking file must keep its content: the program may not replace it with a folder.
  EXPECT_EQ(read_text_file(app.app_dir() / "reports"), "not a folder");
}

}  // namespace
}  // namespace ck::test
