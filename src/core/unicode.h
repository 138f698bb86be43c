#pragma once
// Unicode character rules: full lower-casing, whitespace, decimal digits.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ck::core {

// Full Unicode lower-casing (ICU, root locale): "İ" becomes "i̇" (i + U+0307).
std::u32string to_lower(std::u32string_view text);
std::string to_lower(std::string_view utf8);
// Only A-Z lower-cased, every other byte kept: for names that protocols and file systems
// compare case-insensitively in ASCII (header names, host names, file extensions).
std::string ascii_lower(std::string_view text);

// The whitespace set of str.isspace-like rules: TAB..CR, U+001C..U+001F, space, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t c);

std::u32string strip(std::u32string_view text);
std::u32string lstrip(std::u32string_view text);
std::u32string rstrip(std::u32string_view text);
std::string strip(std::string_view utf8);

// Any Unicode decimal digit (general category Nd).
bool is_decimal_digit(char32_t c);
// Its decimal value 0..9, or -1 when it is not a decimal digit.
int digit_value(char32_t c);
// Digit run to number by each digit's decimal value ("１２" gives 12). Non-digits are skipped.
std::int64_t parse_digits(std::u32string_view digits);

// Letters and digits of any script (what "\w" matches, less the underscore).
bool is_alnum(char32_t c);
bool is_alpha(char32_t c);
bool is_upper(char32_t c);

// Split at runs of whitespace, dropping empty pieces (like str.split() with no argument).
std::vector<std::u32string> split_whitespace(std::u32string_view text);

}  // namespace ck::core
