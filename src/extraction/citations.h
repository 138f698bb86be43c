#pragma once
// In-text citations: author-year citations ("Smith (2019)", "(Lee et al., 2020; ...)"),
// bracketed numbers ("[2, 5]", "[3–7]") and numbers with a closing parenthesis ("2)–4)"),
// each cited work turned into one ReferencePoint (a Json object).
//
// Pure functions that never fail on text. UTF-8 overloads convert once; the std::u32string
// overloads work on code points, so every window and position counts code points.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_style.h"
#include "extraction/reference_list.h"

namespace ck::extraction {

// ReferencePoints of the document's body text: the numbered points, then the author-year
// points (linked to reference-list entries where their author-year key has one), with `id`
// 1, 2, 3, ... in that order. Returns a Json array, possibly empty.
Json extract_citations_from_text(std::string_view text);
Json extract_citations_from_text(std::u32string_view text);

// Numbered points ("numeric" for "[n]", "numeric_jact" for "n)"); empty when `references`
// is empty. A number beyond 64 bits matches no entry.
Json extract_numeric_citations(std::u32string_view body_text, const NumberedEntries& references,
                               std::int64_t start_id = 1);
Json extract_numeric_citations(std::string_view body_text, const NumberedEntries& references,
                               std::int64_t start_id = 1);

// Author-year points, one per author-year key, at its first detection.
Json extract_author_year_citations(std::u32string_view body_text, std::int64_t start_id = 1);
Json extract_author_year_citations(std::string_view body_text, std::int64_t start_id = 1);

// The numbers of a numbered citation group ("1, 3–5" gives 1 3 4 5), first occurrences only.
std::vector<std::int64_t> parse_numeric_citation_numbers(std::u32string_view raw);
std::vector<std::int64_t> parse_numeric_citation_numbers(std::string_view raw);

// Author text without a lead-in (see, e.g., cf.), a page reference and edge punctuation.
std::u32string clean_citation_author_text(std::u32string_view value);
std::string clean_citation_author_text(std::string_view value);

bool likely_author_year_candidate(std::u32string_view raw_author);
bool likely_author_year_candidate(std::string_view raw_author);

}  // namespace ck::extraction
