/*
 * Exercises the custom library index on real files: how it is loaded, saved, kept in memory,
 * counted and reset, and how stored PDF names and paths are handled. The index tests place text or
 * entries, act through library(), and then read the disk separately, so what the library answers
 * and what the file holds are checked against each other. Order matters in them: a save stamps the
 * caller's document, and only after that save may the same document be handed over to be kept.
 * From then on it may answer loads until the file changes.
 */
#include "libraries/custom_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/custom_library_fixture.h"

namespace ck::libraries {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test::read_file;
using test::write_file;

class CustomIndexTest : public test::CustomLibraryTest {};

// Has no source_library key, and that is enough for the stats to count it as manual. The name is
// spliced into raw JSON, so it must hold nothing that needs escaping. Id and digest are the same
// for every call.
Json manual_entry(const std::string& stored_name) {
  return Json::parse(R"({"id": "aa", "sha256": "aa", "original_name": "a.pdf", "stored_name": ")" +
                     stored_name + R"(", "pages": ["one"]})");
}

// The key goes in twice, as the zotero- id and as zotero_key, so K1 and K2 give distinct entries.
// stored_name is empty because such an entry has no copy in the PDF folder, which is why a reset
// can keep it.
Json zotero_entry(const std::string& key) {
  return Json::parse(R"({"id": "zotero-)" + key +
                     R"(", "sha256": "bb", "source_library": "zotero", "zotero_key": ")" + key +
                     R"(", "stored_name": "", "pages": []})");
}

TEST(SafePdfFilename, Table) {
  const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The expected result is the first 12 digest characters, an underscore, and the cleaned last
  // part of the path. "../My Paper?.PDF " loses the folder and the trailing space, turns ? into _
  // and keeps its upper-case extension. A run of forbidden characters gives a single underscore,
  // and a backslash is such a character, not a separator. Where no name is left, "document.pdf"
  // stands in.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"../My Paper?.PDF ", "0123456789ab_My Paper_.PDF"},
      {"", "0123456789ab_document.pdf"},
      {"notes.txt", "0123456789ab_notes.txt.pdf"},
      {"..", "0123456789ab_document.pdf"},
      {".pdf", "0123456789ab_pdf.pdf"},
      {"C:\\Users\\me\\paper.pdf", "0123456789ab_C_Users_me_paper.pdf"},
      {"folder/sub/Paper.pdf", "0123456789ab_Paper.pdf"},
      {"a<>:\"|?*b.pdf", "0123456789ab_a_b.pdf"},
      {"tab\there\x01.pdf", "0123456789ab_tab_here_.pdf"},
      {" . .Über Straße. . ", "0123456789ab_Über Straße.pdf"},
      {"dir/", "0123456789ab_document.pdf"},
      {"论文 2020.pdf", "0123456789ab_论文 2020.pdf"},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(safe_pdf_filename(name, digest), expected) << "name: " << name;
  }
}

TEST(EntryTexts, FullTextAndHeadingTable) {
  struct Case {
    const char* entry;
    std::string full;
    std::string heading;
  };
  // A string "text" wins even when empty, while a text of another type, like 5, falls back to the
  // pages joined by newlines. A null page counts as empty but keeps its place, hence the leading
  // newline in "\ntwo". The heading comes from the first page alone: it stays empty there and does
  // not move on to "two".
  const std::vector<Case> cases = {
      {R"({"pages": ["one", "two"]})", "one\ntwo", "one"},
      {R"({"text": "", "pages": ["one", "two"]})", "", "one"},
      {R"({"text": "whole", "pages": ["one"]})", "whole", "one"},
      {R"({"text": 5, "pages": ["one", "", "three"]})", "one\n\nthree", "one"},
      {R"({"pages": [null, "two"]})", "\ntwo", ""},
      {R"({"pages": []})", "", ""},
      {R"({})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const Json entry = Json::parse(c.entry);
    EXPECT_EQ(entry_full_text(entry), c.full);
    EXPECT_EQ(entry_heading_text(entry), c.heading);
  }
}

TEST(EntryTexts, HeadingIsCutInCharacters) {
  Json entry = Json::object();
  std::string first;
  // Each é takes two bytes, so the default limit of 2200 characters spans 4400 bytes. A cut
  // counted in bytes would stop after 1100 of them, and one at an odd byte would split a
  // character.
  for (int i = 0; i < 2500; ++i) first += "é";
  entry["pages"] = Json::array({first + std::string(2500, 'x'), "second"});
  std::string expected;
  for (int i = 0; i < 2200; ++i) expected += "é";
  EXPECT_EQ(entry_heading_text(entry), expected);
  EXPECT_EQ(entry_heading_text(entry, 3), "ééé");
}

TEST_F(CustomIndexTest, MissingIndexLoadsEmptyAndCreatesTheFolders) {
  const Json index = library().load_custom_index();
  EXPECT_TRUE(fs::is_directory(pdf_dir()));
  EXPECT_FALSE(fs::exists(index_path()));
  ASSERT_TRUE(index.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : index.items()) keys.push_back(key);
  // The comparison includes the order of the keys, since the document keeps them as inserted and
  // is written to the file that way.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "created_at", "updated_at", "entries"}));
  EXPECT_EQ(index["version"], 1);
  EXPECT_EQ(index["created_at"], index["updated_at"]);
  EXPECT_TRUE(index["entries"].empty());
}

TEST_F(CustomIndexTest, InvalidIndexFilesLoadAsEmpty) {
  // The first three are valid JSON of the wrong shape: not an object, entries not an array, no
  // entries at all. The others must fail as text, among them a leading byte-order mark and a stray
  // \xFF byte inside a string.
  const std::vector<std::string> damaged = {
      "[1, 2]",
      R"({"entries": {"a": 1}})",
      R"({"version": 1})",
      "{broken",
      "\xEF\xBB\xBF{\"entries\": []}",
      "{\"entries\": [], \"x\": \"\xFF\"}",
      "",
      // Well-formed but nested too deep to copy safely.
      "{\"entries\": [" + std::string(100000, '[') + std::string(100000, ']') + "]}",
  };
  for (const auto& text : damaged) {
    // Shortened because the nested case is over 200,000 characters long.
    SCOPED_TRACE(text.substr(0, 60));
    write_index_text(text);
    const Json index = library().load_custom_index();
    EXPECT_EQ(index["version"], 1);
    EXPECT_TRUE(index["entries"].empty());
    EXPECT_EQ(read_file(index_path()), text);  // loading never writes
  }
}

TEST_F(CustomIndexTest, LoadKeepsEveryKeyAndSaveStampsUpdatedAt) {
  // The keys are deliberately out of alphabetical order: a sorting writer would put zeta last, and
  // the position checks below would fail.
  write_index_text(R"({"zeta": true, "entries": [{"id": "x", "text": "ß"}], "updated_at": "old"})");
  Json index = library().load_custom_index();
  // The save stamps updated_at in the caller's own object, so index can be compared with the
  // file's text afterwards.
  library().save_custom_index(index);
  EXPECT_NE(index["updated_at"], "old");
  EXPECT_FALSE(fs::exists(library_dir() / "custom_index.tmp"));
  const std::string written = read_file(index_path());
  EXPECT_EQ(written, core::dump_pretty(index));
  EXPECT_NE(written.find("\"text\": \"ß\""), std::string::npos);  // not escaped
  EXPECT_LT(written.find("zeta"), written.find("entries"));
  EXPECT_LT(written.find("entries"), written.find("updated_at"));
  // No backup is made of a valid index.
  for (const auto& item : fs::directory_iterator(library_dir())) {
    EXPECT_EQ(item.path().filename().string().find("damaged"), std::string::npos);
  }
}

// The document a save keeps stands for the file only while the file is that version, and only
// when the file reads back as it.
TEST_F(CustomIndexTest, AKeptIndexAnswersOnlyForTheVersionItWasSavedAs) {
  Json index = library().load_custom_index();
  index["entries"].push_back(manual_entry("a.pdf"));
  library().save_custom_index(index);
  // Copied first because the next line moves index away, and later checks still need something to
  // compare with.
  const Json saved = index;
  library().keep_custom_index(std::move(index));
  EXPECT_EQ(library().load_custom_index(), saved);
  EXPECT_EQ(read_index(), saved);

  // Reading in place keeps what it parsed; a file written behind the library's back is read
  // again, whether it is valid or not.
  library().read_custom_index([&](const Json& read) { EXPECT_EQ(read, saved); });
  // Writes straight to the file, past the library, so the kept document no longer matches and must
  // not answer the next read.
  write_index_text(R"({"entries": [{"id": "written by hand"}, {"id": "two"}]})");
  library().read_custom_index([](const Json& read) { EXPECT_EQ(read["entries"].size(), 2u); });
  EXPECT_EQ(library().load_custom_index()["entries"][0]["id"], "written by hand");
  write_index_text("{broken");
  library().read_custom_index([](const Json& read) { EXPECT_TRUE(read["entries"].empty()); });
  EXPECT_TRUE(library().load_custom_index()["entries"].empty());

  // Text that the file holds as U+FFFD is not kept in its original bytes.
  write_index_text(R"({"entries": []})");
  index = library().load_custom_index();
  // In memory the title holds the raw byte \xFF, but the save writes U+FFFD in its place. Had the
  // handed-over document been kept, the load below would return a title that differs from the
  // file.
  index["entries"].push_back(Json{{"id", "bad"}, {"title", "a\xFF"}});
  library().save_custom_index(index);
  library().keep_custom_index(std::move(index));
  EXPECT_EQ(library().load_custom_index()["entries"][0]["title"], "a\xEF\xBF\xBD");

  // Only the document of the last save is kept, once.
  index = library().load_custom_index();
  // No save came before this call, so the document offered is not the one on disk. If it were
  // accepted, the next load would show no entries where the file has one.
  library().keep_custom_index(Json{{"entries", Json::array()}});
  EXPECT_EQ(library().load_custom_index(), read_index());
  EXPECT_EQ(read_index()["entries"].size(), 1u);
}

// A derived value may share the kept document; a writer that takes the document never changes
// what a value still in use shares, and what was derived from the version it takes is built again.
TEST_F(CustomIndexTest, DerivedValuesShareTheDocumentAndWritersNeverChangeWhatTheyShare) {
  Json index = library().load_custom_index();
  index["entries"].push_back(manual_entry("a.pdf"));
  library().save_custom_index(index);
  library().keep_custom_index(std::move(index));
  const std::optional<double> version = library().index_mtime();

  int builds = 0;
  auto first_entry = [&] {
    // The builder runs only when no value derived from this version is held; otherwise the earlier
    // pointer comes back, which the equal addresses and the build count below show.
    return library().derived_for_version<Json>(
        version, [&](const std::shared_ptr<const Json>& doc) {
          ++builds;
          // An aliasing pointer: it points at one entry but shares ownership of the whole
          // document, so the entry stays valid as long as anyone holds it, and nothing is copied.
          return std::shared_ptr<const Json>(doc, &doc->at("entries").at(0));
        });
  };
  std::shared_ptr<const Json> shared = first_entry();
  EXPECT_EQ(first_entry(), shared);
  EXPECT_EQ(builds, 1);
  // Compares addresses, not contents: reading in place must hand out the very document that the
  // derived value points into.
  library().read_custom_index(
      [&](const Json& doc) { EXPECT_EQ(&doc["entries"][0], shared.get()); });

  // Still in use while a writer changes its copy of the document.
  Json written = library().load_custom_index();
  written["entries"][0]["stored_name"] = "changed.pdf";
  written["entries"].push_back(manual_entry("b.pdf"));
  EXPECT_EQ((*shared)["stored_name"], "a.pdf");
  // Gives up the test's last hold on the document. The load above also ended the derived value's
  // life in the cache, so the next request builds a second time although the file has not changed.
  shared.reset();
  EXPECT_EQ(first_entry()->at("stored_name"), "a.pdf");
  EXPECT_EQ(builds, 2);

  // Let go everywhere: the writer takes the document itself, and its changes are saved as usual.
  written = library().load_custom_index();
  written["entries"][0]["stored_name"] = "changed.pdf";
  library().save_custom_index(written);
  EXPECT_EQ(read_index()["entries"][0]["stored_name"], "changed.pdf");
  // version still carries the stamp from before this save, yet the value has to come from the
  // newly saved document, which takes a third build.
  EXPECT_EQ(first_entry()->at("stored_name"), "changed.pdf");
  EXPECT_EQ(builds, 3);
}

TEST_F(CustomIndexTest, DamagedIndexIsKeptAsideBeforeASaveReplacesIt) {
  // Cut off after a comma, so it cannot be parsed, though its text may still matter to the user.
  // The load gives an empty index, and saving that without a backup would lose the text for good.
  const std::string damaged = R"({"entries": [{"id": "lost?"}], )";
  write_index_text(damaged);
  Json index = library().load_custom_index();
  index["entries"].push_back(manual_entry("x.pdf"));
  // Captures only what the save prints: one line that names the backup file, as checked below.
  testing::internal::CaptureStderr();
  library().save_custom_index(index);
  const std::string err = testing::internal::GetCapturedStderr();

  std::vector<fs::path> backups;
  for (const auto& item : fs::directory_iterator(library_dir())) {
    if (item.path().filename().string().starts_with("custom_index.damaged-")) {
      backups.push_back(item.path());
    }
  }
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].extension(), ".json");
  EXPECT_EQ(read_file(backups[0]), damaged);
  EXPECT_EQ(read_index()["entries"].size(), 1u);
  EXPECT_NE(err.find(backups[0].filename().string()), std::string::npos);
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  // The next save replaces a valid file and keeps no further copy.
  library().save_custom_index(index);
  int count = 0;
  for (const auto& item : fs::directory_iterator(library_dir())) {
    count += item.path().filename().string().starts_with("custom_index.damaged-") ? 1 : 0;
  }
  EXPECT_EQ(count, 1);
}

TEST_F(CustomIndexTest, StatsCountDemoManualAndZoteroEntries) {
  const fs::path demo = root_ / "demo_zotero" / "storage";
  // With a.pdf and b.pdf counted, the expected demo count of 2 leaves no room for the upper-case
  // extension, the text file, the hidden file or the one in a subfolder.
  for (const char* name : {"a.pdf", "b.pdf", "C.PDF", "notes.txt", ".hidden.pdf"}) {
    write_file(demo / name, "x");
  }
  fs::create_directories(demo / "nested");
  write_file(demo / "nested" / "deep.pdf", "x");

  Json index = empty_custom_index();
  index["entries"] = Json::array({manual_entry("m.pdf"), zotero_entry("K1"), zotero_entry("K2")});
  index["updated_at"] = "2024-05-01T10:00:00+08:00";
  // Counts the document passed in, not the file: nothing has been saved yet, so
  // custom_index_exists is false while custom_count is 3. The total is 2 demo files plus 3
  // entries, and comparing the dumped text also fixes the key order.
  const Json stats = library().custom_library_stats(index);
  EXPECT_EQ(core::dump_compact(stats),
            R"({"demo_count": 2, "custom_count": 3, "manual_count": 1, "zotero_index_count": 2, )"
            R"("total_count": 5, "custom_index_exists": false, )"
            R"("updated_at": "2024-05-01T10:00:00+08:00"})");

  library().save_custom_index(index);
  const Json from_file = library().custom_library_stats();
  EXPECT_EQ(from_file["custom_count"], 3);
  EXPECT_EQ(from_file["custom_index_exists"], true);
  // The save has replaced the 2024 stamp in index, so this compares the new one.
  EXPECT_EQ(from_file["updated_at"], index["updated_at"]);

  // Asked again with the file untouched: the same counts, and the demo folder looked at anew.
  write_file(demo / "d.pdf", "x");
  const Json again = library().custom_library_stats();
  EXPECT_EQ(again["demo_count"], 3);
  EXPECT_EQ(again["zotero_index_count"], 2);
  EXPECT_EQ(again["updated_at"], from_file["updated_at"]);
  // A saved change is counted.
  index["entries"].erase(1);
  library().save_custom_index(index);
  const Json changed = library().custom_library_stats();
  EXPECT_EQ(changed["custom_count"], 2);
  EXPECT_EQ(changed["zotero_index_count"], 1);
  EXPECT_EQ(changed["updated_at"], index["updated_at"]);
}

TEST_F(CustomIndexTest, ResetKeepsZoteroEntriesAndFoldersAndDeletesOnlyInsideFiles) {
  const fs::path outside = app_ / "outside.pdf";
  write_file(outside, "keep me");
  // One copy with an entry and one without: the reset clears both, so it goes by what lies in the
  // folder and not by the entries.
  write_file(pdf_dir() / "m.pdf", "manual copy");
  write_file(pdf_dir() / "orphan.pdf", "no entry");
  write_file(pdf_dir() / "sub" / "inner.pdf", "in a subfolder");
  write_file(library_dir() / "tmp_uploads" / "upload.pdf", "transient");
  fs::create_symlink(outside, pdf_dir() / "link-out.pdf");
  fs::create_symlink(pdf_dir() / "sub" / "inner.pdf", pdf_dir() / "link-in.pdf");

  Json index = empty_custom_index();
  index["created_at"] = "2000-01-01T00:00:00+08:00";
  index["entries"] = Json::array({manual_entry("m.pdf"), zotero_entry("K1")});
  library().save_custom_index(index);

  const Json stats = library().reset_custom_library();
  EXPECT_EQ(stats["custom_count"], 1);
  EXPECT_EQ(stats["manual_count"], 0);
  EXPECT_EQ(stats["zotero_index_count"], 1);

  EXPECT_FALSE(fs::exists(pdf_dir() / "m.pdf"));
  EXPECT_FALSE(fs::exists(pdf_dir() / "orphan.pdf"));
  // symlink_status looks at the link itself. A plain exists() follows it and would also report
  // false for a link left behind with its target deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(pdf_dir() / "link-in.pdf")));
  EXPECT_EQ(read_file(pdf_dir() / "sub" / "inner.pdf"), "in a subfolder");  // link target kept
  EXPECT_TRUE(fs::is_symlink(pdf_dir() / "link-out.pdf"));  // leads outside: untouched
  EXPECT_EQ(read_file(outside), "keep me");
  EXPECT_TRUE(fs::exists(library_dir() / "tmp_uploads" / "upload.pdf"));

  const Json saved = read_index();
  // A reset starts a new document with its own creation time and carries over only the Zotero
  // entries, unchanged.
  EXPECT_NE(saved["created_at"], "2000-01-01T00:00:00+08:00");
  ASSERT_EQ(saved["entries"].size(), 1u);
  EXPECT_EQ(saved["entries"][0], zotero_entry("K1"));
}

TEST_F(CustomIndexTest, RemoveStoredPdfStaysInsideThePdfFolder) {
  fs::create_directories(pdf_dir());
  write_file(app_ / "victim.pdf", "outside");
  write_file(pdf_dir() / "target.pdf", "inside");
  write_file(pdf_dir() / "plain.pdf", "inside");
  fs::create_symlink(app_ / "victim.pdf", pdf_dir() / "to-victim.pdf");
  fs::create_symlink(pdf_dir() / "target.pdf", pdf_dir() / "to-target.pdf");
  // The reverse of to-victim.pdf: the link lies outside the PDF folder and its target inside, so a
  // check of the resolved target alone would let it through.
  fs::create_symlink(pdf_dir() / "target.pdf", library_dir() / "beside.pdf");
  fs::create_directories(pdf_dir() / "folder.pdf");

  struct Case {
    fs::path path;
    bool removed;
  };
  // Both the place of the path itself and the place it leads to must be inside the folder. A
  // directory or a missing file gives false and no exception.
  const std::vector<Case> cases = {
      {pdf_dir() / ".." / ".." / "victim.pdf", false},
      {pdf_dir() / "to-victim.pdf", false},
      {pdf_dir() / ".." / "beside.pdf", false},  // a link outside the folder
      {pdf_dir() / "folder.pdf", false},
      {pdf_dir() / "missing.pdf", false},
      {pdf_dir() / "to-target.pdf", true},
      {pdf_dir() / "plain.pdf", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library().remove_stored_pdf(c.path), c.removed) << c.path;
  }
  EXPECT_EQ(read_file(app_ / "victim.pdf"), "outside");
  // to-target.pdf was reported as removed, yet its target is intact: removal deletes the link and
  // does not follow it.
  EXPECT_EQ(read_file(pdf_dir() / "target.pdf"), "inside");
  EXPECT_TRUE(fs::is_symlink(library_dir() / "beside.pdf"));
  EXPECT_FALSE(fs::exists(pdf_dir() / "plain.pdf"));
}

}  // namespace
}  // namespace ck::libraries
