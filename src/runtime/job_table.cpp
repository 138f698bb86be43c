/*
 * Keeps job records in a map and lets readers copy or share them while jobs write. create_job and
 * update_job fill the fields; a "result" goes into a shared immutable document beside them, and
 * storing one makes update_job pack the results stored before it. The readers take a packed result
 * by pointer under the lock and unpack it after letting go. Costly work (copying a result in,
 * packing, unpacking) therefore stays outside _jobs_lock, at the price of checking again whether a
 * result was replaced in between.
 */
#include "runtime/job_table.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/hashing.h"
#include "core/time_format.h"

namespace ck::runtime {

namespace {

// The first 12 hex digits of a version 4 UUID come before its version digit, so all 48 bits are
// random.
std::string new_job_id() { return core::uuid4_hex().substr(0, 12); }

// A record without a numeric stamp counts as changed at 0 and so goes at the next pruning.
double last_change_time(const Json& fields) {
  auto it = fields.find("updated_at");
  if (it == fields.end()) it = fields.find("created_at");
  if (it == fields.end() || !it->is_number()) return 0.0;
  return it->get<double>();
}

}  // namespace

JobTable::JobTable(double max_job_age_seconds, Clock clock, std::filesystem::path spill_folder)
    : max_job_age_seconds_(max_job_age_seconds),
      clock_(std::move(clock)),
      spill_(std::move(spill_folder)) {}

double JobTable::_now() const { return clock_ ? clock_() : core::now_unix(); }

void JobTable::_prune_jobs_locked() {
  const double cutoff = _now() - max_job_age_seconds_;
  std::vector<std::string> stale;
  // Ids are collected first because erasing inside this loop would invalidate its iterator. With
  // an age of 3600 and a clock at 10000 the cutoff is 6400; a record stamped exactly 6400 stays.
  for (const auto& [id, entry] : _jobs) {
    if (last_change_time(entry.fields) < cutoff) stale.push_back(id);
  }
  for (const auto& id : stale) _jobs.erase(id);
}

std::string JobTable::create_job(const Json& document_title) {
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
  std::lock_guard<std::mutex> lock(_jobs_lock);
  _prune_jobs_locked();
  _jobs[job_id] = std::move(entry);
  return job_id;
}

void JobTable::update_job(const std::string& job_id, const Json& values) {
  if (!values.is_null() && !values.is_object()) {
    throw std::invalid_argument("update_job expects an object of named values");
  }
  // Copied before taking the lock, which guards the table work only.
  std::shared_ptr<const Json> new_result;
  if (values.is_object() && values.contains("result")) {
    new_result = std::make_shared<const Json>(values.at("result"));
  }
  std::unique_lock<std::mutex> lock(_jobs_lock);
  auto found = _jobs.find(job_id);
  if (found == _jobs.end()) {
    JobEntry fresh;
    // No status is set here; job_status_view then answers with its fallback "pending".
    fresh.fields["created_at"] = _now();
    found = _jobs.emplace(job_id, std::move(fresh)).first;
  }
  JobEntry& entry = found->second;
  if (values.is_object()) {
    for (const auto& [key, value] : values.items()) {
      if (key == "result") {
        // Dropping the packed form together with the old result keeps job_record from putting the
        // earlier report over the new one.
        entry.fields[key] = nullptr;
        entry.result = new_result;
        entry.packed.reset();
      } else {
        entry.fields[key] = value;
      }
    }
  }
  // Set after the merge, so an updated_at among the caller's values does not last.
  entry.fields["updated_at"] = _now();
  // _pack_older_results takes this same mutex, which is not recursive.
  lock.unlock();
  if (new_result) _pack_older_results(job_id);
}

void JobTable::_pack_older_results(const std::string& job_id) {
  std::vector<std::pair<std::string, std::shared_ptr<const Json>>> older;
  {
    std::lock_guard<std::mutex> lock(_jobs_lock);
    // A job that stores a second result moves to the newest place instead of being listed twice.
    // With a limit of 1, storing A and then B leaves [A, B]; A is popped and packed.
    std::erase(_unpacked, job_id);
    _unpacked.push_back(job_id);
    while (_unpacked.size() > kUnpackedResults) {
      auto found = _jobs.find(_unpacked.front());
      if (found != _jobs.end() && found->second.result) {
        older.emplace_back(found->first, found->second.result);
      }
      _unpacked.pop_front();
    }
  }
  // Packed without the lock: the status route must not wait for it.
  for (auto& [id, result] : older) {
    std::shared_ptr<const core::PackedJson> packed;
    try {
      packed = std::make_shared<const core::PackedJson>(*result, spill_.get());
    } catch (const std::exception&) {
      continue;  // kept as it is
    }
    std::lock_guard<std::mutex> lock(_jobs_lock);
    auto found = _jobs.find(id);
    // Compares pointers, not contents: update_job makes a new object for a new result, so a
    // different pointer means the packed copy is out of date.
    if (found == _jobs.end() || found->second.result != result) continue;  // replaced meanwhile
    found->second.packed = std::move(packed);
    found->second.result.reset();
  }
}

std::optional<Json> JobTable::job_status_view(const std::string& job_id) const {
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

std::shared_ptr<const Json> JobTable::job_result(const std::string& job_id) const {
  std::shared_ptr<const core::PackedJson> packed;
  {
    std::lock_guard<std::mutex> lock(_jobs_lock);
    auto found = _jobs.find(job_id);
    if (found == _jobs.end()) return nullptr;
    if (found->second.result || !found->second.packed) return found->second.result;
    packed = found->second.packed;
  }
  // The shared pointer keeps the packed data alive even if the job is pruned now. Repeated calls
  // each build a document of their own.
  return std::make_shared<const Json>(packed->unpack());
}

std::optional<Json> JobTable::job_record(const std::string& job_id) const {
  std::shared_ptr<const core::PackedJson> packed;
  Json record;
  {
    std::lock_guard<std::mutex> lock(_jobs_lock);
    auto found = _jobs.find(job_id);
    if (found == _jobs.end()) return std::nullopt;
    record = found->second.fields;
    if (found->second.result) record["result"] = *found->second.result;
    packed = found->second.packed;
  }
  if (packed) record["result"] = packed->unpack();
  return record;
}

}  // namespace ck::runtime
