#include "runtime/job_runner.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <iostream>
#include <utility>

#include "core/rounding.h"
#include "runtime/messages.h"

namespace ck::runtime {

std::int64_t ProgressBand::at(double share) const {
  return start + core::round_half_even(share * (end - start));
}

JobContext::JobContext(JobTable& jobs, std::string job_id, const std::atomic<bool>* stop)
    : job_id(std::move(job_id)), jobs_(jobs), stop_(stop) {}

bool JobContext::stop_requested() const { return stop_ != nullptr && stop_->load(); }

void JobContext::check_stop() const {
  if (stop_requested()) throw JobStopped{};
}

void JobContext::update(const Json& values) {
  check_stop();
  jobs_.update_job(job_id, values);
}

void JobContext::progress(std::int64_t percent, const std::string& text, const Json& more) {
  Json values = Json::object();
  values["progress"] = text;
  values["progress_pct"] = percent;
  for (const auto& [key, value] : more.items()) values[key] = value;
  update(values);
}

JobRunner::JobRunner(JobTable& jobs) : jobs_(jobs) {}

JobRunner::~JobRunner() { stop_and_wait(); }

std::vector<std::thread> JobRunner::take_finished_locked() {
  std::vector<std::thread> done;
  for (const std::uint64_t serial : finished_) {
    auto found = threads_.find(serial);
    if (found == threads_.end()) continue;
    done.push_back(std::move(found->second));
    threads_.erase(found);
  }
  finished_.clear();
  return done;
}

namespace {

// Jobs yield to the threads that answer the interface: a page waiting for a status or a file
// gets the core first. Only for the runner's own threads (without privileges a thread's
// niceness never comes back down); helper threads a job starts inherit it.
void yield_to_the_interface() {
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int inherited = getpriority(PRIO_PROCESS, thread);
  if (errno == 0) {
    setpriority(PRIO_PROCESS, thread, std::min(inherited + JobRunner::kJobNiceness, 19));
  }
}

}  // namespace

std::string JobRunner::start(const JobStart& how, JobBody body) {
  const std::string job_id = jobs_.create_job(how.title);
  if (!how.received.is_null()) jobs_.update_job(job_id, how.received);
  std::vector<std::thread> done;
  {
    // Held while the thread is created, so that it cannot report its end before it is listed.
    std::lock_guard<std::mutex> lock(threads_lock_);
    if (stop_.load()) return job_id;
    done = take_finished_locked();
    Handed job{job_id, how.failure, std::move(body)};
    if (idle_ > handed_.size()) {
      // Every handed job has a waiting thread of its own to take it.
      handed_.push_back(std::move(job));
      handed_or_stopping_.notify_one();
    } else {
      const std::uint64_t serial = next_serial_++;
      threads_.emplace(serial, std::thread([this, serial, job = std::move(job)]() mutable {
                         work(serial, std::move(job));
                       }));
    }
  }
  for (std::thread& thread : done) thread.join();
  return job_id;
}

void JobRunner::work(std::uint64_t serial, Handed job) {
  yield_to_the_interface();
  for (;;) {
    run(job.job_id, job.failure, job.body);
    job.body = nullptr;  // what the body holds goes before the thread waits or is reaped
    std::unique_lock<std::mutex> lock(threads_lock_);
    if (!stop_.load() && idle_ - handed_.size() < kKeptIdle) {
      ++idle_;
      handed_or_stopping_.wait(lock, [this] { return stop_.load() || !handed_.empty(); });
      --idle_;
    }
    if (handed_.empty()) {
      finished_.push_back(serial);
      return;
    }
    job = std::move(handed_.front());
    handed_.pop_front();
  }
}

std::size_t JobRunner::idle_threads() {
  std::lock_guard<std::mutex> lock(threads_lock_);
  return idle_;
}

void JobRunner::run(const std::string& job_id, const JobFailure& failure, const JobBody& body) {
  JobContext context(jobs_, job_id, &stop_);
  try {
    body(context);
  } catch (const JobStopped&) {
    // The program is ending; the record goes with it.
  } catch (const std::exception& e) {
    record_failure(job_id, failure, e.what(), true);
  } catch (...) {
    record_failure(job_id, failure, messages::kUnknownError, false);
  }
}

void JobRunner::record_failure(const std::string& job_id, const JobFailure& failure,
                               const std::string& message, bool known) {
  try {
    Json values = Json::object();
    values["status"] = "error";
    values["stage"] = "error";
    values["progress"] = failure.progress;
    values["error"] = failure.prefix + message;
    jobs_.update_job(job_id, values);
  } catch (...) {
    // The table could not take the error state (memory exhausted); the job still ends.
  }
  if (failure.report_as.empty()) return;
  std::cerr << "Exception in " << failure.report_as << " " << job_id;
  if (known) std::cerr << ": " << message;
  std::cerr << std::endl;
}

void JobRunner::request_stop() { stop_.store(true); }

void JobRunner::stop_and_wait() {
  std::map<std::uint64_t, std::thread> running;
  {
    std::lock_guard<std::mutex> lock(threads_lock_);
    stop_.store(true);
    handed_or_stopping_.notify_all();
    running.swap(threads_);
    finished_.clear();
  }
  for (auto& [serial, thread] : running) thread.join();
}

}  // namespace ck::runtime
