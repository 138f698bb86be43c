#pragma once
// What the PDF benchmarks share: the set of real typeset papers (Debian's
// texlive-publishers-doc) and timing the command-line extractors they are compared with.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ck::bench {

struct Timing {
  double wall_ms = 0;
  double cpu_ms = 0;
  int failures = 0;  // runs that did not finish as they should (a tool's exit status not 0)
};

// Runs args as a child with standard output and error sent to /dev/null; its wall and CPU time.
Timing run_child(const std::vector<std::string>& args);
// `mutool draw -F txt` of one file, its text to /dev/null.
Timing run_mutool(const std::filesystem::path& pdf);
// The times of one tool run over every file, added up.
Timing run_each(const std::vector<std::filesystem::path>& pdfs,
                Timing (*tool)(const std::filesystem::path&));

double median(std::vector<double> values);

struct Contender {
  const char* name;
  std::function<Timing(int round)> once;
};
// Runs the contenders in turns, one run each per round, so that a busy machine slows them
// alike; the median wall and CPU time of each (failures: the most of any round), and every
// run's figures on standard error.
std::vector<Timing> measure(int rounds, const std::vector<Contender>& contenders);

// Whether texlive-publishers-doc is installed.
bool typeset_installed();
// The first `count` of the package's PDF files (sorted by resolved path, each once) that MuPDF
// opens and that have a page; fewer when the package holds fewer, none when it is missing.
std::vector<std::filesystem::path> typeset_papers(std::size_t count);

}  // namespace ck::bench
