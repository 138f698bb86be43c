// The detection passes reuse what they decided for a group or an author text seen before;
// every match must carry what the rules give for its own text.
#include "extraction/citation_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/citations.h"
#include "extraction/reference_list.h"

namespace ck::extraction {
namespace {

// Compares the numbers found by the scan with those of parse_numeric_citation_numbers for the same
// text. "[12]" and "see 12) and" each appear twice, so a remembered answer is checked as well as a
// fresh one. 9223372036854775807 is the largest signed 64-bit value, and the groups after it do
// not fit.
TEST(CitationScan, NumberedGroupsAgreeWithTheGeneralParse) {
  const char* const groups[] = {"[12]",
                                "[0012]",
                                "[0]",
                                "[9223372036854775807]",
                                "[9223372036854775808]",
                                "[99999999999999999999999]",
                                "[1, 3–5]",
                                "[2;4]",
                                "[7 - 9]",
                                "[12]",
                                "[3、4]",
                                "see 12) and",
                                "see 1)–3) and",
                                "see 4), 5) and",
                                "see 007) and",
                                "see 12) and"};
  std::string body;
  // The words around each group keep it away from the start of a line, where a number with a
  // parenthesis would be read as a list item.
  for (const char* g : groups) body += std::string("Text ") + g + " more.\n";
  const std::u32string text = core::to_u32(body);
  const auto matches = detail::numbered_citation_matches(std::u32string_view(text));
  // Each listed group must give one match, also when its number is zero or too large, since the
  // scan does not look at a reference list. "1)–3)" and "4), 5)" count as one group each.
  ASSERT_EQ(matches.size(), std::size(groups));
  for (const auto& m : matches) {
    std::u32string raw(
        std::u32string_view(text).substr(static_cast<std::size_t>(m.span.start),
                                         static_cast<std::size_t>(m.span.end - m.span.start)));
    // Only the bracket style has its delimiters removed: "[12]" has size 4, so two characters from
    // index 1 leave "12". The other style keeps its closing parentheses, which the parser accepts,
    // as in "1)–3)".
    if (raw.front() == U'[') raw = raw.substr(1, raw.size() - 2);
    EXPECT_EQ(m.numbers, parse_numeric_citation_numbers(std::u32string_view(raw)))
        << core::to_utf8(raw);
  }
}

// Recomputes each part of a match with the public rules and compares. The citations include names
// with accents, particles and initials in capitals, and texts such as "Data 2" and "Table" on
// which the candidate rules have to decide.
TEST(CitationScan, RepeatedAuthorTextsAgreeWithTheCandidateRules) {
  const char* const citations[] = {"Smith (2019)",
                                   "(Smith, 2019)",
                                   "Lee et al. (2020)",
                                   "(see Kim, 2018, p. 4)",
                                   "(e.g., Brown, 2001)",
                                   "(Data 2, 2019)",
                                   "(Table, 2019)",
                                   "Smith and Jones (2019)",
                                   "(Müller & Ørsted, 1999; Smith, 2019)",
                                   "(van Dijk, 2005)",
                                   "(ABC, 2010)",
                                   "(Lee et al., 2020)"};
  std::string body;
  // The second and third rounds repeat the author texts of the first, so they exercise the reuse.
  // Repeats are kept at this stage, and a candidate lost in just one round leaves a total that
  // three does not divide.
  for (int round = 0; round < 3; ++round) {
    for (const char* c : citations) body += std::string("As shown ") + c + ", it holds.\n";
  }
  const std::u32string text = core::to_u32(body);
  const auto matches = detail::author_year_citation_matches(std::u32string_view(text));
  // Needed because the loop below and the check on the count would both pass with no matches at
  // all.
  ASSERT_FALSE(matches.empty());
  for (const auto& m : matches) {
    const std::u32string_view covered =
        std::u32string_view(text).substr(static_cast<std::size_t>(m.span.start),
                                         static_cast<std::size_t>(m.span.end - m.span.start));
    // Author and year must occur inside the match's own span. A result reused from another place
    // with the wrong text attached would fail here.
    EXPECT_NE(covered.find(m.author_display()), std::u32string_view::npos) << m.key();
    EXPECT_NE(covered.find(m.year()), std::u32string_view::npos) << m.key();
    // Cleaning the displayed author again must change nothing, which shows that the match holds
    // the cleaned form and not the raw text.
    const std::u32string author_display = clean_citation_author_text(m.author_display());
    EXPECT_EQ(m.author_display(), author_display);
    EXPECT_TRUE(likely_author_year_candidate(std::u32string_view(m.author_display())));
    EXPECT_EQ(m.author(), citation_primary_author(std::u32string_view(m.author_display())));
    EXPECT_EQ(m.key(), core::to_utf8(normalized_citation_key(m.author(), m.year())));
  }
  // Every round finds the same candidates as the first.
  ASSERT_EQ(matches.size() % 3, 0u);
}

}  // namespace
}  // namespace ck::extraction
