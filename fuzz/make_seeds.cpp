// Writes the binary seeds of fuzz/corpus/ (PDFs, Word documents and the upload bodies that
// carry them) with the builders the tests use. Usage: fuzz_make_seeds <corpus folder>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/base64.h"
#include "core/json_style.h"
#include "support/docx_fixtures.h"
#include "support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using ck::core::Json;

// The first string cites in author-year and in numbered style, the second lists the references, so
// one text covers both. main passes them as PDF pages and as Word paragraphs.
const std::vector<std::string> kPaperPages = {
    "Green roofs lower surface temperatures (Smith & Jones, 2019; Lee et al., 2020).\n"
    "Later work [1] and reviews [2, 3] agree.",
    "References\n[1] Smith, J. (2019). Surface temperature of green roofs. Energy, 150, 1-8.\n"
    "[2] Lee, K. (2020). Cooling by vegetation. Climate Letters, 12, 33-41.\n"
    "[3] García, M. (2018). Green roofs in Spain. doi:10.1000/jc.2018.7"};

// Creates missing folders first, since an ofstream does not, and truncates, so a second run
// replaces a seed instead of appending to it.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A route seed: the route's selector character, then the body.
void write_route(const fs::path& dir, const std::string& name, char route, const Json& body) {
  // post_routes_fuzzer turns '3' into '3' - '0' = 3, the index of /api/analyze-pdf in its kRoutes;
  // reordering that table changes which route these seeds reach.
  write(dir / "post_routes" / name, std::string(1, route) + ck::core::dump_compact(body));
}

// With data_url set, a data URL header precedes the base64 text, giving the same bytes in a second
// form.
Json upload(const std::string& name, const std::string& bytes, bool data_url = false) {
  std::string data = ck::core::base64_encode(bytes);
  if (data_url) data = "data:application/octet-stream;base64," + data;
  return Json{{"name", name}, {"data_base64", data}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_seeds <corpus folder>\n";
    return 2;
  }
  const fs::path dir = argv[1];
  const std::string paper_pdf = ck::test::make_text_pdf(kPaperPages);
  const std::string paper_docx = ck::test::make_docx_from_paragraphs(kPaperPages);

  write(dir / "pdf_text" / "paper.pdf", paper_pdf);
  // Zero pages: pdf_text_fuzzer expects an empty page list when its page callback never ran.
  write(dir / "pdf_text" / "no_pages.pdf", ck::test::make_text_pdf({}));
  write(dir / "pdf_text" / "blank_and_latin1.pdf",
        ck::test::make_text_pdf({"", "Müller (2017) schrieb über Straße (García, 2018)."}));
  write(dir / "pdf_text" / "seven_pages.pdf", ck::test::make_text_pdf(ck::test::numbered_pages(7)));

  write(dir / "docx_text" / "paper.docx", paper_docx);
  // The text box nests a paragraph inside a run of another paragraph; an empty paragraph follows.
  write(dir / "docx_text" / "text_box_and_tab.docx",
        ck::test::make_docx(ck::test::docx_document_xml_with_body(
            "<w:p><w:r><w:t>Outer</w:t><w:tab/><w:t>(Smith, 2019)</w:t></w:r>"
            "<w:r><w:pict><w:txbxContent><w:p><w:r><w:t>Inner</w:t></w:r></w:p>"
            "</w:txbxContent></w:pict></w:r></w:p><w:p/>")));
  // The same element names under a foreign namespace URI, which a match on the prefix alone would
  // take for Word text.
  write(dir / "docx_text" / "other_namespace.docx",
        ck::test::make_docx(ck::test::docx_document_xml_with_body(
            "<w:p><w:r><w:t>not Word</w:t></w:r></w:p>", "urn:other")));
  write(dir / "docx_text" / "no_document_part.docx",
        ck::test::make_zip({{"word/other.xml", "<x/>"}}));

  write_route(dir, "analyze_pdf", '3',
              Json{{"file", upload("paper.pdf", paper_pdf)}, {"ai_review", {{"enabled", false}}}});
  write_route(dir, "analyze_pdf_data_url", '3', Json{{"file", upload("p.pdf", paper_pdf, true)}});
  write_route(dir, "analyze_docx", '4', Json{{"file", upload("paper.docx", paper_docx)}});
  // One request mixes a full PDF, a file that is no PDF and an entry with a relative_path instead
  // of a name.
  write_route(
      dir, "library_add", '6',
      Json{{"files",
            Json::array({upload("paper.pdf", paper_pdf), upload("notes.txt", "not a pdf"),
                         Json{{"relative_path", "dir/b.pdf"}, {"data_base64", "JVBERi0="}}})}});
  return 0;
}
