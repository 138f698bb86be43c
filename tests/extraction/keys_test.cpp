/*
 * Pins down how names and titles are reduced to comparable tokens, and how an author and a year
 * are then matched or read from a citation point. Each test runs a table of inputs with exact
 * results through one helper. Normalising to lower-case ASCII is the base step; the token sets
 * build on it, and the matching rules compare such reduced forms and not the raw text.
 */
#include "extraction/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace ck::extraction {
namespace {

using Tokens = std::set<std::string>;

// Characters outside the set are removed, not transliterated, so "Müller" becomes "mller". İ
// lower-cases to i plus a combining dot, and the dot is then dropped.
TEST(Norm, KeepsLowerCaseAsciiLettersAndDigits) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"Müller-Lüdenscheidt 2020", "mllerldenscheidt2020"},
      {"İstanbul", "istanbul"},
      {"\u212A", "k"},     // Kelvin sign lower-cases to k
      {"Ａｂｃ１２", ""},  // full-width letters and digits are dropped
      {"张三 Zhang, 2019!", "zhang2019"},
      {"O’Brien_J.", "obrienj"},
  };
  for (const auto& c : cases) EXPECT_EQ(_norm(c.in), c.out) << c.in;
}

// Apostrophes, full stops and hyphens belong to a run, so "J.-P." gives "jp". Digits cut one:
// "Berg2020x" gives "berg" and "x".
TEST(NormWordTokens, RunsOfNameCharacters) {
  struct Case {
    std::string in;
    Tokens out;
  } cases[] = {
      {"O’Brien, J.-P.; 2019", {"obrien", "jp"}},
      {"van der Berg2020x", {"van", "der", "berg", "x"}},
      {"smithjohn2020journalof", {"smithjohn", "journalof"}},
      {"", {}},
      {"... -- ''", {}},              // runs that normalise to nothing are dropped
      {"Zoë Ñúñez×Ÿ", {"zo", "ez"}},  // × splits, Ÿ (U+0178) is outside the class
  };
  for (const auto& c : cases) EXPECT_EQ(norm_word_tokens(c.in), c.out) << c.in;
}

// Digits stay inside a token here, unlike in norm_word_tokens: "Ti-6Al" gives "ti6al". "3D" is too
// short to be kept.
TEST(FuzzyTitleTokens, StopWordsAndShortTokensDropped) {
  struct Case {
    std::string in;
    Tokens out;
  } cases[] = {
      {"The Effects of Heat on Steel: a Study", {"heat", "steel"}},
      {"Effect's influence", {}},
      {"3D printing of Ti-6Al alloys", {"printing", "ti6al", "alloys"}},
      {"", {}},
      {"İzmir data", {"zmir", "data"}},  // lower-casing first splits off the i
  };
  for (const auto& c : cases) EXPECT_EQ(fuzzy_title_tokens(c.in), c.out) << c.in;
}

// The divisor is the number of reference tokens. "Heat transfer in porous media" has four, so
// "heat media" scores 2 / 4 = 0.5, and the extra "revisited" costs nothing. A reference without
// tokens gives 0.0 instead of a division by zero.
TEST(TitleTokenOverlap, RelativeToTheReferenceTitle) {
  struct Case {
    std::string reference, candidate;
    double overlap;
    std::int64_t common;
  } cases[] = {
      {"Heat transfer in porous media", "Porous media heat transfer revisited", 1.0, 4},
      {"Heat transfer in porous media", "", 0.0, 0},
      {"", "anything at all", 0.0, 0},
      {"Heat transfer in porous media", "heat media", 0.5, 2},
      {"the and of", "the and of", 0.0, 0},
  };
  for (const auto& c : cases) {
    const auto r = title_token_overlap(c.reference, c.candidate);
    EXPECT_DOUBLE_EQ(r.overlap, c.overlap) << c.reference << " / " << c.candidate;
    EXPECT_EQ(r.common, c.common) << c.reference << " / " << c.candidate;
  }
}

TEST(AuthorTokenMatches, WholeTokensOnly) {
  struct Case {
    std::string author, names;
    bool out;
  } cases[] = {
      {"smith", "J. Smith", true},
      {"smith", "Smithson, A.", false},
      {"", "anything", false},
      {"obrien", "O’Brien, K.", true},
  };
  for (const auto& c : cases) EXPECT_EQ(author_token_matches(c.author, c.names), c.out);
}

// Looser than author_token_matches: "smith" is found inside "Smithson". The year is looked for as
// given, so "20-20" is not found once the joined text has lost its hyphen. The two-letter author
// "li" is refused even though it is there.
TEST(AuthorYearIdentity, SubstringsOfTheNormalisedJoin) {
  struct Case {
    std::string author, year;
    std::vector<Json> texts;
    bool out;
  } cases[] = {
      {"li", "2020", {"Li", "2020"}, false},
      {"smith", "2020", {"J. Smith", "2020"}, true},
      {"smith", "2020", {"Smithson et al. 2020"}, true},
      {"smith", "", {"Smith 2020"}, false},
      {"smith", "2020", {"Smith", nullptr, Json(2020)}, true},
      {"smith", "2020", {"Smith 20", "20"}, true},  // the year may straddle two texts
      {"smith", "20-20", {"Smith 20-20"}, false},
      {"smith", "2020", {}, false},
      {"smithjones", "2019", {"Smith", "Jones 2019"}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(author_year_identity(c.author, c.year, c.texts), c.out) << c.author << " " << c.year;
  }
}

// With source_author set, the query is not consulted, not even for the missing year. From a query
// the author is the first word, punctuation included. A key supplies just the author, from its
// leading letters, so "wang2017" gives no year. A 0 or null field counts as absent.
TEST(ExtractAuthorYear, FromFieldsQueryOrKey) {
  struct Case {
    Json point;
    std::string author, year;
  } cases[] = {
      {{{"source_author", "Smith"}, {"search_query", "Jones 2019"}}, "Smith", ""},
      {{{"source_year", 2019}}, "", "2019"},
      {{{"search_query", "Smith et al. 2020"}}, "Smith", "2020"},
      {{{"search_query", "(Smith, 2020)"}}, "(Smith,", "2020"},
      {{{"search_query", "Smith 2100"}}, "Smith", ""},
      {{{"search_query", "Smith2020"}}, "Smith2020", ""},
      {{{"search_query", "2020"}, {"citation_keys", Json::array({"smith2020"})}}, "smith", "2020"},
      {{{"search_query", "2020"}, {"citation_keys", Json::array({"2020smith"})}}, "", "2020"},
      {{{"source_author", "  Lee "}, {"source_year", " 2018 "}}, "Lee", "2018"},
      {{{"source_author", 0}, {"source_year", nullptr}, {"search_query", "Kim 1999"}},
       "Kim",
       "1999"},
      {{{"citation_keys", Json::array()}}, "", ""},
      {{{"citation_keys", "wang2017"}}, "wang", ""},
      {Json::object(), "", ""},
  };
  for (const auto& c : cases) {
    const auto [author, year] = extract_author_year(c.point);
    EXPECT_EQ(author, c.author) << c.point.dump();
    EXPECT_EQ(year, c.year) << c.point.dump();
  }
}

}  // namespace
}  // namespace ck::extraction
