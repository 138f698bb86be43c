// The installed program killed with SIGKILL at varied moments while entries of a fifty-entry
// library are deleted, corrected by hand and given the metadata their PDFs carry, round after
// round on the same data: the index is always a whole document, every entry it names has its
// stored copy, no entry holds part of one change, and the listing counts what the index holds.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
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

constexpr int kRounds = 16;
constexpr int kEntries = 50;
// Deletes stop once this few are left, so that every round still has entries to change.
constexpr std::size_t kKeepAtLeast = 25;

std::string paper_title(int n) { return "Coastal Erosion Study " + std::to_string(n); }

// A paper whose information dictionary gives its title, author and year (2008), shown on its
// first page, so that the metadata reader believes them.
std::string paper_pdf(int n) {
  PdfDocument doc;
  PdfPage page;
  page.lines.push_back(pdf_line(100, paper_title(n), 18, true));
  page.lines.push_back(pdf_line(130, "Ana Costa and Wei Li", 12));
  page.lines.push_back(pdf_line(170, "Abstract", 11, true));
  page.lines.push_back(pdf_line(186, "Dunes retreat " + std::to_string(n) + " metres a year."));
  doc.pages.push_back(page);
  doc.info = {{"Title", paper_title(n)},
              {"Author", "Costa, Ana; Li, Wei"},
              {"CreationDate", "D:20080304120000Z"}};
  return make_pdf(doc);
}

// A manual entry as the add job leaves it without reading metadata, its year wrong, with pages
// of text so that each save writes a megabyte or more and a kill can land inside one.
Json seed_entry(int n, const std::string& bytes) {
  const std::string digest = core::sha256_hex(bytes);
  const std::string name = "paper-" + std::to_string(n) + ".pdf";
  Json pages = Json::array();
  for (int page = 1; page <= 4; ++page) {
    std::string text;
    while (text.size() < 6000) text += paper_title(n) + " page " + std::to_string(page) + ". ";
    pages.push_back(text);
  }
  Json entry = Json::object();
  entry["id"] = digest.substr(0, 16);
  entry["sha256"] = digest;
  entry["original_name"] = name;
  entry["relative_path"] = name;
  entry["stored_name"] = digest.substr(0, 12) + "_" + name;
  entry["added_at"] = "2025-01-01T00:00:00+08:00";
  entry["page_count"] = pages.size();
  entry["char_count"] = 24000;
  entry["title"] = "paper-" + std::to_string(n);
  entry["authors"] = "";
  entry["year"] = "2006";
  entry["doi"] = "";
  entry["match_text"] = paper_title(n);
  entry["pages"] = std::move(pages);
  return entry;
}

// One hand correction sets all four fields from one tag.
Json correction(const std::string& id, int tag) {
  return Json{{"id", id},
              {"title", "Corrected title " + std::to_string(tag)},
              {"authors", "Editor " + std::to_string(tag)},
              {"year", std::to_string(1900 + tag % 100)},
              {"doi", "10.5555/fix." + std::to_string(tag)}};
}

std::string entry_view(const Json& entry) {
  Json shown = entry;
  shown.erase("pages");
  return shown.dump();
}

// Whether the entry's four fields are all one correction's, all the seed's, or all what its PDF
// gave; a mixture is a change saved in part.
::testing::AssertionResult holds_whole_changes(const Json& entry) {
  const std::string title = entry.value("title", "");
  const std::string prefix = "Corrected title ";
  if (title.rfind(prefix, 0) == 0) {
    const Json expected = correction(entry.value("id", ""), std::stoi(title.substr(prefix.size())));
    for (const char* key : {"authors", "year", "doi"}) {
      if (entry.value(key, "") != expected[key]) {
        return ::testing::AssertionFailure() << "part of a correction: " << entry_view(entry);
      }
    }
    if (entry.value("edited_fields", Json()) != Json::array({"title", "authors", "year", "doi"})) {
      return ::testing::AssertionFailure() << "a correction not marked: " << entry_view(entry);
    }
    return ::testing::AssertionSuccess();
  }
  if (entry.contains("edited_fields")) {
    return ::testing::AssertionFailure() << "marked without its correction: " << entry_view(entry);
  }
  const bool read = entry.contains("pdf_metadata");
  const bool seed = title.rfind("paper-", 0) == 0 && entry.value("year", "") == "2006" &&
                    entry.value("authors", "") == "";
  const bool applied = read && title == entry["pdf_metadata"].value("title", "?") &&
                       entry.value("authors", "") == entry["pdf_metadata"].value("authors", "?") &&
                       entry.value("year", "") == "2008";
  if (read ? applied : seed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "part of the PDF's metadata: " << entry_view(entry);
}

// Deletes, corrects and applies metadata at random until told to stop or the program is gone.
void keep_the_manager_busy(int port, int round, std::vector<std::string> ids,
                           std::atomic<bool>& stop) {
  std::mt19937 rng(9000 + round);
  int deletes = 0;
  for (int j = 0; !stop.load() && !ids.empty(); ++j) {
    const std::size_t pick = std::uniform_int_distribution<std::size_t>(0, ids.size() - 1)(rng);
    HttpResponse response;
    switch (j % 5) {
      case 0:
        if (ids.size() > kKeepAtLeast && deletes < 3) {
          response = http_post(port, "/api/library/delete",
                               core::dump_compact(Json{{"ids", Json::array({ids[pick]})}}));
          ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(pick));
          ++deletes;
          break;
        }
        [[fallthrough]];
      case 1:
      case 3:
        response = http_post(port, "/api/library/update",
                             core::dump_compact(correction(ids[pick], round * 1000 + j)));
        break;
      case 2:
        response = http_post(port, "/api/library/apply-metadata",
                             core::dump_compact(Json{
                                 {"ids", Json::array({ids[pick], ids[(pick + 1) % ids.size()]})}}));
        break;
      default:
        response = http_post(port, "/api/library/apply-metadata", R"({"all": true})");
        break;
    }
    if (response.status == 0) return;  // the program is gone
  }
}

TEST(ManagerCrashSafetyTest, KilledWhileEntriesChangeTheIndexHoldsWholeChanges) {
  std::vector<std::string> pdfs;
  Json seed = Json::object();
  seed["version"] = 1;
  seed["created_at"] = "2025-01-01T00:00:00+08:00";
  seed["updated_at"] = "2025-01-01T00:00:00+08:00";
  seed["entries"] = Json::array();
  for (int n = 0; n < kEntries; ++n) {
    pdfs.push_back(paper_pdf(n));
    seed["entries"].push_back(seed_entry(n, pdfs.back()));
  }
  AppOptions options;
  options.prepare = [&](const fs::path& app) {
    fs::create_directories(custom_library_dir(app) / "pdfs");
    for (int n = 0; n < kEntries; ++n) {
      std::ofstream(
          custom_library_dir(app) / "pdfs" / seed["entries"][n]["stored_name"].get<std::string>(),
          std::ios::binary)
          << pdfs[n];
    }
    std::ofstream(custom_index_file(app)) << core::dump_pretty(seed);
  };
  RunningApp app(options);
  const fs::path library = custom_library_dir(app.app_dir());

  std::mt19937 rng(5150);
  std::uniform_int_distribution<int> kill_after_ms(40, 1200);
  int kills_inside_a_save = 0, corrected = 0, applied = 0;
  std::size_t fewest = kEntries;

  for (int round = 0; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (round > 0) {
      ASSERT_TRUE(app.restart()) << app.stdout_text() << app.stderr_text();
    }
    ASSERT_GT(app.port(), 0);

    // A whole document of the right shape, never a torn one.
    const std::string text = read_text_file(custom_index_file(app.app_dir()));
    ASSERT_TRUE(is_index_document(text));
    const Json index = Json::parse(text);
    kills_inside_a_save += fs::exists(library / "custom_index.tmp") ? 1 : 0;
    fewest = std::min(fewest, index["entries"].size());

    // Every entry's stored copy is there, and no entry holds part of a change.
    const StoredCopyCheck copies = check_stored_copies(library, index);
    EXPECT_TRUE(copies.missing.empty()) << ::testing::PrintToString(copies.missing);
    std::vector<std::string> ids;
    corrected = applied = 0;
    for (const Json& entry : index["entries"]) {
      EXPECT_TRUE(holds_whole_changes(entry));
      ids.push_back(entry.value("id", ""));
      corrected += entry.contains("edited_fields") ? 1 : 0;
      applied += entry.contains("pdf_metadata") ? 1 : 0;
    }

    // The program lists what the index holds.
    const HttpResponse listed = http_get(app.port(), "/api/library/entries?limit=500");
    ASSERT_EQ(listed.status, 200) << app.stderr_text();
    EXPECT_EQ(json_of(listed).value("total", -1), static_cast<int>(index["entries"].size()));
    if (HasFailure() || round == kRounds) break;

    std::atomic<bool> stop{false};
    std::thread busy(keep_the_manager_busy, app.port(), round, ids, std::ref(stop));
    std::this_thread::sleep_for(milliseconds(kill_after_ms(rng)));
    EXPECT_EQ(app.stop(SIGKILL), 128 + SIGKILL);
    stop = true;
    busy.join();
  }

  EXPECT_LT(fewest, static_cast<std::size_t>(kEntries)) << "no delete was ever saved";
  EXPECT_GT(corrected, 0) << "no correction was ever saved";
  EXPECT_GT(applied, 0) << "no metadata from a PDF was ever saved";
  RecordProperty("kills_inside_a_save", kills_inside_a_save);
  std::cout << kRounds << " kills, " << kills_inside_a_save << " inside an index save; " << fewest
            << " entries left, " << corrected << " corrected, " << applied
            << " given their PDF's metadata\n";
}

}  // namespace
}  // namespace ck::test
