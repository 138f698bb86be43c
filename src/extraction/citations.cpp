/*
 * Turns the citations in a text into JSON points, one for each cited work, with the surrounding
 * text and what the reference list knows of the work. The places come from the shared scan, and
 * the first match of a number or author-year key makes the point while later ones are ignored.
 * Numbered citations need a reference entry to count; author-year ones stand without one. For a
 * whole document the body is split from the references, both kinds are collected, author-year
 * points are completed from matching entries, and the joined list is numbered last.
 */
#include "extraction/citations.h"

#include <future>
#include <unordered_set>

#include "core/helper_threads.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/citation_scan.h"
#include "extraction/text_rules.h"

namespace ck::extraction {

namespace {

using core::Regex;
using core::to_u32;
using core::to_utf8;

// Context and passage widths around a citation, in code points.
constexpr std::int64_t kNumericPassage = 100;
constexpr std::int64_t kNumericContext = 180;
constexpr std::int64_t kAuthorYearPassage = 90;
constexpr std::int64_t kAuthorYearContext = 160;

// From this many code points on, the author-year pass gets a thread of its own when a core is
// free: below it the thread costs more than it saves.
constexpr std::size_t kParallelPassMinLength = 64 * 1024;

using Span = detail::CitationSpan;

// Writes the passage and the two contexts of a span into the point.
std::string passage(std::u32string_view body, Span span, std::int64_t width) {
  // The window includes the citation itself: a span of 500 to 503 with width 100 asks for 400 to
  // 603.
  return to_utf8(clean_inline_text(detail::window(body, span.start - width, span.end + width)));
}
// Ends where the citation starts, so unlike the passage it leaves the citation out.
std::string before(std::u32string_view body, Span span, std::int64_t width) {
  return to_utf8(core::strip(detail::window(body, span.start - width, span.start)));
}
std::string after(std::u32string_view body, Span span, std::int64_t width) {
  return to_utf8(core::strip(detail::window(body, span.end, span.end + width)));
}

// A field that is absent or not a string reads as empty, so incomplete entries need no checks in
// the callers.
std::string entry_text(const Json& entry, const char* key) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Appends the non-empty keys not already present.
void add_keys(Json& list, const std::vector<std::string>& keys) {
  // Order is kept and the first copy of a key wins. The linear search is enough for the few keys a
  // point carries.
  for (const auto& key : keys) {
    if (key.empty()) continue;
    bool seen = false;
    for (const auto& k : list) seen = seen || k == key;
    if (!seen) list.push_back(key);
  }
}

Json numeric_point(std::u32string_view body, Span span, std::int64_t number, const Json& entry,
                   std::int64_t id, const char* format) {
  const std::string ref_key = "ref" + std::to_string(number);
  const std::string entry_key = entry_text(entry, "citation_key");
  Json keys = Json::array();
  // The entry's own key goes first. For number 7, an entry with key "smith2019" gives "smith2019"
  // and "ref7"; one without a key passes "ref7" twice, and add_keys keeps it once.
  add_keys(keys, {entry_key.empty() ? ref_key : entry_key, ref_key});
  Json p = Json::object();
  p["id"] = id;
  p["ai_output_text"] = passage(body, span, kNumericPassage);
  p["citation_keys"] = std::move(keys);
  p["search_query"] = entry_text(entry, "search_query");
  p["source_author"] = entry_text(entry, "first_author");
  p["source_year"] = entry_text(entry, "year");
  p["reference_number"] = number;
  p["reference_entry"] = entry_text(entry, "body");
  p["reference_title"] = entry_text(entry, "title");
  p["reference_doi"] = entry_text(entry, "doi");
  p["context_before"] = before(body, span, kNumericContext);
  p["context_after"] = after(body, span, kNumericContext);
  p["citation_format"] = format;
  return p;
}

// Collects author-year points, one per key, across both passes.
class AuthorYearCollector {
 public:
  // Keeps a view of the body, so the text must outlive the collector.
  AuthorYearCollector(std::u32string_view body, std::int64_t start_id)
      : body_(body), start_id_(start_id) {}

  void add(const detail::AuthorYearMatch& m) {
    // The first match of a key wins. The scan delivers its author-year pattern before the group
    // segments, so a work cited in both forms gets its passage and contexts from the former, even
    // if a segment stands earlier in the text.
    if (!seen_.insert(m.key()).second) return;
    const Span span = m.span;
    const std::string author8 = to_utf8(m.author()), year8 = to_utf8(m.year());
    Json p = Json::object();
    // Counted from the points made so far, so skipped repeats leave no gaps in the ids.
    p["id"] = start_id_ + static_cast<std::int64_t>(points_.size());
    p["ai_output_text"] = passage(body_, span, kAuthorYearPassage);
    p["citation_keys"] = Json::array({m.key()});
    p["search_query"] = author8 + " " + year8;
    p["source_author"] = author8;
    p["source_author_display"] = to_utf8(m.author_display());
    p["source_year"] = year8;
    p["context_before"] = before(body_, span, kAuthorYearContext);
    p["context_after"] = after(body_, span, kAuthorYearContext);
    p["citation_format"] = "author_year";
    points_.push_back(std::move(p));
  }

  // Moves the points out, so it must be the last call on a collector.
  Json take() { return std::move(points_); }

 private:
  std::u32string_view body_;
  std::int64_t start_id_;
  std::unordered_set<std::string> seen_;
  Json points_ = Json::array();
};

}  // namespace

// ---- Numbers ----

std::vector<std::int64_t> parse_numeric_citation_numbers(std::u32string_view raw) {
  // A separator with the whitespace around it.
  static const Regex kNumberSeparator(R"(\s*(?:,|;|、|，)\s*)");
  // A whole piece that is a range of two numbers.
  static const Regex kNumberRange(R"(^(\d+)\s*[–—-]\s*(\d+)$)");
  // Brackets go before the split, so that "1), 2)" becomes "1, 2" and its pieces read as bare
  // numbers.
  std::u32string text;
  for (char32_t c : raw) {
    if (c != U'[' && c != U']' && c != U')') text += c;
  }
  std::vector<std::int64_t> numbers;
  std::unordered_set<std::int64_t> seen;
  const auto add = [&](std::int64_t n) {
    // Keeps the order of first mention: "3, 1-4" gives 3, 1, 2, 4.
    if (seen.insert(n).second) numbers.push_back(n);
  };
  for (const auto& piece : kNumberSeparator.split(text)) {
    if (piece.empty()) continue;
    if (auto range = kNumberRange.search(piece)) {
      auto a = detail::checked_number(range->group(1));
      auto b = detail::checked_number(range->group(2));
      // A range that runs backwards or spans more than 80 is dropped whole, not cut short: "3-5"
      // gives 3, 4, 5 and "1-81" gives 81 numbers, but "5-3" and "1-82" give none. The limit also
      // bounds how much one short piece of text can add.
      if (a && b && *a <= *b && *b - *a <= 80) {
        for (std::int64_t n = *a; n <= *b; ++n) add(n);
      }
      // A rejected range ends here too, so it is not tried again as a single number.
      continue;
    }
    // The separator pattern takes the blanks around separators, but those at the two ends of the
    // text are still on the piece.
    if (auto n = detail::checked_number(core::strip(piece))) add(*n);
  }
  return numbers;
}

std::vector<std::int64_t> parse_numeric_citation_numbers(std::string_view raw) {
  return parse_numeric_citation_numbers(std::u32string_view(to_u32(raw)));
}

namespace {

Json numeric_points(std::u32string_view body, const std::vector<detail::NumberedMatch>& matches,
                    const NumberedEntries& references, std::int64_t start_id) {
  Json points = Json::array();
  // One set serves both numbered styles. The "[n]" matches come first, so a work cited both ways
  // gets its point, and its format, from the bracketed form.
  std::unordered_set<std::int64_t> seen;
  for (const auto& m : matches) {
    for (std::int64_t n : m.numbers) {
      const Json* entry = references.find(n);
      // A number without an entry makes no point; the other numbers of its group are still read.
      if (!entry || seen.count(n)) continue;
      seen.insert(n);
      const std::int64_t id = start_id + static_cast<std::int64_t>(points.size());
      points.push_back(numeric_point(body, m.span, n, *entry, id, m.format));
    }
  }
  return points;
}

}  // namespace

Json extract_numeric_citations(std::u32string_view body, const NumberedEntries& references,
                               std::int64_t start_id) {
  // Each point needs an entry, so with an empty list the body is not scanned at all.
  if (references.empty()) return Json::array();
  return numeric_points(body, detail::numbered_citation_matches(body), references, start_id);
}

Json extract_numeric_citations(std::string_view body_text, const NumberedEntries& references,
                               std::int64_t start_id) {
  return extract_numeric_citations(std::u32string_view(to_u32(body_text)), references, start_id);
}

// ---- Author-year ----

std::u32string clean_citation_author_text(std::u32string_view value) {
  // A lead-in word before the author.
  static const Regex kLeadIn(R"(^\s*(?:see|e\.g\.|cf\.)\s+)", core::kIgnoreCase);
  // A page reference and everything after it.
  static const Regex kPageReference(R"(,?\s*(?:p|pp)\.?\s*\d+.*$)", core::kIgnoreCase);
  // The outer blanks and the lead-in go first, then the page reference, then the punctuation left
  // at the ends: "see Smith, p. 12" becomes "Smith, p. 12" and then "Smith".
  std::u32string text = core::strip(value);
  text = kLeadIn.sub(U"", text);
  text = kPageReference.sub(U"", text);
  return detail::strip_chars(text, U" ,;:");
}

std::string clean_citation_author_text(std::string_view value) {
  return to_utf8(clean_citation_author_text(std::u32string_view(to_u32(value))));
}

bool likely_author_year_candidate(std::u32string_view raw_author) {
  // Any decimal digit.
  static const Regex kAnyDigit(R"(\d)");
  // An ASCII or Latin-1 letter.
  static const Regex kLatinLetter(R"([A-Za-zÀ-ÖØ-öø-ÿ])");
  // Cleaning comes before the tests so that the digits of a page reference do not reject an
  // author: "Smith, p. 12" is judged as "Smith". The length limit too applies to the cleaned text,
  // in code points.
  const std::u32string author = clean_citation_author_text(raw_author);
  if (author.empty() || author.size() > 90) return false;
  // A digit that survives the cleaning rejects the text, and so does the lack of any letter in the
  // Latin ranges above.
  if (kAnyDigit.search(author) || !kLatinLetter.search(author)) return false;
  // The author-year key is built from the primary author, so text that yields none is of no use as
  // a candidate.
  return !citation_primary_author(std::u32string_view(author)).empty();
}

bool likely_author_year_candidate(std::string_view raw_author) {
  return likely_author_year_candidate(std::u32string_view(to_u32(raw_author)));
}

Json extract_author_year_citations(std::u32string_view body, std::int64_t start_id) {
  AuthorYearCollector collector(body, start_id);
  for (const auto& m : detail::author_year_citation_matches(body)) collector.add(m);
  return collector.take();
}

Json extract_author_year_citations(std::string_view body_text, std::int64_t start_id) {
  return extract_author_year_citations(std::u32string_view(to_u32(body_text)), start_id);
}

// ---- Whole document ----

namespace {

// Views, not copies, and one check of the text for all the searches of it: a manuscript can run
// to tens of megabytes.
Json extract_citations_from(const core::RegexSubject& whole) {
  const std::u32string_view text = whole.text();
  const auto [body_end, references_start] = reference_section_bounds(whole);
  // The body starts at 0 of the whole text, so match offsets are the same in both.
  const core::RegexSubject body(whole, 0, body_end);
  const std::u32string_view reference_text = text.substr(references_start);
  // The author-year pass needs nothing from the reference list until its points are made, so
  // on a long manuscript it runs beside the reference list and the numbered pass.
  const auto author_year_pass = [&body] {
    // The ids given here are provisional, since the number of numbered points is not known yet;
    // the last loop replaces them.
    AuthorYearCollector collector(body.text(), 1);
    for (const auto& m : detail::author_year_citation_matches(body)) collector.add(m);
    return collector.take();
  };
  // A short text asks for no helper. A long one may still get none, and then the author-year pass
  // runs on this thread further down.
  const core::HelperShare helper(text.size() >= kParallelPassMinLength ? 1 : 0);
  std::future<Json> author_year_future;  // ends (joins) before the share is given back
  // The task reads body by reference. The future is declared after body and waits for the task
  // when destroyed, so body outlives the task even if the code below throws.
  if (helper.count() > 0) author_year_future = std::async(std::launch::async, author_year_pass);
  const NumberedEntries references = parse_reference_entries(reference_text);
  // The lookup shares the numbered parse: both parses of the reference text agree.
  const AuthorYearLookup lookup =
      author_year_lookup_from_entries(bibliography_entries_from(references, reference_text));
  Json points =
      references.empty()
          ? Json::array()
          : numeric_points(body.text(), detail::numbered_citation_matches(body), references, 1);
  // get waits for the helper and rethrows what the pass threw. Without a helper the same function
  // runs here, so the points do not depend on which path was taken.
  Json author_year = author_year_future.valid() ? author_year_future.get() : author_year_pass();
  for (Json& point : author_year) {
    // Built from author and year in the same form as the lookup keys. A point without a matching
    // entry is kept as it is, unlike a number without one.
    const std::string key = normalized_citation_key(point["source_author"].get<std::string>(),
                                                    point["source_year"].get<std::string>());
    auto it = lookup.find(key);
    if (it != lookup.end()) {
      const Json& entry = it->second;
      point["reference_entry"] = entry_text(entry, "body");
      point["reference_title"] = entry_text(entry, "title");
      point["reference_doi"] = entry_text(entry, "doi");
      // Null when the matching entry carries no number, so the field is present on each point that
      // found an entry.
      point["reference_number"] = entry.value("number", Json(nullptr));
      const std::string entry_key = entry_text(entry, "citation_key");
      if (!entry_key.empty()) {
        Json keys = Json::array();
        // The entry's key takes first place, as in numbered points, and the point's own key
        // follows. If the two are equal, add_keys leaves just one.
        std::vector<std::string> ordered{entry_key};
        for (const auto& k : point["citation_keys"]) ordered.push_back(k.get<std::string>());
        add_keys(keys, ordered);
        point["citation_keys"] = std::move(keys);
      }
      const std::string entry_query = entry_text(entry, "search_query");
      // An entry without a query leaves the "author year" query made by the collector.
      if (!entry_query.empty()) point["search_query"] = entry_query;
    }
    points.push_back(std::move(point));
  }
  // Numbers the joined list from 1. With three numbered points and two author-year points, the
  // latter change from 1 and 2 to 4 and 5, which keeps ids unique across both kinds.
  std::int64_t id = 1;
  for (Json& point : points) point["id"] = id++;
  return points;
}

}  // namespace

Json extract_citations_from_text(std::u32string_view text) {
  return extract_citations_from(core::RegexSubject(text));
}

Json extract_citations_from_text(std::string_view text) {
  // Held in a named variable because the subject and the views taken from it refer to this text
  // throughout the extraction.
  const std::u32string decoded = to_u32(text);
  return extract_citations_from(core::RegexSubject(decoded, core::RegexSubject::Decoded{}));
}

}  // namespace ck::extraction
