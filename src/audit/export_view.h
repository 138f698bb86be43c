#pragma once
// What an export shows of a report and its insights, picked once so that the table, the
// Markdown and the HTML page agree on every word. Internal to the export renderers.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_style.h"

namespace ck::audit::export_view {

using core::Json;

struct Passage {
  std::string file;
  long long page = 0;  // 0: unknown
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> marks;  // code points into text
  // Found elsewhere in the library for a citation without a source, not in its own source.
  bool from_library = false;
};

// One place in the manuscript that cites the work: the first citation, then each later use.
struct Occurrence {
  int number = 1;     // 1: the first citation
  std::string claim;  // the citing sentence
  std::string level;  // support level key; "" without insights
  std::optional<Passage> best;
  std::vector<std::string> conflicts;  // in words
};

struct Citation {
  std::string number;     // the report's id of the point
  std::string citation;   // how the citation reads: its keys, else author and year
  std::string grade_key;  // green | yellow | red | unverified
  std::string grade;      // PASS | REVIEW | FAIL | 未核验
  std::string note;       // why the grade
  std::string file;       // the matched PDF, "" when none
  std::string page;       // the page of the report's snippet, "" when none
  std::string source_kind;
  std::string reference_entry;
  std::string snippet;  // the report's evidence text
  std::vector<std::string> mismatches;
  std::string fix;  // "" when nothing to fix
  std::vector<Occurrence> occurrences;
};

struct Listed {
  std::string label;  // "[3]" or a reason
  std::string text;
};

struct Report {
  std::string audit_id;
  std::string title;
  std::string audited_at;
  std::string verdict;
  long long total = 0, green = 0, yellow = 0, red = 0;
  std::string ai_line;
  bool has_insights = false;
  std::vector<std::pair<std::string, long long>> support_counts;  // level words, in order
  std::string uses_line;                                          // "" when no later uses
  std::vector<Citation> citations;
  std::vector<Listed> uncited;
  std::vector<Listed> skipped;
};

Report view_of(const Json& report, const Json& insights);

// The words of a support level: 支持 / 部分支持 / 不支持 / 无文本 / 无来源.
std::string level_words(const std::string& level);
// The clauses joined by "；", a clause's own full stop dropped before it; empty ones left out.
std::string joined_clauses(const std::vector<std::string>& clauses);
// "首次引用" | "第 N 处引用".
std::string occurrence_words(int number);

// Text of the legend that says what a grade and a support level each mean.
inline constexpr const char* kLegendGrade =
    "PASS / REVIEW / FAIL 看来源：PASS 表示在本地找到了与引用相符的原文（作者、年份、题名对得上），"
    "REVIEW 表示需要人工复核，FAIL 表示没有找到可采信的来源。评级不逐句比对内容。";
inline constexpr const char* kLegendSupport =
    "原文支持看内容：把引用句与原文逐段比对，说明原文段落是否支持这句话——支持、部分支持、"
    "未支持；无文本层表示 PDF 没有文字层，无来源表示本地没有这篇原文。";

// The renderers behind render_export.
std::string csv_of(const Report& report);
std::string markdown_of(const Report& report);
std::string html_of(const Report& report);

}  // namespace ck::audit::export_view
