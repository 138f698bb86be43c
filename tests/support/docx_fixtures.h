#pragma once
// Word documents and ZIP archives built in memory for tests.
#include <string>
#include <utility>
#include <vector>

namespace ck::test {

// The WordprocessingML main namespace that the "w" prefix is bound to in ordinary documents.
inline constexpr char kWordMainNamespace[] =
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// A ZIP archive holding the members in order (deflated), as bytes.
std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members);

// A minimal DOCX: "[Content_Types].xml" and document_xml as "word/document.xml".
std::string make_docx(const std::string& document_xml);

// word/document.xml whose body is body_xml (w: prefix bound to the main namespace).
std::string docx_document_xml_with_body(const std::string& body_xml,
                                        const std::string& ns = kWordMainNamespace);

// word/document.xml with one single-run paragraph per text (spaces preserved, XML-escaped).
std::string docx_document_xml(const std::vector<std::string>& paragraphs);

// <w:p><w:r><w:t xml:space="preserve">text</w:t></w:r></w:p> with the text XML-escaped.
std::string docx_paragraph(const std::string& text);

// A DOCX of the given paragraphs: make_docx(docx_document_xml(paragraphs)).
std::string make_docx_from_paragraphs(const std::vector<std::string>& paragraphs);

}  // namespace ck::test
