/*
 * Checks how citations in a body of text become citation points. Author-year citations are found
 * in two passes over the whole text, first single citations and then the segments of groups in
 * parentheses. Numbered ones are found in brackets first and then as "3)", and need an entry in
 * the reference list. Both give one point per cited work, made from the first detection, with
 * context windows around its span. The helpers for author texts and number groups are also tested
 * alone, because the passes build on them.
 */
#include "extraction/citations.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ck::extraction {
namespace {

// The names come in the order the object holds them, so comparing the list checks the order of the
// fields as well as their presence.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

// Flattens one field of the points into a single string. Citation keys are stored as a list, of
// which the first is shown. No points at all give an empty string, which is how the tables express
// that nothing was found.
std::string joined(const Json& points, const char* key) {
  std::string out;
  for (const auto& p : points) {
    if (!out.empty()) out += "; ";
    out += key == std::string("citation_keys") ? p[key][0].get<std::string>()
                                               : p[key].get<std::string>();
  }
  return out;
}

// Numbered entries 1 to 11, each "Author{n}, A. (20{n}). Title {n}. Journal."
NumberedEntries eleven_entries() {
  std::string refs;
  for (int n = 1; n <= 11; ++n) {
    // The letter makes each author unique: entry 1 is "Authorb, A. (2001)" and entry 11 is
    // "Authorl, A. (2011)". Different keys keep the entries from being taken for the same work.
    refs += "\n[" + std::to_string(n) + "] Author" + std::string(1, char('a' + n)) + ", A. (" +
            std::to_string(2000 + n) + "). Title " + std::to_string(n) + ". Journal.";
  }
  return parse_reference_entries(refs);
}

// A work is identified by its key, so "Smith" and "Smith et al." with the year 2019 are one point,
// and the display name is that of the citation detected first.
TEST(AuthorYearCitations, OnePointPerCitedWork) {
  struct Case {
    // Several points are joined with "; " in the order they are found, and five empty strings mean
    // that the text yields no citation.
    std::string body, authors, years, displays, keys;
  } cases[] = {
      {"Smith (2019)", "Smith", "2019", "Smith", "smith2019"},
      {"(Smith et al., 2019)", "Smith", "2019", "Smith et al.", "smith2019"},
      {"According to Smith and Jones (2019), x", "Smith", "2019", "Smith and Jones", "smith2019"},
      {"(Smith & Jones, 2019; Lee et al., 2020)", "Smith; Lee", "2019; 2020",
       "Smith & Jones; Lee et al.", "smith2019; lee2020"},
      {"(see Smith, 2019)", "Smith", "2019", "Smith", "smith2019"},
      {"(cf. Brown, 2018)", "Brown", "2018", "Brown", "brown2018"},
      {"(Smith, 2019, p. 5)", "Smith", "2019", "Smith", "smith2019"},
      {"(Smith, J., 2019)", "Smith", "2019", "Smith, J.", "smith2019"},
      {"SMITH (2019)", "SMITH", "2019", "SMITH", "smith2019"},
      {"van der Berg (2019)", "Berg", "2019", "Berg", "berg2019"},
      {"(van der Berg, 2019)", "van der Berg", "2019", "van der Berg", "vanderberg2019"},
      {"（Zhang, 2019）", "Zhang", "2019", "Zhang", "zhang2019"},
      {"Smith (19٨٥)", "Smith", "19٨٥", "Smith", "smith19"},
      {"Smith（2019)", "Smith", "2019", "Smith", "smith2019"},  // mixed parentheses
      {"(Smith, 2019), p. 5", "Smith", "2019", "Smith", "smith2019"},
      {"(Smith, 2019; Smith, 2019), and Smith et al. (2019) twice", "Smith", "2019", "Smith et al.",
       "smith2019"},  // pass 1 sees the later one first
      {"(Smith, 2019, 2020)", "Smith", "2019", "Smith", "smith2019"},
      {"Smith (2019a), (Smith, 2019a), (Smith 2019)", "", "", "", ""},
      {"Smith Et al. (2019)", "", "", "", ""},
      {"Smith AND Jones (2019)", "Jones", "2019", "Jones", "jones2019"},
      {"（张三，2019）", "", "", "", ""},
      {"Smith, J. (2019)", "", "", "", ""},
      {"(see\nBrown, 2017)", "", "", "", ""},  // a group never spans a line feed
      {"(Smith, 1499) (Smith, 2100)", "", "", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // The form of a citation can change the key: "van der Berg (2019)" gives berg2019, but the
    // same name inside parentheses gives vanderberg2019. Non-ASCII digits stay in the year as
    // written but drop out of the key, so 19٨٥ ends as smith19. A year with a letter, such as
    // 2019a, gives no point, and neither do 1499 and 2100.
    const Json points = extract_author_year_citations(c.body);
    SCOPED_TRACE(c.body);
    EXPECT_EQ(joined(points, "source_author"), c.authors);
    EXPECT_EQ(joined(points, "source_year"), c.years);
    EXPECT_EQ(joined(points, "source_author_display"), c.displays);
    EXPECT_EQ(joined(points, "citation_keys"), c.keys);
  }
}

TEST(AuthorYearCitations, PointFieldsSpansAndWindows) {
  // Pass 1's span includes the page suffix; windows count code points and stop at the ends.
  const std::string lead = "前文" + std::string(200, 'a') + " ";
  const std::string body = lead + "(Smith, 2019), p. 5 之后的文字。";
  // The second argument is the id of the first point. Passing 7 shows that numbering goes on from
  // the caller's value and does not restart at 1.
  const Json points = extract_author_year_citations(body, 7);
  ASSERT_EQ(points.size(), 1u);
  const Json& p = points[0];
  EXPECT_EQ(keys_of(p),
            (std::vector<std::string>{"id", "ai_output_text", "citation_keys", "search_query",
                                      "source_author", "source_author_display", "source_year",
                                      "context_before", "context_after", "citation_format"}));
  EXPECT_EQ(p["id"], 7);
  EXPECT_EQ(p["search_query"], "Smith 2019");
  EXPECT_EQ(p["citation_format"], "author_year");
  EXPECT_EQ(p["context_before"], std::string(159, 'a'));  // 160 with the space, trimmed
  EXPECT_EQ(p["context_after"], "之后的文字。");
  // The quoted text reaches 90 code points back from the citation, which is 89 letters and the
  // space. The text after it is shorter than its window, so it runs to the end of the body.
  EXPECT_EQ(p["ai_output_text"], std::string(89, 'a') + " (Smith, 2019), p. 5 之后的文字。");
}

// Two points from one group need different contexts, so each window is cut around its own segment.
// Lee's context starts at the semicolon, and Kim's begins before the group and still contains Lee.
TEST(AuthorYearCitations, PassTwoSpanIsTheSegment) {
  const Json points = extract_author_year_citations("x (see Lee, 2020; Kim, 2021) y", 1);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0]["context_before"], "x (");
  EXPECT_EQ(points[0]["context_after"], "; Kim, 2021) y");
  EXPECT_EQ(points[1]["context_before"], "x (see Lee, 2020;");
  EXPECT_EQ(points[1]["context_after"], ") y");
  EXPECT_EQ(points[1]["id"], 2);
}

TEST(AuthorYearCitations, PassTwoRunsAfterPassOneOverTheWholeText) {
  // The parenthesis group comes first in the text, but pass 1's Lee citation is found first.
  const Json points = extract_author_year_citations("(Kim, 2018; Lee, 2020) then Lee (2020)");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0]["source_author"], "Lee");
  EXPECT_EQ(points[0]["context_before"], "(Kim, 2018; Lee, 2020) then");
  EXPECT_EQ(points[1]["source_author"], "Kim");
}

// Lead words such as "see" and "cf." go only when they stand as separate words, which is why
// "seeSmith" is left alone. A page reference is cut off together with what follows it, and then
// the punctuation at the ends is trimmed.
TEST(CleanCitationAuthorText, TableOfCases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  see Smith ", "Smith"},
      {"E.G. Smith", "Smith"},
      {"cf.  Brown,", "Brown"},
      {"Smith, p. 5 more", "Smith"},
      {"Smith, pp.5-7", "Smith"},
      {"Smith, P 12", "Smith"},
      {"Kemp 3", "Kem"},                         // "p" at the end of a word still starts a page
      {"Smith p 5\nJones", "Smith p 5\nJones"},  // "." does not cross a line feed
      {"Smith p 5\n", "Smith"},                  // but "$" matches before a final one
      {";: Smith ,", "Smith"},
      {"seeSmith", "seeSmith"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_citation_author_text(c.in), c.out) << c.in;
}

// Any digit rules a text out, including non-ASCII ones, but a page reference does not count:
// "Smith, p. 5" passes while "Smith2" fails. A name needs Latin letters, though other scripts may
// stand beside them, and 90 characters is the longest accepted.
TEST(LikelyAuthorYearCandidate, TableOfCases) {
  struct Case {
    std::string in;
    bool out;
  } cases[] = {
      {"Smith", true},
      {"van der Berg", true},
      {"", false},
      {"J.", false},
      {"Smith2", false},
      {"Smith ٣", false},
      {"张三", false},
      {"Zhang 张", true},
      {std::string(91, 'A'), false},
      {std::string(90, 'A'), true},
      {"Smith, p. 5", true},
  };
  for (const auto& c : cases) EXPECT_EQ(likely_author_year_candidate(c.in), c.out) << c.in;
}

// Numbers keep the order in which they first appear and are not repeated, so "3, 1, 3" gives 3 and
// 1. A reversed range, a chain such as "1-3-5" or a range that is too wide gives nothing. A number
// too large for 64 bits is dropped by itself, and the rest of the group is kept.
TEST(ParseNumericCitationNumbers, TableOfCases) {
  struct Case {
    std::string raw;
    std::vector<std::int64_t> numbers;
  } cases[] = {
      {"1", {1}},
      {"1–3", {1, 2, 3}},
      {"3, 1, 3", {3, 1}},
      {"1-100", {}},
      {"9-7", {}},
      {"1 , 2", {1, 2}},
      {"1,\n2", {1, 2}},
      {"1;2、3，4", {1, 2, 3, 4}},
      {"1)–3)", {1, 2, 3}},
      {"1), 2)", {1, 2}},
      {"３)", {3}},
      {"1-3-5", {}},
      {"5 - 6", {5, 6}},
      {"99999999999999999999, 2", {2}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_numeric_citation_numbers(c.raw), c.numbers) << c.raw;
  }
  // The widest range accepted spans a difference of 80, so 1-81 gives 81 numbers. One step further
  // gives none, not a shortened list.
  EXPECT_EQ(parse_numeric_citation_numbers("1-81").size(), 81u);
  EXPECT_EQ(parse_numeric_citation_numbers("1-82").size(), 0u);
}

TEST(NumericCitations, BracketAndParenthesisStyles) {
  // The entries run from 1 to 11, so [12] is well formed but has nothing to refer to and yields no
  // point.
  const NumberedEntries refs = eleven_entries();
  // A number with a parenthesis at the start of a later line is a list item, also after one space
  // or an opening parenthesis, but two spaces before it make it a citation. At the very start of
  // the text it counts as one too. "5) then [5]" gives a single point of the bracket kind because
  // brackets are searched first and a number already found is skipped.
  struct Case {
    std::string body;
    std::string found;  // "n format" pairs
  } cases[] = {
      {"[1–3]", "1 numeric, 2 numeric, 3 numeric"},
      {"[3, 1, 3]", "3 numeric, 1 numeric"},
      {"[1-100] or [9-7]", ""},
      {"[1 , 2]", "1 numeric, 2 numeric"},
      {"[1,\n2]", "1 numeric, 2 numeric"},
      {"[ 1 ], ［1］, [1，2], [1；2]", ""},
      {"see 3)", "3 numeric_jact"},
      {"3) at the very start", "3 numeric_jact"},
      {"x\n3) item", ""},
      {"x\n 3) item", ""},
      {"x\n(3) item", ""},
      {"x\n  3) item", "3 numeric_jact"},
      {"eq. (3) holds", "3 numeric_jact"},
      {"文献3)所示, a1), p/3), _5)", ""},
      {"1)，2)", "1 numeric_jact, 2 numeric_jact"},
      {"1)–3)", "1 numeric_jact, 2 numeric_jact, 3 numeric_jact"},
      {"３) in full-width digits", "3 numeric_jact"},
      {"1234)", ""},
      {"5) then [5]", "5 numeric"},
      {"[12] missing, [99999999999999999999]", ""},
      {"[2] then [2] and 2)", "2 numeric"},
  };
  for (const auto& c : cases) {
    const Json points = extract_numeric_citations(c.body, refs);
    std::string found;
    for (const auto& p : points) {
      if (!found.empty()) found += ", ";
      found += std::to_string(p["reference_number"].get<std::int64_t>()) + " " +
               p["citation_format"].get<std::string>();
    }
    EXPECT_EQ(found, c.found) << c.body;
  }
  // Without a reference list neither style can be resolved, however well formed the text is.
  EXPECT_TRUE(extract_numeric_citations("[1] and 2)", NumberedEntries{}).empty());
}

TEST(NumericCitations, PointFieldsAndSharedSpan) {
  NumberedEntries refs;
  refs.put(1, parse_reference_entry(1, "Smith, J. (2019). Deep cats. Nature Reviews."));
  // An entry with no text still counts as existing, so citing it yields a point with fallback
  // keys.
  refs.put(2, parse_reference_entry(2, ""));
  const std::string body = std::string(150, 'b') + " [1, 2] " + std::string(150, 'c');
  // Both numbers stand in one bracket, so two points with ids 5 and 6 are made from the same span.
  const Json points = extract_numeric_citations(body, refs, 5);
  ASSERT_EQ(points.size(), 2u);
  const Json& p = points[0];
  EXPECT_EQ(keys_of(p),
            (std::vector<std::string>{"id", "ai_output_text", "citation_keys", "search_query",
                                      "source_author", "source_year", "reference_number",
                                      "reference_entry", "reference_title", "reference_doi",
                                      "context_before", "context_after", "citation_format"}));
  EXPECT_EQ(p["id"], 5);
  // The key built from author and year comes first and the one built from the number second, so
  // code that reads the first key gets the more telling one.
  EXPECT_EQ(p["citation_keys"], Json::array({"smith2019", "ref1"}));
  EXPECT_EQ(p["search_query"], "Smith 2019 Deep cats");
  EXPECT_EQ(p["source_author"], "Smith");
  EXPECT_EQ(p["reference_title"], "Deep cats");
  // The quoted text takes 100 code points on each side: 99 letters and the space. The contexts
  // below are wider, 180, so they reach both ends of this body and hold all 150 letters once the
  // space is trimmed.
  EXPECT_EQ(p["ai_output_text"], std::string(99, 'b') + " [1, 2] " + std::string(99, 'c'));
  EXPECT_EQ(p["context_before"], std::string(150, 'b'));
  EXPECT_EQ(p["context_after"], std::string(150, 'c'));
  // Entry 2 has the fallback key ref2ref2, then ref2; the same span as entry 1.
  EXPECT_EQ(points[1]["id"], 6);
  EXPECT_EQ(points[1]["citation_keys"], Json::array({"ref2ref2", "ref2"}));
  EXPECT_EQ(points[1]["context_before"], p["context_before"]);
}

}  // namespace
}  // namespace ck::extraction
