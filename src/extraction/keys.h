#pragma once
// Comparison keys and similarity measures between a citation and a candidate source.
// Texts are UTF-8; where a value may be null, callers pass "" (extraction::value_text gives
// that for a null Json). Pure functions that never fail on text.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_style.h"

namespace ck::extraction {

using core::Json;

// Lower-cased with the full Unicode mapping, then only a-z and 0-9 kept.
std::string _norm(std::string_view s);
std::u32string _norm(std::u32string_view s);

// Normalised name tokens (runs of letters, apostrophes, full stops and hyphens).
std::set<std::string> norm_word_tokens(std::string_view s);

// Normalised title tokens of at least three characters, stop words removed.
std::set<std::string> fuzzy_title_tokens(std::string_view s);

struct TitleOverlap {
  double overlap = 0.0;  // common / number of reference tokens
  std::int64_t common = 0;
};
TitleOverlap title_token_overlap(std::string_view reference_title, std::string_view candidate_text);

// Whether the normalised author key is one of the name tokens of names_text.
bool author_token_matches(std::string_view author_norm, std::string_view names_text);

// Whether the author key (at least four characters) and the year text both occur in the
// normalised join of texts. Each text is read with extraction::value_text (null gives "").
bool author_year_identity(std::string_view author_norm, std::string_view year_text,
                          const std::vector<Json>& texts);

// The cited (author, year) of a ReferencePoint: its own source_author/source_year, else
// derived from search_query, with the author falling back to the first citation key.
std::pair<std::string, std::string> extract_author_year(const Json& point);

}  // namespace ck::extraction
