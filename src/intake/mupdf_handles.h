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

#include <cstddef>
#include <string>

#include "intake/pdf_text.h"

namespace ck::intake::mupdf {

// The small blocks of one context, carved from slabs of its own and reused through a free list
// per size; larger blocks come from malloc. Reading a page makes tens of thousands of small
// allocations, and two threads reading at once on the same allocator arena waited for each
// other's malloc and free; the pool takes malloc's lock once per slab. Not thread-safe (a
// context belongs to one thread); everything goes back when the pool ends. Blocks keep
// malloc's 16-byte alignment.
class BlockPool {
 public:
  BlockPool() = default;
  ~BlockPool();
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // Null when the system has no memory left.
  void* allocate(std::size_t size);
  // As realloc: the first min(old, new size) bytes are kept; null (the block untouched) when no
  // memory is left.
  void* reallocate(void* block, std::size_t size);
  void release(void* block);

  // The largest block served from the slabs.
  static constexpr std::size_t kLargestSmall = 1024;

 private:
  static constexpr std::size_t kHeader = 16;  // the size class in front of each block
  static constexpr std::size_t kStep = 16;
  static constexpr std::size_t kClasses = kLargestSmall / kStep;
  static constexpr std::size_t kSlabBytes = 64 * 1024;
  static constexpr std::size_t kLarge = ~std::size_t{0};  // header of a block from malloc

  struct FreeBlock {
    FreeBlock* next;
  };
  FreeBlock* free_[kClasses] = {};
  char* bump_ = nullptr;  // the unused rest of the newest slab
  char* bump_end_ = nullptr;
  void* slabs_ = nullptr;  // each slab begins with a pointer to the one before
};

class Context {
 public:
  // `alloc` (may be null: a BlockPool of the context's own) must outlive the context.
  explicit Context(const fz_alloc_context* alloc = nullptr);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  fz_context* get() const { return ctx_; }

 private:
  BlockPool pool_;  // outlives ctx_, which frees its last blocks when dropped
  fz_alloc_context pooled_;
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
