/*
 * Reduces names, titles and years to keys of a-z and 0-9 and compares a cited work with a
 * candidate source on them. _norm underlies the comparisons: the token functions split a text into
 * runs and normalise each one, while author_year_identity searches one joined, normalised string.
 * extract_author_year returns the author as written, so it has to pass through _norm before it can
 * serve as an author_norm argument.
 */
#include "extraction/keys.h"

#include <array>

#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/records.h"

namespace ck::extraction {

namespace {

using core::Regex;
using core::to_u32;
using core::to_utf8;

// Splits first and normalises afterwards, so punctuation inside a run joins its parts:
// "Smith-Jones" gives the single token "smithjones". A run with nothing left, such as a lone
// hyphen, is dropped, so the set never holds an empty token.
std::set<std::string> normalised_runs(const Regex& run_pattern, std::u32string_view text) {
  std::set<std::string> tokens;
  for (const auto& m : run_pattern.find_all(text)) {
    std::u32string token = _norm(std::u32string_view(m.group()));
    if (!token.empty()) tokens.insert(to_utf8(token));
  }
  return tokens;
}

}  // namespace

std::u32string _norm(std::u32string_view s) {
  // Lookups normalise every candidate, so the "[^a-z0-9]" deletion is a plain loop, and
  // ASCII text skips the Unicode case mapping (which agrees with ASCII lower-casing there).
  bool ascii = true;
  for (char32_t c : s) ascii = ascii && c < 0x80;
  const std::u32string lowered = ascii ? std::u32string(s) : core::to_lower(s);
  std::u32string out;
  out.reserve(lowered.size());
  for (char32_t c : lowered) {
    // The ASCII path copied the text unlowered, so capitals are folded here. An accented letter is
    // dropped, not replaced by its base letter: "Müller" becomes "mller".
    if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    if ((c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9')) out += c;
  }
  return out;
}

std::string _norm(std::string_view s) {
  std::u32string out = _norm(std::u32string_view(to_u32(s)));
  return std::string(out.begin(), out.end());  // ASCII only
}

std::set<std::string> norm_word_tokens(std::string_view s) {
  // A run of name characters: letters, apostrophes, full stops, hyphens.
  static const Regex kNameToken(R"([A-Za-zÀ-ÖØ-öø-ÿ'’.-]+)");
  return normalised_runs(kNameToken, to_u32(s));
}

std::set<std::string> fuzzy_title_tokens(std::string_view s) {
  // A run of title characters: the name characters and ASCII digits.
  static const Regex kTitleToken(R"([A-Za-z0-9À-ÖØ-öø-ÿ'’.-]+)");
  static const std::array<std::string_view, 15> kStopWords = {
      "and",   "for",   "the",   "from",   "into",    "that",      "this",      "with",
      "based", "study", "using", "effect", "effects", "influence", "properties"};
  std::set<std::string> tokens = normalised_runs(kTitleToken, core::to_lower(to_u32(s)));
  std::erase_if(tokens, [](const std::string& t) {
    // Tokens are ASCII by now, so the byte length is the character count. "The Effects of Heat"
    // keeps only "heat": two words are stop words and "of" is too short.
    if (t.size() < 3) return true;
    for (auto stop : kStopWords) {
      if (t == stop) return true;
    }
    return false;
  });
  return tokens;
}

// The measure is one-sided, because it divides by the reference tokens only and extra candidate
// words cost nothing. If two of four reference tokens occur in the candidate, common is 2 and
// overlap is 0.5. An empty set on either side gives zeros and avoids a division by zero.
TitleOverlap title_token_overlap(std::string_view reference_title,
                                 std::string_view candidate_text) {
  const auto reference = fuzzy_title_tokens(reference_title);
  const auto candidate = fuzzy_title_tokens(candidate_text);
  if (reference.empty() || candidate.empty()) return {};
  TitleOverlap result;
  for (const auto& token : reference) result.common += candidate.count(token);
  result.overlap = static_cast<double>(result.common) / static_cast<double>(reference.size());
  return result;
}

// Compares whole tokens, so "smith" matches "Smith, J." but not "Smithson".
bool author_token_matches(std::string_view author_norm, std::string_view names_text) {
  if (author_norm.empty()) return false;
  return norm_word_tokens(names_text).count(std::string(author_norm)) > 0;
}

bool author_year_identity(std::string_view author_norm, std::string_view year_text,
                          const std::vector<Json>& texts) {
  // The search below is by substring, so a very short key could turn up inside unrelated words;
  // keys under four code points are refused.
  if (core::code_point_count(author_norm) < 4 || year_text.empty()) return false;
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += extraction::value_text(texts[i]);
  }
  const std::string haystack = _norm(joined);
  return haystack.find(author_norm) != std::string::npos &&
         haystack.find(year_text) != std::string::npos;
}

std::pair<std::string, std::string> extract_author_year(const Json& point) {
  // A year from 1500 to 2099 standing as a whole word.
  static const Regex kYear(R"(\b(1[5-9]\d{2}|20\d{2})\b)");
  // The leading run of ASCII letters of a citation key.
  static const Regex kLeadingLetters(R"(([a-zA-Z]+))");
  if (!point.is_object()) return {};
  const std::string source_author = core::strip(extraction::point_text(point, "source_author"));
  const std::string source_year = core::strip(extraction::point_text(point, "source_year"));
  // One filled field is enough to stop here; the other is returned empty and is not completed from
  // the query.
  if (!source_author.empty() || !source_year.empty()) return {source_author, source_year};

  const std::u32string query = to_u32(extraction::point_text(point, "search_query"));
  std::u32string year, author_text;
  if (auto m = kYear.search(query)) {
    year = m->group(1);
    // Only the text before the year can name the author: "Smith J 2019 heat" gives "Smith" and
    // "2019", while "2019 heat" leaves the author empty and leads to the citation key below.
    author_text = core::strip(std::u32string_view(query).substr(0, m->start()));
  } else {
    author_text = core::strip(query);
  }
  const auto words = core::split_whitespace(author_text);
  std::u32string author = words.empty() ? U"" : words.front();

  if (author.empty()) {
    auto keys = point.find("citation_keys");
    std::string first;
    if (keys != point.end() && keys->is_array() && !keys->empty()) {
      first = extraction::value_text(keys->front());
    } else if (keys != point.end() && keys->is_string()) {
      first = keys->get<std::string>();  // a single key counts as a one-element list
    }
    const std::u32string key = to_u32(first);
    if (auto m = kLeadingLetters.match(key)) author = m->group(1);
  }
  return {to_utf8(author), to_utf8(year)};
}

}  // namespace ck::extraction
