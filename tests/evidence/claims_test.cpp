/*
 * Turns the offset of a citation mark into the sentence around it and compares that sentence with
 * the expected text. Most checks go through citing_sentence, whose Span is half-open, so each test
 * cuts the text with begin and end - begin. Texts stay in UTF-32 because offsets count code
 * points; UTF-8 is used to compare and print in the large table. The remaining tests cover offsets
 * outside a sentence, the split of a whole text by sentence_spans, and a length bound for text
 * without stops.
 */
#include "evidence/claims.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/utf.h"

namespace ck::evidence {
namespace {

// Uses the first occurrence of the marker, so a marker that also stands earlier in the text would
// test the wrong sentence.
std::u32string sentence_at(const std::u32string& text, const std::u32string& marker) {
  const std::size_t at = text.find(marker);
  // A missing marker is recorded but does not stop the helper: the call below then runs with npos
  // as its offset.
  EXPECT_NE(at, std::u32string::npos) << core::to_utf8(marker);
  const Span s = citing_sentence(text, at);
  return text.substr(s.begin, s.end - s.begin);
}

// Each case: a text, a marker inside it, and the sentence the marker falls in.
TEST(Claims, CitingSentence) {
  struct Case {
    std::u32string text, marker, sentence;
  };
  // The cases pin down when a stop ends a sentence. Abbreviations, initials and decimals do not
  // end one, so "J. R. Smith and A. Lee found a 3.5% drop [6]." stays whole. A stop directly
  // followed by a bracket, as in "held.[11]", does not either. Chinese stops need no space after
  // them. A single line break is kept inside the sentence, while a blank line separates.
  const Case cases[] = {
      {U"Deep nets overfit. Smith et al. (2019) showed it [3]. Later work agreed.", U"[3]",
       U"Smith et al. (2019) showed it [3]."},
      {U"As prior work shows, e.g. Lee (2020), results vary [4]. Next one.", U"[4]",
       U"As prior work shows, e.g. Lee (2020), results vary [4]."},
      {U"The gain, i.e. 3.5 points, holds (Park, 2018). See Fig. 3 for details [5]. End.", U"[5]",
       U"See Fig. 3 for details [5]."},
      {U"Intro text. J. R. Smith and A. Lee found a 3.5% drop [6]. Then more.", U"[6]",
       U"J. R. Smith and A. Lee found a 3.5% drop [6]."},
      {U"First claim. Cf. Eq. 2 and No. 7 vs. baseline, pp. 4-5 [7]. Done.", U"[7]",
       U"Cf. Eq. 2 and No. 7 vs. baseline, pp. 4-5 [7]."},
      {U"Is it true? Yes! It is, as \"shown before.\" [8] Really.", U"Yes", U"Yes!"},
      {U"He said \"it works.\" Then it failed [9].", U"[9]", U"Then it failed [9]."},
      {U"The values were approx. the same [10]. Other.", U"[10]",
       U"The values were approx. the same [10]."},
      {U"Results held.[11] The next sentence.", U"[11]", U"Results held.[11] The next sentence."},
      {U"Heading without stop\n\nBody sentence cites [12]\nacross a line. Next.", U"[12]",
       U"Body sentence cites [12]\nacross a line."},
      {U"深度学习取得了进展。已有研究表明该方法有效[1]。然而仍有不足。", U"[1]",
       U"已有研究表明该方法有效[1]。"},
      {U"这是真的吗？是的！张三等（2019）指出准确率为3.5%[2]。后文。", U"[2]",
       U"张三等（2019）指出准确率为3.5%[2]。"},
      {U"他说：“方法有效。”随后的研究[3]也证实了这一点。", U"[3]",
       U"随后的研究[3]也证实了这一点。"},
      {U"英文混排 (Smith et al., 2019). 中文句子引用[4]。", U"[4]", U"中文句子引用[4]。"},
      {U"Only one sentence without a stop [1]", U"[1]", U"Only one sentence without a stop [1]"},
      // A numbered heading on its own line belongs to neither neighbour.
      {U"Prior text ends here.\n3 Feedback\nSato (2021) found gains [5]. Next.", U"[5]",
       U"Sato (2021) found gains [5]."},
      {U"as the tables show\n2.1 Related work\nLee [8] argued so", U"[8]", U"Lee [8] argued so"},
      {U"一、引言\n已有研究[6]表明有效。", U"[6]", U"已有研究[6]表明有效。"},
      // Not headings: a year starting a wrapped line, a numbered line ending like a clause.
      {U"Growth since\n2021 Sato et al. observed [7] more. End.", U"[7]",
       U"Growth since\n2021 Sato et al. observed [7] more."},
      {U"We list them:\n1 Alpha, beta [9] and\ngamma stay. End.", U"[9]",
       U"We list them:\n1 Alpha, beta [9] and\ngamma stay."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(core::to_utf8(sentence_at(c.text, c.marker)), core::to_utf8(c.sentence))
        << core::to_utf8(c.text);
  }
}

TEST(Claims, SeveralCitationsInOneSentenceGiveTheSameSentence) {
  // The stops of both "et al." lie between the three markers, so a split at either would give the
  // offsets different spans.
  const std::u32string text =
      U"Background. Transformers beat RNNs (Vaswani et al., 2017; Devlin et al., 2019) and "
      U"CNNs [12, 14]. Final remark.";
  const Span a = citing_sentence(text, text.find(U"Vaswani"));
  const Span b = citing_sentence(text, text.find(U"Devlin"));
  const Span c = citing_sentence(text, text.find(U"[12"));
  EXPECT_EQ(a.begin, b.begin);
  EXPECT_EQ(a.end, b.end);
  EXPECT_EQ(a.begin, c.begin);
  EXPECT_EQ(a.end, c.end);
  EXPECT_EQ(
      text.substr(a.begin, a.end - a.begin),
      U"Transformers beat RNNs (Vaswani et al., 2017; Devlin et al., 2019) and CNNs [12, 14].");
}

TEST(Claims, OffsetsAtTheEdges) {
  const std::u32string text = U"  One.   Two.  ";
  auto at = [&](std::size_t offset) {
    const Span s = citing_sentence(text, offset);
    return text.substr(s.begin, s.end - s.begin);
  };
  // Offset 0 is leading white space, which belongs to the first sentence; the returned span itself
  // starts at the "O" at offset 2.
  EXPECT_EQ(at(0), U"One.");
  EXPECT_EQ(at(5), U"One.");   // the full stop itself
  EXPECT_EQ(at(7), U"Two.");   // between sentences: the next one
  EXPECT_EQ(at(14), U"Two.");  // trailing space
  // An offset far past the 15 characters falls back to the last sentence.
  EXPECT_EQ(at(999), U"Two.");
  // With no text there is nothing to fall back to, so the span is empty at 0 although the offset
  // is 3.
  const Span empty = citing_sentence(U"", 3);
  EXPECT_EQ(empty.begin, 0u);
  EXPECT_EQ(empty.end, 0u);
}

TEST(Claims, SentenceSpans) {
  // "Fig." must not split, the blank line must, and the closing "End" counts as a sentence without
  // a stop.
  const std::u32string text = U"A cat sat. Fig. 2 shows it!\n\n第二段。第三句？ End";
  std::vector<std::u32string> got;
  for (const Span& s : sentence_spans(text)) got.push_back(text.substr(s.begin, s.end - s.begin));
  const std::vector<std::u32string> expected = {U"A cat sat.", U"Fig. 2 shows it!", U"第二段。",
                                                U"第三句？", U"End"};
  EXPECT_EQ(got, expected);
}

TEST(Claims, TextWithoutSentenceEndsStaysBounded) {
  std::u32string text;
  // Five characters 5,000 times give 25,000 without a stop. The span around offset 12000 must
  // still contain that offset, yet be cut to at most 8,000.
  for (int i = 0; i < 5000; ++i) text += U"word ";
  const Span s = citing_sentence(text, 12000);
  EXPECT_LE(s.begin, 12000u);
  EXPECT_GT(s.end, 12000u);
  EXPECT_LE(s.end - s.begin, 8000u);
}

}  // namespace
}  // namespace ck::evidence
