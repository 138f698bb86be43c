#pragma once
// The audit pipeline: turns reference points into an audit report inside a job, writing
// progress into the job record, and the progress scale it reports on.
#include <cstddef>
#include <optional>
#include <string>

#include "core/json_style.h"
#include "libraries/services.h"
#include "runtime/job_runner.h"

namespace ck::audit {
struct Workspace;
}

namespace ck::audit {

using core::Json;

// An audit job's progress in percent. Document jobs read their document first and hand over
// at 36 or below; the audit routes hand over at `start`.
struct AuditBands {
  int start;                       // hand-over of the audit routes (points ready, nothing read)
  runtime::ProgressBand matching;  // matching, after a hand-over at `start` or below
  int hand_over_gap;               // after a later hand-over, matching starts this much above,
  int latest_match_start;          // at most here,
  int least_match_span;            // and runs over at least this much
  int report;                      // the report is being generated
  runtime::ProgressBand ai;        // the AI review stage
  int demo;                        // the built-in demo paper's sample review
  int done;
};
inline constexpr AuditBands kAuditBands{.start = 8,
                                        .matching = {15, 85},
                                        .hand_over_gap = 4,
                                        .latest_match_start = 55,
                                        .least_match_span = 25,
                                        .report = 90,
                                        .ai = {90, 98},
                                        .demo = 94,
                                        .done = 100};

// Where the matching stage starts and how far it runs, for a caller's hand-over percentage.
struct ProgressScale {
  int matching_start = kAuditBands.matching.start;
  int matching_span = kAuditBands.matching.end - kAuditBands.matching.start;

  explicit ProgressScale(int progress_start);
  // Percentage at position x (points done, possibly fractional) of total_points.
  int at(double x, std::size_t total_points) const;
};

// What an audit may be given beyond its points; the defaults are the audit as it always was.
struct AuditOptions {
  // Where the insights of the audit go once its report is stored; none without a workspace.
  Workspace* workspace = nullptr;
  // false: the demo PDFs and page scans count as absent (a real manuscript is checked against
  // the user's own evidence only).
  bool use_demo_library = true;
  // The manuscript the points came from, when there is one: its sentences become the claims.
  std::optional<std::string> text;
  // What the user submitted, as the saved report names it: the file's name, or empty when the
  // manuscript was pasted.
  std::string source;
};

// The options of audits whose insights go to `workspace`, otherwise as always.
inline AuditOptions audit_options_for(Workspace* workspace) {
  AuditOptions options;
  options.workspace = workspace;
  return options;
}

// The value of an optional "use_demo_library" request field: only an explicit false leaves
// the demo library out.
bool use_demo_library_of(const Json& body);

// Does the work of one audit and stores the report as the job's result (status "done").
// `points` is the value as received: a list of reference-point objects; anything else makes
// the run throw. The report carries `document_title` as text (an absent value gets the
// default title). `ai_config` is the AI settings object or null. Throws on any failure of the
// run (the job keeps its last progress update); the job's runner records the error.
Json _run_pipeline_impl(libraries::Services& services, const Json& points, runtime::JobContext& job,
                        const Json& document_title = "", int progress_start = kAuditBands.start,
                        const Json& ai_config = nullptr, const AuditOptions& options = {});

// How the audit routes' jobs record their failure (messages::kAuditErrorPrefix + the error), also
// on standard error.
extern const runtime::JobFailure kAuditFailure;

// The body of the audit routes' jobs: the pipeline from the routes' hand-over percentage.
Json run_pipeline(libraries::Services& services, const Json& points, runtime::JobContext& job,
                  const Json& document_title = "", const Json& ai_config = nullptr,
                  const AuditOptions& options = {});

// Runs the audit routes' job body for a job already created, on the calling thread, with the
// failure handling of kAuditFailure.
void run_audit_job(libraries::Services& services, const std::string& job_id, const Json& points,
                   const Json& document_title, const Json& ai_config);

// Creates the job titled document_title, writes `received` (unless null) and runs the audit
// routes' job body on the job runner; returns the job's id.
std::string start_audit_job(libraries::Services& services, Json points, Json document_title,
                            Json ai_config, Json received = nullptr, AuditOptions options = {});

}  // namespace ck::audit
