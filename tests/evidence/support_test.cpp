/*
 * Checks how a claim is graded against search hits. The claim is turned into code points and
 * handed to grade_support with the hits and the state of the source. Terms shared with a passage
 * give that passage a score, the best score gives the level, and conflicts with the best passage
 * can lower it. The tables pin the level for typical claims, then the cut-offs, the ranking of
 * passages, the marked spans, the conflicts and finally the JSON form of a result.
 */
#include "evidence/support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/utf.h"

namespace ck::evidence {
namespace {

using Marks = std::vector<std::pair<std::size_t, std::size_t>>;

// The defaults give hits that differ in text alone, so a test names a BM25 value or a page only
// where that matters. Ranking tests use the page as the label that tells equal passages apart.
Hit hit(std::string text, double bm25 = -1.0, int page = 1, std::string file = "a.pdf") {
  return Hit{DocumentKey{"custom", std::move(file)}, page, std::move(text), bm25};
}

// The claim is converted to code points here, while the hit texts stay UTF-8. The default state
// says the source has text, so an empty hit list then means that nothing was found.
Support grade(const std::string& claim, const std::vector<Hit>& hits,
              SourceState state = SourceState::kHasText) {
  return grade_support(core::to_u32(claim), hits, state);
}

// Serves both as a claim and as passage text, so a claim equal to its passage gives the strongest
// overlap, and the other claims in the table are variations on it.
const char* const kSentence =
    "Hyphenation patterns for Portuguese were generated from a dictionary of forty thousand "
    "words.";

// Covers both ways to a level: the source state alone, which settles it when there is no source or
// no text layer, and otherwise the overlap of terms between claim and hits.
TEST(Support, LevelTable) {
  struct Case {
    const char* what;
    std::string claim;
    std::vector<Hit> hits;
    SourceState state;
    std::string level;
  };
  // The first row passes a hit that would support the claim and still expects "no_source", so the
  // state must be looked at before the hits. Word order does not matter: the reordered sentence
  // stays "supported". The "partial" row shares hyphenation, patterns and Portuguese with the
  // passage but not explain, colour, medieval or manuscripts. A claim made of citation marks alone
  // leaves no terms to look for, which must end as "unsupported" and not as a full match.
  const std::vector<Case> cases = {
      {"no source", kSentence, {hit(kSentence)}, SourceState::kNoSource, "no_source"},
      {"source without a text layer", kSentence, {}, SourceState::kNoText, "no_text"},
      {"text layer but nothing found", kSentence, {}, SourceState::kHasText, "unsupported"},
      {"the sentence itself", kSentence, {hit(kSentence)}, SourceState::kHasText, "supported"},
      {"a claim without terms",
       "(2019) [4].",
       {hit(kSentence)},
       SourceState::kHasText,
       "unsupported"},
      {"a hit without text", kSentence, {hit("")}, SourceState::kHasText, "unsupported"},
      {"reordered with a word dropped",
       "From a dictionary of forty thousand words, the Portuguese hyphenation patterns were "
       "generated.",
       {hit(kSentence)},
       SourceState::kHasText,
       "supported"},
      {"half of it mixed with other words",
       "Hyphenation patterns for Portuguese explain the colour of medieval manuscripts.",
       {hit(kSentence)},
       SourceState::kHasText,
       "partial"},
      {"a sentence about something else",
       "The bibliography style sorts entries by the surname of the first author.",
       {hit(kSentence)},
       SourceState::kHasText,
       "unsupported"},
      {"citation marks of the claim are not looked for",
       "Silva et al. [12] generated hyphenation patterns for Portuguese from a dictionary of "
       "forty thousand words (Silva, 2019).",
       {hit(kSentence)},
       SourceState::kHasText,
       "supported"},
      {"Chinese citation marks are not looked for either",
       "张三等人（2020）指出，该方法在公开数据集上显著提高了分类准确率[3]。",
       {hit("实验表明，该方法在公开数据集上显著提高了分类准确率。")},
       SourceState::kHasText,
       "supported"},
      {"Chinese, the sentence itself",
       "该方法在公开数据集上显著提高了分类准确率。",
       {hit("实验表明，该方法在公开数据集上显著提高了分类准确率。")},
       SourceState::kHasText,
       "supported"},
  };
  for (const Case& c : cases) {
    const Support s = grade(c.claim, c.hits, c.state);
    EXPECT_EQ(s.level, c.level) << c.what << " (score " << s.score << ")";
    // The score must stay within 0 and 1 even for a claim without terms or a hit without text,
    // where a plain ratio of found terms could divide by zero.
    EXPECT_GE(s.score, 0.0) << c.what;
    EXPECT_LE(s.score, 1.0) << c.what;
    // Without readable source text the result carries no passages and a score of exactly 0, even
    // when hits were passed in, as in the "no source" row.
    if (c.state != SourceState::kHasText) {
      EXPECT_TRUE(s.passages.empty()) << c.what;
      EXPECT_EQ(s.score, 0.0) << c.what;
    }
  }
}

// Both cut-offs are inclusive lower bounds: a score equal to the constant gets the higher level,
// and 0.001 less gets the next one down. Using the constants keeps the test valid when they are
// tuned.
TEST(Support, LevelThresholds) {
  EXPECT_EQ(support_level(1.0, false), "supported");
  EXPECT_EQ(support_level(kSupportedScore, false), "supported");
  EXPECT_EQ(support_level(kSupportedScore - 0.001, false), "partial");
  EXPECT_EQ(support_level(kPartialScore, false), "partial");
  EXPECT_EQ(support_level(kPartialScore - 0.001, false), "unsupported");
  EXPECT_EQ(support_level(0.0, false), "unsupported");
  // A conflict caps the level at "partial" and never raises it.
  EXPECT_EQ(support_level(1.0, true), "partial");
  // Capping must work as a minimum of two levels. Setting "partial" whenever a conflict exists
  // would lift this score out of "unsupported".
  EXPECT_EQ(support_level(kPartialScore - 0.001, true), "unsupported");
}

// Term overlap ranks before BM25. Page 1 has the strongest BM25 value, -9, but shares no term with
// the claim, and page 4 has -5 but only part of the terms, so both lose to the three full matches
// at -2.
TEST(Support, KeepsBestThreeFirstOnTies) {
  const std::string claim = "Kerning tables adjust the space between letter pairs.";
  const std::vector<Hit> hits = {
      hit("Unrelated text about page margins.", -9.0, 1),
      hit("Kerning tables adjust the space between letter pairs.", -2.0, 2),
      hit("Kerning tables adjust the space between letter pairs.", -2.0, 3),
      hit("Kerning tables adjust spacing.", -5.0, 4),
      hit("Kerning tables adjust the space between letter pairs.", -2.0, 5),
  };
  const Support s = grade(claim, hits);
  ASSERT_EQ(s.passages.size(), 3u);
  // Pages 2, 3 and 5 tie in text and BM25, so they must keep the order of the input. An unstable
  // sort could swap them and make results vary between runs.
  EXPECT_EQ(s.passages[0].page, 2);
  EXPECT_EQ(s.passages[1].page, 3);
  EXPECT_EQ(s.passages[2].page, 5);
  // The overall score is that of the first passage, not a mean or a sum over the passages kept.
  EXPECT_EQ(s.score, s.passages[0].score);
  EXPECT_EQ(s.passages[0].pool, "custom");
  EXPECT_EQ(s.passages[0].file, "a.pdf");

  // BM25 decides between passages holding the same terms, in either sign convention.
  for (double sign : {-1.0, 1.0}) {
    // Pages 2 and 3 hold the same text and differ in BM25 by 1 against 4. Page 3 must win for -1
    // and -4 as well as for 1 and 4, so the magnitude counts and not the sign. Page 1 shares no
    // term with the claim but still fills the third place.
    const Support t = grade(claim, {hit(kSentence, sign * 1.0, 1), hit(claim, sign * 1.0, 2),
                                    hit(claim, sign * 4.0, 3)});
    ASSERT_EQ(t.passages.size(), 3u);
    EXPECT_EQ(t.passages[0].page, 3) << sign;
    EXPECT_EQ(t.passages[1].page, 2) << sign;
    EXPECT_GT(t.passages[0].score, t.passages[1].score) << sign;
  }
}

// Marks are half-open ranges of code points in the passage, sorted by position. In "The embedding
// of fonts." the word "embedding" starts at 4 and has nine letters, which gives 4 to 13, and
// "fonts" gives 17 to 22.
TEST(Support, MarksTable) {
  struct Case {
    const char* what;
    std::string claim;
    std::string passage;
    Marks marks;
  };
  // Words meet by stem, so "embedded" marks "embedding", but the mark covers the whole word as
  // written in the passage. In the row with Smith, the name and the 12 belong to the claim's
  // citation, so neither is marked although the passage contains both.
  const std::vector<Case> cases = {
      {"stems meet, stop words are not marked",
       "Fonts were embedded.",
       "The embedding of fonts.",
       {{4, 13}, {17, 22}}},
      {"a term everywhere it occurs", "margins", "Margins and margins.", {{0, 7}, {12, 19}}},
      {"adjacent Chinese words merge into one span", "分类准确率", "提高了分类准确率。", {{3, 8}}},
      {"code points, not bytes", "准确率", "“准确率”", {{1, 4}}},
      {"citation marks of the claim mark nothing",
       "Smith et al. [12] used fonts.",
       "Smith used 12 fonts.",
       {{6, 10}, {14, 19}}},
      {"nothing shared", "kerning", "margins", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(claim_term_marks(core::to_u32(c.claim), core::to_u32(c.passage)), c.marks) << c.what;
  }
  // The same pair goes through the full grading to show that a passage carries the marks
  // claim_term_marks gives for it.
  const Support s = grade("Fonts were embedded.", {hit("The embedding of fonts.")});
  ASSERT_EQ(s.passages.size(), 1u);
  EXPECT_EQ(s.passages[0].marks, (Marks{{4, 13}, {17, 22}}));
}

// A conflict needs a passage that otherwise matches well. Changing 45% to 54% or dropping "not"
// leaves nearly the same terms, so without the conflict check such claims would come out as
// supported.
TEST(Support, ConflictsWithTheBestPassage) {
  struct Case {
    const char* what;
    std::string claim;
    std::vector<Hit> hits;
    std::string level;
    std::vector<std::string> kinds;
  };
  // In the row about the best passage, "Accuracy was 54%." comes first and contradicts the claim,
  // but the second hit repeats the claim and ranks higher, so no conflict is reported. The last
  // row differs in number and in negation, yet too little is shared for either to mean anything.
  const std::vector<Case> cases = {
      {"a negation caps a supported claim at partial",
       "Students are not permitted to use calculators in the final exam.",
       {hit("Students are permitted to use calculators in the final exam.")},
       "partial",
       {"negation"}},
      {"a changed number caps it too",
       "The classifier reached an accuracy of 45% on the held-out test set.",
       {hit("The classifier reached an accuracy of 54% on the held-out test set.")},
       "partial",
       {"number"}},
      {"Chinese negation",
       "该校不允许学生在期末考试中使用计算器。",
       {hit("该校允许学生在期末考试中使用计算器。")},
       "partial",
       {"negation"}},
      {"only the best passage is compared",
       "The classifier reached an accuracy of 45% on the held-out test set.",
       {hit("Accuracy was 54%."), hit("The classifier reached an accuracy of 45% on the "
                                      "held-out test set.")},
       "supported",
       {}},
      {"an unrelated passage raises no conflict",
       "Recall was not 45%.",
       {hit("Memory use was 54%, and the cache was never flushed.")},
       "unsupported",
       {}},
  };
  for (const Case& c : cases) {
    const Support s = grade(c.claim, c.hits);
    EXPECT_EQ(s.level, c.level) << c.what << " (score " << s.score << ")";
    std::vector<std::string> kinds;
    for (const Conflict& k : s.conflicts) kinds.push_back(k.kind);
    // Comparing the whole list also catches an extra conflict or a duplicate, which a check of the
    // level alone would miss.
    EXPECT_EQ(kinds, c.kinds) << c.what;
  }
}

// Fixes the key order, the nesting and the number format that readers of the JSON see. The result
// is filled by hand, so a change in grading cannot break this test.
TEST(Support, JsonShape) {
  Support s;
  s.level = "partial";
  s.score = 0.5;
  // The two marks touch at 2 and must be written out as two pairs: merging neighbours is the task
  // of the code that computes marks, not of the JSON output.
  s.passages.push_back(ScoredPassage{"zotero", "b.pdf", 3, "允许使用", 0.5, {{0, 2}, {2, 4}}});
  s.conflicts.push_back(Conflict{"negation", "不允许", "允许"});
  EXPECT_EQ(core::dump_compact(support_json(s)),
            R"({"level": "partial", "score": 0.5, "passages": [{"pool": "zotero", "file": )"
            R"("b.pdf", "page": 3, "text": "允许使用", "score": 0.5, "marks": [[0, 2], [2, 4]]}], )"
            R"("conflicts": [{"kind": "negation", "claim": "不允许", "passage": "允许"}]})");

  // A result with nothing in it still has all its keys, with empty arrays and a score written as
  // 0.0, so a reader need not test for missing fields.
  const core::Json empty = support_json(grade("anything", {}, SourceState::kNoSource));
  EXPECT_EQ(core::dump_compact(empty),
            R"({"level": "no_source", "score": 0.0, "passages": [], "conflicts": []})");
}

}  // namespace
}  // namespace ck::evidence
