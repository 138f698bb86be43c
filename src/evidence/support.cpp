#include "evidence/support.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "core/regex.h"
#include "core/utf.h"
#include "evidence/text_fold.h"

namespace ck::evidence {

namespace {

constexpr std::size_t kKeptPassages = 3;
// Share of a passage's score that comes from its BM25 rank among the hits rather than from
// the claim's terms: enough to order passages of equal coverage, never to lift one a level.
constexpr double kBm25Share = 0.08;
// Share that comes from the claim's neighbouring words standing near each other in the passage:
// a little credit for wording kept, not so much that a paraphrase in other order loses a level.
constexpr double kPairShare = 0.10;
// How much more a claim term that none of the hits holds weighs than one all of them hold.
constexpr double kRarityBonus = 0.5;
constexpr double kFramingWeight = 0.25;

bool is_han(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x20000 && c <= 0x2FFFF);
}

// The citation marks of a citing sentence: they name the source, not what it says, and the
// source's own text seldom holds them. Bracketed numbers "[12]", "[3, 5-7]"; a parenthesis holding
// a year "(Smith, 2020)"; "Smith et al."; "Smith and Jones" before a bracket; Chinese "等人" before
// a bracket.
const core::Regex& citation_mark() {
  static const core::Regex kMark(
      R"(\[[\d\s,;–\-]+\])"
      R"(|[(（][^()（）]{0,80}?\b(?:1[89]\d\d|20\d\d)[a-z]?\b[^()（）]{0,40}[)）])"
      R"(|\b\p{Lu}[\p{L}'’\-]+\s+et\s+al\.?)"
      R"(|\b\p{Lu}[\p{L}'’\-]+\s+(?:and|&)\s+\p{Lu}[\p{L}'’\-]+(?=\s*[(\[]))"
      R"(|等人(?=\s*[(（\[]))");
  return kMark;
}

// The claim with its citation marks blanked out, so positions stay as they were.
std::u32string without_citation_marks(std::u32string_view claim) {
  std::u32string text(claim);
  for (const core::Match& m : citation_mark().find_all(claim)) {
    std::fill(text.begin() + static_cast<std::ptrdiff_t>(m.start()),
              text.begin() + static_cast<std::ptrdiff_t>(m.end()), U' ');
  }
  return text;
}

bool is_number_key(const std::string& key) {
  return !key.empty() && key[0] >= '0' && key[0] <= '9';
}

// The verbs a citing sentence frames its source with ("Smith reports that ..."), folded: they say
// who said it, not what the source has to hold.
const std::unordered_set<std::string>& framing_words() {
  static const std::unordered_set<std::string> kWords = {
      "report",  "show",      "note",   "state",    "stress",  "find",    "found",
      "suggest", "argu",      "claim",  "demonstr", "propos",  "observ",  "describ",
      "accord",  "warn",      "point",  "indic",    "conclud", "mention", "explain",
      "emphas",  "highlight", "remark", "指出",     "认为",    "表明",    "发现",
      "提出",    "报道",      "显示",   "证明",     "根据",    "强调",    "研究"};
  return kWords;
}

// Longer words are rarer and say more; a stated number is the most specific term of all, a year
// the least (a citing sentence repeats the cited year that the source's body seldom does).
double term_weight(const std::string& key) {
  if (is_number_key(key)) {
    const bool year = key.size() == 4 &&
                      (key.starts_with("19") || key.starts_with("20") || key.starts_with("18"));
    return year ? 0.5 : 2.0;
  }
  if (framing_words().contains(key)) return kFramingWeight;
  const std::u32string cps = core::to_u32(key);
  if (!cps.empty() && is_han(cps[0])) return cps.size() == 1 ? 0.5 : cps.size() == 2 ? 1.0 : 1.3;
  return std::clamp(0.4 + 0.15 * static_cast<double>(cps.size()), 0.5, 1.8);
}

struct ClaimTerms {
  std::vector<std::pair<std::size_t, std::size_t>> pairs;  // neighbouring terms, by index in keys
  std::vector<std::string> keys;                           // distinct, in claim order
  std::vector<double> weights;
  double total = 0.0;
};

// Terms found in many of the hits are common in this source and weigh less than those found in
// few.
ClaimTerms weigh_claim(std::u32string_view claim,
                       const std::vector<std::unordered_set<std::string>>& hit_keys) {
  ClaimTerms ct;
  std::unordered_map<std::string, std::size_t> seen;
  std::size_t prev = static_cast<std::size_t>(-1);
  for (Term& t : fold_terms(claim)) {
    auto [it, fresh] = seen.emplace(t.key, ct.keys.size());
    if (fresh) ct.keys.push_back(std::move(t.key));
    if (prev != static_cast<std::size_t>(-1) && prev != it->second)
      ct.pairs.emplace_back(prev, it->second);
    prev = it->second;
  }
  const double n = static_cast<double>(hit_keys.size());
  for (const std::string& key : ct.keys) {
    double df = 0;
    for (const auto& keys : hit_keys) df += keys.contains(key) ? 1 : 0;
    const double rarity = n > 0 ? 1.0 + kRarityBonus * (1.0 - df / n) : 1.0;
    ct.weights.push_back(term_weight(key) * rarity);
    ct.total += ct.weights.back();
  }
  return ct;
}

double coverage(const ClaimTerms& ct, const std::unordered_set<std::string>& passage_keys) {
  if (ct.total <= 0) return 0.0;
  double found = 0;
  for (std::size_t i = 0; i < ct.keys.size(); ++i) {
    if (passage_keys.contains(ct.keys[i])) found += ct.weights[i];
  }
  return found / ct.total;
}

// Share of the claim's neighbouring term pairs that stand within two words of each other in the
// passage too.
double pair_coverage(const ClaimTerms& ct, const std::vector<Term>& passage_terms) {
  std::unordered_set<std::string> near;
  for (std::size_t i = 0; i < passage_terms.size(); ++i) {
    for (std::size_t j = i + 1; j < passage_terms.size() && j <= i + 2; ++j) {
      near.insert(passage_terms[i].key + '\x1f' + passage_terms[j].key);
      near.insert(passage_terms[j].key + '\x1f' + passage_terms[i].key);
    }
  }
  double found = 0, total = 0;
  for (const auto& [a, b] : ct.pairs) {
    const double w = ct.weights[a] + ct.weights[b];
    total += w;
    if (near.contains(ct.keys[a] + '\x1f' + ct.keys[b])) found += w;
  }
  return total > 0 ? found / total : 0.0;
}

double round3(double v) { return std::round(v * 1000.0) / 1000.0; }

std::vector<std::pair<std::size_t, std::size_t>> marks_of(
    const std::vector<Term>& passage_terms, const std::unordered_set<std::string>& claim_keys) {
  std::vector<std::pair<std::size_t, std::size_t>> marks;
  for (const Term& t : passage_terms) {
    if (!claim_keys.contains(t.key)) continue;
    if (!marks.empty() && t.begin <= marks.back().second) {
      marks.back().second = std::max(marks.back().second, t.end);
    } else {
      marks.emplace_back(t.begin, t.end);
    }
  }
  return marks;
}

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> claim_term_marks(std::u32string_view claim,
                                                                  std::u32string_view passage) {
  std::unordered_set<std::string> keys;
  for (Term& t : fold_terms(without_citation_marks(claim))) keys.insert(std::move(t.key));
  return marks_of(fold_terms(passage), keys);
}

std::string support_level(double best_score, bool has_conflict) {
  // A passage that says the opposite of the claim still shows the source discusses it, so
  // the claim keeps at most "partial": it needs a reader's look, not a pass.
  if (best_score >= kSupportedScore && !has_conflict) return "supported";
  if (best_score >= kPartialScore) return "partial";
  return "unsupported";
}

Support grade_support(std::u32string_view claim, const std::vector<Hit>& hits, SourceState state) {
  Support support;
  if (state == SourceState::kNoSource) {
    support.level = "no_source";
    return support;
  }
  if (state == SourceState::kNoText) {
    support.level = "no_text";
    return support;
  }
  // With a text layer and no hit, the source holds nothing of the claim: unsupported, score 0.

  const std::u32string claim_text = without_citation_marks(claim);
  std::vector<std::u32string> texts;
  std::vector<std::vector<Term>> hit_terms;
  std::vector<std::unordered_set<std::string>> hit_keys;
  double best_bm25 = 0;
  for (const Hit& h : hits) {
    texts.push_back(core::to_u32(h.text));
    hit_terms.push_back(fold_terms(texts.back()));
    std::unordered_set<std::string> keys;
    for (const Term& t : hit_terms.back()) keys.insert(t.key);
    hit_keys.push_back(std::move(keys));
    best_bm25 = std::max(best_bm25, std::fabs(h.bm25));
  }
  const ClaimTerms ct = weigh_claim(claim_text, hit_keys);
  const std::unordered_set<std::string> claim_keys(ct.keys.begin(), ct.keys.end());

  std::vector<double> scores;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    // FTS5 ranks by a negative BM25; by magnitude the share reads the same whichever sign the
    // index hands out.
    const double bm25_share = best_bm25 > 0 ? std::fabs(hits[i].bm25) / best_bm25 : 0.0;
    const double terms = coverage(ct, hit_keys[i]);
    const double pairs = ct.pairs.empty() ? terms : pair_coverage(ct, hit_terms[i]);
    const double s =
        (1.0 - kBm25Share - kPairShare) * terms + kPairShare * pairs + kBm25Share * bm25_share;
    scores.push_back(std::clamp(s, 0.0, 1.0));
  }
  std::vector<std::size_t> order(hits.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  if (order.size() > kKeptPassages) order.resize(kKeptPassages);

  for (std::size_t i : order) {
    const Hit& h = hits[i];
    support.passages.push_back(ScoredPassage{h.doc.pool, h.doc.file, h.page, h.text,
                                             round3(scores[i]),
                                             marks_of(hit_terms[i], claim_keys)});
  }
  support.score = order.empty() ? 0.0 : round3(scores[order.front()]);
  // A passage below "partial" shares too little with the claim for a difference in negation or
  // numbers to mean the two disagree.
  if (!order.empty() && support.score >= kPartialScore) {
    support.conflicts = find_conflicts(claim_text, texts[order.front()]);
  }
  support.level = support_level(support.score, !support.conflicts.empty());
  return support;
}

core::Json support_json(const Support& support) {
  core::Json passages = core::Json::array();
  for (const ScoredPassage& p : support.passages) {
    core::Json marks = core::Json::array();
    for (const auto& [b, e] : p.marks) marks.push_back(core::Json::array({b, e}));
    core::Json row = core::Json::object();
    row["pool"] = p.pool;
    row["file"] = p.file;
    row["page"] = p.page;
    row["text"] = p.text;
    row["score"] = p.score;
    row["marks"] = std::move(marks);
    passages.push_back(std::move(row));
  }
  core::Json conflicts = core::Json::array();
  for (const Conflict& c : support.conflicts) {
    core::Json row = core::Json::object();
    row["kind"] = c.kind;
    row["claim"] = c.claim;
    row["passage"] = c.passage;
    conflicts.push_back(std::move(row));
  }
  core::Json out = core::Json::object();
  out["level"] = support.level;
  out["score"] = support.score;
  out["passages"] = std::move(passages);
  out["conflicts"] = std::move(conflicts);
  return out;
}

}  // namespace ck::evidence
