#include "runtime/job_table.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/hashing.h"
#include "core/time_format.h"
#include "runtime/settings.h"

namespace ck::runtime {

namespace {

// One job's record. The "result" key of `fields` is only a placeholder that keeps the key's
// place; the value itself is shared and immutable so that the results route can serialise it
// after letting go of the lock.
struct JobEntry {
  Json fields = Json::object();
  std::shared_ptr<const Json> result;
};

std::map<std::string, JobEntry> _jobs;
std::mutex _jobs_lock;

std::function<double()> _test_clock;

std::string new_job_id() { return core::uuid4_hex().substr(0, 12); }

double last_change_time(const Json& fields) {
  auto it = fields.find("updated_at");
  if (it == fields.end()) it = fields.find("created_at");
  if (it == fields.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

// Only with _jobs_lock held, and only from create_job.
void _prune_jobs_locked(double max_age_seconds) {
  const double cutoff = _now() - max_age_seconds;
  std::vector<std::string> stale;
  for (const auto& [id, entry] : _jobs) {
    if (last_change_time(entry.fields) < cutoff) stale.push_back(id);
  }
  for (const auto& id : stale) _jobs.erase(id);
}

Json full_record(const JobEntry& entry) {
  Json record = entry.fields;
  if (entry.result) record["result"] = *entry.result;
  return record;
}

}  // namespace

double _now() { return _test_clock ? _test_clock() : core::now_unix(); }

void set_clock_for_testing(std::function<double()> clock) { _test_clock = std::move(clock); }

std::string create_job(const Json& document_title) {
  std::string job_id = new_job_id();
  const double now = _now();
  JobEntry entry;
  entry.fields["status"] = "pending";
  entry.fields["stage"] = "";
  entry.fields["progress"] = "";
  entry.fields["progress_pct"] = 0;
  entry.fields["created_at"] = now;
  entry.fields["updated_at"] = now;
  entry.fields["document_title"] = document_title;
  const double max_age = settings().MAX_JOB_AGE_SECONDS;
  std::lock_guard<std::mutex> lock(_jobs_lock);
  _prune_jobs_locked(max_age);
  _jobs[job_id] = std::move(entry);
  return job_id;
}

void update_job(const std::string& job_id, const Json& values) {
  if (!values.is_null() && !values.is_object()) {
    throw std::invalid_argument("update_job expects an object of named values");
  }
  // Copied before taking the lock, which guards the table work only.
  std::shared_ptr<const Json> new_result;
  if (values.is_object() && values.contains("result")) {
    new_result = std::make_shared<const Json>(values.at("result"));
  }
  std::lock_guard<std::mutex> lock(_jobs_lock);
  auto found = _jobs.find(job_id);
  if (found == _jobs.end()) {
    JobEntry fresh;
    fresh.fields["created_at"] = _now();
    found = _jobs.emplace(job_id, std::move(fresh)).first;
  }
  JobEntry& entry = found->second;
  if (values.is_object()) {
    for (const auto& [key, value] : values.items()) {
      if (key == "result") {
        entry.fields[key] = nullptr;
        entry.result = new_result;
      } else {
        entry.fields[key] = value;
      }
    }
  }
  entry.fields["updated_at"] = _now();
}

std::optional<Json> job_status_view(const std::string& job_id) {
  static const std::pair<const char*, Json> kViewKeys[] = {
      {"status", "pending"},
      {"stage", ""},
      {"progress", ""},
      {"progress_pct", 0},
      {"extracted_count", nullptr},
      {"matched_count", nullptr},
      {"total_count", nullptr},
      {"current_index", nullptr},
      {"current_citation", ""},
      {"document_title", ""},
      {"updated_at", nullptr},
      {"summary", ""},
      {"error", ""},
  };
  std::lock_guard<std::mutex> lock(_jobs_lock);
  auto found = _jobs.find(job_id);
  if (found == _jobs.end()) return std::nullopt;
  const Json& fields = found->second.fields;
  Json view = Json::object();
  for (const auto& [key, fallback] : kViewKeys) {
    auto it = fields.find(key);
    view[key] = it != fields.end() ? *it : fallback;
  }
  return view;
}

std::shared_ptr<const Json> job_result(const std::string& job_id) {
  std::lock_guard<std::mutex> lock(_jobs_lock);
  auto found = _jobs.find(job_id);
  if (found == _jobs.end()) return nullptr;
  return found->second.result;
}

std::optional<Json> job_record(const std::string& job_id) {
  std::lock_guard<std::mutex> lock(_jobs_lock);
  auto found = _jobs.find(job_id);
  if (found == _jobs.end()) return std::nullopt;
  return full_record(found->second);
}

}  // namespace ck::runtime
