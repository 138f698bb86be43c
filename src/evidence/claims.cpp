#include "evidence/claims.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/unicode.h"

namespace ck::evidence {

namespace {

// How far a search for a sentence's edges goes, so that text without any sentence end (a
// table, a reference list) costs a bounded amount per citation.
constexpr std::size_t kMaxReach = 4000;

bool is_closer(char32_t c) {
  switch (c) {
    case U'"':
    case U'\'':
    case U')':
    case U']':
    case U'}':
    case U'\u201D':
    case U'\u2019':
    case U'\u00BB':
    case U'\u300D':
    case U'\u300F':
    case U'\uFF09':
    case U'\u3011':
    case U'\u3015':
    case U'\u300B':
    case U'\u3009':
    case U'\uFF02':
    case U'\uFF3D':
      return true;
    default:
      return false;
  }
}

bool is_cjk_end(char32_t c) { return c == U'\u3002' || c == U'\uFF01' || c == U'\uFF1F'; }

bool is_latin_end(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

// The characters a sentence end starts at: a cheap test before the full one.
bool may_end(char32_t c) {
  return c == U'\n' || c == U'.' || c == U'!' || c == U'?' || c == U'\u3002' || c == U'\uFF01' ||
         c == U'\uFF1F';
}

bool is_horizontal_space(char32_t c) { return c != U'\n' && c != U'\r' && core::is_space(c); }

bool is_ascii_lower(char32_t c) { return c >= U'a' && c <= U'z'; }

// Shortened words that take a full stop inside a sentence, lower-cased, inner dots kept.
bool is_abbreviation(const std::u32string& word) {
  static constexpr std::array<std::u32string_view, 28> kWords = {
      U"e.g",  U"i.e",    U"cf",   U"fig",  U"figs", U"eq",   U"eqs", U"vs", U"pp",  U"nos",
      U"ref",  U"refs",   U"sec",  U"secs", U"vol",  U"vols", U"dr",  U"mr", U"mrs", U"ms",
      U"prof", U"approx", U"resp", U"viz",  U"ca",   U"ch",   U"tab", U"ed"};
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// Whether the full stop at `dot` belongs to an abbreviation, an initial or "et al.".
bool is_abbreviation_dot(std::u32string_view text, std::size_t dot) {
  std::size_t start = dot;
  while (start > 0 && (core::is_alpha(text[start - 1]) || text[start - 1] == U'.')) --start;
  if (start == dot) return false;
  const std::u32string_view raw = text.substr(start, dot - start);
  if (raw.size() == 1 && core::is_upper(raw[0])) return true;  // "J. Smith"
  if (raw == U"No") return true;                               // "No. 5", not "say no."
  const std::u32string word = core::to_lower(raw);
  if (is_abbreviation(word)) return true;
  if (word == U"al") {
    std::size_t k = start;
    while (k > 0 && is_horizontal_space(text[k - 1])) --k;
    return k >= 2 && core::to_lower(text.substr(k - 2, 2)) == U"et" &&
           (k == 2 || !core::is_alpha(text[k - 3]));
  }
  return false;
}

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// A section number: one or two digits, optionally followed by ".n" parts and a final dot.
std::size_t section_number_length(std::u32string_view line) {
  std::size_t k = 0;
  for (;;) {
    const std::size_t start = k;
    while (k < line.size() && is_ascii_digit(line[k])) ++k;
    if (k == start || k - start > 2) return 0;
    if (k < line.size() && line[k] == U'.') {
      ++k;
      if (k < line.size() && is_ascii_digit(line[k])) continue;
    }
    return k;
  }
}

bool is_cjk_numeral(char32_t c) {
  return std::u32string_view(U"一二三四五六七八九十").find(c) != std::u32string_view::npos;
}

// A line ending in a word that joins it to the next line ("… in the", "… and") wraps a sentence.
bool ends_with_joining_word(std::u32string_view line) {
  static constexpr std::array<std::u32string_view, 20> kWords = {
      U"the",  U"a",  U"an", U"and", U"or",   U"of",   U"in", U"on",  U"to",  U"for",
      U"with", U"by", U"as", U"at",  U"from", U"that", U"is", U"are", U"was", U"were"};
  std::size_t start = line.size();
  while (start > 0 && core::is_alpha(line[start - 1])) --start;
  const std::u32string_view word = line.substr(start);
  return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// A numbered section heading on a line of its own ("3 Feedback", "2.1 Related work", "一、引言"):
// the sentence before it ends before it and the sentence after it starts after it, even when
// text extraction left no blank line around it. Years ("2021 Sato …") and lines that end like
// a sentence or a clause do not count.
bool is_heading_line(std::u32string_view line) {
  const Span s = [&] {
    std::size_t b = 0, e = line.size();
    while (b < e && core::is_space(line[b])) ++b;
    while (e > b && core::is_space(line[e - 1])) --e;
    return Span{b, e};
  }();
  line = line.substr(s.begin, s.end - s.begin);
  if (line.empty() || line.size() > 60) return false;
  const char32_t last = line.back();
  if (is_latin_end(last) || is_cjk_end(last) || last == U',' || last == U';' || last == U':' ||
      last == U'，' || last == U'；' || last == U'：' || last == U'、') {
    return false;
  }
  for (char32_t c : line) {
    if (std::u32string_view(U",;[(\uFF0C\uFF1B\uFF08\u3010").find(c) != std::u32string_view::npos) {
      return false;
    }
  }
  if (ends_with_joining_word(line)) return false;
  if (is_cjk_numeral(line[0])) {
    std::size_t k = 0;
    while (k < line.size() && is_cjk_numeral(line[k])) ++k;
    return k < line.size() && k <= 3 && line[k] == U'、' && k + 1 < line.size();
  }
  const std::size_t number = section_number_length(line);
  if (number == 0 || number >= line.size() || !is_horizontal_space(line[number])) return false;
  std::size_t k = number;
  while (k < line.size() && is_horizontal_space(line[k])) ++k;
  return k < line.size() && (core::is_upper(line[k]) || line[k] >= 0x3400);
}

// The line that starts at `begin`, without its line break.
std::u32string_view line_from(std::u32string_view text, std::size_t begin) {
  const std::size_t end = text.find(U'\n', begin);
  return text.substr(begin, (end == std::u32string_view::npos ? text.size() : end) - begin);
}

// The line that ends at the line break `i`.
std::u32string_view line_before(std::u32string_view text, std::size_t i) {
  const std::size_t start = i == 0 ? std::u32string_view::npos : text.rfind(U'\n', i - 1);
  const std::size_t begin = start == std::u32string_view::npos ? 0 : start + 1;
  return text.substr(begin, i - begin);
}

// If a sentence ends at code point i, the position just past its end (closing quotes and
// brackets included); otherwise 0. A blank line ends a sentence at its first line break, and a
// heading line is a sentence of its own.
std::size_t boundary_at(std::u32string_view text, std::size_t i) {
  const char32_t c = text[i];
  const std::size_t n = text.size();
  if (c == U'\n') {
    std::size_t k = i + 1;
    while (k < n && is_horizontal_space(text[k])) ++k;
    if (k < n && text[k] == U'\r') ++k;
    if (k < n && text[k] == U'\n') return i + 1;
    // A heading line ends what comes before it and is a sentence of its own.
    if (is_heading_line(line_before(text, i)) || is_heading_line(line_from(text, i + 1))) {
      return i + 1;
    }
    return 0;
  }
  if (!is_cjk_end(c) && !is_latin_end(c)) return 0;
  std::size_t k = i + 1;
  while (k < n && (is_closer(text[k]) || is_cjk_end(text[k]) || is_latin_end(text[k]))) ++k;
  if (is_cjk_end(c)) return k;
  if (k < n && !core::is_space(text[k])) return 0;
  if (c == U'.') {
    if (is_abbreviation_dot(text, i)) return 0;
    std::size_t next = k;
    while (next < n && core::is_space(text[next])) ++next;
    if (next < n && is_ascii_lower(text[next])) return 0;  // "approx. the same"
  }
  return k;
}

Span trimmed(std::u32string_view text, std::size_t begin, std::size_t end) {
  while (begin < end && core::is_space(text[begin])) ++begin;
  while (end > begin && core::is_space(text[end - 1])) --end;
  return {begin, end};
}

}  // namespace

Span citing_sentence(std::u32string_view text, std::size_t offset) {
  const std::size_t n = text.size();
  if (n == 0) return {0, 0};
  offset = std::min(offset, n - 1);
  // Start: the last sentence end at or before the offset.
  const std::size_t low = offset > kMaxReach ? offset - kMaxReach : 0;
  std::size_t begin = low;
  for (std::size_t i = offset; i-- > low;) {
    const std::size_t b = boundary_at(text, i);
    if (b != 0 && b <= offset) {
      begin = b;
      break;
    }
  }
  // End: the first sentence end after the offset.
  std::size_t end = std::min(n, offset + kMaxReach);
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t b = boundary_at(text, i);
    if (b != 0 && b > offset) {
      end = b;
      break;
    }
    if (b != 0) i = b - 1;
  }
  Span s = trimmed(text, begin, end);
  // An offset in the whitespace after the last sentence still names that sentence.
  if (s.begin == s.end && begin > 0) return citing_sentence(text, begin - 1);
  return s;
}

std::vector<Span> sentence_spans(std::u32string_view text) {
  std::vector<Span> spans;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!may_end(text[i])) continue;
    const std::size_t b = boundary_at(text, i);
    if (b == 0) continue;
    const Span s = trimmed(text, start, b);
    if (s.begin < s.end) spans.push_back(s);
    start = b;
    i = b - 1;
  }
  const Span last = trimmed(text, start, text.size());
  if (last.begin < last.end) spans.push_back(last);
  return spans;
}

}  // namespace ck::evidence
