// Compiles patterns with PCRE2 and runs them over UTF-32 text. A pattern passes through Translator
// and then Impl::compile; a subject passes through RegexSubject, which replaces code points PCRE2
// refuses. Every search ends in Regex::run, which copies the offsets from thread-local match data
// into a Match. The repeated operations (find_all, split, sub, subn) go through each_match and
// scan_matches. A Match keeps a view of the caller's text and a pointer to its Regex, so both must
// outlive it. The unit width must be defined before pcre2.h, so that the plain names mean the
// 32-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 32
#include "core/regex.h"

#include <pcre2.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <climits>
#include <mutex>
#include <stdexcept>

#include "core/utf.h"

namespace ck::core {

namespace {

// The whitespace set of is_space, as code-point ranges.
constexpr char32_t kSpaceRanges[][2] = {
    {0x09, 0x0D},     {0x1C, 0x20},     {0x85, 0x85},     {0xA0, 0xA0},     {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
};
// Takes the place of kSpaceRanges when the head flags hold "a". Both tables must stay sorted and
// without overlaps, since class_items builds a complement from the gaps between neighbours.
constexpr char32_t kAsciiSpaceRanges[][2] = {{0x09, 0x0D}, {0x20, 0x20}};

// Digits are taken from the low end and put in front, so 0x1680 gives "\x{1680}". The loop body
// runs once even for zero, which gives "\x{0}".
std::u32string hex_escape(char32_t c) {
  static const char32_t kDigits[] = U"0123456789abcdef";
  std::u32string digits;
  do {
    digits.insert(digits.begin(), kDigits[c & 0xF]);
    c >>= 4;
  } while (c != 0);
  return U"\\x{" + digits + U"}";
}

// Writes the inside of a character class, without brackets. The complement is made of the gaps:
// for 0x09-0x0D and 0x20 it is \x{0}-\x{8}, \x{e}-\x{1f} and \x{21}-\x{10ffff}.
template <std::size_t N>
std::u32string class_items(const char32_t (&ranges)[N][2], bool complement) {
  std::u32string out;
  auto add = [&](char32_t lo, char32_t hi) {
    out += hex_escape(lo);
    if (hi != lo) out += U"-" + hex_escape(hi);
  };
  if (!complement) {
    for (const auto& r : ranges) add(r[0], r[1]);
    return out;
  }
  char32_t next = 0;
  for (const auto& r : ranges) {
    // A range that starts right at next leaves no gap; without this test the item would run
    // backwards, or r[0] - 1 would wrap at zero.
    if (r[0] > next) add(next, r[0] - 1);
    next = r[1] + 1;
  }
  add(next, 0x10FFFF);
  return out;
}

bool is_hex(char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

struct Translated {
  std::u32string pattern;
  bool ascii = false;  // the head flags asked for ASCII classes
};

// Rewrites the Python-style dialect into PCRE2 syntax: "\Z" is the very end, "\s"/"\S" use our
// whitespace set (also inside classes), "\u"/"\U" become "\x{...}", "\v" is only U+000B,
// "{,n}" gets its zero and the flags that PCRE2 lacks ("u", "a", "L") leave the head group.
class Translator {
 public:
  Translator(std::u32string_view pattern, bool verbose) : p_(pattern), verbose_(verbose) {}

  // The order of the tests matters. Escapes come first, so that an escaped bracket neither opens
  // nor closes a class; class content comes next, because "#", "[" and "{" have no special meaning
  // to this scan there.
  Translated run() {
    bool at_head = true;
    while (i_ < p_.size()) {
      // Several flag groups in a row are all taken. The first thing that is not one ends the head
      // for good, so a later "(?i)" is copied as written.
      if (at_head && take_head_flags()) continue;
      at_head = false;
      const char32_t c = p_[i_];
      if (c == U'\\') {
        translate_escape();
      } else if (in_class_) {
        copy_class_member();
      } else if (c == U'[') {
        open_class();
      } else if (verbose_ && c == U'#') {
        copy_comment();
      } else if (!take_open_lower_bound()) {
        out_.pattern += c;
        ++i_;
      }
    }
    return std::move(out_);
  }

 private:
  // An inline flag group "(?aiLmsux)" at the head: "a" asks for ASCII classes and "x" for
  // verbose layout; only the flags PCRE2 knows stay in the pattern.
  bool take_head_flags() {
    const std::size_t n = p_.size();
    if (p_[i_] != U'(' || i_ + 2 >= n || p_[i_ + 1] != U'?') return false;
    std::size_t k = i_ + 2;
    while (k < n && std::u32string_view(U"aiLmsux").find(p_[k]) != std::u32string_view::npos) ++k;
    // There must be at least one flag and a ")" straight after the flags, so "(?i:...)" and
    // "(?P<name>...)" are left to the ordinary copying.
    if (k == i_ + 2 || k >= n || p_[k] != U')') return false;
    std::u32string kept;
    for (std::size_t j = i_ + 2; j < k; ++j) {
      if (p_[j] == U'a') out_.ascii = true;
      // The flag also changes the rest of this scan: from here on, a "[" or "{,3}" inside a "#"
      // comment is copied and not interpreted.
      if (p_[j] == U'x') verbose_ = true;
      if (std::u32string_view(U"imsx").find(p_[j]) != std::u32string_view::npos) kept += p_[j];
    }
    // "(?ai)" becomes "(?i)", while "(?u)" disappears altogether instead of leaving an empty
    // group.
    if (!kept.empty()) out_.pattern += U"(?" + kept + U")";
    i_ = k + 1;
    return true;
  }

  // A backslash and what follows it; a lone one at the end is copied as it is.
  void translate_escape() {
    std::u32string& out = out_.pattern;
    if (i_ + 1 >= p_.size()) {
      out += p_[i_++];
      return;
    }
    const char32_t e = p_[i_ + 1];
    if (e == U'Z' && !in_class_) {
      out += U"\\z";
    } else if (e == U's' || e == U'S') {
      out += space_class(e == U'S');
    } else if (e == U'v') {
      out += U"\\x{b}";
    } else if ((e == U'u' || e == U'U') && take_code_point_escape(e == U'u' ? 4 : 8)) {
      // take_code_point_escape has already moved i_ past the digits; adding two more would skip
      // pattern text.
      return;
    } else {
      // Both characters are copied in one step, so the main loop does not see the second one: the
      // "[" of "\[" opens no class.
      out += p_.substr(i_, 2);
    }
    i_ += 2;
  }

  // "\s" or "\S" as our whitespace set: bare items inside a class, a class of its own outside.
  std::u32string space_class(bool negated) const {
    const auto items = [&](bool complement) {
      return out_.ascii ? class_items(kAsciiSpaceRanges, complement)
                        : class_items(kSpaceRanges, complement);
    };
    // A negated class cannot be nested inside another class, so "[\S,]" gets the complement
    // spelled out as ranges, while a "\S" on its own can be "[^...]" around the plain ranges.
    if (in_class_) return items(negated);
    return (negated ? U"[^" : U"[") + items(false) + U"]";
  }

  // "\u" with four or "\U" with eight hex digits becomes "\x{...}"; false when the digits are
  // short, so the escape is copied as written.
  bool take_code_point_escape(std::size_t len) {
    std::size_t k = i_ + 2;
    while (k < p_.size() && k < i_ + 2 + len && is_hex(p_[k])) ++k;
    if (k != i_ + 2 + len) return false;
    out_.pattern += U"\\x{" + std::u32string(p_.substr(i_ + 2, len)) + U"}";
    i_ = k;
    return true;
  }

  void copy_class_member() {
    if (p_[i_] == U']') in_class_ = false;
    out_.pattern += p_[i_++];
  }

  void open_class() {
    in_class_ = true;
    out_.pattern += p_[i_++];
    // The "^" has to be consumed before the test for a leading "]", so that "[^]a]" is read as one
    // class excluding "]" and "a".
    if (i_ < p_.size() && p_[i_] == U'^') out_.pattern += p_[i_++];
    if (i_ < p_.size() && p_[i_] == U']') out_.pattern += p_[i_++];  // a leading "]" is a literal
  }

  // A verbose-mode comment runs to the end of the line, copied untouched.
  void copy_comment() {
    while (i_ < p_.size() && p_[i_] != U'\n') out_.pattern += p_[i_++];
  }

  // "{,n}" means "{0,n}": writes "{0" and leaves the rest to be copied.
  bool take_open_lower_bound() {
    const std::size_t n = p_.size();
    if (p_[i_] != U'{' || i_ + 1 >= n || p_[i_ + 1] != U',') return false;
    std::size_t k = i_ + 2;
    while (k < n && p_[k] >= U'0' && p_[k] <= U'9') ++k;
    if (k == i_ + 2 || k >= n || p_[k] != U'}') return false;
    out_.pattern += U"{0";
    // Only the brace is skipped. The main loop then copies ",3}", so "{,3}" ends up as "{0,3}";
    // "{,}" has no digit and is not changed.
    ++i_;
    return true;
  }

  std::u32string_view p_;
  bool verbose_;
  std::size_t i_ = 0;
  bool in_class_ = false;
  Translated out_;
};

Translated translate(std::u32string_view p, bool verbose) { return Translator(p, verbose).run(); }

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  const int len = pcre2_get_error_message(code, buffer, 256);
  // A negative length means that PCRE2 has no text for this code or that the text did not fit, so
  // the bare number is reported.
  if (len < 0) return "error " + std::to_string(code);
  return to_utf8(std::u32string_view(reinterpret_cast<const char32_t*>(buffer),
                                     static_cast<std::size_t>(len)));
}

// Match data and JIT stack of the calling thread; a pcre2_match call fills them and its
// result is copied out at once, so a nested match (from a sub callback) cannot disturb it.
struct ThreadMatchState {
  pcre2_match_data* data = nullptr;
  std::uint32_t pairs = 0;
  pcre2_match_context* context = nullptr;
  pcre2_jit_stack* stack = nullptr;

  // The PCRE2 free functions ignore null, so this also works for a thread that has never run a
  // match.
  ~ThreadMatchState() {
    pcre2_match_data_free(data);
    pcre2_match_context_free(context);
    pcre2_jit_stack_free(stack);
  }
  // The block only grows: one made for a pattern with many groups is kept for smaller patterns.
  // Its offset vector can therefore be longer than the current pattern needs, and run copies just
  // its own pairs.
  pcre2_match_data* match_data(std::uint32_t needed) {
    if (pairs < needed) {
      pcre2_match_data_free(data);
      data = pcre2_match_data_create(needed, nullptr);
      if (data == nullptr) throw std::bad_alloc();
      pairs = needed;
    }
    return data;
  }
  pcre2_match_context* match_context() {
    if (context == nullptr) {
      context = pcre2_match_context_create(nullptr);
      if (context == nullptr) throw std::bad_alloc();
      // The stack starts at 32 KiB and can grow to 1 MiB. If it cannot be created, the context is
      // still usable and JIT code runs on its default stack.
      stack = pcre2_jit_stack_create(32 * 1024, 1024 * 1024, nullptr);
      if (stack != nullptr) pcre2_jit_stack_assign(context, nullptr, stack);
    }
    return context;
  }
};

thread_local ThreadMatchState tls_match;

// The subtraction wraps for values below 0xD800, so one comparison tests both ends of the
// surrogate range: 0xDFFF gives 0x7FF and is caught, while 0xE000 gives 0x800 and 0x41 gives
// 0xFFFF2841, and both pass.
bool is_unclean(char32_t c) { return (c - 0xD800u < 0x800u) | (c > 0x10FFFFu); }

// Every search over a whole manuscript checks it first, so the check takes four characters
// at a time where the processor allows.
bool needs_cleaning(std::u32string_view text) {
  const char32_t* p = text.data();
  const std::size_t n = text.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Unsigned comparisons through signed ones: both sides shifted by 2^31.
  const __m128i bias = _mm_set1_epi32(INT32_MIN);
  const __m128i surrogate_first = _mm_set1_epi32(0xD800);
  const __m128i surrogate_span = _mm_set1_epi32(static_cast<int>(0x800u ^ 0x80000000u));
  const __m128i last_code_point = _mm_set1_epi32(static_cast<int>(0x10FFFFu ^ 0x80000000u));
  while (i + 64 <= n) {
    __m128i bad = _mm_setzero_si128();
    // Sixteen vectors are gathered into bad before a single branch, so the result is tested once
    // per 64 characters. The plain loop below takes the remainder of at most 63, or the whole text
    // without SSE2.
    for (const std::size_t end = i + 64; i < end; i += 4) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i offset = _mm_xor_si128(_mm_sub_epi32(c, surrogate_first), bias);
      bad = _mm_or_si128(bad, _mm_cmplt_epi32(offset, surrogate_span));
      bad = _mm_or_si128(bad, _mm_cmpgt_epi32(_mm_xor_si128(c, bias), last_code_point));
    }
    if (_mm_movemask_epi8(bad) != 0) return true;
  }
#endif
  for (; i < n; ++i) {
    if (is_unclean(p[i])) return true;
  }
  return false;
}

// A group of 0 or more makes the piece a reference, and expand then ignores its literal; -1 makes
// it plain text.
struct TemplatePiece {
  std::u32string literal;
  int group = -1;
};

}  // namespace

// Holds up to three compiled forms of one pattern. The options, translated and source fields must
// be set before compile and stay unchanged afterwards, because variant may compile from them again
// during a later match on another thread.
struct Regex::Impl {
  std::uint32_t options = 0;
  std::u32string translated;
  pcre2_code* code = nullptr;
  mutable pcre2_code* anchored = nullptr;
  mutable pcre2_code* full = nullptr;
  mutable std::once_flag anchored_once, full_once;
  int capture_count = 0;
  std::string source;

  ~Impl() {
    pcre2_code_free(code);
    pcre2_code_free(anchored);
    pcre2_code_free(full);
  }

  pcre2_code* compile(std::uint32_t extra) const {
    pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
    if (ctx == nullptr) throw std::bad_alloc();
    // Fixes LF as the line end whatever default the library was built with. It also decides where
    // PCRE2 ends a verbose comment, which has to agree with copy_comment.
    pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
    int err = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()),
                                  translated.size(), options | extra, &err, &offset, ctx);
    pcre2_compile_context_free(ctx);
    if (c == nullptr) {
      throw std::invalid_argument("bad regular expression \"" + source + "\": " + error_text(err) +
                                  " at " + std::to_string(offset));
    }
    pcre2_jit_compile(c, PCRE2_JIT_COMPLETE);  // without JIT support the interpreter runs
    return c;
  }

  // PCRE2 does not use JIT code when the anchoring bits are given at match time, so they are
  // compiled in, on first use. The end-anchored test comes first because fullmatch passes both
  // bits. If a compile throws inside call_once, the flag stays unset and the next caller tries
  // again.
  const pcre2_code* variant(std::uint32_t mode) const {
    if (mode & PCRE2_ENDANCHORED) {
      std::call_once(full_once, [&] { full = compile(PCRE2_ANCHORED | PCRE2_ENDANCHORED); });
      return full;
    }
    if (mode & PCRE2_ANCHORED) {
      std::call_once(anchored_once, [&] { anchored = compile(PCRE2_ANCHORED); });
      return anchored;
    }
    return code;
  }
};

namespace {

// A replacement template ("\1", "\g<name>", "\n", ...) cut into literal text and group
// references. A bad group reference or an unknown letter escape throws invalid_argument.
class TemplateParser {
 public:
  TemplateParser(const Regex& re, std::u32string_view text) : re_(re), t_(text) {}

  std::vector<TemplatePiece> run() {
    while (i_ < t_.size()) {
      if (t_[i_] != U'\\') {
        literal(t_.substr(i_++, 1));
        continue;
      }
      if (i_ + 1 >= t_.size()) throw std::invalid_argument("bad escape (end of template)");
      const char32_t c = t_[i_ + 1];
      // Both characters are consumed before the handlers run, so they read on from i_, and
      // take_character_escape looks back two places for the original spelling.
      i_ += 2;
      if (c == U'g') {
        take_named_group();
      } else if (c == U'0') {
        take_octal_after_zero();
      } else if (is_digit(c)) {
        take_group_number_or_octal(c);
      } else {
        take_character_escape(c);
      }
    }
    return std::move(pieces_);
  }

 private:
  static bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
  static bool is_octal(char32_t c) { return c >= U'0' && c <= U'7'; }

  void literal(std::u32string_view s) {
    // Neighbouring literals are merged until a group reference comes between them. The list starts
    // with one empty piece, so back() is valid on the first call too.
    if (pieces_.back().group >= 0) pieces_.emplace_back();
    pieces_.back().literal += s;
  }

  void group(int g) {
    // Group 0 is accepted, so "\g<0>" inserts the whole match; "\0" does not reach this point,
    // being read as an octal escape.
    if (g < 0 || g > re_.group_count()) throw std::invalid_argument("invalid group reference");
    pieces_.push_back({U"", g});
  }

  // "\g<name>" or "\g<number>".
  void take_named_group() {
    const std::size_t close = t_.find(U'>', i_);
    if (i_ >= t_.size() || t_[i_] != U'<' || close == std::u32string_view::npos) {
      throw std::invalid_argument("missing group name in template");
    }
    const std::u32string_view name = t_.substr(i_ + 1, close - i_ - 1);
    i_ = close + 1;
    // An empty name does not count as a number and goes to the lookup by name.
    bool numeric = !name.empty();
    for (char32_t d : name) numeric = numeric && is_digit(d);
    if (numeric) {
      group(std::stoi(to_utf8(name)));
      return;
    }
    const int g = re_.group_index(to_utf8(name));
    if (g < 0) throw std::invalid_argument("unknown group name in template");
    group(g);
  }

  // "\0" and up to two more octal digits: that character.
  void take_octal_after_zero() {
    // "\012" gives 0 * 8 + 1 = 1 and then 1 * 8 + 2 = 10, a line feed. With no octal digit after
    // the zero, the character is U+0000.
    char32_t value = 0;
    for (int k = 0; k < 2 && i_ < t_.size() && is_octal(t_[i_]); ++k)
      value = value * 8 + (t_[i_++] - U'0');
    literal(std::u32string(1, value));
  }

  // "\d" or "\dd" is a group; three octal digits are a character up to \377.
  void take_group_number_or_octal(char32_t first) {
    // "\101" gives 64 + 0 + 1 = 65, the letter A, and "\400" gives 256 and throws. "\12" is group
    // 12, and "\189" is group 18 followed by a literal 9, because 8 is not octal.
    int g = static_cast<int>(first - U'0');
    if (i_ < t_.size() && is_digit(t_[i_])) {
      if (is_octal(first) && is_octal(t_[i_]) && i_ + 1 < t_.size() && is_octal(t_[i_ + 1])) {
        const char32_t value = (first - U'0') * 64 + (t_[i_] - U'0') * 8 + (t_[i_ + 1] - U'0');
        if (value > 0377) throw std::invalid_argument("octal escape out of range");
        literal(std::u32string(1, value));
        i_ += 2;
        return;
      }
      g = g * 10 + static_cast<int>(t_[i_++] - U'0');
    }
    group(g);
  }

  // A control-character escape; an unknown escape of a letter is an error, of a symbol it
  // stays as written.
  void take_character_escape(char32_t c) {
    // The two strings are read in parallel: a position in kFrom picks the character in kTo, so
    // they must keep the same length and order.
    static const std::u32string_view kFrom = U"abfnrtv\\", kTo = U"\a\b\f\n\r\t\v\\";
    const std::size_t k = kFrom.find(c);
    if (k != std::u32string_view::npos) {
      literal(kTo.substr(k, 1));
    } else if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) {
      throw std::invalid_argument("bad escape in template");
    } else {
      literal(t_.substr(i_ - 2, 2));
    }
  }

  const Regex& re_;
  std::u32string_view t_;
  std::size_t i_ = 0;
  std::vector<TemplatePiece> pieces_ = std::vector<TemplatePiece>(1);
};

// Calls visit for each successive match from pos, at most limit times (0: no limit). After an
// empty match the next one may not be empty at the same place, so the scan always advances.
template <class Run, class Visit>
void scan_matches(std::size_t size, std::size_t pos, std::size_t limit, Run run, Visit visit) {
  // For "x*" over "axb" the visits are [0,0), [1,2), [2,2) and [3,3). The run after the last one
  // starts at 3 with empty matches barred there, finds nothing and ends the loop.
  std::uint32_t opts = 0;
  std::size_t count = 0;
  pos = std::min(pos, size);
  while (pos <= size && (limit == 0 || count < limit)) {
    std::optional<Match> m = run(pos, opts);
    if (!m) break;
    ++count;
    // The offsets are read before visit is called, because visit may move the match away, as
    // find_all does.
    const std::size_t s = m->start(), e = m->end();
    visit(*m);
    opts = e == s ? PCRE2_NOTEMPTY_ATSTART : 0;
    pos = std::max(e, s);
  }
}

std::u32string expand(const std::vector<TemplatePiece>& pieces, const Match& m) {
  std::u32string r;
  for (const auto& piece : pieces) r += piece.group >= 0 ? m.group(piece.group) : piece.literal;
  return r;
}

}  // namespace

// ---- Match ----

std::size_t Match::start(int g) const {
  // Three groups make 8 slots: group 3 ends in slot 7 and passes, group 4 would need slot 9 and
  // throws. A Match that run has not filled has no slots, so even group 0 throws.
  if (g < 0 || static_cast<std::size_t>(g) * 2 + 1 >= slots_) {
    throw std::out_of_range("no such group");
  }
  return slots()[static_cast<std::size_t>(g) * 2];
}

std::size_t Match::end(int g) const {
  // Called just for its range check, so that a bad group number throws here as well.
  start(g);
  return slots()[static_cast<std::size_t>(g) * 2 + 1];
}

int Match::group_index(std::string_view name) const {
  const int g = re_ == nullptr ? -1 : re_->group_index(name);
  if (g < 0) throw std::out_of_range("no such group: " + std::string(name));
  return g;
}

std::size_t Match::start(std::string_view name) const { return start(group_index(name)); }
std::size_t Match::end(std::string_view name) const { return end(group_index(name)); }
bool Match::matched(int g) const { return start(g) != npos; }
bool Match::matched(std::string_view name) const { return matched(group_index(name)); }

std::optional<std::u32string> Match::group_opt(int g) const {
  const std::size_t s = start(g), e = end(g);
  if (s == npos || e == npos) return std::nullopt;
  // Without this test e - s would wrap to a huge length and the result would run on to the end of
  // the subject.
  if (e < s) return std::u32string();
  return std::u32string(subject_.substr(s, e - s));
}

std::optional<std::u32string> Match::group_opt(std::string_view name) const {
  return group_opt(group_index(name));
}

std::u32string Match::group(int g) const { return group_opt(g).value_or(std::u32string()); }
std::u32string Match::group(std::string_view name) const { return group(group_index(name)); }
int Match::group_count() const { return static_cast<int>(slots_ / 2) - 1; }

void Match::assign_slots(const std::size_t* first, std::size_t count) {
  // slots() chooses the array by this count, so it must agree with the array filled below. Twelve
  // slots are enough for group 0 and five more groups.
  slots_ = count;
  if (count <= kInlineSlots) {
    std::copy(first, first + count, inline_slots_.begin());
  } else {
    more_slots_.assign(first, first + count);
  }
}

// ---- RegexSubject ----

// The matcher reads the subject without its own per-call UTF check: surrogates and values
// above U+10FFFF become U+FFFD, which keeps every offset.
RegexSubject::RegexSubject(std::u32string_view text) : text_(text), matched_(text) {
  // Text with nothing to replace is matched in place, without a copy.
  if (!needs_cleaning(text)) return;
  cleaned_.assign(text);
  for (char32_t& c : cleaned_) {
    if (is_unclean(c)) c = 0xFFFD;
  }
  // This view points into the object's own string, so cleaned_ must not be changed or moved after
  // this.
  matched_ = cleaned_;
}

RegexSubject::RegexSubject(std::u32string_view decoded, Decoded)
    : text_(decoded), matched_(decoded) {}

RegexSubject::RegexSubject(const RegexSubject& whole, std::size_t from, std::size_t count)
    : text_(whole.text_.substr(std::min(from, whole.text_.size()), count)),
      matched_(whole.matched_.substr(std::min(from, whole.matched_.size()), count)) {}

// ---- Regex ----

Regex::Regex(std::string_view utf8_pattern, std::uint32_t flags) : impl_(std::make_unique<Impl>()) {
  impl_->source = std::string(utf8_pattern);
  // Translation has to come before the options are chosen, since an "a" in the pattern's head
  // decides whether PCRE2_UCP is set.
  Translated t = translate(to_u32(utf8_pattern), (flags & kVerbose) != 0);
  impl_->translated = std::move(t.pattern);
  std::uint32_t options = PCRE2_UTF;
  if (!t.ascii) options |= PCRE2_UCP;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  if (flags & kVerbose) options |= PCRE2_EXTENDED;
  impl_->options = options;
  // The unanchored form is compiled at once, so a bad pattern throws from the constructor and not
  // at the first search.
  impl_->code = impl_->compile(0);
  std::uint32_t captures = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &captures);
  impl_->capture_count = static_cast<int>(captures);
}

Regex::~Regex() = default;

int Regex::group_count() const { return impl_->capture_count; }

int Regex::group_index(std::string_view name) const {
  const std::u32string n = to_u32(name);
  const int g =
      pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  // Every negative answer becomes -1, including the one PCRE2 gives for a name that several groups
  // share.
  return g < 0 ? -1 : g;
}

// Runs one match at pos over text (already cleaned). The PCRE2_ANCHORED and PCRE2_ENDANCHORED
// bits of options pick the compiled variant; the rest are passed to the matcher.
std::optional<Match> Regex::run(std::u32string_view text, std::size_t pos,
                                std::uint32_t options) const {
  const pcre2_code* code = impl_->variant(options);
  // Skipping the UTF check is valid only because callers pass text from a RegexSubject; PCRE2
  // leaves the behaviour on invalid text undefined. With the check on, each run of a scan would
  // read the text again.
  const std::uint32_t match_options =
      (options & ~(PCRE2_ANCHORED | PCRE2_ENDANCHORED)) | PCRE2_NO_UTF_CHECK;
  const auto pairs = static_cast<std::uint32_t>(impl_->capture_count + 1);
  pcre2_match_data* data = tls_match.match_data(pairs);
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc =
      pcre2_match(code, subject, text.size(), pos, match_options, data, tls_match.match_context());
  // A match that outgrows the JIT stack is repeated from the same position by the interpreter,
  // which does not use that stack.
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    rc = pcre2_match(code, subject, text.size(), pos, match_options | PCRE2_NO_JIT, data,
                     tls_match.match_context());
  }
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  // Other failures, such as reaching PCRE2's match limit, throw, so that they are not mistaken for
  // "no match".
  if (rc < 0)
    throw std::runtime_error("regular expression \"" + impl_->source + "\": " + error_text(rc));
  Match m;
  m.re_ = this;
  m.subject_ = text;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  // A group that took no part holds PCRE2_UNSET, which has all bits set and so equals Match::npos;
  // the offsets need no conversion.
  m.assign_slots(ov, 2 * static_cast<std::size_t>(pairs));
  return m;
}

std::optional<Match> Regex::run_on(std::u32string_view text, std::size_t pos,
                                   std::uint32_t options) const {
  const RegexSubject subject(text);
  std::optional<Match> m = run(subject.matched_, pos, options);
  // Until here the match may refer to the cleaned copy inside the local subject, which is
  // destroyed on return.
  if (m) m->subject_ = text;
  return m;
}

void Regex::each_match(std::u32string_view text, std::size_t pos, std::size_t limit,
                       const std::function<void(Match&)>& visit) const {
  const RegexSubject subject(text);
  each_match(subject, pos, limit, visit);
}

void Regex::each_match(const RegexSubject& subject, std::size_t pos, std::size_t limit,
                       const std::function<void(Match&)>& visit) const {
  scan_matches(
      subject.text_.size(), pos, limit,
      [&](std::size_t p, std::uint32_t o) { return run(subject.matched_, p, o); },
      [&](Match& m) {
        // Replacement keeps the length, so the offsets also fit the caller's text, and the visitor
        // sees the original characters.
        m.subject_ = subject.text_;
        visit(m);
      });
}

std::optional<Match> Regex::search(std::u32string_view text, std::size_t pos,
                                   std::size_t endpos) const {
  // The text is really cut, so "$", "\Z" and lookaheads treat endpos as the end.
  if (endpos < text.size()) text = text.substr(0, endpos);
  if (pos > text.size()) {
    // With 5 characters and pos 9, an endpos of 7 gives no match, while the default endpos moves
    // pos to 5, where an empty match is still possible.
    if (endpos < pos) return std::nullopt;
    pos = text.size();
  }
  return run_on(text, pos, 0);
}

std::optional<Match> Regex::match(std::u32string_view text, std::size_t pos) const {
  // PCRE2 answers an offset past the end with an error, which run would turn into an exception.
  if (pos > text.size()) pos = text.size();
  return run_on(text, pos, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullmatch(std::u32string_view text) const {
  // With the end anchored during the match, "a|ab" over "ab" goes on to its second branch instead
  // of settling for "a".
  return run_on(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<Match> Regex::find_all(std::u32string_view text, std::size_t pos) const {
  const RegexSubject subject(text);
  // The matches refer to text and not to the local subject, so they can be returned.
  return find_all(subject, pos);
}

std::vector<Match> Regex::find_all(const RegexSubject& subject, std::size_t pos) const {
  std::vector<Match> out;
  each_match(subject, pos, 0, [&](Match& m) { out.push_back(std::move(m)); });
  return out;
}

std::vector<std::u32string> Regex::split(std::u32string_view text, std::size_t maxsplit) const {
  std::vector<std::u32string> pieces;
  std::size_t last = 0;
  each_match(text, 0, maxsplit, [&](Match& m) {
    // Splitting "a,b" by "(,)" gives "a", "," and "b"; with maxsplit 1, "a,b,c" split by "," gives
    // "a" and "b,c".
    pieces.emplace_back(text.substr(last, m.start() - last));
    for (int g = 1; g <= m.group_count(); ++g) pieces.push_back(m.group(g));
    last = m.end();
  });
  // The rest is added even when it is empty, so a text without a match comes back as one piece.
  pieces.emplace_back(text.substr(last));
  return pieces;
}

std::u32string Regex::sub(const std::function<std::u32string(const Match&)>& replacement,
                          std::u32string_view text, std::size_t count) const {
  std::u32string out;
  std::size_t last = 0;
  each_match(text, 0, count, [&](Match& m) {
    out += text.substr(last, m.start() - last);
    out += replacement(m);
    last = m.end();
  });
  out += text.substr(last);
  return out;
}

std::u32string Regex::sub(std::u32string_view replacement_template, std::u32string_view text,
                          std::size_t count) const {
  // The template is parsed once, before the search, so a bad one throws even when nothing matches.
  const std::vector<TemplatePiece> pieces = TemplateParser(*this, replacement_template).run();
  return sub([&](const Match& m) { return expand(pieces, m); }, text, count);
}

std::u32string Regex::subn(std::u32string_view replacement_template, std::u32string_view text,
                           std::size_t* n) const {
  const std::vector<TemplatePiece> pieces = TemplateParser(*this, replacement_template).run();
  // sub returns only the text, so the replacements are counted inside the callback, which runs
  // once per match.
  std::size_t made = 0;
  std::u32string out = sub(
      [&](const Match& m) {
        ++made;
        return expand(pieces, m);
      },
      text, 0);
  if (n != nullptr) *n = made;
  return out;
}

}  // namespace ck::core
