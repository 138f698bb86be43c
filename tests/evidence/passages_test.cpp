/*
 * Checks how extracted page text becomes passages. Line joining is tested alone on UTF-32 text;
 * the other tests hand split_passages a list of UTF-8 pages and look at the number, page and
 * length of what comes back. The tests share no state.
 */
#include "evidence/passages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf.h"

namespace ck::evidence {
namespace {

TEST(Passages, JoinLines) {
  struct Case {
    std::u32string in, out;
  };
  // A hyphen at a line end goes only in the first case, where a plain word continues in lower
  // case. It stays in a word that already has hyphens, before a capital and after a space.
  const Case cases[] = {
      {U"The evi-\ndence is clear.\n",
       U"The evi"
       U"dence is clear."},
      {U"a state-of-the-\nart model\n", U"a state-of-the-art model"},
      {U"ends with a dash -\nNext\n", U"ends with a dash - Next"},
      {U"Smith-\nJones\n", U"Smith-Jones"},
      {U"two   spaces\tand\nlines \n  here\n", U"two spaces and lines here"},
      {U"深度学习\n方法有效。\n", U"深度学习方法有效。"},
      {U"Latin\n中文\n", U"Latin 中文"},
      {U"para one\n\n  \npara two\n", U"para one\n\npara two"},
      {U"\n\n  \n", U""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::to_utf8(join_lines(c.in)), core::to_utf8(c.out)) << core::to_utf8(c.in);
  }
}

TEST(Passages, SentencesPackedPerPage) {
  // The empty second page gives no passage but still counts, so the text after it is on page 3.
  const std::vector<std::string> pages = {
      "Short one. Another short sentence follows here.\nIt wraps over a line.\n",
      "",
      "Page three has its own text.\n\nA new paragraph starts here.\n",
  };
  const auto passages = split_passages(pages);
  ASSERT_EQ(passages.size(), 3u);
  EXPECT_EQ(passages[0].page, 1);
  EXPECT_EQ(passages[0].text,
            "Short one. Another short sentence follows here. It wraps over a line.");
  EXPECT_EQ(passages[1].page, 3);
  EXPECT_EQ(passages[1].text, "Page three has its own text.");
  EXPECT_EQ(passages[2].page, 3);
  EXPECT_EQ(passages[2].text, "A new paragraph starts here.");
}

TEST(Passages, LongTextIsCutIntoWindowsOfAbout300) {
  std::string sentence;
  while (sentence.size() < 200) sentence += "Evidence supports claims ";
  // This brings a sentence to 205 characters. Two with a space make 411, still under the 420
  // checked below, so only the count of six shows them kept apart.
  sentence += "here.";  // "here. Evidence": a sentence end
  std::string page;
  for (int i = 0; i < 6; ++i) page += sentence + " ";
  std::string run_on;
  for (int i = 0; i < 200; ++i) run_on += "table cell ";
  std::string cjk;
  for (int i = 0; i < 120; ++i) cjk += "实验结果表明";
  const auto passages = split_passages({page, run_on, cjk});
  std::size_t on_page[4] = {0, 0, 0, 0};
  for (const auto& p : passages) {
    // Counted in code points: the Chinese page has 720, but 2,160 bytes.
    const std::size_t n = core::code_point_count(p.text);
    EXPECT_LE(n, 420u) << p.text;
    EXPECT_GT(n, 0u);
    EXPECT_NE(p.text.front(), ' ');
    EXPECT_NE(p.text.back(), ' ');
    ++on_page[p.page];
  }
  EXPECT_EQ(on_page[1], 6u);  // each 200-character sentence whole, two never fit together
  EXPECT_GE(on_page[2], 7u);  // 2,200 characters without a full stop
  EXPECT_GE(on_page[3], 2u);  // 720 characters without spaces
}

TEST(Passages, NoTextNoPassages) {
  EXPECT_TRUE(split_passages({}).empty());
  EXPECT_TRUE(split_passages({"", " \n \n"}).empty());
}

}  // namespace
}  // namespace ck::evidence
