#include "evidence/page_render.h"

#include <algorithm>
#include <cmath>
#include <sstream>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace ck::evidence {

namespace {

// A page drawn at the largest scale may not exceed this many pixels (a hostile page of
// 14,400 × 14,400 points would otherwise ask for gigabytes).
constexpr double kMaxPixels = 40e6;
constexpr int kMaxHitsPerPhrase = 64;

void ignore_message(void*, const char*) {}

// Every MuPDF call below runs inside fz_try with plain C values only; failures come back as a
// message and become a C++ exception outside of it.
struct Rendering {
  // Everything the fz_try block changes lives here, not in locals a longjmp could clobber.
  double scale = 1;
  int page_count = 0;
  bool too_large = false;
  bool out_of_range = false;
  const char* failure = nullptr;
  int page_no = 0;
  int highlights = 0;
  const std::string* path = nullptr;
  const std::vector<std::string>* phrases = nullptr;
  fz_context* ctx = nullptr;
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_pixmap* pix = nullptr;
  fz_stext_page* text = nullptr;
  fz_buffer* buf = nullptr;
  ~Rendering() {
    if (!ctx) return;
    fz_drop_buffer(ctx, buf);
    fz_drop_stext_page(ctx, text);
    fz_drop_pixmap(ctx, pix);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_context(ctx);
  }
};

void tint(fz_pixmap* pix, const fz_quad& quad) {
  const fz_rect r = fz_rect_from_quad(quad);
  const int x0 = std::max(0, static_cast<int>(std::floor(r.x0)) - pix->x);
  const int y0 = std::max(0, static_cast<int>(std::floor(r.y0)) - pix->y);
  const int x1 = std::min(pix->w, static_cast<int>(std::ceil(r.x1)) - pix->x);
  const int y1 = std::min(pix->h, static_cast<int>(std::ceil(r.y1)) - pix->y);
  if (pix->n < 3) return;
  for (int y = y0; y < y1; ++y) {
    unsigned char* row = pix->samples + static_cast<std::ptrdiff_t>(y) * pix->stride;
    for (int x = x0; x < x1; ++x) {
      unsigned char* px = row + static_cast<std::ptrdiff_t>(x) * pix->n;
      // Multiply by a warm yellow: text stays dark, paper turns yellow.
      px[1] = static_cast<unsigned char>(px[1] * 226 / 255);
      px[2] = static_cast<unsigned char>(px[2] * 120 / 255);
    }
  }
}

}  // namespace

std::vector<std::string> highlight_phrases(const std::string& passage, std::size_t words) {
  std::istringstream in(passage);
  std::vector<std::string> all;
  for (std::string w; in >> w;) all.push_back(w);
  std::vector<std::string> phrases;
  for (std::size_t i = 0; i < all.size(); i += words) {
    std::string phrase;
    for (std::size_t j = i; j < std::min(all.size(), i + words); ++j) {
      if (!phrase.empty()) phrase += ' ';
      phrase += all[j];
    }
    // A lone short word would light up every place it occurs.
    if (phrase.size() >= 12 || all.size() <= words) phrases.push_back(phrase);
  }
  return phrases;
}

namespace {

double clamped_scale(double scale) {
  return std::clamp(std::isfinite(scale) ? scale : 1.0, 1.0, 3.0);
}

// The MuPDF part of a rendering; it takes and changes nothing but `r`, so a longjmp out of it
// leaves no local half-written.
void draw(Rendering& r) {
  fz_try(r.ctx) {
    // PDF only: the other document handlers would pull in the HTML engine for nothing.
    r.doc = &pdf_open_document(r.ctx, r.path->c_str())->super;
    if (fz_needs_password(r.ctx, r.doc)) fz_throw(r.ctx, FZ_ERROR_GENERIC, "encrypted");
    r.page_count = fz_count_pages(r.ctx, r.doc);
    if (r.page_no < 1 || r.page_no > r.page_count) {
      r.out_of_range = true;
    } else {
      r.page = fz_load_page(r.ctx, r.doc, r.page_no - 1);
      const fz_rect bounds = fz_bound_page(r.ctx, r.page);
      const double w = (bounds.x1 - bounds.x0) * r.scale, h = (bounds.y1 - bounds.y0) * r.scale;
      if (!(w > 0 && h > 0) || w * h > kMaxPixels) {
        r.too_large = true;
      } else {
        const fz_matrix ctm = fz_scale(static_cast<float>(r.scale), static_cast<float>(r.scale));
        r.pix = fz_new_pixmap_from_page(r.ctx, r.page, ctm, fz_device_rgb(r.ctx), 0);
        // The text layer is built once for all phrases, with the options fz_search_page uses
        // (which would build it again for every phrase).
        if (!r.phrases->empty()) {
          fz_stext_options options{};
          options.flags = FZ_STEXT_DEHYPHENATE;
          r.text = fz_new_stext_page_from_page(r.ctx, r.page, &options);
        }
        fz_quad hits[kMaxHitsPerPhrase];
        for (const std::string& phrase : *r.phrases) {
          const int n =
              fz_search_stext_page(r.ctx, r.text, phrase.c_str(), nullptr, hits, kMaxHitsPerPhrase);
          for (int i = 0; i < n; ++i) {
            tint(r.pix, fz_transform_quad(hits[i], ctm));
            ++r.highlights;
          }
        }
        r.buf = fz_new_buffer_from_pixmap_as_png(r.ctx, r.pix, fz_default_color_params);
      }
    }
  }
  fz_catch(r.ctx) { r.failure = fz_caught_message(r.ctx); }
}

}  // namespace

RenderedPage render_page_png(const std::filesystem::path& pdf, int page_no, double scale,
                             const std::vector<std::string>& phrases) {
  const std::string path = pdf.string();
  Rendering r;
  r.scale = clamped_scale(scale);
  r.page_no = page_no;
  r.path = &path;
  r.phrases = &phrases;
  r.ctx = fz_new_context(nullptr, nullptr, 64 << 20);
  if (!r.ctx) throw PageRenderError("cannot create a renderer");
  fz_set_warning_callback(r.ctx, ignore_message, nullptr);
  fz_set_error_callback(r.ctx, ignore_message, nullptr);
  draw(r);
  if (r.failure) throw PageRenderError(r.failure);
  if (r.out_of_range) throw PageRenderError("page out of range");
  if (r.too_large) throw PageRenderError("page too large");
  RenderedPage out;
  unsigned char* data = nullptr;
  const std::size_t size = fz_buffer_storage(r.ctx, r.buf, &data);
  out.png.assign(reinterpret_cast<const char*>(data), size);
  out.page_count = r.page_count;
  out.width = r.pix->w;
  out.height = r.pix->h;
  out.highlights = r.highlights;
  return out;
}

}  // namespace ck::evidence
