/*
 * Tests characters and rewrites text as UTF-32, so that one element is one code point; the UTF-8
 * overloads convert in, call the UTF-32 form and convert back. Letter and digit tests settle ASCII
 * by range and ask ICU about the rest, once values above U+10FFFF are turned away. Whitespace is a
 * fixed list that stripping and splitting share. Only lower-casing passes through UTF-16, the form
 * ICU's string functions take.
 */
#include "core/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/utf.h"

namespace ck::core {

namespace {

std::vector<UChar> to_utf16(std::u32string_view text) {
  std::vector<UChar> out;
  out.reserve(text.size() + 1);
  for (char32_t c : text) {
    // Replacing lone surrogates here means from_utf16 meets only proper pairs in this text.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x10000) {
      out.push_back(static_cast<UChar>(c));
    } else {
      // Code points above U+FFFF take two units: U+1F600 becomes D83D DE00.
      out.push_back(U16_LEAD(c));
      out.push_back(U16_TRAIL(c));
    }
  }
  return out;
}

std::u32string from_utf16(const UChar* units, int32_t n) {
  std::u32string out;
  out.reserve(static_cast<std::size_t>(n));
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(units, i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool is_letter_category(int8_t type) {
  return type == U_UPPERCASE_LETTER || type == U_LOWERCASE_LETTER || type == U_TITLECASE_LETTER ||
         type == U_MODIFIER_LETTER || type == U_OTHER_LETTER;
}

}  // namespace

std::u32string to_lower(std::u32string_view text) {
  if (text.empty()) return {};
  const std::vector<UChar> src = to_utf16(text);
  const auto src_len = static_cast<int32_t>(src.size());
  // Full lower-casing can lengthen the text ("İ" becomes two code points), so measure first.
  UErrorCode err = U_ZERO_ERROR;
  // With no buffer, ICU returns the length it needs and reports an overflow, which is the expected
  // result here and not a failure.
  const int32_t needed = u_strToLower(nullptr, 0, src.data(), src_len, "", &err);
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) throw std::runtime_error("u_strToLower");
  std::vector<UChar> dst(static_cast<std::size_t>(needed) + 1);
  // ICU functions return at once when the status passed in is already a failure, so the overflow
  // from measuring has to be cleared.
  err = U_ZERO_ERROR;
  const int32_t len =
      u_strToLower(dst.data(), static_cast<int32_t>(dst.size()), src.data(), src_len, "", &err);
  if (U_FAILURE(err)) throw std::runtime_error("u_strToLower");
  return from_utf16(dst.data(), len);
}

// Invalid UTF-8 comes back as U+FFFD, and the byte length may change.
std::string to_lower(std::string_view utf8) { return to_utf8(to_lower(to_u32(utf8))); }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 sequences lie outside A-Z whether char is signed or not, so they
    // pass through intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_space(char32_t c) {
  if (c <= 0x7F) return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20);
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::u32string lstrip(std::u32string_view text) {
  std::size_t b = 0;
  while (b < text.size() && is_space(text[b])) ++b;
  return std::u32string(text.substr(b));
}

std::u32string rstrip(std::u32string_view text) {
  std::size_t e = text.size();
  while (e > 0 && is_space(text[e - 1])) --e;
  return std::u32string(text.substr(0, e));
}

std::u32string strip(std::u32string_view text) {
  // Both scans stop where they meet, so text of whitespace alone gives an empty string.
  std::size_t b = 0, e = text.size();
  while (b < e && is_space(text[b])) ++b;
  while (e > b && is_space(text[e - 1])) --e;
  return std::u32string(text.substr(b, e - b));
}

std::string strip(std::string_view utf8) { return to_utf8(strip(to_u32(utf8))); }

bool is_decimal_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return true;
  if (c < 0x80 || c > 0x10FFFF) return false;
  return u_charType(static_cast<UChar32>(c)) == U_DECIMAL_DIGIT_NUMBER;
}

// The category test comes first, so characters such as "½" give -1, while a full-width "２" gives
// 2.
int digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (!is_decimal_digit(c)) return -1;
  return u_charDigitValue(static_cast<UChar32>(c));
}

// An empty run gives 0, and "1,234" gives 1234.
std::int64_t parse_digits(std::u32string_view digits) {
  std::int64_t value = 0;
  for (char32_t c : digits) {
    const int d = digit_value(c);
    if (d < 0) continue;
    // Saturates instead of overflowing on runs longer than 18 digits.
    if (value > (INT64_MAX - d) / 10) return INT64_MAX;
    // The check above keeps this step in range: after 922337203685477580, a 7 still fits and gives
    // exactly INT64_MAX, while an 8 saturates.
    value = value * 10 + d;
  }
  return value;
}

bool is_alpha(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  if (c > 0x10FFFF) return false;
  return is_letter_category(u_charType(static_cast<UChar32>(c)));
}

// Wider than letters plus decimal digits: "Ⅷ" and "½" count here, though digit_value gives -1 for
// both.
bool is_alnum(char32_t c) {
  if (c < 0x80) return is_alpha(c) || (c >= U'0' && c <= U'9');
  if (c > 0x10FFFF) return false;
  const int8_t type = u_charType(static_cast<UChar32>(c));
  return is_letter_category(type) || type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER ||
         type == U_OTHER_NUMBER;
}

bool is_upper(char32_t c) {
  if (c > 0x10FFFF) return false;
  // This tests the Uppercase property, not the letter category, so "Ⅷ" is upper although is_alpha
  // rejects it.
  return u_isUUppercase(static_cast<UChar32>(c));
}

std::vector<std::u32string> split_whitespace(std::u32string_view text) {
  std::vector<std::u32string> pieces;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    const std::size_t b = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing whitespace leaves i equal to b at the end of the text, and this test drops that
    // empty piece.
    if (i > b) pieces.emplace_back(text.substr(b, i - b));
  }
  return pieces;
}

}  // namespace ck::core
