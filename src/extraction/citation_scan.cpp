#include "extraction/citation_scan.h"

#include <unordered_map>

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

// The numbers of a citation group's first capture. Most groups hold one ASCII number, which
// the general parse would only split, strip and read back.
std::vector<std::int64_t> citation_numbers(const core::Match& m) {
  const std::u32string_view raw = m.subject().substr(m.start(1), m.end(1) - m.start(1));
  std::size_t digits = raw.size();
  if (!raw.empty() && raw.back() == U')') --digits;
  bool plain = digits > 0;
  for (std::size_t i = 0; plain && i < digits; ++i) plain = raw[i] >= U'0' && raw[i] <= U'9';
  if (!plain) return parse_numeric_citation_numbers(raw);
  auto n = checked_number(raw.substr(0, digits));
  return n ? std::vector<std::int64_t>{*n} : std::vector<std::int64_t>{};
}

}  // namespace

std::vector<NumberedMatch> numbered_citation_matches(std::u32string_view body) {
  const core::RegexSubject subject(body);
  return numbered_citation_matches(subject);
}

std::vector<NumberedMatch> numbered_citation_matches(const core::RegexSubject& subject) {
  const std::u32string_view body = subject.text();
  // "[n]" groups of ASCII numbers, with separators and ranges.
  static const Regex kNumericCitation(
      R"(\[([0-9]+(?:\s*(?:,|;|、)\s*[0-9]+|\s*[–—-]\s*[0-9]+)*)\])");
  // "n)" groups not preceded by a word character or "/". The look-ahead only restates that a
  // digit comes first, in a class the matcher can skip to instead of trying every position.
  static const Regex kJactNumericCitation(
      R"((?=[0-9\x{80}-\x{10FFFF}])(?<![\w/])(\d{1,3}\)(?:\s*(?:,|;|、|，)\s*\d{1,3}\)|\s*[–—-]\s*\d{1,3}\))*))");
  std::vector<NumberedMatch> matches;
  const auto take = [&](const core::Match& m, const char* format) {
    matches.push_back({span_of(m), format, citation_numbers(m)});
  };
  for (const auto& m : kNumericCitation.find_all(subject)) take(m, "numeric");
  for (const auto& m : kJactNumericCitation.find_all(subject)) {
    // A line break among the two characters before it marks a list item, not a citation.
    const auto start = static_cast<std::int64_t>(m.start());
    if (window(body, start - 2, start).find(U'\n') != std::u32string_view::npos) continue;
    take(m, "numeric_jact");
  }
  return matches;
}

std::vector<AuthorYearMatch> author_year_citation_matches(std::u32string_view body) {
  const core::RegexSubject subject(body);
  return author_year_citation_matches(subject);
}

std::vector<AuthorYearMatch> author_year_citation_matches(const core::RegexSubject& subject) {
  // "Author (2019)" or "(Author, 2019)", with an optional page suffix; verbose layout.
  static const Regex kAuthorYear = [] {
    // Possessive: what may follow a name (space, a parenthesis, a comma) is never a name
    // character, so giving characters back could not make a match; it only cost time.
    const std::string token = R"([A-Z][A-Za-zÀ-ÖØ-öø-ÿ'’.-]++)";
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

  // A manuscript cites the same works over and over, and the candidate test is a pure
  // function of the author text and the year: each distinct pair is judged once, and its
  // matches share the result (nullptr: rejected).
  std::unordered_map<std::u32string, std::shared_ptr<const AuthorYearText>> verdicts;
  std::u32string lookup_key;
  const auto judge = [](std::u32string_view raw_author_text,
                        std::u32string_view raw_year) -> std::shared_ptr<const AuthorYearText> {
    AuthorYearText t;
    t.author_display = clean_citation_author_text(raw_author_text);
    if (!likely_author_year_candidate(std::u32string_view(t.author_display))) return nullptr;
    t.year = core::strip(raw_year);
    t.author = citation_primary_author(std::u32string_view(t.author_display));
    t.key = core::to_utf8(normalized_citation_key(t.author, t.year));
    if (t.key.empty()) return nullptr;
    return std::make_shared<const AuthorYearText>(std::move(t));
  };

  std::vector<AuthorYearMatch> matches;
  const auto verdict_of = [&](std::u32string_view raw_author_text, std::u32string_view raw_year) {
    // The year holds digits only, so the NUL cannot be confused with a character of it.
    lookup_key.assign(raw_author_text).append(1, U'\0').append(raw_year);
    auto it = verdicts.find(lookup_key);
    if (it == verdicts.end()) {
      it = verdicts.emplace(lookup_key, judge(raw_author_text, raw_year)).first;
    }
    return it->second;
  };
  const auto add = [&](std::u32string_view raw_author_text, std::u32string_view raw_year,
                       CitationSpan span, bool first_pass) {
    if (auto verdict = verdict_of(raw_author_text, raw_year)) {
      matches.push_back({span, first_pass, std::move(verdict)});
    }
  };
  static const int kAuthor1 = kAuthorYear.group_index("author1");
  static const int kAuthor2 = kAuthorYear.group_index("author2");
  static const int kYear1 = kAuthorYear.group_index("year1");
  static const int kYear2 = kAuthorYear.group_index("year2");
  const auto group_view = [](const core::Match& m, int g) {
    return m.subject().substr(m.start(g), m.end(g) - m.start(g));
  };
  // core::strip without the copy.
  const auto stripped = [](std::u32string_view text) {
    while (!text.empty() && core::is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && core::is_space(text.back())) text.remove_suffix(1);
    return text;
  };
  for (const auto& m : kAuthorYear.find_all(subject)) {
    const bool first = m.matched(kAuthor1);
    add(stripped(group_view(m, first ? kAuthor1 : kAuthor2)),
        stripped(group_view(m, first ? kYear1 : kYear2)), span_of(m), true);
  }
  // A group's segments and their verdicts depend on its text alone, and a manuscript writes
  // the same groups over and over: each distinct text is split and judged once.
  struct Segment {
    std::int64_t start;  // within the group's content
    std::int64_t end;
    std::shared_ptr<const AuthorYearText> verdict;  // never null
  };
  std::unordered_map<std::u32string, std::vector<Segment>> segments_of;
  std::u32string content_key;
  for (const auto& g : kParentheticalYearGroup.find_all(subject)) {
    // The group's content as a subject of its own, as the segments are defined on it.
    const std::u32string_view content = group_view(g, 1);
    content_key.assign(content);
    auto known = segments_of.find(content_key);
    if (known == segments_of.end()) {
      std::vector<Segment> segments;
      for (const auto& s : kSegment.find_all(content)) {
        const std::u32string_view segment = group_view(s, 1);
        const auto comma = segment.rfind(U',');
        if (comma == std::u32string_view::npos) continue;
        if (auto verdict = verdict_of(segment.substr(0, comma), group_view(s, 2))) {
          segments.push_back({static_cast<std::int64_t>(s.start()),
                              static_cast<std::int64_t>(s.end()), std::move(verdict)});
        }
      }
      known = segments_of.emplace(content_key, std::move(segments)).first;
    }
    const auto offset = static_cast<std::int64_t>(g.start(1));
    for (const Segment& segment : known->second) {
      matches.push_back(
          {CitationSpan{offset + segment.start, offset + segment.end}, false, segment.verdict});
    }
  }
  return matches;
}

}  // namespace ck::extraction::detail
