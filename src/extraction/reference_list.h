#pragma once
// Reference lists: splitting a document into body and reference text, and parsing the
// reference entries (numbered "[n]"/"n)" lists, or one entry per qualifying line).
//
// Every function is pure and never fails on text. The UTF-8 functions take and return
// UTF-8; the std::u32string overloads do the work, so positions and lengths count code
// points. A ReferenceEntry is a Json object with the keys number, body, first_author,
// authors_display, year, doi, title, citation_key, search_query, in this order.
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json_style.h"
#include "core/regex.h"

namespace ck::extraction {

using core::Json;

// Host of the public DOI resolver, as written in the DOI patterns.
inline constexpr std::string_view kDoiResolverHost = "doi.org";

// Entry number -> ReferenceEntry, iterated in the order in which each number first appeared;
// storing a number again replaces its entry in place.
class NumberedEntries {
 public:
  using Item = std::pair<std::int64_t, Json>;

  void put(std::int64_t number, Json entry);
  // The entry stored for the number, or nullptr.
  const Json* find(std::int64_t number) const;
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  std::vector<Item>::const_iterator begin() const { return items_.begin(); }
  std::vector<Item>::const_iterator end() const { return items_.end(); }

 private:
  std::vector<Item> items_;
  std::unordered_map<std::int64_t, std::size_t> index_;
};

// Author-year key (such as smith2019) -> the first ReferenceEntry with that key.
using AuthorYearLookup = std::unordered_map<std::string, Json>;

// Whitespace runs (line breaks included) become one space; both ends trimmed.
std::string clean_inline_text(std::string_view text);
std::u32string clean_inline_text(std::u32string_view text);

// prefix + author + year, lower-cased, "&" spelled "and", then only a-z and 0-9 kept.
std::string normalized_citation_key(std::string_view author, std::string_view year,
                                    std::string_view prefix = "");
std::string normalized_citation_key(std::string_view author, std::int64_t year,
                                    std::string_view prefix = "");
std::u32string normalized_citation_key(std::u32string_view author, std::u32string_view year,
                                       std::u32string_view prefix = U"");

// (body text, reference text), split around the last line that holds only a
// references heading; without one the reference text is empty.
std::pair<std::string, std::string> split_reference_section(std::string_view text);
std::pair<std::u32string, std::u32string> split_reference_section(std::u32string_view text);
// The same two parts as views into `text`.
std::pair<std::u32string_view, std::u32string_view> split_reference_section_views(
    std::u32string_view text);
// Where the body ends and the reference text starts (the text's size twice without a heading).
std::pair<std::size_t, std::size_t> reference_section_bounds(const core::RegexSubject& text);

// A DOI without resolver prefix and trailing ".,;)", lower-cased. A null Json gives "".
std::string _norm_doi(std::string_view value);
std::u32string _norm_doi(std::u32string_view value);
std::string _norm_doi_json(const Json& value);
// A Json value read as text (null gives ""); only an exact Json argument selects this.
template <class T>
requires std::same_as<T, Json> std::string _norm_doi(const T& value) {
  return _norm_doi_json(value);
}

bool looks_like_author_part(std::string_view part);
bool looks_like_author_part(std::u32string_view part);

std::string first_author_surname(std::string_view author);
std::u32string first_author_surname(std::u32string_view author);

std::string citation_primary_author(std::string_view author_text);
std::u32string citation_primary_author(std::u32string_view author_text);

std::string extract_reference_title(std::string_view text_after_year);
std::u32string extract_reference_title(std::u32string_view text_after_year);

bool looks_like_reference_tail(std::string_view piece);
bool looks_like_reference_tail(std::u32string_view piece);

Json parse_reference_entry(std::int64_t number, std::string_view body);
Json parse_reference_entry(std::int64_t number, std::u32string_view body);

// Entries of a numbered list. A marker whose number does not fit in 64 bits is skipped.
NumberedEntries parse_reference_entries(std::string_view reference_text);
NumberedEntries parse_reference_entries(std::u32string_view reference_text);

// The numbered entries in map order, or else one entry per line that holds a year-like
// number, n.d. or a DOI start (numbered by line, from 1, blank lines counted).
std::vector<Json> parse_bibliography_reference_entries(std::string_view reference_text);
std::vector<Json> parse_bibliography_reference_entries(std::u32string_view reference_text);

AuthorYearLookup author_year_reference_lookup(std::string_view reference_text);
AuthorYearLookup author_year_reference_lookup(std::u32string_view reference_text);
// The lookup over entries already parsed (shares one parse with the numbered map).
AuthorYearLookup author_year_lookup_from_entries(const std::vector<Json>& entries);
// The bibliography entries given the numbered map already parsed from the same text.
std::vector<Json> bibliography_entries_from(const NumberedEntries& numbered,
                                            std::u32string_view reference_text);

}  // namespace ck::extraction
