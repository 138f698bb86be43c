/*
 * Computes what the evidence says about each citation of a job and keeps the results until they
 * are asked for. compute_insights finds the sentence around each citation, grades it against
 * passages of the point's own document or, without one, of the whole library, and adds metadata
 * mismatches, candidates, later uses and coverage of the manuscript. InsightsStore hands the
 * results between threads under one mutex: expect opens a slot, publish fills it and wakes the
 * waiters, and wait blocks until it is ready. expect has to come first, because publish drops a
 * result without a slot and wait returns nothing for one. Older results are packed to save room
 * and rebuilt when read.
 */
#include "audit/insights.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include "audit/messages.h"
#include "core/json_style.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "evidence/claims.h"
#include "evidence/coverage.h"
#include "evidence/pdf_metadata.h"
#include "evidence/support.h"
#include "extraction/citation_occurrences.h"
#include "extraction/keys.h"
#include "extraction/records.h"
#include "intake/pdf_text.h"
#include "runtime/job_runner.h"

namespace ck::audit {

namespace fs = std::filesystem;
using evidence::DocumentKey;
using evidence::file_version;
using evidence::Hit;
using evidence::page_texts_of;
using evidence::PassageIndex;
using evidence::SourceState;

namespace {

// Passages fetched from the index per claim before grading keeps the best three.
constexpr std::size_t kHitsPerClaim = 12;
// Passages looked at when searching the library for candidates of an unmatched point.
constexpr std::size_t kCandidateHits = 40;
// Counts different documents, not passages; fewer are listed when the hits come from fewer
// documents.
constexpr std::size_t kMaxCandidates = 3;

// Reads strings alone: a year stored as the number 2019 counts as missing here.
std::string text_of(const Json& obj, const char* key) {
  if (!obj.is_object()) return "";
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// One page with a visible character is enough. Pages holding nothing but blanks, line ends or form
// feeds count as no text layer.
bool has_text(const std::vector<std::string>& pages) {
  return std::any_of(pages.begin(), pages.end(), [](const std::string& page) {
    return page.find_first_not_of(" \t\r\n\f") != std::string::npos;
  });
}

// A PDF that cannot be read gives no pages, so its point is graded as having no text and the rest
// of the job goes on.
std::vector<std::string> read_pages(const fs::path& pdf) {
  try {
    return intake::read_pdf_text(pdf)->pages;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

namespace {

// offset counts code points, not bytes. The sentence is copied out, so it may outlive the text it
// was cut from.
std::u32string sentence_at(std::u32string_view text, std::size_t offset) {
  const evidence::Span span = evidence::citing_sentence(text, offset);
  return std::u32string(text.substr(span.begin, span.end - span.begin));
}

// The citing sentence rebuilt from the text around the citation when no manuscript came with
// the audit.
std::u32string claim_from_context(const Json& point) {
  const std::u32string before = core::to_u32(text_of(point, "context_before"));
  const std::u32string after = core::to_u32(text_of(point, "context_after"));
  std::u32string joined = before + U" " + after;
  // before.size() is the position of the joining space, exactly where the citation stood. With "As
  // shown" before it, the offset is 8, and the sentence may run on into the text after.
  return sentence_at(joined, before.size());
}

// The evidence document of a point, indexed when it is not yet; whether it has a text layer.
std::optional<DocumentKey> evidence_document(const PointEvidence& pe, PassageIndex& index,
                                             bool& has_text_layer) {
  // Set before the early return, so the flag also holds for a point without a document.
  has_text_layer = false;
  if (pe.pool.empty() || pe.page_scan) return std::nullopt;
  const DocumentKey key{pe.pool, pe.key};
  std::vector<std::string> pages;
  std::string version;
  // A library entry brings its page texts and its hash as the version; a loose PDF is read and
  // versioned from the file.
  if (pe.entry) {
    pages = page_texts_of(*pe.entry);
    version = text_of(*pe.entry, "sha256");
  } else {
    // Read through the PDF text cache: the audit has just read this file.
    pages = read_pages(pe.pdf);
    version = file_version(pe.pdf);
  }
  // The pages are put into the index again just when the version differs. A document without text
  // is put as well; the flag then keeps support_for from searching it.
  if (!index.is_current(key, version)) index.put(key, version, pages);
  has_text_layer = has_text(pages);
  return key;
}

// The best passages of the whole library: every document of the index, the demo PDFs left out
// when the audit leaves them out. Searching everything and dropping a few demo hits is much
// cheaper than naming a thousand documents to search within.
std::vector<Hit> search_library(PassageIndex& index, std::u32string_view claim, std::size_t limit,
                                bool use_demo) {
  // A null document list searches everything. The doubled limit leaves room for the demo hits
  // dropped below: for 12 wanted, 24 are fetched, and if 15 of those are demo hits, 9 remain.
  std::vector<Hit> hits = index.search(claim, nullptr, use_demo ? limit : limit * 2);
  if (!use_demo) {
    std::erase_if(hits, [](const Hit& hit) { return hit.doc.pool == "demo"; });
  }
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

// Takes one of three ways: no evidence searches the library, evidence without readable text is
// graded as such without a search, and the rest is searched within its own document.
Json support_for(std::u32string_view claim, const std::optional<DocumentKey>& doc,
                 bool has_text_layer, const PointEvidence& pe, bool use_demo, PassageIndex& index) {
  if (pe.pool.empty()) {
    // No evidence: show where in the library the claim is discussed, graded as no source.
    const std::vector<Hit> hits = search_library(index, claim, kHitsPerClaim, use_demo);
    // Graded as if the text were the source's, so that passages are picked in the usual way. The
    // level is then overwritten and the conflicts cleared, because another work's passage cannot
    // contradict what was cited; such a use therefore does not count as conflicting.
    evidence::Support found = evidence::grade_support(claim, hits, SourceState::kHasText);
    found.level = "no_source";
    found.conflicts.clear();
    return evidence::support_json(found);
  }
  // doc is also empty when indexing failed, so that case ends here too.
  if (pe.page_scan || !doc || !has_text_layer) {
    return evidence::support_json(evidence::grade_support(claim, {}, SourceState::kNoText));
  }
  const std::vector<DocumentKey> only{*doc};
  const std::vector<Hit> hits = index.search(claim, &only, kHitsPerClaim);
  return evidence::support_json(evidence::grade_support(claim, hits, SourceState::kHasText));
}

// Finds the first run of exactly four digits that starts with 1 or 2. "2019a" gives "2019", "0345,
// 1998" gives "1998", and "12019" gives "" because the run is five digits long.
std::string first_year_in(std::string_view text) {
  const std::u32string t = core::to_u32(text);
  for (std::size_t i = 0; i + 4 <= t.size(); ++i) {
    bool digits = true;
    for (std::size_t j = 0; j < 4; ++j) digits = digits && t[i + j] >= U'0' && t[i + j] <= U'9';
    const bool bounded = (i == 0 || t[i - 1] < U'0' || t[i - 1] > U'9') &&
                         (i + 4 == t.size() || t[i + 4] < U'0' || t[i + 4] > U'9');
    if (digits && bounded && (t[i] == U'1' || t[i] == U'2')) return core::to_utf8(t.substr(i, 4));
  }
  return "";
}

struct FoundMetadata {
  std::string authors;
  std::string year;
  std::string title;
};

// Tries the library entry, then the author and year carried by the evidence, then the PDF itself.
// The first to have an author or a year wins, and the authors and year of two sources are not
// mixed.
FoundMetadata metadata_of(const PointEvidence& pe) {
  FoundMetadata found;
  if (pe.entry) {
    found.authors = text_of(*pe.entry, "authors");
    found.year = text_of(*pe.entry, "year");
    found.title = text_of(*pe.entry, "title");
    // An entry with a year but no authors ends the search here, and the author check of
    // metadata_mismatches is then skipped.
    if (!found.authors.empty() || !found.year.empty()) return found;
  }
  if (!pe.authors.empty() || !pe.year.empty()) {
    found.authors = pe.authors;
    found.year = pe.year;
    return found;
  }
  if (pe.pdf.empty()) return found;
  const evidence::PaperMetadata meta = evidence::read_pdf_metadata_cached(pe.pdf);
  for (std::size_t i = 0; i < meta.authors.size(); ++i) {
    found.authors += (i ? ", " : "") + meta.authors[i];
  }
  found.year = meta.year;
  found.title = meta.title;
  return found;
}

// The first page's text of the evidence: stored with a library entry, else read through the
// PDF text cache.
std::string first_page_of(const PointEvidence& pe) {
  std::vector<std::string> pages = pe.entry ? page_texts_of(*pe.entry) : std::vector<std::string>();
  if (pages.empty() && !pe.pdf.empty()) pages = read_pages(pe.pdf);
  return pages.empty() ? std::string() : pages.front();
}

Json metadata_mismatches(const Json& point, const PointEvidence& pe, const fs::path& custom_dir) {
  Json out = Json::array();
  if (pe.pool.empty() || pe.page_scan) return out;
  // A copy, so that the PDF path of a custom entry can be filled in without touching the caller's
  // evidence.
  PointEvidence located = pe;
  if (located.pdf.empty() && pe.entry && pe.pool == "custom") {
    located.pdf = custom_dir / text_of(*pe.entry, "stored_name");
  }
  const FoundMetadata found = metadata_of(located);
  const auto [author, year] = extraction::extract_author_year(point);
  // Compares the four-digit years: a cited "2019a" agrees with "2019", while 2018 against 2019 is
  // reported. An empty year on either side reports nothing.
  if (!year.empty() && !found.year.empty() && first_year_in(year) != "" &&
      first_year_in(year) != first_year_in(found.year)) {
    out.push_back(Json{{"field", "year"}, {"cited", year}, {"found", found.year}});
  }
  // Authors read from a page's layout can be a byline or a series name; the cited name printed
  // on the first page is taken as agreement.
  const std::string author_key = extraction::_norm(author);
  // The first page comes last in the condition because it may mean reading the PDF; it is needed
  // just when the found authors lack the cited name.
  if (!author_key.empty() && !found.authors.empty() &&
      extraction::_norm(found.authors).find(author_key) == std::string::npos &&
      extraction::_norm(first_page_of(located)).find(author_key) == std::string::npos) {
    out.push_back(Json{{"field", "author"}, {"cited", author}, {"found", found.authors}});
  }
  return out;
}

// The PDF behind a document key of the passage index, or nothing (a page scan, an entry gone).
std::optional<fs::path> pdf_of(const DocumentKey& key, evidence::EvidenceLibrary& library) {
  // A demo key holds a file name within the demo directory. Other keys are looked up in the
  // library first, and an entry outside the custom pool needs an external path to have a PDF.
  const evidence::EvidenceLibraryPaths& paths = library.paths();
  if (key.pool == "demo") return paths.demo_pdf_dir / key.file;
  if (const std::shared_ptr<const Json> entry = library.entry(key)) {
    if (key.pool == "custom") return paths.custom_pdf_dir / text_of(*entry, "stored_name");
    const std::string external = text_of(*entry, "external_path");
    if (!external.empty()) return fs::path(external);
    return std::nullopt;
  }
  // A Zotero PDF found by the audit itself is keyed by its path.
  if (key.pool == "zotero" && key.file.rfind("index:", 0) != 0) return fs::path(key.file);
  return std::nullopt;
}

// The first document added for a path keeps its name. compute_insights adds the matched document
// before the others, so the report's own name for it wins.
void add_served(std::vector<ServedDocument>& served, ServedDocument doc) {
  for (const ServedDocument& known : served) {
    if (known.pdf == doc.pdf) return;
  }
  served.push_back(std::move(doc));
}

// Why a library document that names the cited work was not taken as its evidence.
Json candidate_reasons(const std::string& author, const std::string& year,
                       const std::string& heading, const FoundMetadata& meta) {
  Json reasons = Json::array();
  // The cited author may stand on the first page or in the stored authors; either one is enough.
  const std::string heading_key = extraction::_norm(heading + " " + meta.authors);
  const std::string author_key = extraction::_norm(author);
  if (!author_key.empty() && heading_key.find(author_key) == std::string::npos) {
    reasons.push_back(messages::kAuthorNotOnFirstPageHead + author +
                      messages::kAuthorNotOnFirstPageTail);
  }
  // A known PDF year is compared directly; without one, the cited year is looked for on the first
  // page. A citation of 2019 thus gives a mismatch against 2018, but "not on the first page" when
  // no year is known and "2019" is not printed there.
  if (!year.empty() && !meta.year.empty() && first_year_in(meta.year) != first_year_in(year)) {
    reasons.push_back(messages::kYearMismatchHead + year + messages::kYearMismatchPdf + meta.year);
  } else if (!year.empty() && heading.find(first_year_in(year)) == std::string::npos &&
             meta.year.empty()) {
    reasons.push_back(messages::kYearNotOnFirstPage + year);
  }
  // Keeps the list from being empty, so a candidate has at least one reason to show.
  if (reasons.empty()) {
    reasons.push_back(messages::kNoAuthorYearToMatch);
  }
  return reasons;
}

Json candidates_for(const Json& point, bool use_demo, evidence::EvidenceLibrary& library,
                    PassageIndex& index, std::vector<ServedDocument>& served) {
  Json out = Json::array();
  const auto [author, year] = extraction::extract_author_year(point);
  std::string query = text_of(point, "reference_title");
  // Falls back on the whole reference entry when no title was extracted. Author and year are added
  // with spaces, so an empty query is recognised after stripping.
  if (query.empty()) query = text_of(point, "reference_entry");
  query += " " + author + " " + year;
  if (core::strip(query).empty()) return out;
  const std::vector<Hit> hits =
      search_library(index, core::to_u32(query), kCandidateHits, use_demo);
  std::set<DocumentKey> seen;
  for (const Hit& hit : hits) {
    if (out.size() >= kMaxCandidates) break;
    // Hits are passages, and several may come from one document. The first one counts and gives
    // the candidate its page.
    if (!seen.insert(hit.doc).second) continue;
    const std::shared_ptr<const Json> entry = library.entry(hit.doc);
    FoundMetadata meta;
    // Without a library entry the file name serves as title too, and the first page stays empty,
    // so the reasons rest on the citation alone.
    std::string title = hit.doc.file, heading, file = hit.doc.file;
    if (entry) {
      meta.authors = text_of(*entry, "authors");
      meta.year = text_of(*entry, "year");
      title = text_of(*entry, "title");
      file = text_of(*entry, "original_name");
      const std::vector<std::string> pages = page_texts_of(*entry);
      if (!pages.empty()) heading = pages.front();
    }
    Json candidate = Json::object();
    candidate["pool"] = hit.doc.pool;
    candidate["file"] = file;
    candidate["title"] = title;
    candidate["page"] = hit.page;
    candidate["reasons"] = candidate_reasons(author, year, heading, meta);
    out.push_back(std::move(candidate));
    // A candidate whose PDF cannot be located is still listed; it just adds nothing to the
    // documents that may be served.
    if (std::optional<fs::path> pdf = pdf_of(hit.doc, library)) {
      add_served(served, {hit.doc.pool, file, *pdf});
    }
  }
  return out;
}

// Names each passage's document by what the report shows for it, and notes its PDF as one the
// viewer may serve for this point.
void show_report_names(Json& support, evidence::EvidenceLibrary& library,
                       std::vector<ServedDocument>& served) {
  auto passages = support.find("passages");
  if (passages == support.end()) return;
  for (Json& passage : *passages) {
    // The index key is taken before "file" is overwritten with the shown name, since the entry and
    // the PDF are both found by that key. For the same reason this runs once on a support object.
    const DocumentKey key{passage.value("pool", ""), passage.value("file", "")};
    std::string shown = key.file;
    // Such a key is a full path; the report shows just its last part.
    if (key.pool == "zotero" && key.file.rfind("index:", 0) != 0) {
      shown = fs::path(key.file).filename().string();
    }
    if (const std::shared_ptr<const Json> entry = library.entry(key)) {
      shown = text_of(*entry, "original_name");
    }
    passage["file"] = shown;
    if (std::optional<fs::path> pdf = pdf_of(key, library)) {
      add_served(served, {key.pool, shown, *pdf});
    }
  }
}

}  // namespace

// The PDF of the point's own evidence, as the report names it.
std::optional<ServedDocument> matched_document(const PointEvidence& pe,
                                               const evidence::EvidenceLibraryPaths& paths) {
  if (pe.pool.empty() || pe.page_scan) return std::nullopt;
  // The path the audit itself used comes first, then the entry's external path, then the stored
  // copy in the custom directory. The name shown is pe.file in all three cases.
  if (!pe.pdf.empty()) return ServedDocument{pe.pool, pe.file, pe.pdf};
  if (!pe.entry) return std::nullopt;
  const std::string external = text_of(*pe.entry, "external_path");
  if (!external.empty()) return ServedDocument{pe.pool, pe.file, fs::path(external)};
  const std::string stored = text_of(*pe.entry, "stored_name");
  if (stored.empty()) return std::nullopt;
  return ServedDocument{pe.pool, pe.file, paths.custom_pdf_dir / stored};
}

// Throws JobStopped when the job is stopped and returns no partial result. Otherwise documents has
// one list per input point.
JobInsights compute_insights(const std::string& job_id, const InsightsInput& input,
                             evidence::EvidenceLibrary& library) {
  ServedDocuments documents;
  Json insights = Json::object();
  insights["job_id"] = job_id;
  Json points_out = Json::array();
  Json coverage = Json{{"uncited_references", Json::array()}, {"skipped_citations", Json::array()}};
  long long uses_total = 0, uses_unsupported = 0, uses_conflicting = 0;

  library.sync();
  // Without an index the points and coverage stay empty, but the result has the same keys, so
  // readers need no special case.
  if (PassageIndex* const index_ptr = library.index()) {
    PassageIndex& index = *index_ptr;
    // Decoded once for the whole job: the offsets from citation_uses are positions in this string,
    // not in the UTF-8 text.
    const std::u32string text = input.text ? core::to_u32(*input.text) : std::u32string();
    Json uses_map = input.text ? extraction::citation_uses(input.points, std::u32string_view(text))
                               : Json::array();

    for (std::size_t i = 0; i < input.points.size(); ++i) {
      // Asked once per point, so a stop takes effect after the point in hand is finished.
      if (input.stopped && input.stopped()) throw runtime::JobStopped{};
      const Json& point = input.points[i];
      const PointEvidence none;
      // The evidence list may be shorter than the points; a point beyond its end is treated as
      // having no evidence.
      const PointEvidence& pe = i < input.evidence.size() ? input.evidence[i] : none;
      const Json* place = i < uses_map.size() ? &uses_map[i] : nullptr;

      std::u32string claim;
      // A citation not located in the manuscript falls back on its stored context, just like an
      // audit without a manuscript.
      if (place && (*place)["offset"].is_number_integer()) {
        claim = sentence_at(text, (*place)["offset"].get<std::size_t>());
      } else {
        claim = claim_from_context(point);
      }
      bool has_text_layer = false;
      std::optional<DocumentKey> doc;
      // A failure to index one document is logged and leaves doc empty, so this point is graded as
      // having no text and the others are still computed.
      try {
        doc = evidence_document(pe, index, has_text_layer);
      } catch (const std::exception& e) {
        std::cerr << "insights: " << pe.file << ": " << e.what() << std::endl;
      }
      std::vector<ServedDocument> served;
      if (std::optional<ServedDocument> matched = matched_document(pe, library.paths())) {
        served.push_back(std::move(*matched));
      }
      Json out = Json::object();
      out["index"] = i;
      out["claim"] = core::to_utf8(claim);
      out["support"] = support_for(claim, doc, has_text_layer, pe, input.use_demo, index);
      show_report_names(out["support"], library, served);
      out["metadata_mismatches"] = metadata_mismatches(point, pe, library.paths().custom_pdf_dir);
      // Candidates are looked for when the point has no evidence at all; a page scan counts as
      // evidence.
      out["candidates"] = pe.pool.empty()
                              ? candidates_for(point, input.use_demo, library, index, served)
                              : Json::array();
      Json uses = Json::array();
      if (place && (*place)["uses"].is_array()) {
        for (const Json& use : (*place)["uses"]) {
          const std::size_t offset = use["offset"].get<std::size_t>();
          const std::u32string use_claim = sentence_at(text, offset);
          // Later uses cite the same work, so they reuse doc and its text flag instead of
          // preparing the document again.
          Json support = support_for(use_claim, doc, has_text_layer, pe, input.use_demo, index);
          show_report_names(support, library, served);
          ++uses_total;
          // The level and conflicts are read before support is moved into the list. The two counts
          // are independent, so one use can add to both, and the first citation adds to neither.
          const std::string level = support.value("level", "");
          if (level == "unsupported") ++uses_unsupported;
          if (!support["conflicts"].empty()) ++uses_conflicting;
          uses.push_back(Json{{"offset", offset},
                              {"claim", core::to_utf8(use_claim)},
                              {"support", std::move(support)}});
        }
      }
      out["uses"] = std::move(uses);
      // The point and its documents are added together, so the same index finds both.
      points_out.push_back(std::move(out));
      documents.push_back(std::move(served));
    }
    if (input.text) {
      coverage["uncited_references"] = evidence::uncited_references(text, input.points);
      coverage["skipped_citations"] = evidence::skipped_citations(
          text, extraction::document_citation_occurrences(std::u32string_view(text)));
    }
  }
  insights["points"] = std::move(points_out);
  insights["coverage"] = std::move(coverage);
  insights["uses_summary"] = Json{
      {"uses", uses_total}, {"unsupported", uses_unsupported}, {"conflicting", uses_conflicting}};
  // Matters when there was no index: the list is filled with empty entries, one per point.
  documents.resize(input.points.size());
  return JobInsights{std::move(insights), std::move(documents)};
}

// Expecting a known id again changes nothing, not even its age. Beyond the capacity the oldest ids
// lose their slots: with room for two, expecting a, b and c drops a.
void InsightsStore::expect(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  if (slots_.emplace(job_id, Slot{}).second) order_.push_back(job_id);
  while (order_.size() > capacity_) {
    slots_.erase(order_.front());
    order_.pop_front();
  }
}

namespace {

// Insights and the documents they let the viewer serve, as one document to pack: the paths of
// a long manuscript's documents take as much room as the rest.
Json packable(const JobInsights& insights) {
  // The layout goes by position: the insights first, then per point a list of [pool, file, path].
  // unpacked reads the same positions, so the two must change together.
  Json documents = Json::array();
  for (const std::vector<ServedDocument>& point : insights.documents) {
    Json served = Json::array();
    for (const ServedDocument& doc : point) {
      served.push_back(Json::array({doc.pool, doc.file, doc.pdf.string()}));
    }
    documents.push_back(std::move(served));
  }
  return Json::array({insights.insights, std::move(documents)});
}

// Takes the document by value so that the insights can be moved out of it.
JobInsights unpacked(Json packed) {
  JobInsights insights;
  insights.insights = std::move(packed[0]);
  for (const Json& point : packed[1]) {
    // Adds a list even for a point without documents, so the positions still match the points.
    std::vector<ServedDocument>& served = insights.documents.emplace_back();
    for (const Json& doc : point) {
      served.push_back({doc[0].get<std::string>(), doc[1].get<std::string>(),
                        fs::path(doc[2].get<std::string>())});
    }
  }
  return insights;
}

}  // namespace

void InsightsStore::publish(const std::string& job_id, JobInsights insights) {
  std::vector<std::pair<std::string, std::shared_ptr<const JobInsights>>> older;
  {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(job_id);
    // The id was not expected, or its slot has since been dropped for newer jobs; the result is
    // let go.
    if (it == slots_.end()) return;
    it->second.ready = true;
    it->second.insights = std::make_shared<const JobInsights>(std::move(insights));
    // Moves the id to the newest end and keeps it from standing in the list twice.
    std::erase(unpacked_, job_id);
    unpacked_.push_back(job_id);
    while (unpacked_.size() > kUnpacked) {
      auto old = slots_.find(unpacked_.front());
      // A slot may be gone by now, in which case its id simply leaves the list.
      if (old != slots_.end() && old->second.insights) {
        older.emplace_back(old->first, old->second.insights);
      }
      unpacked_.pop_front();
    }
  }
  // Waiters for all jobs share this one condition, so all are woken and look at their own slot.
  // Doing it before the packing spares them that delay.
  ready_.notify_all();
  // Packed without the lock.
  for (auto& [id, full] : older) {
    std::shared_ptr<const core::PackedJson> packed;
    try {
      packed = std::make_shared<const core::PackedJson>(packable(*full), spill_.get());
    } catch (const std::exception&) {
      // A failed packing costs memory but no data: the slot still holds the full insights.
      continue;  // kept as it is
    }
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    // The lock was released while packing, so the slot may have gone or hold other insights. The
    // pointer comparison makes sure the packed form replaces exactly what it was made from.
    if (it == slots_.end() || it->second.insights != full) continue;
    // Readers who already hold the full insights keep them through their own shared pointer.
    it->second.insights.reset();
    it->second.packed = std::move(packed);
  }
}

std::optional<std::shared_ptr<const JobInsights>> InsightsStore::wait(const std::string& job_id) {
  std::shared_ptr<const core::PackedJson> packed;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Looked up again after each wake-up, because the slot may have been erased while the lock
      // was released, and a wake-up may be meant for another job.
      auto it = slots_.find(job_id);
      if (it == slots_.end()) return std::nullopt;
      if (it->second.ready) {
        if (!it->second.packed) return it->second.insights;
        // The copied pointer keeps the packed data alive after the lock is released, even if the
        // slot is dropped meanwhile.
        packed = it->second.packed;
        break;
      }
      ready_.wait(lock);
    }
  }
  // Unpacked outside the lock so that other jobs are not held up. The result is not put back into
  // the slot, so each later call for this job unpacks again.
  return std::make_shared<const JobInsights>(unpacked(packed->unpack()));
}

}  // namespace ck::audit
