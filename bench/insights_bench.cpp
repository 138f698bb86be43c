// Insights of an audit against a researcher-sized library: 60 citations of a manuscript against
// a custom library of 1,000 entries (the page texts of 40 typeset papers from Debian's
// texlive-publishers-doc, each 25 times under its own name). Half of the citations have their
// paper as evidence, half have none, so the whole library is searched for them and for their
// candidates. Prints rows for tools/bench/70_insights.sh:
//   sync <ms>        first indexing of the library (paid once, after an add or at start)
//   insights <ms>    compute_insights for the 60 citations, index already current
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "audit/insights.h"
#include "core/json_style.h"
#include "core/utf.h"
#include "evidence/claims.h"
#include "evidence/evidence_library.h"
#include "extraction/citations.h"
#include "intake/pdf_text.h"

namespace {

namespace fs = std::filesystem;
using ck::core::Json;

constexpr std::size_t kPapers = 40;
constexpr int kCopies = 25;
constexpr std::size_t kCitations = 60;

std::vector<fs::path> paper_files() {
  std::ifstream list("/var/lib/dpkg/info/texlive-publishers-doc.list");
  std::set<fs::path> seen;
  std::vector<fs::path> all;
  for (std::string line; std::getline(list, line);) {
    const fs::path p = line;
    std::error_code ec;
    if (p.extension() != ".pdf" || !fs::is_regular_file(p, ec)) continue;
    fs::path real = fs::canonical(p, ec);
    if (!ec && seen.insert(real).second) all.push_back(real);
  }
  std::sort(all.begin(), all.end());
  return all;
}

double cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// A sentence of the page of at least eight words, else "".
std::string sentence_of(const std::string& page) {
  const std::u32string text = ck::core::to_u32(page);
  for (const ck::evidence::Span& span : ck::evidence::sentence_spans(text)) {
    const std::u32string s = text.substr(span.begin, span.end - span.begin);
    if (std::count(s.begin(), s.end(), U' ') >= 8 && s.size() < 400) return ck::core::to_utf8(s);
  }
  return "";
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / ("ck-insights-bench-" + std::to_string(getpid()));
  fs::create_directories(dir / "custom_library" / "pdfs");
  fs::create_directories(dir / "demo");

  Json entries = Json::array();
  std::vector<std::string> claims;
  for (const fs::path& pdf : paper_files()) {
    if (entries.size() >= kPapers * kCopies) break;
    std::vector<std::string> pages;
    try {
      pages = ck::intake::read_pdf_text(pdf)->pages;
    } catch (const std::exception&) {
      continue;
    }
    std::string claim;
    for (const std::string& page : pages) {
      if (!(claim = sentence_of(page)).empty()) break;
    }
    if (claim.empty()) continue;
    claims.push_back(claim);
    for (int copy = 0; copy < kCopies; ++copy) {
      const std::string id = std::to_string(entries.size());
      Json entry = Json::object();
      entry["id"] = id;
      entry["sha256"] = std::string(64 - id.size(), '0') + id;
      entry["original_name"] = pdf.filename().string();
      entry["stored_name"] = id + "_" + pdf.filename().string();
      entry["title"] = pdf.stem().string();
      entry["pages"] = pages;
      entries.push_back(std::move(entry));
    }
  }
  if (claims.size() < kPapers) {
    std::fprintf(stderr, "too few papers (is texlive-publishers-doc installed?)\n");
    return 1;
  }
  std::ofstream(dir / "custom_library" / "custom_index.json")
      << Json{{"version", 1}, {"entries", entries}}.dump();

  // A manuscript of 60 author-year citations, each in a sentence taken from a paper.
  std::string text;
  for (std::size_t i = 0; i < kCitations; ++i) {
    text += claims[i % claims.size()] + " (Author" + std::string(1, char('a' + i % 26)) +
            std::string(1, char('a' + i / 26)) + ", " + std::to_string(1990 + i % 30) + ").\n";
  }
  ck::audit::InsightsInput input;
  input.points = ck::extraction::extract_citations_from_text(text);
  input.text = text;
  for (std::size_t i = 0; i < input.points.size(); ++i) {
    ck::audit::PointEvidence pe;
    if (i % 2 == 0) {
      const Json& entry = entries[(i % kPapers) * kCopies];
      pe.pool = "custom";
      pe.file = entry["original_name"];
      pe.key = entry["stored_name"];
      pe.entry = std::make_shared<const Json>(entry);
    }
    input.evidence.push_back(std::move(pe));
  }

  ck::evidence::EvidenceLibrary library({dir / "demo", dir / "custom_library",
                                         dir / "custom_library" / "pdfs",
                                         dir / "custom_library" / "custom_index.json"});
  auto wall = [] { return std::chrono::steady_clock::now(); };
  auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  const double cpu0 = cpu_ms();
  const auto t0 = wall();
  library.sync();
  const auto t1 = wall();
  const double cpu1 = cpu_ms();
  const ck::audit::JobInsights insights = ck::audit::compute_insights("bench", input, library);
  const auto t2 = wall();
  const double cpu2 = cpu_ms();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("points %zu\n", insights.insights["points"].size());
  std::printf("sync %.0f %.0f\n", ms(t0, t1), cpu1 - cpu0);
  std::printf("insights %.0f %.0f\n", ms(t1, t2), cpu2 - cpu1);
  std::printf("peak_rss_mib %.0f\n", usage.ru_maxrss / 1024.0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return insights.insights["points"].size() == input.points.size() ? 0 : 1;
}
