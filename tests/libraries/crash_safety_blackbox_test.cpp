// The installed program killed with SIGKILL at varied moments while add jobs and resets save
// the custom library index, many times over on the same data: the index is always a whole
// document, every entry's stored copy is there, and the program starts again on it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "core/hashing.h"
#include "support/blackbox_library.h"
#include "support/pdf_fixtures.h"

namespace ck::test {
namespace {

namespace fs = std::filesystem;

using core::Json;
using std::chrono::milliseconds;

constexpr int kRounds = 30;
constexpr int kSeedEntries = 120;

// A Zotero-kind entry with a few pages of text, so that every save writes megabytes and a kill
// has a fair chance to land inside one.
Json seed_entry(int n) {
  const std::string key = "SEED" + std::to_string(n);
  Json pages = Json::array();
  for (int page = 1; page <= 4; ++page) {
    std::string text;
    while (text.size() < 6000) text += key + " page " + std::to_string(page) + " evidence text. ";
    pages.push_back(text);
  }
  Json entry = Json::object();
  entry["id"] = "zotero-" + key;
  entry["sha256"] = core::sha256_hex(key);
  entry["source_library"] = "zotero";
  entry["zotero_key"] = key;
  entry["original_name"] = key + ".pdf";
  entry["relative_path"] = "/zotero/" + key + ".pdf";
  entry["stored_name"] = "";
  entry["external_path"] = "/zotero/" + key + ".pdf";
  entry["page_count"] = pages.size();
  entry["title"] = key;
  entry["pages"] = std::move(pages);
  return entry;
}

Json seed_index() {
  Json index = Json::object();
  index["version"] = 1;
  index["created_at"] = "2025-01-01T00:00:00+08:00";
  index["updated_at"] = "2025-01-01T00:00:00+08:00";
  index["entries"] = Json::array();
  for (int n = 0; n < kSeedEntries; ++n) index["entries"].push_back(seed_entry(n));
  return index;
}

// What the test asked of the program, as far as the index can show it.
struct History {
  std::mutex lock;
  std::vector<std::set<std::string>> jobs;  // the digests each add job uploaded
  std::map<std::string, int> uploads;       // digest -> how many jobs uploaded it
};

// Posts add jobs (some uploading an earlier paper under a new name) and now and then a reset,
// until the program is gone or told to stop.
void keep_the_library_busy(int port, int round, History& history, std::atomic<bool>& stop) {
  std::string previous_paper;
  for (int j = 0; !stop.load(); ++j) {
    if (j % 7 == 6) {
      http_post(port, "/api/library/reset", "{}");
      continue;
    }
    std::vector<UploadFile> files;
    if (j % 3 == 2 && !previous_paper.empty()) {
      files.push_back(
          {"again-" + std::to_string(round) + "-" + std::to_string(j) + ".pdf", previous_paper});
    }
    for (int k = 0; k < 3; ++k) {
      const std::string label =
          "r" + std::to_string(round) + "-j" + std::to_string(j) + "-f" + std::to_string(k);
      files.push_back({label + ".pdf", make_text_pdf({"Crash test paper " + label})});
    }
    previous_paper = files.back().bytes;
    {
      std::lock_guard<std::mutex> guard(history.lock);
      std::set<std::string> digests;
      for (const auto& file : files) digests.insert(core::sha256_hex(file.bytes));
      for (const auto& digest : digests) ++history.uploads[digest];
      history.jobs.push_back(std::move(digests));
    }
    if (start_job(port, "/api/library/add", library_add_body(files)).empty()) return;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

std::vector<std::string> names_in(const fs::path& folder, const std::string& part) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.find(part) != std::string::npos) names.push_back(name);
  }
  return names;
}

TEST(CrashSafetyTest, KilledDuringIndexSavesTheIndexStaysWhole) {
  const Json seed = seed_index();
  AppOptions options;
  options.prepare = [&seed](const fs::path& app) {
    fs::create_directories(custom_library_dir(app) / "pdfs");
    std::ofstream(custom_index_file(app)) << core::dump_pretty(seed);
  };
  RunningApp app(options);
  const fs::path library = custom_library_dir(app.app_dir());
  const fs::path pdfs = library / "pdfs";

  History history;
  std::mt19937 rng(7031);
  std::uniform_int_distribution<int> kill_after_ms(30, 900);
  int kills_inside_a_save = 0, most_entries = 0;
  std::size_t most_orphans = 0, most_temp_copies = 0;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      ASSERT_TRUE(app.restart()) << app.stdout_text() << app.stderr_text();
    }
    ASSERT_GT(app.port(), 0);

    // The program reads the index it left behind.
    const Json before = Json::parse(read_text_file(custom_index_file(app.app_dir())));
    const HttpResponse stats_response = http_get(app.port(), "/api/library/stats");
    ASSERT_EQ(stats_response.status, 200) << app.stderr_text();
    const Json stats = json_of(stats_response);
    EXPECT_EQ(stats.value("custom_count", -1), static_cast<int>(before["entries"].size()));
    EXPECT_EQ(stats.value("custom_index_exists", false), true);

    std::atomic<bool> stop{false};
    std::thread busy(keep_the_library_busy, app.port(), round, std::ref(history), std::ref(stop));
    // On a slow machine (or a sanitizer build) the first saves come later: until one has been
    // seen, wait longer before each kill, so the rounds still reach into saves.
    const int stretch = most_entries > kSeedEntries ? 1 : 1 + round / 3;
    std::this_thread::sleep_for(milliseconds(kill_after_ms(rng) * stretch));
    EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    busy.join();

    // A whole document of the right shape, never a torn one.
    const std::string text = read_text_file(custom_index_file(app.app_dir()));
    ASSERT_TRUE(is_index_document(text));
    const Json index = Json::parse(text);
    kills_inside_a_save += fs::exists(library / "custom_index.tmp") ? 1 : 0;
    most_entries = std::max(most_entries, static_cast<int>(index["entries"].size()));

    // The seeded entries survive unchanged and in their place; adds and resets keep them.
    ASSERT_GE(index["entries"].size(), static_cast<std::size_t>(kSeedEntries));
    for (int n = 0; n < kSeedEntries; ++n) {
      ASSERT_EQ(index["entries"][n], seed["entries"][n]) << "seed entry " << n;
    }

    // Each job's own papers are all in the index or none of them (a reset may have removed
    // them together), and nothing is there that no job uploaded.
    std::set<std::string> manual;
    for (const Json& entry : index["entries"]) {
      if (entry.value("source_library", "") != "zotero") manual.insert(entry.value("sha256", ""));
    }
    {
      std::lock_guard<std::mutex> guard(history.lock);
      for (const auto& digest : manual) {
        EXPECT_TRUE(history.uploads.count(digest)) << digest;
      }
      for (std::size_t j = 0; j < history.jobs.size(); ++j) {
        int own = 0, kept = 0;
        for (const auto& digest : history.jobs[j]) {
          if (history.uploads[digest] != 1) continue;
          ++own;
          kept += manual.count(digest) ? 1 : 0;
        }
        EXPECT_TRUE(kept == 0 || kept == own) << "job " << j << " kept " << kept << " of " << own;
      }
    }

    // Every entry's stored copy is there. Copies of killed runs and their temporary files may
    // be left over until the next reset.
    const StoredCopyCheck copies = check_stored_copies(library, index);
    EXPECT_TRUE(copies.missing.empty()) << ::testing::PrintToString(copies.missing);
    most_orphans = std::max(most_orphans, copies.orphaned.size());
    most_temp_copies = std::max(most_temp_copies, names_in(pdfs, ".tmp").size());
    EXPECT_TRUE(names_in(library, ".damaged-").empty()) << "the program found the index damaged";
    if (HasFailure()) break;
  }

  ASSERT_TRUE(app.restart());
  EXPECT_EQ(http_get(app.port(), "/api/library/stats").status, 200);
  EXPECT_GT(most_entries, kSeedEntries) << "no add job ever saved before its kill";
  RecordProperty("kills_inside_a_save", kills_inside_a_save);
  RecordProperty("most_orphaned_copies", static_cast<int>(most_orphans));
  RecordProperty("most_temporary_copies", static_cast<int>(most_temp_copies));
  std::cout << kRounds << " kills, " << kills_inside_a_save << " inside an index save; at most "
            << most_orphans << " orphaned copies and " << most_temp_copies
            << " temporary copies in pdfs/ between resets\n";
}

}  // namespace
}  // namespace ck::test
