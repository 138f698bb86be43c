/*
 * Compares SHA-256 digests with fixed hex strings and checks generated UUIDs by their shape, since
 * their value differs on each call.
 */
#include "core/hashing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ck::core {
namespace {

TEST(Hashing, Sha256KnownVectors) {
  struct Case {
    // A std::string, so that the NUL inside the three-byte case is hashed too.
    std::string bytes;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.bytes), c.hex);
}

TEST(Hashing, Uuid4Shape) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string u = uuid4();
    ASSERT_EQ(u.size(), 36u);
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(u[k], '-');
    EXPECT_EQ(u[14], '4');
    // The two top bits of this digit are the variant, binary 10, which leaves 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos) << u;
    for (char c : u) EXPECT_NE(std::string("0123456789abcdef-").find(c), std::string::npos);
    seen.insert(u);
    const std::string h = uuid4_hex();
    EXPECT_EQ(h.size(), 32u);
    // Without the dashes at 8 and 13, the version digit moves from 14 to 12.
    EXPECT_EQ(h[12], '4');
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace ck::core
