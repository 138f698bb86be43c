/*
 * Checks how job bodies are run on worker threads and how their outcome reaches the job table. A
 * body reports through its JobContext, and the tests read the resulting record from the table,
 * often by polling for a status. A gate holds bodies at a known point, so stopping and thread
 * reuse can be tested without guessing at timing. Each table is declared before its runner, so the
 * runner is destroyed first while running jobs can still write to the table.
 */
#include "runtime/job_runner.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace ck::runtime {
namespace {

// The strings are the progress text of a failed job, the prefix of its error and a label for
// standard error. An empty label keeps the failure off standard error.
const JobFailure kFailure{"任务失败", "任务异常：", ""};

// Blocks job bodies until the test lets them go.
class Gate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    // Job threads and the test wait on the same condition variable for different things, so all
    // must wake and check their own condition.
    changed_.notify_all();
    // The gate is never closed again, so a body that arrives after open() passes straight through.
    changed_.wait(lock, [this] { return open_; });
  }
  void wait_for_waiters(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count only grows, so the test cannot miss waiters that arrived before this call.
    changed_.wait(lock, [&] { return waiting_ >= n; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

// Polls without a time limit, so use it only for a status the job will certainly reach. An id with
// no record yet counts as not there yet.
Json wait_for_status(const JobTable& jobs, const std::string& id, const std::string& status) {
  for (;;) {
    std::optional<Json> record = jobs.job_record(id);
    if (record && record->value("status", "") == status) return *record;
    std::this_thread::yield();
  }
}

TEST(JobRunner, FailuresAreRecordedInTheJobsOwnWording) {
  JobTable jobs;
  JobRunner runner(jobs);
  struct Case {
    std::function<void()> fail;
    std::string error;
  };
  // An int carries no message, so the second case gets the fallback wording after the prefix.
  const Case cases[] = {
      {[] { throw std::runtime_error("坏了"); }, "任务异常：坏了"},
      {[] { throw 42; }, "任务异常：未知错误"},
  };
  for (const Case& c : cases) {
    const std::string id = jobs.create_job("t");
    // run() executes the body on this thread and handles its exception, so the record is final
    // when it returns.
    runner.run(id, kFailure, [&](JobContext& job) {
      job.progress(30, "读取中", Json{{"current_index", 2}});
      c.fail();
    });
    const Json record = *jobs.job_record(id);
    EXPECT_EQ(record["status"], "error");
    EXPECT_EQ(record["stage"], "error");
    EXPECT_EQ(record["progress"], "任务失败");
    EXPECT_EQ(record["error"], c.error);
    EXPECT_EQ(record["progress_pct"], 30);  // the last progress stays
    EXPECT_EQ(record["current_index"], 2);
  }
}

TEST(JobRunner, AFailureIsReportedOnStandardErrorWhenTheJobAsksForIt) {
  JobTable jobs;
  JobRunner runner(jobs);
  const JobFailure reported{"失败", "异常：", "audit job"};
  const std::string id = jobs.create_job();
  testing::internal::CaptureStderr();
  runner.run(id, reported, [](JobContext&) { throw std::runtime_error("boom"); });
  runner.run(id, reported, [](JobContext&) { throw 1; });
  runner.run(id, kFailure, [](JobContext&) { throw std::runtime_error("quiet"); });
  // Two reports for three failures: the one with text adds it after a colon, the thrown int has
  // none to add, and the last has an empty label.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Exception in audit job " + id + ": boom\nException in audit job " + id + "\n");
}

TEST(JobRunner, StartWritesTheReceivedValuesBeforeTheBodyRuns) {
  JobTable jobs;
  JobRunner runner(jobs);
  std::atomic<bool> saw_received{false};
  const std::string id =
      runner.start({.title = "稿件",
                    .received = Json{{"stage", "extracting"}, {"progress_pct", 4}},
                    .failure = kFailure},
                   [&](JobContext& job) {
                     const Json record = *jobs.job_record(job.job_id);
                     // Starting a job leaves its status at pending; here the body sets it itself.
                     saw_received = record["progress_pct"] == 4 && record["status"] == "pending";
                     job.update(Json{{"status", "done"}});
                   });
  const Json record = wait_for_status(jobs, id, "done");
  EXPECT_EQ(record["document_title"], "稿件");
  EXPECT_EQ(record["stage"], "extracting");
  // Waits for the body to finish before the locals it captured by reference go out of scope.
  runner.stop_and_wait();
  EXPECT_TRUE(saw_received);
}

// Jobs run nicer than the threads that answer the interface.
TEST(JobRunner, JobsYieldToTheThreadThatStartedThem) {
  JobTable jobs;
  JobRunner runner(jobs);
  // getpriority may return -1 as a valid niceness, so only errno, cleared beforehand, tells an
  // error apart.
  errno = 0;
  // Linux keeps niceness per thread, so the kernel thread id is passed; a 0 would mean the calling
  // thread too, but the process id would mean the main thread.
  const int starter = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
  ASSERT_EQ(errno, 0);
  // -100 lies outside the range -20 to 19, so a body that never ran cannot look like a valid
  // reading.
  std::atomic<int> seen{-100};
  const std::string id =
      runner.start({.title = "", .received = nullptr, .failure = kFailure}, [&](JobContext& job) {
        seen = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
        job.update(Json{{"status", "done"}});
      });
  wait_for_status(jobs, id, "done");
  runner.stop_and_wait();
  EXPECT_GT(JobRunner::kJobNiceness, 0);
  // 19 is the highest niceness Linux allows, so a starter that is already nice reaches the cap
  // instead of the full sum.
  EXPECT_EQ(seen, std::min(starter + JobRunner::kJobNiceness, 19));
  // A body run on the caller's thread leaves that thread as it was.
  runner.run(jobs.create_job(""), kFailure, [](JobContext&) {});
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))), starter);
}

TEST(JobRunner, StoppingEndsJobsAtTheirNextProgressCallAndWaitsForThem) {
  JobTable jobs;
  // Held by pointer so that the test can destroy the runner itself, after it has been stopped.
  auto runner = std::make_unique<JobRunner>(jobs);
  Gate gate;
  std::atomic<int> finished{0};
  std::string ids[3];
  for (std::string& id : ids) {
    id = runner->start({.failure = kFailure}, [&](JobContext& job) {
      job.progress(10, "开始");
      gate.wait();
      job.progress(50, "一半");  // throws once the runner is stopping
      job.update(Json{{"status", "done"}});
    });
  }
  // All three bodies have now written their 10 percent and are held. Asking to stop before the
  // gate opens makes sure that their next progress call sees the request.
  gate.wait_for_waiters(3);
  runner->request_stop();
  // Started while stopping: created, never run.
  const std::string late =
      runner->start({.failure = kFailure}, [&](JobContext&) { finished = 99; });
  gate.open();
  runner->stop_and_wait();
  for (const std::string& id : ids) {
    const Json record = *jobs.job_record(id);
    // The exception that ends a stopped job is not treated as a failure, so the record stays at
    // its last progress.
    EXPECT_EQ(record["progress_pct"], 10);  // neither the later progress nor an error state
    EXPECT_EQ(record["progress"], "开始");
  }
  EXPECT_EQ(jobs.job_record(late)->at("status"), "pending");
  EXPECT_EQ(finished, 0);
  runner.reset();  // waits for nothing more
}

TEST(JobRunner, WhatTheBodyHoldsIsReleasedAfterTheErrorIsWritten) {
  JobTable jobs;
  JobRunner runner(jobs);
  // Reads the job's status when the body's last owner lets it go.
  struct Holder {
    JobTable& jobs;
    std::string id;
    std::shared_ptr<std::string> status_at_release;
    ~Holder() {
      // The id is empty until the body has run, so a release before that point looks up nothing.
      if (!id.empty()) *status_at_release = jobs.job_record(id)->value("status", "");
    }
  };
  auto status_at_release = std::make_shared<std::string>();
  {
    // The inner scope drops the test's own reference, which leaves the copies held by the job as
    // the last owners.
    auto holder = std::make_shared<Holder>(jobs, std::string(), status_at_release);
    runner.start({.failure = kFailure}, [holder](JobContext& job) {
      holder->id = job.job_id;
      throw std::runtime_error("x");
    });
  }
  runner.stop_and_wait();
  // Had the body been released before the failure was recorded, this would read "pending".
  EXPECT_EQ(*status_at_release, "error");
}

// Kernel thread ids: a kept thread is the same thread, not a new one at the same address.
long thread_id() { return static_cast<long>(syscall(SYS_gettid)); }

TEST(JobRunner, AThreadWhoseJobHasEndedRunsTheNextOneAndAtMostTwoWait) {
  JobTable jobs;
  JobRunner runner(jobs);
  // A job's status is written inside its body, before its thread becomes idle, so seeing "done" is
  // not enough. The deadline turns a missing idle thread into a failed check instead of a hang.
  const auto wait_for_idle = [&](std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (runner.idle_threads() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    return runner.idle_threads() >= n;
  };
  Gate gate;
  std::mutex mutex;
  std::set<long> at_once;
  std::string ids[3];
  for (std::string& id : ids) {
    id = runner.start({.failure = kFailure}, [&](JobContext& job) {
      {
        // The three bodies insert at the same time, so the set needs the lock. Each inserts before
        // it enters the gate, so the test can read the set once all three wait.
        std::lock_guard<std::mutex> lock(mutex);
        at_once.insert(thread_id());
      }
      gate.wait();
      job.update(Json{{"status", "done"}});
    });
  }
  gate.wait_for_waiters(3);
  EXPECT_EQ(at_once.size(), 3u);  // jobs running at once each have a thread
  gate.open();
  for (const std::string& id : ids) wait_for_status(jobs, id, "done");
  ASSERT_TRUE(wait_for_idle(JobRunner::kKeptIdle));
  // Gives a surplus thread time to show up as idle, which would push the count above the limit.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(runner.idle_threads(), JobRunner::kKeptIdle);  // the third thread ended

  // One job after another: each runs on a thread that waited.
  for (int i = 0; i < 10; ++i) {
    std::atomic<long> ran_on{0};
    const std::string id = runner.start({.failure = kFailure}, [&](JobContext& job) {
      ran_on = thread_id();
      job.update(Json{{"status", "done"}});
    });
    wait_for_status(jobs, id, "done");
    EXPECT_TRUE(at_once.count(ran_on.load())) << "job " << i << " ran on a new thread";
    // The next job may only start once the threads are idle again; otherwise it could need a new
    // thread and fail the check above for the wrong reason.
    ASSERT_TRUE(wait_for_idle(JobRunner::kKeptIdle));
  }
  runner.stop_and_wait();  // ends the waiting threads too
  EXPECT_EQ(runner.idle_threads(), 0u);
}

TEST(JobRunner, ManyShortJobsAreReapedAsTheyEnd) {
  JobTable jobs;
  JobRunner runner(jobs);
  std::atomic<int> ran{0};
  for (int i = 0; i < 200; ++i) {
    runner.start({.failure = kFailure}, [&](JobContext&) { ++ran; });
  }
  // Jobs accepted before the stop still run, even those whose body has not begun; these bodies
  // make no progress call that could end them early.
  runner.stop_and_wait();
  EXPECT_EQ(ran, 200);
}

}  // namespace
}  // namespace ck::runtime
