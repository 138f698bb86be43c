/*
 * Finds each place in a text where a citation stands and tells which of these places a citation
 * point was made from. The numbered and author-year passes of the scan feed one list in detection
 * order, with numbers checked against the reference entries and doubly seen author-year places
 * dropped. The occurrence functions then sort that list by offset. citation_uses keeps the
 * detection order instead, because the first detection of a work is the one its point came from,
 * and sorts only the remaining places.
 */
#include "extraction/citation_occurrences.h"

#include <algorithm>
#include <unordered_map>

#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/citation_scan.h"

namespace ck::extraction {

namespace {

constexpr const char* kAuthorYear = "author_year";

// The span without the blanks at its ends: a group segment starts right after the previous
// year, so it often begins with the space after a semicolon.
CitationOccurrence occurrence_at(std::u32string_view body, const detail::CitationSpan& span,
                                 std::string kind) {
  // Both loops stop where begin meets end, so a span of nothing but blanks gives length 0 and the
  // unsigned subtraction cannot wrap.
  auto begin = static_cast<std::size_t>(span.start);
  auto end = static_cast<std::size_t>(span.end);
  while (begin < end && core::is_space(body[begin])) ++begin;
  while (end > begin && core::is_space(body[end - 1])) --end;
  CitationOccurrence o;
  o.offset = begin;
  o.length = end - begin;
  o.kind = std::move(kind);
  return o;
}

// True when a parenthesis-group segment is the inside of an "(Author, year)" match already
// taken with the same key: one place, seen by both author-year passes.
bool seen_by_first_pass(const std::vector<const detail::AuthorYearMatch*>& first_pass,
                        const detail::AuthorYearMatch& m) {
  // First-pass matches do not overlap and come in text order.
  auto it = std::upper_bound(
      first_pass.begin(), first_pass.end(), m.span.start,
      [](std::int64_t start, const detail::AuthorYearMatch* f) { return start < f->span.start; });
  // upper_bound finds the first match starting after m, so the one before it is the last that
  // starts at or before m. As the matches do not overlap, no earlier one can reach m.
  if (it == first_pass.begin()) return false;
  const detail::AuthorYearMatch& f = **std::prev(it);
  // In "(Smith, 2019)" the first pass covers 0 to 13 and the group segment 1 to 12 with the same
  // key, so the segment is dropped. In "(Smith, 2019; Lee, 2020)" the first pass finds nothing,
  // because it wants the parenthesis closed after the year, and both segments stay.
  return f.span.end >= m.span.end && f.key() == m.key();
}

// The occurrences in detection order: numbered groups, then "n)" groups, then the author-year
// pattern, then parenthesis-group segments. The first one naming a work made its point.
std::vector<CitationOccurrence> detections(std::u32string_view body,
                                           const NumberedEntries& references) {
  std::vector<CitationOccurrence> found;
  // Without entries no number could pass the lookup below, so the scan is skipped.
  if (!references.empty()) {
    for (const auto& m : detail::numbered_citation_matches(body)) {
      CitationOccurrence o = occurrence_at(body, m.span, m.format);
      for (std::int64_t n : m.numbers) {
        // Only the number is dropped, not the group: with entries 1 to 10, "[2, 99]" keeps its
        // full span but lists just 2.
        if (references.find(n)) o.numbers.push_back(n);
      }
      if (!o.numbers.empty()) found.push_back(std::move(o));
    }
  }
  const auto author_year = detail::author_year_citation_matches(body);
  // These pointers refer to elements of author_year, which must stay unchanged while they are in
  // use. The scan returns its first-pass matches before any segment, so this list is complete when
  // the first segment is looked up.
  std::vector<const detail::AuthorYearMatch*> first_pass;
  for (const auto& m : author_year) {
    if (m.first_pass) {
      first_pass.push_back(&m);
    } else if (seen_by_first_pass(first_pass, m)) {
      continue;
    }
    CitationOccurrence o = occurrence_at(body, m.span, kAuthorYear);
    o.key = m.key();
    found.push_back(std::move(o));
  }
  return found;
}

// Stable, so occurrences with equal offsets keep their detection order.
void sort_by_offset(std::vector<CitationOccurrence>& occurrences) {
  std::stable_sort(
      occurrences.begin(), occurrences.end(),
      [](const CitationOccurrence& a, const CitationOccurrence& b) { return a.offset < b.offset; });
}

Json place_json(const CitationOccurrence& o) {
  Json j = Json::object();
  j["offset"] = o.offset;
  j["length"] = o.length;
  return j;
}

}  // namespace

std::vector<CitationOccurrence> citation_occurrences(std::u32string_view body_text,
                                                     const NumberedEntries& references) {
  std::vector<CitationOccurrence> found = detections(body_text, references);
  sort_by_offset(found);
  return found;
}

std::vector<CitationOccurrence> citation_occurrences(std::string_view body_text,
                                                     const NumberedEntries& references) {
  // The decoded text lives until the call returns; the result holds offsets and strings of its
  // own, so nothing points into it afterwards.
  return citation_occurrences(std::u32string_view(core::to_u32(body_text)), references);
}

std::vector<CitationOccurrence> document_citation_occurrences(std::u32string_view text) {
  const auto [body, reference_text] = split_reference_section(text);
  return citation_occurrences(std::u32string_view(body),
                              parse_reference_entries(std::u32string_view(reference_text)));
}

std::vector<CitationOccurrence> document_citation_occurrences(std::string_view text) {
  return document_citation_occurrences(std::u32string_view(core::to_u32(text)));
}

Json occurrence_json(const CitationOccurrence& occurrence) {
  Json j = place_json(occurrence);
  j["kind"] = occurrence.kind;
  if (occurrence.kind == kAuthorYear) {
    j["key"] = occurrence.key;
  } else {
    j["numbers"] = occurrence.numbers;
  }
  return j;
}

Json occurrences_json(const std::vector<CitationOccurrence>& occurrences) {
  Json list = Json::array();
  for (const auto& o : occurrences) list.push_back(occurrence_json(o));
  return list;
}

Json citation_uses(const Json& points, std::u32string_view text) {
  const auto [body, reference_text] = split_reference_section(text);
  // Taken unsorted on purpose: in text order the front of a work's list could be a place other
  // than the one its point was made from.
  const std::vector<CitationOccurrence> detected = detections(
      std::u32string_view(body), parse_reference_entries(std::u32string_view(reference_text)));
  // The places of each work, in detection order: the first one made the point.
  std::unordered_map<std::int64_t, std::vector<std::size_t>> by_number;
  // Both maps hold indices into detected, in ascending order. A list is created only together with
  // its first index, so a list that is found is never empty.
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
  for (std::size_t i = 0; i < detected.size(); ++i) {
    if (detected[i].kind == kAuthorYear) {
      by_key[detected[i].key].push_back(i);
    } else {
      // A group counts as a place of each number it lists: "[1, 3]" is registered under 1 and
      // under 3.
      for (std::int64_t n : detected[i].numbers) by_number[n].push_back(i);
    }
  }

  Json result = Json::array();
  if (!points.is_array()) return result;
  for (const Json& point : points) {
    const std::string format = point.value("citation_format", std::string());
    const std::vector<std::size_t>* places = nullptr;
    if (format == kAuthorYear) {
      // Rebuilt from the point's own author and year with the function that made the detection
      // keys, so that both sides compare equal.
      const std::string key = normalized_citation_key(point.value("source_author", std::string()),
                                                      point.value("source_year", std::string()));
      auto it = by_key.find(key);
      if (it != by_key.end()) places = &it->second;
    } else if ((format == "numeric" || format == "numeric_jact") &&
               point.contains("reference_number") &&
               point["reference_number"].is_number_integer()) {
      // Both numbered styles share this map, so "3)" is a use of a point made from "[3]".
      auto it = by_number.find(point["reference_number"].get<std::int64_t>());
      if (it != by_number.end()) places = &it->second;
    }

    Json entry = Json::object();
    entry["id"] = point.value("id", Json(nullptr));
    // These nulls remain when no place was found; the point still gets its entry, which keeps the
    // result aligned with points.
    entry["offset"] = nullptr;
    entry["length"] = nullptr;
    Json uses = Json::array();
    if (places) {
      // The lowest index is the earliest detection. If "(Smith, 2019; Lee, 2020)" comes before
      // "Smith (2019)", the later place is first here, as the first pass found it, and the group
      // segment becomes a use.
      const CitationOccurrence& first = detected[places->front()];
      entry["offset"] = first.offset;
      entry["length"] = first.length;
      std::vector<std::size_t> others(places->begin() + 1, places->end());
      std::stable_sort(others.begin(), others.end(), [&](std::size_t a, std::size_t b) {
        return detected[a].offset < detected[b].offset;
      });
      for (std::size_t i : others) uses.push_back(place_json(detected[i]));
    }
    entry["uses"] = std::move(uses);
    result.push_back(std::move(entry));
  }
  return result;
}

Json citation_uses(const Json& points, std::string_view text) {
  return citation_uses(points, std::u32string_view(core::to_u32(text)));
}

}  // namespace ck::extraction
