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

// If a sentence ends at code point i, the position just past its end (closing quotes and
// brackets included); otherwise 0. A blank line ends a sentence at its first line break.
std::size_t boundary_at(std::u32string_view text, std::size_t i) {
  const char32_t c = text[i];
  const std::size_t n = text.size();
  if (c == U'\n') {
    std::size_t k = i + 1;
    while (k < n && is_horizontal_space(text[k])) ++k;
    if (k < n && text[k] == U'\r') ++k;
    return k < n && text[k] == U'\n' ? i + 1 : 0;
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
