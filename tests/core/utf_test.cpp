#include "core/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace ck::core {
namespace {

TEST(Utf, LenientDecodingReplacesEachBrokenSequence) {
  struct Case {
    std::string bytes;
    std::u32string expected;
  };
  const Case cases[] = {
      {"", U""},
      {"abc", U"abc"},
      {"\xe4\xb8\xad\xe6\x96\x87", U"中文"},
      {"\xf0\x9f\x98\x80", U"\U0001F600"},
      {"a\xffz", U"a\uFFFDz"},
      {"\xc0\xaf", U"\uFFFD\uFFFD"},  // overlong "/" is two bad bytes
      {"\xe4\xb8", U"\uFFFD"},        // truncated three-byte sequence
      {"\xe4\xb8x", U"\uFFFDx"},
      {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80\x80", U"\uFFFD\uFFFD"},
      {"ab\xff"
       "cd\xe4\xb8\xad",
       U"ab\uFFFDcd中"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_u32(c.bytes), c.expected) << c.bytes;
    EXPECT_EQ(code_point_count(c.bytes), c.expected.size()) << c.bytes;
  }
}

// What the regular expressions take without a check (RegexSubject::Decoded) rests on this:
// whatever the bytes, decoding yields no surrogate and nothing above U+10FFFF.
TEST(Utf, LenientDecodingYieldsOnlyValidCodePoints) {
  const unsigned char tails[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
  std::string bytes;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int second = 0; second <= 0xFF; ++second) {
      for (unsigned char third : tails) {
        for (unsigned char fourth : tails) {
          bytes = {static_cast<char>(lead), static_cast<char>(second), static_cast<char>(third),
                   static_cast<char>(fourth)};
          for (char32_t c : to_u32(bytes)) {
            ASSERT_FALSE((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
                << std::hex << lead << " " << second << " " << int{third} << " " << int{fourth};
          }
        }
      }
    }
  }
}

// Long texts go sixteen ASCII bytes at a time: a broken or non-ASCII sequence anywhere, also
// across such a block's edge, decodes as it does alone.
TEST(Utf, LongTextsDecodeLikeTheirPieces) {
  const std::string pieces[] = {"\xe4\xb8\xad", "\xff", "\xe4\xb8", "\xf0\x9f\x98\x80", "\xc3\xa9"};
  for (const std::string& piece : pieces) {
    for (std::size_t at : {0, 1, 14, 15, 16, 17, 31, 32, 40}) {
      const std::string before(at, 'a'), after(37, 'z');
      EXPECT_EQ(to_u32(before + piece + after), to_u32(before) + to_u32(piece) + to_u32(after))
          << at;
    }
  }
  EXPECT_EQ(to_u32(std::string(100, 'q')), std::u32string(100, U'q'));
}

TEST(Utf, StrictValidation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xef\xbb\xbf"
       "BOM",
       true},
      {"\xe2\x80\xa8", true},
      {"\xf4\x8f\xbf\xbf", true},
      {"\xc3", false},
      {"\xc1\xbf", false},
      {"\xe0\x80\xaf", false},
      {"\xed\xbf\xbf", false},
      {"\xf5\x80\x80\x80", false},
      {"\xd6\xd0\xce\xc4", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    // Also after and before runs of ASCII longer than the sixteen bytes checked at once.
    for (std::size_t run : {15, 16, 17, 33}) {
      const std::string ascii(run, 'a');
      EXPECT_EQ(is_valid_utf8(ascii + c.bytes + ascii), c.valid) << run << " " << c.bytes;
    }
  }
}

// Long ASCII runs are taken a word at a time: a sequence anywhere inside one still counts.
TEST(Utf, SequencesInsideLongAsciiRuns) {
  const std::string sequences[] = {"\xc3\xa9", "\xff", "\xe4\xb8", "\xf0\x9f\x98\x80", "\x80"};
  for (const std::string& seq : sequences) {
    for (std::size_t at = 0; at <= 17; ++at) {
      const std::string text = std::string(at, 'a') + seq + std::string(17 - at, 'b');
      EXPECT_EQ(is_valid_utf8(text), is_valid_utf8(seq)) << at;
      EXPECT_EQ(code_point_count(text), 17 + code_point_count(seq)) << at;
    }
  }
  EXPECT_EQ(code_point_count(std::string(1000, 'x')), 1000u);
}

TEST(Utf, EncodingReplacesImpossibleCodePoints) {
  EXPECT_EQ(to_utf8(U"中a\U0001F600"), "中a\xf0\x9f\x98\x80");
  EXPECT_EQ(to_utf8(U"ab\u00e9c\U0001F600d"),
            "ab\xc3\xa9"
            "c\xf0\x9f\x98\x80"
            "d");
  EXPECT_EQ(to_utf8(std::u32string{U'a', 0xDFFF, U'b'}),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(to_utf8(U"plain"), "plain");
  EXPECT_EQ(to_utf8(std::u32string{0xD800}), "\xef\xbf\xbd");
  EXPECT_EQ(to_utf8(char32_t{0x110000}), "\xef\xbf\xbd");
  EXPECT_EQ(to_utf8(U'\u00e9'), "\xc3\xa9");
}

TEST(Utf, Utf8ElseGbk) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"中文 ok", "中文 ok"},
      {"\xef\xbb\xbf"
       "hi",
       "\xef\xbb\xbf"
       "hi"},  // the byte-order mark stays
      {"\xd6\xd0\xce\xc4", "中文"},
      {"abc\xd6\xd0", "abc中"},
      {"\xd6\xd0\xce", "中\xef\xbf\xbd"},  // broken tail
      {"\xd6\xd0\xff\xce\xc4", "中\xef\xbf\xbd文"},
      {"\xaa\xa1x", "\xef\xbf\xbdx"},  // user-defined area
      {"\x81\x20", "\xef\xbf\xbd "},   // lead byte without trail
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_else_gbk(std::string_view(c.bytes)), c.expected) << c.bytes;
    EXPECT_EQ(decode_utf8_else_gbk(std::string(c.bytes)), c.expected) << c.bytes;  // moved
  }
}

}  // namespace
}  // namespace ck::core
