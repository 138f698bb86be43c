/*
 * Checks strict base64 decoding, encoding and the cutting of data URL headers. Fixed cases pin
 * down what is accepted and refused, with std::nullopt as the refusal. A slow second decoder,
 * which reads one character at a time, then supplies the expected answer for generated quads, so a
 * mismatch points at the tables or the bulk loop of the real one.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace ck::core {
namespace {

TEST(Base64, StrictDecoding) {
  struct Case {
    std::string text;
    // An empty result and a refusal differ: "" decodes to an empty string, bad text gives nullopt.
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AA==", std::string(1, '\0')},
      {"Zg", std::nullopt},  // padding missing
      {"Zm8", std::nullopt},
      {"Zg=", std::nullopt},
      {"Zg===", std::nullopt},
      {"Zm9v\n", std::nullopt},  // whitespace
      {"Zm 9v", std::nullopt},
      {"Zm9-", std::nullopt},  // URL-safe alphabet
      {"Zm9_", std::nullopt},
      {"Z=g=", std::nullopt},  // padding in the middle
      {"Zg==Zg==", std::nullopt},
      {"=Zg=", std::nullopt},
      {"Zh==", std::nullopt},  // stray bits under the padding
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode_strict(c.text), c.bytes) << c.text;
}

// A character at a time, as the rules read: the decoder's tables must agree with it.
std::optional<std::string> reference_decode(std::string_view text) {
  const std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t n = 0;
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding counts only in the last two places of the last quad. Elsewhere '=' goes on to the
      // alphabet search, is not found there and refuses the text, as in "Z=g=".
      if (c == '=' && last && k >= 2) {
        ++pad;
        n <<= 6;
        continue;
      }
      const std::size_t v = alphabet.find(c);
      if (pad > 0 || v == std::string_view::npos) return std::nullopt;
      n = (n << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits that no output byte takes must be zero: "Zh==" gives n = 0x661000, whose low 16 bits
    // are 0x1000, so it is refused; "Zg==" gives 0x660000 and yields 'f'.
    if (pad == 1 && (n & 0xFF)) return std::nullopt;
    if (pad == 2 && (n & 0xFFFF)) return std::nullopt;
    for (int b = 0; b < 3 - pad; ++b) out += static_cast<char>((n >> (16 - 8 * b)) & 0xFF);
  }
  return out;
}

// Every quad over characters that sit at the edges of the rules, alone and after a full quad
// (which takes the decoder's bulk loop).
TEST(Base64, EveryEdgeQuadAgreesWithTheRules) {
  // A, Q, g and w end in four zero bits, so they may stand before "=="; 0 ends in two, enough
  // before a single "=". The NUL is appended as a char because a literal would end at it.
  const std::string chars = std::string("AQgw/+09Zz=-_ \n.") + '\0' + "\xC3\x80";
  for (char a : chars)
    for (char b : chars)
      for (char c : chars)
        for (char d : chars) {
          const std::string quad{a, b, c, d};
          EXPECT_EQ(base64_decode_strict(quad), reference_decode(quad)) << quad;
          EXPECT_EQ(base64_decode_strict("Zm9v" + quad), reference_decode("Zm9v" + quad)) << quad;
          // Padding inside quad is no longer at the end here, so it must be refused.
          EXPECT_EQ(base64_decode_strict(quad + "Zm9v"), reference_decode(quad + "Zm9v")) << quad;
        }
}

TEST(Base64, EncodeRoundTrips) {
  for (const std::string bytes : {"", "f", "fo", "foo", "foob", "中文\xff\x00"}) {
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode_strict(text), bytes);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
}

// The comma is not a base64 character, so text without a header comes back whole.
TEST(Base64, DataUrlHeaderIsCutAtTheFirstComma) {
  EXPECT_EQ(strip_data_url_header("data:application/pdf;base64,JVBE"), "JVBE");
  EXPECT_EQ(strip_data_url_header("JVBE"), "JVBE");
  EXPECT_EQ(strip_data_url_header("a,b,c"), "b,c");
  EXPECT_EQ(strip_data_url_header("data:,"), "");
}

}  // namespace
}  // namespace ck::core
