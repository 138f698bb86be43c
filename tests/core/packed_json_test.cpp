#include "core/packed_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ck::core {
namespace {

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Every kind of value a report holds comes back equal and prints alike: keys in their order,
// strings byte for byte (also bytes that are not UTF-8), numbers at their extremes.
TEST(PackedJson, UnpacksToAnEqualDocument) {
  Json big = Json::object();
  for (int i = 0; i < 2000; ++i) {
    big["point " + std::to_string(2000 - i)] = {{"grade", i % 3 ? "PASS" : "REVIEW"},
                                                {"score", i / 7.0}};
  }
  const struct {
    const char* name;
    Json document;
  } cases[] = {
      {"null", nullptr},
      {"empty object", Json::object()},
      {"empty array", Json::array()},
      {"keys out of alphabetical order", Json{{"z", 1}, {"a", 2}, {"m", Json{{"y", 0}, {"b", 1}}}}},
      {"text", Json{{"zh", "引用核验：通过"}, {"nul", std::string("a\0b", 3)}, {"emoji", "😀"}}},
      {"bytes that are not UTF-8", Json{{"bad", std::string("caf\xe9 \xff\xfe")}}},
      {"integers", Json::array({0, -1, 1, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::uint64_t>::max()})},
      {"floats", Json::array({0.1, -0.0, 1e300, 2.5e-308, 0.5, 3.0, 1.0 / 3.0})},
      {"booleans", Json::array({true, false})},
      {"a large report", big},
  };
  for (const auto& c : cases) {
    const Json back = PackedJson(c.document).unpack();
    EXPECT_EQ(back, c.document) << c.name;
    EXPECT_EQ(back.dump(-1, ' ', false, Json::error_handler_t::replace),
              c.document.dump(-1, ' ', false, Json::error_handler_t::replace))
        << c.name;
    if (c.document.is_object()) {
      EXPECT_EQ(keys_of(back), keys_of(c.document)) << c.name;
    }
  }
  EXPECT_LT(PackedJson(big).packed_size(), big.dump().size() / 4);
}

}  // namespace
}  // namespace ck::core
