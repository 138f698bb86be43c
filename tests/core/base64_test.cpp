#include "core/base64.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ck::core {
namespace {

TEST(Base64, StrictDecoding) {
  struct Case {
    std::string text;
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

TEST(Base64, EncodeRoundTrips) {
  for (const std::string bytes : {"", "f", "fo", "foo", "foob", "中文\xff\x00"}) {
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode_strict(text), bytes);
  }
  EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
}

TEST(Base64, DataUrlHeaderIsCutAtTheFirstComma) {
  EXPECT_EQ(strip_data_url_header("data:application/pdf;base64,JVBE"), "JVBE");
  EXPECT_EQ(strip_data_url_header("JVBE"), "JVBE");
  EXPECT_EQ(strip_data_url_header("a,b,c"), "b,c");
  EXPECT_EQ(strip_data_url_header("data:,"), "");
}

}  // namespace
}  // namespace ck::core
