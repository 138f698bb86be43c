// A researcher's whole library: real typeset papers (texlive-publishers-doc, each file used
// again and again, every copy made different by a comment line after its %%EOF) added to one
// running program in batches of 50 through POST /api/library/add, then a 60-citation audit
// against the library.
//
// What it measures:
// - each batch from the POST until the job's status reads "done" (sending and parsing the body,
//   storing, reading, saving the grown index); the first and the last batches are compared;
// - the program's peak resident memory (VmHWM) over the whole run;
// - the audit of a manuscript citing 60 works (POST /api/analyze-text to the stored report).
//
// CK_BENCH_PAPERS sets the number of papers (5,000 when unset).
// Output: "key<TAB>value" lines on standard output (tools/bench/80_big_library.sh turns them
// into table rows); progress on standard error.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json_style.h"
#include "pdf_bench_support.h"
#include "program_support.h"
#include "support/blackbox.h"
#include "support/blackbox_library.h"

namespace {

namespace fs = std::filesystem;
using ck::core::Json;
using Clock = std::chrono::steady_clock;
using ck::bench::program_pid;
using ck::bench::status_mib;

constexpr std::size_t kBatch = 50;
constexpr std::size_t kComparedBatches = 3;  // the first and the last this many are compared
constexpr auto kJobLimit = std::chrono::minutes(20);

std::size_t paper_count() {
  const char* given = std::getenv("CK_BENCH_PAPERS");
  if (!given || !*given) return 5000;
  return static_cast<std::size_t>(std::max(1L, std::atol(given)));
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The n-th paper of the library: a source file with a comment line of its own after %%EOF.
ck::test::UploadFile nth_paper(const std::vector<fs::path>& sources, std::size_t n) {
  const fs::path& source = sources[n % sources.size()];
  std::string bytes = read_bytes(source);
  if (!bytes.empty() && bytes.back() != '\n') bytes += '\n';
  bytes += "% library copy " + std::to_string(n) + "\n";
  return {source.stem().string() + "-" + std::to_string(n) + ".pdf", std::move(bytes)};
}

// Sixty author-year citations of names that typeset documentation often cites, half of them
// in the narrative form, with a reference list.
std::string manuscript() {
  const std::vector<std::pair<std::string, std::string>> works = {
      {"Knuth", "1984"},     {"Lamport", "1994"},  {"Mittelbach", "2004"},  {"Goossens", "1997"},
      {"Oetiker", "2015"},   {"Carlisle", "1999"}, {"Kopka", "2003"},       {"Patashnik", "1988"},
      {"Fear", "2005"},      {"Arseneau", "2001"}, {"Tantau", "2010"},      {"Voss", "2011"},
      {"Lehman", "2008"},    {"Kern", "2012"},     {"Braams", "1991"},      {"Daly", "2010"},
      {"Rahtz", "2002"},     {"Schrod", "2006"},   {"Hoekwater", "2009"},   {"Hagen", "2007"},
      {"Berry", "1996"},     {"Hefferon", "2009"}, {"Grätzer", "2007"},     {"Wright", "2014"},
      {"Robertson", "2016"}, {"Talbot", "2012"},   {"Feuersänger", "2015"}, {"Kohm", "2018"},
      {"Schlicht", "2013"},  {"Gregorio", "2019"}};
  std::string text =
      "Typesetting at Scale\n\nAbstract\nHow documents are typeset.\n\n1 Introduction\n";
  for (std::size_t i = 0; i < 60; ++i) {
    const auto& [name, year] = works[i % works.size()];
    if (i % 2 == 0) {
      text += name + " (" + year + ") describes how the layout of a page is decided. ";
    } else {
      text += "Fonts and spacing follow from the design (" + name + ", " + year + "). ";
    }
    if (i % 5 == 4) text += "\n";
  }
  text += "\n\nReferences\n";
  for (const auto& [name, year] : works) {
    text +=
        name + ", A. (" + year + "). On typesetting " + name + ". Typeset Journal, 3(2), 1-9.\n";
  }
  return text;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void emit(const char* key, double value) { std::printf("%s\t%.3f\n", key, value); }

double mean(const std::vector<double>& v, std::size_t from, std::size_t to) {
  return std::accumulate(v.begin() + from, v.begin() + to, 0.0) / static_cast<double>(to - from);
}

}  // namespace

int main() {
  try {
    const std::size_t papers = paper_count();
    emit("typeset_installed", ck::bench::typeset_installed() ? 1 : 0);
    const std::vector<fs::path> sources = ck::bench::typeset_papers(100000);
    emit("sources", static_cast<double>(sources.size()));
    if (sources.empty()) return 0;
    emit("papers", static_cast<double>(papers));

    ck::test::RunningApp app;
    if (app.port() == 0)
      throw std::runtime_error("the program did not start: " + app.stderr_text());
    const int pid = program_pid(app);
    std::vector<double> batch_seconds;
    int added = 0, failed = 0;
    std::uintmax_t pdf_bytes = 0;
    for (std::size_t first = 0; first < papers; first += kBatch) {
      std::vector<ck::test::UploadFile> uploads;
      for (std::size_t n = first; n < std::min(papers, first + kBatch); ++n) {
        uploads.push_back(nth_paper(sources, n));
        pdf_bytes += uploads.back().bytes.size();
      }
      const std::string body = ck::test::library_add_body(uploads);
      uploads.clear();
      const auto start = Clock::now();
      const std::string job = ck::test::start_job(app.port(), "/api/library/add", body);
      const auto view =
          job.empty() ? std::nullopt : ck::test::wait_for_job_over_http(app.port(), job, kJobLimit);
      batch_seconds.push_back(seconds_since(start));
      const Json result = view ? ck::test::job_result_over_http(app.port(), job) : Json();
      if (!result.is_object()) throw std::runtime_error("a batch gave no result");
      added += result.value("added_count", 0);
      failed += result.value("failed_count", 0);
      std::fprintf(stderr, "batch %zu: %.2f s, %d added, %d failed so far, RSS %.0f MiB\n",
                   first / kBatch + 1, batch_seconds.back(), added, failed,
                   status_mib(pid, "VmRSS"));
    }
    const fs::path index = ck::test::custom_index_file(app.app_dir());
    emit("index_bytes", static_cast<double>(fs::file_size(index)));
    emit("pdf_bytes", static_cast<double>(pdf_bytes));
    emit("added", added);
    emit("failed", failed);
    const std::size_t compared = std::min(kComparedBatches, batch_seconds.size());
    emit("batches", static_cast<double>(batch_seconds.size()));
    emit("first_batches_s", mean(batch_seconds, 0, compared));
    emit("last_batches_s",
         mean(batch_seconds, batch_seconds.size() - compared, batch_seconds.size()));
    emit("add_peak_rss_mib", status_mib(pid, "VmHWM"));

    const auto audit_start = Clock::now();
    const std::string job = ck::test::start_job(app.port(), "/api/analyze-text", manuscript(),
                                                {{"Content-Type", "text/plain; charset=utf-8"}});
    const auto view =
        job.empty() ? std::nullopt : ck::test::wait_for_job_over_http(app.port(), job, kJobLimit);
    const double audit_s = seconds_since(audit_start);
    const Json report = view ? ck::test::job_result_over_http(app.port(), job) : Json();
    int points = -1, custom_found = 0;
    if (report.is_object() && report["reference_points"].is_array()) {
      points = static_cast<int>(report["reference_points"].size());
      for (const Json& point : report["reference_points"]) {
        if (point["source"].value("source_type", "") == "custom_library_pdf") ++custom_found;
      }
    }
    if (!view || (*view)["status"] != "done") {
      std::fprintf(stderr, "the audit did not finish: %s\n%s\n",
                   view ? view->dump().c_str() : "no status",
                   app.stderr_text().substr(0, 2000).c_str());
    }
    emit("audit_s", audit_s);
    emit("audit_points", points);
    emit("audit_custom_found", custom_found);
    emit("peak_rss_mib", status_mib(pid, "VmHWM"));
    app.stop();
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_big_library: %s\n", failure.what());
    return 1;
  }
}
