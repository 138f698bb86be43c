#pragma once
// Owning handles for the MuPDF objects the PDF readers hold: a context, an opened PDF and a
// loaded page. Each MuPDF call here runs inside fz_try with no C++ object of its own in that
// scope (a MuPDF failure leaves it by longjmp); what the try block assigns is volatile so that
// it survives the jump, and a failure becomes PdfReadError after fz_catch.
//
// A context belongs to one thread: contexts made by fz_new_context share nothing, so no locking
// is needed as long as none crosses threads.
extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <string>

#include "intake/pdf_text.h"

namespace ck::intake::mupdf {

class Context {
 public:
  // `alloc` (may be null: the standard allocator) must outlive the context.
  explicit Context(const fz_alloc_context* alloc = nullptr);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  fz_context* get() const { return ctx_; }

 private:
  fz_context* ctx_;
};

class Document {
 public:
  // Throws PdfReadError with MuPDF's message when the file cannot be opened as a PDF.
  Document(fz_context* ctx, const std::string& path);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  pdf_document* pdf() const { return doc_; }
  fz_document* get() const { return &doc_->super; }
  // Throws PdfReadError when the page tree cannot be read.
  int page_count() const;
  // False when the file is encrypted and the empty password does not open it.
  bool readable() const;

 private:
  fz_context* ctx_;
  pdf_document* doc_ = nullptr;
};

class Page {
 public:
  // Throws PdfReadError when the page cannot be loaded.
  Page(fz_context* ctx, fz_document* doc, int index);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;
  fz_page* get() const { return page_; }

 private:
  fz_context* ctx_;
  fz_page* page_ = nullptr;
};

}  // namespace ck::intake::mupdf
