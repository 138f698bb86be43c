#include "intake/mupdf_handles.h"

namespace ck::intake::mupdf {

namespace {

void ignore_message(void*, const char*) {}

}  // namespace

Context::Context(const fz_alloc_context* alloc)
    : ctx_(fz_new_context(alloc, nullptr, FZ_STORE_DEFAULT)) {
  if (!ctx_) throw PdfReadError("cannot create the PDF context");
  // Broken files make MuPDF chatty; failures reach the caller as exceptions instead.
  fz_set_warning_callback(ctx_, ignore_message, nullptr);
  fz_set_error_callback(ctx_, ignore_message, nullptr);
}

Context::~Context() { fz_drop_context(ctx_); }

Document::Document(fz_context* ctx, const std::string& path) : ctx_(ctx) {
  pdf_document* volatile doc = nullptr;
  fz_try(ctx) { doc = pdf_open_document(ctx, path.c_str()); }
  fz_catch(ctx) { throw PdfReadError(fz_caught_message(ctx)); }
  doc_ = doc;
}

Document::~Document() { fz_drop_document(ctx_, &doc_->super); }

int Document::page_count() const {
  volatile int n = 0;
  fz_try(ctx_) { n = fz_count_pages(ctx_, get()); }
  fz_catch(ctx_) { throw PdfReadError(fz_caught_message(ctx_)); }
  return n;
}

bool Document::readable() const {
  volatile int ok = 0;
  fz_try(ctx_) {
    ok = !pdf_needs_password(ctx_, doc_) || pdf_authenticate_password(ctx_, doc_, "");
  }
  fz_catch(ctx_) { ok = 0; }
  return ok != 0;
}

Page::Page(fz_context* ctx, fz_document* doc, int index) : ctx_(ctx) {
  fz_page* volatile page = nullptr;
  fz_try(ctx) { page = fz_load_page(ctx, doc, index); }
  fz_catch(ctx) { throw PdfReadError(fz_caught_message(ctx)); }
  page_ = page;
}

Page::~Page() { fz_drop_page(ctx_, page_); }

}  // namespace ck::intake::mupdf
