/*
 * Follows a reference list from raw manuscript text to a lookup table. The text is split at its
 * last heading, and the part after it is read as numbered entries, or line by line when it has no
 * markers. Each entry is broken into author, year, DOI and title, from which a citation key and a
 * search query are made; the lookup then indexes entries by that key. Non-empty reference texts
 * here start with a newline because the split leaves one in front, and line numbers depend on it.
 */
#include "extraction/reference_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/regex.h"
#include "core/unicode.h"

namespace ck::extraction {
namespace {

// Entries are walked in the order in which their numbers were first stored, so the result shows
// position as well as presence.
std::vector<std::int64_t> numbers_of(const NumberedEntries& entries) {
  std::vector<std::int64_t> out;
  for (const auto& [n, e] : entries) out.push_back(n);
  return out;
}

// Line mode returns a plain vector, so the number has to come from the entry itself.
std::vector<std::int64_t> numbers_of(const std::vector<Json>& entries) {
  std::vector<std::int64_t> out;
  for (const auto& e : entries) out.push_back(e["number"].get<std::int64_t>());
  return out;
}

TEST(CleanInlineText, CollapsesEveryWhitespaceRun) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"  a \n\t b  ", "a b"},
      {"a\r\nb\u3000c\u00a0d", "a b c d"},  // CR LF, ideographic and no-break spaces
      {"\u2028x\u2029", "x"},
      {"a\u200bb", "a\u200bb"},  // a zero-width space is not whitespace
  };
  for (const auto& c : cases) EXPECT_EQ(clean_inline_text(c.in), c.out) << c.in;

  // The same as replacing every "\s+" run by one space and stripping, for every code point
  // near the whitespace set, alone, doubled and between letters.
  const core::Regex whitespace_run(R"(\s+)");
  // U+180E falls between the ranges below, and U+FEFF and the emoji lie past their end, so they
  // are listed by hand.
  std::u32string probes = U"\u200b\u180e\ufeff\u00ad\U0001F600";
  for (char32_t c = 0; c < 0x3001; ++c) {
    // The ranges take in whitespace together with its neighbours, so a missed space and a wrongly
    // included character both show up.
    if (c < 0x100 || (c >= 0x1680 && c <= 0x1681) || (c >= 0x2000 && c <= 0x2060) || c == 0x3000)
      probes += c;
  }
  for (char32_t c : probes) {
    // The last form puts the probe at both ends, with a plain space before the final one, which
    // tries stripping and a mixed run together.
    for (const std::u32string& text :
         {std::u32string(1, c), std::u32string(2, c), U"a" + std::u32string(1, c) + U"b",
          std::u32string(1, c) + U"x " + std::u32string(1, c)}) {
      EXPECT_EQ(clean_inline_text(std::u32string_view(text)),
                core::strip(whitespace_run.sub(U" ", text)))
          << static_cast<std::uint32_t>(c);
    }
  }
}

// The parts are joined as prefix, author, year: "ref4", "Lee" and "4" give "ref4lee4". "&" is
// spelled out before other characters are dropped, so "Smith & Jones" and "Smith and Jones" share
// a key.
TEST(NormalizedCitationKey, LowersSpellsAmpersandAndDropsTheRest) {
  struct Case {
    std::string author, year, prefix, out;
  } cases[] = {
      {"Smith & Jones", "2019", "", "smithandjones2019"},
      {"Müller", "2019", "", "mller2019"},
      {"", "", "", ""},
      {"Lee", "4", "ref4", "ref4lee4"},
      {"Smith", "19٨٥", "", "smith19"},     // Arabic-Indic digits are dropped
      {"SMITH", "２０１９", "", "smith"},   // full-width digits are dropped
      {"\u212Aim", "2020", "", "kim2020"},  // the Kelvin sign lower-cases to k
      {"İnan", "2020", "", "inan2020"},     // İ lower-cases to i + combining dot
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalized_citation_key(c.author, c.year, c.prefix), c.out) << c.author;
  }
  EXPECT_EQ(normalized_citation_key("Müller", std::int64_t{2019}), "mller2019");
}

// A heading must fill its line apart from spaces; a colon or a further word disqualifies it. Blank
// lines around it are dropped, but one newline stays on each side that has text. Without a heading
// all of the text is body. A lone carriage return does not end a line.
TEST(SplitReferenceSection, FindsTheLastHeadingLine) {
  struct Case {
    const char* name;
    std::string text, body, refs;
  } cases[] = {
      {"no heading", "Body.\nReferences:\n[1] A", "Body.\nReferences:\n[1] A", ""},
      {"singular", "Body\nReference\n[1] A", "Body\nReference\n[1] A", ""},
      {"bibliography", "Body\nBibliography\n[1] A", "Body\nBibliography\n[1] A", ""},
      {"with notes", "Body\nReferences and notes\nx", "Body\nReferences and notes\nx", ""},
      {"upper case", "Body\nREFERENCES\n[1] A", "Body\n", "\n[1] A"},
      {"chinese with spaces", "正文\n  参考文献  \n[1] A", "正文\n", "\n[1] A"},
      {"blank lines around", "Body\n\n\nReferences\n\n\n[1] A", "Body\n", "\n[1] A"},
      {"two headings", "TOC\nReferences\nBody text\nReferences\n[1] A",
       "TOC\nReferences\nBody text\n", "\n[1] A"},
      {"CR only", "Body\rReferences\r[1] A", "Body\rReferences\r[1] A", ""},
      {"CR LF", "Body\r\nReferences\r\n[1] A\r\n", "Body\r\n", "\n[1] A\r\n"},
      {"heading at end", "Body\nReferences", "Body\n", ""},
      {"heading first", "References\n[1] A", "", "\n[1] A"},
  };
  for (const auto& c : cases) {
    auto [body, refs] = split_reference_section(c.text);
    EXPECT_EQ(body, c.body) << c.name;
    EXPECT_EQ(refs, c.refs) << c.name;
  }
}

// A marker needs digits and counts just at the start of a line, after optional spaces. Other lines
// join the entry before them with one space, as "[x] E" does. A repeated number replaces the body
// but keeps its first place, and a number beyond 64 bits loses its entry without disturbing the
// next.
TEST(ParseReferenceEntries, NumberedListsAndMarkers) {
  struct Case {
    const char* name;
    std::string refs;
    std::vector<std::int64_t> numbers;
    std::vector<std::string> bodies;
  } cases[] = {
      {"mixed markers",
       "\n[1] A\n  wrapped\n[2] B 2019\n3) C\n  4) D\n[x] E",
       {1, 2, 3, 4},
       {"A wrapped", "B 2019", "C", "D [x] E"}},
      {"repeated number keeps first position",
       "\n[1] first\n[2] two\n[1] again",
       {1, 2},
       {"again", "two"}},
      {"marker mid-line starts nothing", "\n[1] see [2] here", {1}, {"see [2] here"}},
      {"text before the first marker is ignored", "\nintro\n[5] E", {5}, {"E"}},
      {"full-width digits", "\n[１２] Twelve", {12}, {"Twelve"}},
      {"too large number is skipped", "\n[99999999999999999999] Big\n[2] B", {2}, {"B"}},
      {"no markers", "\nSmith, J. (2019). T.", {}, {}},
      {"empty", "", {}, {}},
  };
  for (const auto& c : cases) {
    const auto entries = parse_reference_entries(c.refs);
    EXPECT_EQ(numbers_of(entries), c.numbers) << c.name;
    std::vector<std::string> bodies;
    for (const auto& [n, e] : entries) bodies.push_back(e["body"]);
    EXPECT_EQ(bodies, c.bodies) << c.name;
  }
}

TEST(ParseReferenceEntries, MarkerFollowedDirectlyByNextMarker) {
  const auto entries = parse_reference_entries("\n[1]\n[2] Smith, J. (2019). Title.");
  const Json* e = entries.find(1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ((*e)["body"], "");
  EXPECT_EQ((*e)["title"], "");
  // A missing author is replaced by "ref" and a missing year by the entry number, and either gap
  // also adds a prefix. This entry lacks both: "ref1" + "ref" + "1".
  EXPECT_EQ((*e)["citation_key"], "ref1ref1");
  EXPECT_EQ((*e)["search_query"], "");
  // An absent number gives null, so the result must be tested before it is dereferenced.
  EXPECT_EQ(entries.find(3), nullptr);
}

// The query is author, year and DOI, with the title in place of a missing DOI and the body when
// all of these are empty. In the first row authors_display reaches "Nature Reviews" because the
// comma piece starting "A. (2019)." holds an initial; the next piece, "12", ends the run.
TEST(ParseReferenceEntry, FieldsOfTypicalEntries) {
  struct Case {
    std::int64_t number;
    std::string body, first_author, authors_display, year, doi, title, key, query;
  } cases[] = {
      {1,
       "Smith, J., Doe, A. (2019). Deep learning for cats. Nature Reviews, 12, 1-10. "
       "10.1234/ABC.def.",
       "Smith", "Smith, J., Doe, A. (2019). Deep learning for cats. Nature Reviews", "2019",
       "10.1234/abc.def", "Deep learning for cats", "smith2019", "Smith 2019 10.1234/abc.def"},
      {3, "Smith J, Doe A (2019) Title of work. J Biol 12:3-9", "Smith J", "Smith J, Doe A", "2019",
       "", "Title of work", "smithj2019", "Smith J 2019 Title of work"},
      {4, "Lee, K. (n.d.). Untitled manuscript.", "Lee", "Lee, K. (n.d.). Untitled manuscript.", "",
       "", "Untitled manuscript", "ref4lee4", "Lee Untitled manuscript"},
      {8, "A. B. Cooper, Ch. Müller, Title here, Journal, 2001", "Cooper",
       "A. B. Cooper, Ch. Müller", "2001", "", "Title here", "cooper2001",
       "Cooper 2001 Title here"},
      {10, "Brown, C. 2018a. Title x. Publisher Y.", "Brown",
       "Brown, C. 2018a. Title x. Publisher Y.", "2018", "", "Title x", "brown2018",
       "Brown 2018 Title x"},
      {6, "", "", "", "", "", "", "ref6ref6", ""},
      // Resolver URL, full-width parentheses, and a year without author.
      {3, "（2019）. Some report. Press Books. https://doi.org/10.5555/XY-1;", "", "", "2019",
       "10.5555/xy-1", "Some report", "ref3ref2019", "2019 10.5555/xy-1"},
      // Without author pieces the text before the year is the author.
      {5, "World Health Organization (2020). Report. Geneva Press.", "World Health Organization",
       "World Health Organization", "2020", "", "Report", "worldhealthorganization2020",
       "World Health Organization 2020 Report"},
      // A parenthesised year later wins over an earlier bare year (a page number).
      {7, "Jones, A. pages 1999 (2005) later title", "Jones",
       "Jones, A. pages 1999 (2005) later title", "2005", "", "later title", "jones2005",
       "Jones 2005 later title"},
      // Only commas, spaces and full stops: empty title, the query falls back to the body.
      {9, ". , .", "", "", "", "", "", "ref9ref9", ". , ."},
  };
  for (const auto& c : cases) {
    const Json e = parse_reference_entry(c.number, c.body);
    // The expectations below do not print the body, so the trace adds it to their failure
    // messages.
    SCOPED_TRACE(c.body);
    EXPECT_EQ(e["number"], c.number);
    EXPECT_EQ(e["first_author"], c.first_author);
    EXPECT_EQ(e["authors_display"], c.authors_display);
    EXPECT_EQ(e["year"], c.year);
    EXPECT_EQ(e["doi"], c.doi);
    EXPECT_EQ(e["title"], c.title);
    EXPECT_EQ(e["citation_key"], c.key);
    EXPECT_EQ(e["search_query"], c.query);
  }
}

TEST(ParseReferenceEntry, KeysInOrderAndBodyCleaned) {
  const Json e = parse_reference_entry(2, "  Smith, J.\n (2019).\tT.  ");
  std::vector<std::string> keys;
  for (const auto& [k, v] : e.items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"number", "body", "first_author", "authors_display", "year",
                                      "doi", "title", "citation_key", "search_query"}));
  EXPECT_EQ(e["body"], "Smith, J. (2019). T.");
}

// A year in parentheses is tried first and a bare one is the fallback. The mismatched "(2019]"
// leaves the fallback, which takes the first year, 2019, and not 2020. One letter after the year
// is tolerated and cut off.
TEST(ParseReferenceEntry, YearRules) {
  struct Case {
    std::string body, year;
  } cases[] = {
      {"X (2019b) t", "2019"},
      {"X ( 2019 ) t", "2019"},
      {"X (N.D.) t", ""},  // n.d. matches case-insensitively, but gives no year
      {"X 1499 t", ""},    // outside the range
      {"X 2100 t", ""},
      {"X 12019 t", ""},   // preceded by a digit
      {"X 2019ab t", ""},  // two letters after
      {"X 2019年 t", ""},  // a CJK character follows: no boundary
      {"X 2019a t", "2019"},
      {"X 19٨٥ t", "19٨٥"},         // other digits count in the last two places
      {"X (2019] t 2020", "2019"},  // unbalanced: the first bare year
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_reference_entry(1, c.body)["year"], c.year) << c.body;
  }
}

TEST(ParseReferenceEntry, TitleAfterYearPreferredBefore55Percent) {
  // 100 characters with the year match at offset 55 or 56: 100 * 0.55 is slightly above 55
  // in double precision, so 55 still prefers the title after the year.
  struct Case {
    std::size_t year_at;
    bool prefers_title_after_year;
  } cases[] = {{54, true}, {55, true}, {56, false}};
  for (const auto& c : cases) {
    // The x's and one space put the opening parenthesis at offset year_at. The text after the x's
    // is 33 characters long, so year_at must not exceed 68, or the unsigned subtraction below
    // wraps round.
    std::string body = std::string(c.year_at - 1, 'x') + " (2019) Later title. Journal Name";
    body += std::string(100 - body.size(), 'z');
    ASSERT_EQ(body.size(), 100u);
    const Json e = parse_reference_entry(1, body);
    // Past the limit the expected title is the whole body, which has no comma to cut at.
    EXPECT_EQ(e["title"], c.prefers_title_after_year ? "Later title" : body) << c.year_at;
  }
}

TEST(ReferenceTextHelpers, TableOfCases) {
  // An initial is passed over when it has its full stop, so "Smith J." gives "Smith" but "Smith J"
  // gives nothing.
  struct SurnameCase {
    std::string in, out;
  } surnames[] = {
      {"J. R. Smith", "Smith"},
      {"Smith J.", "Smith"},
      {"A. van der Berg", "Berg"},
      {"Ch. Müller", "Müller"},
      {"Smith J", ""},
      {"O’Brien", "O’Brien"},
      {"J.", ""},
      {"", ""},
      {"Ph. Dupont-Roc", "Dupont-Roc"},
  };
  for (const auto& c : surnames) EXPECT_EQ(first_author_surname(c.in), c.out) << c.in;

  // Co-authors are cut off at a comma, "and", "&" or "et al.". A bare initial stays, so "Smith J,
  // Doe A" gives "Smith J", which leads to keys such as smithj2019. Particles stay too: "van der
  // Berg" is kept whole, where first_author_surname reduces "A. van der Berg" to "Berg".
  struct PrimaryCase {
    std::string in, out;
  } primaries[] = {
      {"Smith et al.", "Smith"},
      {"Smith and Jones", "Smith"},
      {"J. R. Smith", "Smith"},
      {"Smith J, Doe A", "Smith J"},
      {"Smith ET AL", "Smith"},
      {"Smith & Jones", "Smith"},
      {"van der Berg", "van der Berg"},
      {"", ""},
      {"J.", ""},
  };
  for (const auto& c : primaries) EXPECT_EQ(citation_primary_author(c.in), c.out) << c.in;

  // One capitalised word passes on its own, but several words need an initial with its full stop,
  // which is why "Deep learning" fails and "Smith J." passes.
  struct AuthorPartCase {
    std::string in;
    bool out;
  } parts[] = {
      {"Smith", true},
      {"J.", true},
      {"Nature", true},
      {"Smith J.", true},
      {"A. B. Cooper", true},
      {"Smith J", false},
      {"smith", false},
      {"", false},
      {"2019", false},
      {"Deep learning", false},
      {"An " + std::string(70, 'x') + " B. z", true},  // an initial anywhere, 78 characters
      {"An " + std::string(80, 'x') + " B.", false},   // longer than 80
  };
  for (const auto& c : parts) EXPECT_EQ(looks_like_author_part(c.in), c.out) << c.in;

  // A title ends at a full stop followed by a space and a capital, accented capitals included.
  // Punctuation in front and a closing full stop are stripped.
  struct TitleCase {
    std::string in, out;
  } titles[] = {
      {". Deep learning for cats. Nature Reviews, 12, 1-10.", "Deep learning for cats"},
      {"", ""},
      {" .:; ", ""},
      {"Only a title.", "Only a title"},
      {"Title. ab", "Title. ab"},  // a lower-case journal start does not end the title
      {"Title. Élan Press", "Title"},
  };
  for (const auto& c : titles) EXPECT_EQ(extract_reference_title(c.in), c.out) << c.in;

  // A tail is empty, made of numbers and punctuation, a link, or a DOI at the very start; a word
  // before the DOI makes it ordinary text.
  struct TailCase {
    std::string in;
    bool out;
  } tails[] = {
      {"12(3): 45–67.", true},
      {"", true},
      {"  ", true},
      {"https://x.org", true},
      {"see DOI.ORG/x", true},
      {"10.1234/abc", true},
      {"Title 10.1234/x", false},
      {"Nature", false},
      {"12—15", true},
  };
  for (const auto& c : tails) EXPECT_EQ(looks_like_reference_tail(c.in), c.out) << c.in;

  // Resolver prefixes go whatever their case, as does trailing punctuation, but a link to another
  // host keeps its address.
  struct DoiCase {
    std::string in, out;
  } dois[] = {
      {" 10.1000/XYZ.)", "10.1000/xyz"},
      {"https://doi.org/10.1/A", "10.1/a"},
      {"HTTP://DX.DOI.ORG/10.1/b;,", "10.1/b"},
      {"https://example.org/10.1/c", "https://example.org/10.1/c"},
      {"", ""},
  };
  for (const auto& c : dois) EXPECT_EQ(_norm_doi(c.in), c.out) << c.in;
  EXPECT_EQ(_norm_doi(Json(nullptr)), "");
  EXPECT_EQ(_norm_doi(Json("10.5/X.")), "10.5/x");
}

TEST(ParseBibliographyReferenceEntries, LineModeNumbersLinesFromOne) {
  // The boundary literal is broken after \x1c because a hex escape takes in the hex digits that
  // follow it, and the F of "F 2006" is one. "\r\n" counts as a single boundary, so B and C are 3
  // and 4.
  struct Case {
    const char* name;
    std::string refs;
    std::vector<std::int64_t> numbers;
  } cases[] = {
      {"blank lines counted",
       "\nSmith, J. (2019). Title one. Journal A.\n\nJones, A. (2020). Title two. Journal B.",
       {2, 4}},
      {"every boundary kind",
       "\nA 2001\rB 2002\r\nC 2003\vD 2004\fE 2005\x1c"
       "F 2006\x1dG 2007\x1eH 2008"
       "\u0085I 2009\u2028J 2010\u2029K 2011",
       {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"continuation without year dropped", "\nSmith (2019). A long\ntitle continues", {2}},
      {"n.d. and DOI qualify", "\nLee (n.d.). T.\nsee 10.1234/x\nnothing", {2, 3}},
      {"numbered lists never fall through", "\n[3] Smith (2019).\n Jones 2020", {3}},
  };
  // In the last row one marker is enough to turn line mode off, and the Jones line becomes part of
  // entry 3.
  for (const auto& c : cases) {
    EXPECT_EQ(numbers_of(parse_bibliography_reference_entries(c.refs)), c.numbers) << c.name;
  }
}

TEST(AuthorYearReferenceLookup, FirstEntryPerKeyWins) {
  const auto lookup = author_year_reference_lookup(
      "\nSmith, J. (2019). First. Journal A.\nSmith, K. (2019). Second. Journal A.\n"
      "Anon (n.d.). x\nLee, A. (2020). Third. Journal B.");
  ASSERT_EQ(lookup.size(), 2u);
  EXPECT_EQ(lookup.at("smith2019")["title"], "First");
  EXPECT_EQ(lookup.at("lee2020")["number"], 5);

  const auto numbered = author_year_reference_lookup("\n[1] Brown, C. (2018). T.\n[2] x");
  // Entry 2 has no year, so it stays out of the table and its fallback key is not indexed.
  ASSERT_EQ(numbered.size(), 1u);
  EXPECT_EQ(numbered.at("brown2018")["number"], 1);
}

}  // namespace
}  // namespace ck::extraction
