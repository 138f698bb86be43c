/*
 * Checks the row sets and text indexes that narrow a search to candidate rows. A set can start
 * full and be cut down by a signature index, or start empty and be filled from a posting map. The
 * signature index may keep rows that do not match, but must never drop one that does.
 */
#include "matching/candidate_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ck::matching {
namespace {

std::vector<std::uint32_t> rows_of(const RowSet& set) {
  std::vector<std::uint32_t> rows;
  set.for_each([&](std::uint32_t row) { rows.push_back(row); });
  return rows;
}

TEST(RowSet, FullSetsStopAtTheirSizeAndVisitInOrder) {
  EXPECT_EQ(rows_of(RowSet(3, true)), (std::vector<std::uint32_t>{0, 1, 2}));
  EXPECT_EQ(rows_of(RowSet(64, true)).size(), 64u);
  RowSet set(130);
  // Row 5 goes in twice and out of order, yet it is visited once and first.
  for (std::uint32_t row : {129u, 5u, 64u, 5u}) set.insert(row);
  EXPECT_EQ(rows_of(set), (std::vector<std::uint32_t>{5, 64, 129}));
  EXPECT_TRUE(set.contains(64));
  EXPECT_FALSE(set.contains(63));
}

TEST(SignatureIndex, NeverLeavesOutARowThatHoldsTheNeedle) {
  const std::vector<std::string> texts = {"smith2020heattransferinporousmedia1999lee",
                                          "li2021graphs", "", "johnsmith"};
  SignatureIndex index(texts.size(), 6);  // few buckets: many false candidates, never a miss
  for (std::uint32_t row = 0; row < texts.size(); ++row) index.add(row, texts[row]);
  for (std::uint32_t row = 0; row < texts.size(); ++row) {
    const std::string& text = texts[row];
    for (std::size_t at = 0; at < text.size(); ++at) {
      // Three characters is the shortest needle that narrow accepts; for two it returns false,
      // which would fail the assertion below.
      for (std::size_t len = 3; at + len <= text.size(); ++len) {
        RowSet rows(texts.size(), true);
        ASSERT_TRUE(index.narrow(text.substr(at, len), rows));
        EXPECT_TRUE(rows.contains(row)) << text.substr(at, len);
      }
    }
  }
}

TEST(SignatureIndex, NarrowsByEveryPieceAndLeavesShortNeedlesAlone) {
  SignatureIndex index(3, 16);
  index.add(0, "smith2020");
  index.add(1, "jones2019");
  index.add(2, "smithers");
  RowSet rows(3, true);
  EXPECT_TRUE(index.narrow("smith", rows));
  EXPECT_EQ(rows_of(rows), (std::vector<std::uint32_t>{0, 2}));
  // Narrowing adds up on the same set: "smith" left rows 0 and 2, and "2020" now removes row 2.
  EXPECT_TRUE(index.narrow("2020", rows));
  EXPECT_EQ(rows_of(rows), (std::vector<std::uint32_t>{0}));
  RowSet all(3, true);
  EXPECT_FALSE(index.narrow("li", all));  // too short to tell: every row stays
  EXPECT_EQ(rows_of(all).size(), 3u);
}

TEST(PostingMap, ListsEachRowOnceInOrder) {
  PostingMap map;
  map.add(1, "smith");
  map.add(1, "smith");
  map.add(4, "smith");
  EXPECT_EQ(map.rows("smith"), (std::vector<std::uint32_t>{1, 4}));
  EXPECT_TRUE(map.rows("jones").empty());
  // The size has to cover row 4, the highest row listed.
  RowSet rows(8);
  insert_rows(map, "smith", rows);
  EXPECT_EQ(rows_of(rows), (std::vector<std::uint32_t>{1, 4}));
}

}  // namespace
}  // namespace ck::matching
