/*
 * Times child processes, reduces repeated runs to medians and picks the PDFs to run them on. Costs
 * travel as Timing values: run_child fills one per process, run_each adds them over a file set,
 * and measure folds the rounds of each contender into one. run_child reports a failed run in the
 * failures count, so its times still enter the sums and medians.
 */
#include "pdf_bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>

#include "intake/pdf_text.h"

extern char** environ;

namespace ck::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The package's file list as dpkg keeps it; absent when the package is not installed.
const fs::path kTypesetList = "/var/lib/dpkg/info/texlive-publishers-doc.list";

// User plus system time; 1 s 200000 us user and 50000 us system give 1000 + 250 = 1250 ms.
double cpu_ms(const rusage& u) {
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

}  // namespace

Timing run_child(const std::vector<std::string>& args) {
  // The pointers borrow the strings in args, which must hold at least the program name; the
  // closing null marks the end for the spawn call.
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Timing t;
  const auto start = Clock::now();
  pid_t pid = 0;
  // Looks the program up in PATH and returns an error number on failure; the result then keeps
  // zero times and one failure.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    t.failures = 1;
    return t;
  }
  int status = 0;
  rusage usage{};
  // wait4 reaps the child and yields its own usage, whereas RUSAGE_CHILDREN would accumulate over
  // earlier children.
  wait4(pid, &status, 0, &usage);
  t.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  t.cpu_ms = cpu_ms(usage);
  posix_spawn_file_actions_destroy(&actions);
  // A child killed by a signal has no exit status, so WIFEXITED is tested first.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) t.failures = 1;
  return t;
}

Timing run_mutool(const fs::path& pdf) {
  return run_child({"mutool", "draw", "-F", "txt", "-o", "/dev/null", pdf.string()});
}

Timing run_each(const std::vector<fs::path>& pdfs, Timing (*tool)(const fs::path&)) {
  Timing sum;
  for (const auto& pdf : pdfs) {
    const Timing t = tool(pdf);
    sum.wall_ms += t.wall_ms;
    sum.cpu_ms += t.cpu_ms;
    sum.failures += t.failures;
  }
  return sum;
}

// Sorts its own copy; {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<Timing> measure(int rounds, const std::vector<Contender>& contenders) {
  const std::size_t n = contenders.size();
  std::vector<std::vector<double>> wall(n), cpu(n);
  std::vector<int> failures(n, 0);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < n; ++i) {
      const Timing t = contenders[i].once(r);
      wall[i].push_back(t.wall_ms);
      cpu[i].push_back(t.cpu_ms);
      failures[i] = std::max(failures[i], t.failures);
    }
  }
  std::vector<Timing> out;
  for (std::size_t i = 0; i < n; ++i) {
    std::fprintf(stderr, "%-20s", contenders[i].name);
    for (double w : wall[i]) std::fprintf(stderr, " %9.1f", w);
    std::fprintf(stderr, "  ms wall (cpu median %.1f ms)\n", median(cpu[i]));
    // The two medians are taken separately and may come from different rounds.
    out.push_back({median(wall[i]), median(cpu[i]), failures[i]});
  }
  return out;
}

bool typeset_installed() { return fs::exists(kTypesetList); }

std::vector<fs::path> typeset_papers(std::size_t count) {
  std::ifstream list(kTypesetList);
  std::set<fs::path> seen;
  std::vector<fs::path> candidates;
  std::string line;
  while (std::getline(list, line)) {
    const fs::path p = line;
    std::error_code ec;
    if (p.extension() != ".pdf" || !fs::is_regular_file(p, ec)) continue;
    fs::path real = fs::canonical(p, ec);
    // Symlinks to one file resolve to the same path, so only the first is kept.
    if (!ec && seen.insert(real).second) candidates.push_back(real);
  }
  // Makes the choice independent of the order in dpkg's list.
  std::sort(candidates.begin(), candidates.end());
  std::vector<fs::path> chosen;
  for (const auto& p : candidates) {
    try {
      // A one-page read opens the file; it caches under the "::1" key only, and the timed
      // whole-document reads work on fresh copies anyway.
      if (intake::read_pdf_text(p, nullptr, 1)->pages.empty()) continue;
    } catch (const std::exception&) {
      continue;
    }
    chosen.push_back(p);
    if (chosen.size() == count) break;
  }
  return chosen;
}

}  // namespace ck::bench
