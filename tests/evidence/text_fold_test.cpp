/*
 * Checks how text is folded into search terms: case, compatibility forms, ligatures and English
 * endings are evened out, stop words and citation filler are dropped, and Chinese is cut into
 * words. term_keys gives the keys alone, while fold_terms adds the range each key came from. Those
 * ranges count code points of the original text, whatever folding did to its length, and the last
 * tests hold them to that for odd input and the keys for parallel calls.
 */
#include "evidence/text_fold.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/utf.h"

namespace ck::evidence {
namespace {

// Joins keys with single spaces so that a mismatch prints as one readable line.
std::string joined(const std::vector<std::string>& keys) {
  std::string out;
  for (const auto& k : keys) out += (out.empty() ? "" : " ") + k;
  return out;
}

TEST(TextFold, Keys) {
  struct Case {
    std::u32string in;
    std::string keys;
  };
  // Numbers follow their own rules: "3.5" stays one key, "1,000" loses its comma and becomes
  // "1000", the percent sign falls away, and "COVID-19" splits in two. Both kinds of apostrophe
  // must give the same key for "author's".
  const Case cases[] = {
      {U"", ""},
      {U"  ,;!?  ", ""},
      {U"The models were trained on images.", "model train imag"},
      {U"Training improves the MODEL", "train improv model"},
      {U"Smith et al. (2019) reported it", "smith 2019 report"},
      {U"accuracy rose by 3.5 points to 45%", "accuraci rose 3.5 point 45"},
      {U"1,000 samples and ０１２ more", "1000 sampl 012"},
      {U"the author’s claim and the author's claim", "author claim author claim"},
      {U"ﬁnding Straße", "find strass"},       // ligature and full case folding
      {U"ＡＢＣ fullwidth", "abc fullwidth"},  // compatibility forms fold
      {U"COVID-19 cases", "covid 19 case"},
      {U"我们的研究表明气候变化是重要的", "研究 表明 气候 变化 重要"},
      {U"深度学习和机器学习在医学中的应用", "深度 学习 机器 学习 医学 中的 应用"},
      {U"实验显示准确率提高了3.5%。", "实验 显示 准确 率 提高 3.5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(term_keys(c.in)), c.keys) << core::to_utf8(c.in);
  }
}

TEST(TextFold, OffsetsCountCodePoints) {
  // The first character lies outside the basic plane, so an implementation counting UTF-16 units
  // would shift each later offset by one. Cutting the original text at the reported ranges exposes
  // such a shift.
  const std::u32string text = U"𝒳 研究 models, 3.5";
  const auto terms = fold_terms(text);
  ASSERT_EQ(terms.size(), 4u);
  EXPECT_EQ(terms[0].key, "x");  // one code point, two UTF-16 units
  EXPECT_EQ(terms[0].end, 1u);
  for (const auto& t : terms) EXPECT_LE(t.end, text.size());
  EXPECT_EQ(text.substr(terms[1].begin, terms[1].end - terms[1].begin), U"研究");
  EXPECT_EQ(text.substr(terms[2].begin, terms[2].end - terms[2].begin), U"models");
  EXPECT_EQ(text.substr(terms[3].begin, terms[3].end - terms[3].begin), U"3.5");

  // The UTF-8 overload answers in code points too.
  const auto from_utf8 = fold_terms(std::string_view(core::to_utf8(text)));
  ASSERT_EQ(from_utf8.size(), terms.size());
  for (std::size_t i = 0; i < terms.size(); ++i) {
    EXPECT_EQ(from_utf8[i].key, terms[i].key);
    EXPECT_EQ(from_utf8[i].begin, terms[i].begin);
    EXPECT_EQ(from_utf8[i].end, terms[i].end);
  }
}

TEST(TextFold, InvalidCodePointsDoNotBreakOffsets) {
  // Holds a lone surrogate at 1 and a value above the Unicode range at 8. The word between them
  // fills 3 to 7, so its range must be 3 to 8 even if the bad values are replaced or dropped while
  // folding.
  const std::u32string text = {U'a', 0xD800, U' ', U'w', U'o', U'r', U'd', U's', 0x110000};
  const auto terms = fold_terms(text);
  ASSERT_FALSE(terms.empty());
  EXPECT_EQ(terms.back().key, "word");
  EXPECT_EQ(terms.back().begin, 3u);
  EXPECT_EQ(terms.back().end, 8u);
}

TEST(TextFold, SameAnswerOnManyThreads) {
  const std::u32string text = U"Neural networks generalise poorly 在小样本 settings (Lee, 2020).";
  const auto expected = term_keys(text);
  std::vector<std::thread> threads;
  // One counter per thread, so the threads never write to the same element and the test adds no
  // data race of its own.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while earlier threads are
    // still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (term_keys(text) != expected) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

}  // namespace
}  // namespace ck::evidence
