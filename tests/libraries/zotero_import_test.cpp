/*
 * Runs the Zotero import whole and in parts against a throwaway home folder. The fixture writes a
 * small database and storage folder, posts to the route handler, waits for the background job, and
 * the tests then compare the job record and the index read back from disk. Two tests call the
 * indexer inside run_job with item lists of their own, to supply missing files and repeated items.
 * Others call the progress, digest and entry functions directly. The library must exist before the
 * job starts, since the handler finds it through the home folder.
 */
#include "libraries/zotero_import.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <set>
#include <tuple>

#include "core/hashing.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "intake/pdf_text.h"
#include "runtime/job_table.h"
#include "support/custom_library_fixture.h"
#include "support/pdf_fixtures.h"
#include "support/zotero_fixture.h"

namespace ck::libraries {
namespace {

namespace fs = std::filesystem;
using test::ZoteroAttachmentRow;
using test::ZoteroItemRow;

// Sets access and modification time to the same instant. Flag 0 makes utimensat follow a symlink
// to its target. A failed ASSERT_EQ returns from this helper alone, and the calling test carries
// on.
void set_mtime(const fs::path& p, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// An entry without source_library, as for a PDF added by hand. The hashes come from the name, so a
// second call with that name rebuilds an equal object for comparison.
Json manual_entry(const std::string& name) {
  Json e = Json::object();
  e["id"] = core::sha256_hex(name).substr(0, 16);
  e["sha256"] = core::sha256_hex(name);
  e["original_name"] = name;
  e["relative_path"] = name;
  e["stored_name"] = "0123456789ab_" + name;
  e["title"] = name;
  e["pages"] = Json::array({"manual page"});
  return e;
}

// A leftover of an earlier import, marked by source_library, zotero_key and the zotero- prefix of
// its id. An import is expected to drop it.
Json old_zotero_entry(const std::string& key) {
  Json e = Json::object();
  e["id"] = "zotero-" + key;
  e["source_library"] = "zotero";
  e["zotero_key"] = key;
  e["relative_path"] = "/old/" + key + ".pdf";
  return e;
}

// Adds a home with Zotero data to the base fixture's services and index file. home_ is a pointer
// so that it can be built after the base set-up and released before the base tear-down.
class ZoteroImportTest : public test::CustomLibraryTest {
 protected:
  void SetUp() override {
    CustomLibraryTest::SetUp();
    // The loader keeps its list between calls, so one left by an earlier test must be forgotten
    // first.
    reset_zotero_search_cache_for_testing();
    home_ = std::make_unique<test::TemporaryHome>();
  }
  void TearDown() override {
    home_.reset();
    CustomLibraryTest::TearDown();
  }

  // Two database items (one with seven pages) and two PDFs known only to the storage folder.
  void build_library() {
    test::ZoteroLibraryBuilder lib(home_->zotero_dir());
    // The attachment key names the storage folder: storage:lee.pdf under ATTA0001 means
    // storage/ATTA0001/lee.pdf, the file written below.
    lib.add_item(ZoteroItemRow{
        "PARENTA1",
        test::kZoteroJournalArticleType,
        {{"title", "Heat transfer in porous media"}, {"date", "2019"}, {"DOI", "10.1000/HT"}},
        {{"Ann", "Lee"}, {"Bo", "Chen"}},
        {ZoteroAttachmentRow{"ATTA0001", "storage:lee.pdf"}}});
    lib.add_item(ZoteroItemRow{"PARENTB2",
                               test::kZoteroJournalArticleType,
                               {{"title", "Second work"}},
                               {},
                               {ZoteroAttachmentRow{"ATTB0001", "storage:second.pdf"}}});
    lib.write_database();
    lib.write_storage_pdf("ATTA0001", "lee.pdf", test::numbered_pages(7));
    lib.write_storage_pdf("ATTB0001", "second.pdf");
    // No database row names the SCAN folders, so their metadata comes from the file name: this one
    // gives Smith, 2020 and Deep learning, while paper-x gives just a title.
    lib.write_storage_pdf("SCAN0001", "Smith 2020 Deep learning.pdf");
    lib.write_storage_pdf("SCAN0002", "paper-x.pdf");
    lee_pdf_ = lib.storage() / "ATTA0001" / "lee.pdf";
  }

  // Returns the record of the finished job, whether it ended in done or in error. The response
  // holds nothing but job_id, because the work goes on in the background. The checks are EXPECT,
  // as ASSERT needs a void function.
  Json run_import_job() {
    const core::Response response =
        handle_import_zotero(services(), test::make_request("POST", "/api/library/import-zotero"));
    EXPECT_EQ(response.status, 200);
    const Json body = Json::parse(response.body);
    EXPECT_EQ(body.size(), 1u);
    return test::wait_for_job(jobs(), body.at("job_id").get<std::string>());
  }

  std::unique_ptr<test::TemporaryHome> home_;
  fs::path lee_pdf_;
};

// Manual and old Zotero entries are interleaved so that both removal and order show: the three
// manual ones move to the front in their old order, then come the four new items. 3 + 4 gives the
// custom_count of 7.
TEST_F(ZoteroImportTest, ImportReplacesZoteroEntriesAndKeepsManualOnesFirst) {
  build_library();
  Json index = Json::object();
  index["version"] = 1;
  index["created_at"] = "2024-01-01T00:00:00+08:00";
  index["updated_at"] = "2024-01-01T00:00:00+08:00";
  index["entries"] =
      Json::array({manual_entry("a.pdf"), old_zotero_entry("OLD1"), manual_entry("b.pdf"),
                   old_zotero_entry("OLD2"), old_zotero_entry("OLD3"), old_zotero_entry("OLD4"),
                   manual_entry("c.pdf"), old_zotero_entry("OLD5")});
  write_index_text(index.dump());

  const Json job = run_import_job();
  EXPECT_EQ(job["status"], "done");
  EXPECT_EQ(job["stage"], "done");
  EXPECT_EQ(job["progress"], "Zotero PDF 库已纳入匹配池");
  EXPECT_EQ(job["progress_pct"], 100);
  EXPECT_EQ(job["document_title"], "Zotero PDF 库索引");
  EXPECT_EQ(job["current_index"], 4);
  EXPECT_EQ(job["total_count"], 4);
  EXPECT_EQ(job["matched_count"], 4);
  EXPECT_EQ(job["summary"], "Zotero PDF 库：新增 4 篇，更新 0 篇，失败 0 篇");
  const Json& result = job["result"];
  EXPECT_EQ(result["added_count"], 4);
  EXPECT_EQ(result["updated_count"], 0);
  EXPECT_EQ(result["failed_count"], 0);
  EXPECT_EQ(result["errors"], Json::array());
  EXPECT_EQ(result["library_stats"]["custom_count"], 7);
  EXPECT_EQ(result["library_stats"]["manual_count"], 3);
  EXPECT_EQ(result["library_stats"]["zotero_index_count"], 4);

  const Json saved = read_index();
  const Json& entries = saved["entries"];
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[0], manual_entry("a.pdf"));
  EXPECT_EQ(entries[1], manual_entry("b.pdf"));
  EXPECT_EQ(entries[2], manual_entry("c.pdf"));
  std::vector<std::string> ids;
  for (std::size_t i = 3; i < 7; ++i) ids.push_back(entries[i]["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"zotero-PARENTA1", "zotero-PARENTB2", "zotero-SCAN0001",
                                           "zotero-SCAN0002"}));

  // The first Zotero entry, field by field.
  const Json& lee = entries[3];
  // Fields are walked in stored order, so the comparison fixes their order in the index as well as
  // their names.
  std::vector<std::string> keys;
  for (const auto& [key, value] : lee.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "sha256", "source_library", "zotero_key", "original_name",
                      "relative_path", "stored_name", "external_path", "added_at", "page_count",
                      "quick_index_pages", "char_count", "title", "year", "doi", "authors",
                      "needs_fulltext", "match_text", "pages"}));
  const auto items = load_zotero_entries();
  EXPECT_EQ(lee["sha256"], zotero_index_digest(*items[0]));
  EXPECT_EQ(lee["source_library"], "zotero");
  EXPECT_EQ(lee["zotero_key"], "PARENTA1");
  EXPECT_EQ(lee["original_name"], "lee.pdf");
  EXPECT_EQ(lee["relative_path"], lee_pdf_.string());
  EXPECT_EQ(lee["stored_name"], "");
  EXPECT_EQ(lee["external_path"], lee_pdf_.string());
  EXPECT_TRUE(std::regex_match(lee["added_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\+08:00)")));
  // The file has seven pages but the quick index reads five, and page_count is the number read.
  EXPECT_EQ(lee["page_count"], 5);
  EXPECT_EQ(lee["quick_index_pages"], 5);
  EXPECT_EQ(lee["title"], "Heat transfer in porous media");
  EXPECT_EQ(lee["year"], "2019");
  EXPECT_EQ(lee["doi"], "10.1000/ht");
  EXPECT_EQ(lee["authors"], "Ann Lee; Bo Chen");
  EXPECT_EQ(lee["needs_fulltext"], true);
  const intake::PdfTextPtr text = intake::read_pdf_text(lee_pdf_, nullptr, 5);
  EXPECT_EQ(lee["pages"], Json(text->pages));
  EXPECT_EQ(lee["char_count"], core::code_point_count(text->full_text));
  EXPECT_EQ(lee["match_text"],
            core::strip(std::string_view(
                "Heat transfer in porous media Ann Lee; Bo Chen 2019 10.1000/ht lee.pdf " +
                text->full_text)));

  const Json& scanned = entries[5];
  EXPECT_EQ(scanned["zotero_key"], "SCAN0001");
  EXPECT_EQ(scanned["title"], "Deep learning");
  EXPECT_EQ(scanned["authors"], "Smith");
  EXPECT_EQ(entries[6]["title"], "paper-x");
}

// The old Zotero entries go before the new ones are added, so a repeat finds nothing to update:
// again 4 added and 0 updated, with four entries in the index, not eight.
TEST_F(ZoteroImportTest, SecondImportAddsEveryItemAgain) {
  build_library();
  EXPECT_EQ(run_import_job()["result"]["added_count"], 4);
  const Json second = run_import_job();
  EXPECT_EQ(second["result"]["added_count"], 4);
  EXPECT_EQ(second["result"]["updated_count"], 0);
  const Json entries = read_index()["entries"];
  ASSERT_EQ(entries.size(), 4u);
  std::set<std::string> paths;
  for (const Json& e : entries) paths.insert(e["relative_path"].get<std::string>());
  EXPECT_EQ(paths.size(), 4u);
}

// An empty home is reported by the job, not by the route, which still answers 200. The error is
// the failure prefix followed by the reason, and no index file is created.
TEST_F(ZoteroImportTest, NoZoteroPdfEndsInErrorAndLeavesTheIndexAlone) {
  const Json job = run_import_job();
  EXPECT_EQ(job["status"], "error");
  EXPECT_EQ(job["stage"], "error");
  EXPECT_EQ(job["progress"], "Zotero PDF 库索引失败");
  EXPECT_EQ(job["error"], "Zotero 索引异常：未在 Zotero 中找到可读取的 PDF 附件");
  EXPECT_FALSE(job.contains("result"));
  EXPECT_FALSE(fs::exists(index_path()));
}

// A missing PDF costs its own item, not the job, which still ends in done. failed_count is the
// full 35, while errors keeps the first 30 in item order. OLD1 is removed even though nothing
// replaces it.
TEST_F(ZoteroImportTest, FailedItemsAreCountedAllButReportedUpToThirty) {
  write_index_text(
      Json{{"entries", Json::array({manual_entry("keep.pdf"), old_zotero_entry("OLD1")})}}.dump());
  std::vector<ZoteroItemPtr> items;
  for (int i = 1; i <= 35; ++i) {
    auto item = std::make_shared<ZoteroItem>();
    item->key = "K" + std::to_string(i);
    item->pdf_path = home_->path() / ("gone-" + std::to_string(i) + ".pdf");
    items.push_back(item);
  }
  const std::string job_id = jobs().create_job(Json("Zotero PDF 库索引"));
  run_job(job_id, kZoteroImportFailure,
          [&](runtime::JobContext& job) { run_zotero_library_index(services(), job, items); });
  const Json job = *jobs().job_record(job_id);
  EXPECT_EQ(job["status"], "done");
  EXPECT_EQ(job["summary"], "Zotero PDF 库：新增 0 篇，更新 0 篇，失败 35 篇");
  EXPECT_EQ(job["result"]["failed_count"], 35);
  ASSERT_EQ(job["result"]["errors"].size(), 30u);
  EXPECT_EQ(job["result"]["errors"][0], "gone-1.pdf: Zotero PDF 不存在");
  EXPECT_EQ(job["result"]["errors"][29], "gone-30.pdf: Zotero PDF 不存在");
  EXPECT_EQ(read_index()["entries"], Json::array({manual_entry("keep.pdf")}));
}

// The title is not part of the digest, so both items have the same digest and id. The second
// updates the entry added by the first within the same run, and its title is saved. matched_count
// is 1 added + 1 updated = 2.
TEST_F(ZoteroImportTest, SameKeyAndPathTwiceUpdatesTheFirstEntry) {
  const fs::path pdf = test::write_text_pdf(home_->path() / "twice.pdf", {"twice"});
  auto first = std::make_shared<ZoteroItem>();
  first->key = "SAME0001";
  first->title = "First title";
  first->pdf_path = pdf;
  auto second = std::make_shared<ZoteroItem>(*first);
  second->title = "Second title";

  const std::string job_id = jobs().create_job(Json("Zotero PDF 库索引"));
  run_job(job_id, kZoteroImportFailure, [&](runtime::JobContext& job) {
    run_zotero_library_index(services(), job, {first, second});
  });
  const Json job = *jobs().job_record(job_id);
  EXPECT_EQ(job["result"]["added_count"], 1);
  EXPECT_EQ(job["result"]["updated_count"], 1);
  EXPECT_EQ(job["matched_count"], 2);
  const Json entries = read_index()["entries"];
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["title"], "Second title");
}

// The value is 8 + 86 * i / total, with halves rounded to the even number. 1 of 4 gives 29.5 and
// becomes 30; 3 of 4 gives 72.5 and becomes 72, where rounding halves up would give 73. The last
// item reaches 94, and 100 belongs to the finished job.
TEST(ZoteroImportProgress, EightPlusShareOfEightySixHalvesToEven) {
  const std::vector<std::tuple<std::size_t, std::size_t, int>> cases = {
      {1, 4, 30}, {2, 4, 51}, {3, 4, 72},  {4, 4, 94},
      {1, 1, 94}, {1, 3, 37}, {1, 200, 8}, {3, 200, 9}};
  for (const auto& [i, total, pct] : cases)
    EXPECT_EQ(zotero_index_progress_pct(i, total), pct) << i << "/" << total;
}

// The hashed text joins key, resolved path, size and modification time with double colons. The
// time is printed as floating-point seconds: a whole second keeps its .0, and .123456789 shortens
// to .1234567 because doubles near 1.6e9 lie about 2.4e-7 apart.
TEST_F(ZoteroImportTest, DigestNamesTheResolvedFileItsSizeAndTime) {
  const fs::path pdf = test::write_text_pdf(home_->path() / "dir" / "d.pdf", {"digest"});
  const fs::path link = home_->path() / "link.pdf";
  fs::create_symlink(pdf, link);
  const std::string size = std::to_string(fs::file_size(pdf));
  const fs::path real = fs::canonical(pdf);
  ZoteroItem item;
  item.key = "DIGEST01";

  struct Case {
    fs::path path;
    time_t seconds;
    long nanoseconds;
    std::string text;
  };
  const std::vector<Case> cases = {
      {pdf, 1700000000, 500000000,
       "zotero::DIGEST01::" + real.string() + "::" + size + "::1700000000.5"},
      {link, 1700000000, 0, "zotero::DIGEST01::" + real.string() + "::" + size + "::1700000000.0"},
      {pdf, 1600000000, 123456789,
       "zotero::DIGEST01::" + real.string() + "::" + size + "::1600000000.1234567"},
  };
  // The time is set on pdf in the link case too, because the digest takes path, size and time from
  // the target.
  for (const Case& c : cases) {
    set_mtime(pdf, c.seconds, c.nanoseconds);
    item.pdf_path = c.path;
    EXPECT_EQ(zotero_index_digest(item), core::sha256_hex(c.text)) << c.text;
  }
  // With no file to ask, size and time are left out and the path is used as given.
  item.pdf_path = home_->path() / "missing.pdf";
  EXPECT_EQ(zotero_index_digest(item),
            core::sha256_hex("zotero::DIGEST01::" + item.pdf_path.string()));

  // A file name that is not UTF-8: each stray byte becomes "?".
  const fs::path odd = home_->path() / "odd\xff\xe2\x82.pdf";
  // The copy keeps the size, but its time must be set again. The bytes e2 82 begin a sequence that
  // is cut short, and they give two question marks, not one.
  fs::copy_file(pdf, odd);
  set_mtime(odd, 1700000000, 0);
  item.pdf_path = odd;
  EXPECT_EQ(zotero_index_digest(item),
            core::sha256_hex("zotero::DIGEST01::" + fs::canonical(home_->path()).string() +
                             "/odd???.pdf::" + size + "::1700000000.0"));
}

TEST_F(ZoteroImportTest, EntryOfOneItem) {
  // Six pages of about 800 characters each: more than 3000 characters in the five pages read.
  std::vector<std::string> pages;
  // Ten lines of 39 characters plus 400 make 790 a page, so five pages hold about 3950.
  for (int p = 1; p <= 6; ++p) {
    std::string page;
    for (int line = 0; line < 10; ++line)
      page += "Page " + std::to_string(p) + " line of text about porous media\n";
    pages.push_back(page + std::string(400, 'x'));
  }
  const fs::path long_pdf = test::write_text_pdf(home_->path() / "paper-x.pdf", pages);
  // key and title stay empty to reach the fallbacks: an id from the first 12 digits of the digest,
  // and the file name without .pdf as title.
  ZoteroItem item;
  item.pdf_path = long_pdf;
  item.year = "2021";
  const Json entry = index_zotero_pdf_entry(item, settings().ZOTERO_QUICK_INDEX_PAGES);
  EXPECT_EQ(entry["id"], "zotero-" + zotero_index_digest(item).substr(0, 12));
  EXPECT_EQ(entry["zotero_key"], "");
  EXPECT_EQ(entry["title"], "paper-x");
  const intake::PdfTextPtr text = intake::read_pdf_text(long_pdf, nullptr, 5);
  ASSERT_GT(core::code_point_count(text->full_text), 3000u);
  EXPECT_EQ(entry["page_count"], 5);
  EXPECT_EQ(entry["char_count"], core::code_point_count(text->full_text));
  // The cut counts code points, not bytes, so no multi-byte character is split. Empty authors and
  // DOI keep their separators, hence the double spaces around 2021.
  const std::u32string head = core::to_u32(text->full_text).substr(0, 3000);
  EXPECT_EQ(entry["match_text"],
            core::strip(std::string_view("paper-x  2021  paper-x.pdf " + core::to_utf8(head))));

  // Not a PDF at all: listed by its metadata and file name alone.
  const fs::path broken = home_->path() / "broken.pdf";
  test::write_file(broken, "not a pdf");
  item.pdf_path = broken;
  item.title = "Broken";
  const Json empty = index_zotero_pdf_entry(item, settings().ZOTERO_QUICK_INDEX_PAGES);
  EXPECT_EQ(empty["page_count"], 0);
  EXPECT_EQ(empty["char_count"], 0);
  EXPECT_EQ(empty["pages"], Json::array());
  EXPECT_EQ(empty["match_text"], "Broken  2021  broken.pdf");

  // A file that cannot be parsed still gives an entry, but an absent one throws, with the file
  // name at the start of the message.
  item.pdf_path = home_->path() / "vanished.pdf";
  try {
    index_zotero_pdf_entry(item, settings().ZOTERO_QUICK_INDEX_PAGES);
    ADD_FAILURE() << "a missing PDF must fail";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "vanished.pdf: Zotero PDF 不存在");
  }
}

}  // namespace
}  // namespace ck::libraries
