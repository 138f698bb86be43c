#pragma once
// Page-by-page plain text of a PDF file, with a process-wide cache keyed by the resolved path
// and the page limit, valid while the file's modification time is unchanged.
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace ck::intake {

struct PdfText {
  std::vector<std::string> pages;  // UTF-8 text of each page read, in page order
  std::string full_text;           // the pages joined by one LF each
};

// The text is shared between callers (and the cache): never changed once handed out.
using PdfTextPtr = std::shared_ptr<const PdfText>;

// (page number from 1, total page count of the whole document)
using PageCallback = std::function<void(int page_no, int page_total)>;

// A PDF that cannot be opened, counted or paged; the message is the extractor's own.
class PdfReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads at most max_pages pages (0 or less: all); long documents are read by several threads.
// The callback runs on the caller's thread, in page order, for page 1, the last page read and
// every 5th page (every 20th in documents of more than 100 pages), once that page and all before
// it are read; only when the file is actually read, not on a cache hit. A missing file throws
// std::filesystem::filesystem_error; an unreadable PDF throws PdfReadError; a failure of the
// callback propagates. Failures store nothing in the cache.
PdfTextPtr read_pdf_text(const std::filesystem::path& pdf_path,
                         const PageCallback& on_page = nullptr, int max_pages = 0);

// What read_pdf_text does when the cache has no text for the file, without looking at or
// filling the cache: same texts, callback calls and failures. `threads` is how many threads
// read the pages: 0 lets the reader choose (one for short documents; more for long ones, as
// many as the cores that other reads leave free), n > 0 uses n (at most one per page).
PdfTextPtr extract_pdf_text(const std::filesystem::path& pdf_path,
                            const PageCallback& on_page = nullptr, int max_pages = 0,
                            int threads = 0);

// The cache key: resolved absolute path, "::", then the page limit or "all".
std::string pdf_cache_key(const std::filesystem::path& pdf_path, int max_pages);

}  // namespace ck::intake
