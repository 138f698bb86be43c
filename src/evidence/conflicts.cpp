#include "evidence/conflicts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "evidence/claims.h"
#include "evidence/text_fold.h"

namespace ck::evidence {

namespace {

bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// Punctuation that ends the reach of an English negation.
bool is_clause_break(char32_t c) {
  return std::u32string_view(U",;:.!?()[]\"“”，；：。！？、（）").find(c) !=
         std::u32string_view::npos;
}

// Punctuation that ends the context of a number (commas too: "a of 45%, b of 30%").
bool is_context_break(char32_t c) {
  return std::u32string_view(U",;:!?()[]，；：。！？、（）").find(c) != std::u32string_view::npos;
}

std::u32string_view slice(std::u32string_view text, std::size_t begin, std::size_t end) {
  return text.substr(begin, end - begin);
}

// Verbs of permission read as one concept, so "not permitted" meets "accepts".
std::string concept_of(const std::string& key) {
  static const std::unordered_map<std::string, std::string> kSame = {
      {"allow", "permit"}, {"accept", "permit"}, {"允许", "permit"}, {"准许", "permit"},
      {"容许", "permit"},  {"许可", "permit"},   {"接受", "permit"}};
  const auto it = kSame.find(key);
  return it == kSame.end() ? key : it->second;
}

// ---- negation ---------------------------------------------------------------------------------

struct Negation {
  bool negated = false;
  std::size_t cue_begin = 0;
};

// A negation cue and the content terms it reaches; a term may be reached by more than one cue
// ("neither validated nor endorsed").
struct Cue {
  std::size_t begin = 0;
  std::vector<std::size_t> reach;
};

struct Side {
  std::u32string_view text;
  std::vector<Term> terms;
  std::vector<std::string> concepts;  // per term; empty for a term that is itself a cue
  std::vector<Negation> negation;     // per term, from the first cue reaching it
  std::vector<Cue> cues;
};

// An English negation cue; "not only", "no less", "no doubt", "No. 5" and "without having to"
// are not negations.
const core::Regex& english_cue() {
  static const core::Regex kCue(R"(\b(?:not(?!\s+(?:only|just|merely|least)\b))"
                                R"(|no(?!\s+(?:less|more|doubt|matter|sooner)\b)(?!\.\s*\d))"
                                R"(|never|cannot|none|neither|nor|nothing|nobody)"
                                R"(|without(?!\s+(?:having|needing)\s+to\b))"
                                R"(|[a-z]+n['’]t|fail(?:s|ed|ing)?\s+to|unable\s+to)\b)",
                                core::kIgnoreCase);
  return kCue;
}

// A contrast word between a cue and a term ends the cue's reach.
const core::Regex& contrast_word() {
  static const core::Regex kContrast(
      R"(\b(?:but|however|although|though|whereas|while|yet|instead|rather|except|unlike)\b)",
      core::kIgnoreCase);
  return kContrast;
}

constexpr std::size_t kEnglishReach = 4;  // content terms after a cue it negates

// Chinese cues, longest first so that 没有 wins over 没.
const std::vector<std::u32string>& chinese_cues() {
  static const std::vector<std::u32string> kCues = {
      U"并没有", U"并非", U"并不", U"并未", U"从未", U"从不", U"尚未", U"没有", U"无法", U"不能",
      U"不会",   U"不可", U"未能", U"未曾", U"不得", U"不再", U"不必", U"不需", U"无需", U"无须",
      U"毫无",   U"绝非", U"不",   U"未",   U"没",   U"无",   U"非",   U"否"};
  return kCues;
}

// Words holding a cue character that do not negate what follows (除非 "unless").
bool is_false_chinese_cue(std::u32string_view text, std::size_t cue_begin) {
  static const std::vector<std::u32string> kWords = {U"除非", U"莫非", U"无非",  U"是非",
                                                     U"要不", U"有无", U"不得不"};
  for (const auto& w : kWords) {
    for (std::size_t k = 0; k < w.size() && k <= cue_begin; ++k) {
      if (text.substr(cue_begin - k, w.size()) == w) return true;
    }
  }
  return false;
}

// Auxiliaries that may stand between a Chinese cue and the word it negates (不被允许, 不能够).
bool is_chinese_auxiliary(char32_t c) {
  return std::u32string_view(U"能会可被应该得再曾予以是需必须太很都也还均够").find(c) !=
         std::u32string_view::npos;
}

// The begin of a Chinese cue that ends at `end`, allowing two auxiliaries in between.
std::optional<std::size_t> chinese_cue_before(std::u32string_view text, std::size_t end) {
  while (end > 0 && core::is_space(text[end - 1])) --end;
  for (int skipped = 0; skipped <= 2 && end > 0; ++skipped) {
    for (const auto& cue : chinese_cues()) {
      if (end < cue.size() || text.substr(end - cue.size(), cue.size()) != cue) continue;
      const std::size_t begin = end - cue.size();
      if (!is_false_chinese_cue(text, begin)) return begin;
      break;
    }
    if (!is_chinese_auxiliary(text[end - 1])) break;
    --end;
  }
  return std::nullopt;
}

// A Chinese word that carries its own cue (非线性): the negated rest, at least two characters.
std::optional<std::string> chinese_negated_rest(std::u32string_view word) {
  static const std::unordered_set<std::u32string> kLexical = {U"无人机", U"不得不", U"无线电"};
  if (word.size() < 3 || !is_han(word[0]) || kLexical.contains(std::u32string(word))) return {};
  if (std::u32string_view(U"不未非无没").find(word[0]) == std::u32string_view::npos) return {};
  return core::to_utf8(word.substr(1));
}

Side read_side(std::u32string_view text) {
  Side side;
  side.text = text;
  side.terms = fold_terms(text);
  side.negation.resize(side.terms.size());
  side.concepts.reserve(side.terms.size());
  for (const Term& t : side.terms) side.concepts.push_back(concept_of(t.key));

  // English cues reach forward over a few content terms, up to a clause break or contrast word.
  const std::vector<core::Match> english = english_cue().find_all(text);
  for (const core::Match& m : english) {
    for (std::size_t i = 0; i < side.terms.size(); ++i) {
      if (side.terms[i].begin >= m.start() && side.terms[i].end <= m.end()) {
        side.concepts[i].clear();  // the cue itself ("not", "fails")
      }
    }
  }
  for (const core::Match& m : english) {
    Cue cue{m.start(), {}};
    std::size_t from = m.end();
    for (std::size_t i = 0; i < side.terms.size() && cue.reach.size() < kEnglishReach; ++i) {
      const Term& t = side.terms[i];
      if (t.end <= m.end() || side.concepts[i].empty()) continue;
      const std::u32string_view gap = slice(text, from, t.begin);
      if (std::any_of(gap.begin(), gap.end(), is_clause_break) ||
          contrast_word().search(gap).has_value()) {
        break;
      }
      if (!side.negation[i].negated) side.negation[i] = {true, cue.begin};
      cue.reach.push_back(i);
      from = t.end;
    }
    if (!cue.reach.empty()) side.cues.push_back(std::move(cue));
  }

  // Chinese cues attach to the word right after them. The word after that, when written flush
  // against it (没有显著提高), is negated too but does not count towards what the cue reaches.
  for (std::size_t i = 0; i < side.terms.size(); ++i) {
    const Term& t = side.terms[i];
    if (!is_han(text[t.begin])) continue;
    const std::u32string_view word = slice(text, t.begin, t.end);
    bool is_cue = false;
    for (const auto& cue : chinese_cues()) is_cue = is_cue || word == cue;
    if (is_cue) {
      side.concepts[i].clear();
      continue;
    }
    if (auto rest = chinese_negated_rest(word)) {
      side.concepts[i] = concept_of(*rest);
      side.negation[i] = {true, t.begin};
      side.cues.push_back(Cue{t.begin, {i}});
      continue;
    }
    if (auto cue = chinese_cue_before(text, t.begin)) {
      side.negation[i] = {true, *cue};
      side.cues.push_back(Cue{*cue, {i}});
      if (i + 1 < side.terms.size() && side.terms[i + 1].begin == t.end && is_han(text[t.end]) &&
          !side.negation[i + 1].negated) {
        side.negation[i + 1] = {true, *cue};
      }
    }
  }
  return side;
}

std::string phrase(std::u32string_view text, std::size_t begin, std::size_t end) {
  return core::to_utf8(core::strip(slice(text, begin, end)));
}

// The terms of `from` whose concept the other side has too.
std::vector<bool> shared_terms(const Side& from, const Side& other) {
  std::unordered_set<std::string> theirs;
  for (const auto& c : other.concepts) {
    if (!c.empty()) theirs.insert(c);
  }
  std::vector<bool> shared(from.terms.size());
  for (std::size_t i = 0; i < from.terms.size(); ++i) {
    shared[i] = !from.concepts[i].empty() && theirs.contains(from.concepts[i]);
  }
  return shared;
}

// The negating side's wording runs from its cue to the first shared term it reaches, and on over
// shared words written flush against it (没有显著提高); the other side's over the same concepts
// where they follow each other there too.
Conflict negation_conflict(const Side& negating, const std::vector<bool>& shared_n,
                           const Side& plain, std::size_t cue_begin, std::size_t first,
                           bool claim_negates) {
  std::size_t last = first;
  while (last + 1 < negating.terms.size() && shared_n[last + 1] &&
         negating.terms[last + 1].begin == negating.terms[last].end &&
         negating.negation[last + 1].negated &&
         negating.negation[last + 1].cue_begin == cue_begin) {
    ++last;
  }
  std::string negated_text = phrase(negating.text, cue_begin, negating.terms[last].end);

  std::string plain_text;
  for (std::size_t j = 0; j < plain.terms.size(); ++j) {
    if (plain.concepts[j] != negating.concepts[first] || plain.negation[j].negated) continue;
    std::size_t end = j;
    for (std::size_t k = first + 1; k <= last && end + 1 < plain.terms.size(); ++k) {
      if (plain.concepts[end + 1] != negating.concepts[k]) break;
      ++end;
    }
    plain_text = phrase(plain.text, plain.terms[j].begin, plain.terms[end].end);
    break;
  }
  if (claim_negates) return Conflict{"negation", negated_text, plain_text};
  return Conflict{"negation", plain_text, negated_text};
}

// A cue of one side that the other side does not answer, over content mostly shared with the
// other side, where the other side states a shared concept of its reach without negation. The
// other side answers a cue when it negates at least half of the shared concepts the cue reaches:
// then both say the same negation in other words ("requires no labels" / "does not require
// labels"). A cue reaching mostly unshared words negates something the other side does not
// talk about.
std::optional<Conflict> unanswered_negation(const Side& negating, const Side& other,
                                            bool claim_negates) {
  const std::vector<bool> shared = shared_terms(negating, other);
  std::unordered_set<std::string> negated_there, plain_there;
  for (std::size_t j = 0; j < other.terms.size(); ++j) {
    if (other.concepts[j].empty()) continue;
    (other.negation[j].negated ? negated_there : plain_there).insert(other.concepts[j]);
  }
  for (const Cue& cue : negating.cues) {
    std::size_t shared_count = 0, answered = 0;
    for (std::size_t i : cue.reach) {
      if (!shared[i]) continue;
      ++shared_count;
      answered += negated_there.contains(negating.concepts[i]) ? 1 : 0;
    }
    if (shared_count == 0 || 2 * shared_count <= cue.reach.size() || 2 * answered >= shared_count) {
      continue;
    }
    for (std::size_t i : cue.reach) {
      if (shared[i] && plain_there.contains(negating.concepts[i])) {
        return negation_conflict(negating, shared, other, cue.begin, i, claim_negates);
      }
    }
  }
  return std::nullopt;
}

std::optional<Conflict> find_negation(const Side& claim, const Side& passage) {
  if (auto c = unanswered_negation(claim, passage, true)) return c;
  return unanswered_negation(passage, claim, false);
}

// ---- numbers ----------------------------------------------------------------------------------

struct Number {
  double value = 0;
  bool percent = false;
  std::size_t begin = 0, end = 0;  // the number with its percent sign
  std::set<std::string> context;   // content keys around it in the same clause
};

// A decimal number with an optional percent sign or word. The letters before it exclude names
// and labels ("GPT-4", "x1", "v2.3").
const core::Regex& number_pattern() {
  static const core::Regex kNumber(R"((?<![A-Za-z0-9_.,])(?<![A-Za-z]-))"
                                   R"((\d{1,3}(?:,\d{3})+|\d+)(?:\.(\d+))?(?![A-Za-z0-9_]))"
                                   R"((?:\s?(%|％|percent\b|per\s+cent\b|个百分点))?)",
                                   core::kIgnoreCase);
  return kNumber;
}

// What a label number follows: figures, tables, sections, equations, pages, items.
const core::Regex& label_before() {
  static const core::Regex kLabel(
      R"((?:\b(?:figs?|figures?|listings?|tab|tables?|sec|sections?|ch|chapters?|eqs?)"
      R"(|equations?|theorems?|thm|lemmas?|algorithms?|alg|appendix|pages?|p|pp|refs?|steps?)"
      R"(|examples?|definitions?|def|corollary|propositions?|prop|parts?|lines?|vol|no|items?)"
      R"(|cases?|remarks?|exercises?|problems?|questions?|stages?|phases?|versions?|v|rf)[.:]?)"
      R"(|[图表式第章节例])\s*$)",
      core::kIgnoreCase);
  return kLabel;
}

// What a label number precedes in Chinese (第3章, 3页).
const core::Regex& label_after() {
  static const core::Regex kLabel(R"(\s*[章节页条款项])");
  return kLabel;
}

// Inside a citation bracket of numbers only: "[3]", "[4, 7-9]".
bool in_citation_bracket(std::u32string_view text, std::size_t begin, std::size_t end) {
  auto is_list_char = [](char32_t c) {
    return core::is_decimal_digit(c) || c == U',' || c == U' ' || c == U'-' || c == U'–' ||
           c == U';';
  };
  std::size_t open = begin;
  while (open > 0 && is_list_char(text[open - 1])) --open;
  std::size_t close = end;
  while (close < text.size() && is_list_char(text[close])) ++close;
  return open > 0 && close < text.size() && text[open - 1] == U'[' && text[close] == U']';
}

double number_value(const std::u32string& whole, const std::u32string& fraction) {
  double v = 0;
  for (char32_t c : whole) {
    const int d = core::digit_value(c);
    if (d >= 0) v = v * 10 + d;
  }
  double scale = 0.1;
  for (char32_t c : fraction) {
    const int d = core::digit_value(c);
    if (d >= 0) v += d * scale, scale /= 10;
  }
  return v;
}

// Up to three content keys before and after a number, within its clause.
std::set<std::string> number_context(const Side& side, std::size_t begin, std::size_t end) {
  constexpr std::size_t kEachWay = 3;
  std::set<std::string> keys;
  auto is_word = [](const std::string& key) {
    return !key.empty() && !core::is_decimal_digit(static_cast<unsigned char>(key[0]));
  };
  std::size_t after = 0;
  std::size_t from = end;
  for (std::size_t i = 0; i < side.terms.size() && after < kEachWay; ++i) {
    const Term& t = side.terms[i];
    if (t.begin < end) continue;
    const auto gap = slice(side.text, from, t.begin);
    if (std::any_of(gap.begin(), gap.end(), is_context_break) ||
        gap.find(U". ") != std::u32string_view::npos) {
      break;
    }
    from = t.end;
    if (is_word(side.concepts[i])) keys.insert(side.concepts[i]), ++after;
  }
  std::size_t before = 0;
  std::size_t to = begin;
  for (std::size_t i = side.terms.size(); i-- > 0 && before < kEachWay;) {
    const Term& t = side.terms[i];
    if (t.end > begin) continue;
    const auto gap = slice(side.text, t.end, to);
    if (std::any_of(gap.begin(), gap.end(), is_context_break) ||
        gap.find(U". ") != std::u32string_view::npos) {
      break;
    }
    to = t.begin;
    if (is_word(side.concepts[i])) keys.insert(side.concepts[i]), ++before;
  }
  return keys;
}

// The numbers a sentence states about something: years, labels and citation marks left out.
std::vector<Number> stated_numbers(const Side& side) {
  std::vector<Number> numbers;
  const std::u32string_view text = side.text;
  for (const core::Match& m : number_pattern().find_all(text)) {
    const std::u32string whole = m.group(1);
    const bool has_fraction = m.matched(2);
    const bool percent = m.matched(3);
    const std::size_t begin = m.start(), end = m.end();
    const double value = number_value(whole, m.group(2));
    const bool plain_integer = !has_fraction && !percent;
    if (plain_integer && whole.size() == 4 && value >= 1800 && value <= 2099) continue;  // a year
    const std::size_t look = begin >= 16 ? begin - 16 : 0;
    if (label_before().search(slice(text, look, begin))) continue;
    if (!percent && label_after().match(text, has_fraction ? m.end(2) : m.end(1))) continue;
    if (in_citation_bracket(text, m.start(1), m.end(1))) continue;
    // An equation or item number alone in parentheses: "(3)".
    if (plain_integer && begin > 0 && end < text.size() && text[begin - 1] == U'(' &&
        text[end] == U')') {
      continue;
    }
    numbers.push_back(Number{value, percent, begin, end, number_context(side, begin, end)});
  }
  return numbers;
}

bool same_value(double a, double b) {
  return std::fabs(a - b) <= 1e-9 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

std::size_t context_overlap(const Number& a, const Number& b) {
  std::size_t n = 0;
  for (const auto& k : a.context) n += b.context.count(k);
  return n;
}

// A number of the claim that the passage does not hold, where the passage gives another number
// of the same kind (both percentages or neither) about a shared context word. Equal numbers are
// paired first, closest contexts first, so that a passage's "defaults to 3 ... from 3 to 6" still
// answers a claim's "defaults to 7 ... from 3 to 6".
std::optional<Conflict> find_number(const Side& claim, const Side& passage) {
  const std::vector<Number> in_claim = stated_numbers(claim);
  if (in_claim.empty()) return std::nullopt;
  const std::vector<Number> in_passage = stated_numbers(passage);

  struct Pair {
    std::size_t overlap, c, p;
  };
  std::vector<Pair> equal;
  for (std::size_t c = 0; c < in_claim.size(); ++c) {
    for (std::size_t p = 0; p < in_passage.size(); ++p) {
      if (same_value(in_claim[c].value, in_passage[p].value)) {
        equal.push_back({context_overlap(in_claim[c], in_passage[p]), c, p});
      }
    }
  }
  std::stable_sort(equal.begin(), equal.end(),
                   [](const Pair& a, const Pair& b) { return a.overlap > b.overlap; });
  std::vector<bool> claim_paired(in_claim.size()), passage_paired(in_passage.size());
  for (const Pair& e : equal) {
    if (claim_paired[e.c] || passage_paired[e.p]) continue;
    claim_paired[e.c] = passage_paired[e.p] = true;
  }

  for (std::size_t c = 0; c < in_claim.size(); ++c) {
    const Number& n = in_claim[c];
    const bool held = std::any_of(in_passage.begin(), in_passage.end(),
                                  [&](const Number& p) { return same_value(p.value, n.value); });
    if (claim_paired[c] || held) continue;
    const Number* best = nullptr;
    std::size_t best_overlap = 0;
    for (std::size_t p = 0; p < in_passage.size(); ++p) {
      if (passage_paired[p] || in_passage[p].percent != n.percent) continue;
      const std::size_t overlap = context_overlap(n, in_passage[p]);
      if (overlap > best_overlap) best = &in_passage[p], best_overlap = overlap;
    }
    if (best) {
      return Conflict{"number", phrase(claim.text, n.begin, n.end),
                      phrase(passage.text, best->begin, best->end)};
    }
  }
  return std::nullopt;
}

// The passage's sentence that shares the most concepts with the claim: a passage of several
// sentences may negate, or give a number for, something the claim does not restate.
std::u32string_view closest_sentence(const Side& claim, std::u32string_view passage) {
  std::unordered_set<std::string> wanted;
  for (const auto& c : claim.concepts) {
    if (!c.empty()) wanted.insert(c);
  }
  std::u32string_view best = passage;
  std::size_t best_count = 0;
  for (const Span& span : sentence_spans(passage)) {
    const std::u32string_view sentence = slice(passage, span.begin, span.end);
    std::unordered_set<std::string> found;
    for (const Term& t : fold_terms(sentence)) {
      const std::string c = concept_of(t.key);
      if (wanted.contains(c)) found.insert(c);
    }
    if (found.size() > best_count) best = sentence, best_count = found.size();
  }
  return best;
}

}  // namespace

std::vector<Conflict> find_conflicts(std::u32string_view claim, std::u32string_view passage) {
  std::vector<Conflict> conflicts;
  if (claim.empty() || passage.empty()) return conflicts;
  const Side c = read_side(claim);
  const Side p = read_side(closest_sentence(c, passage));
  if (auto n = find_negation(c, p)) conflicts.push_back(std::move(*n));
  if (auto n = find_number(c, p)) conflicts.push_back(std::move(*n));
  return conflicts;
}

}  // namespace ck::evidence
