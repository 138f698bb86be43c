/*
 * Scanning helpers over code points, each a single pass with no state kept between calls; window
 * returns a view into the caller's text, the other text helpers return copies.
 */
#include "extraction/text_rules.h"

#include <algorithm>
#include <limits>

#include "core/unicode.h"

namespace ck::extraction::detail {

std::u32string strip_chars(std::u32string_view text, std::u32string_view chars) {
  // The kept range is [b, e); text made up wholly of `chars` ends with b == e and gives an empty
  // string.
  std::size_t b = 0, e = text.size();
  while (b < e && chars.find(text[b]) != std::u32string_view::npos) ++b;
  while (e > b && chars.find(text[e - 1]) != std::u32string_view::npos) --e;
  return std::u32string(text.substr(b, e - b));
}

std::u32string rstrip_chars(std::u32string_view text, std::u32string_view chars) {
  std::size_t e = text.size();
  while (e > 0 && chars.find(text[e - 1]) != std::u32string_view::npos) --e;
  return std::u32string(text.substr(0, e));
}

std::optional<std::int64_t> checked_number(std::u32string_view digits) {
  if (digits.empty()) return std::nullopt;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char32_t c : digits) {
    const int d = core::digit_value(c);
    // Checked before multiplying, since signed overflow is undefined: after 922337203685477580 a 7
    // still fits, an 8 is refused.
    if (d < 0 || value > (kMax - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::vector<std::u32string> split_lines(std::u32string_view text) {
  const auto is_boundary = [](char32_t c) {
    return c == U'\n' || c == U'\r' || c == U'\v' || c == U'\f' || c == 0x1C || c == 0x1D ||
           c == 0x1E || c == 0x85 || c == 0x2028 || c == 0x2029;
  };
  std::vector<std::u32string> lines;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    if (!is_boundary(text[i])) {
      ++i;
      continue;
    }
    lines.emplace_back(text.substr(start, i - start));
    // CR LF counts as one boundary; stepping by 1 would add an empty line and shift the line
    // numbers bibliography_entries_from assigns.
    i += (text[i] == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ? 2 : 1;
    start = i;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::u32string_view window(std::u32string_view text, std::int64_t from, std::int64_t to) {
  const auto n = static_cast<std::int64_t>(text.size());
  from = std::clamp<std::int64_t>(from, 0, n);
  // The lower bound is the clamped `from`, so a reversed range gives an empty view: size 10 with
  // (12, 5) becomes (10, 10).
  to = std::clamp<std::int64_t>(to, from, n);
  return text.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
}

std::vector<std::u32string> split_at(std::u32string_view text, char32_t sep) {
  std::vector<std::u32string> pieces;
  std::size_t start = 0;
  // Runs one step past the last character so the end closes the final piece: "a,,b" gives "a", "",
  // "b", and empty text one empty piece.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == sep) {
      pieces.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return pieces;
}

}  // namespace ck::extraction::detail
