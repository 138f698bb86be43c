// The installed program with add jobs, a reset, a Zotero import and an audit started together
// over HTTP: afterwards the index is whole, holds every entry that an add after the reset
// reported, and its stored copies and entries match one to one.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include "core/hashing.h"
#include "support/blackbox_library.h"
#include "support/pdf_fixtures.h"
#include "support/zotero_fixture.h"

namespace ck::test {
namespace {

namespace fs = std::filesystem;

using core::Json;
using std::chrono::seconds;

constexpr auto kJobPatience = seconds(60);

const char* const kPaper =
    "Green roofs lower surface temperatures (Smith & Jones, 2019; Lee et al., 2020). García\n"
    "(2018) found smaller effects (Brown, 2017).\n\n"
    "References\n"
    "Brown, T. (2017). Roof gardens and heat. Urban Studies, 4(2), 10-20.\n"
    "García, M. (2018). Green roofs in Spain. Journal of Cities, 7, 1-9.\n"
    "Lee, K., Park, S., & Kim, H. (2020). Cooling by vegetation. Climate Letters, 12, 33-41.\n"
    "Smith, J., & Jones, A. (2019). Surface temperature of green roofs. Energy and Buildings,\n"
    "    150, 1-8.\n";

// Three Zotero items, each with one small PDF in storage.
void build_zotero_library(const fs::path& data_dir) {
  ZoteroLibraryBuilder library(data_dir);
  for (const char* key : {"ALPHA001", "BRAVO002", "CHARLIE3"}) {
    const std::string attachment = std::string("AT") + key;
    library.add_item(ZoteroItemRow{key,
                                   kZoteroJournalArticleType,
                                   {{"title", std::string("Zotero work ") + key}, {"date", "2020"}},
                                   {{"Ann", "Lee"}},
                                   {ZoteroAttachmentRow{attachment, "storage:work.pdf"}}});
    library.write_storage_pdf(attachment, "work.pdf", {std::string("Zotero text of ") + key});
  }
  library.write_database();
}

struct AddJob {
  std::string label;
  std::vector<UploadFile> files;
  bool after_reset = false;
  std::set<std::string> failing;  // names of the files that cannot be indexed
  std::string job_id;
  Json view;    // the final status view
  Json result;  // the LibraryJobResult
};

// Digests of the job's files that are meant to be indexed.
std::set<std::string> readable_digests(const AddJob& job) {
  std::set<std::string> digests;
  for (const auto& file : job.files) {
    if (!job.failing.count(file.name)) digests.insert(core::sha256_hex(file.bytes));
  }
  return digests;
}

class LibraryConcurrencyTest : public SharedAppTest {
 protected:
  static void SetUpTestSuite() {
    AppOptions options;
    // HOME is the folder beside the program's copy.
    options.prepare = [](const fs::path& app) {
      build_zotero_library(app.parent_path() / "home" / "Zotero");
    };
    start_app(std::move(options));
  }
};

std::string paper_pdf(int round, const std::string& name) {
  return make_text_pdf({"Round " + std::to_string(round) + " paper " + name +
                        "\nSurface temperature of green roofs."});
}

AddJob add_job(std::string label, std::vector<UploadFile> files, bool after_reset = false,
               std::set<std::string> failing = {}) {
  AddJob job;
  job.failing = std::move(failing);
  job.label = std::move(label);
  job.files = std::move(files);
  job.after_reset = after_reset;
  return job;
}

std::vector<AddJob> plan_add_jobs(int round) {
  const auto pdf = [round](const std::string& name) { return paper_pdf(round, name); };
  // Passes the %PDF test but is no readable document.
  const std::string broken = "%PDF-1.4\n" + std::string(200, '#') + "\n%%EOF\n";
  return {
      add_job("A", {{"a1.pdf", pdf("A1")}, {"a2.pdf", pdf("A2")}, {"a3.pdf", pdf("A3")}}),
      add_job("B", {{"b1.pdf", pdf("B1")}, {"dir/b2.pdf", pdf("B2")}}),
      add_job("C", {{"c1.pdf", pdf("C1")}, {"broken.pdf", broken}, {"not-a-pdf.pdf", "hello"}},
              false, {"broken.pdf", "not-a-pdf.pdf"}),
      // After the reset: new papers, a pre-reset paper again, a paper of D under a new name,
      // and one paper twice under two names.
      add_job("D", {{"d1.pdf", pdf("D1")}, {"d2.pdf", pdf("D2")}}, true),
      add_job("E", {{"a1-again.pdf", pdf("A1")}, {"d2-renamed.pdf", pdf("D2")}}, true),
      add_job("F", {{"f1.pdf", pdf("F1")}, {"f1-copy.pdf", pdf("F1")}, {"f2.pdf", pdf("F2")}},
              true),
  };
}

TEST_F(LibraryConcurrencyTest, JobsStartedTogetherLeaveAConsistentLibrary) {
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<AddJob> adds = plan_add_jobs(round);
    std::string import_id, audit_id;
    Json reset_answer;

    std::atomic<bool> running{true};
    std::atomic<int> stats_polls{0};
    std::vector<std::string> stats_faults;
    std::latch go(4);

    const auto post_adds = [&](bool after_reset) {
      std::vector<std::thread> posts;
      for (AddJob& job : adds) {
        if (job.after_reset != after_reset) continue;
        posts.emplace_back([&job] {
          job.job_id = start_job(port(), "/api/library/add", library_add_body(job.files));
        });
      }
      for (auto& t : posts) t.join();
    };
    std::thread library_thread([&] {
      go.arrive_and_wait();
      post_adds(false);
      reset_answer = json_of(http_post(port(), "/api/library/reset", "{}"));
      post_adds(true);
    });
    std::thread import_thread([&] {
      go.arrive_and_wait();
      import_id = start_job(port(), "/api/library/import-zotero", "{}");
    });
    std::thread audit_thread([&] {
      go.arrive_and_wait();
      audit_id = start_job(port(), "/api/analyze-text", core::dump_compact(Json{{"text", kPaper}}),
                           {{"Content-Type", "application/json"}});
    });
    // Statistics read meanwhile always describe a whole index.
    std::thread stats_thread([&] {
      go.arrive_and_wait();
      while (running.load()) {
        const Json stats = json_of(http_get(port(), "/api/library/stats"));
        ++stats_polls;
        if (!stats.is_object() ||
            stats.value("custom_count", -1) !=
                stats.value("manual_count", -2) + stats.value("zotero_index_count", -2)) {
          stats_faults.push_back(stats.dump());
        }
      }
    });
    library_thread.join();
    import_thread.join();
    audit_thread.join();

    for (AddJob& job : adds) {
      ASSERT_FALSE(job.job_id.empty()) << job.label;
      auto view = wait_for_job_over_http(port(), job.job_id, kJobPatience);
      ASSERT_TRUE(view) << job.label << " did not end";
      job.view = *view;
      job.result = job_result_over_http(port(), job.job_id);
    }
    ASSERT_FALSE(import_id.empty());
    ASSERT_FALSE(audit_id.empty());
    const auto import_view = wait_for_job_over_http(port(), import_id, kJobPatience);
    const auto audit_view = wait_for_job_over_http(port(), audit_id, kJobPatience);
    running = false;
    stats_thread.join();
    ASSERT_TRUE(import_view) << "the import did not end";
    ASSERT_TRUE(audit_view) << "the audit did not end";

    // Every job ended well and reported what it did.
    EXPECT_EQ(import_view->value("status", ""), "done") << import_view->dump();
    EXPECT_EQ(audit_view->value("status", ""), "done") << audit_view->dump();
    EXPECT_TRUE(job_result_over_http(port(), audit_id).is_object());
    const Json import_result = job_result_over_http(port(), import_id);
    EXPECT_EQ(import_result.value("added_count", -1), 3) << import_result.dump();
    EXPECT_EQ(import_result.value("failed_count", -1), 0) << import_result.dump();
    ASSERT_TRUE(reset_answer.is_object());
    EXPECT_EQ(reset_answer.value("ok", false), true);
    EXPECT_EQ(reset_answer["library_stats"].value("manual_count", -1), 0) << reset_answer.dump();
    EXPECT_GT(stats_polls.load(), 0);
    EXPECT_TRUE(stats_faults.empty()) << stats_faults.front();

    for (const AddJob& job : adds) {
      EXPECT_EQ(job.view.value("status", ""), "done") << job.label << job.view.dump();
      ASSERT_TRUE(job.result.is_object()) << job.label;
      EXPECT_EQ(job.result.value("added_count", 0) + job.result.value("updated_count", 0) +
                    job.result.value("failed_count", 0),
                static_cast<int>(job.files.size()))
          << job.label << job.result.dump();
      // The index a job saved held every paper it read.
      EXPECT_GE(job.result["library_stats"].value("manual_count", 0),
                static_cast<int>(readable_digests(job).size()))
          << job.label << job.result.dump();
    }
    for (const AddJob& job : adds) {
      EXPECT_EQ(job.result.value("failed_count", -1), static_cast<int>(job.failing.size()))
          << job.label << job.result.dump();
    }

    // The index file parses and has the right shape.
    const fs::path library = custom_library_dir(app_->app_dir());
    const std::string text = read_text_file(custom_index_file(app_->app_dir()));
    ASSERT_TRUE(is_index_document(text));
    const Json index = Json::parse(text);
    std::map<std::string, int> manual_by_digest;
    int zotero_entries = 0;
    for (const Json& entry : index["entries"]) {
      if (entry.value("source_library", "") == "zotero") {
        ++zotero_entries;
        EXPECT_TRUE(fs::is_regular_file(entry.value("external_path", ""))) << entry.dump();
      } else {
        ++manual_by_digest[entry.value("sha256", "")];
      }
    }
    EXPECT_EQ(zotero_entries, 3);
    for (const auto& [digest, count] : manual_by_digest) EXPECT_EQ(count, 1) << digest;

    // Adds that ran after the reset kept every paper; one that ran before it kept all its own
    // papers or, when the reset came later, none.
    std::set<std::string> uploaded_after_reset;
    for (const AddJob& job : adds) {
      if (!job.after_reset) continue;
      for (const auto& digest : readable_digests(job)) {
        uploaded_after_reset.insert(digest);
        EXPECT_TRUE(manual_by_digest.count(digest)) << job.label << " lost an entry";
      }
    }
    for (const AddJob& job : adds) {
      if (job.after_reset) continue;
      int kept = 0, own = 0;
      for (const auto& digest : readable_digests(job)) {
        if (uploaded_after_reset.count(digest)) continue;
        ++own;
        kept += manual_by_digest.count(digest) ? 1 : 0;
      }
      EXPECT_TRUE(kept == 0 || kept == own) << job.label << " kept " << kept << " of " << own;
    }

    // Stored copies and manual entries match one to one, and no save left a temporary file.
    const StoredCopyCheck copies = check_stored_copies(library, index);
    EXPECT_TRUE(copies.missing.empty()) << ::testing::PrintToString(copies.missing);
    EXPECT_TRUE(copies.orphaned.empty()) << ::testing::PrintToString(copies.orphaned);
    EXPECT_FALSE(fs::exists(library / "custom_index.tmp"));

    const Json stats = json_of(http_get(port(), "/api/library/stats"));
    EXPECT_EQ(stats.value("custom_count", -1), static_cast<int>(index["entries"].size()));
    EXPECT_EQ(stats.value("zotero_index_count", -1), 3);
    if (HasFailure()) break;
  }
  EXPECT_TRUE(app_->running()) << app_->stderr_text();
}

}  // namespace
}  // namespace ck::test
