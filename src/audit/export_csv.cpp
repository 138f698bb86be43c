// The report as a table for spreadsheet programs: one row per citation, then one per later use
// of the same work.
#include <array>

#include "audit/export_view.h"

namespace ck::audit::export_view {

namespace {

// Spreadsheet programs open UTF-8 as such only after a byte-order mark.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::array<const char*, 11> kHeader = {"序号",     "引用处",       "引用",     "引用句",
                                                 "等级",     "核验说明",     "匹配文件", "页码",
                                                 "支持程度", "最佳原文段落", "冲突"};

// A field a spreadsheet would run as a formula starts with an apostrophe instead; text from a
// manuscript or a PDF must never execute when the file is opened.
std::string neutralised(std::string field) {
  if (!field.empty() &&
      std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos) {
    field.insert(field.begin(), '\'');
  }
  return field;
}

std::string csv_field(const std::string& text) {
  const std::string field = neutralised(text);
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

template <typename Fields>
void append_row(std::string& out, const Fields& fields) {
  bool first = true;
  for (const auto& field : fields) {
    if (!first) out += ',';
    out += csv_field(field);
    first = false;
  }
  out += "\r\n";
}

std::string passage_cell(const std::optional<Passage>& best) {
  if (!best) return "";
  if (!best->from_library) return best->text;
  // A citation without a source: the passage comes from another document of the library.
  std::string where = best->file;
  if (best->page > 0) where += " 第 " + std::to_string(best->page) + " 页";
  return "（文献库中最接近的段落：" + where + "）" + best->text;
}

std::string page_cell(const Citation& c, const Occurrence& o) {
  if (o.number == 1 && !c.page.empty()) return c.page;
  if (o.best && !o.best->from_library && o.best->page > 0) return std::to_string(o.best->page);
  return "";
}

}  // namespace

std::string csv_of(const Report& report) {
  std::string out(kByteOrderMark);
  append_row(out, kHeader);
  for (const Citation& c : report.citations) {
    std::vector<std::string> notes{c.note};
    notes.insert(notes.end(), c.mismatches.begin(), c.mismatches.end());
    for (const Occurrence& o : c.occurrences) {
      const std::array<std::string, 11> row = {c.number,
                                               occurrence_words(o.number),
                                               c.citation,
                                               o.claim,
                                               c.grade,
                                               joined_clauses(notes),
                                               c.file,
                                               page_cell(c, o),
                                               level_words(o.level),
                                               passage_cell(o.best),
                                               joined_clauses(o.conflicts)};
      append_row(out, row);
    }
  }
  return out;
}

}  // namespace ck::audit::export_view
