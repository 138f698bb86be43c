#include "evidence/text_fold.h"

#include <libstemmer.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/ubrk.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/unicode.h"
#include "core/utf.h"

namespace ck::evidence {

namespace {

// Function words that say nothing about what a sentence claims, in their folded, unstemmed form.
const std::unordered_set<std::string_view>& stop_words() {
  static const std::unordered_set<std::string_view> kWords = {
      // English
      "a", "about", "above", "after", "again", "against", "all", "also", "am", "an", "and", "any",
      "are", "as", "at", "be", "because", "been", "before", "being", "below", "between", "both",
      "but", "by", "can", "could", "did", "do", "does", "doing", "down", "during", "each", "either",
      "et", "al", "etc", "few", "for", "from", "further", "had", "has", "have", "having", "he",
      "her", "here", "hers", "herself", "him", "himself", "his", "how", "however", "i", "ie", "eg",
      "if", "in", "into", "is", "it", "its", "itself", "just", "may", "me", "might", "more", "most",
      "must", "my", "myself", "nor", "of", "off", "on", "once", "only", "or", "other", "our",
      "ours", "ourselves", "out", "over", "own", "same", "shall", "she", "should", "so", "some",
      "such", "than", "that", "the", "their", "theirs", "them", "themselves", "then", "there",
      "these", "they", "this", "those", "through", "thus", "to", "too", "under", "until", "up",
      "upon", "us", "very", "via", "was", "we", "were", "what", "when", "where", "whether", "which",
      "while", "who", "whom", "whose", "why", "will", "with", "within", "would", "you", "your",
      "yours", "yourself", "yourselves",
      // Chinese
      "的", "了", "和", "与", "及", "在", "是", "对", "等", "也", "而", "或", "被", "将", "把",
      "从", "以", "于", "为", "之", "其", "这", "那", "该", "此", "并", "就", "都", "又", "但",
      "所", "由", "向", "着", "过", "给", "让", "使", "我", "你", "他", "她", "它", "我们", "你们",
      "他们", "她们", "它们", "一个", "一种", "以及", "以上", "以下", "进行", "通过", "可以",
      "已经", "还", "很", "更", "最", "如果", "因为", "所以", "因此", "但是", "然而", "而且",
      "并且", "其中", "之一", "关于", "对于", "根据", "由于", "这些", "那些", "这个", "这种", "地",
      "得", "之间", "以及", "即", "则", "且", "与其", "及其", "等等", "如", "若"};
  return kWords;
}

struct StemmerDeleter {
  void operator()(sb_stemmer* s) const { sb_stemmer_delete(s); }
};

// A Snowball stemmer keeps its work buffer inside the object: one per thread.
sb_stemmer* english_stemmer() {
  thread_local std::unique_ptr<sb_stemmer, StemmerDeleter> stemmer(
      sb_stemmer_new("english", "UTF_8"));
  if (!stemmer) throw std::runtime_error("libstemmer has no English stemmer");
  return stemmer.get();
}

// Break iterators carry their text and position: one per thread, cloned from a shared prototype.
icu::BreakIterator* word_breaker() {
  thread_local std::unique_ptr<icu::BreakIterator> breaker = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) throw std::runtime_error("ICU word break iterator unavailable");
    return it;
  }();
  return breaker.get();
}

// NFKC with full case folding: fullwidth forms, ligatures ("ﬁ" from PDF text) and soft hyphens
// fold to what a reader sees.
const icu::Normalizer2& folder() {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* const kFolder = icu::Normalizer2::getNFKCCasefoldInstance(status);
  if (U_FAILURE(status) || !kFolder) throw std::runtime_error("ICU NFKC_Casefold unavailable");
  return *kFolder;
}

std::string to_utf8(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}

// Digits of any script as ASCII; the decimal point kept, group separators dropped.
std::string number_key(std::u32string_view word) {
  std::string key;
  for (char32_t c : word) {
    const int d = core::digit_value(c);
    if (d >= 0) {
      key.push_back(static_cast<char>('0' + d));
    } else if (c == U'.' || c == U'\uFF0E') {
      key.push_back('.');
    }
  }
  while (!key.empty() && key.back() == '.') key.pop_back();
  return key;
}

// Stemming was a fifth of indexing a paper, and the words of a text repeat: the stems of the
// words a thread met last are remembered (a pure function of the word, so nothing changes).
constexpr std::size_t kRememberedStems = 1 << 15;

void stem_in_place(std::string& key) {
  thread_local std::unordered_map<std::string, std::string> remembered;
  if (const auto found = remembered.find(key); found != remembered.end()) {
    key = found->second;
    return;
  }
  if (remembered.size() >= kRememberedStems) remembered.clear();
  std::string word = key;
  sb_stemmer* stemmer = english_stemmer();
  const sb_symbol* stemmed = sb_stemmer_stem(
      stemmer, reinterpret_cast<const sb_symbol*>(key.data()), static_cast<int>(key.size()));
  if (stemmed) {
    key.assign(reinterpret_cast<const char*>(stemmed),
               static_cast<std::size_t>(sb_stemmer_length(stemmer)));
  }
  remembered.emplace(std::move(word), key);
}

// ASCII words (most of English text) lower-case by hand: the same as NFKC_Casefold gives.
bool ascii_key(std::u32string_view word, std::string& key) {
  key.clear();
  bool alnum = false;
  for (char32_t c : word) {
    if (c >= 0x80) return false;
    char a = static_cast<char>(c);
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    alnum = alnum || (a >= 'a' && a <= 'z') || (a >= '0' && a <= '9');
    key.push_back(a);
  }
  if (!alnum) key.clear();
  return true;
}

bool has_letter_or_digit(std::u32string_view word) {
  for (char32_t c : word) {
    if (core::is_alnum(c)) return true;
  }
  return false;
}

std::string word_key(std::u32string_view word, const icu::UnicodeString& units, bool stem) {
  std::string key;
  if (!ascii_key(word, key)) {
    if (!has_letter_or_digit(word)) return {};
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString folded = folder().normalize(units, status);
    if (U_FAILURE(status)) folded = icu::UnicodeString(units).foldCase();
    // Typographic apostrophes as ASCII so that "author’s" stems like "author's".
    folded.findAndReplace(icu::UnicodeString(static_cast<UChar>(0x2019)), icu::UnicodeString("'"));
    key = to_utf8(folded);
  }
  if (key.empty() || is_stop_word(key)) return {};
  if (stem) stem_in_place(key);
  return key;
}

}  // namespace

bool is_stop_word(std::string_view folded_word) {
  // Most words of a text are longer than any stop word and skip the hashing.
  static const std::size_t kLongest = [] {
    std::size_t n = 0;
    for (std::string_view w : stop_words()) n = std::max(n, w.size());
    return n;
  }();
  return folded_word.size() <= kLongest && stop_words().contains(folded_word);
}

std::vector<Term> fold_terms(std::u32string_view text) {
  std::vector<Term> terms;
  if (text.empty()) return terms;
  // UTF-16 for ICU; outside the basic plane a unit index is no code point index, so then each
  // unit's code point is kept too.
  std::u16string units;
  units.reserve(text.size() + 8);
  std::vector<std::size_t> cp_at;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c >= 0x10000 && cp_at.empty()) {
      for (std::size_t k = 0; k < units.size(); ++k) cp_at.push_back(k);
    }
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
      if (!cp_at.empty()) cp_at.push_back(i);
    } else {
      units.push_back(static_cast<char16_t>(U16_LEAD(c)));
      units.push_back(static_cast<char16_t>(U16_TRAIL(c)));
      cp_at.push_back(i);
      cp_at.push_back(i);
    }
  }
  if (!cp_at.empty()) cp_at.push_back(text.size());
  auto code_point = [&](int32_t unit) {
    return cp_at.empty() ? static_cast<std::size_t>(unit) : cp_at[static_cast<std::size_t>(unit)];
  };

  const icu::UnicodeString alias(false, units.data(), static_cast<int32_t>(units.size()));
  icu::BreakIterator* it = word_breaker();
  it->setText(alias);
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
    const int32_t status = it->getRuleStatus();
    if (status < UBRK_WORD_NUMBER) continue;  // spaces and punctuation
    const std::size_t begin = code_point(start);
    const std::size_t stop = code_point(end);
    const std::u32string_view word = text.substr(begin, stop - begin);
    std::string key;
    if (status < UBRK_WORD_NUMBER_LIMIT) {
      key = number_key(word);
    } else {
      const bool stem = status < UBRK_WORD_LETTER_LIMIT;
      key = word_key(word, alias.tempSubStringBetween(start, end), stem);
    }
    if (key.empty()) continue;
    terms.push_back(Term{std::move(key), begin, stop});
  }
  return terms;
}

std::vector<Term> fold_terms(std::string_view utf8) { return fold_terms(core::to_u32(utf8)); }

std::vector<std::string> term_keys(std::u32string_view text) {
  std::vector<std::string> keys;
  for (Term& t : fold_terms(text)) keys.push_back(std::move(t.key));
  return keys;
}

}  // namespace ck::evidence
