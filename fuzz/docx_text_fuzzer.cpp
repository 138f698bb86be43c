// The Word reader on any bytes: a DocxError is the only failure allowed, and what it returns
// is UTF-8 text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf.h"
#include "intake/docx_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)ck::intake::docx_has_document_part(bytes);
  try {
    const std::string text = ck::intake::extract_docx_text(bytes);
    if (!ck::core::is_valid_utf8(text)) {
      std::fprintf(stderr, "the document text is not UTF-8\n");
      std::abort();
    }
  } catch (const ck::intake::DocxError&) {
  }
  return 0;
}
