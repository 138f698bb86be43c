/*
 * Writes small PDF files by hand, object by object, for tests of PDF readers. Text becomes
 * content-stream operators, those become stream objects, and the objects are joined with a
 * cross-reference table built from their byte offsets. Objects have no stored number: an object's
 * number is its position in the vector plus one, so references such as "5 0 R" hold only while the
 * order of push_back calls stays the same. make_text_pdf gives plain pages, make_pdf gives pages
 * with placed runs and metadata, and the write functions save either to disk.
 */
#include "support/pdf_fixtures.h"

#include <cstdio>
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
      // A value above the Unicode range, so the check below turns the whole sequence into a single
      // "?".
      cp = 0x110000;
    } else if (b >= 0xE0) {
      len = 3;
      cp = 0x110000;
    } else if (b >= 0xC0 && i + 1 < utf8.size()) {
      len = 2;
      // Joins five bits of the lead byte with six of the next: é is C3 A9, giving (3 << 6) | 0x29
      // = 0xE9.
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
    }
    i += len;
    // 0x80 to 0x9F are control codes in Latin-1 but mostly printable characters in WinAnsi, so
    // passing them on would show something else.
    if (cp > 0xFF || (cp >= 0x80 && cp < 0xA0)) cp = '?';
    // Unescaped, these three would change where the literal ends or how the next byte is read.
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
  // The comparison includes size() so that a text ending in LF still gets its last, empty line.
  // For "a\nb" start takes the values 0 and 2, then 4 ends the loop.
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

// A PDF text string: a literal for ASCII, else UTF-16BE with a byte-order mark in hex.
std::string pdf_text_string(const std::string& utf8) {
  bool ascii = true;
  for (unsigned char c : utf8) ascii = ascii && c < 0x80;
  if (ascii) return pdf_literal(utf8);
  std::string hex = "<FEFF";
  // Appends one 16-bit unit as four hex digits, high digit first, which yields the big-endian
  // order that the FEFF mark announces.
  auto unit = [&](unsigned u) {
    static const char* digits = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(digits[(u >> shift) & 0xF]);
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = static_cast<unsigned char>(utf8[i]);
    unsigned cp = b;
    std::size_t len = 1;
    if (b >= 0xF0) {
      cp = b & 0x07u, len = 4;
    } else if (b >= 0xE0) {
      cp = b & 0x0Fu, len = 3;
    } else if (b >= 0xC0) {
      cp = b & 0x1Fu, len = 2;
    }
    // Each continuation byte adds six bits: € is E2 82 AC, which goes from 2 to 0x82 to 0x20AC.
    // The bound on i + k keeps a sequence cut off at the end from reading past the string.
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    i += len;
    if (cp >= 0x10000) {
      // Code points above FFFF need a surrogate pair: U+1F600 leaves 0xF600, which gives D83D and
      // DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return hex + ">";
}

std::string number(double v) {
  char buf[32];
  // PDF numbers have no exponent form, so fixed notation is needed.
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

std::string page_content(const PdfPage& page, double height) {
  std::string s;
  if (page.image) {
    // Scales a 2 by 2 grey inline image to 451 by 698 points at (72, 72), which leaves a margin of
    // 72 on each side of the default 595 by 842 page. The four raw bytes are its samples, one per
    // pixel. It is drawn first so that the lines lie on top.
    s += "q 451 0 0 698 72 72 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x80\x90\xA0\xB0 EI Q\n";
  }
  for (const auto& line : page.lines) {
    s += "BT " + number(line.x) + " " + number(height - line.y) + " Td\n";
    for (const auto& run : line.runs) {
      // Only the line sets a position; each Tj moves on by the width of its text, so runs follow
      // one another. The rise is written even when it is 0, because it would otherwise carry over
      // from a raised run.
      s += std::string(run.bold ? "/F2 " : "/F1 ") + number(run.size) + " Tf " + number(run.rise) +
           " Ts " + pdf_literal(run.text) + " Tj\n";
    }
    s += "ET\n";
  }
  return s + page.extra_content;
}

// Objects numbered from 1 in order, with an xref table and a trailer holding trailer_entries.
std::string assemble(const std::vector<std::string>& objects, const std::string& trailer_entries) {
  // The comment line of bytes above 0x7F marks the file as binary for tools that would otherwise
  // treat it as text.
  std::string pdf = "%PDF-1.6\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    // Taken before the object is appended, since the table must point at the first digit of its
    // number. The header is 15 bytes long, so object 1 is at offset 15.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  // Entry 0 is the required head of the free list, which is why the count here and /Size are one
  // more than the number of objects.
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    std::string n = std::to_string(off);
    // Every entry must be exactly 20 bytes, because readers find entry n by multiplication. The
    // offset is padded to ten digits, and the space before the line feed is part of the count.
    pdf += std::string(10 - n.size(), '0') + n + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " " + trailer_entries +
         " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

}  // namespace

// Expects at least one level, as the page refers to object 5. With three levels, object 5 draws 6,
// 6 draws 7, and 7 fills the square.
std::string make_nested_forms_pdf(int levels) {
  // Objects: 1 catalog, 2 page tree, 3 page, 4 its contents, then form i as object 5 + i.
  auto stream = [](const std::string& dictionary, const std::string& content) {
    // /Length counts the content alone, without the line feed before endstream.
    return "<< " + dictionary + " /Length " + std::to_string(content.size()) + " >>\nstream\n" +
           content + "\nendstream";
  };
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>",
                                      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] "
                                      "/Resources << /XObject << /X 5 0 R >> >> /Contents 4 0 R >>",
                                      stream("", "/X Do")};
  for (int i = 0; i < levels; ++i) {
    const std::string form = "/Type /XObject /Subtype /Form /BBox [0 0 200 200]";
    if (i + 1 < levels) {
      objects.push_back(
          stream(form + " /Resources << /XObject << /X " + std::to_string(6 + i) + " 0 R >> >>",
                 "q /X Do Q"));
    } else {
      objects.push_back(stream(form, "0 0 10 10 re f"));
    }
  }
  return assemble(objects, "/Root 1 0 R");
}

std::string make_text_pdf(const std::vector<std::string>& pages) {
  // Objects: 1 catalog, 2 page tree, 3 font, then a page and its content stream per page.
  std::vector<std::string> objects;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    // Page i is object 4 + 2i and its content is 5 + 2i, so two pages are 4 and 6 with contents 5
    // and 7. The loop that pushes them must keep this alternation.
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

  // Repeats the layout of assemble with a 1.4 header and a fixed trailer, so a change to the table
  // format has to be made in both places.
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
  // A bare file name has an empty parent path, for which there is no directory to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps line feeds as single bytes; translation would shift the offsets in the
  // table.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = make_text_pdf(pages);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, because writing to such a stream leaves it in the failed state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

// Zero or a negative n gives an empty list.
std::vector<std::string> numbered_pages(int n) {
  std::vector<std::string> pages;
  for (int i = 1; i <= n; ++i) pages.push_back("Page " + std::to_string(i));
  return pages;
}

PdfLine pdf_line(double y, const std::string& text, double size, bool bold, double x) {
  // The braces fill fields by position, so x comes before y here although the parameters have y
  // first; reordering the fields of PdfLine or PdfRun would break this.
  return PdfLine{x, y, {PdfRun{text, size, bold, 0}}};
}

std::string make_pdf(const PdfDocument& doc) {
  // Objects: 1 catalog, 2 page tree, 3 and 4 fonts, 5 information dictionary, 6 XMP packet or
  // an empty dictionary, 7 the encryption dictionary or an empty one, then a page and its
  // content stream per page.
  std::vector<std::string> objects;
  std::string kids;
  // The seven fixed objects come first, so pages start at 8: two pages are 8 and 10, with contents
  // 9 and 11.
  for (std::size_t i = 0; i < doc.pages.size(); ++i) kids += std::to_string(8 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R" +
                    std::string(doc.xmp.empty() ? "" : " /Metadata 6 0 R") + " >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " +
                    std::to_string(doc.pages.size()) + " >>");
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push_back(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>");
  std::string info = "<<";
  // Keys are written as PDF names without escaping, so they should be plain names such as Title;
  // values may be any UTF-8 text.
  for (const auto& [key, value] : doc.info) info += " /" + key + " " + pdf_text_string(value);
  objects.push_back(info + " >>");
  // The empty dictionary keeps number 6 occupied when there is no packet, so the numbers after it
  // do not move.
  objects.push_back(doc.xmp.empty() ? "<< >>"
                                    : "<< /Type /Metadata /Subtype /XML /Length " +
                                          std::to_string(doc.xmp.size()) + " >>\nstream\n" +
                                          doc.xmp + "\nendstream");
  // Owner and user keys that match no password: the empty password opens nothing.
  objects.push_back(doc.locked ? "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -44 /O <" +
                                     std::string(64, 'A') + "> /U <" + std::string(64, '5') + "> >>"
                               : "<< >>");
  for (std::size_t i = 0; i < doc.pages.size(); ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + number(doc.width) + " " +
                      number(doc.height) +
                      "] /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
                      std::to_string(9 + 2 * i) + " 0 R >>");
    // The height is passed along because line positions are turned over against the page's own
    // height.
    const std::string stream = page_content(doc.pages[i], doc.height);
    objects.push_back("<< /Length " + std::to_string(stream.size()) + " >>\nstream\n" + stream +
                      "\nendstream");
  }
  std::string trailer = "/Root 1 0 R /Info 5 0 R";
  // Object 7 takes effect only through this reference. The standard security handler uses the
  // first /ID string when it derives the key, so the two entries go together.
  if (doc.locked) {
    trailer +=
        " /Encrypt 7 0 R /ID [<00112233445566778899AABBCCDDEEFF>"
        "<00112233445566778899AABBCCDDEEFF>]";
  }
  return assemble(objects, trailer);
}

// Replaces an existing file, and throws if the file cannot be opened or the write fails.
std::filesystem::path write_pdf(const std::filesystem::path& path, const PdfDocument& doc) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = make_pdf(doc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return path;
}

}  // namespace ck::test
