/*
 * Lends helper threads from one process-wide budget that starts at one less than the core count. A
 * share takes its helpers from an atomic counter when built and returns the same number when
 * destroyed. Where the system's load can be read, it caps each grant too.
 */
#include "core/helper_threads.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>

namespace ck::core {

namespace {

// Threads of the whole system ready to run at this moment, the calling one included; 0 when
// unknown.
int runnable_threads() {
  int running = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "re")) {
    if (std::fscanf(f, "%*s %*s %*s %d/", &running) != 1) running = 0;
    std::fclose(f);
  }
  return running;
}

class HelperBudget {
 public:
  static HelperBudget& instance() {
    static HelperBudget budget;
    return budget;
  }
  int take(int wanted) {
    if (wanted <= 0) return 0;
    if (const int running = assumed_ ? 0 : runnable_threads(); running > 0) {
      // With 8 cores and 6 runnable threads, at most 2 helpers are granted.
      wanted = std::min(wanted, cores_ - running);
      if (wanted <= 0) return 0;
    }
    int free = spare_.load();
    while (free > 0) {
      const int got = std::min(free, wanted);
      // On failure free is reloaded with the current count, so the loop retries or ends at zero.
      if (spare_.compare_exchange_weak(free, free - got)) return got;
    }
    return 0;
  }
  void give_back(int count) { spare_ += count; }
  void assume(int cores) {
    assumed_ = cores > 0;
    cores_ = cores > 0 ? cores : machine_cores();
    // Overwrites the counter, so a share still held would later push it above the new budget.
    spare_ = cores_ - 1;
  }

 private:
  static int machine_cores() {
    return static_cast<int>(std::max(std::thread::hardware_concurrency(), 1u));
  }
  HelperBudget() : cores_(machine_cores()), spare_(cores_ - 1) {}
  std::atomic<bool> assumed_{false};
  // Must stay declared before spare_, whose initial value is computed from it.
  std::atomic<int> cores_;
  std::atomic<int> spare_;
};

}  // namespace

HelperShare::HelperShare(int wanted) : count_(HelperBudget::instance().take(wanted)) {}

HelperShare::~HelperShare() { HelperBudget::instance().give_back(count_); }

void set_helper_cores_for_testing(int cores) { HelperBudget::instance().assume(cores); }

}  // namespace ck::core
