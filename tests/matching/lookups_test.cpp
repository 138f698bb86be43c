/*
 * Pins down how a citation is matched to a stored document in three pools: the custom library,
 * Zotero and the demo folder. In the first two, a scorer gives each candidate points and a strong
 * flag, and the lookup returns the best one only if it is strong and has at least 30 points; the
 * demo lookup goes by file names alone. Table cases fix the weights and limits, then random
 * libraries check that indexed lookups agree with scoring every candidate. Cached state outlives a
 * lookup, so tests reset it or change the index file's time.
 */
#include "matching/lookups.h"

#include <gtest/gtest.h>

#include <random>

#include "extraction/keys.h"
#include "support/custom_library_fixture.h"
#include "support/pdf_fixtures.h"
#include "support/zotero_fixture.h"

namespace ck::matching {

using extraction::_norm;
namespace {

namespace fs = std::filesystem;
using libraries::ZoteroItem;

Json object(std::initializer_list<std::pair<const char*, Json>> fields) {
  Json out = Json::object();
  for (const auto& [key, value] : fields) out[key] = value;
  return out;
}

// Both fields are present in every point, with an empty string for a part left out. That empty
// part must earn nothing: a matching title without a DOI scores 35, not 135.
Json point_with(const std::string& title, const std::string& doi = "") {
  return object({{"reference_title", title}, {"reference_doi", doi}});
}

// The tables below fill this by position. Author, year and key are all strings, so changing their
// order would still compile and would quietly alter what the cases test. A case that leaves out
// the point gets an empty object, not null.
struct Citation {
  std::string author;
  std::string year;
  std::string key;
  Json point = Json::object();
};

// ---- custom pool ----

TEST(CustomPoolScoring, EachLineWeightAndStrength) {
  // Points and strength are checked separately because neither follows from the other: a heading
  // match is strong with just 6 points, while 27 points made of weak signals are not strong.
  struct Case {
    const char* what;
    Json entry;
    Citation citation;
    int points;
    bool strong;
  };
  // Normalising keeps digits, so this run fills exactly 400 places before the author. "Smith" then
  // starts at position 400, the last that counts as a heading; one more digit moves it to 401 and
  // the score drops from 6 to 0.
  const std::string ones400(400, '1');
  // Shared title tokens earn 35 times their share of the reference title's tokens: 6 of 7 gives
  // 30, 3 of 5 gives 21, 4 of 7 gives 20. Fewer than three shared tokens earn nothing, so 2 of 3
  // scores 0 and not 23. The weak total of 27 is 8 for the author token, 6 for the year, 6 for the
  // key, then 4 and 3 for the year in the file name and title. The two-letter author earns nothing
  // from the file name, as 4 more points would make 31.
  const std::vector<Case> cases = {
      {"DOI equal",
       object({{"doi", "10.1000/X"}}),
       {"", "", "", point_with("", " 10.1000/x.")},
       100,
       true},
      {"DOI different",
       object({{"doi", "10.1000/Y"}}),
       {"", "", "", point_with("", "10.1000/x")},
       0,
       false},
      {"entry title inside the reference title",
       object({{"title", "Heat transfer in porous media: a review"}}),
       {"", "", "", point_with("Heat transfer in porous media")},
       35,
       true},
      {"reference title inside the entry title",
       object({{"title", "Heat transfer in porous media"}}),
       {"", "", "", point_with("Heat transfer in porous media and foams")},
       35,
       true},
      {"title key of exactly 18 characters",
       object({{"title", "Heat transfers flows"}}),
       {"", "", "", point_with("Heat transfers flows")},
       0,
       false},
      {"title tokens all shared",
       object({{"title", "Porous ceramic foams and their thermal conductivity measurements"}}),
       {"", "", "", point_with("Thermal conductivity of porous ceramic foams")},
       35,
       true},
      {"six of seven title tokens",
       object({{"title", "Thermal conductivity of porous ceramic foams under load"}}),
       {"", "", "", point_with("Thermal conductivity porous ceramic foams under pressure")},
       30,
       true},
      {"three of five title tokens",
       object({{"title", "Porous ceramic foams revisited today"}}),
       {"", "", "", point_with("Thermal conductivity of porous ceramic foams")},
       21,
       true},
      {"four of seven title tokens",
       object({{"title", "Thermal conductivity of porous ceramic tiles"}}),
       {"", "", "", point_with("Thermal conductivity porous ceramic foams under pressure")},
       20,
       true},
      {"two of five title tokens",
       object({{"title", "Porous ceramic bricks in kilns"}}),
       {"", "", "", point_with("Thermal conductivity of porous ceramic foams")},
       0,
       false},
      {"enough overlap but two common tokens",
       object({{"title", "Porous ceramics in modern kilns"}}),
       {"", "", "", point_with("Porous ceramics review")},
       0,
       false},
      {"author in the file name",
       object({{"original_name", "smith_notes.pdf"}}),
       {"Smith", "", ""},
       4,
       false},
      {"author in the stored name",
       object({{"stored_name", "0123456789ab_smith.pdf"}}),
       {"Smith", "", ""},
       4,
       false},
      {"author in the title", object({{"title", "Smith lectures"}}), {"Smith", "", ""}, 3, false},
      {"author token in the authors",
       object({{"authors", "J. Smith; K. Lee"}}),
       {"Smith", "", ""},
       8,
       false},
      {"two-letter author token", object({{"authors", "Li, W."}}), {"Li", "", ""}, 8, false},
      {"author only inside a longer name",
       object({{"authors", "Smithson, A."}}),
       {"Smith", "", ""},
       0,
       false},
      {"year in the file name",
       object({{"original_name", "notes2020.pdf"}}),
       {"", "2020", ""},
       4,
       false},
      {"year in the title", object({{"title", "Review 2020"}}), {"", "2020", ""}, 3, false},
      {"year equal", object({{"year", "2020"}}), {"", "2020", ""}, 6, false},
      {"year equal, stored as a number", object({{"year", 2020}}), {"", "2020", ""}, 6, false},
      {"citation key of five characters",
       object({{"title", "Abcde"}}),
       {"", "", "abcde"},
       6,
       false},
      {"citation key of four characters", object({{"title", "Abcd"}}), {"", "", "abcd"}, 0, false},
      {"author and year in the match text",
       object({{"match_text", "Johnsmith 2020"}}),
       {"Smith", "2020", ""},
       22,
       true},
      {"author of three letters never makes the identity",
       object({{"match_text", "Lee 2020"}}),
       {"Lee", "2020", ""},
       0,
       false},
      {"heading of the first page",
       object({{"pages", Json::array({"Smith 2020 intro"})}}),
       {"Smith", "2020", ""},
       6,
       true},
      {"heading: author at position 400",
       object({{"pages", Json::array({ones400 + " Smith 2020"})}}),
       {"Smith", "2020", ""},
       6,
       true},
      {"heading: author at position 401",
       object({{"pages", Json::array({ones400 + "1 Smith 2020"})}}),
       {"Smith", "2020", ""},
       0,
       false},
      {"heading: year at position 1800",
       object({{"pages", Json::array({"Smith " + std::string(1795, '1') + " 2020"})}}),
       {"Smith", "2020", ""},
       6,
       true},
      {"heading: year at position 1805",
       object({{"pages", Json::array({"Smith " + std::string(1800, '1') + " 2020"})}}),
       {"Smith", "2020", ""},
       0,
       false},
      {"heading: a later whole token counts, the first occurrence places it",
       object({{"pages", Json::array({"Smithson 2020 Smith"})}}),
       {"Smith", "2020", ""},
       6,
       true},
      {"heading: author not a whole token",
       object({{"pages", Json::array({"Johnsmith 2020"})}}),
       {"Smith", "2020", ""},
       0,
       false},
      // Every weak line that can hold without the author-year identity: a short author name.
      {"highest weak-only score",
       object({{"original_name", "li2020.pdf"},
               {"title", "Review 2020"},
               {"authors", "Li, W."},
               {"year", "2020"}}),
       {"Li", "2020", "li2020"},
       27,
       false},
      {"identity with the author token",
       object({{"authors", "J. Smith"}, {"match_text", "Published 2020"}}),
       {"Smith", "2020", ""},
       30,
       true},
      {"identity with the year equal and in the file name",
       object({{"year", "2020"}, {"original_name", "x2020.pdf"}, {"match_text", "Johnsmith"}}),
       {"Smith", "2020", ""},
       32,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SearchRow row = make_search_row(c.entry);
    const CandidateScore score =
        score_custom_row(row, c.citation.author, c.citation.year, c.citation.key, c.citation.point);
    EXPECT_EQ(score.points, c.points);
    EXPECT_EQ(score.strong, c.strong);
  }
}

// The three file name fields are run together into one key, so a name found in any of them counts.
// Normalising drops the "ü" and the quote instead of replacing them, which gives "mllersheat". The
// DOI is trimmed and lower-cased but keeps its inner dot and slash. A year stored as a number
// becomes text, so that it can equal the citation's year.
TEST(CustomPoolScoring, SearchRowKeys) {
  const SearchRow row = make_search_row(object({{"original_name", "Smith 2020.pdf"},
                                                {"relative_path", "papers/Smith 2020.pdf"},
                                                {"stored_name", "0123456789ab_Smith 2020.pdf"},
                                                {"title", "Müller’s Heat"},
                                                {"doi", " 10.1000/ABC."},
                                                {"authors", "Müller, J."},
                                                {"year", 2020},
                                                {"pages", Json::array({"First page", "Second"})}}));
  EXPECT_EQ(row.filename, "smith2020pdfpaperssmith2020pdf0123456789absmith2020pdf");
  EXPECT_EQ(row.title, "mllersheat");
  EXPECT_EQ(row.doi, "10.1000/abc");
  EXPECT_EQ(row.authors, "mllerj");
  EXPECT_EQ(row.year, "2020");
  EXPECT_EQ(row.heading, "firstpage");  // no match_text: the first page
  EXPECT_EQ(
      make_search_row(object({{"match_text", "Match Text"}, {"pages", Json::array({"page"})}}))
          .heading,
      "matchtext");
}

class CustomPoolTest : public test::CustomLibraryTest {
 protected:
  // Takes the bare array of entries and adds the outer object with its version. Writing alone may
  // go unnoticed, because rows are cached by the file's modification time; a test that writes
  // twice must also set a new time.
  void write_entries(const Json& entries) {
    write_index_text(object({{"version", 1}, {"entries", entries}}).dump());
  }
};

// Author-year identity gives 22 points, so it needs support: the author token adds 8 and just
// reaches 30. A DOI brings 100 and passes alone. On a tie the earlier entry wins, which the two
// entries with the same DOI and different ids make visible.
TEST_F(CustomPoolTest, ThresholdStrengthAndTies) {
  const Json doi_a = object({{"id", "a"}, {"doi", "10.1/a"}});
  const Json doi_a_again = object({{"id", "a2"}, {"doi", "10.1/a"}});
  const Json identity_only = object({{"id", "identity"}, {"match_text", "Johnsmith 2020"}});
  const Json identity_and_token =
      object({{"id", "token"}, {"authors", "J. Smith"}, {"match_text", "Published 2020"}});
  const Json weak_27 = object({{"id", "weak"},
                               {"original_name", "li2020.pdf"},
                               {"title", "Review 2020"},
                               {"authors", "Li, W."},
                               {"year", "2020"}});
  // Three of five title tokens (21) and the year (6): the same 27, with strong identity.
  const Json strong_27 = object(
      {{"id", "strong"}, {"title", "Porous ceramic foams revisited today"}, {"year", "2020"}});
  const Json foams = point_with("Thermal conductivity of porous ceramic foams");
  struct Case {
    const char* what;
    Json entries;
    Citation citation;
    std::optional<std::string> expected_id;
  };
  const std::vector<Case> cases = {
      {"a DOI alone is enough",
       Json::array({identity_only, doi_a}),
       {"Smith", "2020", "", point_with("", "10.1/A")},
       "a"},
      {"identity alone (22) is not enough",
       Json::array({identity_only}),
       {"Smith", "2020", ""},
       std::nullopt},
      {"identity with the author token reaches 30",
       Json::array({identity_only, identity_and_token}),
       {"Smith", "2020", ""},
       "token"},
      {"equal scores: the earlier entry",
       Json::array({doi_a, doi_a_again}),
       {"", "", "", point_with("", "10.1/a")},
       "a"},
      {"a later, higher score wins",
       Json::array({identity_and_token, doi_a}),
       {"Smith", "2020", "", point_with("", "10.1/a")},
       "a"},
      {"weak-only 27 is refused", Json::array({weak_27}), {"Li", "2020", "li2020"}, std::nullopt},
      {"equal scores, earlier weak and later strong: nothing",
       Json::array({weak_27, strong_27}),
       {"Li", "2020", "li2020", foams},
       std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // The write comes before the time is set, since writing moves the file's time by itself.
    // Without a new time the rows cached for the previous case could answer this one.
    write_entries(c.entries);
    // A new modification time for every case, whatever the clock's resolution.
    fs::last_write_time(index_path(),
                        fs::file_time_type::clock::now() + std::chrono::seconds(10 * (i + 1)));
    const auto found = find_custom_library_entry(library(), c.citation.author, c.citation.year,
                                                 c.citation.key, c.citation.point);
    if (c.expected_id) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ((*found)["id"], *c.expected_id);
    } else {
      EXPECT_EQ(found, nullptr);
    }
  }
}

TEST_F(CustomPoolTest, NoIndexFileReadsNothing) {
  // The citation carries every signal, so the null comes from the missing file and not from having
  // nothing to match.
  EXPECT_EQ(
      find_custom_library_entry(library(), "Smith", "2020", "smith2020", point_with("", "10.1/a")),
      nullptr);
  EXPECT_FALSE(fs::exists(library_dir()));  // the index was never loaded
}

TEST_F(CustomPoolTest, CacheFollowsTheIndexFileTime) {
  const Json point = point_with("", "10.1/a");
  write_entries(Json::array({object({{"id", "first"}, {"doi", "10.1/a"}})}));
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(index_path(), stamp);
  EXPECT_EQ((*find_custom_library_entry(library(), "", "", "", point))["id"], "first");
  const SearchRows rows = custom_search_entries(library());
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(custom_search_entries(library()), rows);  // the same shared snapshot

  // Same time, new content: the cached rows still answer.
  write_entries(Json::array({object({{"id", "second"}, {"doi", "10.1/a"}})}));
  fs::last_write_time(index_path(), stamp);
  EXPECT_EQ((*find_custom_library_entry(library(), "", "", "", point))["id"], "first");

  // One second is enough to make the cached rows stale. The content was already "second" but
  // stayed hidden behind the old time.
  fs::last_write_time(index_path(), stamp + std::chrono::seconds(1));
  EXPECT_EQ((*find_custom_library_entry(library(), "", "", "", point))["id"], "second");

  // With the file gone the cached rows must not answer either. The row list is then empty but not
  // null, so callers can read through it without a check.
  fs::remove(index_path());
  EXPECT_EQ(find_custom_library_entry(library(), "", "", "", point), nullptr);
  EXPECT_TRUE(custom_search_entries(library())->empty());
}

// ---- Zotero pool ----

libraries::ZoteroItemPtr zotero_item(
    std::initializer_list<std::pair<const char*, std::string>> fields,
    std::vector<std::string> last_names = {}) {
  ZoteroItem item;
  // Field names not handled below are ignored without an error, so a misspelt one leaves the item
  // without that value and the case tests something else.
  for (const auto& [key, value] : fields) {
    const std::string k = key;
    if (k == "title") {
      item.title = value;
      item.title_norm = _norm(value);
    }
    if (k == "year") item.year = value;
    if (k == "doi") item.doi = value;
    if (k == "authors") item.authors = value;
    if (k == "identity") item.identity = value;
    if (k == "pdf_path") item.pdf_path = value;
  }
  // Last names are their own list and are not taken from the authors text: an item with authors
  // "J. Smith" and no last names earns nothing for "Smith".
  item.last_names = std::move(last_names);
  return libraries::make_zotero_item(std::move(item));
}

TEST(ZoteroPoolScoring, EachLineWeightAndStrength) {
  struct Case {
    const char* what;
    libraries::ZoteroItemPtr item;
    Citation citation;
    int points;
    bool strong;
  };
  // Signals shared with the custom pool weigh the same, but a name or year in the title or file
  // name earns no points of its own. Weak signals therefore stop at 8 + 6 + 6 = 20, while identity
  // (22) with the last name (8) reaches 30. The year is compared as written, so a leading space
  // loses its 6 points.
  const std::vector<Case> cases = {
      {"DOI equal",
       zotero_item({{"doi", "10.1000/x"}}),
       {"", "", "", point_with("", "10.1000/X")},
       100,
       true},
      {"title containment",
       zotero_item({{"title", "Heat transfer in porous media: a review"}}),
       {"", "", "", point_with("Heat transfer in porous media")},
       35,
       true},
      {"title key of exactly 18 characters",
       zotero_item({{"title", "Heat transfers flows"}}),
       {"", "", "", point_with("Heat transfers flows")},
       0,
       false},
      {"title tokens: six of seven",
       zotero_item({{"title", "Thermal conductivity of porous ceramic foams under load"}}),
       {"", "", "", point_with("Thermal conductivity porous ceramic foams under pressure")},
       30,
       true},
      {"year equal", zotero_item({{"year", "2020"}}), {"", "2020", ""}, 6, false},
      {"year compared unnormalised", zotero_item({{"year", "2020"}}), {"", " 2020", ""}, 0, false},
      {"last name equal", zotero_item({}, {"O'Brien"}), {"O’Brien", "", ""}, 8, false},
      {"two-letter last name", zotero_item({}, {"Li"}), {"Li", "", ""}, 8, false},
      {"last name only inside the authors",
       zotero_item({{"authors", "J. Smith"}}),
       {"Smith", "", ""},
       0,
       false},
      {"author and year in the title",
       zotero_item({{"title", "Smith 2020 lecture"}}),
       {"Smith", "2020", ""},
       22,
       true},
      {"author and year in the PDF's name",
       zotero_item({{"pdf_path", "/z/storage/K/smith2020.pdf"}}),
       {"Smith", "2020", ""},
       22,
       true},
      {"a year text with punctuation never hits",
       zotero_item({{"title", "Smith 2020 lecture"}}),
       {"Smith", "(2020)", ""},
       0,
       false},
      {"citation key in the identity",
       zotero_item({{"identity", "xxabcdexx"}}),
       {"", "", "abcde"},
       6,
       false},
      {"citation key of four characters",
       zotero_item({{"identity", "abcd"}}),
       {"", "", "abcd"},
       0,
       false},
      {"highest weak-only score",
       zotero_item({{"year", "2020"}, {"identity", "li2020"}}, {"Li"}),
       {"Li", "2020", "li2020"},
       20,
       false},
      {"identity with the last name",
       zotero_item({{"authors", "J. Smith"}, {"title", "Paper 2020"}}, {"Smith"}),
       {"Smith", "2020", ""},
       30,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Here the point comes first, while score_custom_row takes it last. Author, year and key are
    // all strings, so a mix-up among those three would compile.
    const CandidateScore score = score_zotero_item(*c.item, c.citation.point, c.citation.author,
                                                   c.citation.year, c.citation.key);
    EXPECT_EQ(score.points, c.points);
    EXPECT_EQ(score.strong, c.strong);
  }
}

TEST(ZoteroPoolLookup, FindsTheCitedWorkInTheLibrary) {
  // The search cache outlives a single test, so items left by another test could answer here
  // without this reset.
  libraries::reset_zotero_search_cache_for_testing();
  test::TemporaryHome home;
  // A null point must be accepted, and the empty result must not stick: the same lookup finds the
  // file once it is written.
  EXPECT_EQ(find_zotero_pdf_entry(Json(), "Smith", "2020", ""), nullptr);

  test::ZoteroLibraryBuilder lib(home.zotero_dir());
  const fs::path smith = lib.write_storage_pdf("K1", "Smith 2020 Deep learning.pdf");
  lib.write_storage_pdf("K2", "Jones 2019 Other work.pdf");

  const auto found = find_zotero_pdf_entry(Json(), "Smith", "2020", "");  // 8 + 6 + 22
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->pdf_path, smith);
  // The last name alone (8) is refused; Jones's year (6) does not help.
  EXPECT_EQ(find_zotero_pdf_entry(Json(), "Smith", "2019", ""), nullptr);
}

// ---- indexed lookups against scoring every candidate ----

// A small vocabulary, so that names, years and titles collide often and every line fires.
struct RandomLibrary {
  // The fixed seed makes a failing case come back on the next run. All draws come from this one
  // generator, so adding, removing or reordering one changes the later values and can shift the
  // counts checked at the end of the comparison tests.
  std::mt19937 rng{20261215};
  // "Smith" lies inside "Johnsmith" and "Smithers", which tells substring matches from whole-token
  // ones. "Li" and "Lee" are too short for the author-year identity, and "O'Brien" changes when
  // normalised.
  const std::vector<std::string> names = {"Smith", "Li",   "Johnsmith", "Smithers",
                                          "Lee",   "Wang", "O'Brien",   "Garcia"};
  const std::vector<std::string> years = {"2020", "2021", "2019", "n.d.", "2020a", ""};
  const std::vector<std::string> words = {"heat",   "transfer", "porous",   "media",
                                          "graph",  "neural",   "learning", "deep",
                                          "models", "ceramic",  "foams",    "review"};
  const std::vector<std::string> dois = {"10.1/a", "10.1/b", "10.2/c", ""};

  // The vector must not be empty, since a remainder by zero is undefined. The result refers into
  // the vector and is valid no longer than its element.
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[rng() % v.size()];
  }
  bool coin() { return rng() % 2 == 0; }
  std::string title(int min_words) {
    std::string out;
    // The count is drawn once, before the loop: title(2) gives 2 to 6 words, and a word may
    // repeat.
    for (int i = 0, n = min_words + static_cast<int>(rng() % 5); i < n; ++i)
      out += (i ? " " : "") + pick(words);
    return out;
  }

  // Only the id and title are sure to be present, so rows with gaps are indexed and scored too.
  // File name and path may carry different years, which lets one entry match several citations.
  Json custom_entry(int serial) {
    const std::string author = pick(names), year = pick(years);
    Json entry = object({{"id", "e" + std::to_string(serial)}, {"title", title(2)}});
    if (coin()) entry["authors"] = author + ", J.; " + pick(names) + ", K.";
    if (!year.empty() && coin()) entry["year"] = year;
    if (coin()) entry["doi"] = pick(dois);
    if (coin()) entry["original_name"] = author + year + ".pdf";
    if (coin()) entry["relative_path"] = "papers/" + author + "_" + pick(years) + ".pdf";
    // Headings with the author near or far from the start.
    const std::string heading = std::string(rng() % 3 == 0 ? 420 : rng() % 30, 'x') + " " + author +
                                " " + pick(years) + " " + title(1);
    // A third of the entries keep the heading as the first page, a third as match_text and the
    // rest nowhere. About one heading in three starts with 420 filler characters, which puts the
    // author past position 400, the last accepted.
    if (rng() % 3 == 0)
      entry["pages"] = Json::array({heading, "second page"});
    else if (coin())
      entry["match_text"] = heading;
    return entry;
  }

  // Half of the citations reuse a title from the given list, which must not be empty, so that real
  // matches are common. The others get 3 to 7 words from the same vocabulary, which gives partial
  // overlaps.
  Citation citation(const std::vector<std::string>& known_titles) {
    Citation c;
    c.author = rng() % 8 == 0 ? "" : pick(names);
    c.year = pick(years);
    // The key is left unnormalised, as in "O'Brien2020", and shrinks to one part or to nothing
    // when the author or year is empty.
    c.key = coin() ? c.author + c.year : "";
    std::string reference_title = coin() ? pick(known_titles) : title(3);
    // The extra words make the reference longer than the reused title, so containment is also
    // tested with the entry title inside the reference.
    if (rng() % 4 == 0) reference_title = "On " + reference_title + " again";
    c.point = point_with(reference_title, coin() ? pick(dois) : "");
    return c;
  }
};

// Scores every row directly as the yardstick and requires the indexed lookup to give the same
// answer. An index that drops the row that should win, or settles a tie in another order, shows up
// as a difference.
TEST_F(CustomPoolTest, IndexedLookupAgreesWithScoringEveryRow) {
  RandomLibrary random;
  Json entries = Json::array();
  std::vector<std::string> titles;
  for (int i = 0; i < 300; ++i) {
    entries.push_back(random.custom_entry(i));
    titles.push_back(entries.back()["title"]);
  }
  write_entries(entries);
  // The index file is not written again after this, so the lookups below answer from the same
  // snapshot. That matters because results are compared by pointer, which also tells apart two
  // entries with equal content.
  const SearchRows rows = custom_search_entries(library());
  int found = 0;
  for (int i = 0; i < 400; ++i) {
    const Citation c = random.citation(titles);
    SCOPED_TRACE(c.author + " " + c.year + " " + c.key + " " + c.point.dump());
    int best_score = 0;
    bool best_strong = false;
    std::shared_ptr<const Json> best;
    for (const SearchRow& row : *rows) {
      const CandidateScore score = score_custom_row(row, c.author, c.year, c.key, c.point);
      // The strict comparison keeps the earliest row on a tie and never picks a row with 0 points.
      // Strength goes with the winner: if a weak row scores highest, a strong row with fewer
      // points is not returned in its place.
      if (score.points > best_score) {
        best_score = score.points;
        best_strong = score.strong;
        best = row.entry;
      }
    }
    const std::shared_ptr<const Json> expected = best_score >= 30 && best_strong ? best : nullptr;
    const std::shared_ptr<const Json> actual =
        find_custom_library_entry(library(), c.author, c.year, c.key, c.point);
    EXPECT_EQ(actual, expected);
    found += expected ? 1 : 0;
  }
  EXPECT_GT(found, 40);  // the comparison covers accepted lookups as well as refusals
  EXPECT_LT(found, 360);
}

TEST(ZoteroPoolLookup, IndexedLookupAgreesWithScoringEveryItem) {
  libraries::reset_zotero_search_cache_for_testing();
  test::TemporaryHome home;
  test::ZoteroLibraryBuilder zotero(home.zotero_dir());
  RandomLibrary library;
  std::vector<std::string> titles;
  for (int i = 0; i < 150; ++i) {
    const std::string title = library.title(2);
    titles.push_back(title);
    // About half of the names leave out the year, as in "Smith - heat foams.pdf"; the others put
    // author, year and title together.
    const std::string name = library.coin()
                                 ? library.pick(library.names) + " - " + title + ".pdf"
                                 : library.pick(library.names) + " " + library.pick(library.years) +
                                       " " + title + ".pdf";
    // Each file gets its own key, because two random names can be equal and must still count as
    // two items.
    zotero.write_storage_pdf("K" + std::to_string(i), name);
  }
  // Loaded once for the direct scoring, while the lookup loads for itself. Both must list the
  // files in the same order, or ties would be settled differently.
  const std::vector<libraries::ZoteroItemPtr> items = libraries::load_zotero_entries();
  ASSERT_EQ(items.size(), 150u);
  int found = 0;
  for (int i = 0; i < 300; ++i) {
    const Citation c = library.citation(titles);
    SCOPED_TRACE(c.author + " " + c.year + " " + c.key + " " + c.point.dump());
    int best_score = 0;
    bool best_strong = false;
    libraries::ZoteroItemPtr best;
    for (const libraries::ZoteroItemPtr& item : items) {
      const CandidateScore score = score_zotero_item(*item, c.point, c.author, c.year, c.key);
      if (score.points > best_score) {
        best_score = score.points;
        best_strong = score.strong;
        best = item;
      }
    }
    const libraries::ZoteroItemPtr expected = best_score >= 30 && best_strong ? best : nullptr;
    const libraries::ZoteroItemPtr actual = find_zotero_pdf_entry(c.point, c.author, c.year, c.key);
    // Without a database every load scans the folder afresh: compare the files.
    EXPECT_EQ(actual ? actual->pdf_path : fs::path(), expected ? expected->pdf_path : fs::path());
    found += expected ? 1 : 0;
  }
  // The bounds keep the comparison from passing on nothing but refusals or nothing but matches.
  EXPECT_GT(found, 30);
  EXPECT_LT(found, 270);
}

// ---- demo pool ----

class DemoPoolTest : public test::CustomLibraryTest {};

TEST_F(DemoPoolTest, CandidateRuleAndThreshold) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    Citation citation;
    std::optional<std::string> expected;
  };
  // The numbers in the names add up from 3 for the author, 3 for the year and 2 for the key: 3 + 3
  // = 6, 2 + 3 = 5, 3 + 3 + 2 = 8. A file counts only if it holds the author together with the
  // year, or a long enough key. So "ab20.pdf" is refused although year and key both occur in it,
  // and "climate2020.pdf" is accepted because "li" lies inside "climate".
  const std::vector<Case> cases = {
      {"author with year (6)",
       {"smith2020_nature.pdf"},
       {"Smith", "2020", ""},
       "smith2020_nature.pdf"},
      {"author without year is no candidate",
       {"smith_nature.pdf"},
       {"Smith", "2020", ""},
       std::nullopt},
      {"all three (8)", {"li2020.pdf"}, {"Li", "2020", "li2020"}, "li2020.pdf"},
      {"no minimum author length", {"climate2020.pdf"}, {"Li", "2020", ""}, "climate2020.pdf"},
      {"key alone (2) is refused", {"smith2020x.pdf"}, {"", "", "smith2020x"}, std::nullopt},
      {"key with year (5)",
       {"jones_smith2020x.pdf"},
       {"", "2020", "smith2020x"},
       "jones_smith2020x.pdf"},
      {"key of four characters", {"ab20.pdf"}, {"", "20", "ab20"}, std::nullopt},
      {"upper-case extension never considered",
       {"smith2020.PDF"},
       {"Smith", "2020", ""},
       std::nullopt},
      {"the higher score wins",
       {"smith2020.pdf", "smith2020_key.pdf"},
       {"Smith", "2020", "2020key"},
       "smith2020_key.pdf"},
  };
  const fs::path demo = settings().DEMO_PDF_DIR;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Deletes the configured folder with everything in it, so DEMO_PDF_DIR must point to a place
    // that belongs to the test. The lookup that follows shows that a missing folder is an ordinary
    // refusal and not an error.
    fs::remove_all(demo);
    EXPECT_EQ(find_local_pdf(demo, c.citation.author, c.citation.year, c.citation.key),
              std::nullopt);
    for (const std::string& name : c.files) test::write_file(demo / name, "%PDF-1.4\n");
    const auto found = find_local_pdf(demo, c.citation.author, c.citation.year, c.citation.key);
    if (c.expected) {
      EXPECT_EQ(found, demo / *c.expected);
    } else {
      EXPECT_EQ(found, std::nullopt);
    }
  }
}

}  // namespace
}  // namespace ck::matching
