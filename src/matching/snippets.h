#pragma once
// Evidence snippets: a window of a source's text around the first mention of the cited author
// (else the cited year), and the first page on which author and year both occur.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_style.h"
#include "intake/pdf_text.h"

namespace ck::matching {

// (snippet text, page number counted from 1 or nothing)
using Snippet = std::pair<std::string, std::optional<int>>;

// Reads at most max_pages pages through the PDF text cache; year 0 means no year. Every
// failure (missing file, unreadable PDF, a failing callback) gives ("", nothing).
Snippet extract_pdf_snippet(const std::filesystem::path& pdf_path, std::string_view author,
                            int year, int max_chars = 2000,
                            const intake::PageCallback& on_page = nullptr, int max_pages = 80);

// Works on a LibraryEntry's stored texts ("pages", and "text" or the joined pages); year is a
// text or an integer, "" / 0 / null meaning no year.
Snippet extract_index_snippet(const core::Json& entry, std::string_view author,
                              const core::Json& year, int max_chars = 2200);

// The rule both share, on page texts and a full text (UTF-8).
Snippet snippet_from_texts(const std::vector<std::string_view>& pages, std::string_view full_text,
                           std::string_view author, std::string_view year_text, int max_chars);

}  // namespace ck::matching
