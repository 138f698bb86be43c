/*
 * Serves MuPDF's memory requests from a pool owned by the context, and turns MuPDF errors into C++
 * exceptions or, in readable, into false. The three callbacks receive the pool as their user
 * pointer and forward to it. The header in front of a block tells reallocate and release whether
 * it came from a slab or from malloc. Document and Page only borrow the context pointer, so they
 * must be destroyed before the Context.
 */
#include "intake/mupdf_handles.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace ck::intake::mupdf {

namespace {

void ignore_message(void*, const char*) {}

void* pooled_malloc(void* pool, std::size_t size) {
  return static_cast<BlockPool*>(pool)->allocate(size);
}
void* pooled_realloc(void* pool, void* block, std::size_t size) {
  return static_cast<BlockPool*>(pool)->reallocate(block, size);
}
void pooled_free(void* pool, void* block) { static_cast<BlockPool*>(pool)->release(block); }

}  // namespace

// Each link is read before the slab holding it is freed. Large blocks are not on this list; only
// release returns them.
BlockPool::~BlockPool() {
  while (slabs_ != nullptr) {
    void* before = *static_cast<void**>(slabs_);
    std::free(slabs_);
    slabs_ = before;
  }
}

void* BlockPool::allocate(std::size_t size) {
  if (size > kLargestSmall) {
    if (size > SIZE_MAX - kHeader) return nullptr;  // a broken file's size must not wrap
    auto* base = static_cast<char*>(std::malloc(kHeader + size));
    if (base == nullptr) return nullptr;
    *reinterpret_cast<std::size_t*>(base) = kLarge;
    return base + kHeader;
  }
  // Rounds up to a multiple of 16: sizes 1 to 16 give class 0, 17 gives class 1, 1024 gives class
  // 63. Size 0 is handled apart because size - 1 would wrap.
  const std::size_t size_class = size == 0 ? 0 : (size - 1) / kStep;
  if (FreeBlock* reused = free_[size_class]) {
    free_[size_class] = reused->next;
    return reused;
  }
  const std::size_t need = kHeader + (size_class + 1) * kStep;
  // Both pointers start null, so the first request gets a slab here. The unused tail of an older
  // slab is abandoned until the pool ends.
  if (static_cast<std::size_t>(bump_end_ - bump_) < need) {
    auto* slab = static_cast<char*>(std::malloc(kSlabBytes));
    if (slab == nullptr) return nullptr;
    *reinterpret_cast<void**>(slab) = slabs_;
    slabs_ = slab;
    bump_ = slab + kHeader;  // the link takes the first 16 bytes, keeping the alignment
    bump_end_ = slab + kSlabBytes;
  }
  char* base = bump_;
  bump_ += need;
  *reinterpret_cast<std::size_t*>(base) = size_class;
  return base + kHeader;
}

void* BlockPool::reallocate(void* block, std::size_t size) {
  if (block == nullptr) return allocate(size);
  char* base = static_cast<char*>(block) - kHeader;
  const std::size_t size_class = *reinterpret_cast<std::size_t*>(base);
  if (size_class == kLarge) {
    if (size > SIZE_MAX - kHeader) return nullptr;
    auto* moved = static_cast<char*>(std::realloc(base, kHeader + size));
    return moved == nullptr ? nullptr : moved + kHeader;
  }
  const std::size_t capacity = (size_class + 1) * kStep;
  if (size <= capacity) return block;
  void* grown = allocate(size);
  if (grown == nullptr) return nullptr;
  // The requested size is not recorded, so the whole capacity is copied; it fits because size is
  // larger here.
  std::memcpy(grown, block, capacity);
  release(block);
  return grown;
}

void BlockPool::release(void* block) {
  if (block == nullptr) return;
  char* base = static_cast<char*>(block) - kHeader;
  const std::size_t size_class = *reinterpret_cast<std::size_t*>(base);
  if (size_class == kLarge) {
    std::free(base);
    return;
  }
  // The link overwrites the block's first bytes, while the header keeps the class for the next
  // use.
  auto* freed = static_cast<FreeBlock*>(block);
  freed->next = free_[size_class];
  free_[size_class] = freed;
}

// pool_ and pooled_ are declared before ctx_ and so are ready when fz_new_context makes its first
// allocation.
Context::Context(const fz_alloc_context* alloc)
    : pooled_{&pool_, pooled_malloc, pooled_realloc, pooled_free},
      ctx_(fz_new_context(alloc != nullptr ? alloc : &pooled_, nullptr, FZ_STORE_DEFAULT)) {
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

// An error while checking the password counts as unreadable and is not thrown.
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
