#include "evidence/coverage.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "evidence/messages.h"
#include "extraction/citations.h"
#include "extraction/reference_list.h"

namespace ck::evidence {

namespace {

using core::Regex;
using extraction::CitationOccurrence;
using extraction::NumberedEntries;

struct Skip {
  std::size_t begin;
  std::size_t end;
  std::string reason;
};

// A year 1500-2099 whose first two digits may be full-width (the rules read ASCII only there).
constexpr const char* kYear = R"((?:[1１][5-9５-９]|[2２][0０])\d{2})";

std::string reason_of(const std::vector<std::string>& fragments) {
  std::string out;
  for (const auto& f : fragments) {
    if (!out.empty()) out += messages::kReasonJoiner;
    out += f;
  }
  return out + messages::kNotReadAsCitation;
}

bool is_han(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  return uscript_getScript(static_cast<UChar32>(c), &status) == USCRIPT_HAN && U_SUCCESS(status);
}

// The letters the author-year rules read: ASCII and the Latin-1 letters.
bool is_latin1_letter(char32_t c) {
  return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0xFF);
}

// A letter or combining mark of an alphabet beyond Latin-1 (Chinese characters aside).
bool is_beyond_latin1_letter(char32_t c) {
  if (c <= 0xFF || is_han(c)) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_M_MASK)) != 0;
}

bool has(std::u32string_view text, bool (*test)(char32_t)) {
  return std::any_of(text.begin(), text.end(), test);
}

bool full_width_year(std::u32string_view year) {
  return year.size() >= 2 && (year[0] > 0x7F || year[1] > 0x7F);
}

// Why a name written before "(year)" is not read; empty when its letters are all readable.
std::vector<std::string> author_reasons(std::u32string_view author) {
  std::vector<std::string> reasons;
  if (has(author, is_beyond_latin1_letter)) {
    reasons.push_back(messages::kAuthorBeyondLatin1);
  } else {
    // Every name of an author phrase has to begin with an ASCII capital.
    bool word_start = true;
    for (char32_t c : author) {
      if (word_start && core::is_upper(c) && !(c >= U'A' && c <= U'Z')) {
        reasons.push_back(messages::kAuthorNonAsciiCapital);
        break;
      }
      word_start = core::is_space(c);
    }
  }
  return reasons;
}

void add_year_reasons(std::vector<std::string>& reasons, std::u32string_view year, bool suffix) {
  if (suffix) reasons.push_back(messages::kYearLetterSuffix);
  if (full_width_year(year)) reasons.push_back(messages::kYearFullWidth);
}

// "王建国等（2020）", "Olšák (2003)", "Patashnik (1988a)": a name, then a parenthesised year.
void names_before_year(std::u32string_view body, std::vector<Skip>& out) {
  // Chinese names (two or three characters, not a particle) joined by "和" or followed by
  // "等", or capitalised names of any alphabet with "et al.", "and" or "等"; then the year.
  static const Regex kNameBeforeYear = [] {
    const std::string han = R"((?:(?![的了在是和与及等为被据如对将从由年])(?=\p{L})\p{Han}){2,3})";
    const std::string token = R"(\p{Lu}(?:(?!\p{Han})[\p{L}\p{M}'’.-])+)";
    return Regex("(?P<author>" + han + R"((?:\s*[和与及、]\s*)" + han + R"()?(?:\s*等人?)?|)" +
                 token + R"((?:\s+et\s+al\.?|\s+(?:and|&)\s+)" + token +
                 R"()?(?P<deng>\s*等人?)?)" + R"()\s*[\(（]\s*(?P<year>)" + kYear +
                 R"()(?P<suffix>[a-z])?\s*[\)）])");
  }();
  for (const auto& m : kNameBeforeYear.find_all(body)) {
    const std::u32string author = m.group("author");
    // "Smith, A. (2019)" opens a reference entry, not a citation.
    if (author.size() >= 2 && author[1] == U'.') continue;
    std::vector<std::string> reasons;
    if (!has(author, is_latin1_letter) && has(author, is_han)) {
      reasons.push_back(messages::kAuthorChinese);
    } else {
      reasons = author_reasons(author);
      if (m.matched("deng")) reasons.push_back(messages::kAuthorFollowedByDeng);
      add_year_reasons(reasons, m.group("year"), m.matched("suffix"));
    }
    if (!reasons.empty()) out.push_back({m.start(), m.end(), reason_of(reasons)});
  }
}

// A word that opens a parenthesis with a year but names no author: "(March 2019)".
bool is_non_author_word(std::u32string_view word) {
  static const std::set<std::u32string> kWords = {
      U"In",       U"Since",    U"From",    U"Until",   U"Till",     U"To",        U"By",
      U"Before",   U"After",    U"During",  U"Circa",   U"Ca",       U"Around",    U"About",
      U"Year",     U"Years",    U"Version", U"Vol",     U"No",       U"Table",     U"Figure",
      U"Fig",      U"Eq",       U"Chapter", U"Section", U"Accessed", U"Retrieved", U"Published",
      U"Updated",  U"Revised",  U"Est",     U"Founded", U"January",  U"February",  U"March",
      U"April",    U"May",      U"June",    U"July",    U"August",   U"September", U"October",
      U"November", U"December", U"Jan",     U"Feb",     U"Mar",      U"Apr",       U"Jun",
      U"Jul",      U"Aug",      U"Sep",     U"Sept",    U"Oct",      U"Nov",       U"Dec",
      U"Spring",   U"Summer",   U"Autumn",  U"Fall",    U"Winter",   U"The",       U"A",
      U"An",       U"As",       U"At",      U"On",      U"Of",       U"For",       U"And",
      U"Or",       U"Also",     U"Then",    U"Now",     U"Each",     U"Every",     U"Total"};
  std::u32string w(word);
  while (!w.empty() && w.back() == U'.') w.pop_back();
  return kWords.count(w) > 0;
}

// Why an "author, year" segment of a parenthesis is not read; empty when nothing is known.
std::vector<std::string> segment_reasons(const core::Match& m) {
  const std::u32string author = core::strip(m.group("author"));
  std::vector<std::string> reasons;
  if (!has(author, core::is_alpha)) return reasons;  // "(, 2019)" names nobody
  if (!has(author, is_latin1_letter)) {
    reasons.push_back(has(author, is_han) ? messages::kAuthorChinese
                                          : messages::kAuthorNoLatinLetter);
    return reasons;
  }
  // Inside a parenthesis any letters are read, so only the signs and the year matter.
  const std::u32string sep = m.group("sep");
  if (sep == U"，" || sep == U"、") {
    reasons.push_back(messages::kFullWidthCommaInParens);
  } else if (sep.empty()) {
    const auto words = core::split_whitespace(author);
    if (core::is_upper(author[0]) && words.size() <= 6 && !is_non_author_word(words.front())) {
      reasons.push_back(messages::kNoCommaInParens);
    }
  }
  if (!reasons.empty() || sep == U",") {
    add_year_reasons(reasons, m.group("year"), m.matched("suffix"));
  }
  return reasons;
}

// "(Daly，1999)", "(Smith 2019)", "(Smith, 2019b)", "（王建国，2020）": one segment of a
// parenthesis, between semicolons.
void parenthesis_segments(std::u32string_view body, std::vector<Skip>& out) {
  // A parenthesis of either width without nested parentheses or line feed.
  static const Regex kParenthesis(R"([\(（]([^()（）\n]{1,300})[\)）])");
  // A whole segment: lead-in, author, separator, year with letter, more years, page.
  static const Regex kSegment(std::string(R"(^\s*(?:(?i:see|e\.g\.,?|cf\.|i\.e\.,?)\s+)?)") +
                              R"((?P<author>[^\d,，、;；:：]{1,90}?)\s*(?P<sep>[,，、])?\s*)" +
                              "(?P<year>" + kYear + R"()(?P<suffix>[a-z])?)" +
                              R"((?:\s*[,，、]\s*)" + kYear +
                              R"([a-z]?)*(?:\s*[,，]\s*(?:p|pp)\.?\s*[\d–—-]+)?\s*$)");
  for (const auto& g : kParenthesis.find_all(body)) {
    const std::u32string content = g.group(1);
    const std::size_t base = g.start(1);
    std::size_t from = 0;
    while (from <= content.size()) {
      std::size_t to = content.find_first_of(U";；", from);
      if (to == std::u32string::npos) to = content.size();
      const std::u32string_view piece = std::u32string_view(content).substr(from, to - from);
      if (auto m = kSegment.fullmatch(piece)) {
        const std::vector<std::string> reasons = segment_reasons(*m);
        if (!reasons.empty()) {
          // The segment without the blanks around it.
          std::size_t b = 0, e = piece.size();
          while (b < e && core::is_space(piece[b])) ++b;
          while (e > b && core::is_space(piece[e - 1])) --e;
          out.push_back({base + from + b, base + from + e, reason_of(reasons)});
        }
      }
      from = to + 1;
    }
  }
}

// The full-width signs of a number group read as their ASCII twins.
std::u32string ascii_numbers(std::u32string_view text) {
  std::u32string out(text);
  for (char32_t& c : out) {
    if ((c >= U'０' && c <= U'９') || c == U'，' || c == U'；' || c == U'－') c -= 0xFEE0;
  }
  return out;
}

// Only blanks stand between the line start and `at`: the marker of a list entry.
bool opens_line(std::u32string_view text, std::size_t at) {
  while (at > 0 && (text[at - 1] == U' ' || text[at - 1] == U'\t')) --at;
  return at == 0 || text[at - 1] == U'\n';
}

// Code rather than prose: TeX arguments ("\newcommand{\x}[1]{...}") or a character class.
bool follows_code(std::u32string_view text, std::size_t begin, std::size_t end) {
  if (end < text.size() && text[end] == U'{') return true;
  // "0[1-9]" is a character class, "}[1]" an argument count.
  return begin > 0 &&
         (text[begin - 1] == U'}' || (text[begin - 1] >= U'0' && text[begin - 1] <= U'9'));
}

// "[12]" beyond the list, "[ 1 ]", "［1］", "[1，2]", and any "[n]" without a numbered list.
void bracketed_numbers(std::u32string_view body, bool has_heading,
                       const NumberedEntries& references, std::vector<Skip>& out) {
  // Numbers in brackets of either width, separators of either width, blanks anywhere.
  static const Regex kBracketNumbers(
      R"([\[［]\s*([0-9０-９]+(?:\s*[,;、，；]\s*[0-9０-９]+|\s*[–—\-－]\s*[0-9０-９]+)*)\s*[\]］])");
  for (const auto& m : kBracketNumbers.find_all(body)) {
    if (opens_line(body, m.start()) || follows_code(body, m.start(), m.end())) continue;
    const std::u32string whole = m.group(0);
    const std::vector<std::int64_t> numbers =
        extraction::parse_numeric_citation_numbers(std::u32string_view(ascii_numbers(m.group(1))));
    // A zero is an interval bound ("[0, 1]"), not a reference, unless the list has one.
    const bool zero = std::find(numbers.begin(), numbers.end(), 0) != numbers.end();
    if (zero && !references.find(0)) continue;
    std::vector<std::string> reasons;
    if (numbers.size() == 1 && numbers[0] >= 1500 && numbers[0] <= 2099 &&
        !references.find(numbers[0])) {
      reasons.push_back(messages::kYearInBrackets);
    } else if (!has_heading) {
      reasons.push_back(messages::kNoReferenceHeading);
    } else if (references.empty()) {
      reasons.push_back(messages::kNoNumberedReferences);
    } else {
      const bool odd_signs = whole != ascii_numbers(whole) || whole.front() != U'[' ||
                             whole.back() != U']' || core::is_space(whole[1]) ||
                             core::is_space(whole[whole.size() - 2]);
      if (odd_signs) reasons.push_back(messages::kOddBracketSigns);
      if (numbers.empty()) reasons.push_back(messages::kBadNumberRange);
      std::string missing;
      for (std::int64_t n : numbers) {
        if (references.find(n)) continue;
        if (!missing.empty()) missing += messages::kMissingReferencesSeparator;
        missing += std::to_string(n);
      }
      if (!missing.empty())
        reasons.push_back(messages::kMissingReferencesHead + missing +
                          messages::kMissingReferencesTail);
    }
    if (!reasons.empty()) out.push_back({m.start(), m.end(), reason_of(reasons)});
  }
}

// "shown¹²", "研究¹⁻³": superscript digits after a word; "m²" and "Fe³⁺" are units and ions.
void superscripts(std::u32string_view body, std::vector<Skip>& out) {
  // Superscript digits after a word of three or more letters or a Chinese character, maybe
  // past one closing mark, with no charge sign after them.
  static const Regex kSuperscript(
      R"((?:(?=\p{L})\p{Han}|\p{L}{3,})[.,;:)\]”’。，、；：）]?([⁰¹²³⁴⁵⁶⁷⁸⁹]+(?:[,，⁻–—-][⁰¹²³⁴⁵⁶⁷⁸⁹]+)*)(?![⁺⁻⁰¹²³⁴⁵⁶⁷⁸⁹]))");
  for (const auto& m : kSuperscript.find_all(body)) {
    const std::u32string digits = m.group(1);
    if (digits.find_first_not_of(U"⁰,，⁻–—-") == std::u32string::npos) continue;
    out.push_back({m.start(1), m.end(1), reason_of({messages::kSuperscriptDigits})});
  }
}

// Answers "does [begin, end) overlap a detected citation?" in logarithmic time.
class DetectedPlaces {
 public:
  explicit DetectedPlaces(const std::vector<CitationOccurrence>& occurrences) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (const auto& o : occurrences) spans.emplace_back(o.offset, o.offset + o.length);
    std::sort(spans.begin(), spans.end());
    std::size_t furthest = 0;
    for (const auto& [start, end] : spans) {
      starts_.push_back(start);
      furthest = std::max(furthest, end);
      furthest_end_.push_back(furthest);
    }
  }

  bool overlap(std::size_t begin, std::size_t end) const {
    // Of the places starting before `end`, the one reaching furthest decides.
    const auto n = static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), end) -
                                            starts_.begin());
    return n > 0 && furthest_end_[n - 1] > begin;
  }

 private:
  std::vector<std::size_t> starts_;
  std::vector<std::size_t> furthest_end_;
};

}  // namespace

Json uncited_references(std::u32string_view full_text, const Json& points) {
  const auto [body, reference_text] = extraction::split_reference_section(full_text);
  std::set<std::int64_t> covered;
  if (points.is_array()) {
    for (const Json& p : points) {
      auto it = p.find("reference_number");
      if (it != p.end() && it->is_number_integer()) covered.insert(it->get<std::int64_t>());
    }
  }
  Json uncited = Json::array();
  for (const Json& entry :
       extraction::parse_bibliography_reference_entries(std::u32string_view(reference_text))) {
    const std::int64_t number = entry.value("number", std::int64_t{0});
    if (covered.count(number)) continue;
    Json item = Json::object();
    item["number"] = number;
    item["text"] = entry.value("body", std::string());
    uncited.push_back(std::move(item));
  }
  return uncited;
}

Json uncited_references(std::string_view full_text, const Json& points) {
  return uncited_references(std::u32string_view(core::to_u32(full_text)), points);
}

Json skipped_citations(std::u32string_view full_text,
                       const std::vector<CitationOccurrence>& occurrences) {
  const auto [body, reference_text] = extraction::split_reference_section(full_text);
  const bool has_heading = body.size() < full_text.size();
  const NumberedEntries references =
      extraction::parse_reference_entries(std::u32string_view(reference_text));
  const std::u32string_view text(body);

  std::vector<Skip> found;
  names_before_year(text, found);
  parenthesis_segments(text, found);
  bracketed_numbers(text, has_heading, references, found);
  superscripts(text, found);
  std::stable_sort(found.begin(), found.end(),
                   [](const Skip& a, const Skip& b) { return a.begin < b.begin; });

  const DetectedPlaces detected(occurrences);
  Json skipped = Json::array();
  std::size_t kept_end = 0;
  for (const Skip& s : found) {
    if (s.begin < kept_end || detected.overlap(s.begin, s.end)) continue;
    kept_end = s.end;
    Json item = Json::object();
    item["text"] = core::to_utf8(text.substr(s.begin, s.end - s.begin));
    item["offset"] = s.begin;
    item["reason"] = s.reason;
    skipped.push_back(std::move(item));
  }
  return skipped;
}

Json skipped_citations(std::string_view full_text,
                       const std::vector<CitationOccurrence>& occurrences) {
  return skipped_citations(std::u32string_view(core::to_u32(full_text)), occurrences);
}

}  // namespace ck::evidence
