#pragma once
// The detection passes of in-text citations, kept in one place so that the ReferencePoints
// and the list of every citation occurrence see exactly the same places. Internal to
// extraction: callers outside it use citations.h and citation_occurrences.h.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/regex.h"

namespace ck::extraction::detail {

// [start, end) in code points of the body text.
struct CitationSpan {
  std::int64_t start;
  std::int64_t end;
};

// One numbered group as written; its numbers are not checked against the reference list.
struct NumberedMatch {
  CitationSpan span;
  const char* format;  // "numeric" for "[n]", "numeric_jact" for "n)"
  std::vector<std::int64_t> numbers;
};

// Every "[n]" group left to right, then every "n)" group that does not open a list item.
std::vector<NumberedMatch> numbered_citation_matches(std::u32string_view body);
std::vector<NumberedMatch> numbered_citation_matches(const core::RegexSubject& body);

// What the candidate rules made of one author text and year.
struct AuthorYearText {
  std::u32string author_display;  // the cleaned author text as written
  std::u32string author;          // its primary author
  std::u32string year;
  std::string key;  // the author-year key, never empty
};

// One author-year candidate whose author text passed the candidate test. Matches of the same
// author text and year share their text.
struct AuthorYearMatch {
  CitationSpan span;
  bool first_pass;  // "Author (year)" / "(Author, year)"; else a group segment
  std::shared_ptr<const AuthorYearText> text;
  const std::u32string& author_display() const { return text->author_display; }
  const std::u32string& author() const { return text->author; }
  const std::u32string& year() const { return text->year; }
  const std::string& key() const { return text->key; }
};

// The accepted candidates in detection order: the author-year pattern over the whole body,
// then the segments of each parenthesis group. A work cited twice appears twice.
std::vector<AuthorYearMatch> author_year_citation_matches(std::u32string_view body);
std::vector<AuthorYearMatch> author_year_citation_matches(const core::RegexSubject& body);

}  // namespace ck::extraction::detail
