// Saved reports over a temporary folder: save, list, load, delete, files that are not saved
// reports, ids that could name a path, the routes' answers, and the comparison of two runs.
#include "audit/saved_reports.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "audit/saved_report_routes.h"
#include "core/http_route.h"
#include "support/blackbox.h"

namespace ck::audit {
namespace {

namespace fs = std::filesystem;

// A report point as the pipeline writes it, with the fields the comparison reads.
Json point(int id, const std::string& key, const std::string& grade, Json number = nullptr,
           const std::string& author = "", const std::string& year = "") {
  // Number, author and year are optional because they decide how the comparison names a citation:
  // "[2] Lee 2020" with all of them, "Okafor 2019" without a number, and the bare key when author
  // and year are empty.
  return Json{{"id", id},
              {"citation_keys", Json::array({key})},
              {"reference_number", number},
              {"source", Json{{"authors", author}, {"year", year}}},
              {"overall", grade}};
}

// Derives the summary from the grades of the points, so the two cannot disagree: points graded
// green, yellow and green give a total of 3 with 2 green, 1 yellow and 0 red.
Json report_of(const std::string& title, Json points) {
  long long green = 0, yellow = 0, red = 0;
  for (const Json& p : points) {
    green += p["overall"] == "green";
    yellow += p["overall"] == "yellow";
    red += p["overall"] == "red";
  }
  // Braced lists are evaluated from left to right, so points.size() is read before the last entry
  // moves the points away. Putting the moved entry first would make the total wrong.
  return Json{{"audit_id", "CR-1"},
              {"document_title", title},
              {"summary", Json{{"total", points.size()},
                               {"green", green},
                               {"yellow", yellow},
                               {"red", red},
                               {"verdict", "…"}}},
              {"reference_points", std::move(points)}};
}

// Insights with one support level per point, in point order.
Json insights_of(const std::vector<std::string>& levels) {
  // The index ties an insight to the position of its point in the report. When a test reorders the
  // points, it has to reorder the levels with them.
  Json points = Json::array();
  for (std::size_t i = 0; i < levels.size(); ++i) {
    points.push_back(Json{{"index", i}, {"support", Json{{"level", levels[i]}}}});
  }
  return Json{{"job_id", "x"}, {"points", points}};
}

// Wraps a report and its insights in the part of a saved file that the comparison reads, so
// comparisons can be tested without touching the disk.
Json saved(const Json& report, const Json& insights) {
  return Json{{"id", "x"}, {"report", report}, {"insights", insights}};
}

// Binary mode keeps the bytes exactly as given, which matters for the truncated copies. The
// temporary stream is closed at the end of the statement, so the file is complete when the
// function returns.
void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Gives each test its own folder and a store over it. The members depend on one another in order:
// folder_ is built from dir_ and reports_ from folder_, so the declarations must not be
// rearranged.
class SavedReportsTest : public ::testing::Test {
 protected:
  test::TempDir dir_{"ck-saved-reports"};
  fs::path folder_ = dir_.path() / "reports";
  SavedReports reports_{folder_};

  // Saves a report with one green, supported citation. The manuscript key is derived from the
  // title, so two saves with the same title count as the same manuscript, and the time is passed
  // in so that the order of a listing does not depend on the clock.
  void save(const std::string& id, const std::string& title, double at,
            const std::string& source = "") {
    reports_.save(id, SavedAuditFacts{source, "key-" + title, false},
                  report_of(title, Json::array({point(1, "smith2019", "green")})),
                  insights_of({"supported"}), at);
  }
};

TEST_F(SavedReportsTest, SavesListsLoadsAndDeletes) {
  // Listing before the first save gives two empty lists and no error.
  EXPECT_EQ(reports_.list(), Json::parse(R"({"reports": [], "skipped": []})"));
  save("a1b2c3d4e5f6", "第一稿", 1700000000, "paper.pdf");
  save("0f0f0f0f0f0f", "第二稿", 1700000100);
  ASSERT_TRUE(fs::is_regular_file(folder_ / "a1b2c3d4e5f6.json"));

  const Json listing = reports_.list();
  ASSERT_EQ(listing["reports"].size(), 2u) << listing.dump(2);
  EXPECT_TRUE(listing["skipped"].empty());
  // The listing puts the latest time first: the second save is 100 seconds newer and comes ahead
  // of the first.
  const Json& newest = listing["reports"][0];
  EXPECT_EQ(newest["id"], "0f0f0f0f0f0f");
  EXPECT_EQ(newest["title"], "第二稿");
  EXPECT_EQ(newest["source"], "");
  EXPECT_EQ(listing["reports"][1]["source"], "paper.pdf");
  EXPECT_EQ(newest["manuscript_key"], "key-第二稿");
  EXPECT_EQ(newest["use_demo_library"], false);
  // The report's own summary also has a verdict text; the listing carries over the four counts and
  // leaves the verdict out.
  EXPECT_EQ(newest["summary"], Json::parse(R"({"total": 1, "green": 1, "yellow": 0, "red": 0})"));
  // A listing carries no bodies, and its fields come in the file's order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : newest.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "saved_at", "title", "source", "summary",
                                            "manuscript_key", "use_demo_library"}));

  const std::optional<Json> loaded = reports_.load("a1b2c3d4e5f6");
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)["report"]["document_title"], "第一稿");
  EXPECT_EQ((*loaded)["insights"], insights_of({"supported"}));
  // load_report() returns the report and the insights of the same file as a pair, which must agree
  // with what load() gives for the whole record.
  const auto pair = reports_.load_report("a1b2c3d4e5f6");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first, (*loaded)["report"]);
  EXPECT_EQ(pair->second, (*loaded)["insights"]);

  // One existing id, one well-formed but unknown id and one that is not an id at all. The last two
  // are both reported as missing, and neither keeps the first from being deleted.
  const SavedReports::Removal removal = reports_.remove({"a1b2c3d4e5f6", "ffffffffffff", "../x"});
  EXPECT_EQ(removal.deleted, std::vector<std::string>{"a1b2c3d4e5f6"});
  EXPECT_EQ(removal.missing, (std::vector<std::string>{"ffffffffffff", "../x"}));
  EXPECT_FALSE(fs::exists(folder_ / "a1b2c3d4e5f6.json"));
  EXPECT_FALSE(reports_.load("a1b2c3d4e5f6"));
  EXPECT_EQ(reports_.list()["reports"].size(), 1u);
}

// The listing has to follow the folder itself: a file written by another store or removed by hand
// changes the next answer, so a store may not rely on its own memory of what it saved.
TEST_F(SavedReportsTest, AFileChangedOrAddedByHandIsListedAsItIsNow) {
  save("aaaaaaaaaaaa", "一", 1700000000);
  EXPECT_EQ(reports_.list()["reports"].size(), 1u);
  // Another instance of the folder (a second program run) sees what this one saved.
  SavedReports other(folder_);
  // Default facts and null insights are accepted, as is a report without points.
  other.save("bbbbbbbbbbbb", SavedAuditFacts{}, report_of("二", Json::array()), nullptr,
             1700000050);
  EXPECT_EQ(reports_.list()["reports"].size(), 2u);
  fs::remove(folder_ / "bbbbbbbbbbbb.json");
  EXPECT_EQ(reports_.list()["reports"].size(), 1u);
}

// Puts one good report among seven stray files and a subfolder. Each stray file must be named with
// its own reason, and none may hide the good one or make the listing fail.
TEST_F(SavedReportsTest, FilesThatAreNotSavedReportsAreSkippedWithANote) {
  save("aaaaaaaaaaaa", "完好", 1700000000);
  const std::string whole = test::read_text_file(folder_ / "aaaaaaaaaaaa.json");
  // Cut in the middle of the report: the header alone is not enough.
  write_file(folder_ / "bbbbbbbbbbbb.json", whole.substr(0, whole.size() - 40));
  // Valid JSON, so it passes the parser and is turned down for its content. The note therefore
  // differs from the one for the truncated file.
  write_file(folder_ / "cccccccccccc.json", R"({"entries": [1, 2, 3]})");
  write_file(folder_ / ".dddddddddddd.123.4.tmp", whole.substr(0, 30));
  write_file(folder_ / "notes.txt", "hello");
  // The content is a whole, valid report, so the name alone is the reason for skipping it.
  write_file(folder_ / "..json", whole);
  write_file(folder_ / "eeeeeeeeeeee.json", whole);  // names another report's id
  // The brackets are balanced, yet 1200 levels are reported as damaged: nesting this deep is
  // refused instead of being followed.
  write_file(folder_ / "ffffffffffff.json", std::string(1200, '[') + std::string(1200, ']'));
  fs::create_directories(folder_ / "subfolder");

  const Json listing = reports_.list();
  ASSERT_EQ(listing["reports"].size(), 1u) << listing.dump(2);
  EXPECT_EQ(listing["reports"][0]["id"], "aaaaaaaaaaaa");
  // Collected by file name, so the test does not depend on the order of the skipped list. The size
  // is checked before the lookups, because operator[] on a map adds an empty entry for a name that
  // is absent. Seven entries also mean that the subfolder is not mentioned.
  std::map<std::string, std::string> notes;
  for (const Json& s : listing["skipped"]) notes[s["file"]] = s["error"];
  EXPECT_EQ(notes.size(), 7u) << listing.dump(2);
  EXPECT_EQ(notes["bbbbbbbbbbbb.json"], "文件已损坏（不是完整的 JSON）");
  EXPECT_EQ(notes["cccccccccccc.json"], "不是本程序保存的核验报告");
  EXPECT_EQ(notes[".dddddddddddd.123.4.tmp"], "未写完的临时文件（保存时被中断）");
  EXPECT_EQ(notes["notes.txt"], "不是本程序保存的核验报告");
  EXPECT_EQ(notes["..json"], "文件名不是报告编号");
  EXPECT_EQ(notes["eeeeeeeeeeee.json"], "文件名与其中的报告编号不一致");
  EXPECT_EQ(notes["ffffffffffff.json"], "文件已损坏（不是完整的 JSON）");
  // Nothing is deleted behind the user's back, and a damaged file does not load.
  EXPECT_TRUE(fs::exists(folder_ / "bbbbbbbbbbbb.json"));
  EXPECT_FALSE(reports_.load("bbbbbbbbbbbb"));
  EXPECT_FALSE(reports_.load("cccccccccccc"));
  // A later save still lists beside them.
  save("999999999999", "后来", 1700000500);
  EXPECT_EQ(reports_.list()["reports"].size(), 2u);
}

// An id becomes part of a file name, so it may hold just the digits 0 to 9 and the letters a to f,
// from 1 to 64 characters. Separators, dots, escapes, upper case and blanks are all refused.
TEST_F(SavedReportsTest, IdsThatCouldNameAPathAreRefused) {
  save("aaaaaaaaaaaa", "一", 1700000000);
  // A valid report just outside the folder. If "../outside" were accepted as an id, load() would
  // find a readable file, so an empty result shows that the id was refused and not that the file
  // was missing.
  write_file(dir_.path() / "outside.json", test::read_text_file(folder_ / "aaaaaaaaaaaa.json"));
  // The length 3 is given for the last id because a plain literal would end at the zero byte and
  // leave "a", which is a valid id. The 65 letters are one more than the longest id allowed.
  for (const std::string& id : std::vector<std::string>{
           "", "../outside", "..", "%2e%2e", "a/b", "/etc/passwd", "a.json", "a b", "x\\y",
           "A1B2C3", "a-b", std::string(65, 'a'), std::string("a\0b", 3)}) {
    EXPECT_FALSE(is_saved_report_id(id)) << id;
    EXPECT_FALSE(reports_.load(id)) << id;
    // Saving under a bad id throws, whereas loading gives an empty result and removing reports it
    // as missing. A caller that saves has to be ready for the exception.
    EXPECT_THROW(reports_.save(id, {}, report_of("t", Json::array()), nullptr, 0), std::exception)
        << id;
  }
  for (const std::string& id :
       std::vector<std::string>{"a1b2c3d4e5f6", "0", std::string(64, 'f')}) {
    EXPECT_TRUE(is_saved_report_id(id));
  }
  EXPECT_EQ(reports_.remove({"../outside"}).missing, std::vector<std::string>{"../outside"});
  EXPECT_TRUE(fs::exists(dir_.path() / "outside.json"));
}

// Four threads save and list through the same store at once. None of the 40 reports may be lost,
// and no half-written file may be left behind in the skipped list.
TEST_F(SavedReportsTest, ConcurrentSavesAndListingsAgree) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value, since the loop changes it while the threads are
    // running.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        // Ids such as "2a7" join thread and round with an "a", so they stay within the allowed
        // characters and no two saves share a file.
        save(std::to_string(t) + "a" + std::to_string(i), "稿", 1700000000 + i);
        (void)reports_.list();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Taken after the joins, so the counts describe a folder that nobody is still writing to.
  const Json listing = reports_.list();
  EXPECT_EQ(listing["reports"].size(), 40u);
  EXPECT_TRUE(listing["skipped"].empty()) << listing["skipped"].dump();
}

// Drives the routes through the router, so that finding the handler for a path with an id in it is
// tested along with the answers.
TEST_F(SavedReportsTest, RoutesAnswerInChineseForBadRequests) {
  core::Router router;
  register_saved_report_routes(router, reports_);
  save("aaaaaaaaaaaa", "一", 1700000000);
  save("bbbbbbbbbbbb", "一", 1700000100);
  // Returns the status and the parsed body. A path without a handler is reported with its name
  // before the pointer is used.
  const auto call = [&](const std::string& method, const std::string& path,
                        const std::string& query = "", const std::string& body = "") {
    core::Request request;
    request.method = method;
    request.path = path;
    request.query = query;
    request.body_text = body;
    const core::RouteHandler* handler = router.find(method, path);
    EXPECT_NE(handler, nullptr) << path;
    const core::Response response = core::call_route(*handler, request);
    return std::make_pair(response.status, Json::parse(response.body));
  };
  struct Case {
    std::string method, path, query, body;
    int status;
    std::string error;  // empty: a successful answer
  };
  // A malformed id is a 400 and a well-formed id with no report behind it is a 404, both in the
  // path and in the with parameter. The last two rows succeed and depend on the two reports saved
  // above.
  const std::vector<Case> cases = {
      {"GET", "/api/reports/cccccccccccc", "", "", 404,
       "没有找到这份已保存的报告：它可能已被删除，或文件已损坏。"},
      {"GET", "/api/reports/..", "", "", 400, "报告编号无效：只能由数字 0–9 和小写字母 a–f 组成。"},
      {"GET", "/api/reports/a/../b", "", "", 400,
       "报告编号无效：只能由数字 0–9 和小写字母 a–f 组成。"},
      {"GET", "/api/reports/aaaaaaaaaaaa/compare", "", "", 400,
       "请用 with 参数给出要比较的另一份报告的编号。"},
      {"GET", "/api/reports/aaaaaaaaaaaa/compare", "with=..%2Fx", "", 400,
       "报告编号无效：只能由数字 0–9 和小写字母 a–f 组成。"},
      {"GET", "/api/reports/aaaaaaaaaaaa/compare", "with=cccccccccccc", "", 404,
       "没有找到这份已保存的报告：它可能已被删除，或文件已损坏。"},
      {"POST", "/api/reports/delete", "", "{}", 400, "请求缺少 ids：请给出要删除的报告编号列表。"},
      {"POST", "/api/reports/delete", "", R"({"ids": "aaaaaaaaaaaa"})", 400,
       "ids 必须是报告编号（文本）的列表。"},
      {"POST", "/api/reports/delete", "", R"({"ids": [1]})", 400,
       "ids 必须是报告编号（文本）的列表。"},
      {"GET", "/api/reports/aaaaaaaaaaaa/compare", "with=bbbbbbbbbbbb", "", 200, ""},
      {"GET", "/api/reports/aaaaaaaaaaaa", "", "", 200, ""},
  };
  for (const Case& c : cases) {
    const auto [status, body] = call(c.method, c.path, c.query, c.body);
    EXPECT_EQ(status, c.status) << c.path << " " << body.dump();
    // Successful rows have no error text, so the status alone is checked for them.
    if (!c.error.empty()) {
      EXPECT_EQ(body["error"], c.error) << c.path;
    }
  }
  // Runs after the table, because it deletes a report the table needs. An id that is not valid,
  // "nope", does not fail the request here: it is listed as missing and the other report is still
  // deleted.
  const auto [status, body] =
      call("POST", "/api/reports/delete", "", R"({"ids": ["aaaaaaaaaaaa", "nope"]})");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, Json::parse(R"({"ok": true, "deleted_count": 1, "missing": ["nope"]})"));
  EXPECT_EQ(call("GET", "/api/reports").second["reports"].size(), 1u);
}

TEST(CompareSavedReportsTest, MatchesCitationsByTheWorkTheyCite) {
  // The first run: four citations.
  const Json before =
      saved(report_of("稿", Json::array({
                                point(1, "ref1", "green", 1, "Smith", "2019"),
                                point(2, "ref2", "yellow", 2, "Lee", "2020"),
                                point(3, "okafor2019", "red", nullptr, "Okafor", "2019"),
                                point(4, "hallam2016", "green"),
                            })),
            insights_of({"supported", "partial", "no_source", "supported"}));
  // The field changed stands for citations present in both runs whose grade or support differs;
  // added and removed ones are listed apart and do not count towards it.
  struct Case {
    std::string name;
    Json after;
    std::size_t changed;
    std::string text;
    Json added, removed;
  };
  // In the reordered case just Smith's support changes, so comparing by position would report far
  // more than one change. In the next case okafor2019 occurs twice: one occurrence pairs with the
  // old one and the other is added. Hallam has no author or year and is therefore named by its
  // key.
  const std::vector<Case> cases = {
      {"unchanged", before, 0, "没有引用的评级或原文支持发生变化", Json::array(), Json::array()},
      {"grade changed",
       saved(report_of("稿", Json::array({
                                 point(1, "ref1", "green", 1, "Smith", "2019"),
                                 point(2, "ref2", "green", 2, "Lee", "2020"),
                                 point(3, "okafor2019", "red", nullptr, "Okafor", "2019"),
                                 point(4, "hallam2016", "green"),
                             })),
             insights_of({"supported", "partial", "no_source", "supported"})),
       1, "1 处引用有变化：[2] Lee 2020（REVIEW → PASS）", Json::array(), Json::array()},
      {"support changed, and the list reordered",
       saved(report_of("稿", Json::array({
                                 point(3, "okafor2019", "red", nullptr, "Okafor", "2019"),
                                 point(1, "ref1", "green", 1, "Smith", "2019"),
                                 point(2, "ref2", "yellow", 2, "Lee", "2020"),
                                 point(4, "hallam2016", "green"),
                             })),
             insights_of({"no_source", "unsupported", "partial", "supported"})),
       1, "1 处引用有变化：[1] Smith 2019（原文支持 支持 → 未支持）", Json::array(), Json::array()},
      {"added and removed",
       saved(report_of("稿", Json::array({
                                 point(1, "ref1", "green", 1, "Smith", "2019"),
                                 point(2, "ref2", "yellow", 2, "Lee", "2020"),
                                 point(3, "okafor2019", "red", nullptr, "Okafor", "2019"),
                                 point(5, "okafor2019", "red", nullptr, "Okafor", "2019"),
                             })),
             insights_of({"supported", "partial", "no_source", "no_source"})),
       0, "没有引用的评级或原文支持发生变化；新增 1 处引用；移除 1 处引用",
       Json::array({"Okafor 2019"}), Json::array({"hallam2016"})},
      {"more than three changed",
       saved(report_of("稿", Json::array({
                                 point(1, "ref1", "red", 1, "Smith", "2019"),
                                 point(2, "ref2", "red", 2, "Lee", "2020"),
                                 point(3, "okafor2019", "green", nullptr, "Okafor", "2019"),
                                 point(4, "hallam2016", "red"),
                             })),
             nullptr),
       4,
       "4 处引用有变化：[1] Smith 2019（PASS → FAIL，原文支持 支持 → 无）；[2] Lee 2020（REVIEW → "
       "FAIL，原文支持 部分支持 → 无）；Okafor 2019（FAIL → PASS，原文支持 无来源 → 无） 等",
       Json::array(), Json::array()},
  };
  // The text names at most three citations and ends with "等" when there are more, but the count
  // and the list of changes still hold all four. In that last case the second run has no insights,
  // so every support level reads as changed to none.
  for (const Case& c : cases) {
    const Json diff = compare_saved_reports(before, c.after);
    EXPECT_EQ(diff["changed_count"], c.changed) << c.name;
    EXPECT_EQ(diff["changes"].size(), c.changed) << c.name;
    EXPECT_EQ(diff["text"], c.text) << c.name;
    EXPECT_EQ(diff["added"], c.added) << c.name;
    EXPECT_EQ(diff["removed"], c.removed) << c.name;
  }
  // The structured entry keeps the stored codes, such as "yellow" and "partial", where the text
  // shows the labels for readers. It gives both grade and support on both sides, even though the
  // support did not change here.
  const Json diff = compare_saved_reports(before, cases[1].after);
  EXPECT_EQ(diff["changes"][0], Json::parse(R"({"citation": "[2] Lee 2020",
      "before": {"grade": "yellow", "support": "partial"},
      "after": {"grade": "green", "support": "partial"}})"));
}

// Both runs carry entry number 2, yet the name is "Okafor 2019" and not "[2] Okafor 2019", because
// the citation format is author_year. Since neither run has insights, the text mentions the grade
// alone.
TEST(CompareSavedReportsTest, AnAuthorYearCitationIsNamedWithoutItsEntryNumber) {
  Json cited = point(1, "okafor2019", "red", 2, "Okafor", "2019");
  cited["citation_format"] = "author_year";
  Json found = cited;
  found["overall"] = "green";
  const Json diff = compare_saved_reports(saved(report_of("稿", Json::array({cited})), nullptr),
                                          saved(report_of("稿", Json::array({found})), nullptr));
  EXPECT_EQ(diff["text"], "1 处引用有变化：Okafor 2019（FAIL → PASS）");
}

TEST(ManuscriptKeyTest, TextWhenThereIsOneElseThePoints) {
  const Json points = Json::array({point(1, "a", "green")});
  // The expected value is the SHA-256 digest of the three bytes "abc" in lower-case hex, so the
  // text is hashed as it is, with nothing added to it.
  EXPECT_EQ(manuscript_key_of(std::string("abc"), points),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Without a text the key comes from the points and must be repeatable, or two runs of one
  // manuscript could not be paired. An empty text still counts as a text, so its key differs from
  // the one made from the points.
  EXPECT_EQ(manuscript_key_of(std::nullopt, points), manuscript_key_of(std::nullopt, points));
  EXPECT_NE(manuscript_key_of(std::nullopt, points), manuscript_key_of(std::string(""), points));
  EXPECT_EQ(manuscript_key_of(std::nullopt, points).size(), 64u);
}

}  // namespace
}  // namespace ck::audit
