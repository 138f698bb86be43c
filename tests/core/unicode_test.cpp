/*
 * Checks the character classes and text helpers at the places where Unicode differs from ASCII:
 * lower casing that changes the length, blanks, digits of other scripts, and letters without case.
 * Several helpers take either code points or UTF-8 bytes, and both forms are tried.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ck::core {
namespace {

TEST(Unicode, FullLowerCasing) {
  struct Case {
    std::u32string in, out;
  };
  const Case cases[] = {
      {U"", U""},
      {U"ABC xyz", U"abc xyz"},
      {U"\u0130stanbul", U"i\u0307stanbul"},  // capital I with dot keeps its dot
      {U"ÄÖÜ", U"äöü"},
      {U"ΣΟΦΟΣ", U"σοφος"},  // final sigma in the root locale
      {U"中文ＡＢ", U"中文ａｂ"},
      {U"\U00010400", U"\U00010428"},  // outside the basic plane
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.in), c.out);
  // The two bytes of U+0130 become "i" and the two bytes of U+0307, so the result is longer than
  // the input.
  EXPECT_EQ(to_lower(std::string_view("\xc4\xb0X")), "i\xcc\x87x");
}

TEST(Unicode, WhitespaceSet) {
  // The control characters 0x1C and 0x1F and the next-line character 0x85 count as blanks; the
  // zero-width characters below do not.
  const char32_t spaces[] = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x1C,   0x1F,   0x20,   0x85,
                             0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t others[] = {0x08, 0x0E, 0x1B, U'a', 0x180E, 0x200B, 0x200D, 0x2060, 0xFEFF, U'_'};
  for (char32_t c : spaces) EXPECT_TRUE(is_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : others) EXPECT_FALSE(is_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Unicode, Strip) {
  EXPECT_EQ(strip(U"\u3000\u00a0 a b\t\n\u2028"), U"a b");
  EXPECT_EQ(lstrip(U"\u3000 a "), U"a ");
  EXPECT_EQ(rstrip(U" a \u00a0"), U" a");
  EXPECT_EQ(strip(U" \u3000 "), U"");
  EXPECT_EQ(strip(U"\u200bx\u200b"), U"\u200bx\u200b");  // zero-width space is not a space
  EXPECT_EQ(strip(std::string_view("\xe3\x80\x80 中 \n")), "中");
  // A run of blanks separates once and blanks at the ends add no empty pieces.
  EXPECT_EQ(split_whitespace(U"  a\u3000b\n\nc  "),
            (std::vector<std::u32string>{U"a", U"b", U"c"}));
  EXPECT_TRUE(split_whitespace(U" \t ").empty());
}

TEST(Unicode, DecimalDigits) {
  struct Case {
    char32_t c;
    int value;
  };
  const Case cases[] = {
      {U'0', 0},       {U'9', 9},       {U'\uff11', 1},
      {U'\u0663', 3},                                     // full-width, Arabic-Indic
      {U'\u0969', 3},  {U'a', -1},      {U'\u00b2', -1},  // superscript two is not Nd
      {U'\u2460', -1}, {U'\u4e00', -1}, {char32_t{0x110000}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digit_value(c.c), c.value) << std::hex << static_cast<unsigned>(c.c);
    // The two functions must agree: -1 marks what is not a decimal digit, so 0 itself is a digit.
    EXPECT_EQ(is_decimal_digit(c.c), c.value >= 0);
  }
  // Digits of different scripts may be mixed, other characters are skipped, so "1-2" gives 12, and
  // no digits at all give 0.
  EXPECT_EQ(parse_digits(U"１２"), 12);
  EXPECT_EQ(parse_digits(U"2０2\u0664"), 2024);
  EXPECT_EQ(parse_digits(U"1-2"), 12);
  EXPECT_EQ(parse_digits(U""), 0);
  EXPECT_EQ(parse_digits(U"9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_digits(U"99999999999999999999999"), INT64_MAX);  // saturates, no overflow
}

TEST(Unicode, LetterClasses) {
  EXPECT_TRUE(is_alnum(U'a'));
  EXPECT_TRUE(is_alnum(U'中'));
  EXPECT_TRUE(is_alnum(U'\uff15'));
  // is_alnum is wider than is_decimal_digit: superscript two passes here although its digit_value
  // is -1.
  EXPECT_TRUE(is_alnum(U'\u00b2'));
  EXPECT_FALSE(is_alnum(U'_'));
  EXPECT_FALSE(is_alnum(U'-'));
  EXPECT_FALSE(is_alnum(U'\u0301'));  // combining mark
  EXPECT_TRUE(is_alpha(U'é'));
  EXPECT_FALSE(is_alpha(U'1'));
  EXPECT_TRUE(is_upper(U'Ä'));
  EXPECT_FALSE(is_upper(U'ä'));
  // This letter has no case, so it is not upper case either.
  EXPECT_FALSE(is_upper(U'中'));
}

}  // namespace
}  // namespace ck::core
