// Extraction over HTTP: each manuscript given is POSTed as plain text to /api/analyze-text of
// the installed program, and the time from the request's first byte to the end of the answer
// (which carries the extracted count) is measured. Each round runs in a program of its own,
// stopped right after the answer: the audit a request starts would otherwise take the
// processor from the next round. A small manuscript goes first in each program.
//
//   bench_extraction_http ROUNDS FILE...    prints "<file>\t<extracted count>\t<best seconds>"
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/json_style.h"
#include "support/blackbox.h"
#include "support/blackbox_library.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// One small manuscript first: the patterns are compiled on first use, which a program that
// has served a request before has long done.
void warm_up(int port) {
  const std::string job = ck::test::start_job(
      port, "/api/analyze-text",
      "Prior work (Sato, 2001) agrees [1].\nReferences\n[1] Sato, A. (2001). A study.\n",
      {{"Content-Type", "text/plain; charset=utf-8"}});
  if (job.empty() || !ck::test::wait_for_job_over_http(port, job, std::chrono::minutes(2)))
    throw std::runtime_error("the warm-up audit did not end");
  // Its insights come after its report (the first indexes the demo library's PDFs): the timed
  // request must not share the processor with them.
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (!ck::test::http_get(port, "/api/insights/" + job).body.empty()) return;
  }
  throw std::runtime_error("the warm-up audit's insights did not come");
}

int run(int rounds, int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    const std::string body = read_file(argv[i]);
    double best = 0;
    long long count = -1;
    for (int r = 0; r < rounds; ++r) {
      ck::test::RunningApp app;
      if (app.port() == 0) throw std::runtime_error("the program did not start");
      warm_up(app.port());
      const std::string request =
          ck::test::build_request(app.port(), "POST", "/api/analyze-text",
                                  {{"Content-Type", "text/plain; charset=utf-8"}}, body);
      const auto start = Clock::now();
      const std::string raw = ck::test::exchange_raw(app.port(), request);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      app.stop(SIGKILL);
      const ck::core::Json answer = ck::test::json_of(ck::test::parse_http_response(raw));
      if (!answer.is_object() || !answer.contains("job_id"))
        throw std::runtime_error("no job for " + std::string(argv[i]) + ": " + raw.substr(0, 300));
      count = answer.value("extracted_count", -1LL);
      if (r == 0 || seconds < best) best = seconds;
    }
    std::printf("%s\t%lld\t%.6f\n", argv[i], count, best);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc < 3) {
      std::fprintf(stderr, "usage: bench_extraction_http ROUNDS FILE...\n");
      return 2;
    }
    return run(std::stoi(argv[1]), argc - 2, argv + 2);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_extraction_http: %s\n", failure.what());
    return 1;
  }
}
