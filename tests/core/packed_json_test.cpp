/*
 * Sends JSON documents through their packed form and back, once with the bytes in a spill file and
 * once in memory, then checks the spill file's own bookkeeping. A PackedJson built with a
 * SpillFile stores its bytes there and gives the space back when it is destroyed, which
 * allocated_bytes makes visible. Both tests open their spill file in the system's temporary
 * folder, so that folder must be writable.
 */
#include "core/packed_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace ck::core {
namespace {

// Lists the keys in iteration order, so comparing two lists also catches keys that moved. The
// caller checks for an object first, because items() on an array would yield index numbers as
// keys.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Every kind of value a report holds comes back equal and prints alike: keys in their order,
// strings byte for byte (also bytes that are not UTF-8), numbers at their extremes.
TEST(PackedJson, UnpacksToAnEqualDocument) {
  // Keys count down from "point 2000" to "point 1", so insertion order is not alphabetical order.
  // The repeated member names are what the size check at the end can profit from.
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
  const std::shared_ptr<SpillFile> spill =
      SpillFile::open_in(std::filesystem::temp_directory_path());
  ASSERT_TRUE(spill);
  for (const auto& c : cases) {
    const PackedJson spilled(c.document, spill);
    EXPECT_TRUE(spilled.spilled()) << c.name;
    EXPECT_EQ(spilled.unpack(), c.document) << c.name;
    const Json back = PackedJson(c.document).unpack();
    EXPECT_EQ(back, c.document) << c.name;
    // Equality alone is too weak: -0.0 equals 0.0 and 3.0 equals 3, but their printed forms
    // differ. The replace handler is needed because the default one throws on the bytes that are
    // not UTF-8.
    EXPECT_EQ(back.dump(-1, ' ', false, Json::error_handler_t::replace),
              c.document.dump(-1, ' ', false, Json::error_handler_t::replace))
        << c.name;
    if (c.document.is_object()) {
      EXPECT_EQ(keys_of(back), keys_of(c.document)) << c.name;
    }
  }
  EXPECT_LT(PackedJson(big).packed_size(), big.dump().size() / 4);
}

// Packed documents kept in the spill file take their disk space with them when they go; pieces
// of any size come back as they were stored; without a file the bytes stay in memory.
TEST(SpillFile, StoresLoadsAndGivesSpaceBack) {
  const std::shared_ptr<SpillFile> spill =
      SpillFile::open_in(std::filesystem::temp_directory_path());
  ASSERT_TRUE(spill);
  std::vector<std::pair<SpillFile::Place, std::string>> stored;
  // The sizes cover nothing, one byte, and both sides of 4096.
  for (const std::size_t size : {0, 1, 4095, 4096, 4097, 100000}) {
    std::string bytes(size, '\0');
    // The cast keeps the low eight bits, and the size shifts the pattern: 4095 starts at byte 255,
    // 4096 at 0. Pieces mixed up with each other therefore show.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + size);
    const std::optional<SpillFile::Place> place = spill->store(bytes);
    ASSERT_TRUE(place) << size;
    stored.emplace_back(*place, bytes);
  }
  // Loading starts after the last store, so a piece that overwrote an earlier one is noticed.
  for (const auto& [place, bytes] : stored) EXPECT_EQ(spill->load(place), bytes) << bytes.size();
  for (const auto& [place, bytes] : stored) spill->release(place);
  EXPECT_EQ(spill->allocated_bytes(), 0u);

  Json big = Json::array();
  for (int i = 0; i < 20000; ++i) big.push_back("passage " + std::to_string(i * 7919));
  {
    // The inner block ends the life of packed before the next count, since its destructor is what
    // frees the space.
    const PackedJson packed(big, spill);
    EXPECT_TRUE(packed.spilled());
    EXPECT_GE(spill->allocated_bytes(), packed.packed_size());
    EXPECT_EQ(packed.unpack(), big);
  }
  EXPECT_EQ(spill->allocated_bytes(), 0u);

  // A folder that does not exist gives an empty pointer, not an exception.
  EXPECT_FALSE(SpillFile::open_in(std::filesystem::temp_directory_path() / "no such folder"));
  const PackedJson in_memory(big, nullptr);
  EXPECT_FALSE(in_memory.spilled());
  EXPECT_EQ(in_memory.unpack(), big);
}

}  // namespace
}  // namespace ck::core
