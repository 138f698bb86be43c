#pragma once
// Small PDFs written by test code: one page per text, Helvetica, lines split at LF.
#include <filesystem>
#include <string>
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

}  // namespace ck::test
