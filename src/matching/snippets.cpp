/*
 * Cuts a short passage about a cited work out of its text and names the page that mentions it. Two
 * entry points, one for PDF files and one for library index entries, reduce their source to page
 * texts plus a full text and hand both to one shared routine. That routine picks the page and the
 * passage by separate searches, so the passage need not come from the reported page.
 */
#include "matching/snippets.h"

#include <algorithm>

#include "core/unicode.h"
#include "core/utf.h"
#include "libraries/custom_index.h"

namespace ck::matching {

namespace {

constexpr std::size_t kLeadChars = 500;

// Cuts after eight code points, not bytes, so a multi-byte letter is never split.
std::string author_probe(std::string_view author) {
  std::u32string lower = core::to_lower(core::to_u32(author));
  if (lower.size() > 8) lower.resize(8);
  return core::to_utf8(lower);
}

}  // namespace

Snippet snippet_from_texts(const std::vector<std::string_view>& pages, std::string_view full_text,
                           std::string_view author, std::string_view year_text, int max_chars) {
  const std::string probe = author_probe(author);
  const std::size_t window = static_cast<std::size_t>(std::max(max_chars, 0));

  // Substring tests on valid UTF-8 agree with tests on code points.
  std::optional<int> page_no;
  // The first page that passes both tests wins, numbered from 1. An empty year or probe drops its
  // test, so with both empty page 1 is reported if there is one.
  for (std::size_t i = 0; i < pages.size() && !page_no; ++i) {
    if (!year_text.empty() && pages[i].find(year_text) == std::string_view::npos) continue;
    if (!probe.empty() && core::to_lower(pages[i]).find(probe) == std::string::npos) continue;
    page_no = static_cast<int>(i) + 1;
  }

  const std::u32string full = core::to_u32(full_text);
  std::optional<std::size_t> pos;
  if (!probe.empty()) {
    // A position in the lower-cased text is used as it is in the original text.
    const std::size_t at = core::to_lower(std::u32string_view(full)).find(core::to_u32(probe));
    if (at != std::u32string::npos) pos = at;
  }
  // The year only decides when the author is not found.
  if (!pos && !year_text.empty()) {
    const std::size_t at = full.find(core::to_u32(year_text));
    if (at != std::u32string::npos) pos = at;
  }

  std::size_t start = 0;
  std::size_t end = std::min(full.size(), window);
  if (pos) {
    // The lead comes on top of the window: with a hit at 1200 and max_chars 900 the cut runs from
    // 700 to 2100, 1400 characters. A hit at 300 starts at 0.
    start = std::min(full.size(), *pos > kLeadChars ? *pos - kLeadChars : 0);
    end = std::min(full.size(), *pos + window);
  }
  const std::u32string_view cut =
      start < end ? std::u32string_view(full).substr(start, end - start) : std::u32string_view();
  return {core::to_utf8(core::strip(cut)), page_no};
}

Snippet extract_pdf_snippet(const std::filesystem::path& pdf_path, std::string_view author,
                            int year, int max_chars, const intake::PageCallback& on_page,
                            int max_pages) {
  try {
    const intake::PdfTextPtr text = intake::read_pdf_text(pdf_path, on_page, max_pages);
    // These views point into text, which must outlive them.
    const std::vector<std::string_view> pages(text->pages.begin(), text->pages.end());
    return snippet_from_texts(pages, text->full_text, author,
                              year ? std::to_string(year) : std::string(), max_chars);
  } catch (...) {
    return {"", std::nullopt};
  }
}

Snippet extract_index_snippet(const core::Json& entry, std::string_view author,
                              const core::Json& year, int max_chars) {
  std::vector<std::string> page_texts;
  if (entry.is_object()) {
    if (auto it = entry.find("pages"); it != entry.end() && it->is_array()) {
      // Every array element takes a slot, so page numbers match array positions.
      for (const auto& page : *it) page_texts.push_back(libraries::json_text(page));
    }
  }
  const std::vector<std::string_view> pages(page_texts.begin(), page_texts.end());
  return snippet_from_texts(pages, libraries::entry_full_text(entry), author,
                            core::value_text(year, core::TextStyle::kPresentJson), max_chars);
}

}  // namespace ck::matching
