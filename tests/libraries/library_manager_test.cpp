// Listing, deleting and correcting custom library entries through their routes, over an index
// built in code: manual entries with stored copies (two sharing one) and a Zotero entry.
#include "libraries/library_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/http_route.h"
#include "libraries/custom_index.h"
#include "libraries/custom_library_routes.h"
#include "support/custom_library_fixture.h"

namespace ck::libraries {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Sends requests to the custom library's list, delete, update and stats routes over a small index
// saved afresh for each test, and checks both the JSON answers and what is left on disk. SetUp
// saves four entries and three PDF files, call() passes a request to the registered handler, and
// read_index() shows what that request saved. The delete tests rest on how the data differs: m2
// and m3 share one copy, orphan.pdf belongs to no entry, and zotero-K1 has an empty stored name.
// In the delete and update tests later requests build on earlier ones, so their order matters.
class LibraryManagerTest : public test::CustomLibraryTest {
 protected:
  void SetUp() override {
    test::CustomLibraryTest::SetUp();
    Json index = empty_custom_index();
    // The gaps and key orders matter. m1 has no authors, year or DOI, so an update has to insert
    // them; m2 is the one entry with text beside its pages; zotero-K1 holds its DOI before its
    // authors, an order that an update must keep.
    index["entries"] = Json::parse(R"([
      {"id": "m1", "sha256": "s1", "original_name": "Heat Islands.pdf",
       "relative_path": "papers/Heat Islands.pdf", "stored_name": "aaa_heat.pdf",
       "added_at": "2024-01-01T00:00:00+08:00", "page_count": 1, "char_count": 5,
       "title": "Heat Islands", "match_text": "heat", "pages": ["Heat."]},
      {"id": "m2", "sha256": "s2", "original_name": "roofs.pdf", "relative_path": "roofs.pdf",
       "stored_name": "bbb_roofs.pdf", "title": "Green Roofs", "authors": "García, M.",
       "year": "2018", "doi": "10.1000/roof", "match_text": "", "pages": ["Roofs."],
       "text": "Roofs."},
      {"id": "m3", "sha256": "s3", "original_name": "roofs-copy.pdf",
       "relative_path": "roofs-copy.pdf", "stored_name": "bbb_roofs.pdf", "title": "Roofs again",
       "pages": []},
      {"id": "zotero-K1", "sha256": "z1", "source_library": "zotero", "zotero_key": "K1",
       "original_name": "work.pdf", "relative_path": "/zotero/storage/K1/work.pdf",
       "stored_name": "", "external_path": "/zotero/storage/K1/work.pdf", "page_count": 1,
       "title": "Zotero Work", "year": "2020", "doi": "", "authors": "Lee, Ann",
       "needs_fulltext": true, "match_text": "Zotero Work", "pages": ["Quick text."]}
    ])");
    library().save_custom_index(index);
    // All three files get the same few bytes, because these tests look only at whether a copy
    // exists.
    for (const char* name : {"aaa_heat.pdf", "bbb_roofs.pdf", "orphan.pdf"}) {
      test::write_file(pdf_dir() / name, "%PDF-1.4");
    }
  }

  // The route is found by method and path alone, and the query travels separately on the request.
  // The router is new for each call, so whatever lasts between calls lives in the fixture's
  // services and on disk. Exceptions from a handler are not caught here; the failed-save test
  // relies on that.
  core::Response call(const std::string& method, const std::string& path,
                      const std::string& body = "", const std::string& query = "") {
    core::Router router;
    register_custom_library_routes(router, services());
    core::Request request = test::make_request(method, path, body);
    request.query = query;
    const core::RouteHandler* handler = router.find(method, path);
    EXPECT_NE(handler, nullptr) << method << " " << path;
    // A missing route has already been recorded as a failure above; the default response keeps the
    // test from calling through a null pointer.
    return handler ? core::call_route(*handler, request) : core::Response{};
  }

  // Ids keep their array order, so comparing them checks the order of the entries as well as which
  // ones are there.
  std::vector<std::string> ids_of(const Json& entries) const {
    std::vector<std::string> ids;
    for (const Json& entry : entries) ids.push_back(entry["id"].get<std::string>());
    return ids;
  }
  std::vector<std::string> index_ids() const { return ids_of(read_index()["entries"]); }
  // Keys come in the order in which Json iterates them. Expected lists such as ok, deleted_count,
  // library_stats are not alphabetical, so these comparisons need a Json type that keeps insertion
  // order.
  std::vector<std::string> keys_of(const Json& object) const {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
  }
};

TEST_F(LibraryManagerTest, ListFiltersAndPagesInIndexOrder) {
  struct Case {
    std::string query;
    std::vector<std::string> ids;
    // Counts the matches before offset and limit are applied: "q=roofs&offset=1" matches m2 and
    // m3, skips m2 and lists m3, yet the total is 2.
    int total;
  };
  // Queries are URL-encoded as a client would send them: %C3%8D is the UTF-8 form of Í, %2F is a
  // slash and + is a space. An offset past the end and a limit of 0 are valid requests that give
  // an empty page with the full total.
  const std::vector<Case> cases = {
      {"", {"m1", "m2", "m3", "zotero-K1"}, 4},
      {"q=roofs", {"m2", "m3"}, 2},     // title and file names, any case
      {"q=GARC%C3%8DA", {"m2"}, 1},     // authors, non-ASCII lower-casing
      {"q=2020", {"zotero-K1"}, 1},     // year
      {"q=10.1000%2Froof", {"m2"}, 1},  // doi
      {"q=papers%2F", {"m1"}, 1},       // relative path
      {"q=+heat+", {"m1"}, 1},          // surrounding spaces ignored
      {"q=quick+text", {}, 0},          // pages are not searched
      {"q=nothing+like+it", {}, 0},
      {"offset=1&limit=2", {"m2", "m3"}, 4},
      {"q=roofs&offset=1", {"m3"}, 2},
      {"offset=9", {}, 4},
      {"limit=0", {}, 4},
      {"limit=&offset=", {"m1", "m2", "m3", "zotero-K1"}, 4},  // empty means the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const core::Response response = call("GET", "/api/library/entries", "", c.query);
    ASSERT_EQ(response.status, 200) << response.body;
    const Json answer = Json::parse(response.body);
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"entries", "total"}));
    EXPECT_EQ(ids_of(answer["entries"]), c.ids);
    EXPECT_EQ(answer["total"], c.total);
  }
}

TEST_F(LibraryManagerTest, ListedEntriesLeaveOutPagesAndTextOnly) {
  const Json answer = Json::parse(call("GET", "/api/library/entries").body);
  const Json stored = read_index()["entries"];
  // Must hold before the loop, which uses one index for both arrays.
  ASSERT_EQ(answer["entries"].size(), stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    Json expected = stored[i];
    expected.erase("pages");
    expected.erase("text");
    // Comparing the dumped text checks key order along with the values.
    EXPECT_EQ(answer["entries"][i].dump(), expected.dump());
  }
}

TEST_F(LibraryManagerTest, ListPagesAtMostFiveHundred) {
  Json index = empty_custom_index();
  // One entry more than the cap. Each has nothing but an id, so the listing must also cope with
  // entries that lack all other fields.
  for (int i = 0; i < 501; ++i) index["entries"].push_back({{"id", std::to_string(i)}});
  library().save_custom_index(index);
  const Json answer =
      Json::parse(call("GET", "/api/library/entries", "", "limit=100000000000000000000000").body);
  // The requested limit has more digits than a 64-bit integer can hold. It is neither refused nor
  // wrapped round but cut to 500, while the total still counts all 501.
  EXPECT_EQ(answer["entries"].size(), 500u);
  EXPECT_EQ(answer["total"], 501);
}

TEST_F(LibraryManagerTest, BadInputsAnswer400AndChangeNothing) {
  struct Case {
    std::string path, body, query, message;
  };
  // Several cases mix good and bad parts. In ["m1", "nope"] the first id exists, yet m1 must
  // survive, so the whole list has to be checked before anything is deleted. A null counts as a
  // field not given, which is why null ids with an empty stored_names list report missing entries
  // and not a wrong type. A number must be digits to its end, so "5x" fails, and a year takes
  // ASCII digits only, so full-width ones fail.
  const std::vector<Case> cases = {
      {"/api/library/entries", "", "offset=-1", "offset 应为非负整数"},
      {"/api/library/entries", "", "limit=ten", "limit 应为非负整数"},
      {"/api/library/entries", "", "limit=5x", "limit 应为非负整数"},
      {"/api/library/entries", "", "q=%FF", "q 不是有效的 UTF-8 文本"},
      {"/api/library/delete", "{not json", "", "无效的 JSON"},
      {"/api/library/delete", "[]", "", "请求内容应为 JSON 对象"},
      {"/api/library/delete", "{}", "", "缺少要删除的条目"},
      {"/api/library/delete", R"({"ids": []})", "", "缺少要删除的条目"},
      {"/api/library/delete", R"({"stored_names": [], "ids": null})", "", "缺少要删除的条目"},
      {"/api/library/delete", R"({"ids": "m1"})", "", "ids 应为非空文本的列表"},
      {"/api/library/delete", R"({"ids": ["m1", 2]})", "", "ids 应为非空文本的列表"},
      {"/api/library/delete", R"({"stored_names": [""]})", "", "stored_names 应为非空文本的列表"},
      {"/api/library/delete", R"({"ids": ["m1", "nope"]})", "", "未找到条目：nope"},
      // A Zotero entry has no stored copy, so no stored name reaches it.
      {"/api/library/delete", R"({"stored_names": ["orphan.pdf"]})", "", "未找到条目：orphan.pdf"},
      {"/api/library/update", "", "", "无效的 JSON"},
      {"/api/library/update", R"("m1")", "", "请求内容应为 JSON 对象"},
      {"/api/library/update", R"({"title": "x"})", "", "缺少条目 id"},
      {"/api/library/update", R"({"id": 7, "title": "x"})", "", "缺少条目 id"},
      {"/api/library/update", R"({"id": "", "title": "x"})", "", "缺少条目 id"},
      {"/api/library/update", R"({"id": "nope", "title": "x"})", "", "未找到条目：nope"},
      {"/api/library/update", R"({"id": "m1", "title": "  "})", "", "标题不能为空"},
      {"/api/library/update", R"({"id": "m1", "title": ""})", "", "标题不能为空"},
      {"/api/library/update", R"({"id": "m1", "year": "16"})", "", "年份应为四位数字"},
      {"/api/library/update", R"({"id": "m1", "year": "2016a"})", "", "年份应为四位数字"},
      {"/api/library/update", R"({"id": "m1", "year": "２０１６"})", "", "年份应为四位数字"},
      {"/api/library/update", R"({"id": "m1", "year": 2016})", "", "year 应为文本"},
      {"/api/library/update", R"({"id": "m1", "authors": ["A"]})", "", "authors 应为文本"},
      {"/api/library/update", R"({"id": "m1", "doi": false})", "", "doi 应为文本"},
      {"/api/library/update", R"({"id": "m1", "title": {}})", "", "title 应为文本"},
  };
  // The raw text is kept, so even a save that left the entries equal but altered anything else in
  // the file would show.
  const std::string before = test::read_file(index_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.body + " " + c.query);
    const std::string method = c.path == "/api/library/entries" ? "GET" : "POST";
    const core::Response response = call(method, c.path, c.body, c.query);
    EXPECT_EQ(response.status, 400);
    // Comparing the whole object also rules out extra keys beside the error.
    EXPECT_EQ(Json::parse(response.body), Json({{"error", c.message}}));
  }
  EXPECT_EQ(test::read_file(index_path()), before);
  // The index could stay the same while a copy was already gone, so the files are checked
  // separately.
  for (const char* name : {"aaa_heat.pdf", "bbb_roofs.pdf", "orphan.pdf"}) {
    EXPECT_TRUE(fs::exists(pdf_dir() / name)) << name;
  }
}

TEST_F(LibraryManagerTest, DeleteRemovesEntriesAndCopiesNoOtherEntryNames) {
  // m2 shares its copy with m3, which stays: the copy stays too.
  core::Response response =
      call("POST", "/api/library/delete", R"({"stored_names": ["aaa_heat.pdf"], "ids": ["m2"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  Json answer = Json::parse(response.body);
  EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "deleted_count", "library_stats"}));
  EXPECT_EQ(answer["ok"], true);
  // The stored name picks m1 and the id picks m2. Of the four entries two remain, m3 as the manual
  // one and zotero-K1, which gives the counts 2, 1 and 1 below.
  EXPECT_EQ(answer["deleted_count"], 2);
  EXPECT_EQ(answer["library_stats"]["custom_count"], 2);
  EXPECT_EQ(answer["library_stats"]["manual_count"], 1);
  EXPECT_EQ(answer["library_stats"]["zotero_index_count"], 1);
  EXPECT_EQ(index_ids(), (std::vector<std::string>{"m3", "zotero-K1"}));
  EXPECT_FALSE(fs::exists(pdf_dir() / "aaa_heat.pdf"));
  EXPECT_TRUE(fs::exists(pdf_dir() / "bbb_roofs.pdf"));

  // The last entry naming it goes, and with it the copy; a Zotero entry goes by its id alone.
  response = call("POST", "/api/library/delete", R"({"ids": ["m3", "zotero-K1", "m3"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  answer = Json::parse(response.body);
  // Three ids were sent but m3 is named twice, so it counts once.
  EXPECT_EQ(answer["deleted_count"], 2);
  EXPECT_EQ(answer["library_stats"]["custom_count"], 0);
  EXPECT_TRUE(index_ids().empty());
  EXPECT_FALSE(fs::exists(pdf_dir() / "bbb_roofs.pdf"));
  // Files no entry ever named are not the delete's business.
  EXPECT_TRUE(fs::exists(pdf_dir() / "orphan.pdf"));
  // The stats route must report the same figures that the delete returned, here for an empty
  // library.
  EXPECT_EQ(Json::parse(call("GET", "/api/library/stats").body), answer["library_stats"]);
}

TEST_F(LibraryManagerTest, ADeleteThatCannotSaveKeepsEveryCopy) {
  const std::string before = test::read_file(index_path());
  // A folder where the save writes its temporary file makes the save fail.
  fs::create_directories(library_dir() / "custom_index.tmp");
  // With all three manual entries leaving, both copies would be due for removal. They survive only
  // if the index is saved before any file is deleted; in the other order the old index would be
  // left naming files that no longer exist.
  EXPECT_ANY_THROW(call("POST", "/api/library/delete", R"({"ids": ["m1", "m2", "m3"]})"));
  EXPECT_EQ(test::read_file(index_path()), before);
  EXPECT_TRUE(fs::exists(pdf_dir() / "aaa_heat.pdf"));
  EXPECT_TRUE(fs::exists(pdf_dir() / "bbb_roofs.pdf"));
}

TEST_F(LibraryManagerTest, UpdateChangesOnlyTheGivenFields) {
  struct Case {
    std::string body;
    std::string id;
    std::vector<std::string> keys;  // the entry's keys afterwards, pages and text left out
    Json fields;                    // expected values afterwards
    Json edited;                    // the fields marked as corrected by hand
  };
  // The order once authors exist too: they go between title and year, although year and DOI were
  // added by an earlier request.
  const std::vector<std::string> m1_keys = {
      "id",       "sha256",     "original_name", "relative_path", "stored_name",
      "added_at", "page_count", "char_count",    "title",         "authors",
      "year",     "doi",        "match_text",    "edited_fields"};
  const std::vector<Case> cases = {
      // The manual entry lacks the three: they follow the title, in their order.
      {R"({"id": "m1", "year": " 2016 ", "doi": "https://doi.org/10.5555/ABC."})",
       "m1",
       {"id", "sha256", "original_name", "relative_path", "stored_name", "added_at", "page_count",
        "char_count", "title", "year", "doi", "match_text", "edited_fields"},
       {{"title", "Heat Islands"}, {"year", "2016"}, {"doi", "10.5555/abc"}},
       {"year", "doi"}},
      {R"({"id": "m1", "title": " Urban Heat ", "authors": "Oke, T.", "year": null})",
       "m1",
       m1_keys,
       {{"title", "Urban Heat"}, {"authors", "Oke, T."}, {"year", "2016"}, {"doi", "10.5555/abc"}},
       {"title", "authors", "year", "doi"}},
      // An empty year or DOI clears it.
      {R"({"id": "m1", "year": "", "doi": ""})",
       "m1",
       m1_keys,
       {{"title", "Urban Heat"}, {"authors", "Oke, T."}, {"year", ""}, {"doi", ""}},
       {"title", "authors", "year", "doi"}},
      // The same values again mark nothing new.
      {R"({"id": "m2", "title": "Green Roofs", "year": "2018"})",
       "m2",
       {"id", "sha256", "original_name", "relative_path", "stored_name", "title", "authors", "year",
        "doi", "match_text"},
       {{"title", "Green Roofs"}, {"year", "2018"}},
       nullptr},
      // A Zotero entry keeps its keys where they are.
      {R"({"id": "zotero-K1", "year": "2021", "authors": "Lee, A."})",
       "zotero-K1",
       {"id", "sha256", "source_library", "zotero_key", "original_name", "relative_path",
        "stored_name", "external_path", "page_count", "title", "year", "doi", "authors",
        "needs_fulltext", "match_text", "edited_fields"},
       {{"title", "Zotero Work"}, {"year", "2021"}, {"authors", "Lee, A."}, {"doi", ""}},
       {"authors", "year"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Read again for each case, so that the comparison below shows the effect of this one request.
    const Json before = read_index();
    const core::Response response = call("POST", "/api/library/update", c.body);
    ASSERT_EQ(response.status, 200) << response.body;
    const Json answer = Json::parse(response.body);
    EXPECT_EQ(keys_of(answer), (std::vector<std::string>{"ok", "entry"}));
    EXPECT_EQ(answer["ok"], true);
    EXPECT_EQ(keys_of(answer["entry"]), c.keys);
    for (const auto& [key, value] : c.fields.items()) EXPECT_EQ(answer["entry"][key], value) << key;
    // An entry without the list gives null here, which matches the nullptr expected when nothing
    // was changed.
    EXPECT_EQ(answer["entry"].value("edited_fields", Json()), c.edited);

    const Json after = read_index();
    ASSERT_EQ(after["entries"].size(), before["entries"].size());
    for (std::size_t i = 0; i < after["entries"].size(); ++i) {
      const Json& entry = after["entries"][i];
      if (entry["id"] != c.id) {
        EXPECT_EQ(entry, before["entries"][i]);
        continue;
      }
      // Saved as answered, with the pages still there.
      EXPECT_EQ(entry_summary(entry), answer["entry"]);
      // The summary has no pages, so a lost page text would pass the check above and needs its
      // own.
      EXPECT_EQ(entry["pages"], before["entries"][i]["pages"]);
    }
  }
}

}  // namespace
}  // namespace ck::libraries
