#include "intake/pdf_text.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "core/helper_threads.h"
#include "core/paths.h"
#include "core/utf.h"
#include "intake/mupdf_handles.h"

namespace ck::intake {

namespace {

namespace fs = std::filesystem;

struct CacheEntry {
  double mtime = 0;
  PdfTextPtr text;
};

std::mutex _pdf_cache_lock;
std::unordered_map<std::string, CacheEntry> _pdf_text_cache;

using mupdf::Context;
using mupdf::Document;
using mupdf::Page;

// MuPDF calls below follow the rules of intake/mupdf_handles.h: fz_try scopes hold no C++
// objects, what they assign is volatile.

class StextPage {
 public:
  // Null when the extraction fails.
  StextPage(fz_context* ctx, fz_page* page) : ctx_(ctx) {
    fz_stext_page* volatile text = nullptr;
    fz_try(ctx) { text = fz_new_stext_page_from_page(ctx, page, nullptr); }
    fz_catch(ctx) { text = nullptr; }
    text_ = text;
  }
  ~StextPage() { fz_drop_stext_page(ctx_, text_); }
  StextPage(const StextPage&) = delete;
  StextPage& operator=(const StextPage&) = delete;
  fz_stext_page* get() const { return text_; }

 private:
  fz_context* ctx_;
  fz_stext_page* text_ = nullptr;
};

// Plain text of one page: each line of each text block followed by a LF.
std::string page_text(fz_context* ctx, fz_page* page) {
  StextPage stext(ctx, page);
  std::u32string out;
  if (!stext.get()) return {};
  for (fz_stext_block* block = stext.get()->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      for (fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        out.push_back(static_cast<char32_t>(ch->c));
      }
      out.push_back(U'\n');
    }
  }
  return core::to_utf8(out);
}

// A helper costs a context, a second copy of the document and of every font its pages use; below
// this many pages per thread that costs more than the pages it takes over.
constexpr int kMinPagesPerThread = 8;

// The pages of one document read by several threads, each with a context and an open copy of the
// document of its own (MuPDF shares nothing between contexts made by fz_new_context, and a
// document must not be used by two threads at once). Threads claim runs of consecutive pages in
// order; the calling thread also reads, and it alone calls the progress callback, in page order,
// once every page up to the reported one is done, so callers see exactly what a one-thread read
// shows them. A page that cannot be loaded fails the read at that page, as it would one thread.
//
// Helpers open the file by its path again. Should the file be replaced in between, the text is
// stored under the modification time read before the first open, which the new file does not
// share: the next read sees the change and reads again.
class PageReader {
 public:
  PageReader(std::string path, int limit, int threads)
      : path_(std::move(path)),
        limit_(limit),
        chunk_(std::clamp(limit / (threads * 4), 1, 16)),
        texts_(static_cast<std::size_t>(limit)),
        failures_(static_cast<std::size_t>(limit)),
        states_(std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(limit))) {
    for (int i = 1; i < threads; ++i) {
      try {
        helpers_.emplace_back([this] { help(); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the others read its share
      } catch (...) {
        stop_ = true;
        for (auto& helper : helpers_) helper.join();
        throw;
      }
    }
  }
  ~PageReader() {
    stop_ = true;
    for (auto& helper : helpers_) helper.join();
  }
  PageReader(const PageReader&) = delete;
  PageReader& operator=(const PageReader&) = delete;

  // Reads with the caller's own document and reports every page; the texts in page order.
  std::vector<std::string> run(fz_context* ctx, fz_document* doc, const PageCallback& on_page,
                               int total) {
    const int interval = total > 100 ? 20 : 5;  // follows the whole document, not the limit
    int reported = 0;
    const auto report_ready = [&] {
      while (reported < limit_) {
        const int state = states_[reported].load();
        if (state == kPending) return;
        if (state == kFailed) std::rethrow_exception(failures_[reported]);
        const int page_no = ++reported;
        if (on_page && (page_no == 1 || page_no == limit_ || page_no % interval == 0)) {
          on_page(page_no, total);
        }
      }
    };
    read_runs(ctx, doc, report_ready);
    while (reported < limit_) {
      states_[reported].wait(kPending);
      report_ready();
    }
    return std::move(texts_);
  }

 private:
  enum : int { kPending = 0, kDone = 1, kFailed = 2 };

  void help() {
    try {
      Context context;
      Document doc(context.get(), path_);
      read_runs(context.get(), doc.get(), [] {});
    } catch (...) {
      // A helper that cannot open the document leaves its share to the others.
    }
  }

  // Claims runs of pages until none is left; `after_page` runs after each page read here.
  template <class AfterPage>
  void read_runs(fz_context* ctx, fz_document* doc, const AfterPage& after_page) {
    while (!stop_) {
      const int begin = next_run_.fetch_add(1) * chunk_;
      if (begin >= limit_ || begin > first_failure_.load()) return;
      const int end = std::min(limit_, begin + chunk_);
      for (int i = begin; i < end && !stop_ && i <= first_failure_.load(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        try {
          Page page(ctx, doc, i);
          texts_[at] = page_text(ctx, page.get());
          states_[at] = kDone;
        } catch (...) {
          failures_[at] = std::current_exception();
          int first = first_failure_.load();
          while (i < first && !first_failure_.compare_exchange_weak(first, i)) {
          }
          states_[at] = kFailed;
        }
        states_[at].notify_all();
        after_page();
      }
    }
  }

  const std::string path_;
  const int limit_;
  const int chunk_;
  std::vector<std::string> texts_;
  std::vector<std::exception_ptr> failures_;
  std::unique_ptr<std::atomic<int>[]> states_;
  std::atomic<int> next_run_{0};
  std::atomic<int> first_failure_{std::numeric_limits<int>::max()};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};

PdfTextPtr cached_text(const std::string& key, double mtime) {
  std::lock_guard<std::mutex> guard(_pdf_cache_lock);
  auto it = _pdf_text_cache.find(key);
  if (it != _pdf_text_cache.end() && it->second.mtime == mtime) return it->second.text;
  return nullptr;
}

void store_text(const std::string& key, double mtime, PdfTextPtr text) {
  std::lock_guard<std::mutex> guard(_pdf_cache_lock);
  _pdf_text_cache[key] = CacheEntry{mtime, std::move(text)};
}

std::string key_of(const fs::path& resolved, int max_pages) {
  return resolved.string() + "::" + (max_pages > 0 ? std::to_string(max_pages) : "all");
}

PdfTextPtr read_pages(const fs::path& resolved, const PageCallback& on_page, int max_pages,
                      int threads) {
  Context context;
  fz_context* ctx = context.get();
  Document doc(ctx, resolved.string());
  const int total = doc.page_count();
  const int limit = max_pages > 0 && max_pages < total ? max_pages : total;

  // threads <= 0: helpers only for long documents, and only as many as the cores left free.
  core::HelperShare share(threads <= 0 ? std::max(limit / kMinPagesPerThread - 1, 0) : 0);
  const int helpers = threads <= 0 ? share.count() : std::min(threads, std::max(limit, 1)) - 1;
  auto result = std::make_shared<PdfText>();
  {
    PageReader reader(resolved.string(), limit, helpers + 1);
    result->pages = reader.run(ctx, doc.get(), on_page, total);
  }

  std::size_t size = result->pages.empty() ? 0 : result->pages.size() - 1;
  for (const auto& p : result->pages) size += p.size();
  result->full_text.reserve(size);
  for (std::size_t i = 0; i < result->pages.size(); ++i) {
    if (i) result->full_text.push_back('\n');
    result->full_text += result->pages[i];
  }
  return result;
}

}  // namespace

std::string pdf_cache_key(const fs::path& pdf_path, int max_pages) {
  return key_of(core::resolve_path(pdf_path), max_pages);
}

PdfTextPtr extract_pdf_text(const fs::path& pdf_path, const PageCallback& on_page, int max_pages,
                            int threads) {
  return read_pages(core::resolve_path(pdf_path), on_page, max_pages, threads);
}

PdfTextPtr read_pdf_text(const fs::path& pdf_path, const PageCallback& on_page, int max_pages) {
  const fs::path resolved = core::resolve_path(pdf_path);
  const std::string key = key_of(resolved, max_pages);
  const double mtime = core::mtime_seconds(resolved);
  if (PdfTextPtr hit = cached_text(key, mtime)) return hit;
  PdfTextPtr text = read_pages(resolved, on_page, max_pages, 0);
  store_text(key, mtime, text);
  return text;
}

}  // namespace ck::intake
