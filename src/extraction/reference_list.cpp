#include "extraction/reference_list.h"

#include <optional>

#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/records.h"
#include "extraction/text_rules.h"

namespace ck::extraction {

namespace {

using core::Regex;
using core::to_u32;
using core::to_utf8;

// The resolver host with its full stop escaped, shared by the three DOI patterns.
const std::string& doi_host_pattern() {
  static const std::string kHost = [] {
    std::string out;
    for (char c : kDoiResolverHost) {
      if (c == '.') out += '\\';
      out += c;
    }
    return out;
  }();
  return kHost;
}

std::u32string str(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? to_u32(it->get_ref<const std::string&>())
                                              : std::u32string();
}

// Keeps a-z and 0-9 only (the replacement of "[^a-z0-9]" by nothing).
std::u32string keep_ascii_alnum(std::u32string_view text) {
  // Characters outside a-z and 0-9.
  static const Regex kNotKeyChar("[^a-z0-9]");
  return kNotKeyChar.sub(U"", text);
}

}  // namespace

// ---- NumberedEntries ----

void NumberedEntries::put(std::int64_t number, Json entry) {
  auto [it, inserted] = index_.try_emplace(number, items_.size());
  if (inserted) {
    items_.emplace_back(number, std::move(entry));
  } else {
    items_[it->second].second = std::move(entry);
  }
}

const Json* NumberedEntries::find(std::int64_t number) const {
  auto it = index_.find(number);
  return it == index_.end() ? nullptr : &items_[it->second].second;
}

// ---- Text helpers ----

// Every run of whitespace (the set "\s" matches, line breaks included) becomes one space and
// both ends lose theirs: written as a loop, as it runs on every passage and reference entry.
std::u32string clean_inline_text(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  bool after_space = false;
  for (char32_t c : text) {
    if (core::is_space(c)) {
      after_space = true;
      continue;
    }
    if (after_space && !out.empty()) out += U' ';
    after_space = false;
    out += c;
  }
  return out;
}

std::string clean_inline_text(std::string_view text) {
  return to_utf8(clean_inline_text(std::u32string_view(to_u32(text))));
}

std::u32string normalized_citation_key(std::u32string_view author, std::u32string_view year,
                                       std::u32string_view prefix) {
  std::u32string joined;
  joined.append(prefix).append(author).append(year);
  const std::u32string lowered = core::to_lower(joined);
  std::u32string spelled;
  for (char32_t c : lowered) {
    if (c == U'&') {
      spelled += U"and";
    } else {
      spelled += c;
    }
  }
  return keep_ascii_alnum(spelled);
}

std::string normalized_citation_key(std::string_view author, std::string_view year,
                                    std::string_view prefix) {
  return to_utf8(normalized_citation_key(std::u32string_view(to_u32(author)),
                                         std::u32string_view(to_u32(year)),
                                         std::u32string_view(to_u32(prefix))));
}

std::string normalized_citation_key(std::string_view author, std::int64_t year,
                                    std::string_view prefix) {
  return normalized_citation_key(author, std::string_view(std::to_string(year)), prefix);
}

// ---- Splitting the document ----

std::pair<std::size_t, std::size_t> reference_section_bounds(const core::RegexSubject& text) {
  // A line holding only "references" (any case) or "参考文献", blank lines around included.
  static const Regex kReferenceHeading(R"((?im)^\s*(references|参考文献)\s*$)");
  std::optional<core::Match> last;
  for (auto& m : kReferenceHeading.find_all(text)) last = std::move(m);
  const std::size_t size = text.text().size();
  if (!last) return {size, size};
  return {last->start(), last->end()};
}

std::pair<std::u32string_view, std::u32string_view> split_reference_section_views(
    std::u32string_view text) {
  const core::RegexSubject subject(text);
  const auto [body_end, references_start] = reference_section_bounds(subject);
  return {text.substr(0, body_end), text.substr(references_start)};
}

std::pair<std::u32string, std::u32string> split_reference_section(std::u32string_view text) {
  const auto [body, references] = split_reference_section_views(text);
  return {std::u32string(body), std::u32string(references)};
}

std::pair<std::string, std::string> split_reference_section(std::string_view text) {
  auto [body, refs] = split_reference_section(std::u32string_view(to_u32(text)));
  return {to_utf8(body), to_utf8(refs)};
}

// ---- DOI ----

std::u32string _norm_doi(std::u32string_view value) {
  // A leading resolver URL, http or https, with or without "dx.".
  static const Regex kResolverPrefix("^https?://(?:dx\\.)?" + doi_host_pattern() + "/",
                                     core::kIgnoreCase);
  std::u32string text = core::strip(value);
  text = core::strip(kResolverPrefix.sub(U"", text, 1));
  return core::to_lower(detail::rstrip_chars(text, U".,;)"));
}

std::string _norm_doi(std::string_view value) {
  return to_utf8(_norm_doi(std::u32string_view(to_u32(value))));
}

std::string _norm_doi_json(const Json& value) {
  return _norm_doi(std::string_view(extraction::value_text(value)));
}

// ---- Authors ----

bool looks_like_author_part(std::u32string_view part) {
  // An initial, or Ch. / Ph., at the start of a word.
  static const Regex kInitialAnywhere(R"(\b(?:[A-Z]\.|Ch\.|Ph\.))");
  // One to four initials, then a capitalised name.
  static const Regex kInitialsThenName(R"(^(?:[A-Z]\.\s*){1,4}[A-Z][A-Za-zÀ-ÖØ-öø-ÿ'’-]+$)");
  // One capitalised name, optionally followed by one initial.
  static const Regex kNameThenInitial(R"(^[A-Z][A-Za-zÀ-ÖØ-öø-ÿ'’-]+(?:\s+[A-Z]\.)?$)");
  const std::u32string text = core::strip(part);
  if (text.empty() || text.size() > 80) return false;
  return kInitialAnywhere.search(text) || kInitialsThenName.search(text) ||
         kNameThenInitial.search(text);
}

bool looks_like_author_part(std::string_view part) {
  return looks_like_author_part(std::u32string_view(to_u32(part)));
}

std::u32string first_author_surname(std::u32string_view author) {
  // A maximal run of name-piece characters.
  static const Regex kNamePiece(R"([A-Za-zÀ-ÖØ-öø-ÿ'’-]+)");
  const std::u32string text = core::strip(author);
  if (!looks_like_author_part(std::u32string_view(text))) return U"";
  std::u32string surname;
  for (const auto& m : kNamePiece.find_all(text)) {
    std::u32string run = m.group();
    if (run.size() <= 1) continue;
    const std::u32string lower = core::to_lower(run);
    if (lower == U"ch" || lower == U"ph") continue;
    surname = std::move(run);
  }
  return surname;
}

std::string first_author_surname(std::string_view author) {
  return to_utf8(first_author_surname(std::u32string_view(to_u32(author))));
}

std::u32string citation_primary_author(std::u32string_view author_text) {
  // A trailing "et al." (full stop optional).
  static const Regex kTrailingEtAl(R"(\s+et\s+al\.?$)", core::kIgnoreCase);
  // The joint between two authors.
  static const Regex kAuthorJoint(R"(\s+(?:and|&)\s+)", core::kIgnoreCase);
  // A leading run of initials.
  static const Regex kLeadingInitials(R"(^(?:[A-Z]\.\s*)+)");
  std::u32string text = core::strip(kTrailingEtAl.sub(U"", author_text));
  if (auto joint = kAuthorJoint.search(text)) text.resize(joint->start());
  text = core::strip(std::u32string_view(text).substr(0, text.find(U',')));
  text = core::strip(kLeadingInitials.sub(U"", text));
  std::u32string surname = first_author_surname(std::u32string_view(text));
  return surname.empty() ? text : surname;
}

std::string citation_primary_author(std::string_view author_text) {
  return to_utf8(citation_primary_author(std::u32string_view(to_u32(author_text))));
}

// ---- Titles and tails ----

std::u32string extract_reference_title(std::u32string_view text_after_year) {
  // Leading whitespace, full stops, colons and semicolons.
  static const Regex kLeadingPunct(R"(^[\s\.:;]+)");
  // The shortest beginning before ". Journal-like name" or the end.
  static const Regex kTitleHead(R"((.+?)(?:\.\s+[A-ZÀ-ÖØ-Þ][A-Za-zÀ-ÖØ-öø-ÿ&/ .,-]{2,}|$))");
  const std::u32string text = core::strip(kLeadingPunct.sub(U"", text_after_year));
  if (text.empty()) return U"";
  auto m = kTitleHead.match(text);
  const std::u32string title = core::strip(m ? m->group(1) : text);
  return detail::rstrip_chars(title, U".");
}

std::string extract_reference_title(std::string_view text_after_year) {
  return to_utf8(extract_reference_title(std::u32string_view(to_u32(text_after_year))));
}

bool looks_like_reference_tail(std::u32string_view piece) {
  // A web address scheme.
  static const Regex kScheme(R"(https?://)", core::kIgnoreCase);
  // The DOI resolver's host name.
  static const Regex kResolverHost(doi_host_pattern(), core::kIgnoreCase);
  // A DOI at the start.
  static const Regex kLeadingDoi(R"(^10\.\d{4,9}/)", core::kIgnoreCase);
  // Only digits, whitespace and page/volume punctuation.
  static const Regex kNumbersOnly(R"(^[\d\s,;:.()–—-]+$)");
  const std::u32string text = core::strip(piece);
  if (text.empty()) return true;
  return kScheme.search(text) || kResolverHost.search(text) || kLeadingDoi.search(text) ||
         kNumbersOnly.search(text);
}

bool looks_like_reference_tail(std::string_view piece) {
  return looks_like_reference_tail(std::u32string_view(to_u32(piece)));
}

// ---- One entry ----

namespace {

// The year of an entry: the first parenthesised year (or n.d.), else the first bare year.
struct EntryYear {
  std::optional<core::Match> match;
  std::u32string year;             // its four digits; empty for n.d. or none
  std::u32string before_year;      // the text before it, without spaces and full stops around
  std::u32string title_from_year;  // the title read from the text after it
  bool title_after_year_preferred = false;  // the year stands in the first 55% of the body
};

EntryYear find_entry_year(const std::u32string& body) {
  // A year (optionally with one letter) or n.d. inside ASCII or full-width parentheses.
  static const Regex kParenthesisedYear(
      R"([\(（]\s*((?:1[5-9]\d{2}|20\d{2})(?:[a-z])?|n\.d\.)\s*[\)）])", core::kIgnoreCase);
  // A bare year, optionally with one letter, standing as a whole word.
  static const Regex kBareYear(R"(\b((?:1[5-9]\d{2}|20\d{2})(?:[a-z])?)\b)", core::kIgnoreCase);
  // The four digits of a year.
  static const Regex kFourDigits(R"(\d{4})");
  EntryYear found;
  found.match = kParenthesisedYear.search(body);
  if (!found.match) found.match = kBareYear.search(body);
  if (!found.match) return found;
  const core::Match& m = *found.match;
  const std::u32string year_raw = m.group(1);  // the match refers into it
  if (auto digits = kFourDigits.search(year_raw)) found.year = digits->group();
  found.title_after_year_preferred =
      static_cast<double>(m.start()) < static_cast<double>(body.size()) * 0.55;
  found.before_year = detail::strip_chars(std::u32string_view(body).substr(0, m.start()), U" .");
  found.title_from_year = extract_reference_title(std::u32string_view(body).substr(m.end()));
  return found;
}

// The first DOI anywhere in the body, with or without a resolver URL in front, normalised.
std::u32string find_entry_doi(const std::u32string& body) {
  // A DOI, with or without a resolver URL in front.
  static const Regex kDoi(
      "(?:https?://(?:dx\\.)?" + doi_host_pattern() + R"(/)?(10\.\d{4,9}/[^\s,;]+))",
      core::kIgnoreCase);
  auto m = kDoi.search(body);
  return m ? _norm_doi(std::u32string_view(m->group(1))) : std::u32string();
}

// The comma-separated parts of the body and how many of them, from the first, name authors.
struct EntryParts {
  std::vector<std::u32string> parts;
  std::size_t author_count = 0;
};

EntryParts split_entry_parts(const std::u32string& body) {
  EntryParts out;
  for (const auto& piece : detail::split_at(body, U',')) {
    std::u32string p = core::strip(piece);
    if (!p.empty()) out.parts.push_back(std::move(p));
  }
  while (out.author_count < out.parts.size() &&
         looks_like_author_part(std::u32string_view(out.parts[out.author_count]))) {
    ++out.author_count;
  }
  return out;
}

struct EntryAuthors {
  std::u32string first_author;
  std::u32string authors_display;
};

// The leading author parts (at most six shown) when there are any, else the text before the
// year.
EntryAuthors entry_authors(const EntryParts& parts, const EntryYear& year) {
  EntryAuthors out;
  if (parts.author_count > 0) {
    out.first_author = first_author_surname(std::u32string_view(parts.parts[0]));
    for (std::size_t i = 0; i < parts.author_count && i < 6; ++i) {
      if (i > 0) out.authors_display += U", ";
      out.authors_display += parts.parts[i];
    }
  } else if (!year.before_year.empty()) {
    out.authors_display = year.before_year;
    out.first_author = citation_primary_author(std::u32string_view(year.before_year));
  }
  return out;
}

// The part after the authors unless it is a tail; the title after an early year wins, then
// fills in for a missing title; the first part is the last resort.
std::u32string entry_title(const EntryParts& parts, const EntryYear& year) {
  std::u32string title =
      parts.author_count < parts.parts.size() ? parts.parts[parts.author_count] : U"";
  if (looks_like_reference_tail(std::u32string_view(title))) title.clear();
  if (year.title_after_year_preferred && !year.title_from_year.empty() &&
      !looks_like_reference_tail(std::u32string_view(year.title_from_year))) {
    title = year.title_from_year;
  }
  if (title.empty()) title = year.title_from_year;
  if ((title.empty() || looks_like_reference_tail(std::u32string_view(title))) &&
      !parts.parts.empty()) {
    title = parts.parts[0];
  }
  return detail::rstrip_chars(core::strip(title), U".");
}

// First author, year and the DOI (else the title), space-joined; else the body's first 180
// characters.
std::u32string entry_search_query(const std::u32string& body, const std::u32string& first_author,
                                  const std::u32string& year, const std::u32string& doi,
                                  const std::u32string& title) {
  std::u32string query;
  for (const std::u32string* piece : {&first_author, &year, doi.empty() ? &title : &doi}) {
    if (piece->empty()) continue;
    if (!query.empty()) query += U' ';
    query += *piece;
  }
  return query.empty() ? body.substr(0, 180) : query;
}

// author + year; an entry missing either is keyed "ref<n>" + (author or "ref") + (year or n).
std::u32string entry_citation_key(std::int64_t number, const std::u32string& first_author,
                                  const std::u32string& year) {
  if (!first_author.empty() && !year.empty()) return normalized_citation_key(first_author, year);
  const std::u32string number_text = to_u32(std::to_string(number));
  return normalized_citation_key(first_author.empty() ? U"ref" : first_author,
                                 year.empty() ? number_text : year, U"ref" + number_text);
}

}  // namespace

Json parse_reference_entry(std::int64_t number, std::u32string_view raw_body) {
  const std::u32string body = clean_inline_text(raw_body);
  const EntryYear year = find_entry_year(body);
  const std::u32string doi = find_entry_doi(body);
  const EntryParts parts = split_entry_parts(body);
  const EntryAuthors authors = entry_authors(parts, year);
  const std::u32string title = entry_title(parts, year);

  Json entry = Json::object();
  entry["number"] = number;
  entry["body"] = to_utf8(body);
  entry["first_author"] = to_utf8(authors.first_author);
  entry["authors_display"] = to_utf8(authors.authors_display);
  entry["year"] = to_utf8(year.year);
  entry["doi"] = to_utf8(doi);
  entry["title"] = to_utf8(title);
  entry["citation_key"] = to_utf8(entry_citation_key(number, authors.first_author, year.year));
  entry["search_query"] =
      to_utf8(entry_search_query(body, authors.first_author, year.year, doi, title));
  return entry;
}

Json parse_reference_entry(std::int64_t number, std::string_view body) {
  return parse_reference_entry(number, std::u32string_view(to_u32(body)));
}

// ---- Whole lists ----

NumberedEntries parse_reference_entries(std::u32string_view reference_text) {
  // A "[n]" or "n)" marker at a line start and the entry text up to the next marker line.
  static const Regex kReferenceEntry(
      R"((?ms)^\s*(?:\[(\d+)\]|(\d+)\))\s*(.*?)(?=^\s*(?:\[\d+\]|\d+\))\s*|\Z))");
  NumberedEntries entries;
  for (const auto& m : kReferenceEntry.find_all(reference_text)) {
    const int digits_group = m.matched(1) ? 1 : 2;
    auto number = detail::checked_number(m.group(digits_group));
    if (!number) continue;  // beyond 64 bits: no citation can name it
    entries.put(*number, parse_reference_entry(*number, std::u32string_view(m.group(3))));
  }
  return entries;
}

NumberedEntries parse_reference_entries(std::string_view reference_text) {
  return parse_reference_entries(std::u32string_view(to_u32(reference_text)));
}

std::vector<Json> bibliography_entries_from(const NumberedEntries& numbered,
                                            std::u32string_view reference_text) {
  // A year-like number, n.d. or the start of a DOI, anywhere in a line.
  static const Regex kReferenceLineClue(R"((?:1[5-9]\d{2}|20\d{2}|n\.d\.|10\.\d{4,9}/))",
                                        core::kIgnoreCase);
  std::vector<Json> entries;
  if (!numbered.empty()) {
    for (const auto& [number, entry] : numbered) entries.push_back(entry);
    return entries;
  }
  std::int64_t line_number = 0;
  for (const auto& raw_line : detail::split_lines(reference_text)) {
    ++line_number;
    const std::u32string line = clean_inline_text(std::u32string_view(raw_line));
    if (line.empty() || !kReferenceLineClue.search(line)) continue;
    entries.push_back(parse_reference_entry(line_number, std::u32string_view(line)));
  }
  return entries;
}

std::vector<Json> parse_bibliography_reference_entries(std::u32string_view reference_text) {
  return bibliography_entries_from(parse_reference_entries(reference_text), reference_text);
}

std::vector<Json> parse_bibliography_reference_entries(std::string_view reference_text) {
  return parse_bibliography_reference_entries(std::u32string_view(to_u32(reference_text)));
}

AuthorYearLookup author_year_lookup_from_entries(const std::vector<Json>& entries) {
  AuthorYearLookup lookup;
  for (const Json& entry : entries) {
    const std::u32string author = str(entry, "first_author");
    const std::u32string year = str(entry, "year");
    if (author.empty() || year.empty()) continue;
    const std::u32string key = normalized_citation_key(author, year);
    if (key.empty()) continue;
    lookup.try_emplace(to_utf8(key), entry);
  }
  return lookup;
}

AuthorYearLookup author_year_reference_lookup(std::u32string_view reference_text) {
  return author_year_lookup_from_entries(parse_bibliography_reference_entries(reference_text));
}

AuthorYearLookup author_year_reference_lookup(std::string_view reference_text) {
  return author_year_reference_lookup(std::u32string_view(to_u32(reference_text)));
}

}  // namespace ck::extraction
