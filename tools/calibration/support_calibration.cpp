// Calibration of claim support on real typeset documents (Debian's texlive-publishers-doc).
//
// About forty documents are read page by page, cut into passages and put in a passage index.
// From each, claims of known label are made out of its own sentences:
//   supported    a real sentence lightly paraphrased (clauses swapped, a word dropped, a synonym)
//   partial      half of a real sentence, the other half words of a sentence of another document
//   unsupported  a sentence of another document
//   negation     a real sentence with "not" inserted after its first auxiliary, or its negation
//                removed
//   number       a real sentence with one of its stated numbers changed
// Hand-written claims against named documents (support_claims.tsv beside this file) join them.
// Every claim is searched within its own document and graded; the tool then picks the two
// thresholds that best separate the three levels on the even-numbered documents, reports
// precision and recall per level at those and at the compiled-in thresholds on the odd-numbered
// ones, on everything and on the hand-written claims alone, and the precision and recall of
// conflicts.
//
// Usage: ck_support_calibration [--docs N] [--dump] [--root DIR] [--claims FILE]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "evidence/claims.h"
#include "evidence/passage_index.h"
#include "evidence/passages.h"
#include "evidence/support.h"
#include "evidence/text_fold.h"
#include "intake/pdf_text.h"

namespace {

namespace fs = std::filesystem;
using namespace ck;

// Both the claims and the passage index see just these first pages, since load stores no others.
constexpr int kMaxPages = 14;
// Below this a document supplies no synthetic claims and lends no sentences to others. Documents
// named by hand-written claims are still loaded and indexed.
constexpr std::size_t kMinSentences = 40;
constexpr std::size_t kHitLimit = 10;
// These spellings are compared with the level strings grade_support returns and with the labels of
// the claims, so all three have to agree.
const char* const kLevels[] = {"supported", "partial", "unsupported"};

struct Document {
  std::string rel;  // path under the root
  fs::path path;
  std::vector<std::string> pages;
  std::vector<std::u32string> sentences;  // clean prose sentences
  std::u32string folded_text;             // lower-cased words joined by one space, for overlaps
  std::string package;                    // first two path components
};

// doc is an index into the vector of documents, which must not be reordered once claims exist.
// hand marks the claims read from the file.
struct Claim {
  std::size_t doc;
  std::string label;  // supported | partial | unsupported | negation | number
  std::u32string text;
  bool hand = false;
};

// The outcome for the claim at the same index. best and conflict_text serve the --dump output; the
// figures use the other fields.
struct Result {
  std::string level;
  double score = 0;
  std::vector<std::string> conflict_kinds;
  std::string best;
  std::string conflict_text;
};

// A claim with a flipped negation or altered number still shares nearly all its words with its
// source but contradicts it, so the level tables expect "partial" for it.
std::string expected_level(const std::string& label) {
  if (label == "negation" || label == "number") return "partial";
  return label;
}

bool is_conflict_label(const std::string& label) {
  return label == "negation" || label == "number";
}

// Runs of other characters shrink to one space, with none at the start: "Re-use it." becomes "re
// use it " with a trailing space.
std::u32string lowered_words(std::u32string_view text) {
  std::u32string out;
  bool space = true;
  for (char32_t c : core::to_lower(text)) {
    if (core::is_alnum(c)) {
      out.push_back(c);
      space = false;
    } else if (!space) {
      out.push_back(U' ');
      space = true;
    }
  }
  return out;
}

// Running English prose: 10-45 words, starts with a capital, ends with a full stop, mostly
// letters, no markup, code or filler text.
bool is_prose(std::u32string_view s) {
  // The last alternative catches three single letters in a row, as in "a b c", typical of formulas
  // and letter-spaced headings.
  static const core::Regex kBad(
      R"([\\{}=_@<>|^~#$]|https?:|www\.|lorem|ipsum|dolor|\.\.\.|\b[A-Za-z]\s[A-Za-z]\s[A-Za-z]\b)",
      core::kIgnoreCase);
  static const core::Regex kCommon(
      R"(\b(?:the|of|and|to|in|is|that|for|with|as|are|this|be|by|on|it|can|which)\b)",
      core::kIgnoreCase);
  const auto words = core::split_whitespace(s);
  // Also guarantees that s is not empty before front() and back() are called on it.
  if (words.size() < 10 || words.size() > 45) return false;
  if (!core::is_upper(s.front()) || s.back() != U'.') return false;
  if (kBad.search(s)) return false;
  std::size_t letters = 0, other = 0;
  for (char32_t c : s) {
    if (core::is_space(c)) continue;
    (core::is_alpha(c) ? letters : other)++;
  }
  // At least six letters for every other visible character: with 60 letters, 10 others pass and 11
  // do not.
  if (letters < 6 * other) return false;
  // At least one word in eight must be a common English one: 16 words need two of them, 17 need
  // three. This drops lists of names and text in other languages.
  if (kCommon.find_all(s).size() * 8 < words.size()) return false;
  return ck::evidence::fold_terms(s).size() >= 6;
}

// Returns nothing when the PDF cannot be read, leaving it to the caller to skip it. A document
// without any prose sentence is still returned.
std::optional<Document> load(const fs::path& root, const fs::path& path) {
  Document d;
  d.path = path;
  d.rel = fs::relative(path, root).string();
  // Finds the second slash: "a/b/c.pdf" belongs to package "a/b". With a single slash there is
  // none, and the whole relative path serves as the package.
  const auto slash = d.rel.find('/', d.rel.find('/') + 1);
  d.package = d.rel.substr(0, slash);
  try {
    d.pages = intake::read_pdf_text(path, nullptr, kMaxPages)->pages;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A sentence repeated across pages, such as a notice, is kept once, so that it is not drawn more
  // often than the others.
  std::set<std::u32string> seen;
  for (const std::string& page : d.pages) {
    // Pages are joined one at a time, so a sentence that runs over a page break is not put back
    // together.
    const std::u32string joined = evidence::join_lines(core::to_u32(page));
    for (const evidence::Span& span : evidence::sentence_spans(joined)) {
      std::u32string s = joined.substr(span.begin, span.end - span.begin);
      // The set receives its copy before the string is moved into the document; the order within
      // this line matters.
      if (is_prose(s) && seen.insert(s).second) d.sentences.push_back(std::move(s));
    }
    d.folded_text += lowered_words(joined);
    d.folded_text += U' ';
  }
  return d;
}

// Whether eight words running in `sentence` appear in the document: boilerplate shared between
// templates must not count as "from another document".
bool shares_a_run(const Document& d, std::u32string_view sentence) {
  const auto words = core::split_whitespace(lowered_words(sentence));
  constexpr std::size_t kRun = 8;
  // A sentence of fewer than eight words never enters the loop and counts as not shared.
  for (std::size_t i = 0; i + kRun <= words.size(); ++i) {
    // The spaces around the run, and the one put before the text, force whole-word matches: " art
    // of ..." is not found inside "smart of ...".
    std::u32string run = U" ";
    for (std::size_t k = i; k < i + kRun; ++k) run += words[k] + U" ";
    if ((U" " + d.folded_text).find(run) != std::u32string::npos) return true;
  }
  return false;
}

std::vector<std::u32string> words_of(std::u32string_view s) { return core::split_whitespace(s); }

std::u32string join_words(const std::vector<std::u32string>& w) {
  std::u32string out;
  for (const auto& x : w) {
    if (!out.empty()) out += U' ';
    out += x;
  }
  return out;
}

// Handles a to z alone; a sentence that starts with another character is left as it is.
std::u32string sentence_case(std::u32string s) {
  if (!s.empty() && s[0] >= U'a' && s[0] <= U'z') s[0] = s[0] - U'a' + U'A';
  return s;
}

// A negation (or a word of one: "don't") that a cut must not separate from what it negates.
bool is_negation_word(std::u32string_view word) {
  // Trailing punctuation is allowed, so "not," counts, and both the straight and the typographic
  // apostrophe are accepted.
  static const core::Regex kNegation(
      R"(^(?:not|no|never|cannot|none|neither|nor|without|nothing|nobody|unable|\w+n['’]t)\W*$)",
      core::kIgnoreCase);
  return kNegation.search(word).has_value();
}

bool has_negation(std::u32string_view sentence) {
  for (const auto& w : core::split_whitespace(sentence)) {
    if (is_negation_word(w)) return true;
  }
  return false;
}

// ---- claim makers -----------------------------------------------------------------------------

class Maker {
 public:
  // All random choices come from this one generator, so a fixed seed repeats the same claims on
  // the same documents. Adding or removing a single pick shifts every claim made after it.
  explicit Maker(unsigned seed) : rng_(seed) {}

  // Gives an index from 0 to n - 1. n must not be 0, as n - 1 would wrap round to the largest
  // value.
  std::size_t pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }

  // Clauses swapped at a comma (or a late preposition), one longer word dropped, one synonym.
  std::u32string paraphrase(std::u32string_view sentence) {
    // Relies on a sentence that passed is_prose: it ends in a full stop, which is put back at the
    // end, and has at least ten words.
    std::u32string s(sentence.substr(0, sentence.size() - 1));  // without the full stop
    std::vector<std::u32string> w = words_of(s);
    // Swap around the comma nearest the middle, or move a prepositional tail to the front.
    std::size_t cut = 0, best = w.size();
    // The bounds leave at least three words on both sides of the comma. A comma followed by a
    // negation is passed over, since swapping there would tear the negation from its clause.
    for (std::size_t i = 2; i + 3 < w.size(); ++i) {
      if (w[i].back() == U',' && !is_negation_word(w[i + 1])) {
        // The distance is taken from the larger side because the values are unsigned. In twelve
        // words with commas after words 3 and 7 (from 0), the distances are 3 and 1, so the second
        // clause starts at word 8.
        const std::size_t d = i > w.size() / 2 ? i - w.size() / 2 : w.size() / 2 - i;
        if (d < best) best = d, cut = i + 1;
      }
    }
    if (cut == 0) {
      static const std::set<std::u32string> kPrep = {U"in", U"on",   U"for",   U"with",
                                                     U"by", U"from", U"using", U"through"};
      // Starts at the middle, so the index is at least 5 here and w[i - 1] exists. At least two
      // words must follow the preposition, to move a phrase rather than a stray word.
      for (std::size_t i = w.size() / 2; i + 2 < w.size(); ++i) {
        if (kPrep.contains(w[i]) && !is_negation_word(w[i - 1])) {
          cut = i;
          break;
        }
      }
    }
    if (cut > 0) {
      std::vector<std::u32string> head(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(cut));
      std::vector<std::u32string> tail(w.begin() + static_cast<std::ptrdiff_t>(cut), w.end());
      // The clauses trade punctuation: the comma leaves the old first clause and goes to the end
      // of the new one. "In this class, the title is set by the author" becomes "the title is set
      // by the author, in this class"; the capital is restored further down.
      if (!head.empty() && head.back().back() == U',') head.back().pop_back();
      // A second capital marks an abbreviation such as "PDF", which keeps its case.
      if (!head.empty() && head.front().size() > 1 && !core::is_upper(head.front()[1])) {
        head.front()[0] = core::to_lower(std::u32string(1, head.front()[0]))[0];
      }
      tail.back() += U',';
      w = tail;
      w.insert(w.end(), head.begin(), head.end());
    }
    // Drop one word of five letters or more, never a negation.
    static const std::set<std::u32string> kNegations = {U"cannot",  U"never",   U"without",
                                                        U"nothing", U"neither", U"unable"};
    std::vector<std::size_t> long_words;
    for (std::size_t i = 1; i < w.size(); ++i) {
      // Requiring a letter at the end spares words that carry a comma, so the clause boundary
      // survives. Words with an apostrophe are spared because "doesn't" holds a negation; "not",
      // "no" and "none" are too short to qualify anyway.
      if (w[i].size() >= 5 && core::is_alpha(w[i].back()) &&
          !kNegations.contains(core::to_lower(w[i])) && w[i].find(U'\'') == std::u32string::npos &&
          w[i].find(U'’') == std::u32string::npos) {
        long_words.push_back(i);
      }
    }
    if (!long_words.empty())
      w.erase(w.begin() + static_cast<std::ptrdiff_t>(long_words[pick(long_words.size())]));
    // Up to two synonyms.
    static const std::map<std::u32string, std::u32string> kSynonyms = {
        {U"use", U"employ"},
        {U"uses", U"employs"},
        {U"used", U"employed"},
        {U"show", U"demonstrate"},
        {U"shows", U"demonstrates"},
        {U"provide", U"offer"},
        {U"provides", U"offers"},
        {U"large", U"big"},
        {U"small", U"little"},
        {U"important", U"crucial"},
        {U"method", U"approach"},
        {U"methods", U"approaches"},
        {U"different", U"distinct"},
        {U"example", U"instance"},
        {U"describe", U"present"},
        {U"describes", U"presents"},
        {U"obtain", U"get"},
        {U"various", U"several"},
        {U"because", U"since"},
        {U"require", U"need"},
        {U"requires", U"needs"},
        {U"create", U"make"},
        {U"simple", U"easy"},
        {U"document", U"text"},
        {U"documents", U"texts"},
        {U"allows", U"lets"},
        {U"easily", U"readily"},
        {U"possible", U"feasible"},
        {U"user", U"reader"},
        {U"users", U"readers"},
        {U"following", U"next"},
        {U"file", U"source"},
        {U"files", U"sources"},
        {U"package", U"bundle"},
        {U"command", U"macro"},
        {U"commands", U"macros"},
        {U"should", U"ought to"},
        {U"must", U"has to"},
        {U"instead", U"rather"},
        {U"automatically", U"by itself"},
        {U"defined", U"specified"},
        {U"define", U"specify"},
        {U"include", U"contain"},
        {U"includes", U"contains"},
        {U"included", U"contained"},
        {U"placed", U"put"},
        {U"place", U"put"},
        {U"produce", U"generate"},
        {U"produces", U"generates"},
        {U"produced", U"generated"},
        {U"change", U"alter"},
        {U"changes", U"alters"},
        {U"changed", U"altered"},
        {U"common", U"usual"},
        {U"additional", U"extra"},
        {U"available", U"accessible"},
        {U"specific", U"particular"},
        {U"contain", U"hold"},
        {U"contains", U"holds"},
        {U"authors", U"writers"},
        {U"author", U"writer"},
        {U"paper", U"article"},
        {U"papers", U"articles"},
        {U"text", U"prose"},
        {U"page", U"sheet"},
        {U"pages", U"sheets"},
        {U"select", U"choose"},
        {U"selected", U"chosen"},
        {U"necessary", U"needed"},
        {U"however", U"yet"},
        {U"also", U"too"},
        {U"entire", U"whole"},
        {U"typeset", U"set"},
        {U"format", U"layout"},
        {U"style", U"manner"}};
    int replaced = 0;
    for (auto& word : w) {
      const auto it = kSynonyms.find(word);
      // Words must match exactly, in lower case and without punctuation, so "Use" and "file,"
      // stay. A known word is replaced with a chance of two in three, and the generator is not
      // touched once two have been replaced.
      if (it != kSynonyms.end() && replaced < 2 && pick(3) > 0) {
        word = it->second;
        ++replaced;
      }
    }
    std::u32string out = sentence_case(join_words(w)) + U".";
    // Half the claims are framed as a citing sentence frames its source.
    static const std::vector<std::u32string> kFrames = {
        U"As reported in [12], ", U"Smith et al. (2019) note that ",
        U"Previous work [4] states that ", U"According to Lee and Park (2021), ",
        U"It has been shown [7] that "};
    if (pick(2) == 0) {
      // The sentence now continues after the frame, so its capital goes, except where a second
      // capital shows an abbreviation.
      if (out.size() > 1 && core::is_upper(out[0]) && !core::is_upper(out[1])) {
        out[0] = core::to_lower(std::u32string(1, out[0]))[0];
      }
      out = kFrames[pick(kFrames.size())] + out;
    }
    return out;
  }

  // Half of the sentence's words, the other half from a sentence of another document.
  std::u32string half_mixed(std::u32string_view sentence, std::u32string_view other) {
    std::vector<std::u32string> w = words_of(sentence.substr(0, sentence.size() - 1));
    std::vector<std::u32string> o = words_of(other.substr(0, other.size() - 1));
    // Rounds down: of eleven words, the first five or the last five are kept, each with an even
    // chance.
    const std::size_t half = w.size() / 2;
    std::vector<std::u32string> mine;
    if (pick(2) == 0) {
      mine.assign(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(half));
    } else {
      mine.assign(w.begin() + static_cast<std::ptrdiff_t>(w.size() - half), w.end());
    }
    // Takes the end of the other sentence, as many words as were kept here or all it has. With 30
    // words against 12, fifteen are kept and all twelve are added, so the share can fall below
    // half.
    const std::size_t take = std::min(o.size(), half);
    const std::size_t from = o.size() - take;
    std::vector<std::u32string> theirs(o.begin() + static_cast<std::ptrdiff_t>(from), o.end());
    // Without this the other sentence's capitals would show where the two halves meet.
    for (auto& x : theirs) x = core::to_lower(x);
    mine.insert(mine.end(), theirs.begin(), theirs.end());
    return sentence_case(join_words(mine)) + U".";
  }

  // "not" after the first auxiliary, or the sentence's negation taken out. A sentence with a
  // negation that cannot be taken out cleanly ("no", "without", "not only") is left alone.
  std::optional<std::u32string> flip_negation(std::u32string_view sentence) {
    static const core::Regex kOtherNegation(
        R"(\b(?:no|none|nothing|nobody|neither|nor|without|not\s+(?:only|just|merely)|unable|fail\w*)\b)",
        core::kIgnoreCase);
    // Checked first: adding or removing a "not" beside one of these would give a double negation
    // or a changed scope rather than a plain contradiction.
    if (kOtherNegation.search(sentence)) return std::nullopt;
    std::vector<std::u32string> w = words_of(sentence);
    static const std::map<std::u32string, std::u32string> kUndo = {
        {U"cannot", U"can"}, {U"can't", U"can"},  {U"doesn't", U"does"}, {U"don't", U"do"},
        {U"isn't", U"is"},   {U"aren't", U"are"}, {U"won't", U"will"},   {U"didn't", U"did"}};
    // The first negation found is undone and the search ends there: "The option does not change
    // the layout." becomes "The option does change the layout." This must run before the
    // auxiliaries are tried, or a second "not" would be inserted.
    for (std::size_t i = 0; i < w.size(); ++i) {
      const std::u32string lw = core::to_lower(w[i]);
      if (lw == U"not" || lw == U"never") {
        w.erase(w.begin() + static_cast<std::ptrdiff_t>(i));
        // Needed when the removed word came first: "Not all files" has to become "All files".
        return sentence_case(join_words(w));
      }
      if (auto it = kUndo.find(lw); it != kUndo.end()) {
        w[i] = it->second;
        return sentence_case(join_words(w));
      }
    }
    static const std::set<std::u32string> kAux = {
        U"is",  U"are",   U"was",  U"were", U"can", U"could", U"will", U"would", U"should",
        U"may", U"might", U"must", U"does", U"do",  U"did",   U"has",  U"have",  U"had"};
    // Leaves out the first and the last word, so that "not" has words on both sides. "The class is
    // loaded first." becomes "The class is not loaded first."
    for (std::size_t i = 1; i + 1 < w.size(); ++i) {
      if (kAux.contains(core::to_lower(w[i]))) {
        w.insert(w.begin() + static_cast<std::ptrdiff_t>(i + 1), U"not");
        return join_words(w);
      }
    }
    return std::nullopt;
  }

  // One stated number changed: not a year, a label ("Table 3") or a citation mark.
  std::optional<std::u32string> change_number(std::u32string_view sentence) {
    // Group 1 is the whole part, 2 the decimals, 3 a percent sign. What may not stand before the
    // digits rules out "x2", the "12" of "[12]", and the decimals of a number taken on their own.
    static const core::Regex kNumber(R"((?<![\w.,\[-])(\d+)(?:\.(\d+))?(?![\w\]])(\s?%)?)");
    static const core::Regex kLabel(
        R"(\b(?:fig\w*|tables?|sections?|sec|chapters?|eq\w*|pages?|pp?|version|v|vol|refs?|rf|listing|step|line|no|part|appendix|theorem|lemma|item)[.:]?\s*$)",
        core::kIgnoreCase);
    for (const core::Match& m : kNumber.find_all(sentence)) {
      const std::u32string whole = m.group(1);
      // Four plain digits starting with 19 or 20 are taken for a year. With decimals or a percent
      // sign the same digits count as a quantity.
      if (!m.matched(2) && !m.matched(3) && whole.size() == 4 &&
          (whole.starts_with(U"19") || whole.starts_with(U"20"))) {
        continue;
      }
      // Sixteen characters are enough for the labels listed and a space. kLabel is anchored at the
      // end, so the label must stand directly before the number.
      const std::size_t look = m.start() >= 16 ? m.start() - 16 : 0;
      if (kLabel.search(sentence.substr(look, m.start() - look))) continue;
      // A list item ("2. honours") or an equation number ("(5)").
      if (!m.matched(2) && m.end() < sentence.size() &&
          (sentence[m.end()] == U'.' || sentence[m.end()] == U')')) {
        continue;
      }
      std::u32string changed = whole;
      const std::size_t at = changed.size() - 1;
      // Adds 3 to 7 to the last digit, modulo 10, so the result can never equal the original: with
      // a pick of 2, "12" becomes "17" and "8" becomes "3".
      changed[at] = U'0' + static_cast<char32_t>((changed[at] - U'0' + 3 + pick(5)) % 10);
      if (changed.size() > 1 && changed[0] == U'0') changed[0] = U'1';
      std::u32string out(sentence);
      // Replaces the whole part alone and keeps decimals and percent sign: "3.5 %" turns into "8.5
      // %" with a pick of 2.
      out.replace(m.start(1), whole.size(), changed);
      return out;
    }
    return std::nullopt;
  }

 private:
  std::mt19937 rng_;
};

// ---- metrics ----------------------------------------------------------------------------------

struct Counts {
  // True positives, false positives and false negatives by level. One wrong grade enters twice: as
  // a false positive of the level given and a false negative of the level expected.
  std::map<std::string, int> tp, fp, fn;
};

// keep is a mask with one entry per claim; it lets the same claims and results be tallied for any
// subset without copying them.
Counts level_counts(const std::vector<Claim>& claims, const std::vector<Result>& results,
                    const std::vector<bool>& keep) {
  Counts c;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    if (!keep[i]) continue;
    const std::string want = expected_level(claims[i].label);
    const std::string& got = results[i].level;
    if (got == want) {
      c.tp[want]++;
    } else {
      c.fp[got]++;
      c.fn[want]++;
    }
  }
  return c;
}

// Returns 0 for an empty denominator, so a level that was never given or never expected prints
// 0.000 instead of NaN.
double ratio(int a, int b) { return b == 0 ? 0.0 : static_cast<double>(a) / b; }

void print_levels(const char* title, const std::vector<Claim>& claims,
                  const std::vector<Result>& results, const std::vector<bool>& keep) {
  const Counts c = level_counts(claims, results, keep);
  int n = 0;
  for (bool k : keep) n += k;
  std::printf("%s (%d claims)\n", title, n);
  for (const char* level : kLevels) {
    // The map is const here, and at() would throw for a level that got no entry, hence the count()
    // first.
    const int tp = c.tp.count(level) ? c.tp.at(level) : 0;
    const int fp = c.fp.count(level) ? c.fp.at(level) : 0;
    const int fn = c.fn.count(level) ? c.fn.at(level) : 0;
    std::printf("  %-12s precision %.3f (%d/%d)  recall %.3f (%d/%d)\n", level, ratio(tp, tp + fp),
                tp, tp + fp, ratio(tp, tp + fn), tp, tp + fn);
  }
}

void print_conflicts(const char* title, const std::vector<Claim>& claims,
                     const std::vector<Result>& results, const std::vector<bool>& keep) {
  std::printf("%s\n", title);
  int reported = 0, right = 0, positives = 0, found = 0;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    if (!keep[i]) continue;
    const bool any = !results[i].conflict_kinds.empty();
    const bool is = is_conflict_label(claims[i].label);
    reported += any;
    // Any reported conflict counts as right on a conflicting claim, whatever its kind. The loop
    // below is stricter: a negation claim reported as a number conflict is right here, but there a
    // false report for "number" and a miss for "negation".
    right += any && is;
    positives += is;
    found += any && is;
  }
  std::printf("  any kind     precision %.3f (%d/%d)  recall %.3f (%d/%d)\n",
              ratio(right, reported), right, reported, ratio(found, positives), found, positives);
  for (const char* kind : {"negation", "number"}) {
    int rep = 0, ok = 0, pos = 0, hit = 0;
    for (std::size_t i = 0; i < claims.size(); ++i) {
      if (!keep[i]) continue;
      const auto& k = results[i].conflict_kinds;
      const bool says = std::find(k.begin(), k.end(), kind) != k.end();
      rep += says;
      ok += says && claims[i].label == kind;
      pos += claims[i].label == kind;
      hit += says && claims[i].label == kind;
    }
    std::printf("  %-12s precision %.3f (%d/%d)  recall %.3f (%d/%d)\n", kind, ratio(ok, rep), ok,
                rep, ratio(hit, pos), hit, pos);
  }
}

// Mean F1 of the three levels over the base labels, at the given thresholds.
double mean_f1(const std::vector<Claim>& claims, const std::vector<Result>& results,
               const std::vector<bool>& keep, double t_partial, double t_supported) {
  std::map<std::string, int> tp, fp, fn;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    // Conflict claims are left out because their labels are not levels, so none of the three could
    // ever match them.
    if (!keep[i] || is_conflict_label(claims[i].label)) continue;
    const double x = results[i].score;
    // Grades from the stored score alone, with both thresholds inclusive and the higher one tested
    // first. At 0.40 and 0.70, a score of 0.60 is partial and 0.70 is supported.
    const std::string got = x >= t_supported ? "supported"
                            : x >= t_partial ? "partial"
                                             : "unsupported";
    const std::string& want = claims[i].label;
    if (got == want) {
      tp[want]++;
    } else {
      fp[got]++;
      fn[want]++;
    }
  }
  double f1 = 0;
  for (const char* level : kLevels) {
    const double prec = ratio(tp[level], tp[level] + fp[level]);
    const double rec = ratio(tp[level], tp[level] + fn[level]);
    // When precision and recall are both 0 the formula would divide by zero, so F1 is set to 0.
    f1 += prec + rec > 0 ? 2 * prec * rec / (prec + rec) : 0;
  }
  // The three levels weigh the same however many claims they have. A level with no claim in the
  // subset adds 0 and pulls the mean down.
  return f1 / 3;
}

// The two thresholds with the best mean F1 of the three levels on the base labels, the
// synthetic and the hand-written claims weighing alike: the few hand-written ones stand for how
// citing sentences really word their sources.
std::pair<double, double> choose_thresholds(const std::vector<Claim>& claims,
                                            const std::vector<Result>& results,
                                            const std::vector<bool>& synthetic,
                                            const std::vector<bool>& hand) {
  // Starting below 0 makes the first pair win at once, so a pair is chosen even if every F1 is 0.
  double best_f1 = -1, best_p = 0, best_s = 0, best_syn = 0, best_hand = 0;
  for (int p = 5; p <= 90; ++p) {
    // Starts above p, which keeps the partial threshold strictly below the supported one. Whole
    // hundredths are stepped through to avoid the drift of adding 0.01 repeatedly.
    for (int s = p + 1; s <= 98; ++s) {
      const double f_syn = mean_f1(claims, results, synthetic, p / 100.0, s / 100.0);
      const double f_hand = mean_f1(claims, results, hand, p / 100.0, s / 100.0);
      const double f1 = (f_syn + f_hand) / 2;
      // The margin absorbs rounding noise, so among equal pairs the first stays: the lowest
      // partial threshold, then the lowest supported one.
      if (f1 > best_f1 + 1e-12) {
        best_f1 = f1, best_p = p / 100.0, best_s = s / 100.0, best_syn = f_syn, best_hand = f_hand;
      }
    }
  }
  std::printf(
      "thresholds chosen: partial >= %.2f, supported >= %.2f (mean F1 %.3f: synthetic %.3f, "
      "hand-written %.3f)\n",
      best_p, best_s, best_f1, best_syn, best_hand);
  return {best_p, best_s};
}

void print_distribution(const std::vector<Claim>& claims, const std::vector<Result>& results,
                        bool hand) {
  std::printf(
      "best-passage score by label, %s claims (min / 10%% / 25%% / median / 75%% / 90%% / max)\n",
      hand ? "hand-written" : "synthetic");
  for (const char* label : {"supported", "partial", "unsupported", "negation", "number"}) {
    std::vector<double> s;
    for (std::size_t i = 0; i < claims.size(); ++i) {
      if (claims[i].label == label && claims[i].hand == hand) s.push_back(results[i].score);
    }
    if (s.empty()) continue;
    std::sort(s.begin(), s.end());
    // Picks an actual score, rounding the rank down: for eleven scores the 25% mark is at rank
    // 2.5, so index 2, the third smallest, is printed.
    auto q = [&](double f) { return s[static_cast<std::size_t>(f * (s.size() - 1))]; };
    std::printf("  %-12s n=%4zu  %.2f / %.2f / %.2f / %.2f / %.2f / %.2f / %.2f\n", label, s.size(),
                s.front(), q(0.1), q(0.25), q(0.5), q(0.75), q(0.9), s.back());
  }
}

// Returns one result per claim, in the same order; all later tallies pair the two by index.
std::vector<Result> grade_all(evidence::PassageIndex& index, const std::vector<Document>& docs,
                              const std::vector<Claim>& claims) {
  std::vector<Result> results;
  for (const Claim& c : claims) {
    // Has to be the same key, "custom" and relative path, under which main put the document into
    // the index, or the search would be confined to a document that is not there.
    const std::vector<evidence::DocumentKey> within = {{"custom", docs[c.doc].rel}};
    const auto hits = index.search(c.text, &within, kHitLimit);
    const evidence::Support s =
        evidence::grade_support(c.text, hits, evidence::SourceState::kHasText);
    Result r;
    r.level = s.level;
    r.score = s.score;
    if (!s.passages.empty()) r.best = s.passages.front().text;
    for (const auto& k : s.conflicts) {
      r.conflict_kinds.push_back(k.kind);
      r.conflict_text += k.kind + ":[" + k.claim + "|" + k.passage + "] ";
    }
    results.push_back(std::move(r));
  }
  return results;
}

std::vector<fs::path> candidate_pdfs(const fs::path& root) {
  // The largest PDF of each package folder, so that no two documents are one template twice.
  std::map<std::string, std::pair<std::uintmax_t, fs::path>> largest;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().extension() != ".pdf") continue;
    const std::string rel = fs::relative(e.path(), root).string();
    const auto slash = rel.find('/', rel.find('/') + 1);
    // Files with fewer than two folders above them have no package folder and are skipped.
    if (slash == std::string::npos) continue;
    const std::string package = rel.substr(0, slash);
    const auto size = e.file_size();
    // Files above 30 MiB are left out before the sizes are compared, so a package can still be
    // represented by its next largest PDF.
    if (size > 30u * 1024 * 1024) continue;
    auto& slot = largest[package];
    if (size > slot.first) slot = {size, e.path()};
  }
  std::vector<fs::path> out;
  for (const auto& [package, entry] : largest) out.push_back(entry.second);
  // The map yields packages in sorted order, so with a fixed seed the shuffle depends on the set
  // of packages and not on the order of the directory walk. main takes documents from the front,
  // and the shuffle keeps that from favouring the first names in the alphabet.
  std::mt19937 rng(20240611);
  std::shuffle(out.begin(), out.end(), rng);
  return out;
}

}  // namespace

// The order here matters: documents are loaded, then indexed, then claims are made from them and
// graded once. Everything printed afterwards works on the stored results, so trying thresholds
// costs no further search.
int main(int argc, char** argv) {
  fs::path root = "/usr/share/doc/texlive-doc";
  fs::path hand_file = fs::path(CK_SOURCE_DIR) / "tools/calibration/support_claims.tsv";
  std::size_t want_docs = 40;
  bool dump = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--docs" && i + 1 < argc)
      want_docs = std::stoul(argv[++i]);
    else if (a == "--root" && i + 1 < argc)
      root = argv[++i];
    else if (a == "--claims" && i + 1 < argc)
      hand_file = argv[++i];
    else if (a == "--dump")
      dump = true;
    else {
      std::fprintf(stderr, "usage: %s [--docs N] [--dump] [--root DIR] [--claims FILE]\n", argv[0]);
      return 2;
    }
  }
  if (!fs::is_directory(root)) {
    std::fprintf(stderr, "%s missing: apt-get install texlive-publishers-doc\n", root.c_str());
    return 1;
  }

  // Hand-written claims: document<TAB>label<TAB>claim, '#' starts a comment line.
  struct HandClaim {
    std::string rel, label, text;
  };
  std::vector<HandClaim> hand;
  {
    std::ifstream in(hand_file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      HandClaim h;
      // A row needs all three fields; one that falls short is dropped without a message. The claim
      // is read to the end of the line, so it may contain tabs itself.
      if (std::getline(fields, h.rel, '\t') && std::getline(fields, h.label, '\t') &&
          std::getline(fields, h.text)) {
        hand.push_back(h);
      }
    }
  }

  std::vector<Document> docs;
  std::set<std::string> packages;
  // These documents come first and skip the minimum number of sentences, since their claims do not
  // depend on drawing any.
  for (const HandClaim& h : hand) {
    // Several claims may name the same document, which is loaded a single time.
    if (std::any_of(docs.begin(), docs.end(), [&](const Document& d) { return d.rel == h.rel; }))
      continue;
    if (auto d = load(root, root / h.rel)) {
      packages.insert(d->package);
      docs.push_back(std::move(*d));
    } else {
      std::fprintf(stderr, "cannot read %s\n", h.rel.c_str());
    }
  }
  const std::size_t hand_docs = docs.size();
  for (const fs::path& p : candidate_pdfs(root)) {
    // want_docs comes on top of the documents named by hand: with 40 wanted and 5 named, loading
    // stops at 45 or when the candidates run out.
    if (docs.size() >= want_docs + hand_docs) break;
    auto d = load(root, p);
    // The package test keeps out a second document from a package that the hand-written claims
    // already brought in.
    if (!d || d->sentences.size() < kMinSentences || packages.contains(d->package)) continue;
    packages.insert(d->package);
    docs.push_back(std::move(*d));
  }
  std::fprintf(stderr, "%zu documents (%zu named by hand-written claims)\n", docs.size(),
               hand_docs);

  const fs::path index_path = fs::temp_directory_path() / "ck_support_calibration.sqlite";
  // Clears what an interrupted run may have left, so that the index starts out with this run's
  // documents alone.
  fs::remove(index_path);
  evidence::PassageIndex index(index_path);
  {
    std::vector<evidence::DocumentText> texts;
    for (const Document& d : docs) texts.push_back({{"custom", d.rel}, "1", d.pages});
    index.put_many(texts);
  }

  // Synthetic claims from the documents with enough prose.
  Maker maker(7);
  std::vector<Claim> claims;
  std::vector<std::size_t> prose_docs;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (docs[i].sentences.size() >= kMinSentences) prose_docs.push_back(i);
  }
  // Draws up to fifty times for a sentence from another package that shares no run of eight words
  // with this document. An empty string means none was found, and callers must check for it.
  auto other_sentence = [&](std::size_t doc) -> std::u32string {
    for (int tries = 0; tries < 50; ++tries) {
      const std::size_t o = prose_docs[maker.pick(prose_docs.size())];
      if (o == doc || docs[o].package == docs[doc].package) continue;
      const auto& s = docs[o].sentences[maker.pick(docs[o].sentences.size())];
      if (!shares_a_run(docs[doc], s)) return s;
    }
    return {};
  };
  // Together with the limit of three each for negation and number, a document yields at most 6 + 6
  // + 6 + 3 + 3 = 24 claims.
  constexpr int kPerLabel = 6;
  for (std::size_t d : prose_docs) {
    const auto& sent = docs[d].sentences;
    for (int k = 0; k < kPerLabel; ++k) {
      claims.push_back({d, "supported", maker.paraphrase(sent[maker.pick(sent.size())])});
      // Halves of sentences without negation: a half cut off from its negation would say the
      // opposite of its source rather than half of it.
      for (int tries = 0; tries < 20; ++tries) {
        const std::u32string other = other_sentence(d);
        const std::u32string& mine = sent[maker.pick(sent.size())];
        if (!other.empty() && !has_negation(mine) && !has_negation(other)) {
          claims.push_back({d, "partial", maker.half_mixed(mine, other)});
          break;
        }
      }
      const std::u32string unrelated = other_sentence(d);
      if (!unrelated.empty()) claims.push_back({d, "unsupported", unrelated});
    }
    int negations = 0, numbers = 0;
    // The number of draws is bounded because some documents hardly have numbers or usable
    // auxiliaries: with 40 sentences the loop gives up after 80 draws.
    for (std::size_t tries = 0; tries < sent.size() * 2 && (negations < 3 || numbers < 3);
         ++tries) {
      const auto& s = sent[maker.pick(sent.size())];
      if (negations < 3) {
        // The counter advances just when a claim was made. The same sentence can also give a
        // number claim below, as both work from the unchanged original.
        if (auto c = maker.flip_negation(s)) claims.push_back({d, "negation", *c}), ++negations;
      }
      if (numbers < 3) {
        if (auto c = maker.change_number(s)) claims.push_back({d, "number", *c}), ++numbers;
      }
    }
  }
  // Marks where the hand-written claims begin. The split into halves below subtracts it, so they
  // must be appended after all synthetic ones.
  const std::size_t synthetic = claims.size();
  for (const HandClaim& h : hand) {
    for (std::size_t i = 0; i < docs.size(); ++i) {
      // A claim whose document could not be loaded finds no match here and is left out.
      if (docs[i].rel == h.rel) claims.push_back({i, h.label, core::to_u32(h.text), true});
    }
  }
  std::fprintf(stderr, "%zu synthetic claims, %zu hand-written\n", synthetic,
               claims.size() - synthetic);

  const std::vector<Result> results = grade_all(index, docs, claims);
  if (dump) {
    for (std::size_t i = 0; i < claims.size(); ++i) {
      const Result& r = results[i];
      // Tab-separated columns: label, level given, score, conflicts, document, claim and the first
      // passage returned.
      std::printf("%s\t%s\t%.3f\t%s\t%s\t%s\t%s\n", claims[i].label.c_str(), r.level.c_str(),
                  r.score, r.conflict_text.c_str(), docs[claims[i].doc].rel.c_str(),
                  core::to_utf8(claims[i].text).c_str(), r.best.c_str());
    }
  }

  // Thresholds are chosen on the synthetic claims of the even-numbered documents and the
  // even-numbered hand-written claims, and measured on the rest.
  std::vector<bool> all(claims.size(), true), choose_synthetic(claims.size()),
      choose_hand(claims.size()), held_synthetic(claims.size()), held_hand(claims.size()),
      hand_only(claims.size()), synthetic_only(claims.size());
  for (std::size_t i = 0; i < claims.size(); ++i) {
    const bool hand_claim = claims[i].hand;
    // Synthetic claims are split by document, so that no document has its own claims on both
    // sides. Hand-written ones alternate by position, the first being used for choosing.
    const bool chooser = hand_claim ? (i - synthetic) % 2 == 0 : claims[i].doc % 2 == 0;
    choose_synthetic[i] = !hand_claim && chooser;
    choose_hand[i] = hand_claim && chooser;
    held_synthetic[i] = !hand_claim && !chooser;
    held_hand[i] = hand_claim && !chooser;
    hand_only[i] = hand_claim;
    synthetic_only[i] = !hand_claim;
  }
  std::printf("documents %zu, claims %zu (synthetic %zu, hand-written %zu)\n", docs.size(),
              claims.size(), synthetic, claims.size() - synthetic);
  print_distribution(claims, results, false);
  print_distribution(claims, results, true);
  const auto [t_partial, t_supported] =
      choose_thresholds(claims, results, choose_synthetic, choose_hand);
  // The chosen pair is applied to claims that had no part in choosing it; a clear drop from the
  // figures above means that it fits its own half too closely.
  std::printf("mean F1 there on held-out claims: synthetic %.3f, hand-written %.3f\n",
              mean_f1(claims, results, held_synthetic, t_partial, t_supported),
              mean_f1(claims, results, held_hand, t_partial, t_supported));
  std::printf("compiled-in thresholds: partial >= %.2f, supported >= %.2f\n",
              evidence::kPartialScore, evidence::kSupportedScore);
  std::printf("(levels expected: conflicting claims -> partial)\n");
  // This and the tables below use the levels grade_support returned, so the thresholds chosen
  // above do not change them.
  print_levels("levels, held-out synthetic claims", claims, results, held_synthetic);
  print_levels("levels, held-out hand-written claims", claims, results, held_hand);
  print_levels("levels, all synthetic claims", claims, results, synthetic_only);
  print_levels("levels, all hand-written claims", claims, results, hand_only);
  print_levels("levels, all claims", claims, results, all);
  print_conflicts("conflicts, synthetic claims", claims, results, synthetic_only);
  print_conflicts("conflicts, hand-written claims", claims, results, hand_only);
  print_conflicts("conflicts, all claims", claims, results, all);
  fs::remove(index_path);
  return 0;
}
