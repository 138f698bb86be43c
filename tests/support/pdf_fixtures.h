#pragma once
// Small PDFs written by test code: one page per text, Helvetica, lines split at LF.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ck::test {

// A valid PDF (with a correct xref table) whose page i shows pages[i]. An empty text gives a
// page without any text; an empty list gives a document of zero pages. Characters of
// Latin-1 (é, ü, ß …) are shown through WinAnsiEncoding; other characters become "?".
std::string make_text_pdf(const std::vector<std::string>& pages);

// Writes make_text_pdf(pages) to path (parents created) and returns the path.
std::filesystem::path write_text_pdf(const std::filesystem::path& path,
                                     const std::vector<std::string>& pages);

// n pages, page i (from 1) showing "Page i".
std::vector<std::string> numbered_pages(int n);

// Laid-out PDFs for readers that look at more than the text: font sizes, weights, raised marks,
// the information dictionary and the XMP packet. Fonts are Helvetica and Helvetica-Bold,
// text is shown through WinAnsiEncoding as in make_text_pdf.

// A run of text in one font: size in points, bold or not, raised by rise points (a superscript).
struct PdfRun {
  std::string text;
  double size = 11;
  bool bold = false;
  double rise = 0;
};

// One line of runs whose baseline starts x points from the left and y points from the top.
struct PdfLine {
  double x = 72;
  double y = 72;
  std::vector<PdfRun> runs;
};

struct PdfPage {
  std::vector<PdfLine> lines;
  bool image = false;         // a grey picture across the page, as a scan without text shows
  std::string extra_content;  // raw content-stream operators appended after the lines
};

struct PdfDocument {
  std::vector<PdfPage> pages;
  std::vector<std::pair<std::string, std::string>> info;  // information dictionary, UTF-8 values
  std::string xmp;  // the catalog's /Metadata stream; none when empty
  double width = 595, height = 842;
  bool locked = false;  // encrypted with a user password nobody knows
};

// A one-run line.
PdfLine pdf_line(double y, const std::string& text, double size = 11, bool bold = false,
                 double x = 72);

// A valid PDF (correct xref table) of the document.
std::string make_pdf(const PdfDocument& doc);

// A one-page PDF whose page draws a form that draws a form ... levels deep, the last one a
// filled square: a reader that follows the forms recursively nests that deep.
std::string make_nested_forms_pdf(int levels);

// Writes make_pdf(doc) to path (parents created) and returns the path.
std::filesystem::path write_pdf(const std::filesystem::path& path, const PdfDocument& doc);

}  // namespace ck::test
