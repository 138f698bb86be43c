#pragma once
// The job runner: runs every background job on a thread it owns, gives the job's body a
// context to report progress through, records a failure of the body in the job's own wording,
// and at shutdown asks the running jobs to stop and waits for them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_style.h"
#include "runtime/job_table.h"

namespace ck::runtime {

// A stretch of a job's progress in percent: a share (0 to 1) of its work puts the job at
// start + share × (end − start), halves rounded to even.
struct ProgressBand {
  int start;
  int end;
  std::int64_t at(double share) const;
};

// Thrown by a job's progress call once the runner is stopping, so that the job unwinds. Not a
// std::exception, so that a job's own handlers of failures let it pass.
struct JobStopped {};

// How a job records a failure of its body: {"status": "error", "stage": "error", "progress":
// progress, "error": prefix + the failure's message (messages::kUnknownError when it carries
// none)}.
struct JobFailure {
  std::string progress;
  std::string prefix;
  // When set, the failure is also reported on standard error as
  // "Exception in {report_as} {job id}: {message}".
  std::string report_as;
};

// What a job body reports through. Every call first checks for a stop request.
class JobContext {
 public:
  JobContext(JobTable& jobs, std::string job_id, const std::atomic<bool>* stop = nullptr);

  const std::string job_id;

  // {"progress": text, "progress_pct": percent}, then the keys of `more` in their order.
  void progress(std::int64_t percent, const std::string& text, const Json& more = Json::object());
  // The job's own keys, merged in the order given.
  void update(const Json& values);
  // Whether the runner is stopping; for waits that cannot throw JobStopped themselves.
  bool stop_requested() const;
  // Throws JobStopped when the runner is stopping.
  void check_stop() const;

 private:
  JobTable& jobs_;
  const std::atomic<bool>* stop_;
};

using JobBody = std::function<void(JobContext& job)>;

// A job as a route starts it.
struct JobStart {
  Json title = "";          // the record's document_title
  Json received = nullptr;  // unless null, written before the thread starts
  JobFailure failure;
};

class JobRunner {
 public:
  // Added to the niceness a job's thread starts with (at most 19), as `nice` does by default: a
  // thread answering the interface then gets about nine tenths of a busy core against a job.
  static constexpr int kJobNiceness = 10;

  explicit JobRunner(JobTable& jobs);
  // Stops and waits for the running jobs.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Creates the job, writes `received`, runs the body on a thread of the runner's own and
  // returns the job's id at once. Once the runner is stopping, the job is created but not run.
  std::string start(const JobStart& how, JobBody body);

  // Runs the body on the calling thread with the same failure handling (the thread's niceness
  // is left as it is).
  void run(const std::string& job_id, const JobFailure& failure, const JobBody& body);

  // Running jobs end at their next progress call; no job starts any more.
  void request_stop();
  // request_stop, then waits until every job thread has ended.
  void stop_and_wait();

 private:
  void record_failure(const std::string& job_id, const JobFailure& failure,
                      const std::string& message, bool known);
  // Takes the threads whose jobs have ended out of the list, for joining; with threads_lock_
  // held.
  std::vector<std::thread> take_finished_locked();

  JobTable& jobs_;
  std::atomic<bool> stop_{false};
  std::mutex threads_lock_;  // a leaf lock
  std::uint64_t next_serial_ = 0;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> finished_;
};

}  // namespace ck::runtime
