/*
 * Walks the citation points of a document, looks for evidence for each in a fixed order of
 * libraries, grades what it finds and assembles the audit report. An AuditRun carries the
 * services, options, starting library counts and running totals through the steps. Points are
 * matched first, then reviewed, and the report is stored on the job before insights are computed
 * and a copy is saved. Those last two steps run only with a workspace. Progress percentages come
 * from ProgressScale, which fits the matching phase into what earlier stages left over.
 */
#include "audit/pipeline.h"

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "ai_review/review.h"
#include "audit/demo_review.h"
#include "audit/insights.h"
#include "audit/messages.h"
#include "audit/workspace.h"
#include "core/paths.h"
#include "core/time_format.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/keys.h"
#include "extraction/records.h"
#include "matching/lookups.h"
#include "matching/snippets.h"

namespace ck::audit {

using extraction::kGreen;
using extraction::kRed;
using extraction::kYellow;

using extraction::audit_report;
using extraction::audited_point;
using extraction::dimension_result;
using extraction::EvidenceKind;
using extraction::point_zotero_key;
using extraction::PointTypeError;
using extraction::primary_citation_key;
using extraction::source_record;
using extraction::value_text;
using extraction::verification_record;
using extraction::year_number;

namespace fs = std::filesystem;

namespace {

// Counted in code points, since set_snippet cuts a UTF-32 string: a Chinese character uses up one,
// not its three UTF-8 bytes.
constexpr std::size_t kMaxExtractedChars = 3000;

// The kind tells which other member is set: file for kLocalPdf and kPngEvidence, entry for the two
// library kinds, item for kZoteroPdf. With kNoLocalMatch all three stay empty, so check the kind
// before dereferencing a pointer.
struct Evidence {
  EvidenceKind kind = EvidenceKind::kNoLocalMatch;
  fs::path file;                      // demo PDF or page scan
  std::shared_ptr<const Json> entry;  // custom library entry
  libraries::ZoteroItemPtr item;      // Zotero library item
};

// Gives null both for a missing key and for a value that is not an object, so callers can read
// optional fields without checking first. The result is a copy and stays valid after the object is
// gone.
Json field(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// Files directly in a folder whose name ends in the extension, in listing order; names
// starting with "." are skipped as a shell pattern would.
std::vector<fs::path> listed_files(const fs::path& folder, std::string_view extension) {
  std::vector<fs::path> out;
  // Errors are collected in error codes instead of thrown: a missing folder gives an empty list,
  // and a listing that fails midway returns what it had gathered.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    // The name must be longer than the extension, which also keeps the compare offset below from
    // going under zero. The comparison is case-sensitive, so "a.pdf" passes and "a.PDF" does not.
    if (name.size() <= extension.size() || name[0] == '.') continue;
    if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) continue;
    std::error_code file_ec;
    if (!fs::is_regular_file(it->path(), file_ec)) continue;
    out.push_back(it->path());
  }
  return out;
}

// The fix is a suggestion for the user and stays null for the green grades, which need none.
struct Grade {
  std::string_view status;
  std::string detail;
  std::vector<std::string> tags;
  Json fix;
};

// The grade depends on the kind of evidence alone, not on what the text says. The entry is read
// only for a quick-index hit and the stats only when nothing was found; the other kinds ignore
// both.
Grade grade_for(EvidenceKind kind, const Json& entry, const Json& stats, int quick_index_pages) {
  switch (kind) {
    case EvidenceKind::kLocalPdf:
      return {kGreen, messages::kDemoLibraryMatched, {messages::kDemoLibraryTag}, nullptr};
    case EvidenceKind::kZoteroIndexedPdf: {
      // The entry's own page count wins, because the setting may have changed since that entry was
      // indexed. The setting fills in only when the entry has no count.
      Json pages = field(entry, "quick_index_pages");
      std::string n =
          core::is_absent(pages) ? std::to_string(quick_index_pages) : value_text(pages);
      return {kYellow,
              messages::kZoteroQuickHitHead + n + messages::kZoteroQuickHitTail,
              {messages::kZoteroQuickCandidateTag, messages::kNeedsFullPdfTag},
              messages::kZoteroQuickFix};
    }
    case EvidenceKind::kCustomLibraryPdf:
      return {kGreen, messages::kCustomLibraryMatched, {messages::kCustomLibraryTag}, nullptr};
    case EvidenceKind::kZoteroPdf:
      return {kGreen, messages::kZoteroLibraryMatched, {messages::kZoteroLibraryTag}, nullptr};
    case EvidenceKind::kPngEvidence:
      return {kYellow, messages::kPageScanOnly, {messages::kPageScanTag}, messages::kPageScanFix};
    case EvidenceKind::kNoLocalMatch:
      break;
  }
  // Counts of 0 are still written as numbers.
  auto count = [&stats](const char* key) {
    return std::to_string(field(stats, key).get<long long>());
  };
  return {kRed,
          messages::kNoMatchPoolHead + count("total_count") + messages::kNoMatchPoolDemo +
              count("demo_count") + messages::kNoMatchPoolCustom + count("custom_count") +
              messages::kNoMatchPoolTail,
          {messages::kNoMatchTag},
          messages::kNoMatchFix};
}

// The library counts at the start of an audit; without the demo library its PDFs are not
// counted, as if they were absent.
Json library_counts(libraries::Services& services, const AuditOptions& options) {
  Json stats = services.custom_library.custom_library_stats();
  // The demo count must be read before it is zeroed, because the total is reduced by it. With a
  // total of 17 and 12 demo PDFs, the report then shows 5 and 0. Stats without a demo_count are
  // left alone.
  if (!options.use_demo_library && stats.is_object() && stats.contains("demo_count")) {
    const long long demo = stats["demo_count"].get<long long>();
    stats["demo_count"] = 0;
    stats["total_count"] = stats["total_count"].get<long long>() - demo;
  }
  return stats;
}

// One audit while it walks the points: what every step reads, and the count so far.
struct AuditRun {
  AuditRun(libraries::Services& services, runtime::JobContext& job, const Json& points,
           int progress_start, const AuditOptions& options)
      : services(services),
        job(job),
        options(options),
        scale(progress_start),
        total_points(points.size()),
        total_text(std::to_string(points.size())),
        stats(library_counts(services, options)) {}

  libraries::Services& services;
  runtime::JobContext& job;
  // Held by reference like the services and job, so the caller's options must live as long as the
  // run.
  const AuditOptions& options;
  const ProgressScale scale;
  const std::size_t total_points;
  const std::string total_text;
  const Json stats;  // the library counts at the start
  // One pool serves the whole run. Its get() is called only for points that neither the demo PDFs
  // nor the custom library could answer.
  matching::LazyZoteroPool zotero;
  long long matched_count = 0;
  // Filled only when there is a workspace, and emptied when publish_insights moves it out.
  std::vector<PointEvidence> evidence;  // where each point's evidence came from, for insights

  // x counts points and may be fractional. A point at position 3 of 10 reports 2 when it starts,
  // 2.5 while a demo PDF is read and 3 when done, which are shares of 0.2, 0.25 and 0.3 of the
  // matching phase.
  int pct(double x) const { return scale.at(x, total_points); }
};

// How a point names the work it cites.
struct CitedWork {
  std::string ck;  // primary citation key
  std::string zk;  // Zotero key
  std::string author;
  std::string year_str;
};

CitedWork cited_work_of(const Json& point) {
  CitedWork cited{primary_citation_key(point), point_zotero_key(point), "", ""};
  std::tie(cited.author, cited.year_str) = extraction::extract_author_year(point);
  return cited;
}

// A demo PDF whose name holds the Zotero key, else one named after the author and year.
Evidence find_in_demo_pdfs(const runtime::Settings& s, const CitedWork& cited) {
  Evidence found;
  if (!cited.zk.empty()) {
    std::string key = extraction::_norm(cited.zk);
    for (const fs::path& pdf : listed_files(s.DEMO_PDF_DIR, ".pdf")) {
      // Both sides go through the same normalisation before the substring test, and the extension
      // is cut off first so that it cannot take part in a match.
      if (extraction::_norm(core::file_stem(pdf.filename().string())).find(key) !=
          std::string::npos) {
        found.kind = EvidenceKind::kLocalPdf;
        found.file = pdf;
        return found;
      }
    }
  }
  if (auto pdf = matching::find_local_pdf(s.DEMO_PDF_DIR, cited.author, cited.year_str, cited.ck)) {
    found.kind = EvidenceKind::kLocalPdf;
    found.file = *pdf;
  }
  return found;
}

// An entry of the custom library: a manual one, or one of the Zotero quick index.
Evidence find_in_custom_library(libraries::CustomLibrary& library, const Json& point,
                                const CitedWork& cited) {
  Evidence found;
  if (auto entry = matching::find_custom_library_entry(library, cited.author, cited.year_str,
                                                       cited.ck, point)) {
    // This choice sets the grade later: a quick-index entry ends up yellow, as a candidate to
    // confirm, while any other entry counts as full evidence and turns green. It is made before
    // the entry is moved into the result.
    found.kind = field(*entry, "source_library") == "zotero" ? EvidenceKind::kZoteroIndexedPdf
                                                             : EvidenceKind::kCustomLibraryPdf;
    found.entry = std::move(entry);
  }
  return found;
}

Evidence find_in_zotero(matching::LazyZoteroPool& zotero, const Json& point,
                        const CitedWork& cited) {
  Evidence found;
  if (auto item = matching::find_zotero_pdf_entry(zotero.get(), point, cited.author, cited.year_str,
                                                  cited.ck)) {
    found.kind = EvidenceKind::kZoteroPdf;
    found.item = std::move(item);
  }
  return found;
}

// A demo page scan named after the citation key, or after both the author and the year.
Evidence find_in_page_scans(const runtime::Settings& s, const CitedWork& cited) {
  Evidence found;
  std::string ck_key = extraction::_norm(cited.ck);
  std::string a_key = extraction::_norm(cited.author);
  std::string y_key = extraction::_norm(cited.year_str);
  for (const fs::path& png : listed_files(s.ROOT / "demo", ".png")) {
    std::string fn = extraction::_norm(core::file_stem(png.filename().string()));
    bool by_key = !cited.ck.empty() && fn.find(ck_key) != std::string::npos;
    // An empty string is found in every name, so both normalised keys must be non-empty; otherwise
    // a point without a year would match on the author alone.
    bool by_author_year = !a_key.empty() && !y_key.empty() && fn.find(a_key) != std::string::npos &&
                          fn.find(y_key) != std::string::npos;
    if (by_key || by_author_year) {
      found.kind = EvidenceKind::kPngEvidence;
      found.file = png;
      return found;
    }
  }
  return found;
}

// The evidence pools in their fixed order; the first that yields something decides.
// Without the demo library its PDFs and page scans are skipped as if absent.
Evidence find_evidence(AuditRun& run, const Json& point, const CitedWork& cited) {
  const runtime::Settings& s = run.services.settings;
  const bool demo = run.options.use_demo_library;
  // A default Evidence has kind kNoLocalMatch, so skipping the demo library simply lets the search
  // fall through to the next pool. Because the search stops at the first hit, a point that matches
  // a quick-index entry stays a yellow candidate even if the Zotero library also holds the PDF.
  Evidence found = demo ? find_in_demo_pdfs(s, cited) : Evidence{};
  if (found.kind == EvidenceKind::kNoLocalMatch) {
    found = find_in_custom_library(run.services.custom_library, point, cited);
  }
  if (found.kind == EvidenceKind::kNoLocalMatch) found = find_in_zotero(run.zotero, point, cited);
  if (found.kind == EvidenceKind::kNoLocalMatch && demo) found = find_in_page_scans(s, cited);
  return found;
}

// The same evidence as the insights name it.
PointEvidence point_evidence_of(const Evidence& evidence) {
  // No match returns this object untouched, and its empty pool is what marks the point as having
  // no evidence. The pdf path is set only for demo and Zotero PDFs; library entries pass their
  // entry along instead, and a page scan only raises its flag.
  PointEvidence pe;
  switch (evidence.kind) {
    case EvidenceKind::kLocalPdf:
      pe.pool = "demo";
      pe.file = pe.key = evidence.file.filename().string();
      pe.pdf = evidence.file;
      break;
    case EvidenceKind::kCustomLibraryPdf:
    case EvidenceKind::kZoteroIndexedPdf: {
      // The key identifies the document in the passage index, while the file is the original name
      // shown to the user. The two can differ for library entries, so they are not
      // interchangeable.
      const evidence::DocumentKey key = evidence::library_entry_key(*evidence.entry);
      pe.pool = key.pool;
      pe.key = key.file;
      pe.file = value_text(field(*evidence.entry, "original_name"));
      pe.entry = evidence.entry;
      break;
    }
    case EvidenceKind::kZoteroPdf:
      pe.pool = "zotero";
      pe.key = evidence.item->pdf_path.string();
      pe.file = evidence.item->pdf_path.filename().string();
      pe.pdf = evidence.item->pdf_path;
      pe.authors = evidence.item->authors;
      pe.year = evidence.item->year;
      break;
    case EvidenceKind::kPngEvidence:
      pe.pool = "demo";
      pe.file = pe.key = evidence.file.filename().string();
      pe.page_scan = true;
      break;
    case EvidenceKind::kNoLocalMatch:
      break;
  }
  return pe;
}

// Cutting in UTF-32 keeps the limit from splitting a multi-byte character. Empty text and a
// missing page are both written as null, so a reader of the report can tell "nothing extracted"
// from real text.
void set_snippet(Json& source, const matching::Snippet& snippet) {
  std::u32string text = core::to_u32(snippet.first);
  if (text.size() > kMaxExtractedChars) text.resize(kMaxExtractedChars);
  source["extracted_text"] = text.empty() ? Json(nullptr) : Json(core::to_utf8(text));
  source["page_in_pdf"] = snippet.second ? Json(*snippet.second) : Json(nullptr);
}

// A page scan gives null here, just like no match, because it is not a PDF. Its file name reaches
// the report through the extracted text that add_evidence_text writes.
Json matched_pdf_of(const Evidence& evidence) {
  switch (evidence.kind) {
    case EvidenceKind::kLocalPdf:
      return evidence.file.filename().string();
    case EvidenceKind::kZoteroIndexedPdf:
    case EvidenceKind::kCustomLibraryPdf:
      return field(*evidence.entry, "original_name");
    case EvidenceKind::kZoteroPdf:
      return evidence.item->pdf_path.filename().string();
    default:
      return nullptr;
  }
}

// A demo PDF is read with page progress shown halfway through the point's share.
void add_demo_pdf_snippet(AuditRun& run, Json& source, const fs::path& pdf, const CitedWork& cited,
                          int year_int, std::size_t idx) {
  const std::string pdf_name = pdf.filename().string();
  const std::string idx_text = std::to_string(idx);
  // The callback captures locals by reference, so it must not be kept beyond the extraction call
  // below. All pages of one PDF report the same percentage; only the page numbers in the text
  // move.
  auto on_pdf_page = [&](int page_no, int page_total) {
    run.job.update(
        Json{{"stage", "matching"},
             {"progress", messages::kReadingPdfHead + pdf_name + messages::kReadingPdfPage +
                              std::to_string(page_no) + "/" + std::to_string(page_total) +
                              messages::kReadingPdfPoint + idx_text + "/" + run.total_text},
             {"progress_pct", run.pct(static_cast<double>(idx) - 0.5)}});
  };
  set_snippet(source,
              matching::extract_pdf_snippet(pdf, cited.author, year_int, 2000, on_pdf_page));
}

// A custom library entry: a manual entry's external PDF when it is there, else the stored
// page texts; the source also names the stored copy and what the quick index read.
void add_library_entry_snippet(Json& source, const Evidence& evidence, const CitedWork& cited,
                               int year_int) {
  const Json& entry = *evidence.entry;
  std::string external = value_text(field(entry, "external_path"));
  std::error_code ec;
  // A quick-index entry goes to the stored texts even if it has an external path. The error code
  // makes an unreachable file count as missing, so a moved or deleted PDF also falls back to the
  // stored texts instead of failing the audit.
  if (evidence.kind == EvidenceKind::kCustomLibraryPdf && !external.empty() &&
      fs::is_regular_file(fs::path(external), ec)) {
    set_snippet(source, matching::extract_pdf_snippet(fs::path(external), cited.author, year_int));
  } else {
    set_snippet(source, matching::extract_index_snippet(entry, cited.author, Json(cited.year_str)));
  }
  // These are set for both kinds of entry, and a field the entry lacks is written as null. The
  // exception is needs_fulltext, which is reduced to a plain true or false.
  source["stored_pdf"] = field(entry, "stored_name");
  source["zotero_key"] = field(entry, "zotero_key");
  source["page_count"] = field(entry, "page_count");
  source["needs_fulltext"] = !core::is_absent(field(entry, "needs_fulltext"));
  source["quick_index_pages"] = field(entry, "quick_index_pages");
}

void add_zotero_snippet(Json& source, const libraries::ZoteroItem& item, const CitedWork& cited,
                        int year_int) {
  source["zotero_key"] = item.key;
  source["zotero_title"] = item.title;
  source["zotero_authors"] = item.authors;
  set_snippet(source, matching::extract_pdf_snippet(item.pdf_path, cited.author, year_int));
}

// The evidence text and page of what was found, by kind.
void add_evidence_text(AuditRun& run, Json& source, const Evidence& evidence,
                       const CitedWork& cited, std::size_t idx) {
  // A year of 0 stands for "no usable year": it is used when the text gives no number, or one too
  // large for an int, which the check catches before the narrowing cast.
  const auto year_number_value = year_number(cited.year_str);
  const int year_int = year_number_value && *year_number_value <= INT32_MAX
                           ? static_cast<int>(*year_number_value)
                           : 0;
  switch (evidence.kind) {
    case EvidenceKind::kLocalPdf:
      add_demo_pdf_snippet(run, source, evidence.file, cited, year_int, idx);
      break;
    case EvidenceKind::kZoteroIndexedPdf:
    case EvidenceKind::kCustomLibraryPdf:
      add_library_entry_snippet(source, evidence, cited, year_int);
      break;
    case EvidenceKind::kZoteroPdf:
      add_zotero_snippet(source, *evidence.item, cited, year_int);
      break;
    case EvidenceKind::kPngEvidence:
      source["extracted_text"] = messages::kPageScanTextHead + evidence.file.filename().string() +
                                 messages::kPageScanTextTail;
      source["page_in_pdf"] = 1;
      break;
    case EvidenceKind::kNoLocalMatch:
      break;
  }
}

// Finds, cuts and grades the evidence of the point at 1-based position idx.
Json audit_one_point(AuditRun& run, const Json& point, std::size_t idx) {
  const std::string idx_text = std::to_string(idx);
  const CitedWork cited = cited_work_of(point);
  // Without a citation key the progress shows author and year instead. Stripping removes the space
  // left over when one of them is empty.
  std::string current =
      cited.ck.empty() ? core::strip(cited.author + " " + cited.year_str) : cited.ck;
  run.job.update(Json{{"stage", "matching"},
                      {"current_index", idx},
                      {"current_citation", current},
                      {"progress", messages::kMatchingPointHead + idx_text + "/" + run.total_text},
                      {"progress_pct", run.pct(static_cast<double>(idx) - 1)}});

  const Evidence evidence = find_evidence(run, point, cited);
  // One element is added for each point, including points without a match, because the insights
  // pair evidence with points by position. Skipping the empty ones would shift all later evidence
  // onto the wrong points.
  if (run.options.workspace) run.evidence.push_back(point_evidence_of(evidence));
  // The source starts with null placeholders, and add_evidence_text then fills in text and page
  // according to the kind. For a point without a match that step does nothing, so the record stays
  // as built here.
  Json source = source_record(point, cited.author, cited.year_str, matched_pdf_of(evidence),
                              nullptr, nullptr, evidence.kind);
  add_evidence_text(run, source, evidence, cited, idx);
  // Page scans and quick-index candidates count as matched too, although they are graded yellow.
  // The matched count can therefore be higher than the number of green points.
  if (evidence.kind != EvidenceKind::kNoLocalMatch) ++run.matched_count;

  const Grade grade = grade_for(evidence.kind, evidence.entry ? *evidence.entry : Json(nullptr),
                                run.stats, run.services.settings.ZOTERO_QUICK_INDEX_PAGES);
  Json tags = Json::array();
  for (const std::string& tag : grade.tags) tags.push_back(tag);
  Json audited = audited_point(point, std::move(source),
                               verification_record(dimension_result(grade.status, grade.detail)),
                               grade.status, std::move(tags), grade.fix);

  run.job.update(
      Json{{"matched_count", run.matched_count},
           {"progress", messages::kProcessedHead + idx_text + "/" + run.total_text +
                            messages::kProcessedMatched + std::to_string(run.matched_count) +
                            messages::kProcessedTail},
           {"progress_pct", run.pct(static_cast<double>(idx))}});
  return audited;
}

// Two updates are sent in a row: the first marks the job as running and resets its counters, the
// second moves it on to matching at the percentage where the scale places that phase.
void report_audit_start(AuditRun& run, int progress_start) {
  run.job.update(
      Json{{"status", "running"},
           {"stage", "extracting"},
           {"progress", messages::kExtractedHead + run.total_text + messages::kCitationsTail},
           {"progress_pct", progress_start},
           {"extracted_count", run.total_points},
           {"matched_count", 0},
           {"total_count", run.total_points}});
  run.job.update(Json{{"stage", "matching"},
                      {"progress", messages::kMatchingLocalPdfs},
                      {"progress_pct", run.scale.matching_start}});
}

// The canned sample for the built-in demo paper, otherwise the optional AI review.
Json run_review_stage(AuditRun& run, const Json& points, Json& audited, const Json& document_title,
                      const Json& ai_config) {
  // The demo paper is recognised before the AI configuration is looked at, so that configuration
  // has no effect on it. Both branches receive the audited points by mutable reference and may
  // change them, which is why the report must be built after this stage.
  if (is_synthetic_demo(points, document_title)) {
    run.job.update(Json{{"stage", "ai_review"},
                        {"progress", messages::kApplyingDemoReview},
                        {"progress_pct", kAuditBands.demo},
                        {"current_index", 7},
                        {"total_count", run.total_points}});
    return apply_synthetic_demo_ai_fixture(audited);
  }
  return ai_review::apply_ai_reviews(audited, ai_config, run.job, kAuditBands.ai);
}

// Status and result go out in the same update, so that a job is not announced as done ahead of its
// report. With 5 green, 2 yellow and 1 red points, the summary reads "5 PASS · 2 REVIEW · 1 FAIL ·
// 8 总引用".
void store_report(runtime::JobContext& job, const Json& report) {
  const Json& summary = report["summary"];
  job.update(Json{
      {"status", "done"},
      {"stage", "done"},
      {"progress", messages::kReportReady},
      {"progress_pct", kAuditBands.done},
      {"result", report},
      {"summary", std::to_string(summary["green"].get<long long>()) + messages::kSummaryPass +
                      std::to_string(summary["yellow"].get<long long>()) +
                      messages::kSummaryReview + std::to_string(summary["red"].get<long long>()) +
                      messages::kSummaryFail + std::to_string(summary["total"].get<long long>()) +
                      messages::kSummaryTotal}});
}

// Insights come after the report is stored, so the report's timing and content stay as they
// are; a reader of the insights waits meanwhile. A failure leaves empty insights.
void publish_insights(AuditRun& run, const Json& points) {
  // Needs a workspace, and expect must already have been called for this job. The normal path and
  // both handlers below end in a publish, because readers blocked in wait would otherwise not be
  // released.
  Workspace& workspace = *run.options.workspace;
  InsightsInput input;
  input.points = points;
  input.text = run.options.text;
  // Moved, not copied, so run.evidence must not be used after this point.
  input.evidence = std::move(run.evidence);
  input.use_demo = run.options.use_demo_library;
  runtime::JobContext& job = run.job;
  input.stopped = [&job] { return job.stop_requested(); };
  JobInsights insights;
  try {
    insights = compute_insights(run.job.job_id, input, workspace.evidence);
  } catch (const runtime::JobStopped&) {
    // The program is ending: readers waiting for these insights get none, and nothing is saved.
    workspace.insights.publish(run.job.job_id, JobInsights{});
    // Rethrown so that the job itself stops; this also skips save_audit in the caller.
    throw;
  } catch (const std::exception& e) {
    std::cerr << "insights of job " << run.job.job_id << ": " << e.what() << std::endl;
    // Keeps the shape of real insights with empty lists, so a client needs no special case. The
    // documents stay empty as well, which leaves the evidence viewer nothing to serve for this
    // job.
    insights.insights = Json{{"job_id", run.job.job_id},
                             {"points", Json::array()},
                             {"coverage", Json{{"uncited_references", Json::array()},
                                               {"skipped_citations", Json::array()}}}};
  }
  workspace.insights.publish(run.job.job_id, std::move(insights));
}

// The job's answer is stored before this runs, so a failed save only loses the copy kept for
// later.
void save_audit(AuditRun& run, const Json& points, const Json& report) {
  try {
    Workspace& workspace = *run.options.workspace;
    // publish_insights has already run on this job, so the wait finds the insights ready. Saving
    // before publishing would make the job wait for its own unfinished work.
    const auto insights = workspace.insights.wait(run.job.job_id);
    const Json none = nullptr;
    const SavedAuditFacts facts{run.options.source, manuscript_key_of(run.options.text, points),
                                run.options.use_demo_library};
    workspace.saved_reports.save(run.job.job_id, facts, report,
                                 insights && *insights ? (*insights)->insights : none,
                                 core::now_unix());
  } catch (const std::exception& e) {
    std::cerr << "saving the report of job " << run.job.job_id << ": " << e.what() << std::endl;
  }
}

}  // namespace

// Only an explicit boolean false turns the demo library off. A missing key, null or the text
// "false" all leave it on, unlike the preferences route, which rejects anything but a boolean.
bool use_demo_library_of(const Json& body) {
  if (!body.is_object()) return true;
  auto it = body.find("use_demo_library");
  return !(it != body.end() && it->is_boolean() && !it->get<bool>());
}

// A run starting at or below the usual start gets the standard matching band. A later start means
// earlier stages have already used part of the bar, so matching begins a small gap after it,
// though no later than latest_match_start. If the gap were 2, a start of 30 would give 32. The
// minimum span keeps progress moving even when little room is left before the band's end.
ProgressScale::ProgressScale(int progress_start) {
  constexpr const AuditBands& b = kAuditBands;
  if (progress_start <= b.start) {
    matching_start = b.matching.start;
    matching_span = b.matching.end - b.matching.start;
  } else {
    matching_start = std::min(progress_start + b.hand_over_gap, b.latest_match_start);
    matching_span = std::max(b.least_match_span, b.matching.end - matching_start);
  }
}

int ProgressScale::at(double x, std::size_t total_points) const {
  // Treating zero points as one avoids a division by zero for an empty document.
  double share = x / static_cast<double>(std::max<std::size_t>(total_points, 1));
  const runtime::ProgressBand matching{matching_start, matching_start + matching_span};
  return static_cast<int>(matching.at(share));
}

Json _run_pipeline_impl(libraries::Services& services, const Json& points, runtime::JobContext& job,
                        const Json& document_title, int progress_start, const Json& ai_config,
                        const AuditOptions& options) {
  // Checked before the AuditRun is built and before any progress is reported, so a malformed
  // request leaves the job's progress untouched.
  if (!points.is_array()) throw PointTypeError(messages::kReferencePointsNotList);
  AuditRun run(services, job, points, progress_start, options);
  report_audit_start(run, progress_start);

  Json audited = Json::array();
  for (std::size_t i = 0; i < run.total_points; ++i) {
    audited.push_back(audit_one_point(run, points[i], i + 1));
  }

  job.update(Json{{"stage", "generating"},
                  {"progress", messages::kGeneratingReport},
                  {"progress_pct", kAuditBands.report},
                  {"matched_count", run.matched_count},
                  {"total_count", audited.size()}});
  Json review_state = run_review_stage(run, points, audited, document_title, ai_config);

  const std::string title = core::is_absent(document_title)
                                ? std::string(messages::kDefaultPaperTitle)
                                : value_text(document_title);
  Json report =
      audit_report(core::now_unix(), title, run.stats, std::move(review_state), std::move(audited));
  // Once the report is stored, the insights route gets past its result check and calls wait.
  // Announcing later would leave a gap in which it answers 404 for a finished audit.
  if (options.workspace) options.workspace->insights.expect(job.job_id);
  store_report(job, report);
  // The order matters: saving reads the published insights back from the store. Without a
  // workspace the audit ends with the stored report.
  if (options.workspace) {
    publish_insights(run, points);
    save_audit(run, points, report);
  }
  // An audit frees far more than it keeps (parsed libraries, texts, search state); handing the
  // free pages back keeps repeated audits from holding the high-water mark of each. The passage
  // index's page cache, filled by the insights' searches, goes too: the next audit reads the
  // pages it needs again (from the system's file cache).
  if (options.workspace) options.workspace->evidence.release_memory();
  malloc_trim(0);
  return report;
}

const runtime::JobFailure kAuditFailure{messages::kAuditFailed, messages::kAuditErrorPrefix,
                                        "audit job"};

Json run_pipeline(libraries::Services& services, const Json& points, runtime::JobContext& job,
                  const Json& document_title, const Json& ai_config, const AuditOptions& options) {
  // Starting at kAuditBands.start selects the standard matching band. A job whose progress is
  // already further along has to call _run_pipeline_impl with its own start value.
  return _run_pipeline_impl(services, points, job, document_title, kAuditBands.start, ai_config,
                            options);
}

void run_audit_job(libraries::Services& services, const std::string& job_id, const Json& points,
                   const Json& document_title, const Json& ai_config) {
  services.runner.run(job_id, kAuditFailure, [&](runtime::JobContext& job) {
    // No options are passed, so this audit runs with the default ones.
    run_pipeline(services, points, job, document_title, ai_config);
  });
}

std::string start_audit_job(libraries::Services& services, Json points, Json document_title,
                            Json ai_config, Json received, AuditOptions options) {
  struct AuditInput {
    Json points, title, ai;
    AuditOptions options;
  };
  // Shared, not copied: the points can be large and the body is handed over by value.
  auto input = std::make_shared<const AuditInput>(
      AuditInput{std::move(points), document_title, std::move(ai_config), std::move(options)});
  return services.runner.start({.title = std::move(document_title),
                                .received = std::move(received),
                                .failure = kAuditFailure},
                               [&services, input](runtime::JobContext& job) {
                                 // The run keeps a reference to these options, and the captured
                                 // shared pointer keeps them alive until the job ends. The
                                 // services are captured by plain reference and must outlive the
                                 // job.
                                 run_pipeline(services, input->points, job, input->title, input->ai,
                                              input->options);
                               });
}

}  // namespace ck::audit
