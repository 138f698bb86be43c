/*
 * Turns the raw text of document pages into short passages. Each page goes through join_lines,
 * which rebuilds running text from hard line breaks; sentence_spans then finds the sentences,
 * add_windows cuts the overlong ones, and for_each_passage packs neighbouring pieces together. The
 * pieces are views into one page's joined string, so no passage crosses a page, and a view given
 * to the visitor dies with that page's turn. split_passages therefore copies each one out as
 * UTF-8.
 */
#include "evidence/passages.h"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "core/unicode.h"
#include "core/utf.h"
#include "evidence/claims.h"

namespace ck::evidence {

namespace {

// In code points: both the window length and the packing limit. A whole sentence of 301 to 420
// exceeds it and so forms a passage alone.
constexpr std::size_t kTarget = 300;
// A sentence up to this long stays whole rather than leaving a short tail window.
constexpr std::size_t kLongest = 420;

bool is_hyphen(char32_t c) { return c == U'-' || c == U'\u00AD' || c == U'\u2010'; }

bool is_han_or_kana(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return U_SUCCESS(status) && (script == USCRIPT_HAN || script == USCRIPT_HIRAGANA ||
                               script == USCRIPT_KATAKANA || script == USCRIPT_HANGUL);
}

bool is_cjk_punct(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFF65);
}

bool joins_tight(char32_t before, char32_t after) {
  return (is_han_or_kana(before) || is_cjk_punct(before)) &&
         (is_han_or_kana(after) || is_cjk_punct(after));
}

// Cuts [begin, end) into windows of about kTarget code points, at a space where there is one.
void add_windows(std::u32string_view text, std::size_t begin, std::size_t end,
                 std::vector<std::u32string_view>& out) {
  // More than 420 remain here, so the cut at 300 stays in range and leaves a tail of over 120. An
  // unspaced run of 1000 gives 300, 300 and 400.
  while (end - begin > kLongest) {
    std::size_t cut = begin + kTarget;
    // Backs up at most half a window; with no space there, as in Chinese text, the cut stays at
    // kTarget.
    std::size_t space = cut;
    while (space > begin + kTarget / 2 && !core::is_space(text[space])) --space;
    if (core::is_space(text[space])) cut = space;
    out.push_back(text.substr(begin, cut - begin));
    begin = cut;
    while (begin < end && core::is_space(text[begin])) ++begin;
  }
  if (begin < end) out.push_back(text.substr(begin, end - begin));
}

// Whether the word that ends `out` (with its line-end hyphen) already holds a hyphen.
bool is_compound(const std::u32string& out) {
  // Starts before the final hyphen, so `out` must not be empty. "state-of-the-" meets a hyphen
  // after "the"; "evi-" runs out of letters.
  for (std::size_t k = out.size() - 1; k-- > 0;) {
    if (is_hyphen(out[k])) return true;
    if (!core::is_alpha(out[k])) return false;
  }
  return false;
}

}  // namespace

std::u32string join_lines(std::u32string_view page) {
  std::u32string out;
  out.reserve(page.size());
  bool pending_break = false;  // a line break seen, not yet written
  bool blank_line = false;
  for (std::size_t i = 0; i < page.size(); ++i) {
    const char32_t c = page[i];
    if (c == U'\n' || c == U'\r') {
      if (c == U'\n') {
        // Spaces leave pending_break set, so a line holding only spaces counts as blank too.
        if (pending_break) blank_line = true;
        pending_break = true;
      }
      continue;
    }
    if (core::is_space(c)) {
      if (!pending_break && !out.empty() && out.back() != U' ' && out.back() != U'\n') {
        out.push_back(U' ');
      }
      continue;
    }
    // Breaks are written only once a visible character follows, so those at either end of the page
    // vanish.
    if (pending_break && !out.empty()) {
      while (!out.empty() && out.back() == U' ') out.pop_back();
      if (blank_line) {
        out += U"\n\n";
      } else if (out.size() >= 2 && is_hyphen(out.back()) && core::is_alpha(out[out.size() - 2])) {
        // "evi-\ndence" loses its hyphen; "state-of-the-\nart" and "Smith-\nJones" keep theirs.
        if (core::is_alpha(c) && !core::is_upper(c) && !is_compound(out)) out.pop_back();
      } else if (!out.empty() && !joins_tight(out.back(), c)) {
        out.push_back(U' ');
      }
    }
    pending_break = false;
    blank_line = false;
    out.push_back(c);
  }
  while (!out.empty() && core::is_space(out.back())) out.pop_back();
  return out;
}

void for_each_passage(const std::vector<std::string>& page_texts,
                      const std::function<void(int page, std::u32string_view text)>& visit) {
  std::vector<std::u32string_view> pieces;
  for (std::size_t p = 0; p < page_texts.size(); ++p) {
    const std::u32string text = join_lines(core::to_u32(page_texts[p]));
    pieces.clear();
    for (const Span& s : sentence_spans(text)) add_windows(text, s.begin, s.end, pieces);
    // Pack consecutive pieces while they fit and no blank line lies between them.
    const int page = static_cast<int>(p) + 1;
    std::size_t i = 0;
    while (i < pieces.size()) {
      const char32_t* first = pieces[i].data();
      const char32_t* last = first + pieces[i].size();
      std::size_t j = i + 1;
      for (; j < pieces.size(); ++j) {
        const char32_t* next_end = pieces[j].data() + pieces[j].size();
        // The length includes the gaps: pieces of 120, 100 and 90 with single spaces reach 221,
        // then 312, so the third starts a new passage.
        if (static_cast<std::size_t>(next_end - first) > kTarget) break;
        // join_lines writes a newline only for a blank line, so one in the gap marks a paragraph's
        // end.
        if (std::u32string_view(last, static_cast<std::size_t>(pieces[j].data() - last))
                .find(U'\n') != std::u32string_view::npos) {
          break;
        }
        last = next_end;
      }
      visit(page, std::u32string_view(first, static_cast<std::size_t>(last - first)));
      i = j;
    }
  }
}

std::vector<Passage> split_passages(const std::vector<std::string>& page_texts) {
  std::vector<Passage> passages;
  for_each_passage(page_texts, [&](int page, std::u32string_view text) {
    passages.push_back(Passage{page, core::to_utf8(text)});
  });
  return passages;
}

}  // namespace ck::evidence
