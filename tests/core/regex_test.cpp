/*
 * Pins down the behaviour of the regular expression wrapper: matching rules, positions, groups,
 * repeated search, splitting, substitution and errors. Positions are half-open ranges counted in
 * code points of the whole subject, even when a search starts later. A Regex is compiled once and
 * then used through const calls, also from several threads. RegexSubject prepares a text for
 * repeated searches, and its results are held against those of the plain text. Code points that
 * cannot occur in valid text are matched as U+FFFD, while the matches still show the caller's
 * characters.
 */
#include "core/regex.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "core/utf.h"

namespace ck::core {
namespace {

using Span = std::pair<std::size_t, std::size_t>;
// Stands for "no match" in the tables; it cannot be confused with an empty match, whose two ends
// are equal but real positions.
constexpr Span kNoMatch{Match::npos, Match::npos};

// Reduces matches to their ranges, so that a whole result list can be compared at once.
std::vector<Span> spans(const std::vector<Match>& matches) {
  std::vector<Span> out;
  for (const auto& m : matches) out.emplace_back(m.start(), m.end());
  return out;
}

TEST(Regex, SearchFollowsTheUnicodeRules) {
  struct Case {
    const char* pattern;
    std::uint32_t flags;
    std::u32string subject;
    Span expected;
  };
  // Only "\n" ends a line for "^", "$" and ".": "\r" and U+2028 do not. Without kMultiline, "$"
  // also matches before a final newline, so "a$" finds {1, 2} in "xa\n", while "\Z" accepts the
  // very end alone. Digits, word characters and blanks follow Unicode unless "(?a)" is given: in
  // "１2" it skips the full-width digit and finds {1, 2}. "x{,2}" means zero to two, and a "]"
  // placed first in a class is an ordinary member.
  const Case cases[] = {
      {R"(\d+)", kNone, U"abc１２３def", {3, 6}},
      {R"(\d)", kNone, U"\u00b2x", kNoMatch},
      {R"(\w+)", kNone, U"——中文abc，", {2, 7}},
      {R"(\bcat\b)", kNone, U"concat cat", {7, 10}},
      {R"(\b文)", kNone, U"中文 文", {3, 4}},
      {R"(^b)", kMultiline, U"a\nb", {2, 3}},
      {R"(^b)", kMultiline, U"a\rb", kNoMatch},
      {R"(^b)", kMultiline, U"a\u2028b", kNoMatch},
      {R"(a$)", kMultiline, U"a\rb", kNoMatch},
      {R"(a$)", kMultiline, U"a\nb", {0, 1}},
      {R"(a$)", kNone, U"xa\n", {1, 2}},
      {R"(a$)", kNone, U"a\nb", kNoMatch},
      {R"($)", kNone, U"ab\n", {2, 2}},
      {R"(a\Z)", kNone, U"a\n", kNoMatch},
      {R"(a\Z)", kNone, U"ba", {1, 2}},
      {R"(a.b)", kNone, U"a\rb", {0, 3}},
      {R"(a.b)", kNone, U"a\nb", kNoMatch},
      {R"(a.b)", kDotAll, U"a\nb", {0, 3}},
      {R"(<.+?>)", kNone, U"<a><b>", {0, 3}},
      {R"((?<=\$)\d+)", kNone, U"cost $42", {6, 8}},
      {R"((?<!\$)\b\d+)", kNone, U"$1 2", {3, 4}},
      {R"(foo(?!bar))", kNone, U"foobar foobaz", {7, 10}},
      {R"(abc)", kIgnoreCase, U"xABCx", {1, 4}},
      {R"(ä)", kIgnoreCase, U"Ä", {0, 1}},
      {R"((?i)abc)", kNone, U"ABC", {0, 3}},
      {R"((?im)^abc$)", kNone, U"x\nABC\ny", {2, 5}},
      {R"(\s+)", kNone, U"a\u3000\u00a0b", {1, 3}},
      {R"(\s)", kNone, U"\u200b\x1c", {1, 2}},
      {R"([\s,]+)", kNone, U"a, \u3000b", {1, 4}},
      {R"([^\S\n]+)", kNone, U"a \t\nb", {1, 3}},
      {R"(\S+)", kNone, U" \u3000ab ", {2, 4}},
      {R"([\S]+)", kNone, U" \u3000ab ", {2, 4}},
      {R"(\u4e2d)", kNone, U"x中", {1, 2}},
      {R"(\U0001F600)", kNone, U"x\U0001F600", {1, 2}},
      {R"(x{,2})", kNone, U"xxx", {0, 2}},
      {R"((?u)\w+)", kNone, U"é!", {0, 1}},
      {R"((?a)\d)", kNone, U"１2", {1, 2}},
      {R"(\v)", kNone, U"\n\x0b", {1, 2}},
      {R"([]a]+)", kNone, U"x]a]", {1, 4}},
      {R"((?P<year>\d{4})(?P=year))", kNone, U"x20242024", {1, 9}},
  };
  for (const auto& c : cases) {
    const Regex re(c.pattern, c.flags);
    const auto m = re.search(c.subject);
    // Folds the missing result into kNoMatch, so one comparison covers both kinds of case.
    const Span got = m ? Span{m->start(), m->end()} : kNoMatch;
    EXPECT_EQ(got, c.expected) << c.pattern << " on " << to_utf8(c.subject);
  }
}

TEST(Regex, VerbosePatternEqualsItsPlainForm) {
  // In verbose mode unescaped blanks and text from "#" to the end of the line are dropped, so the
  // line breaks in this raw string matter. The escaped space in the class stays a member.
  const Regex verbose(R"(
      (?P<first> \d+ )   # a number
      \s* - \s*          # a dash with optional spaces
      (?P<second> [a-z\ ]+ )  # letters, escaped space kept
  )",
                      kVerbose);
  // The "[" inside the comment must not open a class, and the "\n" is what ends the comment.
  const Regex inline_flag("(?x) (?P<first>\\d+) # [ not a class\n \\s*-\\s* (?P<second>[a-z\\ ]+)");
  const Regex plain(R"((?P<first>\d+)\s*-\s*(?P<second>[a-z ]+))");
  // The first subject gives "12" and "ab c", the second has no optional blanks, and the third must
  // fail in all three forms.
  for (const std::u32string subject : {U"x 12 - ab c!", U"7-z", U"nothing"}) {
    const auto a = verbose.search(subject), b = plain.search(subject),
               c = inline_flag.search(subject);
    // These two checks make the single test of a below enough before b and c are dereferenced.
    ASSERT_EQ(a.has_value(), b.has_value());
    ASSERT_EQ(c.has_value(), b.has_value());
    if (!a) continue;
    EXPECT_EQ(a->group("first"), b->group("first"));
    EXPECT_EQ(a->group("second"), b->group("second"));
    EXPECT_EQ(c->group("second"), b->group("second"));
    EXPECT_EQ(Span(a->start(), a->end()), Span(b->start(), b->end()));
  }
}

TEST(Regex, PositionsAndAnchoring) {
  const Regex digit(R"(\d)");
  // The second argument is where the search starts and the third is where the subject is cut. From
  // 2, the digit is found at 3; with the cut at 3 it is out of reach. A start beyond the end finds
  // nothing and does not throw.
  EXPECT_EQ(digit.search(U"a1b2", 2)->start(), 3u);
  EXPECT_FALSE(digit.search(U"a1b2", 2, 3));
  EXPECT_FALSE(digit.search(U"a1b2", 9));
  const Regex b_end("b$");
  EXPECT_EQ(b_end.search(U"abc", 0, 2)->start(), 1u);         // the cut end counts as the end
  EXPECT_FALSE(Regex("^a").search(U"ba", 1));                 // "^" is the real start only
  EXPECT_EQ(Regex("(?<=b)a").search(U"ba", 1)->start(), 1u);  // look-behind sees before pos

  const Regex digits(R"(\d+)");
  // match tries the given position and does not move on: at 2 it takes "12" and ends at 4, at 1 it
  // meets "b" and fails.
  EXPECT_EQ(digits.match(U"ab12", 2)->end(), 4u);
  EXPECT_FALSE(digits.match(U"ab12", 1));
  EXPECT_FALSE(digits.match(U"ab12"));

  // The first alternative "a" leaves "b" over, so fullmatch must go back and try "ab". Likewise
  // "a$" may stop before the final newline, but that is not the whole subject.
  EXPECT_EQ(Regex("a|ab").fullmatch(U"ab")->end(), 2u);
  EXPECT_FALSE(digits.fullmatch(U"12a"));
  EXPECT_FALSE(Regex("a$").fullmatch(U"a\n"));
  EXPECT_TRUE(Regex("").fullmatch(U""));
}

TEST(Regex, GroupsByNumberAndName) {
  // Groups are numbered by their opening bracket: key is 1, year is 2 and the optional "x" is 3.
  // The "(?:" group takes no number.
  const Regex re(R"((?P<key>[A-Z]\w*)(?:, (?P<year>\d{4}))?(x)?)");
  EXPECT_EQ(re.group_count(), 3);
  EXPECT_EQ(re.group_index("year"), 2);
  EXPECT_EQ(re.group_index("nope"), -1);

  // "Smith" covers 4 to 9 and the comma with its space 9 to 11, so the year starts at 11.
  const auto m = re.search(U"see Smith, ２０２４ now");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), U"Smith, ２０２４");
  EXPECT_EQ(m->group("key"), U"Smith");
  EXPECT_EQ(m->group(2), U"２０２４");
  EXPECT_EQ(m->start("year"), 11u);
  // A group that took no part is not an error: its text is empty and its start is npos. matched
  // and group_opt tell it from a group that matched nothing. Numbers and names the pattern lacks
  // throw.
  EXPECT_FALSE(m->matched(3));
  EXPECT_EQ(m->start(3), Match::npos);
  EXPECT_EQ(m->group(3), U"");
  EXPECT_FALSE(m->group_opt(3).has_value());
  EXPECT_EQ(m->group_count(), 3);
  EXPECT_THROW(m->group(4), std::out_of_range);
  EXPECT_THROW(m->group("nope"), std::out_of_range);
}

TEST(Regex, FindAllWithEmptyMatches) {
  struct Case {
    const char* pattern;
    std::u32string subject;
    std::vector<Span> expected;
  };
  // After an empty match the search goes on at the same place for a non-empty one, then one step
  // further. "x*" on "axbc" gives {0, 0}, skips "a", takes "x" as {1, 2}, and then matches empty
  // at 2, 3 and 4. "|a" on "a" yields both {0, 0} and {0, 1}.
  const Case cases[] = {
      {"x*", U"axbc", {{0, 0}, {1, 2}, {2, 2}, {3, 3}, {4, 4}}},
      {R"(\b)", U"ab cd", {{0, 0}, {2, 2}, {3, 3}, {5, 5}}},
      {"|a", U"a", {{0, 0}, {0, 1}, {1, 1}}},
      {R"(\d+)", U"1 22 ３３３", {{0, 1}, {2, 4}, {5, 8}}},
      {"z", U"abc", {}},
      {"", U"", {{0, 0}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(spans(Regex(c.pattern).find_all(c.subject)), c.expected) << c.pattern;
  }
  // Starting at 1 skips the first digit, but the ranges still count from the start of the subject.
  EXPECT_EQ(spans(Regex(R"(\d)").find_all(U"1a2b3", 1)), (std::vector<Span>{{2, 3}, {4, 5}}));
}

TEST(Regex, SplitInsertsGroups) {
  struct Case {
    const char* pattern;
    std::u32string subject;
    // 0 means no limit; otherwise the text after that many splits stays whole.
    std::size_t maxsplit;
    std::vector<std::u32string> expected;
  };
  // Each separator adds every group of the pattern, unset ones as empty text: for "a-b+c" the "-"
  // adds "-" and "", the "+" adds "" and "+". Empty matches split too, and a separator at the end
  // leaves an empty last piece.
  const Case cases[] = {
      {R"((-)|(\+))", U"a-b+c", 0, {U"a", U"-", U"", U"b", U"", U"+", U"c"}},
      {R"(\s*,\s*)", U"a , b,c", 1, {U"a", U"b,c"}},
      {"x*", U"axbc", 0, {U"", U"a", U"", U"b", U"c", U""}},
      {R"(\W+)", U"Words, words, words.", 0, {U"Words", U"words", U"words", U""}},
      {"；", U"甲；乙", 0, {U"甲", U"乙"}},
      {"z", U"", 0, {U""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex(c.pattern).split(c.subject, c.maxsplit), c.expected) << c.pattern;
  }
}

TEST(Regex, SubstituteWithTemplates) {
  struct Case {
    const char* pattern;
    std::u32string templ;
    std::u32string subject;
    // 0 replaces all matches; 2 on "aaa" changes the first two.
    std::size_t count;
    std::u32string expected;
  };
  // "\10" is read as group ten, so "\10\1" gives "ja", while the three octal digits of "\101" give
  // the character "A". An unset group inserts nothing. An unknown escape of a punctuation mark,
  // such as "\&", stays as written with its backslash.
  const Case cases[] = {
      {R"((\w+)@(\w+))", U"\\2 at \\1", U"me@home x", 0, U"home at me x"},
      {R"((?P<y>\d{4}))", U"[\\g<y>]", U"in 2024", 0, U"in [2024]"},
      {R"(\d)", U"<\\g<0>>", U"a1b2", 0, U"a<1>b<2>"},
      {"a", U"b", U"aaa", 2, U"bba"},
      {"x*", U"-", U"abxd", 0, U"-a-b--d-"},
      {"(a)|b", U"[\\1]", U"ab", 0, U"[a][]"},
      {"a", U"\\n\\\\\\t", U"a", 0, U"\n\\\t"},
      {"a", U"\\&", U"a", 0, U"\\&"},
      {"a", U"\\101", U"a", 0, U"A"},
      {R"(\s+)", U" ", U"a \u3000\nb", 0, U"a b"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", U"\\10\\1", U"abcdefghij", 0, U"ja"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Regex(c.pattern).sub(c.templ, c.subject, c.count), c.expected) << c.pattern;
  }
  // subn reports how many replacements it made: two in "foo" and two in "boo".
  std::size_t n = 0;
  EXPECT_EQ(Regex("o").subn(U"0", U"foo boo", &n), U"f00 b00");
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(
      Regex(R"([a-z]+)").sub([](const Match& m) { return U"<" + m.group() + U">"; }, U"ab 12 cd"),
      U"<ab> 12 <cd>");
  // A template is refused for an unknown letter escape, a group number or name the pattern lacks,
  // or a lone backslash at its end.
  const Regex one("(a)");
  EXPECT_THROW(one.sub(U"\\q", U"a"), std::invalid_argument);
  EXPECT_THROW(one.sub(U"\\2", U"a"), std::invalid_argument);
  EXPECT_THROW(one.sub(U"\\g<nope>", U"a"), std::invalid_argument);
  EXPECT_THROW(one.sub(U"x\\", U"a"), std::invalid_argument);
}

TEST(Regex, BadPatternsThrow) {
  // In turn: an unclosed group, an unclosed class, bounds in the wrong order, a name used twice,
  // and a look-behind without a fixed length.
  for (const char* bad : {"(", "[a", "a{2,1}", "(?P<x>a)(?P<x>b)", "(?<=a+)b"}) {
    EXPECT_THROW(Regex{bad}, std::invalid_argument) << bad;
  }
}

TEST(Regex, SubjectWithSurrogatesStillMatches) {
  const std::u32string subject{U'a', char32_t{0xD800}, U'b'};
  const auto m = Regex("a.b").search(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group(), subject);  // the text is the caller's, not a cleaned copy
}

// The matcher sees surrogates and values above U+10FFFF as U+FFFD, wherever they stand in a
// long subject, and every valid code point as itself.
TEST(Regex, ImpossibleCodePointsAreReplacedAnywhereInLongSubjects) {
  // Matches U+FFFD itself, so a hit in a subject of "x" characters means that the odd value was
  // replaced.
  const Regex replacement(R"(\x{fffd})");
  struct Case {
    char32_t value;
    bool replaced;
  };
  // The values sit on both sides of each limit: 0xD7FF and 0xE000 enclose the surrogates, and
  // 0x10FFFF is the last valid code point. The largest ones have the top bit set, which a signed
  // comparison would get wrong.
  const Case cases[] = {{0xD7FF, false},    {0xD800, true},    {0xDBFF, true},   {0xDFFF, true},
                        {0xE000, false},    {0x10FFFF, false}, {0x110000, true}, {0x7FFFFFFF, true},
                        {0x80000000, true}, {0xFFFFFFFF, true}};
  for (const Case& c : cases) {
    // Both ends of the subject and both sides of 64 and 128 are tried.
    for (std::size_t at : {0, 3, 63, 64, 127, 128, 150, 199}) {
      std::u32string subject(200, U'x');
      subject[at] = c.value;
      const auto m = replacement.search(subject);
      EXPECT_EQ(m.has_value(), c.replaced)
          << std::hex << static_cast<std::uint32_t>(c.value) << " at " << std::dec << at;
      if (m) {
        EXPECT_EQ(m->start(), at);
      }
    }
  }
}

// A subject checked once finds what the plain text finds, with or without impossible code
// points, and the matches refer to the caller's text.
TEST(Regex, CheckedSubjectFindsWhatThePlainTextFinds) {
  // The second alternative makes a replaced code point a match of its own, so it shows up in the
  // compared ranges.
  const Regex word(R"(\w+|\x{fffd})");
  for (const std::u32string& text :
       {std::u32string(U"alpha beta 中文"), std::u32string{U'a', char32_t{0xD800}, U' ', U'b'}}) {
    const RegexSubject subject(text);
    // Equal addresses show that the subject refers to the caller's characters instead of a copy,
    // so the text must outlive the subject and its matches.
    EXPECT_EQ(subject.text().data(), text.data());
    const auto plain = word.find_all(text);
    const auto checked = word.find_all(subject);
    ASSERT_EQ(spans(checked), spans(plain));
    for (const Match& m : checked) EXPECT_EQ(m.subject().data(), text.data());
    EXPECT_EQ(spans(word.find_all(subject, 2)), spans(word.find_all(text, 2)));
  }
}

TEST(Regex, DecodedTextSearchesLikeACheckedSubject) {
  const Regex word(R"(\w+|\x{fffd})");
  // Mixes an encoded surrogate, a value above U+10FFFF and a stray byte with good text. The
  // literal is split because a "d" right after "\x80" would be read as another hexadecimal digit.
  const std::u32string text = to_u32(
      "ab \xed\xa0\x80 c\xf4\x90\x80\x80"
      "d \xff\xe4\xb8\xad");
  // The Decoded tag takes the text without checking it, so it is meant for text that to_u32
  // produced.
  const RegexSubject decoded(text, RegexSubject::Decoded{});
  EXPECT_EQ(decoded.text().data(), text.data());
  EXPECT_EQ(spans(word.find_all(decoded)), spans(word.find_all(RegexSubject(text))));
}

TEST(Regex, PartOfACheckedSubjectSearchesLikeThatPart) {
  const Regex word(R"(\w+|\x{fffd})");
  const std::u32string text{U'a', U'b', U' ', char32_t{0xDC00}, U' ', U'c', U'd', U' ', U'e'};
  const RegexSubject whole(text);
  struct Part {
    std::size_t from, count;
  };
  // Of the nine code points, {1, 5} cuts through a word at each end, and {3, 100} asks for more
  // than is left. {9, 3} starts exactly at the end and {20, 1} beyond it; both give an empty
  // piece.
  for (const Part part : {Part{0, 2}, Part{1, 5}, Part{3, 100}, Part{9, 3}, Part{20, 1}}) {
    const RegexSubject piece(whole, part.from, part.count);
    // substr throws when the start lies beyond the end, so the start is limited to the size here.
    const std::u32string_view expected =
        std::u32string_view(text).substr(std::min(part.from, text.size()), part.count);
    EXPECT_EQ(piece.text(), expected) << part.from;
    EXPECT_EQ(spans(word.find_all(piece)), spans(word.find_all(expected))) << part.from;
  }
}

TEST(Regex, ManyGroupsKeepTheirPlaces) {
  const Regex re("(a)(b)(c)(d)(e)(f)(g)(h)?");
  const auto m = re.search(U"xxabcdefg");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group_count(), 8);
  EXPECT_EQ(m->group(7), U"g");
  EXPECT_EQ(m->start(7), 8u);
  EXPECT_FALSE(m->matched(8));
  // A copied match must carry its group positions with it, also when there are this many groups.
  const std::optional<Match> copy = m;
  EXPECT_EQ(copy->group(1), U"a");
  EXPECT_THROW(m->start(9), std::out_of_range);
}

TEST(Regex, OneCompiledPatternServesManyThreads) {
  // All threads use this one object with no lock.
  const Regex re(R"((?P<n>\d+)\s*(?P<w>\w+))");
  std::u32string text;
  for (int i = 0; i < 500; ++i) text += U"12 中文 ３４ abc, ";
  const auto expected = spans(re.find_all(text));
  std::vector<std::thread> threads;
  // Whole ints, not vector<bool>, whose elements share words: threads writing neighbouring results
  // would then race.
  std::vector<int> ok(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value, since the loop changes its own t while the thread runs.
    threads.emplace_back([&, t] {
      bool same = true;
      for (int k = 0; k < 20; ++k) same = same && spans(re.find_all(text)) == expected;
      same = same && re.fullmatch(U"12 x")->group("w") == U"x";
      ok[t] = same;
    });
  }
  for (auto& th : threads) th.join();
  // Each of the 500 repetitions holds two matches, "12 中文" and "３４ abc".
  EXPECT_EQ(expected.size(), 1000u);
  for (int t = 0; t < 4; ++t) EXPECT_TRUE(ok[t]);
}

}  // namespace
}  // namespace ck::core
