#include "support/pdf_fixtures.h"

#include <fstream>
#include <stdexcept>

namespace ck::test {

namespace {

// UTF-8 to WinAnsi bytes (Latin-1 range only), escaped for a PDF literal string.
std::string pdf_literal(const std::string& utf8) {
  std::string out = "(";
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char b = static_cast<unsigned char>(utf8[i]);
    unsigned cp = b;
    std::size_t len = 1;
    if (b >= 0xF0) {
      len = 4;
      cp = 0x110000;
    } else if (b >= 0xE0) {
      len = 3;
      cp = 0x110000;
    } else if (b >= 0xC0 && i + 1 < utf8.size()) {
      len = 2;
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    }
    i += len;
    if (cp > 0xFF || (cp >= 0x80 && cp < 0xA0)) cp = '?';
    if (cp == '(' || cp == ')' || cp == '\\') out.push_back('\\');
    out.push_back(static_cast<char>(cp));
  }
  out.push_back(')');
  return out;
}

std::string content_stream(const std::string& text) {
  if (text.empty()) return "";
  std::string s = "BT /F1 11 Tf 13 TL 40 800 Td\n";
  std::size_t start = 0;
  bool first = true;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (!first) s += "T*\n";
    s += pdf_literal(text.substr(start, end - start)) + " Tj\n";
    first = false;
    start = end + 1;
  }
  s += "ET\n";
  return s;
}

}  // namespace

std::string make_text_pdf(const std::vector<std::string>& pages) {
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
  std::vector<std::string> objects;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    kids += std::to_string(4 + 2 * i) + " 0 R ";
  }
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) +
                    " >>");
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] "
        "/Resources << /Font << /F1 3 0 R >> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    std::string stream = content_stream(pages[i]);
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                      "\nendstream");
  }

  std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    std::string n = std::to_string(off);
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

std::filesystem::path write_text_pdf(const std::filesystem::path& path,
                                     const std::vector<std::string>& pages) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = make_text_pdf(pages);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

std::vector<std::string> numbered_pages(int n) {
  std::vector<std::string> pages;
  for (int i = 1; i <= n; ++i) pages.push_back("Page " + std::to_string(i));
  return pages;
}

}  // namespace ck::test
