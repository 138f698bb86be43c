// Adding real typeset papers to the custom library through the installed program, against
// `mutool draw -F txt` on the same files.
//
// What each time includes:
// - ours: POST /api/library/add with every paper (base64 in one JSON body, built beforehand) to
//   a freshly started program with an empty library, until the job's status reads "done":
//   sending and parsing the body, decoding, hashing, storing each copy, reading every page's
//   text, the index entry and saving the index. The status is polled every 20 ms. Starting the
//   program is not timed.
// - mutool: one `mutool draw -F txt -o /dev/null` process per file, one after the other, start-up
//   included (what reading the text costs a user of the command-line tool).
// - baseline (when CK_BENCH_BASELINE_INSTALL_DIR names another installed program): as ours.
// The contenders take turns, one run each per round; each figure is the median of the rounds.
// The peak resident memory is the program's, from its last run.
//
// Output: "key<TAB>value" lines on standard output (tools/bench/25_library_add.sh turns them
// into table rows); per-run details on standard error.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_bench_support.h"
#include "program_support.h"
#include "support/blackbox.h"
#include "support/blackbox_library.h"

namespace {

namespace fs = std::filesystem;
using ck::bench::Timing;
using Clock = std::chrono::steady_clock;
using ck::bench::process_cpu_ms;
using ck::bench::program_pid;
using ck::bench::status_mib;

constexpr std::size_t kPapers = 40;
constexpr int kRounds = 3;
constexpr auto kJobLimit = std::chrono::minutes(10);

struct AddCheck {
  int added = -1;
  int failed = -1;
  int pages = 0;
  double peak_rss_mib = 0;
};

// The program of install_dir (CK_TEST_INSTALL_DIR when empty).
Timing add_over_http(const std::string& body, std::size_t files, AddCheck& check,
                     const std::string& install_dir = "") {
  const char* given = std::getenv("CK_TEST_INSTALL_DIR");
  const std::string usual = given ? given : "";
  if (!install_dir.empty()) setenv("CK_TEST_INSTALL_DIR", install_dir.c_str(), 1);
  ck::test::RunningApp app;
  setenv("CK_TEST_INSTALL_DIR", usual.c_str(), 1);
  Timing t;
  if (app.port() == 0) {
    std::fprintf(stderr, "the program did not start: %s\n", app.stderr_text().c_str());
    t.failures = 1;
    return t;
  }
  const int pid = program_pid(app);
  const double cpu_before = process_cpu_ms(pid);
  const auto start = Clock::now();
  const std::string job = ck::test::start_job(app.port(), "/api/library/add", body);
  const auto view =
      job.empty() ? std::nullopt : ck::test::wait_for_job_over_http(app.port(), job, kJobLimit);
  t.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  t.cpu_ms = process_cpu_ms(pid) - cpu_before;
  const ck::core::Json result =
      view ? ck::test::job_result_over_http(app.port(), job) : ck::core::Json();
  check = AddCheck{};
  check.peak_rss_mib = status_mib(pid, "VmHWM");
  if (result.is_object()) {
    check.added = result.value("added_count", -1);
    check.failed = result.value("failed_count", -1);
  }
  const ck::core::Json index = ck::core::Json::parse(
      ck::test::read_text_file(ck::test::custom_index_file(app.app_dir())), nullptr, false);
  if (index.is_object() && index["entries"].is_array()) {
    for (const auto& entry : index["entries"]) check.pages += entry.value("page_count", 0);
  }
  if (check.added != static_cast<int>(files) || check.failed != 0) {
    std::fprintf(stderr, "library add: %d added, %d failed of %zu\n", check.added, check.failed,
                 files);
    t.failures = 1;
  }
  app.stop();
  return t;
}

void emit(const char* key, double value) { std::printf("%s\t%.3f\n", key, value); }

}  // namespace

int main() {
  try {
    emit("typeset_installed", ck::bench::typeset_installed() ? 1 : 0);
    const std::vector<fs::path> papers = ck::bench::typeset_papers(kPapers);
    emit("files", static_cast<double>(papers.size()));
    if (papers.empty()) return 0;

    std::vector<ck::test::UploadFile> uploads;
    std::uintmax_t bytes = 0;
    for (const auto& p : papers) {
      std::ifstream in(p, std::ios::binary);
      std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      bytes += data.size();
      uploads.push_back({p.filename().string(), std::move(data)});
    }
    const std::string body = ck::test::library_add_body(uploads);
    uploads.clear();
    emit("pdf_bytes", static_cast<double>(bytes));
    emit("body_bytes", static_cast<double>(body.size()));

    ck::bench::run_mutool(papers.front());  // the tool's binary and libraries loaded once
    AddCheck check, baseline_check;
    std::vector<ck::bench::Contender> contenders = {
        {"library add (HTTP)", [&](int) { return add_over_http(body, papers.size(), check); }},
        {"mutool draw", [&](int) { return ck::bench::run_each(papers, ck::bench::run_mutool); }}};
    // Another build of the program (an earlier version, say) in the same rounds.
    const char* baseline = std::getenv("CK_BENCH_BASELINE_INSTALL_DIR");
    if (baseline && *baseline) {
      contenders.push_back({"library add (HTTP), baseline", [&](int) {
                              return add_over_http(body, papers.size(), baseline_check, baseline);
                            }});
    }
    const std::vector<Timing> t = ck::bench::measure(kRounds, contenders);
    emit("ours_ms", t[0].wall_ms);
    emit("ours_cpu_ms", t[0].cpu_ms);
    emit("ours_failures", t[0].failures);
    emit("pages", check.pages);
    emit("mutool_ms", t[1].wall_ms);
    emit("mutool_cpu_ms", t[1].cpu_ms);
    emit("mutool_failures", t[1].failures);
    emit("ours_peak_rss_mib", check.peak_rss_mib);
    if (t.size() > 2) {
      emit("baseline_ms", t[2].wall_ms);
      emit("baseline_cpu_ms", t[2].cpu_ms);
      emit("baseline_failures", t[2].failures);
      emit("baseline_peak_rss_mib", baseline_check.peak_rss_mib);
    }
    emit("cores", static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)));
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_library_add: %s\n", failure.what());
    return 1;
  }
}
