// Citation extraction on generated manuscripts of 2 MB and 20 MB: the time must grow linearly.
// With --write DIR it writes the manuscripts (manuscript_<n>mb.txt) and their points
// (points_<n>mb.json) instead, for the HTTP timing and the comparison with the Python reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <string>

#include "extraction/citations.h"

namespace {

// A manuscript of about `bytes` bytes: paragraphs citing author-year and numbered works,
// followed by a reference list that holds both kinds of entry.
std::string make_manuscript(std::size_t bytes) {
  static const char* const kSurnames[] = {"Sato",   "Vale",   "Keene",  "Quill",  "Calder",
                                          "Linden", "Paxley", "Mercer", "Okafor", "Lindqvist"};
  std::string body;
  std::string refs = "\nReferences\n";
  int n = 0;
  while (body.size() + refs.size() < bytes) {
    const char* name = kSurnames[n % 10];
    int year = 1990 + n % 35;
    body += "Prior work on evidence checking shows a steady effect (" + std::string(name) + ", " +
            std::to_string(year) + "), and later studies agree [" + std::to_string(n % 400 + 1) +
            "]. The sentence continues with ordinary prose that carries no citation at all.\n";
    if (n < 400) {
      refs += "[" + std::to_string(n + 1) + "] " + name + ", A. (" + std::to_string(year) +
              "). A study of evidence number " + std::to_string(n) +
              ". Journal of Tests, 12(3), 1-10.\n";
    }
    ++n;
  }
  return body + refs;
}

void BM_ExtractCitations(benchmark::State& state) {
  const std::string text = make_manuscript(static_cast<std::size_t>(state.range(0)) << 20);
  // The patterns are compiled on first use; a running program has long done that.
  benchmark::DoNotOptimize(ck::extraction::extract_citations_from_text("Lee (2001) [1]"));
  for (auto _ : state) {
    auto points = ck::extraction::extract_citations_from_text(text);
    benchmark::DoNotOptimize(points);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// Processor time of the whole process: a long manuscript is read by two threads when a core is
// free.
BENCHMARK(BM_ExtractCitations)
    ->Arg(2)
    ->Arg(20)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

int write_manuscripts(const std::string& dir) {
  for (int mb : {2, 20}) {
    const std::string text = make_manuscript(static_cast<std::size_t>(mb) << 20);
    std::ofstream(dir + "/manuscript_" + std::to_string(mb) + "mb.txt", std::ios::binary) << text;
    std::ofstream(dir + "/points_" + std::to_string(mb) + "mb.json", std::ios::binary)
        << ck::extraction::extract_citations_from_text(text).dump();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write") == 0) return write_manuscripts(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
