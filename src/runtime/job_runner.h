#pragma once
// The job runner: runs every background job on a thread it owns, gives the job's body a
// context to report progress through, records a failure of the body in the job's own wording,
// and at shutdown asks the running jobs to stop and waits for them.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

// Job threads are kept for the next job: a thread whose job has ended waits for another one
// (at most kKeptIdle threads wait at a time; the others end). Beyond saving a thread start,
// this keeps a program that audits one manuscript after another running each audit on the same
// thread, and so in the same allocator arena, where the next report takes the place the last
// one left; on a new thread every time, audits alternated between arenas and each kept the
// other's free fragments.
class JobRunner {
 public:
  // Added to the niceness a job's thread starts with (at most 19), as `nice` does by default: a
  // thread answering the interface then gets about nine tenths of a busy core against a job.
  static constexpr int kJobNiceness = 10;
  // Threads that wait for the next job once theirs has ended.
  static constexpr std::size_t kKeptIdle = 2;

  explicit JobRunner(JobTable& jobs);
  // Stops and waits for the running jobs.
  ~JobRunner();
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Creates the job, writes `received`, runs the body on a thread of the runner's own (a
  // waiting one, else a new one) and returns the job's id at once. Once the runner is
  // stopping, the job is created but not run.
  std::string start(const JobStart& how, JobBody body);

  // Runs the body on the calling thread with the same failure handling (the thread's niceness
  // is left as it is).
  void run(const std::string& job_id, const JobFailure& failure, const JobBody& body);

  // Running jobs end at their next progress call; no job starts any more.
  void request_stop();
  // request_stop, then waits until every job thread has ended (waiting ones included).
  void stop_and_wait();

  // Threads waiting for a job.
  std::size_t idle_threads();

 private:
  struct Handed {
    std::string job_id;
    JobFailure failure;
    JobBody body;
  };

  // A job thread: runs its first job, then the ones handed to it while it waits.
  void work(std::uint64_t serial, Handed job);
  void record_failure(const std::string& job_id, const JobFailure& failure,
                      const std::string& message, bool known);
  // Takes the threads that have ended out of the list, for joining; with threads_lock_ held.
  std::vector<std::thread> take_finished_locked();

  JobTable& jobs_;
  std::atomic<bool> stop_{false};
  std::mutex threads_lock_;  // a leaf lock; guards everything below
  std::condition_variable handed_or_stopping_;
  std::deque<Handed> handed_;  // jobs for waiting threads, oldest first
  std::size_t idle_ = 0;       // threads waiting for a job
  std::uint64_t next_serial_ = 0;
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> finished_;
};

}  // namespace ck::runtime
