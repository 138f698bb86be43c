#pragma once
// The rules behind read_pdf_metadata, free of MuPDF: which stored values are believable, how
// author fields split into names, where DOIs and years are found in text, and how the laid-out
// lines of a first page give a title and authors. Pure functions, safe from any thread.
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ck::evidence {

// One character as placed on the page: point size, horizontal extent, baseline (page
// coordinates in points, y growing downwards) and whether its font is a bold one.
struct LaidChar {
  char32_t c = 0;
  float size = 0;
  float x0 = 0, x1 = 0;
  float baseline = 0;
  bool bold = false;
};

struct LaidLine {
  std::vector<LaidChar> chars;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool horizontal = true;  // rotated lines (margin stamps) never give a title or authors
};

struct LaidPage {
  float width = 0, height = 0;
  std::vector<LaidLine> lines;
};

struct LayoutGuess {
  std::string title;
  std::vector<std::string> authors;
  std::string year;
  std::string doi;
};

// Title and authors from the first page; DOI and year from the first two pages.
LayoutGuess guess_from_layout(const std::vector<LaidPage>& pages, int latest_year);

// A title worth keeping from the information dictionary or XMP: not a file name, a program's
// default ("Microsoft Word - ...", "untitled", "No Title Given", "TeX output ..."), a lone
// word, a URL or an absurd length.
bool plausible_title(std::string_view title);

// Names of an author field ("A. Smith; B. Jones", "Smith, A. and Jones, B.", "A, B, and C"),
// each as "Given Family" with e-mail addresses, brackets and TeX commands removed; empty when
// the field is a placeholder ("No Author Given", "Administrator", ...).
std::vector<std::string> split_author_field(std::string_view field);

// Whether a piece of a typeset author line reads as a person's name: two to six name words
// (initials, capitalised words, particles such as "van" or "del"), no digits, no word of an
// affiliation, a heading or a date.
bool plausible_person_name(std::string_view name);

// The family name of "Given Family" (suffixes such as "Jr." and "III" skipped).
std::string family_name(std::string_view name);

// The DOI of a stored identifier ("10.1/x", "doi:10.1/x", "info:doi/10.1/x",
// "https://doi.org/10.1/x"), trailing punctuation removed, or "" when it holds none.
std::string doi_from_identifier(std::string_view identifier);

// The year of a stored date ("D:20210314...", "2021-03-14T...", "2021") when it lies in
// 1900..latest_year, else "".
std::string year_of_date(std::string_view date, int latest_year);

// A stored title with its spaces collapsed and trailing footnote marks removed.
std::string tidy_title(std::string_view title);

// The text of a laid-out page in reading order, one row per line.
std::string laid_text(const LaidPage& page);
// Only its display lines: those set larger than the body text or in the top two fifths of the
// page, where a title stands; a title quoted in the body text does not count.
std::string display_text(const LaidPage& page);

// The words of page text (folded: lower case, no accents, ligatures split) and the pairs of
// words that follow each other, which a stored value is checked against.
struct PageWords {
  std::set<std::string> words;
  std::set<std::string> pairs;  // "first second"
};
PageWords page_words(std::string_view text);

// Whether the page shows the stored title: nine in ten of its word pairs (its words, for a
// title of two) read in that order on the page.
bool words_show_title(const PageWords& page, std::string_view title);
// Whether a stored author list can stand beside the one read from the page: its first author is
// not one the page names later (a stored field that lists only some of the authors).
bool authors_fit_layout(const std::vector<std::string>& stored,
                        const std::vector<std::string>& layout);
// Whether the page shows the family name of one of the first three stored authors.
bool words_show_authors(const PageWords& page, const std::vector<std::string>& authors);

}  // namespace ck::evidence
