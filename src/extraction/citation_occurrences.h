#pragma once
// Every place where the in-text citation rules detect a citation, repeats included, and which
// of those places each ReferencePoint of extract_citations_from_text stands for.
//
// The places are the very matches the points are made from (same patterns and filters), so a
// citation listed here always has a point and a point always has its place here. Offsets and
// lengths count code points. The body text is the start of the document text (the reference
// section is cut off its end), so an offset into the body is also an offset into the document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_style.h"
#include "extraction/reference_list.h"

namespace ck::extraction {

// The text a detection covers, without blanks at its ends.
struct CitationOccurrence {
  std::size_t offset = 0;
  std::size_t length = 0;
  std::string kind;                   // "numeric" | "numeric_jact" | "author_year"
  std::vector<std::int64_t> numbers;  // numbered kinds: the cited numbers that have an entry
  std::string key;                    // author_year: the author-year key, such as smith2019
};

// The citations of a body text in text order, not de-duplicated. A numbered group counts only
// when at least one of its numbers has an entry in `references` (none without entries).
std::vector<CitationOccurrence> citation_occurrences(std::u32string_view body_text,
                                                     const NumberedEntries& references);
std::vector<CitationOccurrence> citation_occurrences(std::string_view body_text,
                                                     const NumberedEntries& references);

// The same for a whole document, split and parsed as extract_citations_from_text does.
std::vector<CitationOccurrence> document_citation_occurrences(std::u32string_view text);
std::vector<CitationOccurrence> document_citation_occurrences(std::string_view text);

// {"offset","length","kind","numbers"} for numbered kinds, {"offset","length","kind","key"}
// for author_year.
Json occurrence_json(const CitationOccurrence& occurrence);
Json occurrences_json(const std::vector<CitationOccurrence>& occurrences);

// For each point of `points` = extract_citations_from_text(text), in the same order:
// {"id", "offset", "length", "uses": [{"offset","length"}, ...]}. offset/length locate the
// detection the point was made from; uses are the other places citing the same work (the
// same reference number in either numbered style, the same author-year key in either
// author-year form), in text order. Numbered groups are read before "n)" groups and
// "Author (year)" forms before parenthesis groups, so a use may stand before the point's own
// place. A point the text does not yield gets null offset and length and no uses.
Json citation_uses(const Json& points, std::u32string_view text);
Json citation_uses(const Json& points, std::string_view text);

}  // namespace ck::extraction
