/*
 * Builds small DOCX archives in memory and checks the text that extract_docx_text returns or the
 * DocxError it throws. The paragraph tests go through body_text, which wraps a body fragment in a
 * full document, zips it and extracts it, so each expectation covers unzipping, XML parsing and
 * text collection together. Later tests pass broken archives, invalid XML, oversized parts and
 * entity declarations, some made by editing archive bytes or by writing files to a temporary
 * directory. The last test covers docx_has_document_part, which answers from member names and does
 * not parse the content.
 */
#include "intake/docx_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/docx_fixtures.h"

namespace ck::intake {
namespace {

namespace fx = ck::test;

std::string body_text(const std::string& body_xml) {
  return extract_docx_text(fx::make_docx(fx::docx_document_xml_with_body(body_xml)));
}

// The argument is raw XML, so a run can hold a tab, a break or a field instruction as well as the
// output of t().
std::string run(const std::string& inner) { return "<w:r>" + inner + "</w:r>"; }
// The text goes in unescaped, so a case that needs an ampersand or angle bracket must pass the
// reference itself. The attribute marks spaces at the edges as significant, which the trimming
// cases rely on.
std::string t(const std::string& text) { return "<w:t xml:space=\"preserve\">" + text + "</w:t>"; }

TEST(ExtractDocxText, ParagraphContentRules) {
  struct Case {
    const char* what;
    std::string body;
    std::string expected;
  };
  // A paragraph nested in a run of another paragraph. The outer one collects the text of its
  // descendants, giving "Before Inside After"; the inner one then counts as a paragraph of its own
  // and adds the line "Inside".
  const std::string text_box =
      "<w:p>" + run(t("Before ")) +
      "<w:r><w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox>"
      "<w:txbxContent><w:p>" +
      run(t("Inside")) +
      "</w:p></w:txbxContent>"
      "</v:textbox></v:shape></w:pict></w:r>" +
      run(t(" After")) + "</w:p>";
  // Trimming applies to the joined paragraph, not to single runs: "   Lead" plus "Trail  " loses
  // only the outer spaces. The tab stop case depends on the same step, since two tab elements in
  // the properties yield two leading tabs before "Heading" and trimming removes them. A paragraph
  // left empty by trimming adds neither a line nor a separator.
  const std::vector<Case> cases = {
      {"runs joined, inner spaces kept",
       "<w:p>" + run(t("Smith  and")) + run(t(" Lee (2020)")) + "</w:p>", "Smith  and Lee (2020)"},
      {"tab between runs", "<w:p>" + run(t("Hello")) + run("<w:tab/>") + run(t("World")) + "</w:p>",
       "Hello\tWorld"},
      {"spaces at the ends of a paragraph are removed",
       "<w:p>" + run(t("   Lead")) + run(t("Trail  ")) + "</w:p>", "LeadTrail"},
      {"tab stops in the properties end up as stripped leading tabs",
       "<w:p><w:pPr><w:tabs><w:tab w:val=\"left\" w:pos=\"720\"/><w:tab w:val=\"right\" "
       "w:pos=\"9000\"/></w:tabs></w:pPr>" +
           run(t("Heading")) + "</w:p>",
       "Heading"},
      {"only spaces, empty, only a tab: no lines",
       "<w:p>" + run(t("   ")) + "</w:p><w:p/><w:p>" + run("<w:tab/>") + "</w:p>", ""},
      {"paragraphs in order, one LF between",
       fx::docx_paragraph("First") + fx::docx_paragraph("") + fx::docx_paragraph("Second"),
       "First\nSecond"},
      {"table cells give one line each",
       "<w:tbl><w:tr><w:tc>" + fx::docx_paragraph("Cell A") + "</w:tc><w:tc>" +
           fx::docx_paragraph("Cell B") + "</w:tc></w:tr></w:tbl>",
       "Cell A\nCell B"},
      {"a text box paragraph appears inside its container and on its own", text_box,
       "Before Inside After\nInside"},
      {"breaks, deleted text and field instructions contribute nothing",
       "<w:p>" + run(t("A")) + run("<w:br/>") +
           "<w:del><w:r><w:delText>gone</w:delText></w:r>"
           "</w:del>" +
           run("<w:instrText> CITATION x </w:instrText>") + run(t("B")) + "</w:p>",
       "AB"},
      {"text of the same local names in another namespace is ignored",
       "<w:p xmlns:m=\"urn:example:other\"><m:t>other</m:t>" + run(t("kept")) +
           "<m:tab/></w:p><m:p xmlns:m=\"urn:example:other\">" + run(t("loose")) + "</m:p>",
       "kept"},
      {"character references and escapes are decoded",
       "<w:p>" + run(t("Smith &amp; Lee &#x4E2D;&lt;1&gt;")) + "</w:p>", "Smith & Lee 中<1>"},
      {"Chinese text", fx::docx_paragraph("张三（2020）指出"), "张三（2020）指出"},
      {"a document without paragraphs", "", ""},
  };
  for (const Case& c : cases) {
    // A mismatch does not end the loop, so one run reports each rule that broke.
    EXPECT_EQ(body_text(c.body), c.expected) << c.what;
  }
}

// The document is well formed, but its elements belong to a namespace the extractor does not
// match. That counts as a document without paragraphs and not as an error, so callers get an empty
// string and no DocxError.
TEST(ExtractDocxText, StrictNamespaceGivesEmptyText) {
  std::string xml = fx::docx_document_xml_with_body(
      fx::docx_paragraph("Strict text"), "http://purl.oclc.org/ooxml/wordprocessingml/main");
  EXPECT_EQ(extract_docx_text(fx::make_docx(xml)), "");
}

TEST(ExtractDocxText, FailuresCarryTheUserMessage) {
  std::string good_xml = fx::docx_document_xml({"text"});
  // Ends six characters after the start of the first text element, so that element and its
  // ancestors are never closed.
  std::string truncated = good_xml.substr(0, good_xml.find("<w:t") + 6);
  struct Case {
    const char* what;
    std::string bytes;
    std::string message;
  };
  // The expected message tells which stage failed: the first covers an archive that cannot be
  // opened or lacks the exact, case-sensitive member name, the second a member that was read but
  // is not valid namespaced XML. Cutting the archive to 60 bytes drops the central directory,
  // which a ZIP keeps at its end.
  const std::vector<Case> cases = {
      {"not a ZIP archive", "%PDF-1.4 not a zip", "DOCX 文件无法读取"},
      {"empty input", "", "DOCX 文件无法读取"},
      {"ZIP without the member", fx::make_zip({{"word/Document.xml", good_xml}}),
       "DOCX 文件无法读取"},
      {"damaged archive", fx::make_docx(good_xml).substr(0, 60), "DOCX 文件无法读取"},
      {"document cut inside an element", fx::make_docx(truncated), "DOCX 文档结构无效"},
      {"empty document part", fx::make_docx(""), "DOCX 文档结构无效"},
      {"unbound prefix", fx::make_docx("<w:document><w:body/></w:document>"), "DOCX 文档结构无效"},
  };
  for (const Case& c : cases) {
    // The message has to be compared, so the exception is caught by hand. Returning normally
    // reaches ADD_FAILURE, without which a case that stopped failing would pass unnoticed.
    try {
      extract_docx_text(c.bytes);
      ADD_FAILURE() << c.what << ": no error";
    } catch (const DocxError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
  }
}

TEST(ExtractDocxText, DocumentPartInflatingPastTheCapIsRefused) {
  std::string padding(2 * 1024 * 1024, ' ');  // compresses to a few kilobytes
  // The padding sits between body elements, outside any text element, so it enlarges the part
  // without adding to the extracted text.
  std::string docx =
      fx::make_docx(fx::docx_document_xml_with_body(fx::docx_paragraph("x") + padding));
  // The part inflates to slightly over 2 MiB: a 4 MiB cap admits it, and the 1 MiB cap below
  // refuses it with the same message as an unreadable archive.
  EXPECT_EQ(extract_docx_text(docx, 4 * 1024 * 1024), "x");
  try {
    extract_docx_text(docx, 1024 * 1024);
    ADD_FAILURE() << "no error";
  } catch (const DocxError& e) {
    EXPECT_STREQ(e.what(), "DOCX 文件无法读取");
  }
}

// The same bomb with its size fields rewritten to claim 100 bytes: the read must still stop.
TEST(ExtractDocxText, LyingSizeHeaderDoesNotBypassTheCap) {
  std::string padding(2 * 1024 * 1024, ' ');
  std::string docx = fx::make_zip(
      {{"word/document.xml", fx::docx_document_xml_with_body(fx::docx_paragraph("x") + padding)}});
  // ZIP headers store numbers in little-endian order, so the lowest byte goes first: 100 becomes
  // 64 00 00 00 in hex.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) docx[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // The fixed offset 22 is right only if the archive starts with a local file header, so this must
  // hold before any byte is changed.
  ASSERT_EQ(docx.compare(0, 4, "PK\x03\x04"), 0);
  put32(22, 100);  // local header: uncompressed size
  // The size is stored twice. Both copies are changed, so the claim of 100 bytes stands whichever
  // header a reader consults, and only counting the inflated bytes can enforce the cap.
  std::size_t central = docx.find("PK\x01\x02");
  ASSERT_NE(central, std::string::npos);
  put32(central + 24, 100);  // central directory: uncompressed size
  EXPECT_THROW(extract_docx_text(docx, 1024 * 1024), DocxError);
}

TEST(ExtractDocxText, EntitiesNeverReachOutsideTheDocument) {
  // The process id keeps test processes that run at the same time out of each other's directory.
  auto dir =
      std::filesystem::temp_directory_path() / ("docx_entities_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // Each temporary stream closes at the end of its statement, so both files are complete before
    // any document refers to them. They must exist, or a lookup that did reach the disk would also
    // come back empty and the test would prove nothing.
    std::ofstream(dir / "secret.txt") << "SECRET-CONTENT";
    std::ofstream(dir / "outer.dtd") << "<!ENTITY dtdent \"FROM-DTD\">";
  }
  std::string ns = fx::kWordMainNamespace;
  std::string secret_url = "file://" + (dir / "secret.txt").string();
  std::string dtd_url = "file://" + (dir / "outer.dtd").string();
  std::string body = "<w:body><w:p><w:r><w:t>A&ext;B</w:t></w:r></w:p></w:body>";

  std::string external_entity =
      "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY ext SYSTEM \"" + secret_url +
      "\">]><w:document xmlns:w=\"" + ns + "\">" + body + "</w:document>";
  // The reference contributes nothing and the read still succeeds. Had the file been loaded, its
  // content would stand between A and B.
  EXPECT_EQ(extract_docx_text(fx::make_docx(external_entity)), "AB");

  // Here dtdent is declared only in the external DTD, so its text could appear only if that file
  // were loaded.
  std::string external_dtd = "<?xml version=\"1.0\"?><!DOCTYPE w:document SYSTEM \"" + dtd_url +
                             "\"><w:document xmlns:w=\"" + ns +
                             "\"><w:body><w:p><w:r><w:t>A&dtdent;B</w:t></w:r></w:p></w:body>"
                             "</w:document>";
  EXPECT_EQ(extract_docx_text(fx::make_docx(external_dtd)), "AB");

  std::string internal =
      "<?xml version=\"1.0\"?><!DOCTYPE w:document [<!ENTITY co \"Acme\">]>"
      "<w:document xmlns:w=\"" +
      ns + "\"><w:body><w:p><w:r><w:t>&co; Inc</w:t></w:r></w:p></w:body></w:document>";
  // Entities declared inside the document itself are still expanded, so turning off entity
  // handling altogether would break this case.
  EXPECT_EQ(extract_docx_text(fx::make_docx(internal)), "Acme Inc");
  std::filesystem::remove_all(dir);
}

TEST(ExtractDocxText, EntityExpansionBombIsRefused) {
  std::string decl = "<!ENTITY l0 \"lollollollollollollollollollol\">";
  // Each level refers to the previous one ten times: l1 holds 10 copies of l0, l2 holds 100, and
  // l9 would expand to 10^9 copies from a declaration of only a few hundred bytes.
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "&l" + std::to_string(i - 1) + ";";
    std::string value;
    for (int k = 0; k < 10; ++k) value += prev;
    decl += "<!ENTITY l" + std::to_string(i) + " \"" + value + "\">";
  }
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE w:document [" + decl +
                    "]><w:document xmlns:w=\"" + std::string(fx::kWordMainNamespace) +
                    "\"><w:body><w:p><w:r><w:t>&l9;</w:t></w:r></w:p></w:body></w:document>";
  EXPECT_THROW(extract_docx_text(fx::make_docx(xml)), DocxError);
}

// Content that is not XML still counts as a document part, while the name must match in case and
// folder. Input that is not a ZIP gives false and does not throw.
TEST(DocxHasDocumentPart, ChecksTheMemberListOnly) {
  EXPECT_TRUE(docx_has_document_part(fx::make_docx("not even xml")));
  EXPECT_FALSE(docx_has_document_part(fx::make_zip({{"word/Document.xml", "x"}})));
  EXPECT_FALSE(docx_has_document_part(fx::make_zip({{"document.xml", "x"}})));
  EXPECT_FALSE(docx_has_document_part("plain text"));
}

}  // namespace
}  // namespace ck::intake
