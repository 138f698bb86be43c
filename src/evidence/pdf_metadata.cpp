/*
 * Gathers a paper's title, authors, year and DOI from the information dictionary, the XMP packet
 * and the laid-out text of the first two pages, and picks one source per field. Each read has its
 * own MuPDF context with a capped allocator, and page content passes a counting device that stops
 * overlong pages. Pages are read first, because stored titles and authors must show in their text
 * when there is enough of it. A page that fails becomes an empty one. The cached entry point keeps
 * results in a process-wide map under a mutex, valid while the file's stamp is unchanged.
 */
#include "evidence/pdf_metadata.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "evidence/pdf_metadata_rules.h"
#include "intake/mupdf_handles.h"

namespace ck::evidence {

namespace {

namespace fs = std::filesystem;

// Raising this alone changes little: guess_from_layout stops at two pages and its per-page arrays
// hold two entries. Title and authors are sought on the first page only, a DOI and a year on both.
constexpr int kPagesRead = 2;
// Glyphs plus drawing calls one page may send before its reading stops: a typeset page needs a
// few thousand, so only a hostile or pathological page reaches it.
constexpr long kPageBudget = 250000;
// One MiB. xmp_packet asks for one byte more than this, so a packet over the limit shows itself by
// its length and is refused whole instead of being parsed in part.
constexpr std::size_t kMaxXmpBytes = 1u << 20;
constexpr int kMaxInfoBytes = 64 * 1024;
// Bounds both walks over the XML tree: append_text calls itself, so nesting depth would otherwise
// decide how much stack it uses, and xmp_fields queues no children below this depth.
constexpr int kMaxXmlDepth = 64;
// Letters and digits the first pages need before they count as having a text layer.
constexpr int kMinTextChars = 16;

using ReadFailure = intake::PdfReadError;
using intake::mupdf::Document;
using intake::mupdf::Page;

// MuPDF calls below follow the rules of intake/mupdf_handles.h: fz_try scopes hold no C++
// objects, what they assign is volatile, failures become exceptions after fz_catch.

// Memory one call may hold. MuPDF gathers a whole text object before the device sees any of it,
// so a content stream that inflates to millions of glyphs is stopped here instead: past the
// limit allocations fail, MuPDF throws, and the page reads as empty.
constexpr std::size_t kMemoryLimit = 256u << 20;

// Allocations carry their size in front, so that the running total stays exact.
struct Allowance {
  // Sum of the sizes asked for, headers not counted. It stays at or below kMemoryLimit, and the
  // unsigned subtraction kMemoryLimit - used relies on that.
  std::size_t used = 0;
};
constexpr std::size_t kHeader = 16;  // keeps malloc's alignment

// Stores the size in a header and returns the address behind it. With 200 MiB in use, a request
// for 60 MiB is refused because 56 MiB remain. The test comes before size + kHeader is formed, so
// a huge request cannot wrap that sum, and the total changes only once malloc has succeeded.
void* capped_malloc(void* opaque, std::size_t size) {
  auto* allowance = static_cast<Allowance*>(opaque);
  if (size > kMemoryLimit - allowance->used) return nullptr;
  void* block = std::malloc(size + kHeader);
  if (!block) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  allowance->used += size;
  return static_cast<char*>(block) + kHeader;
}

// Steps back over the header to find the start of the malloc block and the size to give back. Only
// pointers from capped_malloc or capped_realloc may come here; null is ignored.
void capped_free(void* opaque, void* ptr) {
  if (!ptr) return;
  char* block = static_cast<char*>(ptr) - kHeader;
  static_cast<Allowance*>(opaque)->used -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

// Charges only the growth: with 250 MiB in use, a block growing from 10 to 15 MiB needs 5 of the 6
// MiB left and passes. A refused or failed call returns null and leaves the old block and the
// total untouched, as callers of realloc expect.
void* capped_realloc(void* opaque, void* ptr, std::size_t size) {
  if (!ptr) return capped_malloc(opaque, size);
  auto* allowance = static_cast<Allowance*>(opaque);
  char* block = static_cast<char*>(ptr) - kHeader;
  const std::size_t old_size = *reinterpret_cast<std::size_t*>(block);
  if (size > old_size && size - old_size > kMemoryLimit - allowance->used) return nullptr;
  void* grown = std::realloc(block, size + kHeader);
  if (!grown) return nullptr;
  *static_cast<std::size_t*>(grown) = size;
  allowance->used = allowance->used - old_size + size;
  return static_cast<char*>(grown) + kHeader;
}

// One context per call, so that no MuPDF state is shared between threads; its allocations count
// against the call's allowance.
class Context {
 public:
  // alloc_ stores the address of allowance_, so the order of the members matters: they are
  // destroyed in reverse, and memory released by context_ on its way out still finds its counter.
  // That address stays right only while the object stays where it was built.
  Context() : alloc_{&allowance_, capped_malloc, capped_realloc, capped_free}, context_(&alloc_) {}
  fz_context* get() const { return context_.get(); }

 private:
  Allowance allowance_;
  fz_alloc_context alloc_;
  intake::mupdf::Context context_;
};

// ---- a text device with a work budget ----------------------------------------------------

// Passes text on to the structured-text device and counts every glyph and drawing call; past
// the budget it asks the interpreter, through the cookie, to stop.
struct BudgetDevice {
  // Has to be the first member: the callbacks get an fz_device pointer and cast it back to
  // BudgetDevice, and fz_new_derived_device expects the same layout.
  fz_device super;
  fz_device* target;
  fz_cookie* cookie;
  long budget;
};

// Takes the units off first and then judges: with 10 left, 10 glyphs pass and leave 0, while 11
// give -1, set abort and return false. The interpreter looks at the cookie between operators, so
// calls may still arrive afterwards; they find the budget negative and are refused too.
bool spend(BudgetDevice* dev, long units) {
  dev->budget -= units;
  if (dev->budget < 0) dev->cookie->abort = 1;
  return dev->budget >= 0;
}

long glyph_count(const fz_text* text) {
  long n = 0;
  for (const fz_text_span* span = text->head; span; span = span->next) n += span->len;
  return n;
}

// Forwards a text object whole or not at all, after its glyphs have been paid for. The other text
// callbacks follow the same pattern.
void budget_fill_text(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm,
                      fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  auto* dev = reinterpret_cast<BudgetDevice*>(d);
  if (spend(dev, glyph_count(text)))
    fz_fill_text(ctx, dev->target, text, ctm, cs, color, alpha, cp);
}

void budget_stroke_text(fz_context* ctx, fz_device* d, const fz_text* text,
                        const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                        const float* color, float alpha, fz_color_params cp) {
  auto* dev = reinterpret_cast<BudgetDevice*>(d);
  if (spend(dev, glyph_count(text))) {
    fz_stroke_text(ctx, dev->target, text, stroke, ctm, cs, color, alpha, cp);
  }
}

// Clipping and invisible text (the OCR layer of a scan) are words on the page too; the text
// device takes them alike, and passing them as ignored text keeps its clip stack untouched.
void budget_clip_text(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm, fz_rect) {
  auto* dev = reinterpret_cast<BudgetDevice*>(d);
  if (spend(dev, glyph_count(text))) fz_ignore_text(ctx, dev->target, text, ctm);
}

void budget_clip_stroke_text(fz_context* ctx, fz_device* d, const fz_text* text,
                             const fz_stroke_state*, fz_matrix ctm, fz_rect) {
  auto* dev = reinterpret_cast<BudgetDevice*>(d);
  if (spend(dev, glyph_count(text))) fz_ignore_text(ctx, dev->target, text, ctm);
}

void budget_ignore_text(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm) {
  auto* dev = reinterpret_cast<BudgetDevice*>(d);
  if (spend(dev, glyph_count(text))) fz_ignore_text(ctx, dev->target, text, ctm);
}

// Paths, images and shadings cost one unit each and are not forwarded, because laid_page reads
// text blocks only. Counting them still stops a page made of endless drawing.
void budget_fill_path(fz_context*, fz_device* d, const fz_path*, int, fz_matrix, fz_colorspace*,
                      const float*, float, fz_color_params) {
  spend(reinterpret_cast<BudgetDevice*>(d), 1);
}

void budget_stroke_path(fz_context*, fz_device* d, const fz_path*, const fz_stroke_state*,
                        fz_matrix, fz_colorspace*, const float*, float, fz_color_params) {
  spend(reinterpret_cast<BudgetDevice*>(d), 1);
}

void budget_clip_path(fz_context*, fz_device* d, const fz_path*, int, fz_matrix, fz_rect) {
  spend(reinterpret_cast<BudgetDevice*>(d), 1);
}

void budget_fill_image(fz_context*, fz_device* d, fz_image*, fz_matrix, float, fz_color_params) {
  spend(reinterpret_cast<BudgetDevice*>(d), 1);
}

void budget_fill_shade(fz_context*, fz_device* d, fz_shade*, fz_matrix, float, fz_color_params) {
  spend(reinterpret_cast<BudgetDevice*>(d), 1);
}

// Drops its device on scope exit, also when an exception leaves read_page. Copying is deleted
// because two owners would drop one reference twice.
class Device {
 public:
  Device(fz_context* ctx, fz_device* dev) : ctx_(ctx), dev_(dev) {}
  ~Device() { fz_drop_device(ctx_, dev_); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  fz_device* get() const { return dev_; }

 private:
  fz_context* ctx_;
  fz_device* dev_;
};

class StextPage {
 public:
  StextPage(fz_context* ctx, fz_stext_page* page) : ctx_(ctx), page_(page) {}
  ~StextPage() { fz_drop_stext_page(ctx_, page_); }
  StextPage(const StextPage&) = delete;
  StextPage& operator=(const StextPage&) = delete;
  fz_stext_page* get() const { return page_; }

 private:
  fz_context* ctx_;
  fz_stext_page* page_;
};

// Bold by its flags or, for the many embedded fonts without them, by its name ("cmbx10",
// "Times-Bold", "NimbusSanL-Bold").
bool bold_font(fz_context* ctx, fz_font* font) {
  if (!font) return false;
  if (fz_font_is_bold(ctx, font)) return true;
  const char* name = fz_font_name(ctx, font);
  if (!name) return false;
  const std::string n = name;
  for (const char* mark : {"Bold", "bold", "BOLD", "Black", "Heavy", "Semibold", "SemiBold", "Demi",
                           "cmbx", "cmb10", "CMBX"}) {
    if (n.find(mark) != std::string::npos) return true;
  }
  return false;
}

// Copies MuPDF's linked lists into plain structures and shifts the coordinates so that the corner
// of the media box is the origin: with a box starting at x 10, a line at 82 comes out at 72. The
// layout rules can then work without MuPDF.
LaidPage laid_page(fz_context* ctx, const fz_stext_page* stext) {
  LaidPage page;
  page.width = stext->mediabox.x1 - stext->mediabox.x0;
  page.height = stext->mediabox.y1 - stext->mediabox.y0;
  for (const fz_stext_block* block = stext->first_block; block; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (const fz_stext_line* line = block->u.t.first_line; line; line = line->next) {
      LaidLine out;
      out.x0 = line->bbox.x0 - stext->mediabox.x0;
      out.x1 = line->bbox.x1 - stext->mediabox.x0;
      out.y0 = line->bbox.y0 - stext->mediabox.y0;
      out.y1 = line->bbox.y1 - stext->mediabox.y0;
      // dir is a unit vector, so these bounds allow a tilt of just under three degrees. A line
      // turned by 90 degrees has x 0 and fails; rows_of keeps such lines apart from the rest.
      out.horizontal = line->wmode == 0 && line->dir.x > 0.95f && std::abs(line->dir.y) < 0.05f;
      for (const fz_stext_char* ch = line->first_char; ch; ch = ch->next) {
        if (ch->c <= 0 || ch->c > 0x10FFFF) continue;
        LaidChar c;
        c.c = static_cast<char32_t>(ch->c);
        c.size = ch->size;
        c.x0 = std::min(ch->quad.ul.x, ch->quad.ll.x) - stext->mediabox.x0;
        c.x1 = std::max(ch->quad.ur.x, ch->quad.lr.x) - stext->mediabox.x0;
        c.baseline = ch->origin.y - stext->mediabox.y0;
        c.bold = bold_font(ctx, ch->font);
        out.chars.push_back(c);
      }
      if (!out.chars.empty()) page.lines.push_back(std::move(out));
    }
  }
  return page;
}

// The laid-out text of one page, as far as it could be run; ReadFailure when the page itself
// cannot be loaded.
LaidPage read_page(fz_context* ctx, fz_document* doc, int index) {
  Page page(ctx, doc, index);
  // Volatile because fz_try is built on setjmp: a plain local changed inside it may hold a stale
  // value after the jump. The owning StextPage is made only after fz_catch, since a jump would
  // skip C++ destructors.
  fz_stext_page* volatile made = nullptr;
  fz_try(ctx) { made = fz_new_stext_page(ctx, fz_bound_page(ctx, page.get())); }
  fz_catch(ctx) { throw ReadFailure("cannot make a text page"); }
  StextPage stext(ctx, made);

  fz_stext_options options{};
  options.flags = FZ_STEXT_MEDIABOX_CLIP;
  fz_device* volatile text_dev = nullptr;
  fz_try(ctx) { text_dev = fz_new_stext_device(ctx, stext.get(), &options); }
  fz_catch(ctx) { throw ReadFailure("cannot make a text device"); }
  // Declared after stext and before budget_device: destruction runs backwards, so the counting
  // device goes first, then its target, then the page the target writes to.
  Device text_device(ctx, text_dev);

  fz_cookie cookie{};
  BudgetDevice* volatile budget = nullptr;
  fz_try(ctx) {
    // The allocation is zeroed and MuPDF skips callbacks that are null. That is why pop_clip needs
    // none: clips reach the target only as ignored text, so its stack holds nothing to pop.
    budget = fz_new_derived_device(ctx, BudgetDevice);
    budget->target = text_device.get();
    budget->cookie = &cookie;
    budget->budget = kPageBudget;
    budget->super.fill_text = budget_fill_text;
    budget->super.stroke_text = budget_stroke_text;
    budget->super.clip_text = budget_clip_text;
    budget->super.clip_stroke_text = budget_clip_stroke_text;
    budget->super.ignore_text = budget_ignore_text;
    budget->super.fill_path = budget_fill_path;
    budget->super.stroke_path = budget_stroke_path;
    budget->super.clip_path = budget_clip_path;
    budget->super.fill_image = budget_fill_image;
    budget->super.fill_shade = budget_fill_shade;
  }
  fz_catch(ctx) { throw ReadFailure("cannot make a device"); }
  Device budget_device(ctx, &budget->super);

  // Whatever the run managed before a failure or the budget's end still counts.
  fz_try(ctx) { fz_run_page_contents(ctx, page.get(), budget_device.get(), fz_identity, &cookie); }
  fz_catch(ctx) {}
  // The text device finishes the page structure when it is closed, so laid_page must not run
  // before this step.
  fz_try(ctx) {
    fz_close_device(ctx, budget_device.get());
    fz_close_device(ctx, text_device.get());
  }
  fz_catch(ctx) {}
  return laid_page(ctx, stext.get());
}

// ---- information dictionary ------------------------------------------------------------------

std::string info_value(fz_context* ctx, fz_document* doc, const char* key) {
  std::vector<char> buffer(kMaxInfoBytes, '\0');
  volatile int n = -1;
  fz_try(ctx) { n = fz_lookup_metadata(ctx, doc, key, buffer.data(), kMaxInfoBytes); }
  fz_catch(ctx) { n = -1; }
  // The returned length counts the closing zero, so 1 means an empty value and -1 a missing key.
  if (n <= 1) return "";
  return core::strip(std::string(buffer.data(), strnlen(buffer.data(), buffer.size())));
}

// What one stored source claims, not yet compared with the page. info_fields leaves published_year
// empty, because it reads only the creation and modification dates; read_metadata ranks the rest.
struct StoredFields {
  std::string title;
  std::vector<std::string> authors;
  std::string doi;
  std::string published_year;  // a publication date
  std::string made_year;       // when the file was made
};

// Values go through the rule functions at once, so an unusable one arrives empty and the next key
// gets its turn: a creation date "D:20040517" gives 2004, and the modification date is read only
// if that fails.
StoredFields info_fields(fz_context* ctx, fz_document* doc, int latest_year) {
  StoredFields f;
  f.title = info_value(ctx, doc, FZ_META_INFO_TITLE);
  f.authors = split_author_field(info_value(ctx, doc, FZ_META_INFO_AUTHOR));
  for (const char* key : {"info:doi", "info:DOI"}) {
    if (f.doi.empty()) f.doi = doi_from_identifier(info_value(ctx, doc, key));
  }
  if (f.doi.empty()) {
    const std::string subject = info_value(ctx, doc, FZ_META_INFO_SUBJECT);
    // The subject is free text, so it is searched only when it mentions "doi"; a number that
    // merely looks like a DOI is not taken from it.
    if (core::to_lower(subject).find("doi") != std::string::npos) {
      f.doi = doi_from_identifier(subject);
    }
  }
  for (const char* key : {FZ_META_INFO_CREATIONDATE, FZ_META_INFO_MODIFICATIONDATE}) {
    if (f.made_year.empty()) f.made_year = year_of_date(info_value(ctx, doc, key), latest_year);
  }
  return f;
}

// ---- XMP -------------------------------------------------------------------------------------

std::string xmp_packet(fz_context* ctx, pdf_document* doc) {
  std::vector<unsigned char> data(kMaxXmpBytes + 1);
  volatile std::size_t n = 0;
  fz_stream* volatile stream = nullptr;
  fz_try(ctx) {
    pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
    pdf_obj* metadata = pdf_dict_get(ctx, root, PDF_NAME(Metadata));
    if (pdf_is_stream(ctx, metadata)) {
      stream = pdf_open_stream(ctx, metadata);
      n = fz_read(ctx, stream, data.data(), data.size());
    }
  }
  // Runs on success and failure alike. The stream is still null when the catalog holds no metadata
  // stream, which fz_drop_stream accepts.
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { n = 0; }
  if (n == 0 || n > kMaxXmpBytes) return "";
  return std::string(reinterpret_cast<const char*>(data.data()), n);
}

// Owns the parsed tree: nodes from root() and the strings read from them live no longer than this
// object. Text that does not parse leaves xml_ null, and root() then returns null as well.
class Xml {
 public:
  Xml(fz_context* ctx, const std::string& text) : ctx_(ctx) {
    fz_buffer* volatile buffer = nullptr;
    fz_xml* volatile xml = nullptr;
    fz_try(ctx) {
      buffer = fz_new_buffer_from_copied_data(
          ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
      xml = fz_parse_xml(ctx, buffer, 0);
    }
    fz_always(ctx) { fz_drop_buffer(ctx, buffer); }
    fz_catch(ctx) { xml = nullptr; }
    xml_ = xml;
  }
  ~Xml() { fz_drop_xml(ctx_, xml_); }
  Xml(const Xml&) = delete;
  Xml& operator=(const Xml&) = delete;
  fz_xml* root() const { return xml_ ? fz_xml_root(xml_) : nullptr; }

 private:
  fz_context* ctx_;
  fz_xml* xml_;
};

std::string local_name(const char* tag) {
  if (!tag) return "";
  const char* colon = std::strrchr(tag, ':');
  return colon ? colon + 1 : tag;
}

void append_text(fz_xml* node, std::string& out, int depth) {
  for (fz_xml* child = fz_xml_down(node); child; child = fz_xml_next(child)) {
    if (const char* text = fz_xml_text(child)) {
      out += text;
    } else if (depth < kMaxXmlDepth) {
      append_text(child, out, depth + 1);
    }
  }
}

// The rdf:li values of an XMP array, or the element's own text when it holds no array; for a
// language alternative the x-default entry comes first.
std::vector<std::string> xmp_values(fz_xml* element) {
  std::vector<std::string> values;
  for (fz_xml* child = fz_xml_down(element); child; child = fz_xml_next(child)) {
    const char* tag = fz_xml_tag(child);
    // The first level under a property is the array (rdf:Seq, rdf:Bag or rdf:Alt), the second its
    // entries. Text nodes and a bare li at the first level are therefore passed over here.
    if (!tag || local_name(tag) == "li") continue;
    for (fz_xml* li = fz_xml_down(child); li; li = fz_xml_next(li)) {
      if (local_name(fz_xml_tag(li)) != "li") continue;
      std::string text;
      append_text(li, text, 0);
      text = core::strip(text);
      if (text.empty()) continue;
      const char* lang = fz_xml_att(li, "xml:lang");
      if (lang && std::strcmp(lang, "x-default") == 0) {
        values.insert(values.begin(), text);
      } else {
        values.push_back(text);
      }
    }
  }
  if (values.empty()) {
    std::string text;
    append_text(element, text, 0);
    text = core::strip(text);
    if (!text.empty()) values.push_back(text);
  }
  return values;
}

// xmp_fields uses this to decide what goes to take_date. Both functions must list the same names,
// or a date let through here would be dropped there.
bool is_date_property(const std::string& name) {
  return name == "coverDate" || name == "publicationDate" || name == "coverDisplayDate" ||
         name == "date" || name == "CreateDate" || name == "CreationDate";
}

// Sorts a date by what it dates: "coverDate" and "date" fill published_year, "CreateDate" fills
// made_year, which ranks lower in read_metadata. The first usable value stays, and one that
// year_of_date refuses leaves the field open for the next.
void take_date(const std::string& name, const std::string& value, int latest_year,
               StoredFields& f) {
  if (name == "coverDate" || name == "publicationDate" || name == "coverDisplayDate" ||
      name == "date") {
    if (f.published_year.empty()) f.published_year = year_of_date(value, latest_year);
  } else if (name == "CreateDate" || name == "CreationDate") {
    if (f.made_year.empty()) f.made_year = year_of_date(value, latest_year);
  }
}

// Walks the tree with an explicit stack, so depth costs no call stack. Each branch writes only to
// a field that is still empty, so the first usable value met wins. An absent or unparsable packet
// gives empty fields.
StoredFields xmp_fields(fz_context* ctx, pdf_document* doc, int latest_year) {
  StoredFields f;
  const std::string packet = xmp_packet(ctx, doc);
  if (packet.empty()) return f;
  Xml xml(ctx, packet);
  fz_xml* root = xml.root();
  if (!root) return f;

  // MuPDF's parser keeps only the local part of element names ("title" of dc:title); attribute
  // names keep their prefixes.
  std::vector<std::pair<fz_xml*, int>> todo{{root, 0}};
  while (!todo.empty()) {
    // Nodes are taken from the back, so of two siblings the later one is visited first.
    auto [node, depth] = todo.back();
    todo.pop_back();
    const char* tag = fz_xml_tag(node);
    if (!tag) continue;
    const std::string name = local_name(tag);
    if (name == "Description") {
      // Simple properties may be written as attributes of the description.
      for (const char* att : {"prism:doi", "pdfx:doi", "crossmark:DOI"}) {
        if (const char* v = fz_xml_att(node, att); v && f.doi.empty()) {
          f.doi = doi_from_identifier(v);
        }
      }
      for (const char* att : {"prism:coverDate", "prism:publicationDate", "xmp:CreateDate",
                              "xap:CreateDate", "pdf:CreationDate"}) {
        if (const char* v = fz_xml_att(node, att)) take_date(local_name(att), v, latest_year, f);
      }
    } else if (name == "title") {
      if (f.title.empty()) {
        auto values = xmp_values(node);
        if (!values.empty()) f.title = values.front();
      }
    } else if (name == "creator") {
      if (f.authors.empty()) {
        for (const auto& v : xmp_values(node)) {
          for (auto& a : split_author_field(v)) f.authors.push_back(std::move(a));
        }
      }
    } else if (name == "doi" || name == "DOI") {
      auto values = xmp_values(node);
      if (!values.empty() && f.doi.empty()) f.doi = doi_from_identifier(values.front());
    } else if (name == "identifier") {
      // An identifier can be of another kind, such as a UUID, so a value counts only when it
      // mentions "doi" or begins with "10.".
      for (const auto& v : xmp_values(node)) {
        if (f.doi.empty() &&
            (core::to_lower(v).find("doi") != std::string::npos || v.rfind("10.", 0) == 0)) {
          f.doi = doi_from_identifier(v);
        }
      }
    } else if (is_date_property(name)) {
      auto values = xmp_values(node);
      if (!values.empty()) take_date(name, values.front(), latest_year, f);
    }
    if (depth < kMaxXmlDepth) {
      for (fz_xml* child = fz_xml_down(node); child; child = fz_xml_next(child)) {
        todo.emplace_back(child, depth + 1);
      }
    }
  }
  return f;
}

// ---- putting it together -------------------------------------------------------------------

int latest_plausible_year() {
  // One year past the current UTC year, so that a paper dated for the coming year still passes: in
  // 2030, 2031 is accepted and 2032 is not.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  return parts.tm_year + 1900 + 1;
}

int count_text_chars(const std::vector<LaidPage>& pages) {
  int n = 0;
  for (const auto& page : pages) {
    for (const auto& line : page.lines) {
      for (const auto& c : line.chars) n += core::is_alnum(c.c) ? 1 : 0;
    }
  }
  return n;
}

void add_source(std::string& source, const char* field, const char* way) {
  if (!source.empty()) source += ",";
  source += std::string(field) + ":" + way;
}

// The order matters: has_text and the layout guess are settled before the stored fields are
// weighed, because both serve as evidence. Title, authors and DOI ask the dictionary first, XMP
// second and the layout last; for the year the printed one wins. Exceptions other than a page's
// ReadFailure pass to the caller.
PaperMetadata read_metadata(const fs::path& pdf) {
  PaperMetadata out;
  const int latest_year = latest_plausible_year();
  Context context;
  fz_context* ctx = context.get();
  Document doc(ctx, pdf.string());
  if (!doc.readable()) return out;
  const int count = doc.page_count();
  if (count <= 0) return out;

  std::vector<LaidPage> pages;
  for (int i = 0; i < count && i < kPagesRead; ++i) {
    try {
      pages.push_back(read_page(ctx, doc.get(), i));
    } catch (const ReadFailure&) {
      // An empty page holds the place of the failed one, so that pages.front() stays page one and
      // the page indices in guess_from_layout stay true.
      pages.emplace_back();
    }
  }
  out.has_text = count_text_chars(pages) >= kMinTextChars;

  const StoredFields info = info_fields(ctx, doc.get(), latest_year);
  const StoredFields xmp = xmp_fields(ctx, doc.pdf(), latest_year);
  const LayoutGuess layout = guess_from_layout(pages, latest_year);

  std::string text;
  for (const auto& page : pages) text += laid_text(page) + "\n";
  // These words span both pages and serve the author check; display holds only the prominent rows
  // of page one and serves the title check.
  const PageWords words = page_words(text);
  const PageWords display = page_words(pages.empty() ? "" : display_text(pages.front()));

  const std::pair<const StoredFields*, const char*> stored[] = {{&info, "info"}, {&xmp, "xmp"}};
  for (const auto& [fields, way] : stored) {
    if (!out.title.empty()) break;
    // A stored title must read where a title stands: a template's leftover title may be quoted
    // in the body text.
    if (plausible_title(fields->title) &&
        (!out.has_text || words_show_title(display, fields->title))) {
      out.title = tidy_title(fields->title);
      add_source(out.source, "title", way);
    }
  }
  if (out.title.empty() && !layout.title.empty()) {
    out.title = layout.title;
    add_source(out.source, "title", "layout");
  }

  for (const auto& [fields, way] : stored) {
    if (!out.authors.empty()) break;
    // With text at hand two tests apply: one of the first three family names appears on the pages,
    // and the first stored author does not turn up at a later place in the layout's list. Without
    // text the field is taken as stored.
    if (!fields->authors.empty() &&
        (!out.has_text || (words_show_authors(words, fields->authors) &&
                           authors_fit_layout(fields->authors, layout.authors)))) {
      out.authors = fields->authors;
      add_source(out.source, "authors", way);
    }
  }
  if (out.authors.empty() && !layout.authors.empty()) {
    out.authors = layout.authors;
    add_source(out.source, "authors", "layout");
  }

  // A year printed beside a date or copyright mark dates the paper; the file's own dates only
  // tell when it was made, so they come last.
  if (!layout.year.empty()) {
    out.year = layout.year;
    add_source(out.source, "year", "layout");
  } else if (!xmp.published_year.empty()) {
    out.year = xmp.published_year;
    add_source(out.source, "year", "xmp");
  } else if (!info.made_year.empty()) {
    out.year = info.made_year;
    add_source(out.source, "year", "info");
  } else if (!xmp.made_year.empty()) {
    out.year = xmp.made_year;
    add_source(out.source, "year", "xmp");
  }

  for (const auto& [fields, way] : stored) {
    if (out.doi.empty() && !fields->doi.empty()) {
      out.doi = fields->doi;
      add_source(out.source, "doi", way);
    }
  }
  if (out.doi.empty() && !layout.doi.empty()) {
    out.doi = layout.doi;
    add_source(out.source, "doi", "layout");
  }
  return out;
}

}  // namespace

PaperMetadata read_pdf_metadata(const fs::path& pdf) {
  try {
    return read_metadata(pdf);
  } catch (...) {
    return PaperMetadata{};
  }
}

namespace {

struct CachedMetadata {
  core::FileStamp stamp;
  PaperMetadata metadata;
};
// Reaching this limit empties the whole map instead of evicting single entries; the files are then
// read again.
constexpr std::size_t kCachedMetadata = 4096;  // a few hundred bytes each
std::mutex metadata_cache_lock;
std::unordered_map<std::string, CachedMetadata> metadata_cache;  // by path

}  // namespace

// Looks up, reads without holding the lock, then stores. Two threads asking for the same new file
// may both read it, and each stores its result under the same key. A file whose stamp cannot be
// taken is read without the cache.
PaperMetadata read_pdf_metadata_cached(const fs::path& pdf) {
  const std::optional<core::FileStamp> stamp = core::file_stamp(pdf);
  if (!stamp) return read_pdf_metadata(pdf);
  // Normalising the path as text lets "a/./b.pdf" and "a/b.pdf" share an entry. A relative path
  // stays relative and links are not resolved.
  const std::string key = pdf.lexically_normal().string();
  {
    std::lock_guard lock(metadata_cache_lock);
    auto found = metadata_cache.find(key);
    if (found != metadata_cache.end() && found->second.stamp == *stamp) {
      return found->second.metadata;
    }
  }
  PaperMetadata metadata = read_pdf_metadata(pdf);
  // If the file has vanished meanwhile, the second stamp is empty, differs from the first, and
  // nothing is stored.
  if (core::file_stamp(pdf) == stamp) {  // not written while it was read
    std::lock_guard lock(metadata_cache_lock);
    if (metadata_cache.size() >= kCachedMetadata) metadata_cache.clear();
    metadata_cache[key] = CachedMetadata{*stamp, metadata};
  }
  return metadata;
}

// Walks the pairs without copying them: in "title:info,year:layout" a search for "year" passes the
// first comma and returns "layout". When no comma is left, substr takes the whole rest and the
// loop ends at the break.
std::string field_source(const PaperMetadata& metadata, std::string_view field) {
  std::string_view rest = metadata.source;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view pair = rest.substr(0, comma);
    const std::size_t colon = pair.find(':');
    if (colon != std::string_view::npos && pair.substr(0, colon) == field) {
      return std::string(pair.substr(colon + 1));
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return "";
}

}  // namespace ck::evidence
