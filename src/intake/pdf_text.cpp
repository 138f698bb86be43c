#include "intake/pdf_text.h"

#include <mutex>
#include <unordered_map>
#include <utility>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "core/paths.h"
#include "core/utf.h"

namespace ck::intake {

namespace {

namespace fs = std::filesystem;

struct CacheEntry {
  double mtime = 0;
  PdfTextPtr text;
};

std::mutex _pdf_cache_lock;
std::unordered_map<std::string, CacheEntry> _pdf_text_cache;

// Every MuPDF call runs inside fz_try; no C++ object with a destructor may live in that scope,
// because a MuPDF failure leaves it by longjmp; what the try block assigns is volatile so that
// it survives the jump. Failures become C++ exceptions after fz_catch.

void ignore_message(void*, const char*) {}

// One context per read: contexts made by fz_new_context share nothing, so no locking is needed
// and no context ever crosses threads.
class Context {
 public:
  Context() : ctx_(fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT)) {
    if (!ctx_) throw PdfReadError("cannot create the PDF context");
    // Broken files make MuPDF chatty; failures reach the caller as exceptions instead.
    fz_set_warning_callback(ctx_, ignore_message, nullptr);
    fz_set_error_callback(ctx_, ignore_message, nullptr);
  }
  ~Context() { fz_drop_context(ctx_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  fz_context* get() const { return ctx_; }

 private:
  fz_context* ctx_;
};

class Document {
 public:
  Document(fz_context* ctx, const std::string& path) : ctx_(ctx) {
    pdf_document* volatile doc = nullptr;
    fz_try(ctx) { doc = pdf_open_document(ctx, path.c_str()); }
    fz_catch(ctx) { throw PdfReadError(fz_caught_message(ctx)); }
    doc_ = &doc->super;
  }
  ~Document() { fz_drop_document(ctx_, doc_); }
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  int page_count() const {
    volatile int n = 0;
    fz_try(ctx_) { n = fz_count_pages(ctx_, doc_); }
    fz_catch(ctx_) { throw PdfReadError(fz_caught_message(ctx_)); }
    return n;
  }
  fz_document* get() const { return doc_; }

 private:
  fz_context* ctx_;
  fz_document* doc_ = nullptr;
};

class Page {
 public:
  Page(fz_context* ctx, fz_document* doc, int index) : ctx_(ctx) {
    fz_page* volatile page = nullptr;
    fz_try(ctx) { page = fz_load_page(ctx, doc, index); }
    fz_catch(ctx) { throw PdfReadError(fz_caught_message(ctx)); }
    page_ = page;
  }
  ~Page() { fz_drop_page(ctx_, page_); }
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  fz_page* get() const { return page_; }

 private:
  fz_context* ctx_;
  fz_page* page_ = nullptr;
};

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

}  // namespace

std::string pdf_cache_key(const fs::path& pdf_path, int max_pages) {
  return key_of(core::resolve_path(pdf_path), max_pages);
}

PdfTextPtr read_pdf_text(const fs::path& pdf_path, const PageCallback& on_page, int max_pages) {
  const fs::path resolved = core::resolve_path(pdf_path);
  const std::string key = key_of(resolved, max_pages);
  const double mtime = core::mtime_seconds(resolved);
  if (PdfTextPtr hit = cached_text(key, mtime)) return hit;

  Context context;
  fz_context* ctx = context.get();
  Document doc(ctx, resolved.string());
  const int total = doc.page_count();
  const int limit = max_pages > 0 && max_pages < total ? max_pages : total;
  // The interval follows the whole document, not the page limit.
  const int interval = total > 100 ? 20 : 5;

  auto result = std::make_shared<PdfText>();
  result->pages.reserve(static_cast<std::size_t>(limit > 0 ? limit : 0));
  for (int page_no = 1; page_no <= limit; ++page_no) {
    {
      Page page(ctx, doc.get(), page_no - 1);
      result->pages.push_back(page_text(ctx, page.get()));
    }
    if (on_page && (page_no == 1 || page_no == limit || page_no % interval == 0)) {
      on_page(page_no, total);
    }
  }

  std::size_t size = result->pages.empty() ? 0 : result->pages.size() - 1;
  for (const auto& p : result->pages) size += p.size();
  result->full_text.reserve(size);
  for (std::size_t i = 0; i < result->pages.size(); ++i) {
    if (i) result->full_text.push_back('\n');
    result->full_text += result->pages[i];
  }

  PdfTextPtr text = std::move(result);
  store_text(key, mtime, text);
  return text;
}

}  // namespace ck::intake
