#define PCRE2_CODE_UNIT_WIDTH 32
#include "core/regex.h"

#include <pcre2.h>

#include <stdexcept>

#include "core/utf.h"

namespace ck::core {

namespace {

// The whitespace set of is_space, written as the inside of a character class.
constexpr char32_t kSpaceClass[] =
    U"\\t-\\r\\x{1c}-\\x{20}\\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}"
    U"\\x{202f}\\x{205f}\\x{3000}";

bool is_hex(char32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Rewrites the few places where the common pattern dialect and PCRE2 differ: "\Z" is the
// very end, "\s" is the is_space set, "\uXXXX" is a code point. Verbose comments and
// character classes are tracked so that nothing inside them is misread.
std::u32string translate_pattern(const std::u32string& p, bool verbose) {
  std::u32string out;
  out.reserve(p.size() + 16);
  bool in_class = false;
  std::size_t class_start = 0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    char32_t c = p[i];
    if (c == '\\' && i + 1 < p.size()) {
      char32_t n = p[i + 1];
      if (n == 'Z' && !in_class) {
        out += U"\\z";
      } else if (n == 's') {
        if (in_class) {
          out += kSpaceClass;
        } else {
          out += U"[";
          out += kSpaceClass;
          out += U"]";
        }
      } else if (n == 'S' && !in_class) {
        out += U"[^";
        out += kSpaceClass;
        out += U"]";
      } else if ((n == 'u' || n == 'U') && [&] {
                   std::size_t len = n == 'u' ? 4 : 8;
                   if (i + 2 + len > p.size()) return false;
                   for (std::size_t k = 0; k < len; ++k)
                     if (!is_hex(p[i + 2 + k])) return false;
                   return true;
                 }()) {
        std::size_t len = n == 'u' ? 4 : 8;
        out += U"\\x{";
        out.append(p, i + 2, len);
        out += U"}";
        i += len;
      } else {
        out += c;
        out += n;
      }
      ++i;
      continue;
    }
    if (in_class) {
      if (c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
        // POSIX class such as [:alpha:] inside a set.
        auto close = p.find(U":]", i + 2);
        if (close != std::u32string::npos) {
          out.append(p, i, close + 2 - i);
          i = close + 1;
          continue;
        }
      }
      // A "]" right after "[" or "[^" is a literal member.
      if (c == ']' && i > class_start) in_class = false;
      out += c;
      continue;
    }
    if (c == '[') {
      in_class = true;
      out += c;
      class_start = i + 1;
      if (class_start < p.size() && p[class_start] == '^') {
        out += U'^';
        ++class_start;
        i = class_start - 1;
      }
      // The member right after the opening is literal even when it is "]".
      if (class_start < p.size() && p[class_start] == ']') {
        out += U']';
        i = class_start;
        ++class_start;
      }
      continue;
    }
    if (verbose && c == '#') {
      auto nl = p.find(U'\n', i);
      std::size_t stop = nl == std::u32string::npos ? p.size() : nl;
      out.append(p, i, stop - i);
      i = stop - 1;
      continue;
    }
    out += c;
  }
  return out;
}

std::string error_text(int code) {
  PCRE2_UCHAR32 buf[256];
  int n = pcre2_get_error_message(code, buf, 256);
  std::u32string s;
  for (int i = 0; i < n && buf[i]; ++i) s += static_cast<char32_t>(buf[i]);
  return to_utf8(s);
}

}  // namespace

struct Regex::Impl {
  pcre2_code* code = nullptr;
  int groups = 0;
  ~Impl() {
    if (code) pcre2_code_free(code);
  }
};

Regex::Regex(std::string_view utf8_pattern, std::uint32_t flags) : impl_(std::make_unique<Impl>()) {
  std::u32string pattern = translate_pattern(to_u32(utf8_pattern), (flags & kVerbose) != 0);
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (flags & kIgnoreCase) options |= PCRE2_CASELESS;
  if (flags & kMultiline) options |= PCRE2_MULTILINE;
  if (flags & kDotAll) options |= PCRE2_DOTALL;
  if (flags & kVerbose) options |= PCRE2_EXTENDED;
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(ctx, PCRE2_NEWLINE_LF);
  pcre2_set_bsr(ctx, PCRE2_BSR_UNICODE);
  int err = 0;
  PCRE2_SIZE err_offset = 0;
  impl_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              options, &err, &err_offset, ctx);
  pcre2_compile_context_free(ctx);
  if (!impl_->code)
    throw std::invalid_argument("bad pattern at " + std::to_string(err_offset) + ": " +
                                error_text(err) + " in " + std::string(utf8_pattern));
  pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter
  std::uint32_t count = 0;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &count);
  impl_->groups = static_cast<int>(count);
}

Regex::~Regex() = default;

int Regex::group_count() const { return impl_->groups; }

int Regex::group_index(std::string_view name) const {
  std::u32string n = to_u32(name);
  int idx = pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return idx < 0 ? -1 : idx;
}

std::optional<Match> Regex::run(std::u32string_view text, std::size_t pos,
                                std::uint32_t options) const {
  if (pos > text.size()) return std::nullopt;
  struct MatchData {
    pcre2_match_data* md;
    ~MatchData() { pcre2_match_data_free(md); }
  } data{pcre2_match_data_create_from_pattern(impl_->code, nullptr)};
  if (!data.md) throw std::bad_alloc();
  int rc = pcre2_match(impl_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                       options | PCRE2_NO_UTF_CHECK, data.md, nullptr);
  if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
  if (rc < 0) throw std::runtime_error("regex match failed: " + error_text(rc));
  Match m;
  m.re_ = this;
  m.subject_ = text;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.md);
  std::size_t pairs = static_cast<std::size_t>(impl_->groups) + 1;
  m.ovector_.resize(pairs * 2);
  for (std::size_t i = 0; i < pairs * 2; ++i) {
    m.ovector_[i] = (i / 2 < static_cast<std::size_t>(rc) && ov[i] != PCRE2_UNSET)
                        ? static_cast<std::size_t>(ov[i])
                        : Match::npos;
  }
  return m;
}

std::optional<Match> Regex::search(std::u32string_view text, std::size_t pos,
                                   std::size_t endpos) const {
  if (endpos < text.size()) text = text.substr(0, endpos);
  return run(text, pos, 0);
}

std::optional<Match> Regex::match(std::u32string_view text, std::size_t pos) const {
  return run(text, pos, PCRE2_ANCHORED);
}

std::optional<Match> Regex::fullmatch(std::u32string_view text) const {
  return run(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

std::vector<Match> Regex::find_all(std::u32string_view text, std::size_t pos) const {
  std::vector<Match> out;
  bool last_empty = false;
  while (pos <= text.size()) {
    std::optional<Match> m;
    if (last_empty) {
      // An empty match may not repeat at the same place: try a non-empty one there first.
      m = run(text, pos, PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED);
      if (!m) {
        if (pos >= text.size()) break;
        ++pos;
        last_empty = false;
        continue;
      }
    } else {
      m = run(text, pos, 0);
      if (!m) break;
    }
    pos = m->end();
    last_empty = m->start() == m->end();
    out.push_back(std::move(*m));
  }
  return out;
}

std::vector<std::u32string> Regex::split(std::u32string_view text, std::size_t maxsplit) const {
  std::vector<std::u32string> out;
  std::size_t last = 0;
  std::size_t n = 0;
  for (const Match& m : find_all(text)) {
    if (maxsplit && n >= maxsplit) break;
    out.emplace_back(text.substr(last, m.start() - last));
    for (int g = 1; g <= group_count(); ++g) out.push_back(m.group(g));
    last = m.end();
    ++n;
  }
  out.emplace_back(text.substr(last));
  return out;
}

namespace {

std::u32string expand_template(std::u32string_view tpl, const Match& m) {
  std::u32string out;
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    char32_t c = tpl[i];
    if (c != '\\' || i + 1 == tpl.size()) {
      out += c;
      continue;
    }
    char32_t n = tpl[++i];
    if (n >= '0' && n <= '9') {
      int g = static_cast<int>(n - '0');
      if (i + 1 < tpl.size() && tpl[i + 1] >= '0' && tpl[i + 1] <= '9' &&
          g * 10 + static_cast<int>(tpl[i + 1] - '0') <= m.group_count()) {
        g = g * 10 + static_cast<int>(tpl[++i] - '0');
      }
      out += m.group(g);
    } else if (n == 'g' && i + 1 < tpl.size() && tpl[i + 1] == '<') {
      auto close = tpl.find('>', i + 2);
      if (close == std::u32string_view::npos) throw std::invalid_argument("bad group reference");
      std::u32string name(tpl.substr(i + 2, close - i - 2));
      bool numeric = !name.empty();
      for (char32_t d : name)
        if (d < '0' || d > '9') numeric = false;
      if (numeric) {
        out += m.group(std::stoi(to_utf8(name)));
      } else {
        out += m.group(to_utf8(name));
      }
      i = close;
    } else if (n == 'n') {
      out += U'\n';
    } else if (n == 't') {
      out += U'\t';
    } else if (n == 'r') {
      out += U'\r';
    } else if (n == '\\') {
      out += U'\\';
    } else {
      out += U'\\';
      out += n;
    }
  }
  return out;
}

}  // namespace

std::u32string Regex::sub(const std::function<std::u32string(const Match&)>& replacement,
                          std::u32string_view text, std::size_t count) const {
  std::u32string out;
  std::size_t last = 0;
  std::size_t n = 0;
  for (const Match& m : find_all(text)) {
    if (count && n >= count) break;
    out.append(text.substr(last, m.start() - last));
    out += replacement(m);
    last = m.end();
    ++n;
  }
  out.append(text.substr(last));
  return out;
}

std::u32string Regex::sub(std::u32string_view replacement_template, std::u32string_view text,
                          std::size_t count) const {
  return sub([&](const Match& m) { return expand_template(replacement_template, m); }, text,
             count);
}

std::u32string Regex::subn(std::u32string_view replacement_template, std::u32string_view text,
                           std::size_t* n) const {
  std::size_t made = 0;
  auto out = sub(
      [&](const Match& m) {
        ++made;
        return expand_template(replacement_template, m);
      },
      text);
  if (n) *n = made;
  return out;
}

// Match

int Match::group_index(std::string_view name) const {
  int idx = re_ ? re_->group_index(name) : -1;
  if (idx < 0) throw std::invalid_argument("no such group: " + std::string(name));
  return idx;
}

int Match::group_count() const { return static_cast<int>(ovector_.size() / 2) - 1; }

std::size_t Match::start(int g) const {
  if (g < 0 || g > group_count()) throw std::out_of_range("no such group");
  return ovector_[2 * static_cast<std::size_t>(g)];
}

std::size_t Match::end(int g) const {
  if (g < 0 || g > group_count()) throw std::out_of_range("no such group");
  return ovector_[2 * static_cast<std::size_t>(g) + 1];
}

std::size_t Match::start(std::string_view name) const { return start(group_index(name)); }
std::size_t Match::end(std::string_view name) const { return end(group_index(name)); }

bool Match::matched(int g) const { return start(g) != npos; }
bool Match::matched(std::string_view name) const { return matched(group_index(name)); }

std::u32string Match::group(int g) const {
  if (!matched(g)) return {};
  return std::u32string(subject_.substr(start(g), end(g) - start(g)));
}

std::u32string Match::group(std::string_view name) const { return group(group_index(name)); }

std::optional<std::u32string> Match::group_opt(int g) const {
  if (!matched(g)) return std::nullopt;
  return group(g);
}

std::optional<std::u32string> Match::group_opt(std::string_view name) const {
  return group_opt(group_index(name));
}

}  // namespace ck::core
