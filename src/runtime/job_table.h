#pragma once
// The in-memory table of background jobs, guarded by _jobs_lock (a leaf lock).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json_style.h"

namespace ck::runtime {

using core::Json;

double _now();

// Tests replace the clock behind _now (an empty function restores the wall clock). Set it
// before any job thread runs.
void set_clock_for_testing(std::function<double()> clock);

// New job with status "pending"; prunes records older than MAX_JOB_AGE_SECONDS first.
std::string create_job(const Json& document_title = "");

// Merges the keys of `values` (an object) into the record, creating it when missing, then
// stamps updated_at. A "result" value is stored as an immutable shared object.
void update_job(const std::string& job_id, const Json& values);

// The thirteen-key status view, or nothing when there is no such job.
std::optional<Json> job_status_view(const std::string& job_id);

// The job's result, or null when there is no such job or no result.
std::shared_ptr<const Json> job_result(const std::string& job_id);

// A copy of the whole record (result included) for tests and internal readers.
std::optional<Json> job_record(const std::string& job_id);

}  // namespace ck::runtime
