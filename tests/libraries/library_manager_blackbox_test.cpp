// The installed program's library management over HTTP: entries listed and searched, a year
// corrected so that an audit citing it finds the entry, and an entry deleted while an add job
// runs, after which the index and the stored copies still match one to one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/blackbox_library.h"
#include "support/pdf_fixtures.h"

namespace ck::test {
namespace {

namespace fs = std::filesystem;
using core::Json;
using std::chrono::seconds;

constexpr auto kJobPatience = seconds(120);

// The author's name is in the file name and on the first page; the year is nowhere until the
// user gives it.
const UploadFile kKites{"okafor-kites.pdf",
                        make_text_pdf({"Solar Kites\nNkem Okafor\nKites lifted by sunlight."})};
const UploadFile kWidgets{"zhang-widgets.pdf",
                          make_text_pdf({"Quantum Widgets\nWei Zhang\nSmall widgets."})};

const char* const kPaper = "Kites stay aloft on sunlight alone (Okafor, 2016).\n";

class LibraryManagerBlackboxTest : public SharedAppTest {
 protected:
  Json run_add(const std::vector<UploadFile>& files) {
    const std::string job_id = start_job(port(), "/api/library/add", library_add_body(files));
    EXPECT_FALSE(job_id.empty());
    const auto view = wait_for_job_over_http(port(), job_id, kJobPatience);
    EXPECT_TRUE(view && view->value("status", "") == "done") << (view ? view->dump() : "");
    return job_result_over_http(port(), job_id);
  }
  Json entries(const std::string& query = "") {
    const HttpResponse response = http_get(port(), "/api/library/entries" + query);
    EXPECT_EQ(response.status, 200) << response.raw;
    return json_of(response);
  }
  // The source record of the paper's one citation after a full audit without the demo PDFs.
  Json audit_source() {
    const std::string job_id =
        start_job(port(), "/api/analyze-text",
                  core::dump_compact(Json{{"text", kPaper}, {"use_demo_library", false}}));
    EXPECT_FALSE(job_id.empty());
    const auto view = wait_for_job_over_http(port(), job_id, kJobPatience);
    EXPECT_TRUE(view && view->value("status", "") == "done") << (view ? view->dump() : "");
    const Json report = job_result_over_http(port(), job_id);
    if (!report.contains("reference_points") || report["reference_points"].size() != 1u) {
      ADD_FAILURE() << report.dump();
      return Json::object();
    }
    return report["reference_points"][0]["source"];
  }
  static std::vector<std::string> names_of(const Json& answer) {
    std::vector<std::string> names;
    for (const Json& entry : answer["entries"]) names.push_back(entry.value("original_name", ""));
    return names;
  }
};

TEST_F(LibraryManagerBlackboxTest, ListCorrectAndDeleteWhileAnAddRuns) {
  const Json added = run_add({kKites, kWidgets});
  ASSERT_EQ(added.value("added_count", -1), 2) << added.dump();

  // Listing and searching.
  Json all = entries();
  EXPECT_EQ(all["total"], 2);
  EXPECT_EQ(names_of(all), (std::vector<std::string>{"okafor-kites.pdf", "zhang-widgets.pdf"}));
  for (const Json& entry : all["entries"]) {
    EXPECT_FALSE(entry.contains("pages")) << entry.dump();
    EXPECT_TRUE(entry.contains("stored_name")) << entry.dump();
  }
  const Json found = entries("?q=OKAFOR");
  EXPECT_EQ(found["total"], 1);
  EXPECT_EQ(names_of(found), std::vector<std::string>{"okafor-kites.pdf"});
  const Json second = entries("?offset=1&limit=1");
  EXPECT_EQ(second["total"], 2);
  EXPECT_EQ(names_of(second), std::vector<std::string>{"zhang-widgets.pdf"});

  // Without a year the citation finds nothing; with the corrected year it finds the entry.
  EXPECT_TRUE(audit_source().value("matched_pdf", Json()).is_null());
  const std::string kites_id = found["entries"][0]["id"].get<std::string>();
  const HttpResponse updated = http_post(
      port(), "/api/library/update", core::dump_compact(Json{{"id", kites_id}, {"year", "2016"}}));
  ASSERT_EQ(updated.status, 200) << updated.raw;
  EXPECT_EQ(json_of(updated)["entry"]["year"], "2016");
  EXPECT_EQ(audit_source().value("matched_pdf", Json()), "okafor-kites.pdf");

  // A bad correction is refused in words.
  const HttpResponse refused = http_post(
      port(), "/api/library/update", core::dump_compact(Json{{"id", kites_id}, {"year", "16"}}));
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json_of(refused), Json({{"error", "年份应为四位数字"}}));

  // Delete the widgets paper while another add runs.
  const std::string widgets_stored = all["entries"][1]["stored_name"].get<std::string>();
  const fs::path pdfs = custom_library_dir(app_->app_dir()) / "pdfs";
  ASSERT_TRUE(fs::is_regular_file(pdfs / widgets_stored));
  std::vector<UploadFile> more;
  for (int i = 1; i <= 6; ++i) {
    more.push_back({"later-" + std::to_string(i) + ".pdf", make_text_pdf(numbered_pages(20 + i))});
  }
  std::string add_id;
  std::thread add_thread(
      [&] { add_id = start_job(port(), "/api/library/add", library_add_body(more)); });
  const HttpResponse deleted =
      http_post(port(), "/api/library/delete",
                core::dump_compact(Json{{"stored_names", Json::array({widgets_stored})}}));
  add_thread.join();
  ASSERT_EQ(deleted.status, 200) << deleted.raw;
  EXPECT_EQ(json_of(deleted)["deleted_count"], 1);
  EXPECT_FALSE(fs::exists(pdfs / widgets_stored));
  ASSERT_FALSE(add_id.empty());
  const auto view = wait_for_job_over_http(port(), add_id, kJobPatience);
  ASSERT_TRUE(view && view->value("status", "") == "done") << (view ? view->dump() : "");

  all = entries("?limit=500");
  EXPECT_EQ(all["total"], 7);
  const std::vector<std::string> names = names_of(all);
  EXPECT_EQ(std::count(names.begin(), names.end(), "zhang-widgets.pdf"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "okafor-kites.pdf"), 1);
  EXPECT_EQ(entries("?q=okafor")["entries"][0]["year"], "2016");

  const std::string index_text = read_text_file(custom_index_file(app_->app_dir()));
  ASSERT_TRUE(is_index_document(index_text));
  const StoredCopyCheck copies =
      check_stored_copies(custom_library_dir(app_->app_dir()), core::parse_json(index_text));
  EXPECT_TRUE(copies.missing.empty()) << copies.missing.size();
  EXPECT_TRUE(copies.orphaned.empty()) << copies.orphaned.size();
}

}  // namespace
}  // namespace ck::test
