/*
 * Builds ZIP and DOCX files as byte strings in memory, without a temporary file. Text is escaped
 * into paragraphs, paragraphs are joined into a document part, and that part goes with a
 * content-type list into make_zip, which lets libzip write to a memory buffer. Failures while
 * opening, filling or closing the archive surface as std::runtime_error.
 */
#include "support/docx_fixtures.h"

#include <zip.h>

#include <stdexcept>

namespace ck::test {

namespace {

// Each input character is handled once, so the ampersand of an inserted entity is not escaped
// again. Quotes pass through, which suits element text but not attribute values.
std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

[[noreturn]] void fail(const char* what, zip_error_t* error) {
  std::string message = std::string(what) + ": " + zip_error_strerror(error);
  // The message must be complete before this call, because the string from zip_error_strerror
  // belongs to the error object.
  zip_error_fini(error);
  throw std::runtime_error(message);
}

}  // namespace

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) fail("zip buffer", &error);
  zip_source_keep(buffer);  // still needed after zip_close wrote into it
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    zip_source_free(buffer);
    fail("zip open", &error);
  }
  for (const auto& [name, content] : members) {
    // The final 0 leaves the bytes owned by members. libzip reads them during zip_close, so they
    // must stay alive and unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (data == nullptr || zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8) < 0) {
      // The archive owns a source only after zip_file_add succeeded, so a rejected one is released
      // here.
      if (data != nullptr) zip_source_free(data);
      zip_discard(archive);
      zip_source_free(buffer);
      throw std::runtime_error("zip add " + name);
    }
  }
  if (zip_close(archive) < 0) {
    // A failed zip_close leaves the archive allocated, so it still has to be discarded.
    zip_discard(archive);
    zip_source_free(buffer);
    throw std::runtime_error("zip close");
  }
  std::string bytes;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_source_stat(buffer, &stat) == 0 && zip_source_open(buffer) == 0) {
    bytes.resize(stat.size);
    zip_int64_t n = zip_source_read(buffer, bytes.data(), stat.size);
    zip_source_close(buffer);
    // Cuts the string to the bytes really read; a read error gives an empty string.
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

std::string make_docx(const std::string& document_xml) {
  static const std::string kContentTypes =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "</Types>";
  return make_zip({{"[Content_Types].xml", kContentTypes}, {"word/document.xml", document_xml}});
}

std::string docx_document_xml_with_body(const std::string& body_xml, const std::string& ns) {
  // Both arguments are inserted unescaped, so body_xml has to be well-formed and use the w prefix.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<w:document xmlns:w=\"" +
         ns + "\"><w:body>" + body_xml + "<w:sectPr/></w:body></w:document>";
}

std::string docx_paragraph(const std::string& text) {
  return "<w:p><w:r><w:t xml:space=\"preserve\">" + xml_escape(text) + "</w:t></w:r></w:p>";
}

std::string docx_document_xml(const std::vector<std::string>& paragraphs) {
  std::string body;
  for (const std::string& text : paragraphs) body += docx_paragraph(text);
  return docx_document_xml_with_body(body);
}

std::string make_docx_from_paragraphs(const std::vector<std::string>& paragraphs) {
  return make_docx(docx_document_xml(paragraphs));
}

}  // namespace ck::test
