#pragma once
// The audit pipeline: turns reference points into an audit report inside a job, writing
// progress into the job record, and the progress scale it reports on.
#include <cstddef>
#include <string>

#include "core/json_style.h"

namespace ck::audit {

using core::Json;

// Where the matching stage starts and how far it runs, for a caller's hand-over percentage.
struct ProgressScale {
  int matching_start = 15;
  int matching_span = 70;

  explicit ProgressScale(int progress_start);
  // Percentage at position x (points done, possibly fractional) of total_points.
  int at(double x, std::size_t total_points) const;
};

// Does the work of one audit and stores the report as the job's result (status "done").
// `points` is the value as received: a list of reference-point objects; anything else makes
// the run throw. The report carries `document_title` as text (an absent value gets the
// default title). `ai_config` is the AI settings object or null. Throws on any failure of the run
// (the job keeps its last progress update); callers record the error themselves.
Json _run_pipeline_impl(const Json& points, const std::string& job_id,
                        const Json& document_title = "", int progress_start = 8,
                        const Json& ai_config = nullptr);

// Thread body of the audit routes: runs the pipeline from 8 percent and, on failure, writes
// the job's error state ("管线异常：…") and rethrows so the thread reports it.
Json run_pipeline(const Json& points, const std::string& job_id, const Json& document_title = "",
                  const Json& ai_config = nullptr);

// The body of an audit thread: run_pipeline, with a failure reported on standard error.
void pipeline_thread_body(const Json& points, const std::string& job_id, const Json& document_title,
                          const Json& ai_config);

// Runs pipeline_thread_body on a detached thread.
void start_pipeline_thread(Json points, std::string job_id, Json document_title, Json ai_config);

}  // namespace ck::audit
