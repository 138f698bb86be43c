/*
 * Checks how title, authors, year and DOI are read from a PDF, and which place each value is taken
 * from. The fixture tests build small PDFs from page descriptions, write them to a temporary
 * folder and read them back through read_pdf_metadata or its cached form. The plain tests after
 * them call the text rules directly on strings, without a file: whether a title or name is
 * believable, how an author field splits, and how family names, DOIs and years are cut out.
 */
#include "evidence/pdf_metadata.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/hashing.h"
#include "evidence/pdf_metadata_rules.h"
#include "support/pdf_fixtures.h"

namespace ck::evidence {
namespace {

namespace fs = std::filesystem;
using test::pdf_line;
using test::PdfDocument;
using test::PdfLine;
using test::PdfPage;
using test::PdfRun;

// The dictionary and the XMP packet default to empty, so a document made from pages alone leaves
// the reader nothing but the layout to go by.
PdfDocument document(std::vector<PdfPage> pages,
                     std::vector<std::pair<std::string, std::string>> info = {},
                     std::string xmp = "") {
  PdfDocument doc;
  doc.pages = std::move(pages);
  doc.info = std::move(info);
  doc.xmp = std::move(xmp);
  return doc;
}

PdfRun run(const std::string& text, double size, double rise = 0) {
  PdfRun r;
  r.text = text;
  r.size = size;
  r.rise = rise;
  return r;
}

PdfPage scanned_page() {
  PdfPage page;
  page.image = true;
  return page;
}

// GoogleTest makes a new fixture object for each test, so each gets its own folder. The random
// suffix keeps test processes running at the same time from deleting each other's files in
// TearDown.
class PdfMetadataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ck-pdf-metadata-" + core::uuid4_hex());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const PdfDocument& doc) {
    return test::write_pdf(dir_ / name, doc);
  }
  fs::path write_bytes(const std::string& name, const std::string& bytes) {
    // The stream is closed when the function returns, so the bytes are on file before the caller
    // opens the path.
    std::ofstream out(dir_ / name, std::ios::binary);
    out << bytes;
    return dir_ / name;
  }

  fs::path dir_;
};

// A first page as a journal sets it: a large two-line title, an author line with raised
// affiliation marks, affiliations in small type, the abstract, a DOI and a copyright footer.
PdfPage typeset_first_page() {
  // Neither position nor size alone finds the title here: the small journal line comes before it,
  // and the 24-point stamp, turned a quarter by its text matrix, is larger than the 20-point
  // title.
  PdfPage page;
  page.lines.push_back(pdf_line(40, "Journal of Reference Studies 12 (3), 1-18", 8));
  page.lines.push_back(pdf_line(110, "A Study of Citation", 20, true, 150));
  page.lines.push_back(pdf_line(134, "Accuracy in Theses", 20, true, 170));
  // The marks are separate 7-point runs raised by 5. They have to drop out of the names, so that
  // the first author reads "Maria Keller" and not "Maria Keller1", while the comma and "and" in
  // the 12-point runs still separate the authors.
  page.lines.push_back(PdfLine{120,
                               170,
                               {run("Maria Keller", 12), run("1", 7, 5), run(", Tom O'Neil", 12),
                                run("2", 7, 5), run(" and Li Wei", 12), run("1", 7, 5)}});
  page.lines.push_back(pdf_line(188, "1 University of Testing, Example City", 9, false, 150));
  page.lines.push_back(pdf_line(200, "2 Institute of Samples, Other Town", 9, false, 150));
  page.lines.push_back(pdf_line(240, "Abstract", 11, true));
  page.lines.push_back(pdf_line(256, "We check how often theses cite their sources exactly, as"));
  // The cited years 1998 and 2004 are decoys: the tests expect 2021 for this page.
  page.lines.push_back(pdf_line(270, "Smith (1998) and Jones (2004) did before us, and find them"));
  page.lines.push_back(pdf_line(284, "wanting in more than half of the cases we read."));
  // The full stop ends the printed line and is not part of the expected DOI.
  page.lines.push_back(pdf_line(780, "doi:10.5555/refs.2021.042.", 8));
  page.lines.push_back(pdf_line(792, "\xC2\xA9 2021 The Authors. Published by Example Press.", 8));
  // A repository stamp up the left margin, set larger than the title.
  page.extra_content =
      "BT /F1 24 Tf 0 1 -1 0 40 200 Tm (Preprint posted to the Example Archive) Tj ET\n";
  return page;
}

// The page carries no year and no DOI, so when a test expects either with this page, it must come
// from the dictionary or the XMP packet.
PdfPage page_showing(const std::string& title, const std::string& names) {
  PdfPage page;
  page.lines.push_back(pdf_line(100, title, 18, true));
  page.lines.push_back(pdf_line(130, names, 12));
  page.lines.push_back(pdf_line(170, "Abstract", 11, true));
  page.lines.push_back(pdf_line(186, "The body of the paper says what it found and how."));
  return page;
}

// The description goes in unescaped, so it must be well-formed XML and use only the rdf, dc and
// prism prefixes declared here.
std::string xmp_packet(const std::string& description) {
  return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
         "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
         "xmlns:prism=\"http://prismstandard.org/namespaces/basic/3.0/\">" +
         description + "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

TEST_F(PdfMetadataTest, TakesEachFieldFromTheBestPlaceTheFileOffers) {
  struct Case {
    std::string name;
    PdfDocument doc;
    std::string title;
    std::vector<std::string> authors;
    // The source lists the fields found as "field:way" in the order title, authors, year, doi. A
    // field without a value has no entry, so the first case, which has no DOI, ends at
    // "year:info".
    std::string year, doi, source;
    bool has_text;
  };
  // Dictionary values count when the page shows them too. If the page shows another title and
  // other authors, the layout wins, as with the dictionary left over from another paper. A scan
  // has no text to compare with, so there the dictionary stands, and its year comes from ModDate
  // for want of a CreationDate.
  const std::vector<Case> cases = {
      {"information dictionary shown on the page",
       document({page_showing("Deep Roots of Citation Practice", "Jane Smith and John Doe")},
                {{"Title", "Deep Roots of Citation Practice"},
                 {"Author", "Smith, Jane; Doe, John"},
                 {"CreationDate", "D:20190304120000Z"}}),
       "Deep Roots of Citation Practice",
       {"Jane Smith", "John Doe"},
       "2019",
       "",
       "title:info,authors:info,year:info",
       true},
      {"XMP packet",
       document({page_showing("Graph Methods for Reference Checking", "Wei Li and Ana Costa")}, {},
                xmp_packet("<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Graph Methods "
                           "for Reference Checking</rdf:li></rdf:Alt></dc:title>"
                           "<dc:creator><rdf:Seq><rdf:li>Li, Wei</rdf:li><rdf:li>Ana "
                           "Costa</rdf:li></rdf:Seq></dc:creator>"
                           "<prism:doi>10.1234/abcd.5678</prism:doi>"
                           "<prism:coverDate>2020-05-01</prism:coverDate>")),
       "Graph Methods for Reference Checking",
       {"Wei Li", "Ana Costa"},
       "2020",
       "10.1234/abcd.5678",
       "title:xmp,authors:xmp,year:xmp,doi:xmp",
       true},
      {"typeset first page only",
       document({typeset_first_page()}),
       "A Study of Citation Accuracy in Theses",
       {"Maria Keller", "Tom O'Neil", "Li Wei"},
       "2021",
       "10.5555/refs.2021.042",
       "title:layout,authors:layout,year:layout,doi:layout",
       true},
      {"word processor and account names in the dictionary",
       document({typeset_first_page()},
                {{"Title", "Microsoft Word - draft.docx"}, {"Author", "Administrator"}}),
       "A Study of Citation Accuracy in Theses",
       {"Maria Keller", "Tom O'Neil", "Li Wei"},
       "2021",
       "10.5555/refs.2021.042",
       "title:layout,authors:layout,year:layout,doi:layout",
       true},
      {"dictionary left over from another paper",
       document({typeset_first_page()},
                {{"Title", "Notes for the Referee Meeting"}, {"Author", "Peter Miller"}}),
       "A Study of Citation Accuracy in Theses",
       {"Maria Keller", "Tom O'Neil", "Li Wei"},
       "2021",
       "10.5555/refs.2021.042",
       "title:layout,authors:layout,year:layout,doi:layout",
       true},
      {"scan without a text layer keeps the dictionary",
       document({scanned_page()}, {{"Title", "Soil Moisture in Upland Meadows"},
                                   {"Author", "Ruth Baker"},
                                   {"ModDate", "D:2003"}}),
       "Soil Moisture in Upland Meadows",
       {"Ruth Baker"},
       "2003",
       "",
       "title:info,authors:info,year:info",
       false},
      {"empty page", document({PdfPage{}}), "", {}, "", "", "", false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const PaperMetadata m = read_pdf_metadata(write("case" + std::to_string(i) + ".pdf", c.doc));
    EXPECT_EQ(m.title, c.title);
    EXPECT_EQ(m.authors, c.authors);
    EXPECT_EQ(m.year, c.year);
    EXPECT_EQ(m.doi, c.doi);
    EXPECT_EQ(m.source, c.source);
    EXPECT_EQ(m.has_text, c.has_text);
  }
}

TEST_F(PdfMetadataTest, HostileFilesGiveEmptyFieldsWithoutThrowing) {
  // A valid file to cut from: its first 120 bytes still begin like a PDF, but the rest of its
  // structure is gone.
  const std::string good = test::make_pdf(document({typeset_first_page()}));
  PdfDocument locked = document({typeset_first_page()}, {{"Title", "A Locked Paper on Citations"}});
  locked.locked = true;
  // The locked file and the one without pages both have a believable title in their dictionary,
  // and it must still not come through. That differs from the scan above, which has a page, if one
  // without text.
  const std::vector<std::pair<std::string, fs::path>> files = {
      {"not a PDF", write_bytes("notes.pdf", "These are plain notes, not a PDF at all.\n")},
      {"empty file", write_bytes("empty.pdf", "")},
      {"cut short", write_bytes("cut.pdf", good.substr(0, 120))},
      {"encrypted", write("locked.pdf", locked)},
      {"no pages", write("nopages.pdf", document({}, {{"Title", "A Paper With No Pages"}}))},
      {"missing", dir_ / "absent.pdf"},
      {"a folder", dir_},
  };
  for (const auto& [name, path] : files) {
    SCOPED_TRACE(name);
    // Declared outside the macro because ASSERT_NO_THROW runs its statement in a scope of its own,
    // and the checks below need the result.
    PaperMetadata m;
    ASSERT_NO_THROW(m = read_pdf_metadata(path));
    EXPECT_EQ(m.title, "");
    EXPECT_TRUE(m.authors.empty());
    EXPECT_EQ(m.year, "");
    EXPECT_EQ(m.doi, "");
    EXPECT_EQ(m.source, "");
    EXPECT_FALSE(m.has_text);
  }
}

TEST_F(PdfMetadataTest, OddButReadableFilesStillGiveTheirPage) {
  // A broken XMP packet is skipped; a page a kilometre wide is read like any other.
  PdfDocument broken_xmp = document({typeset_first_page()});
  broken_xmp.xmp = "<x:xmpmeta><rdf:RDF><dc:title><rdf:Alt><rdf:li>Unclosed";
  PdfDocument huge_page = document({typeset_first_page()});
  // In points, 72 to the inch, this is about 1,058 metres.
  huge_page.width = 3000000;
  huge_page.height = 3000000;
  // The first element fixes the pair type for the second. The name is then a plain character
  // pointer, which has to become a string before ".pdf" can be added.
  for (const auto& [name, doc] : {std::pair{"broken XMP", broken_xmp}, {"huge page", huge_page}}) {
    SCOPED_TRACE(name);
    const PaperMetadata m = read_pdf_metadata(write(std::string(name) + ".pdf", doc));
    EXPECT_TRUE(m.has_text);
    EXPECT_EQ(m.doi, "10.5555/refs.2021.042");
    EXPECT_EQ(m.year, "2021");
  }
}

TEST_F(PdfMetadataTest, APageOfEndlessTextIsReadOnlyUpToItsBudget) {
  // The title comes first; the hundreds of thousands of glyphs after it are never all read.
  PdfPage page = page_showing("Bounded Reading of Enormous Pages", "Ada Park and Ben Ortiz");
  const std::string chunk = "BT /F1 1 Tf 72 400 Td (" + std::string(200, 'x') + ") Tj ET\n";
  // This adds 400,000 glyphs in 2,000 text objects. Title and authors must survive when reading
  // stops early.
  for (int i = 0; i < 2000; ++i) page.extra_content += chunk;
  const PaperMetadata m = read_pdf_metadata(write("flood.pdf", document({page})));
  EXPECT_EQ(m.title, "Bounded Reading of Enormous Pages");
  EXPECT_EQ(m.authors, (std::vector<std::string>{"Ada Park", "Ben Ortiz"}));
}

TEST_F(PdfMetadataTest, OnlyTheFirstTwoPagesAreRead) {
  // The second page is blank and the first has no DOI, so this one is the only DOI in the
  // document. An empty result shows that the third page was not read.
  PdfPage third;
  third.lines.push_back(pdf_line(100, "Available as doi:10.9999/late.page", 11));
  const PaperMetadata m = read_pdf_metadata(write(
      "three.pdf",
      document({page_showing("Early Pages Only Please", "Ann Lee and Bo Yu"), PdfPage{}, third})));
  EXPECT_EQ(m.title, "Early Pages Only Please");
  EXPECT_EQ(m.doi, "");
}

TEST_F(PdfMetadataTest, TheCachedReadFollowsTheFilesVersion) {
  // The same path is read twice unchanged and then once after being overwritten. The second paper
  // has a longer title and longer names, so the two versions differ in more than their time of
  // writing.
  const std::filesystem::path pdf = write(
      "cached.pdf", document({page_showing("The First Version of a Paper", "Ann Lee and Bo Yu")}));
  EXPECT_EQ(read_pdf_metadata_cached(pdf).title, "The First Version of a Paper");
  EXPECT_EQ(read_pdf_metadata_cached(pdf).title, "The First Version of a Paper");
  // Replaced by another paper: read again, not remembered.
  write(
      "cached.pdf",
      document({page_showing("A Rather Different Second Paper Entirely", "Cy Moss and Di Hart")}));
  EXPECT_EQ(read_pdf_metadata_cached(pdf).title, "A Rather Different Second Paper Entirely");
  // A missing file gives empty metadata through the cache as well, not an exception.
  EXPECT_TRUE(read_pdf_metadata_cached(pdf.parent_path() / "missing.pdf").title.empty());
}

TEST(FieldSource, ReadsTheWayOfOneField) {
  PaperMetadata m;
  // The year is left out on purpose: a field that is not listed gives an empty string, just as an
  // empty source does.
  m.source = "title:info,authors:layout,doi:xmp";
  EXPECT_EQ(field_source(m, "title"), "info");
  EXPECT_EQ(field_source(m, "authors"), "layout");
  EXPECT_EQ(field_source(m, "doi"), "xmp");
  EXPECT_EQ(field_source(m, "year"), "");
  EXPECT_EQ(field_source(PaperMetadata{}, "title"), "");
}

TEST(PlausibleTitle, RejectsFileNamesDefaultsAndLoneWords) {
  // Some pairs mark the edge of a rule. "Title of the Paper" is a placeholder, but "Titles and
  // Their Readers" passes, so matching the opening letters would reject too much. The entry of 301
  // letters plus " b" has two words, so it fails for its length and not as a lone word.
  struct Case {
    std::string title;
    bool plausible;
  } cases[] = {
      {"Deep Roots of Citation Practice", true},
      {"BibTeXing", false},  // a lone word
      {"", false},
      {"   ", false},
      {"paper_final_v3.pdf", false},
      {"Microsoft Word - draft.docx", false},
      {"Microsoft PowerPoint - talk", false},
      {"untitled", false},
      {"Untitled document", false},
      {"No Title Given", false},
      {"TeX output 2003.05.07:1206", false},
      {"apssamp.dvi", false},
      {"C:\\Users\\me\\paper", false},
      {"Title", false},
      {"Title of the Paper", false},
      {"Electron. Commun. Probab. 0 (2020), https://doi.org/10.1214/YY-TN", false},
      {std::string(301, 'a') + " b", false},
      {"Titles and Their Readers", true},
      {"LaTeX guide for authors", true},
  };
  for (const auto& c : cases) EXPECT_EQ(plausible_title(c.title), c.plausible) << c.title;
}

TEST(SplitAuthorField, NamesInGivenFamilyOrder) {
  using Names = std::vector<std::string>;
  // A comma has two meanings here. In "Smith, Jane and Doe, John" it turns a name round, giving
  // "Jane Smith" and "John Doe"; between full names it separates authors. A trailing separator
  // adds no empty name, and mail addresses and bracketed notes are dropped from the name beside
  // them. "\\and" is the text \and, LaTeX's author separator.
  struct Case {
    std::string field;
    Names names;
  } cases[] = {
      {"Jos Migchielsen; CV Radhakrishnan; CV Rajagopal; ",
       {"Jos Migchielsen", "CV Radhakrishnan", "CV Rajagopal"}},
      {"Smith, Jane and Doe, John", {"Jane Smith", "John Doe"}},
      {"Smith, J.; Doe, A. B.", {"J. Smith", "A. B. Doe"}},
      {"Boris Veytsman, A. U. Thør, and C. O. Rëspondent",
       {"Boris Veytsman", "A. U. Thør", "C. O. Rëspondent"}},
      {"Lídia del Rio, Christian Gogolin, ", {"Lídia del Rio", "Christian Gogolin"}},
      {"Scott Pakin <scott+iecnf@pakin.org>", {"Scott Pakin"}},
      {"Alex Wiseguy wiseguy@gmail.com , Adrian Spongehead", {"Alex Wiseguy", "Adrian Spongehead"}},
      {"Ann Author \\and Bob Writer", {"Ann Author", "Bob Writer"}},
      {"Marei Peischl (peiTeX)", {"Marei Peischl"}},
      {"Philosophers' Imprint Editorial Board", {"Philosophers' Imprint Editorial Board"}},
      {"No Author Given", {}},
      {"Administrator", {}},
      {"jsmith", {}},
      {"Please see https://doi.org/10.1214/YY-TN", {}},
      {"user123", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_author_field(c.field), c.names) << c.field;
}

TEST(PlausiblePersonName, TypesetNamesAgainstAffiliationsAndHeadings) {
  // Capitals alone do not decide: institutions have them too and are refused, while lower-case
  // particles inside a name are allowed. Initials without a family name, lone words and pieces
  // with digits also fail.
  struct Case {
    std::string piece;
    bool name;
  } cases[] = {
      {"Daniel A. Weiss", true},
      {"G.K.M. Tobin", true},
      {"Folkert van der Beek", true},
      {"John H. Lienhard V", true},
      {"William J. Hansen Jr", true},
      {"BEN TROVATO", true},
      {"Bob Boogie-Woogie", true},
      {"Institute for Clarity in Documentation", false},
      {"University of Bath", false},
      {"Dublin", false},
      {"Abstract", false},
      {"Paul Gaborit et al.", false},
      {"Department of Physics", false},
      {"Trivandrum 695014", false},
      {"jan.hajer@tecnico.ulisboa.pt", false},
      {"A. B.", false},
      {"the first main topic", false},
  };
  for (const auto& c : cases) EXPECT_EQ(plausible_person_name(c.piece), c.name) << c.piece;
}

// The family name begins at the first particle, so "van der" stays with "Beek". A closing "Jr" or
// "V" is passed over to reach the word before it. A single word comes back whole, although
// plausible_person_name refuses lone words.
TEST(FamilyName, KeepsParticlesAndSkipsSuffixes) {
  EXPECT_EQ(family_name("Folkert van der Beek"), "van der Beek");
  EXPECT_EQ(family_name("Lídia del Rio"), "del Rio");
  EXPECT_EQ(family_name("William J. Hansen Jr"), "Hansen");
  EXPECT_EQ(family_name("John H. Lienhard V"), "Lienhard");
  EXPECT_EQ(family_name("Madonna"), "Madonna");
  EXPECT_EQ(family_name(""), "");
}

TEST(DoiFromIdentifier, StripsResolversAndTrailingPunctuation) {
  // Brackets need care: the pairs inside the SICI identifier belong to the DOI, but the last
  // bracket of "(see ...)" was opened before it and is cut off. A resolver prefix is not enough by
  // itself, and the two-digit registrant in "10.12" is too short.
  struct Case {
    std::string identifier, doi;
  } cases[] = {
      {"10.1234/abcd.5678", "10.1234/abcd.5678"},
      {"doi:10.1234/abcd.5678.", "10.1234/abcd.5678"},
      {"info:doi/10.1145/3290605.3300233", "10.1145/3290605.3300233"},
      {"https://doi.org/10.1002/(SICI)1097-4571(199806)49:8",
       "10.1002/(SICI)1097-4571(199806)49:8"},
      {"(see 10.4007/annals.2008.160.1.12)", "10.4007/annals.2008.160.1.12"},
      {"info:doi/XXXXXXX.XXXXXXX", ""},
      {"10.12/too-short-registrant", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(doi_from_identifier(c.identifier), c.doi) << c.identifier;
}

TEST(YearOfDate, PdfAndIsoDatesWithinRange) {
  // Digits may run on after the year only behind "D:", so "D:20190304120000Z" gives 2019 but
  // "20200501" gives nothing.
  struct Case {
    std::string date, year;
  } cases[] = {
      {"D:20190304120000Z", "2019"},
      {"D:2003", "2003"},
      {"2020-05-01T10:00:00+02:00", "2020"},
      {"1999", "1999"},
      {"D:18990101", ""},
      {"3021-01-01", ""},
      {"20200501", ""},
      {"May 2020", ""},
      {"", ""},
  };
  // The latest year is passed in as 2030, which rules out 3021 and keeps the results the same
  // whatever the date of the run.
  for (const auto& c : cases) EXPECT_EQ(year_of_date(c.date, 2030), c.year) << c.date;
}

}  // namespace
}  // namespace ck::evidence
