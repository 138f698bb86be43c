/*
 * Exercises BlockPool, which hands out, resizes and takes back raw memory blocks. The tests write
 * a byte pattern derived from a seed with fill and later check it with holds, so a lost copy or
 * two blocks sharing memory shows up as a wrong byte. They cover alignment, sizes around the class
 * limits, refused requests, and reuse after release.
 */
#include "intake/mupdf_handles.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ck::intake::mupdf {
namespace {

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

// Byte i holds seed + 7i modulo 256, so seed 3 gives 3, 10, 17. The value depends on position,
// which exposes shifted copies as well as overwritten ones.
void fill(void* p, std::size_t n, unsigned char seed) {
  auto* bytes = static_cast<unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>(seed + i * 7);
}

bool holds(const void* p, std::size_t n, unsigned char seed) {
  const auto* bytes = static_cast<const unsigned char*>(p);
  for (std::size_t i = 0; i < n; ++i) {
    if (bytes[i] != static_cast<unsigned char>(seed + i * 7)) return false;
  }
  return true;
}

// The blocks stay allocated together until the checking loop, so a later block that overlapped an
// earlier one would have damaged its pattern. Size 0 must also give a usable, non-null pointer.
TEST(BlockPool, BlocksOfEverySizeAreAlignedAndKeepTheirBytes) {
  BlockPool pool;
  const std::size_t sizes[] = {0, 1, 15, 16, 17, 1023, 1024, 1025, 4096, 65536, 100000, 20};
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    void* p = pool.allocate(sizes[i]);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned(p)) << sizes[i];
    fill(p, sizes[i], static_cast<unsigned char>(i));
    blocks.push_back(p);
  }
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    EXPECT_TRUE(holds(blocks[i], sizes[i], static_cast<unsigned char>(i))) << sizes[i];
    pool.release(blocks[i]);
  }
  pool.release(nullptr);
}

TEST(BlockPool, ReallocationKeepsTheBytesAcrossSizesAndAlignment) {
  BlockPool pool;
  // Within a size class, to the next, to the largest small one, past it, further, and back.
  const std::size_t steps[] = {1, 16, 17, 500, 1024, 1025, 70000, 3000, 8, 0, 40};
  // Reallocating null acts as a plain allocation.
  void* p = pool.reallocate(nullptr, 5);
  ASSERT_NE(p, nullptr);
  fill(p, 5, 3);
  std::size_t kept = 5;
  for (std::size_t size : steps) {
    p = pool.reallocate(p, size);
    ASSERT_NE(p, nullptr) << size;
    EXPECT_TRUE(aligned(p)) << size;
    // Only the shorter of the old and new sizes is guaranteed: going from 1 to 16 checks one byte,
    // from 1025 to 70000 checks 1025. The refill below then extends the pattern to the new size
    // for the next step.
    EXPECT_TRUE(holds(p, std::min(kept, size), 3)) << size;
    fill(p, size, 3);
    kept = size;
  }
  pool.release(p);
}

TEST(BlockPool, SizesNoMemoryCanHoldAreRefusedWithoutWrapping) {
  BlockPool pool;
  // Rounding such a size up to a multiple of 16 would wrap past zero and yield a tiny block, so
  // the request has to be refused first.
  EXPECT_EQ(pool.allocate(SIZE_MAX), nullptr);
  EXPECT_EQ(pool.allocate(SIZE_MAX - 8), nullptr);
  // One start lies within the small classes and one beyond their 1024-byte limit, so both kinds of
  // block meet the refusal. The caller still owns the old block afterwards and releases it.
  for (const std::size_t start : {std::size_t{10}, std::size_t{5000}}) {
    void* p = pool.allocate(start);
    ASSERT_NE(p, nullptr);
    fill(p, start, 9);
    EXPECT_EQ(pool.reallocate(p, SIZE_MAX - 4), nullptr);
    EXPECT_TRUE(holds(p, start, 9));  // the block stays as it was
    pool.release(p);
  }
}

TEST(BlockPool, FreedBlocksAreReusedBySizeAndSlabsNeverOverlap) {
  BlockPool pool;
  void* a = pool.allocate(40);
  void* b = pool.allocate(40);
  pool.release(a);
  EXPECT_EQ(pool.allocate(33), a);  // the same size class (33 to 48 bytes)
  EXPECT_NE(pool.allocate(40), b);
  pool.release(b);
  EXPECT_NE(pool.allocate(100), b);  // another class

  // Far more than one slab holds, interleaved with releases: every live block still holds
  // what was written into it, so no two of them share bytes.
  struct Live {
    void* p;
    std::size_t size;
    unsigned char seed;
  };
  std::vector<Live> live;
  for (int i = 0; i < 20000; ++i) {
    // Sizes run from 1 to 900 and change at every step (1, 38, 75), which mixes the small classes.
    const std::size_t size = 1 + static_cast<std::size_t>(i * 37 % 900);
    const auto seed = static_cast<unsigned char>(i);
    void* p = pool.allocate(size);
    ASSERT_NE(p, nullptr);
    fill(p, size, seed);
    live.push_back({p, size, seed});
    // Every third round frees the second newest block, the one from round i - 1, so 13334 of the
    // 20000 remain for the final check.
    if (i % 3 == 2) {
      pool.release(live[live.size() - 2].p);
      live.erase(live.end() - 2);
    }
  }
  for (const Live& block : live) ASSERT_TRUE(holds(block.p, block.size, block.seed));
}

}  // namespace
}  // namespace ck::intake::mupdf
