#pragma once
// The in-memory table of background jobs, guarded by _jobs_lock (a leaf lock).
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json_style.h"
#include "core/packed_json.h"
#include "core/spill_file.h"

namespace ck::runtime {

using core::Json;

// Fractional Unix seconds; the job table's time stamps all come from one.
using Clock = std::function<double()>;

class JobTable {
 public:
  // Records idle for longer than max_job_age_seconds are pruned when a job is created. An empty
  // clock is the wall clock. Older results are packed into an unnamed file in spill_folder
  // (in memory without one).
  explicit JobTable(double max_job_age_seconds = 3600, Clock clock = nullptr,
                    std::filesystem::path spill_folder = {});
  JobTable(const JobTable&) = delete;
  JobTable& operator=(const JobTable&) = delete;

  double _now() const;

  // New job with status "pending"; prunes stale records first.
  std::string create_job(const Json& document_title = "");

  // Merges the keys of `values` (an object) into the record, creating it when missing, then
  // stamps updated_at. A "result" value is stored as an immutable shared object.
  void update_job(const std::string& job_id, const Json& values);

  // The thirteen-key status view, or nothing when there is no such job.
  std::optional<Json> job_status_view(const std::string& job_id) const;

  // The job's result, or null when there is no such job or no result.
  std::shared_ptr<const Json> job_result(const std::string& job_id) const;

  // A copy of the whole record (result included) for tests and internal readers.
  std::optional<Json> job_record(const std::string& job_id) const;

 private:
  // One job's record. The "result" key of `fields` is only a placeholder that keeps the key's
  // place; the value itself is shared and immutable so that the results route can serialise it
  // after letting go of the lock. The result of the job that finished last is held as it is,
  // older ones packed (a report is megabytes as a document and is kept for an hour).
  struct JobEntry {
    Json fields = Json::object();
    std::shared_ptr<const Json> result;
    std::shared_ptr<const core::PackedJson> packed;
  };
  static constexpr std::size_t kUnpackedResults = 1;

  // Only with _jobs_lock held, and only from create_job.
  void _prune_jobs_locked();
  // Packs the results of the jobs that finished before this one; takes the lock itself.
  void _pack_older_results(const std::string& job_id);

  const double max_job_age_seconds_;
  const Clock clock_;
  core::LazySpillFile spill_;
  std::map<std::string, JobEntry> _jobs;
  std::deque<std::string> _unpacked;  // jobs whose results are held unpacked, oldest first
  mutable std::mutex _jobs_lock;
};

}  // namespace ck::runtime
