#pragma once
// Small code-point text rules shared by the extraction files (Python-like strip, splitlines,
// checked digit runs, clamped windows).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ck::extraction::detail {

// Removes every character of `chars` from both ends / from the end only.
std::u32string strip_chars(std::u32string_view text, std::u32string_view chars);
std::u32string rstrip_chars(std::u32string_view text, std::u32string_view chars);

// Value of a run of decimal digits of any script; nullopt when a character is not a decimal
// digit, the run is empty, or the value does not fit in 64 bits.
std::optional<std::int64_t> checked_number(std::u32string_view digits);

// Lines split at LF, CR, CR LF, VT, FF, U+001C..U+001E, NEL, LS and PS; a final line
// boundary does not open an extra empty line.
std::vector<std::u32string> split_lines(std::u32string_view text);

// text[from, to) with both ends cut to the text.
std::u32string_view window(std::u32string_view text, std::int64_t from, std::int64_t to);

// Splits at every occurrence of `sep` (like str.split(sep)).
std::vector<std::u32string> split_at(std::u32string_view text, char32_t sep);

}  // namespace ck::extraction::detail
