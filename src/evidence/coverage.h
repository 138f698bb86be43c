#pragma once
// How completely the citation rules cover a document: the reference-list entries no
// ReferencePoint stands for, and the citation-like text of the body that the rules skip.
//
// Pure functions over the document text (the same text given to extract_citations_from_text);
// offsets count code points into it.
#include <string_view>
#include <vector>

#include "core/json_style.h"
#include "extraction/citation_occurrences.h"

namespace ck::evidence {

using core::Json;

// Entries of the reference list (numbered, or one per line in line mode) that no point of
// `points` = extract_citations_from_text(full_text) covers, in list order:
// [{"number", "text"}], text being the entry's body.
Json uncited_references(std::u32string_view full_text, const Json& points);
Json uncited_references(std::string_view full_text, const Json& points);

// Citation-like text of the body that the rules do not detect, in text order:
// [{"text", "offset", "reason"}] with a short Chinese reason. Nothing reported overlaps one of
// `occurrences` (= extraction::document_citation_occurrences(full_text)). The forms looked
// for: Chinese author names, "等"/"和" after a name, a full-width comma or no comma inside a
// parenthesis, author names with letters beyond Latin-1 or a non-ASCII capital, year letters
// (2019a), full-width year digits, bracketed numbers without a reference entry or with
// spaces or full-width signs, and superscript digits after a word.
Json skipped_citations(std::u32string_view full_text,
                       const std::vector<extraction::CitationOccurrence>& occurrences);
Json skipped_citations(std::string_view full_text,
                       const std::vector<extraction::CitationOccurrence>& occurrences);

}  // namespace ck::evidence
