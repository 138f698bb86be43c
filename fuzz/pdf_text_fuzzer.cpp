// The PDF reader on mutated PDFs. Each input is written over one file whose modification time
// moves forward every time, so the reader's cache never answers instead of the reader.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/utf.h"
#include "fuzz/scratch_dir.h"
#include "intake/pdf_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path pdf = ck::fuzz::scratch_dir() / "input.pdf";
  static auto stamp = std::filesystem::file_time_type::clock::now();
  {
    std::ofstream out(pdf, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  stamp += std::chrono::seconds(1);
  std::filesystem::last_write_time(pdf, stamp);

  int last_page = 0;
  int total_pages = -1;
  try {
    const ck::intake::PdfTextPtr text =
        ck::intake::read_pdf_text(pdf, [&](int page_no, int page_total) {
          if (page_no <= last_page || (total_pages >= 0 && page_total != total_pages)) {
            std::fprintf(stderr, "page callback out of order: %d of %d\n", page_no, page_total);
            std::abort();
          }
          last_page = page_no;
          total_pages = page_total;
        });
    if (static_cast<int>(text->pages.size()) != (total_pages < 0 ? 0 : total_pages) ||
        !ck::core::is_valid_utf8(text->full_text)) {
      std::fprintf(stderr, "%zu pages read of %d, or text that is not UTF-8\n", text->pages.size(),
                   total_pages);
      std::abort();
    }
  } catch (const ck::intake::PdfReadError&) {
  }
  return 0;
}
