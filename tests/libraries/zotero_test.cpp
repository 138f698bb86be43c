/*
 * Checks how a Zotero library is found, reported and loaded, using real SQLite files and PDFs in
 * temporary homes. Detection picks one data folder and a mode, sqlite or storage_scan; loading
 * then lists the database items that have a PDF, followed by storage files those items do not
 * cover. The list is cached when a database file is present, and the tests follow this through the
 * read counter zotero_item_reads. Each test starts with the cache cleared and builds its files
 * before the first call, since later changes may go unnoticed by design.
 */
#include "libraries/zotero.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/http_route.h"
#include "libraries/zotero_routes.h"
#include "support/pdf_fixtures.h"
#include "support/zotero_fixture.h"

namespace ck::libraries {
namespace {

namespace fs = std::filesystem;
using test::TemporaryHome;
using test::ZoteroAttachmentRow;
using test::ZoteroItemRow;
using test::ZoteroLibraryBuilder;

// Binary mode keeps the bytes exact, so two results can be compared to prove that a file did not
// change.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Keeps the loader's order, which lets tests pick out the scanned part by position.
std::vector<std::string> paths_of(const std::vector<ZoteroItemPtr>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item->pdf_path.string());
  return out;
}

// home_ is built with the fixture, before SetUp runs, and lasts for one test. Detection and
// loading take no path and find their data through this home, so the cached list must be cleared
// to keep an earlier home's items out.
class ZoteroTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_zotero_search_cache_for_testing(); }
  TemporaryHome home_;
};

// ---- detection, status route and banner ----

TEST_F(ZoteroTest, DetectionReportsEachLayout) {
  // The expected value is a function because the paths in it depend on a home that is created
  // later, inside the loop.
  struct Case {
    const char* layout;
    std::function<void(const TemporaryHome&)> build;
    std::function<Json(const TemporaryHome&)> expected;
  };
  const auto status = [](const fs::path& dir, std::int64_t count, const char* mode) {
    Json s = Json::object();
    s["found"] = true;
    s["data_dir"] = dir.string();
    s["storage_count"] = count;
    s["mode"] = mode;
    return s;
  };
  // Even when nothing is found, data_dir names the first candidate, which the banner prints as the
  // search path. There is no mode field.
  const auto not_found = [](const TemporaryHome& h) {
    Json s = Json::object();
    s["found"] = false;
    s["data_dir"] = h.zotero_dir().string();
    s["storage_count"] = 0;
    return s;
  };
  const std::vector<Case> cases = {
      {"no data folder anywhere", [](const TemporaryHome&) {}, not_found},
      {"empty storage in the first candidate, a database in the snap candidate",
       [](const TemporaryHome& h) {
         // A folder with an empty storage does not end the search. The snap database wins with a
         // count of 1, its single item row, although it has no PDF at all.
         fs::create_directories(h.zotero_dir() / "storage");
         ZoteroLibraryBuilder snap(h.snap_dir());
         snap.add_item(
             ZoteroItemRow{"SNAPITEM", test::kZoteroBookType, {{"title", "A book"}}, {}, {}});
         snap.write_database();
       },
       [&](const TemporaryHome& h) { return status(h.snap_dir(), 1, "sqlite"); }},
      {"storage only, in the flatpak candidate (an upper-case .PDF does not count)",
       [](const TemporaryHome& h) {
         // The count of 3 is one.pdf, two.pdf and the directory folder.pdf; three.PDF is left out
         // because the match is case-sensitive here.
         ZoteroLibraryBuilder flatpak(h.flatpak_dir());
         flatpak.write_storage_pdf("AAAA1111", "one.pdf");
         flatpak.write_storage_pdf("BBBB2222", "two.pdf");
         flatpak.write_storage_pdf("BBBB2222", "three.PDF");
         fs::create_directories(flatpak.storage() /
                                "folder.pdf");  // a folder with the name counts too
       },
       [&](const TemporaryHome& h) { return status(h.flatpak_dir(), 3, "storage_scan"); }},
      {"unreadable database beside three PDFs",
       [](const TemporaryHome& h) {
         ZoteroLibraryBuilder lib(h.zotero_dir());
         // An empty key puts the file in storage itself, and it counts along with those in K1 and
         // K2.
         lib.write_storage_pdf("", "loose.pdf");
         lib.write_storage_pdf("K1", "a.pdf");
         lib.write_storage_pdf("K2", "b.pdf");
         test::write_unreadable_zotero_database(h.zotero_dir());
       },
       [&](const TemporaryHome& h) {
         Json s = status(h.zotero_dir(), 3, "storage_scan");
         // This is SQLite's own message, passed on so that the status tells why the scan was used.
         s["sqlite_error"] = "file is not a database";
         return s;
       }},
      {"unreadable database and no PDF: passed over",
       [](const TemporaryHome& h) {
         // With no PDF to fall back on, the folder is treated as absent, and the SQLite message is
         // not reported either.
         ZoteroLibraryBuilder lib(h.zotero_dir());
         test::write_unreadable_zotero_database(h.zotero_dir());
       },
       not_found},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.layout);
    // A new home for each case keeps the files of one layout from satisfying the next.
    TemporaryHome home;
    c.build(home);
    EXPECT_EQ(detect_zotero(), c.expected(home));
  }
}

// In sqlite mode storage_count is a number of rows, not of files: x.pdf is never written to disk
// here, and the note counts as well.
TEST_F(ZoteroTest, StorageCountOfADatabaseCountsEveryItemRow) {
  ZoteroLibraryBuilder lib(home_.zotero_dir());
  lib.add_item(
      ZoteroItemRow{"NOFILE01", test::kZoteroJournalArticleType, {{"title", "No file"}}, {}, {}});
  lib.add_item(ZoteroItemRow{"NOTE0001", test::kZoteroNoteType, {}, {}, {}});
  lib.add_item(ZoteroItemRow{"WITHPDF1",
                             test::kZoteroJournalArticleType,
                             {{"title", "With PDF"}},
                             {},
                             {ZoteroAttachmentRow{"ATT00001", "storage:x.pdf"}}});
  lib.write_database();
  const Json status = detect_zotero();
  EXPECT_EQ(status["mode"], "sqlite");
  EXPECT_EQ(status["storage_count"], 4);  // three items and one attachment item, files or not
  // The count is remembered for the untouched file only: a rewritten database is counted again.
  EXPECT_EQ(detect_zotero()["storage_count"], 4);
  lib.add_item(ZoteroItemRow{"LATER001", test::kZoteroBookType, {{"title", "Later"}}, {}, {}});
  lib.write_database();
  EXPECT_EQ(detect_zotero()["storage_count"], 5);
}

// The same request is sent before and after a PDF appears, so an answer remembered from the first
// call would fail the second check.
TEST_F(ZoteroTest, StatusRouteAnswersAFreshDetection) {
  core::Request request;
  request.method = "GET";
  request.path = "/api/zotero-status";
  const core::Response before = core::call_route(handle_zotero_status, request);
  EXPECT_EQ(before.status, 200);
  EXPECT_EQ(Json::parse(before.body)["found"], false);

  ZoteroLibraryBuilder lib(home_.zotero_dir());
  lib.write_storage_pdf("K1", "a.pdf");
  const core::Response after = core::call_route(handle_zotero_status, request);
  EXPECT_EQ(Json::parse(after.body), detect_zotero());
  EXPECT_EQ(Json::parse(after.body)["mode"], "storage_scan");
}

// The method is part of the lookup, so POST on the status path finds nothing. The routes are
// registered but not called.
TEST(ZoteroRoutes, RegistersStatusAndImport) {
  core::Router router;
  Services services(runtime::make_settings("/nonexistent-root", "/nonexistent-app"));
  register_zotero_routes(router, services);
  EXPECT_NE(router.find("GET", "/api/zotero-status"), nullptr);
  EXPECT_NE(router.find("POST", "/api/library/import-zotero"), nullptr);
  EXPECT_EQ(router.find("POST", "/api/zotero-status"), nullptr);
}

// A found library takes one line, with the count printed without digit grouping. A missing one
// takes two, the second being data_dir plus /zotero.sqlite.
TEST_F(ZoteroTest, BannerLinesAreExact) {
  Json found = Json::object();
  found["found"] = true;
  found["data_dir"] = "/home/u/Zotero";
  found["storage_count"] = 1234;
  found["mode"] = "sqlite";
  EXPECT_EQ(zotero_banner_lines(found),
            std::vector<std::string>{"\xF0\x9F\x93\x9A Zotero 已连接 \xE2\x80\x94 1234 个存储项"});

  Json missing = Json::object();
  missing["found"] = false;
  missing["data_dir"] = "/home/u/Zotero";
  missing["storage_count"] = 0;
  EXPECT_EQ(
      zotero_banner_lines(missing),
      (std::vector<std::string>{
          "\xE2\x9A\xA0\xEF\xB8\x8F  未检测到 Zotero \xE2\x80\x94 PDF 直读不可用，判定精度受限",
          "   搜索路径\xEF\xBC\x9A/home/u/Zotero/zotero.sqlite"}));

  // Output goes to the capture buffer until GetCapturedStdout ends it. The home is empty, so the
  // two-line form is expected, each line with its newline.
  testing::internal::CaptureStdout();
  print_zotero_banner();
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "\xE2\x9A\xA0\xEF\xB8\x8F  未检测到 Zotero \xE2\x80\x94 PDF 直读不可用，判定精度受限\n"
            "   搜索路径：" +
                home_.zotero_dir().string() + "/zotero.sqlite\n");
}

// ---- the database is opened read-only, immutable, by a URI that names exactly its file ----

TEST_F(ZoteroTest, SqliteUriEncodesWhatAUriGivesMeaningTo) {
  // In a URI, ? starts the query, # the fragment and % an escape, so these three are encoded in
  // the path. & has meaning only after the ?, so it stays, and mode=rw in a folder name remains
  // part of the path. A path starting with // gets an empty authority in front, making four
  // slashes; otherwise server would be read as a host name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/u/Zotero/zotero.sqlite", "file:/home/u/Zotero/zotero.sqlite?mode=ro&immutable=1"},
      {"/home/a?b#c%d/zotero.sqlite", "file:/home/a%3Fb%23c%25d/zotero.sqlite?mode=ro&immutable=1"},
      {"/home/x&mode=rw/z.sqlite", "file:/home/x&mode=rw/z.sqlite?mode=ro&immutable=1"},
      {"//server/share/zotero.sqlite", "file:////server/share/zotero.sqlite?mode=ro&immutable=1"},
  };
  for (const auto& [path, uri] : cases) EXPECT_EQ(zotero_sqlite_uri(path), uri) << path;
}

TEST_F(ZoteroTest, HomeFolderWithUriCharactersOpensTheRightDatabase) {
  // Left unencoded, this name would be cut at the ? and its %20 would turn into a space. The count
  // of 2 is the item and its attachment.
  TemporaryHome odd("we?ird#50%20home");
  ZoteroLibraryBuilder lib(odd.zotero_dir());
  lib.add_item(ZoteroItemRow{"ITEM0001",
                             test::kZoteroJournalArticleType,
                             {{"title", "Odd home"}},
                             {},
                             {ZoteroAttachmentRow{"ATT00001", "storage:odd.pdf"}}});
  lib.write_database();
  lib.write_storage_pdf("ATT00001", "odd.pdf");

  const Json status = detect_zotero();
  EXPECT_EQ(status["mode"], "sqlite");
  EXPECT_EQ(status["storage_count"], 2);
  const auto items = load_zotero_entries();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]->title, "Odd home");
}

// Bytes and time are recorded before the permissions are tightened and compared after both
// detection and loading have opened the file.
TEST_F(ZoteroTest, ReadingNeverChangesTheDatabase) {
  ZoteroLibraryBuilder lib(home_.zotero_dir());
  lib.add_item(ZoteroItemRow{"ITEM0001",
                             test::kZoteroJournalArticleType,
                             {{"title", "Read only"}},
                             {},
                             {ZoteroAttachmentRow{"ATT00001", "storage:r.pdf"}}});
  lib.write_database();
  lib.write_storage_pdf("ATT00001", "r.pdf");
  const std::string bytes = slurp(lib.database());
  const auto mtime = fs::last_write_time(lib.database());
  // A database the process may not write to is still read.
  fs::permissions(lib.database(), fs::perms::owner_read);
  // Without write permission on the folder, SQLite cannot create a journal or shared-memory file
  // beside the database, so a read that needs one would fail here.
  fs::permissions(lib.data_dir(), fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_EQ(detect_zotero()["mode"], "sqlite");
  EXPECT_EQ(load_zotero_entries().size(), 1u);

  // Write permission must come back, or the temporary home could not be removed afterwards.
  fs::permissions(lib.data_dir(), fs::perms::owner_all);
  fs::permissions(lib.database(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(slurp(lib.database()), bytes);
  EXPECT_EQ(fs::last_write_time(lib.database()), mtime);
  for (const char* side : {"zotero.sqlite-journal", "zotero.sqlite-wal", "zotero.sqlite-shm"}) {
    EXPECT_FALSE(fs::exists(lib.data_dir() / side)) << side;
  }
}

// ---- attachment paths and file names ----

TEST_F(ZoteroTest, AttachmentPathRules) {
  // Only the storage: prefix is special: it is cut off and the rest is placed under storage and
  // the attachment key, later colons included. Other values are joined to the data folder as they
  // are, and joining an absolute path yields that path itself. Empty and null both give no path.
  const fs::path data = "/home/u/Zotero";
  struct Case {
    std::optional<std::string> value;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"storage:paper.pdf", data / "storage" / "ABCD1234" / "paper.pdf"},
      {"storage:sub/dir:x.pdf", data / "storage" / "ABCD1234" / "sub/dir:x.pdf"},
      {"/elsewhere/linked.pdf", fs::path("/elsewhere/linked.pdf")},
      {"attachments:rel/x.pdf", data / "attachments:rel/x.pdf"},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zotero_pdf_path(data, "ABCD1234", c.value), c.expected) << c.value.value_or("(null)");
  }
}

// A name is split at the first " - " when both sides have text: the left gives the authors and the
// right the title, so "Smith et al. - 2020 - A study of X" keeps 2020 in the title. The year is
// searched for separately, which is why it can also remain in the authors, as in the 1999 row.
TEST_F(ZoteroTest, FileNameMetadata) {
  struct Case {
    const char* file;
    const char* title;
    const char* year;
    const char* authors;
    std::vector<std::string> last_names;
  };
  // Without that separator the first year splits the name: "Smith 2020 2021 Paper" gives Smith,
  // 2020 and "2021 Paper". A leading dash is dropped from the title, as in "-Deep_nets". If
  // nothing follows the year, the title stays whole, as in "Li 2020". Underscores join 2020 to its
  // neighbours, so Smith_2020_Deep has no year, and 2100 is not accepted as one. ".pdf" is all
  // stem, since std::filesystem sees no extension after a leading dot.
  const std::vector<Case> cases = {
      {"Smith et al. - 2020 - A study of X.pdf",
       "2020 - A study of X",
       "2020",
       "Smith et al.",
       {"Smith"}},
      {"Smith 2020 Deep learning.pdf", "Deep learning", "2020", "Smith", {"Smith"}},
      {"Smith_2020_Deep.pdf", "Smith_2020_Deep", "", "", {}},
      {"2020.pdf", "2020", "2020", "", {}},
      {"Li 2020.pdf", "Li 2020", "2020", "Li", {"Li"}},
      {"Smith 2020 2021 Paper.pdf", "2021 Paper", "2020", "Smith", {"Smith"}},
      {"Wang et al 2021 -Deep_nets.pdf", "Deep_nets", "2021", "Wang et al", {"Wang"}},
      // One piece around " - ": nothing changes and the year split is not tried.
      {"Lee 2019 - .pdf", "Lee 2019 - ", "2019", "", {}},
      {"Müller, J. and O’Brien 1999 - Heat.pdf",
       "Heat",
       "1999",
       "Müller, J. and O’Brien 1999",
       {"Müller", "O’Brien"}},
      {"Kim  -  Kim - Title - Part 2.pdf", "Kim - Title - Part 2", "", "Kim", {"Kim"}},
      {"Year 2100 paper.pdf", "Year 2100 paper", "", "", {}},
      {".pdf", ".pdf", "", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const ZoteroFileNameInfo info = parse_zotero_pdf_filename(fs::path("/x/storage/K") / c.file);
    EXPECT_EQ(info.title, c.title);
    EXPECT_EQ(info.year, c.year);
    EXPECT_EQ(info.authors, c.authors);
    EXPECT_EQ(info.last_names, c.last_names);
  }
}

// ---- loading ----

// A library showing every rule of the item queries at once.
class ZoteroLibraryTest : public ZoteroTest {
 protected:
  void SetUp() override {
    // The base step clears the cache, so the first load in a test reads what is built here.
    ZoteroTest::SetUp();
    lib_ = std::make_unique<ZoteroLibraryBuilder>(home_.zotero_dir());
    ZoteroLibraryBuilder& lib = *lib_;
    outside_ = home_.path() / "elsewhere" / "outside.pdf";
    test::write_text_pdf(outside_, {"outside"});

    // Covers the untidy values: a doubled date, a DOI with a space, capitals and a final period,
    // padded names, and a creator whose names are both null. Both PDFs are written, but just the
    // first becomes pdf_path.
    lib.add_item(ZoteroItemRow{"PARENTA1",
                               test::kZoteroJournalArticleType,
                               {{"title", "Deep learning for citation audits"},
                                {"date", "2020-03-15 2020-03-15"},
                                {"DOI", " 10.1000/ABC."},
                                {"url", "https://example.org/a"},
                                {"abstractNote", "not read"}},
                               {{"Ann", "Lee"}, {std::nullopt, std::nullopt}, {" Bo ", " Chen "}},
                               {ZoteroAttachmentRow{"ATTA0001", "storage:first.pdf"},
                                ZoteroAttachmentRow{"ATTA0002", "storage:second.pdf"}}});
    // gone.pdf is not written below, so this item must be missing from the result.
    lib.add_item(ZoteroItemRow{"PARENTB2",
                               test::kZoteroJournalArticleType,
                               {{"title", "Missing file"}},
                               {},
                               {ZoteroAttachmentRow{"ATTB0001", "storage:gone.pdf"}}});
    // All three files exist, but only Paper.PDF is accepted: download lacks the extension and
    // notes.txt is text. Upper case does not matter for a database attachment.
    lib.add_item(
        ZoteroItemRow{"PARENTC3",
                      test::kZoteroJournalArticleType,
                      {{"title", "Extensions"}, {"date", "circa 1875"}},
                      {},
                      {ZoteroAttachmentRow{"ATTC0001", "storage:download"},
                       ZoteroAttachmentRow{"ATTC0002", "storage:Paper.PDF"},
                       ZoteroAttachmentRow{"ATTC0003", "storage:notes.txt", "text/plain"}}});
    // One creator more than the authors text will show, to reveal that last_names has no such
    // limit.
    std::vector<test::ZoteroCreatorRow> nine;
    for (int i = 1; i <= 9; ++i)
      nine.push_back({"F" + std::to_string(i), "Author" + std::to_string(i)});
    lib.add_item(ZoteroItemRow{"PARENTF4",
                               test::kZoteroJournalArticleType,
                               {{"title", "Nine authors"}},
                               nine,
                               {ZoteroAttachmentRow{"ATTF0001", "storage:nine.pdf"}}});
    lib.add_item(ZoteroItemRow{"NOTE0001", test::kZoteroNoteType, {{"title", "A note"}}, {}, {}});
    // Only creators: its record comes from the creator query and has no key.
    lib.add_item(ZoteroItemRow{"PARENTD5",
                               test::kZoteroJournalArticleType,
                               {},
                               {{"Dee", "Dow"}},
                               {ZoteroAttachmentRow{"ATTD0001", outside_.string()}}});
    // An attachment-typed parent: the item queries leave it out.
    lib.add_item(ZoteroItemRow{"PARENTE6",
                               test::kZoteroAttachmentType,
                               {{"title", "Attachment parent"}},
                               {},
                               {ZoteroAttachmentRow{"ATTE0001", "storage:e.pdf"}}});
    // It has no parent item, so it can reach the list only through the storage scan.
    lib.add_standalone_attachment(ZoteroAttachmentRow{"STANDA01", "storage:standalone.pdf"});
    lib.write_database();

    lib.write_storage_pdf("", "loose.pdf");
    lib.write_storage_pdf("ATTA0001", "first.pdf");
    lib.write_storage_pdf("ATTA0002", "second.pdf");
    lib.write_storage_pdf("ATTC0001", "download");
    lib.write_storage_pdf("ATTC0002", "Paper.PDF");
    lib.write_storage_pdf("ATTC0003", "notes.txt");
    lib.write_storage_pdf("ATTF0001", "nine.pdf");
    lib.write_storage_pdf("ATTE0001", "e.pdf");
    lib.write_storage_pdf("STANDA01", "standalone.pdf");
  }
  fs::path storage(const std::string& rel) const { return lib_->storage() / rel; }

  std::unique_ptr<ZoteroLibraryBuilder> lib_;
  fs::path outside_;
};

TEST_F(ZoteroLibraryTest, DatabaseItemsFollowedByUncoveredStorageFiles) {
  // The eight are four database items, PARENTA1, PARENTC3, PARENTF4 and the keyless one, plus four
  // scanned files. The keyless item comes last of its group because the creator query adds it
  // after the others.
  const auto items = load_zotero_entries();
  ASSERT_EQ(items.size(), 8u);

  Json a = Json::object();
  a["item_id"] = 1;
  a["key"] = "PARENTA1";
  a["title"] = "Deep learning for citation audits";
  a["year"] = "2020";
  a["doi"] = "10.1000/abc";
  // The creator with null names leaves an empty place between the semicolons but adds nothing to
  // last_names.
  a["authors"] = "Ann Lee; ; Bo Chen";
  a["last_names"] = {"Lee", "Chen"};
  a["pdf_path"] = storage("ATTA0001/first.pdf").string();
  a["pdf_count"] = 2;
  // Title, year, DOI, last names and key are run together in lower case with spaces and
  // punctuation removed: 10.1000/abc becomes 101000abc.
  a["identity"] = "deeplearningforcitationaudits2020101000abcleechenparenta1";
  a["title_norm"] = "deeplearningforcitationaudits";
  EXPECT_EQ(items[0]->to_json(), a);

  EXPECT_EQ(items[1]->key, "PARENTC3");
  EXPECT_EQ(items[1]->pdf_path, storage("ATTC0002/Paper.PDF"));
  EXPECT_EQ(items[1]->pdf_count, 1);
  EXPECT_EQ(items[1]->year, "1875");

  EXPECT_EQ(items[2]->key, "PARENTF4");
  EXPECT_EQ(items[2]->authors,
            "F1 Author1; F2 Author2; F3 Author3; F4 Author4; F5 Author5; F6 Author6; "
            "F7 Author7; F8 Author8");
  EXPECT_EQ(items[2]->last_names.size(), 9u);

  Json d = Json::object();
  d["item_id"] = items[3]->item_id ? Json(*items[3]->item_id) : Json();
  d["key"] = "";
  d["title"] = "";
  d["year"] = "";
  d["doi"] = "";
  d["authors"] = "Dee Dow";
  d["last_names"] = {"Dow"};
  d["pdf_path"] = outside_.string();
  d["pdf_count"] = 1;
  d["identity"] = "dow";
  d["title_norm"] = "";
  EXPECT_EQ(items[3]->to_json(), d);

  // Storage scan: the loose PDF of storage itself first, then each folder's in listing order.
  Json loose = Json::object();
  loose["item_id"] = nullptr;
  loose["key"] = "storage";
  loose["title"] = "loose";
  loose["year"] = "";
  loose["doi"] = "";
  loose["authors"] = "";
  loose["last_names"] = Json::array();
  loose["pdf_path"] = storage("loose.pdf").string();
  loose["pdf_count"] = 1;
  // A scanned file adds its file name to the identity: loose, then the folder name storage as key,
  // then loosepdf.
  loose["identity"] = "loosestorageloosepdf";
  loose["title_norm"] = "loose";
  loose["source"] = "zotero_storage_scan";
  EXPECT_EQ(items[4]->to_json(), loose);
  const std::vector<std::string> all = paths_of(items);
  // The order of the folders is not fixed, so these three are compared as a set. second.pdf is
  // here because an item covers just its first PDF, and e.pdf because its parent is left out of
  // the item queries.
  const std::set<std::string> scanned(all.begin() + 5, all.end());
  EXPECT_EQ(scanned, (std::set<std::string>{storage("ATTA0002/second.pdf").string(),
                                            storage("ATTE0001/e.pdf").string(),
                                            storage("STANDA01/standalone.pdf").string()}));
}

// The counter shows that no query ran, and comparing the shared pointers shows that the cached
// items themselves came back, not equal copies.
TEST_F(ZoteroLibraryTest, SecondLoadWithNothingChangedRunsNoItemQuery) {
  const auto first = load_zotero_entries();
  const std::uint64_t reads = zotero_item_reads();
  const auto second = load_zotero_entries();
  EXPECT_EQ(zotero_item_reads(), reads);
  ASSERT_EQ(second.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i)
    EXPECT_EQ(second[i], first[i]);  // the same shared items
}

TEST_F(ZoteroLibraryTest, ChangedDatabaseOrNewAttachmentFolderIsReadAgain) {
  const std::size_t before = load_zotero_entries().size();
  std::uint64_t reads = zotero_item_reads();

  // The time alone is moved and the content stays the same, which is enough to make the cached
  // list stale.
  fs::last_write_time(lib_->database(),
                      fs::last_write_time(lib_->database()) + std::chrono::seconds(5));
  load_zotero_entries();
  EXPECT_EQ(zotero_item_reads(), ++reads);

  const fs::path added = lib_->write_storage_pdf("NEWFOLDR", "added.pdf");
  // Moving the folder's time a minute ahead makes the change visible even where file times are too
  // coarse to tell it from the folders written just before.
  fs::last_write_time(added.parent_path(),
                      fs::file_time_type::clock::now() + std::chrono::seconds(60));
  const auto after = load_zotero_entries();
  EXPECT_EQ(zotero_item_reads(), ++reads);
  EXPECT_EQ(after.size(), before + 1);
  const std::vector<std::string> paths = paths_of(after);
  EXPECT_NE(std::find(paths.begin(), paths.end(), added.string()), paths.end());
}

// Files are compared by what they resolve to, so a link to a file already listed adds nothing. The
// total stays at 8, as without the links: first-link.pdf is covered by an item, and again.pdf and
// second.pdf share one place.
TEST_F(ZoteroLibraryTest, StorageFileReachedThroughALinkIsNotListedTwice) {
  fs::create_directories(storage("LINKS001"));
  fs::create_symlink(storage("ATTA0002/second.pdf"), storage("LINKS001/again.pdf"));
  fs::create_symlink(storage("ATTA0001/first.pdf"), storage("LINKS001/first-link.pdf"));
  // A linked folder is not descended.
  fs::create_directories(home_.path() / "linked-folder");
  test::write_text_pdf(home_.path() / "linked-folder" / "hidden.pdf", {"x"});
  fs::create_directory_symlink(home_.path() / "linked-folder", storage("LINKDIR1"));

  const std::vector<std::string> all = paths_of(load_zotero_entries());
  const auto count = [&](const std::string& p) { return std::count(all.begin(), all.end(), p); };
  EXPECT_EQ(count(storage("LINKS001/first-link.pdf").string()),
            0);  // same file as item A's first PDF
  // second.pdf is no database item's first PDF: whichever of the two is walked first is kept.
  EXPECT_EQ(count(storage("ATTA0002/second.pdf").string()) +
                count(storage("LINKS001/again.pdf").string()),
            1);
  EXPECT_EQ(count(storage("LINKDIR1/hidden.pdf").string()), 0);
  EXPECT_EQ(all.size(), 8u);
}

// With no database file the list is not cached, so loose.pdf appears at once.
TEST_F(ZoteroTest, StorageOnlyLibraryIsScannedOnEveryCall) {
  ZoteroLibraryBuilder lib(home_.zotero_dir());
  lib.write_storage_pdf("K1", "Smith 2020 Deep learning.pdf");
  const auto first = load_zotero_entries();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]->key, "K1");
  EXPECT_EQ(first[0]->authors, "Smith");
  EXPECT_EQ(first[0]->identity, "deeplearning2020smithk1smith2020deeplearningpdf");

  lib.write_storage_pdf("", "loose.pdf");  // changes no attachment folder's time
  EXPECT_EQ(load_zotero_entries().size(), 2u);
}

// Here a database file exists, though it cannot be read, and the scan result is cached. The second
// call therefore returns 3 items, not 4, and the read counter stands still.
TEST_F(ZoteroTest, UnreadableDatabaseFallsBackToTheCachedStorageScan) {
  ZoteroLibraryBuilder lib(home_.zotero_dir());
  lib.write_storage_pdf("K1", "a.pdf");
  lib.write_storage_pdf("K2", "b.pdf");
  lib.write_storage_pdf("K3", "c.pdf");
  test::write_unreadable_zotero_database(lib.data_dir());

  const auto first = load_zotero_entries();
  EXPECT_EQ(first.size(), 3u);
  for (const auto& item : first) EXPECT_TRUE(item->from_storage_scan);
  const std::uint64_t reads = zotero_item_reads();

  // A PDF in storage itself changes no attachment folder's time: the cached list answers.
  lib.write_storage_pdf("", "loose.pdf");
  EXPECT_EQ(load_zotero_entries().size(), 3u);
  EXPECT_EQ(zotero_item_reads(), reads);
}

TEST_F(ZoteroTest, DatabaseWithoutTheExpectedTablesGivesTheStorageScan) {
  ZoteroLibraryBuilder lib(home_.zotero_dir());
  lib.add_item(ZoteroItemRow{"ITEM0001",
                             test::kZoteroJournalArticleType,
                             {{"title", "T"}},
                             {},
                             {ZoteroAttachmentRow{"ATT00001", "storage:x.pdf"}}});
  lib.write_database();
  lib.write_storage_pdf("ATT00001", "x.pdf");
  {
    // Drop the creator tables after writing: the count query still works, the item queries fail.
    sqlite3* db = nullptr;
    // Closing the connection before detection runs leaves the change complete in the file, with no
    // lock held.
    ASSERT_EQ(sqlite3_open(lib.database().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE itemCreators", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  EXPECT_EQ(detect_zotero()["mode"], "sqlite");
  // Detection still says sqlite because it needs just the row count. The failed item queries then
  // give way to the scan, whose key is the folder name ATT00001 and not ITEM0001.
  const auto items = load_zotero_entries();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items[0]->from_storage_scan);
  EXPECT_EQ(items[0]->key, "ATT00001");
}

// An empty home is no error for the loader: it returns an empty list, and the import job turns
// that into its own failure.
TEST_F(ZoteroTest, NothingFoundLoadsNothing) { EXPECT_TRUE(load_zotero_entries().empty()); }

}  // namespace
}  // namespace ck::libraries
