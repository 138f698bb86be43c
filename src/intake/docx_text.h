#pragma once
// Plain text of a Word (DOCX) document: the paragraphs of its main document part.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ck::intake {

// A DOCX that cannot be read; what() is the user's message
// (messages::kDocxUnreadable or messages::kDocxMalformed).
class DocxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One line per non-empty paragraph of "word/document.xml" (WordprocessingML main namespace),
// joined by LF. A paragraph nested in another one (a text box) appears on its own and inside
// its container. Throws DocxError.
std::string extract_docx_text(std::string_view docx_bytes);

// Same, with an explicit cap on the decompressed document part and on the text produced;
// extract_docx_text uses the built-in MAX_POST_BYTES for both, the jobs pass their settings'.
std::string extract_docx_text(std::string_view docx_bytes, std::uint64_t max_part_bytes);

// True when the bytes open as a ZIP archive that lists a member named exactly
// "word/document.xml". Reads no member content.
bool docx_has_document_part(std::string_view docx_bytes);

}  // namespace ck::intake
