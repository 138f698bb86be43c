/*
 * Runs citation audits end to end against temporary folders and checks the finished reports. A
 * typical test lays out PDFs, page scans and an index file, posts reference points to the analyze
 * route, waits for the background job, then reads the job record and the report inside it. Two
 * cases call the pipeline or the job function directly instead. The AI review talks to a local
 * fake server, so tests can count requests and search what was sent. HOME is redirected during
 * fixture tests, because the Zotero folder is looked up below it.
 */
#include "audit/pipeline.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <regex>

#include "audit/audit_routes.h"
#include "libraries/zotero.h"
#include "matching/lookups.h"
#include "support/custom_library_fixture.h"
#include "support/fake_ai_server.h"
#include "support/pdf_fixtures.h"

namespace ck::audit {
namespace {

using core::Json;
namespace fs = std::filesystem;

// The tests look for this value as a plain substring in records, logs, files and requests, so it
// has to stay distinctive: a short or common word would also turn up in unrelated text.
const std::string kKey = "sk-pipeline-SECRET-9931";

// Pins how a point's place in the list becomes a percentage. With progress_start 8 and four points
// the scale starts at 15 and spans 70. Half of the first point is an offset of 8.75, giving 24;
// the whole point is 17.5, giving 33; three points are 52.5, giving 67. The two ties show the
// offset rounding half to even (18 and 52) before the start is added.
TEST(ProgressScale, HandOverPointsAndRounding) {
  struct Case {
    int progress_start;
    std::size_t points;
    std::vector<int> expected;  // start, reading, done for each point in turn
  };
  // In these rows the done value of one point equals the start value of the next, so the bar
  // neither jumps nor steps back between points, and the last value is 85 whatever the start or
  // the number of points.
  const Case cases[] = {
      {8, 4, {15, 24, 33, 33, 41, 50, 50, 59, 67, 67, 76, 85}},
      {8, 1, {15, 50, 85}},
      {36, 3, {40, 48, 55, 55, 62, 70, 70, 78, 85}},
      {12, 2, {16, 33, 50, 50, 68, 85}},
      {0, 2, {15, 33, 50, 50, 67, 85}},
  };
  for (const Case& c : cases) {
    ProgressScale scale(c.progress_start);
    std::vector<int> got;
    // The index runs from 1 so that x - 1, x - 0.5 and x are the moments when a point is begun,
    // half done and finished. For the second of four points that is 1, 1.5 and 2, or 33, 41 and 50
    // on the first row.
    for (std::size_t idx = 1; idx <= c.points; ++idx) {
      double x = static_cast<double>(idx);
      got.push_back(scale.at(x - 1, c.points));
      got.push_back(scale.at(x - 0.5, c.points));
      got.push_back(scale.at(x, c.points));
    }
    EXPECT_EQ(got, c.expected) << "progress_start " << c.progress_start;
  }
  struct Span {
    int progress_start, start, span;
  };
  // Start and span add up to 85 in these rows. At 8 and below, negative values included, matching
  // starts at 15; above that it starts four past progress_start (9 gives 13, 36 gives 40) until it
  // is held at 55, so 70 still leaves a span of 30.
  for (const Span& s : {Span{8, 15, 70}, Span{-3, 15, 70}, Span{9, 13, 72}, Span{12, 16, 69},
                        Span{36, 40, 45}, Span{51, 55, 30}, Span{70, 55, 30}}) {
    ProgressScale scale(s.progress_start);
    EXPECT_EQ(scale.matching_start, s.start) << s.progress_start;
    EXPECT_EQ(scale.matching_span, s.span) << s.progress_start;
  }
  EXPECT_EQ(ProgressScale(8).at(0, 0), 15) << "no division by zero";
}

// Builds a complete input point in the shape the analyze route accepts. The year is passed as
// text, and the search query is author and year joined, for example "Keene 2024", which is what
// the file names and page texts in these tests are written to match.
Json point(int id, const std::string& key, const std::string& author, const std::string& year) {
  Json p = Json::object();
  p["id"] = id;
  p["ai_output_text"] = author + " (" + year + ") is cited here.";
  p["citation_keys"] = Json::array({key});
  p["search_query"] = author + " " + year;
  p["source_author"] = author;
  p["source_year"] = year;
  p["context_before"] = "before";
  p["context_after"] = "after";
  p["citation_format"] = "author_year";
  return p;
}

// Adds a private HOME, with its own Zotero storage folder, to the custom library fixture, and the
// helpers that carry a set of points through the route to a finished job record.
class PipelineTest : public test::CustomLibraryTest {
 protected:
  void SetUp() override {
    CustomLibraryTest::SetUp();
    const char* old = std::getenv("HOME");
    old_home_ = old ? old : "";
    // The new home lies beside root_, not inside it, so Zotero files stay out of the project tree
    // that holds the demo PDFs and scans.
    home_ = root_.parent_path() / "home";
    fs::create_directories(home_);
    // The environment belongs to the whole process, so the old value is kept and put back in
    // TearDown; otherwise later tests would search this test's folder.
    setenv("HOME", home_.c_str(), 1);
    // The Zotero search cache outlives a single test within one process. Without the reset,
    // results found under an earlier test's HOME could answer for this one.
    libraries::reset_zotero_search_cache_for_testing();
  }
  void TearDown() override {
    setenv("HOME", old_home_.c_str(), 1);
    CustomLibraryTest::TearDown();
  }

  // The three folders feed different pools: PDFs here form the demo library, images in scan_dir()
  // count as page scans, and zotero_storage() is searched through the redirected HOME.
  fs::path demo_dir() const { return root_ / "demo_zotero" / "storage"; }
  fs::path scan_dir() const { return root_ / "demo"; }
  fs::path zotero_storage() const { return home_ / "Zotero" / "storage"; }

  // Wraps the entries in the index envelope and writes it as text, so the service has to read and
  // parse the custom library from disk as it would in a real run.
  void write_entries(const Json& entries) {
    Json index = {{"version", 1},
                  {"created_at", "2025-01-01T00:00:00+08:00"},
                  {"updated_at", "2025-01-01T00:00:00+08:00"},
                  {"entries", entries}};
    write_index_text(index.dump(2));
  }

  // POST /api/analyze on the test's services.
  core::RouteHandler analyze_route() {
    // The handler captures the fixture pointer, so it must not be kept beyond the test that made
    // it.
    return [this](const core::Request& request) { return handle_analyze(services(), request); };
  }

  // Posts the points to /api/analyze and waits for the job's end.
  Json analyze(const Json& body) {
    core::Response r =
        core::call_route(analyze_route(), test::make_request("POST", "/api/analyze", body.dump()));
    // EXPECT and not ASSERT, because ASSERT macros return without a value and so do not compile in
    // a function that returns Json. The body is printed since a refusal carries its reason there.
    EXPECT_EQ(r.status, 200) << r.body;
    std::string job_id = Json::parse(r.body)["job_id"];
    return test::wait_for_job(jobs(), job_id);
  }

  fs::path home_;
  std::string old_home_;
};

// Builds an index entry for a PDF added by hand. Page count and match text are derived from the
// pages, with an empty match text when there are none. The id and hash are the same for every
// entry, so entries built here differ by name and content, not by identity.
Json manual_entry(const std::string& name, const std::string& authors, const std::string& year,
                  const std::string& title, const std::vector<std::string>& pages) {
  Json e = Json::object();
  e["id"] = "0123456789abcdef";
  e["sha256"] = std::string(64, 'a');
  e["original_name"] = name;
  e["relative_path"] = name;
  // The prefix repeats the first twelve characters of the sha256 value above; the report later
  // shows this stored name, not the original one, in stored_pdf.
  e["stored_name"] = "aaaaaaaaaaaa_" + name;
  e["added_at"] = "2025-01-01T00:00:00+08:00";
  e["page_count"] = pages.size();
  e["char_count"] = 10;
  e["title"] = title;
  e["authors"] = authors;
  e["year"] = year;
  e["match_text"] = pages.empty() ? "" : pages[0];
  e["pages"] = pages;
  return e;
}

// Turns a manual entry into one that came from a Zotero quick index: text for some pages is in the
// index, but no file was copied into the library.
Json quick_index_entry(const std::string& name, const std::string& authors, const std::string& year,
                       const std::vector<std::string>& pages) {
  Json e = manual_entry(name, authors, year, authors + " quick index " + year, pages);
  e["source_library"] = "zotero";
  e["zotero_key"] = "QK123456";
  e["stored_name"] = "";
  // The path leads nowhere on purpose. A match on this entry can then take its text from the
  // indexed pages alone, and the audit has to cope with the PDF being absent.
  e["external_path"] = "/nonexistent/" + name;
  e["needs_fulltext"] = true;
  return e;
}

// Gives eight points overlapping candidates and checks which pool wins. Sato is in the demo PDFs,
// the custom index and the scans, and the demo PDF is taken. Linden is in the custom index, Zotero
// storage and the scans, and the custom entry is taken. Scans also exist for Vale and Calder but
// lose to the quick index and to Zotero storage; Paxley has nothing but a scan.
TEST_F(PipelineTest, EvidenceCascadeOverEveryPool) {
  test::write_text_pdf(demo_dir() / "keene2024_feedback.pdf",
                       {"Introduction", "As Keene (2024) argues, feedback matters."});
  test::write_text_pdf(demo_dir() / "zk_special_item.pdf", {"Quill 2022 special item"});
  test::write_text_pdf(demo_dir() / "sato2021.pdf", {"Sato 2021 demo source"});
  write_entries(Json::array(
      {manual_entry("sato_notes.pdf", "Sato, K.", "2021", "Sato notes on citation review",
                    {"Sato 2021 custom copy"}),
       manual_entry("linden_notes.pdf", "Linden, A.", "2025", "Linden notes on citation review",
                    {"Linden 2025 shows the claim."}),
       quick_index_entry("vale.pdf", "Vale, B.", "2026", {"Vale 2026 quick text"})}));
  test::write_text_pdf(zotero_storage() / "ABCD1234" / "Calder - 2023 - Metadata clues.pdf",
                       {"Calder 2023 metadata clues"});
  test::write_text_pdf(zotero_storage() / "EFGH5678" / "Linden - 2025 - Zotero copy.pdf",
                       {"Linden 2025 zotero copy"});
  for (const char* scan :
       {"sato2021.png", "linden2025.png", "calder2023.png", "paxley2020.png", "vale2026.png"}) {
    test::write_file(scan_dir() / scan, "png");
  }

  // Carries the same citation key as the first point plus a Zotero key. It has to land on
  // zk_special_item.pdf and not on the Keene file, which shows that the explicit key outranks
  // author and year, and that its upper case does not matter.
  Json by_key = point(2, "keene2024", "Keene", "2024");
  by_key["zotero_key"] = "SPECIAL";
  Json points = Json::array(
      {point(1, "keene2024", "Keene", "2024"), by_key, point(3, "sato2021", "Sato", "2021"),
       point(4, "linden2025", "Linden", "2025"), point(5, "vale2026", "Vale", "2026"),
       point(6, "calder2023", "Calder", "2023"), point(7, "paxley2020", "Paxley", "2020"),
       point(8, "nobody2019", "Nobody", "2019")});
  Json record = analyze({{"reference_points", points}});
  ASSERT_EQ(record["status"], "done") << record.dump(2);
  const Json& report = record["result"];
  const Json& out = report["reference_points"];
  ASSERT_EQ(out.size(), 8u);

  // Library and matched_pdf are Json and not strings because the expected value may be null: a
  // scan has no matched PDF, and an unmatched point has neither.
  struct Expect {
    const char* source_type;
    Json library;
    Json matched_pdf;
    const char* overall;
  };
  const Expect expected[] = {
      {"local_pdf", "demo", "keene2024_feedback.pdf", "green"},
      {"local_pdf", "demo", "zk_special_item.pdf", "green"},
      {"local_pdf", "demo", "sato2021.pdf", "green"},
      {"custom_library_pdf", "custom", "linden_notes.pdf", "green"},
      {"zotero_indexed_pdf", "zotero_index", "vale.pdf", "yellow"},
      {"zotero_pdf", "zotero", "Calder - 2023 - Metadata clues.pdf", "green"},
      {"png_evidence", "demo_png", nullptr, "yellow"},
      {"no_local_match", nullptr, nullptr, "red"},
  };
  for (std::size_t i = 0; i < 8; ++i) {
    const Json& src = out[i]["source"];
    EXPECT_EQ(src["source_type"], expected[i].source_type) << i;
    EXPECT_EQ(src["library"], expected[i].library) << i;
    EXPECT_EQ(src["matched_pdf"], expected[i].matched_pdf) << i;
    EXPECT_EQ(out[i]["overall"], expected[i].overall) << i;
    // With the AI review off, source existence is the sole dimension that gets a grade, so the
    // overall grade has to equal it.
    EXPECT_EQ(out[i]["verification"]["source_existence"]["status"], expected[i].overall) << i;
  }

  const Json& demo = out[0];
  // Page numbers count from 1. The first page holds just "Introduction", so a result of 2 shows
  // that the page was chosen by its text and not taken by default.
  EXPECT_EQ(demo["source"]["page_in_pdf"], 2);
  EXPECT_NE(demo["source"]["extracted_text"].get<std::string>().find("Keene (2024)"),
            std::string::npos);
  EXPECT_EQ(demo["verification"]["source_existence"]["detail"], "合成演示 PDF 库已匹配");
  EXPECT_EQ(demo["risk_tags"], Json({"合成演示库匹配"}));
  EXPECT_TRUE(demo["fix_suggestion"].is_null());
  // Local matching proves that a source exists, not that it backs the claim, so the other four
  // dimensions stay unverified even for a green point.
  for (const char* k :
       {"page_accuracy", "semantic_support", "inference_strength", "citation_completeness"}) {
    EXPECT_EQ(demo["verification"][k],
              Json({{"status", "unverified"}, {"detail", "需语义复核（演示版保留人工审读入口）"}}));
  }

  const Json& custom = out[3];
  std::vector<std::string> keys;
  for (auto it = custom["source"].begin(); it != custom["source"].end(); ++it)
    keys.push_back(it.key());
  // The field order is part of the report's format. The list is not alphabetical, so it holds only
  // as long as the JSON type keeps insertion order and the fields are written in this sequence.
  EXPECT_EQ(keys, (std::vector<std::string>{"authors", "year", "matched_pdf", "extracted_text",
                                            "page_in_pdf", "source_type", "library",
                                            "reference_number", "reference_title", "reference_doi",
                                            "reference_entry", "stored_pdf", "zotero_key",
                                            "page_count", "needs_fulltext", "quick_index_pages"}));
  EXPECT_EQ(custom["source"]["extracted_text"], "Linden 2025 shows the claim.");
  EXPECT_EQ(custom["source"]["page_in_pdf"], 1);
  EXPECT_EQ(custom["source"]["stored_pdf"], "aaaaaaaaaaaa_linden_notes.pdf");
  EXPECT_TRUE(custom["source"]["zotero_key"].is_null());
  EXPECT_EQ(custom["source"]["needs_fulltext"], false);
  EXPECT_TRUE(custom["source"]["quick_index_pages"].is_null());
  EXPECT_EQ(custom["risk_tags"], Json({"自定义库匹配"}));
  EXPECT_EQ(custom["verification"]["source_existence"]["detail"], "自定义 PDF 库已匹配");

  const Json& quick = out[4];
  // A quick index hit is graded yellow, not green, although its text matched: the full PDF was not
  // read, so the report keeps needs_fulltext set and asks for the complete file.
  EXPECT_EQ(quick["source"]["needs_fulltext"], true);
  EXPECT_EQ(quick["source"]["zotero_key"], "QK123456");
  EXPECT_EQ(quick["source"]["stored_pdf"], "");
  EXPECT_EQ(quick["source"]["extracted_text"], "Vale 2026 quick text");
  EXPECT_EQ(quick["verification"]["source_existence"]["detail"],
            "Zotero 快速索引命中：已读取前 5 页作为候选线索，需补充完整 PDF 复核后采信");
  EXPECT_EQ(quick["risk_tags"], Json({"Zotero 快速索引候选", "需完整 PDF 复核"}));
  EXPECT_EQ(quick["fix_suggestion"], "Zotero 仅快速命中候选，请用“添加 PDF”导入完整原文后重新审计");

  const Json& zotero = out[5];
  // Nothing but the path describes this item. The key is the storage folder's name, and the file
  // name is split at its first " - ": "Calder - 2023 - Metadata clues" gives the author "Calder"
  // and the title "2023 - Metadata clues".
  EXPECT_EQ(zotero["source"]["zotero_key"], "ABCD1234");
  EXPECT_EQ(zotero["source"]["zotero_title"], "2023 - Metadata clues");
  EXPECT_EQ(zotero["source"]["zotero_authors"], "Calder");
  EXPECT_EQ(zotero["source"]["extracted_text"], "Calder 2023 metadata clues");
  EXPECT_EQ(zotero["source"]["page_in_pdf"], 1);
  EXPECT_EQ(zotero["verification"]["source_existence"]["detail"], "Zotero PDF 库已匹配");
  EXPECT_EQ(zotero["risk_tags"], Json({"Zotero 库匹配"}));

  const Json& scan = out[6];
  // A scan has no text to quote, so the extract is a fixed note naming the image, and the page is
  // 1.
  EXPECT_EQ(scan["source"]["extracted_text"], "[页面扫描证据：paxley2020.png]");
  EXPECT_EQ(scan["source"]["page_in_pdf"], 1);
  EXPECT_EQ(scan["verification"]["source_existence"]["detail"],
            "仅匹配到页面扫描证据（非完整 PDF）");
  EXPECT_EQ(scan["risk_tags"], Json({"仅页面扫描证据"}));
  EXPECT_EQ(scan["fix_suggestion"], "文献仅匹配到页面扫描证据，建议获取完整 PDF");

  const Json& none = out[7];
  EXPECT_TRUE(none["source"]["extracted_text"].is_null());
  EXPECT_TRUE(none["source"]["page_in_pdf"].is_null());
  // The pool size counts the three demo PDFs and the three index entries, quick index entry
  // included. The two files in Zotero storage and the five scans are left out of it.
  EXPECT_EQ(none["verification"]["source_existence"]["detail"],
            "当前匹配池 6 篇（合成演示 3 + 自定义 3），未找到匹配 PDF");
  EXPECT_EQ(none["risk_tags"], Json({"未匹配到 PDF"}));
  EXPECT_EQ(none["fix_suggestion"], "可将该文献 PDF 添加到自定义 PDF 库后重新分析");

  // Yellow results count as matched as well: five green and two yellow make 7, and just the point
  // with no source is left out.
  EXPECT_EQ(record["matched_count"], 7);
  EXPECT_EQ(report["summary"]["top_risks"],
            Json::parse(R"([{"tag": "green", "count": 5}, {"tag": "yellow", "count": 2},
                            {"tag": "red", "count": 1}])"));
  EXPECT_EQ(report["library_stats"]["demo_count"], 3);
  EXPECT_EQ(report["library_stats"]["custom_count"], 3);
}

// Fixes the outer shape of the report and the final state of the job record, using one green, one
// red and one yellow point so that every counter is 1 and a mixed-up pair of grades shows in the
// text or the order.
TEST_F(PipelineTest, ReportShapeAndJobRecord) {
  test::write_text_pdf(demo_dir() / "smith2020.pdf", {"Smith 2020 page"});
  test::write_file(scan_dir() / "jones2018.png", "png");
  Json points =
      Json::array({point(1, "smith2020", "Smith", "2020"), point(2, "zzz1999", "Zed", "1999"),
                   point(3, "jones2018", "Jones", "2018")});
  Json record = analyze({{"reference_points", points}, {"document_title", "My paper"}});
  ASSERT_EQ(record["status"], "done") << record.dump(2);
  const Json& report = record["result"];
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"audit_id", "document_title", "audited_at", "verifiers",
                                            "summary", "library_stats", "ai_review",
                                            "reference_points"}));
  EXPECT_TRUE(std::regex_match(report["audit_id"].get<std::string>(), std::regex(R"(CR-\d{14})")));
  EXPECT_TRUE(std::regex_match(report["audited_at"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\+08:00)")));
  // The id's digits begin after "CR-" with the date, so an audit made at 2025-01-02T… has an id
  // starting CR-20250102. Both fields have to name the same day in the same +08:00 zone.
  EXPECT_EQ(report["audit_id"].get<std::string>().substr(3, 8),
            report["audited_at"].get<std::string>().substr(0, 4) +
                report["audited_at"].get<std::string>().substr(5, 2) +
                report["audited_at"].get<std::string>().substr(8, 2));
  EXPECT_EQ(report["document_title"], "My paper");
  EXPECT_EQ(report["verifiers"], Json({"系统自动验证"}));
  // Comparing dumped text checks key order too, and tells 1 from 1.0, which a comparison of JSON
  // numbers would treat as equal. The three tied risks come out as green, red, yellow, the order
  // in which the points produced them, unlike the counters above them.
  EXPECT_EQ(
      report["summary"].dump(),
      Json({{"total", 3},
            {"green", 1},
            {"yellow", 1},
            {"red", 1},
            {"verdict",
             "本地匹配完成：1 条可采信 / PASS · 1 条需复核 / REVIEW · 1 条高风险 / FAIL · 3 "
             "条总引用"},
            {"top_risks", Json::parse(R"([{"tag": "green", "count": 1}, {"tag": "red", "count": 1},
                                                {"tag": "yellow", "count": 1}])")}})
          .dump());
  EXPECT_EQ(report["ai_review"].dump(),
            Json({{"enabled", false},
                  {"status", "disabled"},
                  {"provider", ""},
                  {"model", ""},
                  {"reviewed_count", 0},
                  {"failed_count", 0},
                  {"message", "外部 AI 语义复核默认关闭；当前报告仅使用本地解析与证据池匹配。"}})
                .dump());
  EXPECT_EQ(report["library_stats"]["demo_count"], 1);

  EXPECT_EQ(record["stage"], "done");
  EXPECT_EQ(record["progress"], "审验报告已生成");
  EXPECT_EQ(record["progress_pct"], 100);
  EXPECT_EQ(record["summary"], "1 PASS · 1 REVIEW · 1 FAIL · 3 总引用");
  EXPECT_EQ(record["extracted_count"], 3);
  // The scan for Jones counts as a match, so two of the three points are matched although one
  // alone is green.
  EXPECT_EQ(record["matched_count"], 2);
  EXPECT_EQ(record["total_count"], 3);
  EXPECT_EQ(record["current_index"], 3);
  EXPECT_EQ(record["current_citation"], "jones2018");
  EXPECT_EQ(record["document_title"], "My paper");

  // A point with nothing but an id is enough for a finished audit. Without citation keys the
  // current citation is empty, and without a title the report uses its default one.
  Json untitled = analyze({{"reference_points", Json::array({{{"id", "a"}}})}});
  EXPECT_EQ(untitled["result"]["document_title"], "用户上传论文（本地 PDF 匹配演示）");
  EXPECT_EQ(untitled["current_citation"], "");
}

// Separates a missing field, an explicit null and a value in another type. A missing
// reference_title becomes an empty string, while a null one stays null in both the point and its
// source.
TEST_F(PipelineTest, PointDefaultsAndCopiedValues) {
  Json bare = {{"id", 1}};
  Json nulls = {{"id", "x"},
                {"reference_title", nullptr},
                {"source_author", "Nobody"},
                {"source_year", "n.d."},
                {"citation_keys", Json::array()},
                {"unknown", 5}};
  Json years = {{"id", 3},
                {"source_author", "Nobody"},
                {"source_year", "2021"},
                {"reference_number", 4},
                {"reference_doi", "10.1/x"},
                {"zotero_key", ""}};
  Json record = analyze({{"reference_points", Json::array({bare, nulls, years})}});
  ASSERT_EQ(record["status"], "done") << record.dump(2);
  const Json& out = record["result"]["reference_points"];
  Json expected_bare = Json::parse(R"({"id": 1, "ai_output_text": "", "citation_keys": [],
      "citation_format": "", "reference_number": null, "reference_title": "", "reference_doi": "",
      "reference_entry": "", "context_before": "", "context_after": ""})");
  for (auto it = expected_bare.begin(); it != expected_bare.end(); ++it) {
    EXPECT_EQ(out[0][it.key()], it.value()) << it.key();
  }
  std::vector<std::string> keys;
  for (auto it = out[0].begin(); it != out[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "id", "ai_output_text", "citation_keys", "citation_format",
                      "reference_number", "reference_title", "reference_doi", "reference_entry",
                      "context_before", "context_after", "source", "verification", "overall",
                      "risk_tags", "fix_suggestion"}));
  EXPECT_EQ(out[0]["source"]["authors"], "");
  EXPECT_TRUE(out[0]["source"]["year"].is_null());
  EXPECT_TRUE(out[1]["reference_title"].is_null());
  EXPECT_TRUE(out[1]["source"]["reference_title"].is_null());
  // The year is converted to a number: "2021" becomes 2021, while "n.d." and a missing year both
  // become null. Input fields the report does not know are dropped, and the id keeps the type it
  // was sent with.
  EXPECT_TRUE(out[1]["source"]["year"].is_null());
  EXPECT_FALSE(out[1].contains("unknown"));
  EXPECT_EQ(out[2]["source"]["year"], 2021);
  EXPECT_EQ(out[2]["source"]["reference_number"], 4);
  EXPECT_EQ(out[2]["source"]["reference_doi"], "10.1/x");
  EXPECT_EQ(out[2]["id"], 3);
}

// Draws the line between the two ways of failing: the route itself refuses unreadable JSON and
// absent or empty points with a 400, while points that are present but malformed get a job that
// ends in error.
TEST_F(PipelineTest, RoutesAnswer400ForMissingPointsAndJobsFailForBadOnes) {
  struct Case {
    std::string body;
    std::string error;
  };
  const Case refused[] = {
      {"", "无效的 JSON"},
      {"{oops", "无效的 JSON"},
      {R"({"reference_points": []})", "缺少 reference_points 字段"},
      {R"({"reference_points": {}})", "缺少 reference_points 字段"},
      {R"({"reference_points": null})", "缺少 reference_points 字段"},
      {R"({"document_title": "x"})", "缺少 reference_points 字段"},
      // A number no double holds, and nesting deep enough to exhaust the stack when copied.
      {R"({"reference_points": [{"id": 1}], "document_title": 1e400})", "无效的 JSON"},
      {R"({"reference_points": [{"id": )" + std::string(200000, '[') + std::string(200000, ']') +
           "}]}",
       "无效的 JSON"},
  };
  for (const Case& c : refused) {
    core::Response r =
        core::call_route(analyze_route(), test::make_request("POST", "/api/analyze", c.body));
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(Json::parse(r.body), Json({{"error", c.error}})) << c.body;
  }
  // This is valid JSON but not an object. The handler lets the exception out instead of answering,
  // so whatever calls it has to be ready for one.
  EXPECT_ANY_THROW(
      core::call_route(analyze_route(), test::make_request("POST", "/api/analyze", "[1]")));

  // In order: points that are not a list, an element that is not an object, a point without an id,
  // a citation key that is a number, and a Zotero key that is a number. The route accepts them
  // all, since analyze() also expects status 200.
  const Json failing[] = {
      Json("abc"),
      Json::array({{{"id", 1}}, 5}),
      Json::array({{{"citation_keys", {"nobody2000"}}}}),
      Json::array({{{"id", 1}, {"citation_keys", {5}}}}),
      Json::array({{{"id", 1}, {"zotero_key", 12}}}),
  };
  for (const Json& points : failing) {
    Json record = analyze({{"reference_points", points}});
    EXPECT_EQ(record["status"], "error") << points.dump();
    EXPECT_EQ(record["stage"], "error");
    EXPECT_EQ(record["progress"], "分析遇到异常，可打开内置 demo 报告继续演示");
    // rfind with position 0 tests for a prefix: it yields 0 when the text starts with it and npos
    // otherwise. The rest of the message varies with the exception.
    EXPECT_EQ(record["error"].get<std::string>().rfind("管线异常：", 0), 0u) << record["error"];
    EXPECT_FALSE(record.contains("result"));
  }
}

TEST_F(PipelineTest, AnEmptyListGivesAnEmptyReport) {
  runtime::JobContext job(jobs(), jobs().create_job(""));
  // Called directly because the route refuses an empty list. The counters must be zero with no
  // division by the number of points going wrong, and top_risks must be an empty list, not null.
  Json report = _run_pipeline_impl(services(), Json::array(), job, nullptr, 36);
  EXPECT_EQ(report["summary"].dump(), Json({{"total", 0},
                                            {"green", 0},
                                            {"yellow", 0},
                                            {"red", 0},
                                            {"verdict",
                                             "本地匹配完成：0 条可采信 / PASS · 0 条需复核 / "
                                             "REVIEW · 0 条高风险 / FAIL · 0 条总引用"},
                                            {"top_risks", Json::array()}})
                                          .dump());
  EXPECT_EQ(report["document_title"], "用户上传论文（本地 PDF 匹配演示）");
  Json record = *jobs().job_record(job.job_id);
  EXPECT_EQ(record["status"], "done");
  // The pipeline stores the result and closes the job itself; its return value is the same report.
  EXPECT_EQ(*jobs().job_result(job.job_id), report);
}

// A list with exactly these citations is answered with a prepared report. No PDF is written here
// and the AI settings are enabled with a working endpoint, yet the grades come out in full and the
// server receives no request.
TEST_F(PipelineTest, TheDemoPaperGetsTheSampleAndNothingIsSent) {
  test::FakeAiServer ai;
  const std::vector<std::pair<std::string, std::string>> demo = {
      {"Sato", "2021"},  {"Vale", "2026"},   {"Keene", "2024"}, {"Calder", "2023"},
      {"Quill", "2022"}, {"Paxley", "2020"}, {"Sato", "2021"},  {"Linden", "2025"}};
  Json points = Json::array();
  for (std::size_t i = 0; i < demo.size(); ++i) {
    std::string key = demo[i].first + demo[i].second;
    // Upper-case keys show that recognising the list does not depend on case. The cast to unsigned
    // char is needed because toupper is undefined for negative char values.
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    points.push_back(point(static_cast<int>(i) + 1, key, demo[i].first, demo[i].second));
  }
  Json settings = {
      {"enabled", true}, {"provider", "custom"}, {"endpoint", ai.url("/chat")}, {"api_key", kKey}};
  Json record = analyze({{"reference_points", points}, {"ai_review", settings}});
  ASSERT_EQ(record["status"], "done") << record.dump(2);
  EXPECT_EQ(ai.request_count(), 0u);
  const Json& report = record["result"];
  EXPECT_EQ(report["ai_review"]["demo_fixture"], true);
  EXPECT_EQ(report["ai_review"]["provider"], "DeepSeek（演示样张）");
  EXPECT_EQ(report["summary"]["green"], 5);
  EXPECT_EQ(report["summary"]["yellow"], 2);
  EXPECT_EQ(report["summary"]["red"], 1);
  // The seventh point cites Sato 2021 again, like the first, but is red while the first passed.
  // The sample is therefore applied by position, not by citation key.
  EXPECT_EQ(report["reference_points"][6]["overall"], "red");
  EXPECT_EQ(report["reference_points"][0]["risk_tags"],
            Json({"合成演示库匹配", "AI语义复核", "AI复核通过"}));
  EXPECT_EQ(record["current_index"], 7);
  EXPECT_EQ(record.dump().find(kKey), std::string::npos);
}

// Everything the service wrote: the job record (report included), the status view, the
// captured standard error and every file below the temporary folders.
void expect_key_nowhere(const runtime::JobTable& jobs, const std::string& job_id,
                        const std::string& captured_stderr, const std::vector<fs::path>& folders) {
  EXPECT_EQ(jobs.job_record(job_id)->dump().find(kKey), std::string::npos);
  EXPECT_EQ(jobs.job_status_view(job_id)->dump().find(kKey), std::string::npos);
  EXPECT_EQ(captured_stderr.find(kKey), std::string::npos);
  for (const fs::path& folder : folders) {
    std::error_code ec;
    // The error_code forms make a folder that cannot be read end the walk instead of throwing.
    // Directories are skipped below, because just regular files have content to search.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      EXPECT_EQ(test::read_file(it->path()).find(kKey), std::string::npos) << it->path();
    }
  }
}

// Checks both what the review does to a report and where the key may travel: into the
// Authorization header and nowhere else that the test can look.
TEST_F(PipelineTest, TheAiReviewRunsAndTheKeyStaysInTheHeader) {
  test::FakeAiServer ai;
  ai.set_default(test::FakeAiServer::chat_reply(
      R"({"status": "FAIL", "semantic_support": "不支持", "risk_tags": ["过度推断"], "detail": "no"})"));
  test::write_text_pdf(demo_dir() / "smith2020.pdf", {"Smith 2020 page"});
  Json settings = {{"enabled", true},
                   {"provider", "custom"},
                   {"model", "m"},
                   {"endpoint", ai.url("/v1/chat/completions")},
                   {"api_key", " " + kKey + " "}};
  // The capture starts before the post and ends after the job has finished, so output from the
  // job's own thread is included. It is collected ahead of the ASSERT, which could otherwise leave
  // the test with the capture still running.
  testing::internal::CaptureStderr();
  core::Response r = core::call_route(
      analyze_route(),
      test::make_request(
          "POST", "/api/analyze",
          Json({{"reference_points",
                 {point(1, "smith2020", "Smith", "2020"), point(2, "zed1999", "Zed", "1999")}},
                {"ai_review", settings}})
              .dump()));
  std::string job_id = Json::parse(r.body)["job_id"];
  Json record = test::wait_for_job(jobs(), job_id);
  std::string captured = testing::internal::GetCapturedStderr();
  ASSERT_EQ(record["status"], "done") << record.dump(2);
  const Json& report = record["result"];
  EXPECT_EQ(report["ai_review"]["status"], "completed");
  EXPECT_EQ(report["ai_review"]["reviewed_count"], 2);
  // Smith 2020 was matched locally, so it is the FAIL reply that turns it red. Both points are
  // reviewed, including the one without a source, and the reply's tags are added after the local
  // ones.
  EXPECT_EQ(report["summary"]["red"], 2);
  EXPECT_EQ(report["reference_points"][0]["risk_tags"],
            Json({"合成演示库匹配", "AI 语义复核", "过度推断"}));
  ASSERT_EQ(ai.request_count(), 2u);
  for (const auto& req : ai.requests()) {
    EXPECT_EQ(req.header("Authorization"), "Bearer " + kKey);
    EXPECT_EQ(req.body.find(kKey), std::string::npos);
    EXPECT_EQ(req.target.find(kKey), std::string::npos);
  }
  expect_key_nowhere(jobs(), job_id, captured, {root_, app_});

  // A failing audit carrying the same settings reports its failure without the key.
  std::string failing_job = jobs().create_job("");
  testing::internal::CaptureStderr();
  // The point has no id, which makes the audit fail. The call runs the job to its end before
  // returning, so the record can be read at once without waiting. The log must name the job, so
  // the failure can be traced, but not the key.
  run_audit_job(services(), failing_job, Json::array({{{"citation_keys", {"x"}}}}), "", settings);
  captured = testing::internal::GetCapturedStderr();
  EXPECT_NE(captured.find(failing_job), std::string::npos);
  EXPECT_EQ(jobs().job_record(failing_job)->value("status", ""), "error");
  expect_key_nowhere(jobs(), failing_job, captured, {root_, app_});
}

}  // namespace
}  // namespace ck::audit
