/*
 * Turns the JSON of a report and of its insights into the plain structs the renderers print.
 * view_of files the insight points by their index, then has citation_of build one Citation per
 * reference point with the insight filed under the same position, or none. Small readers at the
 * top turn a missing or wrongly typed field into "", 0 or an empty list, so a partial report still
 * gives a view. Insights that are no object leave the support counts, uses line, uncited and
 * skipped lists empty, and every citation then shows the report's own passage as its one
 * occurrence.
 */
#include "audit/export_view.h"

#include <array>
#include <map>

namespace ck::audit::export_view {

namespace {

// Gives a shared null for a missing key or a non-object, so lookups can be chained without checks
// between them. Otherwise the reference points into obj, which has to outlive it.
const Json& member(const Json& obj, const char* key) {
  static const Json kNull = nullptr;
  if (!obj.is_object()) return kNull;
  auto it = obj.find(key);
  return it == obj.end() ? kNull : *it;
}

// A scalar as the report would print it; "" for null, lists and objects.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer() || value.is_number_unsigned()) return value.dump();
  if (value.is_number_float()) return core::value_text(value, core::TextStyle::kRecord);
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return "";
}

std::string text_of(const Json& obj, const char* key) { return text_of(member(obj, key)); }

// A fraction is cut toward zero, so 2.9 counts as 2; a number stored as a string counts as 0.
long long count_of(const Json& obj, const char* key) {
  const Json& value = member(obj, key);
  return value.is_number() ? value.get<long long>() : 0;
}

const Json& array_of(const Json& obj, const char* key) {
  static const Json kEmpty = Json::array();
  const Json& value = member(obj, key);
  return value.is_array() ? value : kEmpty;
}

// Checked before a value is read as std::size_t, where -1 would wrap round to a huge index.
bool is_position(const Json& value) {
  return value.is_number_integer() && value.get<long long>() >= 0;
}

// The order here is the order in which view_of lists the support counts, which is why this is an
// array and not a sorted map.
constexpr std::array<std::pair<const char*, const char*>, 5> kLevels = {{
    {"supported", "支持"},
    {"partial", "部分支持"},
    {"unsupported", "未支持"},
    {"no_text", "无文本层"},
    {"no_source", "无来源"},
}};

const std::map<std::string, std::pair<std::string, std::string>>& grades() {
  static const std::map<std::string, std::pair<std::string, std::string>> kGrades = {
      {"green", {"PASS", "可采信"}},
      {"yellow", {"REVIEW", "需复核"}},
      {"red", {"FAIL", "高风险"}},
  };
  return kGrades;
}

std::string source_kind_words(const std::string& type) {
  static const std::map<std::string, std::string> kKinds = {
      {"local_pdf", "合成演示 PDF"},
      {"zotero_indexed_pdf", "Zotero 快速索引"},
      {"custom_library_pdf", "自定义 PDF 库"},
      {"zotero_pdf", "Zotero PDF 库"},
      {"png_evidence", "页面扫描"},
      {"no_local_match", "未找到本地证据"},
  };
  auto it = kKinds.find(type);
  return it == kKinds.end() ? type : it->second;
}

// A missing status reads as 未启用 and an unknown one is shown as it stands. With status completed,
// enabled true, provider P, model M, 3 reviewed, 1 failed and no skipped_count, the line is "AI
// 语义复核：已完成（P · M），已复核 3 条，失败 1".
std::string ai_line_of(const Json& ai) {
  static const std::map<std::string, std::string> kStates = {{"disabled", "未启用"},
                                                             {"missing_key", "缺少 API Key"},
                                                             {"completed", "已完成"},
                                                             {"error", "出错"}};
  const std::string status = text_of(ai, "status");
  auto it = kStates.find(status);
  std::string line = "AI 语义复核：" + (it != kStates.end() ? it->second
                                        : status.empty()    ? "未启用"
                                                            : status);
  if (member(ai, "enabled") == true) {
    std::string who = text_of(ai, "provider");
    const std::string model = text_of(ai, "model");
    if (!model.empty()) who += (who.empty() ? "" : " · ") + model;
    if (!who.empty()) line += "（" + who + "）";
    line += "，已复核 " + std::to_string(count_of(ai, "reviewed_count")) + " 条";
    // The skipped part appears when the field holds a number, even 0; the reviewed and failed
    // counts are printed as 0 when they are missing.
    if (member(ai, "skipped_count").is_number()) {
      line += "，跳过 " + std::to_string(count_of(ai, "skipped_count"));
    }
    line += "，失败 " + std::to_string(count_of(ai, "failed_count"));
  }
  const std::string message = text_of(ai, "message");
  if (!message.empty()) line += "。" + message;
  return line;
}

std::string conflict_words(const Json& conflict) {
  const std::string head = text_of(conflict, "kind") == "number" ? "数字不符：" : "说法相反：";
  return head + "原文为“" + text_of(conflict, "passage") + "”，引用句为“" +
         text_of(conflict, "claim") + "”";
}

std::string mismatch_words(const Json& m) {
  const std::string field = text_of(m, "field");
  const std::string what = field == "year"     ? "引用年份 "
                           : field == "author" ? "引用作者 "
                                               : "引用为 ";
  return "元数据不符：" + what + text_of(m, "cited") + "，PDF 显示 " + text_of(m, "found");
}

// Takes the first passage as the best, so the order of the list matters. Nothing comes back when
// the list is empty or its first item is no object.
std::optional<Passage> best_passage(const Json& support) {
  const Json& passages = array_of(support, "passages");
  if (passages.empty() || !passages[0].is_object()) return std::nullopt;
  const Json& p = passages[0];
  Passage out;
  out.file = text_of(p, "file");
  out.page = count_of(p, "page");
  out.text = text_of(p, "text");
  for (const Json& mark : array_of(p, "marks")) {
    // A bad mark is dropped and the passage kept: [4, 9] passes, while [4] and [-1, 9] do not.
    if (mark.is_array() && mark.size() == 2 && is_position(mark[0]) && is_position(mark[1])) {
      out.marks.emplace_back(mark[0].get<std::size_t>(), mark[1].get<std::size_t>());
    }
  }
  // Support graded no_source can still carry passages, found by searching the whole library.
  out.from_library = text_of(support, "level") == "no_source";
  return out;
}

// A null support is accepted: the level stays "", with no passage and no conflicts.
Occurrence occurrence_of(int number, const std::string& claim, const Json& support) {
  Occurrence o;
  o.number = number;
  o.claim = claim;
  o.level = text_of(support, "level");
  o.best = best_passage(support);
  for (const Json& c : array_of(support, "conflicts")) o.conflicts.push_back(conflict_words(c));
  return o;
}

// How the citation reads in the table: "[3] smith2020" for a numbered one, else its keys, else
// the author and year of its source.
std::string citation_words(const Json& point) {
  // An author-year citation carries its entry's place in the list too; only a numbered one
  // reads as that number.
  const std::string format = text_of(point, "citation_format");
  const std::string number =
      format.starts_with("numeric") ? text_of(point, "reference_number") : std::string();
  std::string keys;
  for (const Json& key : array_of(point, "citation_keys")) {
    const std::string k = text_of(key);
    // A key such as "ref3" beside number 3 would repeat the number. Keys ref3 and smith2020
    // therefore read "[3] smith2020", and ref3 alone reads "[3]".
    if (k.empty() || (!number.empty() && k == "ref" + number)) continue;
    keys += (keys.empty() ? "" : "; ") + k;
  }
  if (!number.empty()) return "[" + number + "]" + (keys.empty() ? "" : " " + keys);
  if (!keys.empty()) return keys;
  const Json& source = member(point, "source");
  std::string who = text_of(source, "authors");
  const std::string year = text_of(source, "year");
  if (!year.empty()) who += (who.empty() ? "" : " ") + year;
  return who;
}

// insight may be null; index counts from 0, so a point without an id is numbered index + 1.
Citation citation_of(const Json& point, std::size_t index, const Json* insight) {
  const Json& source = member(point, "source");
  Citation c;
  c.number = text_of(point, "id");
  if (c.number.empty()) c.number = std::to_string(index + 1);
  c.citation = citation_words(point);
  const std::string overall = text_of(point, "overall");
  auto grade = grades().find(overall);
  // A missing or unknown overall value becomes "unverified", so grade_key stays within the four
  // keys the renderers know.
  c.grade_key = grade == grades().end() ? "unverified" : overall;
  c.grade = grade == grades().end() ? "未核验" : grade->second.first;
  c.note = text_of(member(member(point, "verification"), "source_existence"), "detail");
  const Json& ai = member(point, "ai_review");
  if (ai.is_object()) {
    auto ai_grade = grades().find(text_of(ai, "status"));
    std::string words = "AI 复核";
    if (ai_grade != grades().end()) words += " " + ai_grade->second.first;
    const std::string detail = text_of(ai, "detail");
    if (!detail.empty()) words += "：" + detail;
    // The AI verdict follows the reason for the grade in one note: "题名相符。" and "AI 复核 PASS" become
    // "题名相符；AI 复核 PASS". With no reason, the AI words stand alone.
    c.note = joined_clauses({c.note, words});
  }
  c.file = text_of(source, "matched_pdf");
  c.page = text_of(source, "page_in_pdf");
  c.source_kind = source_kind_words(text_of(source, "source_type"));
  c.reference_entry = text_of(point, "reference_entry");
  c.snippet = text_of(source, "extracted_text");
  const std::string fix = text_of(point, "fix_suggestion");
  // The report's stock sentence for "no change needed" is treated like an empty suggestion.
  if (!fix.empty() && fix != "无需修改。") c.fix = fix;

  if (insight != nullptr) {
    for (const Json& m : array_of(*insight, "metadata_mismatches")) {
      c.mismatches.push_back(mismatch_words(m));
    }
    c.occurrences.push_back(
        occurrence_of(1, text_of(*insight, "claim"), member(*insight, "support")));
    // The first citation took number 1 above, so the later uses count from 2 in the order the
    // insights list them.
    int number = 2;
    for (const Json& use : array_of(*insight, "uses")) {
      c.occurrences.push_back(
          occurrence_of(number++, text_of(use, "claim"), member(use, "support")));
    }
  } else {
    // Without the evidence engine the passage cut around the citation stands for its sentence.
    c.occurrences.push_back(occurrence_of(1, text_of(point, "ai_output_text"), Json(nullptr)));
  }
  return c;
}

}  // namespace

std::string joined_clauses(const std::vector<std::string>& clauses) {
  constexpr std::string_view kFullStop = "。";
  std::string out;
  for (const std::string& clause : clauses) {
    if (clause.empty()) continue;
    if (!out.empty()) {
      // The stop is several bytes long in UTF-8, so its full size is cut off. The last clause
      // keeps its stop, as nothing follows it.
      if (out.ends_with(kFullStop)) out.resize(out.size() - kFullStop.size());
      out += "；";
    }
    out += clause;
  }
  return out;
}

// An unknown level comes back unchanged, and so does the "" of an occurrence without insights.
std::string level_words(const std::string& level) {
  for (const auto& [key, words] : kLevels) {
    if (level == key) return words;
  }
  return level;
}

std::string occurrence_words(int number) {
  return number <= 1 ? "首次引用" : "第 " + std::to_string(number) + " 处引用";
}

Report view_of(const Json& report, const Json& insights) {
  Report r;
  r.audit_id = text_of(report, "audit_id");
  r.title = text_of(report, "document_title");
  if (r.title.empty()) r.title = "未命名文稿";
  r.audited_at = text_of(report, "audited_at");
  const Json& summary = member(report, "summary");
  r.verdict = text_of(summary, "verdict");
  r.total = count_of(summary, "total");
  r.green = count_of(summary, "green");
  r.yellow = count_of(summary, "yellow");
  r.red = count_of(summary, "red");
  r.ai_line = ai_line_of(member(report, "ai_review"));

  r.has_insights = insights.is_object();
  // Holds pointers into insights, good for this call. When two insight points give the same index,
  // the later one replaces the earlier.
  std::map<std::size_t, const Json*> by_index;
  for (const Json& insight : array_of(insights, "points")) {
    const Json& index = member(insight, "index");
    if (is_position(index)) by_index[index.get<std::size_t>()] = &insight;
  }
  const Json& points = array_of(report, "reference_points");
  for (std::size_t i = 0; i < points.size(); ++i) {
    auto it = by_index.find(i);
    r.citations.push_back(citation_of(points[i], i, it == by_index.end() ? nullptr : it->second));
  }
  if (!r.has_insights) return r;

  std::map<std::string, long long> counts;
  // Counts the first citation's support of every filed insight point; later uses are summed up
  // separately in uses_line.
  for (const auto& [i, insight] : by_index) ++counts[text_of(member(*insight, "support"), "level")];
  for (const auto& [key, words] : kLevels) {
    // Levels with no points are left out, as are levels that kLevels does not name.
    if (counts[key] > 0) r.support_counts.emplace_back(words, counts[key]);
  }
  const Json& uses = member(insights, "uses_summary");
  if (count_of(uses, "uses") > 0) {
    r.uses_line = "同一文献另有 " + std::to_string(count_of(uses, "uses")) + " 处引用，其中 " +
                  std::to_string(count_of(uses, "unsupported")) + " 处未支持、" +
                  std::to_string(count_of(uses, "conflicting")) + " 处与原文矛盾。";
  }
  const Json& coverage = member(insights, "coverage");
  for (const Json& ref : array_of(coverage, "uncited_references")) {
    const std::string number = text_of(ref, "number");
    // An entry without a number gets an empty label instead of "[]".
    r.uncited.push_back({number.empty() ? "" : "[" + number + "]", text_of(ref, "text")});
  }
  for (const Json& s : array_of(coverage, "skipped_citations")) {
    r.skipped.push_back({text_of(s, "reason"), text_of(s, "text")});
  }
  return r;
}

}  // namespace ck::audit::export_view
