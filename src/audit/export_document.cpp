// The report as a document to read: Markdown, and one self-contained HTML page that prints on
// A4. Both say the same things in the same order.
#include <cctype>
#include <string_view>

#include "audit/export_view.h"
#include "core/utf.h"

namespace ck::audit::export_view {

namespace {

// Replaces the first "T" with a space, so "2024-05-01T10:00:00" reads "2024-05-01 10:00:00".
// Nothing is converted: a zone suffix stays as it is, and an empty time becomes a dash.
std::string shown_time(std::string time) {
  const std::size_t t = time.find('T');
  if (t != std::string::npos) time[t] = ' ';
  return time.empty() ? "—" : time;
}

// The total is a field of its own and not the sum of the three grades, so the numbers need not add
// up when a citation has some other grade.
std::string counts_line(const Report& r) {
  return "PASS " + std::to_string(r.green) + " · REVIEW " + std::to_string(r.yellow) + " · FAIL " +
         std::to_string(r.red) + " · 共 " + std::to_string(r.total) + " 条引用";
}

// Joins the pairs in their stored order: counts of 2 for "A" and 1 for "B" give "A 2 · B 1".
// Without counts the line is empty, and both callers leave out its label in that case.
std::string support_line(const Report& r) {
  std::string line;
  for (const auto& [words, count] : r.support_counts) {
    line += (line.empty() ? "" : " · ") + words + " " + std::to_string(count);
  }
  return line;
}

std::string where_of(const Passage& p) {
  std::string where = p.file;
  // A page of 0 or less means no page is shown. The inner brackets build the page text as a
  // std::string first; without them two character pointers would be added, which does not compile.
  // With neither file nor page the result is empty and callers drop the surrounding brackets.
  if (p.page > 0) where += (where.empty() ? "" : " ") + ("第 " + std::to_string(p.page) + " 页");
  return where;
}

// A library passage comes from a document other than the cited work, so its caption must not
// present it as the source's own text.
std::string passage_caption(const Passage& p) {
  return p.from_library ? "文献库中最接近这句话的段落" : "最相关的原文段落";
}

// Without a matched file only the kind of source is left to show, and that may be empty too. The
// page is text here, not a number, so it is tested for emptiness instead of being compared with 0.
std::string evidence_line(const Citation& c) {
  if (c.file.empty()) return c.source_kind;
  std::string line = c.file;
  if (!c.page.empty()) line += "，第 " + c.page + " 页";
  if (!c.source_kind.empty()) line += "（" + c.source_kind + "）";
  return line;
}

// "#<number> <grade> · <support level>", the number written out by `escape`.
template <typename Escape>
std::string heading_of(const Citation& c, Escape escape) {
  // Only the number goes through escape; the grade and the level words are added as they are. With
  // md, the number "[12]" becomes "\[12\]", which keeps it from being read as a link. The level is
  // that of the first occurrence and is left out when there is none.
  std::string head = "#" + escape(c.number) + " " + c.grade;
  if (!c.occurrences.empty() && !c.occurrences.front().level.empty()) {
    head += " · " + level_words(c.occurrences.front().level);
  }
  return head;
}

// ---- Markdown ----

// User text inside a line: every character Markdown reads as markup is escaped, line breaks
// become spaces, and a start that would open a list, quote or heading is escaped too.
std::string md(std::string_view text) {
  // Bytes from 0x80 up count as word characters, so an underscore between Chinese characters in a
  // file name stays readable too. An index past the end gives false, which lets callers ask about
  // i + 1 on the last character.
  auto word = [&](std::size_t i) {
    return i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                               static_cast<unsigned char>(text[i]) >= 0x80);
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // A line break would end the heading, list item or quote that the text stands in. Each break
      // character gives its own space, so "\r\n" becomes two.
      out += ' ';
      continue;
    }
    // A "_" inside a word (file names) and a "&" that cannot start an entity stay readable.
    const bool inner_underscore = c == '_' && i > 0 && word(i - 1) && word(i + 1);
    // An entity starts with "&" and then a letter or "#". So "A & B" stays as it is, while "R&D"
    // becomes "R\&D".
    const bool plain_ampersand =
        c == '&' &&
        !(i + 1 < text.size() &&
          (std::isalpha(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '#'));
    if (std::string_view("\\`*_[]<>|~#&!").find(c) != std::string_view::npos && !inner_underscore &&
        !plain_ampersand) {
      out += '\\';
    }
    out += c;
  }
  // These marks matter only at the start, so they are handled once, on the escaped text; "#", ">"
  // and "*" already have their backslash by now. "1. Intro" has one leading digit followed by a
  // dot and becomes "1\. Intro", which is no longer a numbered list. "2020" is digits to the end,
  // so nothing is found after them and it stays unchanged.
  const std::size_t digits = out.find_first_not_of("0123456789");
  if (!out.empty() && std::string_view("-+=").find(out.front()) != std::string_view::npos) {
    out.insert(out.begin(), '\\');
  } else if (digits != std::string::npos && digits > 0 &&
             (out[digits] == '.' || out[digits] == ')')) {
    out.insert(digits, "\\");
  }
  return out;
}

void md_passage(std::string& out, const Passage& p) {
  const std::string where = where_of(p);
  out +=
      "**" + passage_caption(p) + "**" + (where.empty() ? "" : "（" + md(where) + "）") + "：\n\n";
  // One "> " is enough for a passage of any length, because md leaves no line breaks in it. The
  // claim's marked words are not shown in this format.
  out += "> " + md(p.text) + "\n\n";
}

void md_conflicts(std::string& out, const std::vector<std::string>& conflicts) {
  if (conflicts.empty()) return;
  out += "**与原文矛盾**：\n\n";
  for (const std::string& c : conflicts) out += "- " + md(c) + "\n";
  // The blank line closes the list; without it the paragraph that follows could be read as part of
  // the last item.
  out += "\n";
}

void md_citation(std::string& out, const Citation& c) {
  out += "### " + heading_of(c, md);
  if (!c.citation.empty()) out += " — " + md(c.citation);
  out += "\n\n";
  // The first occurrence is told within the citation's own block, and the loop at the end gives
  // each later one a smaller heading. A citation may have no occurrences, hence the null pointer
  // tested before each use.
  const Occurrence* first = c.occurrences.empty() ? nullptr : &c.occurrences.front();
  if (first && !first->claim.empty()) out += "**引用句**：" + md(first->claim) + "\n\n";
  if (!c.reference_entry.empty()) out += "**参考文献**：" + md(c.reference_entry) + "\n\n";
  out += "**匹配文件**：" + md(evidence_line(c)) + "\n\n";
  if (!c.note.empty()) out += "**核验说明**：" + md(c.note) + "\n\n";
  if (first && !first->level.empty()) out += "**原文支持**：" + level_words(first->level) + "\n\n";
  // The snippet is a fallback, shown only when the first occurrence has no best passage, so a
  // citation does not carry two competing pieces of evidence.
  if (first && first->best) {
    md_passage(out, *first->best);
  } else if (!c.snippet.empty()) {
    out += "**证据片段**：\n\n> " + md(c.snippet) + "\n\n";
  }
  if (first) md_conflicts(out, first->conflicts);
  for (const std::string& m : c.mismatches) out += "- " + md(m) + "\n";
  if (!c.mismatches.empty()) out += "\n";
  if (!c.fix.empty()) out += "**修改建议**：" + md(c.fix) + "\n\n";
  // Starts at 1 because occurrence 0 was written above. The heading shows the occurrence's own
  // number and not this index.
  for (std::size_t i = 1; i < c.occurrences.size(); ++i) {
    const Occurrence& o = c.occurrences[i];
    out += "#### " + occurrence_words(o.number);
    if (!o.level.empty()) out += " · " + level_words(o.level);
    out += "\n\n";
    if (!o.claim.empty()) out += "**引用句**：" + md(o.claim) + "\n\n";
    if (o.best) md_passage(out, *o.best);
    md_conflicts(out, o.conflicts);
  }
}

// ---- HTML ----

std::string html(std::string_view text) {
  // Both kinds of quote are escaped, so the result fits an attribute value as well as element
  // text. Apply it once per text: a second pass would turn "&lt;" into "&amp;lt;" and show the
  // entity to the reader.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The passage with the claim's words marked; marks that overlap or fall outside are dropped.
std::string html_marked(const Passage& p) {
  // Marks count code points, not UTF-8 bytes, so the text is widened before it is cut; cutting
  // bytes could split a Chinese character.
  const std::u32string text = core::to_u32(p.text);
  std::string out;
  std::size_t at = 0;
  // "at" is the end of what has been written, so marks must come in ascending order to be kept.
  // With 10 characters and marks 2–5, 4–7 and 8–12, the first is written and moves "at" to 5, the
  // second starts before 5 and is dropped, and the third is cut to 8–10. A mark that starts past
  // the text is empty after the cut and is dropped as well.
  for (auto [begin, end] : p.marks) {
    end = std::min(end, text.size());
    if (begin < at || begin >= end) continue;
    out += html(core::to_utf8(std::u32string_view(text).substr(at, begin - at)));
    out += "<mark>" + html(core::to_utf8(std::u32string_view(text).substr(begin, end - begin))) +
           "</mark>";
    at = end;
  }
  // Writes the rest after the last mark, or the whole text when no mark was kept. "at" never
  // passes the end, so substr cannot throw.
  return out + html(core::to_utf8(std::u32string_view(text).substr(at)));
}

// The class names here must match those written by the functions below. Colours are variables, so
// dark mode and print only redefine them; the print block comes last so that it wins when a page
// is printed from a dark screen. The citation card shares its grade class with the badge, so the
// .citation.grade-* rules restore the card's plain background and keep the grade colour for the
// left border.
constexpr std::string_view kStyle = R"css(
:root{--paper:#f7f4ec;--ink:#1d1915;--muted:#6f695f;--card:#fffdf8;--line:#2b2520;--accent:#7f1d2a;
--pass:#1f6b3a;--pass-bg:#e3f1e6;--review:#8a5a00;--review-bg:#fbefd2;--fail:#a1232f;--fail-bg:#f8e0e0;
--none:#6f695f;--none-bg:#ece8de;--quote:#f1ece0;--mark:#f6e27a}
*{box-sizing:border-box}
body{margin:0;background:var(--paper);color:var(--ink);font:14px/1.6 Inter,"Noto Sans CJK SC","Source Han Sans SC",sans-serif}
main{max-width:900px;margin:0 auto;padding:24px 20px 48px}
h1{font-size:22px;margin:0 0 4px}
h2{font-size:17px;margin:28px 0 10px;color:var(--accent)}
h3{font-size:15px;margin:0 0 8px}
h4{font-size:14px;margin:12px 0 6px}
.card{background:var(--card);border:1px solid var(--line);border-radius:6px;padding:14px 16px;margin:0 0 12px}
.card>:first-child{margin-top:0}
.meta,.hint{color:var(--muted)}
.eyebrow{color:var(--accent);font-weight:600;letter-spacing:1px;font-size:12px;margin:0}
.counts{display:flex;flex-wrap:wrap;gap:8px;margin:8px 0}
.badge{display:inline-block;border-radius:4px;padding:0 8px;font-weight:600;border:1px solid currentColor}
.grade-green{color:var(--pass);background:var(--pass-bg)}
.grade-yellow{color:var(--review);background:var(--review-bg)}
.grade-red{color:var(--fail);background:var(--fail-bg)}
.grade-unverified,.level{color:var(--none);background:var(--none-bg)}
.level-supported{color:var(--pass);background:var(--pass-bg)}
.level-partial{color:var(--review);background:var(--review-bg)}
.level-unsupported{color:var(--fail);background:var(--fail-bg)}
.citation{border-left-width:4px}
.citation.grade-green,.citation.grade-yellow,.citation.grade-red,.citation.grade-unverified{background:var(--card);color:var(--ink)}
.citation.grade-green{border-left-color:var(--pass)}
.citation.grade-yellow{border-left-color:var(--review)}
.citation.grade-red{border-left-color:var(--fail)}
.key{font-weight:400;color:var(--muted)}
dl{display:grid;grid-template-columns:max-content 1fr;gap:2px 12px;margin:0 0 8px}
dt{color:var(--muted)}
dd{margin:0;overflow-wrap:anywhere}
blockquote{margin:6px 0 10px;padding:8px 12px;background:var(--quote);border-left:3px solid var(--muted);overflow-wrap:anywhere}
figure{margin:0}
figcaption{color:var(--muted)}
mark{background:var(--mark);color:inherit}
.conflicts li{color:var(--fail)}
.use{border-top:1px dashed var(--muted);margin-top:10px;padding-top:8px}
ul{margin:4px 0 8px;padding-left:20px}
@media (prefers-color-scheme:dark){
:root{--paper:#1b1916;--ink:#ece6da;--muted:#a79f92;--card:#24211d;--line:#5b534a;--accent:#e0909b;
--pass:#7fd19a;--pass-bg:#1e3326;--review:#f0c56a;--review-bg:#3a2f17;--fail:#f19aa2;--fail-bg:#3d1f22;
--none:#b9b1a4;--none-bg:#2f2b26;--quote:#2c2824;--mark:#6b5a12}}
@page{size:A4;margin:16mm 14mm}
@media print{
:root{--paper:#fff;--ink:#000;--muted:#555;--card:#fff;--line:#999;--accent:#7f1d2a;--quote:#f3f3f3;--mark:#fff1a8;
--pass:#1f6b3a;--pass-bg:#fff;--review:#8a5a00;--review-bg:#fff;--fail:#a1232f;--fail-bg:#fff;--none:#555;--none-bg:#fff}
main{max-width:none;padding:0}
.citation,.use,blockquote,li{break-inside:avoid;page-break-inside:avoid}
h2,h3,h4{break-after:avoid;page-break-after:avoid}}
)css";

// The class goes in as given, so callers escape any part that comes from the report; the words are
// escaped here.
std::string badge(const std::string& css_class, const std::string& words) {
  return "<span class=\"badge " + css_class + "\">" + html(words) + "</span>";
}

// The plain "level" class gives neutral colours and the specific class overrides them, so a level
// the style sheet does not know still gets a readable badge.
std::string level_badge(const std::string& level) {
  return badge("level level-" + html(level), "原文支持：" + level_words(level));
}

void html_passage(std::string& out, const Passage& p) {
  const std::string where = where_of(p);
  // html_marked returns finished markup with its text already escaped, so it is added directly;
  // passing it through html would print the mark tags as text.
  out += "<figure><figcaption>" + html(passage_caption(p)) +
         (where.empty() ? "" : "（" + html(where) + "）") + "</figcaption><blockquote>" +
         html_marked(p) + "</blockquote></figure>\n";
}

void html_conflicts(std::string& out, const std::vector<std::string>& conflicts) {
  if (conflicts.empty()) return;
  out += "<h4>与原文矛盾</h4><ul class=\"conflicts\">";
  for (const std::string& c : conflicts) out += "<li>" + html(c) + "</li>";
  out += "</ul>\n";
}

void html_row(std::string& out, const char* term, const std::string& value) {
  // An empty value drops the whole row, so the list has no term without a description. The term is
  // written unescaped and must be fixed text, not report text.
  if (value.empty()) return;
  out += "<dt>" + std::string(term) + "</dt><dd>" + html(value) + "</dd>";
}

void html_citation(std::string& out, const Citation& c) {
  const Occurrence* first = c.occurrences.empty() ? nullptr : &c.occurrences.front();
  // grade_key chooses the colours through the class name, while grade is the wording the reader
  // sees. The key is put on both the card and its badge.
  out += "<section class=\"card citation grade-" + html(c.grade_key) + "\">\n<h3>#" +
         html(c.number) + " " + badge("grade-" + html(c.grade_key), c.grade);
  if (first && !first->level.empty()) out += " " + level_badge(first->level);
  if (!c.citation.empty()) out += " <span class=\"key\">" + html(c.citation) + "</span>";
  out += "</h3>\n<dl>";
  if (first) html_row(out, "引用句", first->claim);
  html_row(out, "参考文献", c.reference_entry);
  html_row(out, "匹配文件", evidence_line(c));
  html_row(out, "核验说明", c.note);
  // Each mismatch gets its own row under the same term, so several of them repeat the label
  // instead of running together.
  for (const std::string& m : c.mismatches) html_row(out, "元数据", m);
  html_row(out, "修改建议", c.fix);
  out += "</dl>\n";
  if (first && first->best) {
    html_passage(out, *first->best);
  } else if (!c.snippet.empty()) {
    out += "<figure><figcaption>证据片段</figcaption><blockquote>" + html(c.snippet) +
           "</blockquote></figure>\n";
  }
  if (first) html_conflicts(out, first->conflicts);
  // Later occurrences are written before the section closes, so they stay inside the card of their
  // citation.
  for (std::size_t i = 1; i < c.occurrences.size(); ++i) {
    const Occurrence& o = c.occurrences[i];
    out += "<div class=\"use\"><h4>" + html(occurrence_words(o.number));
    if (!o.level.empty()) out += " " + level_badge(o.level);
    out += "</h4>";
    if (!o.claim.empty()) out += "<p>" + html(o.claim) + "</p>\n";
    if (o.best) html_passage(out, *o.best);
    html_conflicts(out, o.conflicts);
    out += "</div>\n";
  }
  out += "</section>\n";
}

}  // namespace

std::string markdown_of(const Report& r) {
  std::string out = "# 审验报告：" + md(r.title) + "\n\n";
  out += "- 报告编号：" + md(r.audit_id.empty() ? "—" : r.audit_id) + "\n";
  out += "- 审验时间：" + md(shown_time(r.audited_at)) + "\n";
  if (!r.verdict.empty()) out += "- 结论：" + md(r.verdict) + "\n";
  out += "- 评级：" + counts_line(r) + "\n";
  if (!r.support_counts.empty()) out += "- 原文支持：" + support_line(r) + "\n";
  if (!r.uses_line.empty()) out += "- 后续引用：" + r.uses_line + "\n";
  out += "- " + md(r.ai_line) + "\n\n";
  out += "## 怎么读这份报告\n\n";
  out += std::string("- **评级**：") + kLegendGrade + "\n";
  out += std::string("- **原文支持**：") + kLegendSupport + "\n\n";
  out += "## 引用（" + std::to_string(r.citations.size()) + "）\n\n";
  if (r.citations.empty()) out += "这份文稿没有可审验的引用。\n\n";
  for (const Citation& c : r.citations) md_citation(out, c);
  // Without insights the two lists are unknown, not empty. Leaving them out keeps the report from
  // claiming that every reference is cited or that nothing was skipped.
  if (r.has_insights) {
    out += "## 没有被引用的参考文献（" + std::to_string(r.uncited.size()) + "）\n\n";
    if (r.uncited.empty()) out += "参考文献中的每一条都有引用对应。\n\n";
    for (const Listed& u : r.uncited) {
      // The label is optional, and its separating space is added only with it, so an unlabelled
      // entry starts directly with its text.
      out += "- " + (u.label.empty() ? "" : md(u.label) + " ") + md(u.text) + "\n";
    }
    if (!r.uncited.empty()) out += "\n";
    out += "## 没能识别的疑似引用（" + std::to_string(r.skipped.size()) + "）\n\n";
    if (r.skipped.empty()) out += "没有发现格式特殊、未被识别的引用。\n\n";
    for (const Listed& s : r.skipped) {
      out += "- “" + md(s.text) + "”" + (s.label.empty() ? "" : "：" + md(s.label)) + "\n";
    }
    if (!r.skipped.empty()) out += "\n";
  }
  return out;
}

std::string html_of(const Report& r) {
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light dark\">\n<title>审验报告：" +
      html(r.title) + "</title>\n<style>" + std::string(kStyle) +
      "</style>\n</head>\n<body>\n<main>\n";
  out +=
      "<header class=\"card\">\n<p class=\"eyebrow\">审验报告</p>\n<h1>" + html(r.title) + "</h1>\n";
  out += "<p class=\"meta\">报告编号 " + html(r.audit_id.empty() ? "—" : r.audit_id) +
         " · 审验时间 " + html(shown_time(r.audited_at)) + "</p>\n";
  if (!r.verdict.empty()) out += "<p><strong>" + html(r.verdict) + "</strong></p>\n";
  out += "<p class=\"counts\">" + badge("grade-green", "PASS " + std::to_string(r.green)) +
         badge("grade-yellow", "REVIEW " + std::to_string(r.yellow)) +
         badge("grade-red", "FAIL " + std::to_string(r.red)) + "<span>共 " +
         std::to_string(r.total) + " 条引用</span></p>\n";
  if (!r.support_counts.empty()) out += "<p>原文支持：" + html(support_line(r)) + "</p>\n";
  if (!r.uses_line.empty()) out += "<p>后续引用：" + html(r.uses_line) + "</p>\n";
  out += "<p class=\"hint\">" + html(r.ai_line) + "</p>\n</header>\n";
  out +=
      "<section class=\"card legend\">\n<h2>怎么读这份报告</h2>\n<ul><li><strong>评级</strong>：" +
      html(kLegendGrade) + "</li><li><strong>原文支持</strong>：" + html(kLegendSupport) +
      "</li></ul>\n</section>\n";
  out += "<h2>引用（" + std::to_string(r.citations.size()) + "）</h2>\n";
  if (r.citations.empty()) out += "<p class=\"card hint\">这份文稿没有可审验的引用。</p>\n";
  for (const Citation& c : r.citations) html_citation(out, c);
  // Both lists share one card and follow the same rule as in Markdown: no insights, no card. With
  // insights, an empty list gets a sentence of its own.
  if (r.has_insights) {
    out += "<section class=\"card\">\n<h2>没有被引用的参考文献（" +
           std::to_string(r.uncited.size()) + "）</h2>\n";
    if (r.uncited.empty()) out += "<p class=\"hint\">参考文献中的每一条都有引用对应。</p>\n";
    // The list tags are opened and closed under the same condition, so an empty list leaves no
    // bare element behind and the tags stay balanced.
    if (!r.uncited.empty()) out += "<ul>";
    for (const Listed& u : r.uncited) {
      out += "<li>" + (u.label.empty() ? "" : html(u.label) + " ") + html(u.text) + "</li>";
    }
    if (!r.uncited.empty()) out += "</ul>\n";
    out += "<h2>没能识别的疑似引用（" + std::to_string(r.skipped.size()) + "）</h2>\n";
    if (r.skipped.empty()) out += "<p class=\"hint\">没有发现格式特殊、未被识别的引用。</p>\n";
    if (!r.skipped.empty()) out += "<ul>";
    for (const Listed& s : r.skipped) {
      out += "<li>“" + html(s.text) + "”" +
             (s.label.empty() ? "" : "<span class=\"hint\">：" + html(s.label) + "</span>") +
             "</li>";
    }
    if (!r.skipped.empty()) out += "</ul>\n";
    out += "</section>\n";
  }
  return out + "</main>\n</body>\n</html>\n";
}

}  // namespace ck::audit::export_view
