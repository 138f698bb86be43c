// Exports of a small report with its insights, built in code: the JSON file, the CSV table a
// spreadsheet opens, and the Markdown and HTML documents, each fed hostile text.
#include "audit/export.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ck::audit {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The three bytes of the UTF-8 byte order mark. The CSV body has to start with them, and the tests
// drop them with substr(3) before parsing, or they would end up in the first header cell.
constexpr const char* kBom = "\xEF\xBB\xBF";
// One title that tries each document format: a tag for HTML, and a pipe, emphasis and a link for
// Markdown.
constexpr const char* kHostileTitle = "<script>alert(1)</script> | *Reading* [x](javascript:y)";
// Holds a comma, quotes and a line break, the characters that force a CSV field into quotes.
constexpr const char* kClaim =
    "Okafor, \"the reader\", found\nthat annotations were not permitted.";

// Builds one citation. The key is repeated in the sentence, the key list and the entry, and
// overall also serves as the status of the source check, so the two cannot disagree.
Json point(int id, const char* key, const char* overall, Json source) {
  Json p = Json::object();
  p["id"] = id;
  p["ai_output_text"] = std::string("… ") + key + " …";
  p["citation_keys"] = Json::array({key});
  p["citation_format"] = "author_year";
  p["reference_number"] = nullptr;
  p["reference_title"] = "";
  p["reference_doi"] = "";
  p["reference_entry"] = std::string(key) + " | entry <b>bold</b>";
  p["context_before"] = "";
  p["context_after"] = "";
  p["source"] = std::move(source);
  p["verification"] = Json{{"source_existence", {{"status", overall}, {"detail", "找到原文"}}}};
  p["overall"] = overall;
  p["risk_tags"] = Json::array();
  p["fix_suggestion"] = "无需修改。";
  return p;
}

// file and page are Json rather than a string and a number so that a citation without a match can
// pass null for both.
Json source(Json file, Json page, const char* type) {
  return Json{{"authors", "Okafor"},      {"year", 2019},        {"matched_pdf", std::move(file)},
              {"extracted_text", "snip"}, {"page_in_pdf", page}, {"source_type", type}};
}

// Two citations: Okafor, found on page 2 and used again later with a conflict; and a work
// without a source whose sentence starts like a spreadsheet formula.
Json fixture_report(const std::string& title = kHostileTitle) {
  // The order of these assignments matters: the JSON test expects audit_id to come out first,
  // while sorted keys would put ai_review before it.
  Json r = Json::object();
  r["audit_id"] = "CR-20261215203000";
  r["document_title"] = title;
  r["audited_at"] = "2026-12-15T20:30:00+08:00";
  r["verifiers"] = Json::array({"系统自动验证"});
  r["summary"] = Json{{"total", 2}, {"green", 1}, {"yellow", 0}, {"red", 1}, {"verdict", "结论"}};
  r["library_stats"] = Json{{"custom_count", 1}};
  r["ai_review"] = Json{{"enabled", false}, {"status", "disabled"}};
  r["reference_points"] = Json::array(
      {point(1, "Okafor2019", "green", source("okafor2019.pdf", 2, "custom_library_pdf")),
       point(2, "Hallam2016", "red", source(nullptr, nullptr, "no_local_match"))});
  return r;
}

Json support(const char* level, Json passages, Json conflicts = Json::array()) {
  return Json{{"level", level},
              {"score", 0.5},
              {"passages", std::move(passages)},
              {"conflicts", std::move(conflicts)}};
}

// The mark covers the first 11 characters, the length of "annotations". A text passed here
// therefore has to start with that word for the HTML test to find it inside <mark>.
Json passage(const char* text, int page) {
  return Json{{"pool", "custom"}, {"file", "okafor2019.pdf"},       {"page", page}, {"text", text},
              {"score", 0.9},     {"marks", Json::array({{0, 11}})}};
}

// index counts from 0 while the id of a reference point counts from 1, so insight 0 belongs to
// point 1.
Json insight(int index, const std::string& claim, Json support_json, Json uses = Json::array()) {
  return Json{{"index", index},
              {"claim", claim},
              {"support", std::move(support_json)},
              {"metadata_mismatches", Json::array()},
              {"candidates", Json::array()},
              {"uses", std::move(uses)}};
}

// second_claim becomes the sentence of the second citation, which is the last CSV row. Tests pass
// their own text here to see how one cell or one Markdown paragraph is escaped.
Json fixture_insights(const std::string& second_claim = "=SUM(A1) sleep helps memory.") {
  const Json conflict = Json::array(
      {{{"kind", "negation"}, {"claim", "were permitted"}, {"passage", "were not permitted"}}});
  // The later use of the first citation. Its claim carries a pipe and its passage a tag, so
  // escaping is also tested below the level of the citation itself.
  const Json use = {
      {"offset", 120},
      {"claim", "Later work | repeats that annotations were permitted."},
      {"support", support("partial", Json::array({passage("annotations <i>", 2)}), conflict)}};
  Json i = Json::object();
  i["job_id"] = "job-1";
  i["points"] = Json::array(
      {insight(0, kClaim,
               support("supported", Json::array({passage("annotations were not permitted", 2)})),
               Json::array({use})),
       insight(1, second_claim, support("no_source", Json::array()))});
  i["coverage"] = Json{
      {"uncited_references", Json::array({{{"number", 3}, {"text", "Unused, R. *2001* <b>"}}})},
      {"skipped_citations",
       Json::array({{{"text", "(Smith | al, 2020)"}, {"offset", 5}, {"reason", "格式特殊"}}})}};
  // Agrees with the points above: one later use, which has a conflict but is partly supported, so
  // it does not count as unsupported.
  i["uses_summary"] = Json{{"uses", 1}, {"unsupported", 0}, {"conflicting", 1}};
  return i;
}

// RFC 4180 strictly: rows end in CRLF, a quote inside a quoted field is doubled, and a bare CR
// or LF outside quotes is a fault.
Rows parse_csv(const std::string& text) {
  // Starts with one row of one empty field, and each CRLF opens another such row. Well-formed text
  // therefore ends with a spare empty row, which is checked and dropped at the end; empty text
  // gives no rows.
  Rows rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        // A doubled quote stands for one, so the second is skipped: "a""b" in quotes reads as a"b.
        // A single quote ends the quoted part instead.
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && field.empty()) {
      // A quote opens a quoted field only while the field is still empty; later in an unquoted
      // field it falls to the last branch and is reported.
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
      // Steps over the LF of the pair, which would otherwise reach the last branch and be reported
      // as bare.
      ++i;
      rows.emplace_back(1);
    } else {
      EXPECT_NE(c, '\n') << "bare LF at " << i;
      EXPECT_NE(c, '"') << "quote inside an unquoted field at " << i;
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "unterminated quoted field";
  EXPECT_EQ(rows.back(), std::vector<std::string>(1)) << "the last row lacks its CRLF";
  rows.pop_back();
  return rows;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after each match, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(ExportTest, FormatsNameTheirFileAndType) {
  struct Case {
    const char* name;
    // nullopt marks a name that must be refused; the other two columns are then not read. Names
    // match exactly, so "JSON" and "markdown" are no formats.
    std::optional<ExportFormat> format;
    const char* content_type;
    const char* file_name;
  };
  const Case cases[] = {
      {"json", ExportFormat::kJson, "application/json; charset=utf-8", "CR-20261215203000.json"},
      {"csv", ExportFormat::kCsv, "text/csv; charset=utf-8", "CR-20261215203000.csv"},
      {"md", ExportFormat::kMarkdown, "text/markdown; charset=utf-8", "CR-20261215203000.md"},
      {"html", ExportFormat::kHtml, "text/html; charset=utf-8", "CR-20261215203000.html"},
      {"JSON", std::nullopt, "", ""},
      {"markdown", std::nullopt, "", ""},
      {"", std::nullopt, "", ""},
      {"pdf", std::nullopt, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ASSERT rather than EXPECT: a wrong result ends the test before the format is used to render.
    ASSERT_EQ(export_format_of(c.name), c.format);
    if (!c.format) continue;
    const ExportFile file = render_export(*c.format, fixture_report(), fixture_insights());
    EXPECT_EQ(file.content_type, c.content_type);
    EXPECT_EQ(file.file_name, c.file_name);
    EXPECT_FALSE(file.body.empty());
  }
  // An id a file system would refuse still gives a usable name.
  Json odd = fixture_report();
  // Both slashes and the colon become underscores while the dots stay, which leaves no path
  // separator in the name.
  odd["audit_id"] = "../a/b:c";
  EXPECT_EQ(render_export(ExportFormat::kCsv, odd).file_name, ".._a_b_c.csv");
  // With no id to build on, the name falls back to a fixed "audit-report" plus the extension.
  odd.erase("audit_id");
  EXPECT_EQ(render_export(ExportFormat::kMarkdown, odd).file_name, "audit-report.md");
}

TEST(ExportTest, JsonIsTheStoredReportWithInsightsLast) {
  const Json report = fixture_report();
  const Json insights = fixture_insights();
  const Json with = core::parse_json(render_export(ExportFormat::kJson, report, insights).body);
  Json expected = report;
  expected["insights"] = insights;
  EXPECT_EQ(with, expected);
  EXPECT_EQ(with.items().begin().key(), "audit_id");
  EXPECT_EQ((--with.end()).key(), "insights");
  // Without insights the file is the report itself, indented, its keys in their stored order.
  const std::string alone = render_export(ExportFormat::kJson, report).body;
  // The text equals the plain dump of the report, so no empty or null "insights" key is added.
  EXPECT_EQ(alone, core::dump_pretty(report));
  EXPECT_NE(alone.find("\n  \"document_title\": \"<script>"), std::string::npos);
}

TEST(ExportTest, CsvIsATableASpreadsheetReadsSafely) {
  const std::string body =
      render_export(ExportFormat::kCsv, fixture_report(), fixture_insights()).body;
  // rfind with position 0 can match only at the very start, so this is a test for a prefix.
  ASSERT_EQ(body.rfind(kBom, 0), 0u);
  const Rows rows = parse_csv(body.substr(3));
  ASSERT_EQ(rows.size(), 4u) << body;  // header, two citations, one later use
  EXPECT_EQ(rows[0],
            (std::vector<std::string>{"序号", "引用处", "引用", "引用句", "等级", "核验说明",
                                      "匹配文件", "页码", "支持程度", "最佳原文段落", "冲突"}));
  for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());

  // The claim with a comma, quotes and a line break comes back whole.
  EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "首次引用", "Okafor2019", kClaim, "PASS",
                                               "找到原文", "okafor2019.pdf", "2", "支持",
                                               "annotations were not permitted", ""}));
  // Looks at the raw bytes as well, because parse_csv has already undone the doubling of the
  // quotes.
  EXPECT_NE(body.find("\"Okafor, \"\"the reader\"\", found\nthat"), std::string::npos);
  // The later use follows its citation, with its own support and conflict in words.
  EXPECT_EQ(rows[2][0], "1");
  // The first use has the row of the citation itself, so the first entry in uses is the second
  // place and the numbering starts at 2.
  EXPECT_EQ(rows[2][1], "第 2 处引用");
  EXPECT_EQ(rows[2][3], "Later work | repeats that annotations were permitted.");
  EXPECT_EQ(rows[2][8], "部分支持");
  EXPECT_EQ(rows[2][9], "annotations <i>");
  EXPECT_EQ(rows[2][10], "说法相反：原文为“were not permitted”，引用句为“were permitted”");
  // A sentence that starts like a formula is text.
  EXPECT_EQ(rows[3][3], "'=SUM(A1) sleep helps memory.");
  EXPECT_EQ(rows[3][4], "FAIL");
  // The null file name of the fixture gives an empty cell, not the word "null".
  EXPECT_EQ(rows[3][6], "");
  EXPECT_EQ(rows[3][8], "无来源");
}

TEST(ExportTest, CsvNeutralisesEveryFormulaStart) {
  struct Case {
    std::string claim;
    std::string cell;
  };
  // Tab and carriage return count as formula starts beside the four signs. A sign further in, a
  // leading apostrophe and an empty cell stay as they are, so "a=1" gains nothing and "'quoted"
  // gets no second apostrophe.
  const Case cases[] = {
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-2 readers", "'-2 readers"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tindented", "'\tindented"},
      {"\rreturn", "'\rreturn"},
      {"a=1", "a=1"},
      {"'quoted", "'quoted"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.claim);
    const std::string body =
        render_export(ExportFormat::kCsv, fixture_report(), fixture_insights(c.claim)).body;
    const Rows rows = parse_csv(body.substr(3));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3][3], c.cell);
  }
}

TEST(ExportTest, CsvWithoutInsightsHasOneRowPerCitation) {
  Json report = fixture_report();
  // A numbered citation reads as its number and the key its entry gave.
  report["reference_points"][0]["reference_number"] = 1;
  report["reference_points"][1]["reference_number"] = 2;
  report["reference_points"][1]["citation_format"] = "numeric";
  // Only the first key is shown beside the number, so the cell reads "[2] hallam2016" and "ref2"
  // is left out.
  report["reference_points"][1]["citation_keys"] = Json::array({"hallam2016", "ref2"});
  const Rows rows = parse_csv(render_export(ExportFormat::kCsv, report).body.substr(3));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1][1], "首次引用");
  EXPECT_EQ(rows[1][2], "Okafor2019") << "an author-year citation reads as its key";
  // Without insights there is no claim, so the sentence column falls back to ai_output_text.
  EXPECT_EQ(rows[1][3], "… Okafor2019 …");
  EXPECT_EQ(rows[1][8], "");
  EXPECT_EQ(rows[2][2], "[2] hallam2016");
}

TEST(ExportTest, MarkdownEscapesUserText) {
  const std::string md =
      render_export(ExportFormat::kMarkdown, fixture_report(), fixture_insights()).body;
  EXPECT_EQ(md.find("<script>"), std::string::npos) << md;
  EXPECT_EQ(md.find("<b>"), std::string::npos);
  // Escaping the square brackets is enough to stop the link, so the round ones stay plain.
  EXPECT_EQ(md.rfind("# 审验报告：\\<script\\>alert(1)\\</script\\> \\| \\*Reading\\* "
                     "\\[x\\](javascript:y)\n",
                     0),
            0u)
      << md;
  EXPECT_NE(md.find("Later work \\| repeats"), std::string::npos);
  EXPECT_NE(md.find("Unused, R. \\*2001\\* \\<b\\>"), std::string::npos);
  // Each citation and each later use is its own heading; a line break inside a claim stays
  // inside its paragraph.
  EXPECT_EQ(count_of(md, "\n### "), 2u);
  EXPECT_EQ(count_of(md, "\n#### 第 2 处引用"), 1u);
  EXPECT_NE(md.find("**引用句**：Okafor, \"the reader\", found that annotations"),
            std::string::npos);
  EXPECT_NE(md.find("> annotations were not permitted\n"), std::string::npos);
  EXPECT_NE(md.find("PASS 表示在本地找到了与引用相符的原文"), std::string::npos);
  EXPECT_NE(md.find("## 没有被引用的参考文献（1）"), std::string::npos);
  EXPECT_NE(md.find("## 没能识别的疑似引用（1）"), std::string::npos);

  // A user text that would open a list, a quote or a numbered item where it starts a line.
  const std::pair<std::string, std::string> starts[] = {
      {"- item", "\\- item"},     {"+ item", "\\+ item"}, {"> quote", "\\> quote"},
      {"12. item", "12\\. item"}, {"# head", "\\# head"}, {"1) item", "1\\) item"},
  };
  for (const auto& [title, shown] : starts) {
    SCOPED_TRACE(title);
    const std::string doc =
        render_export(ExportFormat::kMarkdown, fixture_report(), fixture_insights(title)).body;
    // In "12. item" the backslash goes before the dot, not the digit, because Markdown lets a
    // backslash escape punctuation only.
    EXPECT_NE(doc.find("**引用句**：" + shown + "\n"), std::string::npos) << doc;
  }
}

TEST(ExportTest, HtmlIsOneSelfContainedEscapedPage) {
  const std::string html =
      render_export(ExportFormat::kHtml, fixture_report(), fixture_insights()).body;
  ASSERT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"), std::string::npos);
  // Every user text is escaped; nothing runs and nothing is fetched.
  for (const char* absent : {"<script", "<b>", "<i>", "javascript:y\"", "src=", "href=", "<link",
                             "@import", "url(", "http://", "https://"}) {
    // "javascript:y" may appear as harmless text from the title; only with a closing quote behind
    // it would it be the end of an attribute.
    EXPECT_EQ(html.find(absent), std::string::npos) << absent;
  }
  // The pipe and the asterisks stay as they are, since they mean nothing in HTML.
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; | *Reading*"), std::string::npos);
  // The rest of the passage is escaped while the mark tags stay real, so escaping has to treat the
  // text and the tags apart.
  EXPECT_NE(html.find("<mark>annotations</mark> &lt;i&gt;"), std::string::npos);
  EXPECT_NE(html.find("Okafor, &quot;the reader&quot;, found"), std::string::npos);
  // The claim's words are marked in the passage; printing keeps a citation on one page.
  EXPECT_NE(html.find("<mark>annotations</mark> were not permitted"), std::string::npos);
  EXPECT_NE(html.find("prefers-color-scheme:dark"), std::string::npos);
  EXPECT_NE(html.find("size:A4"), std::string::npos);
  EXPECT_NE(html.find("break-inside:avoid"), std::string::npos);
  // The class value is left open at the end so that a further class on the card does not break the
  // count.
  EXPECT_EQ(count_of(html, "<section class=\"card citation"), 2u);
  EXPECT_EQ(count_of(html, "<div class=\"use\">"), 1u);
  EXPECT_NE(html.find("第 2 处引用"), std::string::npos);
  EXPECT_NE(html.find("说法相反：原文为“were not permitted”"), std::string::npos);
}

TEST(ExportTest, DocumentsWithoutInsightsShowTheReportAlone) {
  for (ExportFormat format : {ExportFormat::kMarkdown, ExportFormat::kHtml}) {
    const std::string body = render_export(format, fixture_report("Plain")).body;
    EXPECT_NE(body.find("Okafor2019"), std::string::npos);
    EXPECT_NE(body.find("snip"), std::string::npos) << "the report's own evidence snippet";
    EXPECT_EQ(body.find("没有被引用的参考文献"), std::string::npos);
    // This part of the label is shared by later uses of any number, so none may appear when there
    // are no insights.
    EXPECT_EQ(body.find("处引用"), std::string::npos);
  }
}

}  // namespace
}  // namespace ck::audit
