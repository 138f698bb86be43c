#include "extraction/citation_scan.h"

#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/citations.h"
#include "extraction/reference_list.h"
#include "extraction/text_rules.h"

namespace ck::extraction::detail {

namespace {

using core::Regex;

CitationSpan span_of(const core::Match& m) {
  return {static_cast<std::int64_t>(m.start()), static_cast<std::int64_t>(m.end())};
}

}  // namespace

std::vector<NumberedMatch> numbered_citation_matches(std::u32string_view body) {
  // "[n]" groups of ASCII numbers, with separators and ranges.
  static const Regex kNumericCitation(
      R"(\[([0-9]+(?:\s*(?:,|;|、)\s*[0-9]+|\s*[–—-]\s*[0-9]+)*)\])");
  // "n)" groups not preceded by a word character or "/".
  static const Regex kJactNumericCitation(
      R"((?<![\w/])(\d{1,3}\)(?:\s*(?:,|;|、|，)\s*\d{1,3}\)|\s*[–—-]\s*\d{1,3}\))*))");
  std::vector<NumberedMatch> matches;
  const auto take = [&](const core::Match& m, const char* format) {
    matches.push_back(
        {span_of(m), format, parse_numeric_citation_numbers(std::u32string_view(m.group(1)))});
  };
  for (const auto& m : kNumericCitation.find_all(body)) take(m, "numeric");
  for (const auto& m : kJactNumericCitation.find_all(body)) {
    // A line break among the two characters before it marks a list item, not a citation.
    const auto start = static_cast<std::int64_t>(m.start());
    if (window(body, start - 2, start).find(U'\n') != std::u32string_view::npos) continue;
    take(m, "numeric_jact");
  }
  return matches;
}

std::vector<AuthorYearMatch> author_year_citation_matches(std::u32string_view body) {
  // "Author (2019)" or "(Author, 2019)", with an optional page suffix; verbose layout.
  static const Regex kAuthorYear = [] {
    const std::string token = R"([A-Z][A-Za-zÀ-ÖØ-öø-ÿ'’.-]+)";
    const std::string phrase = token + R"((?:\s+et\s+al\.?|\s+(?:and|&)\s+)" + token + ")?";
    const std::string text =
        "\n    (?:\n"
        "    (?P<author1>" +
        phrase +
        R"()\s*[\(（]\s*(?P<year1>1[5-9]\d{2}|20\d{2})\s*[\)）])"
        "\n"
        "    |\n"
        R"(    [\(（]\s*(?P<author2>)" +
        phrase +
        R"()\s*,\s*(?P<year2>1[5-9]\d{2}|20\d{2})\s*[\)）])"
        "\n"
        "    )\n"
        R"(    (?:\s*,\s*(?:p\.?\s*\d+|pp\.?\s*\d+[\––—-]\d+))?)"
        "\n";
    return Regex(text, core::kVerbose);
  }();
  // A parenthesis without nested parentheses or LF that holds a whole-word year.
  static const Regex kParentheticalYearGroup(
      R"([\(（]([^()\n（）]{0,260}\b(?:1[5-9]\d{2}|20\d{2})\b[^()\n（）]{0,260})[\)）])");
  // One author segment of a group, ending right after its year.
  static const Regex kSegment(R"(([^;；()（）]{1,120}?)\b(1[5-9]\d{2}|20\d{2})\b)");

  std::vector<AuthorYearMatch> matches;
  const auto add = [&](std::u32string_view raw_author_text, std::u32string_view raw_year,
                       CitationSpan span, bool first_pass) {
    std::u32string raw_author = clean_citation_author_text(raw_author_text);
    if (!likely_author_year_candidate(std::u32string_view(raw_author))) return;
    std::u32string year = core::strip(raw_year);
    std::u32string author = citation_primary_author(std::u32string_view(raw_author));
    std::string key = core::to_utf8(normalized_citation_key(author, year));
    if (key.empty()) return;
    matches.push_back({span, first_pass, std::move(raw_author), std::move(author), std::move(year),
                       std::move(key)});
  };
  for (const auto& m : kAuthorYear.find_all(body)) {
    const bool first = m.matched("author1");
    add(core::strip(m.group(first ? "author1" : "author2")),
        core::strip(m.group(first ? "year1" : "year2")), span_of(m), true);
  }
  for (const auto& g : kParentheticalYearGroup.find_all(body)) {
    const std::u32string content = g.group(1);
    const auto offset = static_cast<std::int64_t>(g.start(1));
    for (const auto& s : kSegment.find_all(content)) {
      const std::u32string segment = s.group(1);
      const auto comma = segment.rfind(U',');
      if (comma == std::u32string::npos) continue;
      add(std::u32string_view(segment).substr(0, comma), s.group(2),
          CitationSpan{offset + static_cast<std::int64_t>(s.start()),
                       offset + static_cast<std::int64_t>(s.end())},
          false);
    }
  }
  return matches;
}

}  // namespace ck::extraction::detail
