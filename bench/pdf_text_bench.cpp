// PDF text speed: our reader (read_pdf_text, uncached and cached) against the command-line
// extractors `mutool draw -F txt` (same engine) and `pdftotext`, on one generated 300-page
// text PDF and on a fixed set of real typeset papers (Debian's texlive-publishers-doc).
//
// What each time includes:
// - ours: one read_pdf_text call in this process on a path the cache has never seen (a fresh
//   copy per run, made outside the timed span): path resolution, the modification time, a new
//   MuPDF context, opening, every page's text, joining and the cache store. No process start.
// - mutool / pdftotext: spawning the child, its start-up (dynamic linking, font and handler
//   set-up), the extraction with output to /dev/null, its exit and our wait. Their start-up
//   alone is measured on a one-page PDF and printed beside the raw figures, so that a reader
//   can subtract it; the raw times are what a user pays and are the ones compared.
// - cached: one read_pdf_text call that hits the cache (path resolution, one stat, the lookup).
// Each figure is the median of several runs; the file data is in the page cache for all.
//
// Output: "key<TAB>value" lines on standard output (tools/bench/20_pdf_text.sh turns them into
// table rows); per-run details on standard error.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "intake/pdf_text.h"
#include "pdf_bench_support.h"
#include "support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ck::bench::measure;
using ck::bench::median;
using ck::bench::run_each;
using ck::bench::run_mutool;
using ck::bench::Timing;

constexpr int kPages = 300;
constexpr int kRuns = 7;
constexpr int kTypesetRuns = 3;
constexpr std::size_t kTypesetFiles = 40;
constexpr int kCachedCalls = 2000;

// Running prose: sentences drawn deterministically from an academic vocabulary, with an
// occasional author-year citation, wrapped into lines of at most 92 characters.
class Prose {
 public:
  std::string sentence() {
    static const char* const kWords[] = {
        "evidence",   "citation", "analysis",   "results",  "method",      "sample",
        "the",        "of",       "and",        "in",       "to",          "a",
        "study",      "effect",   "model",      "data",     "measured",    "variance",
        "which",      "were",     "across",     "between",  "significant", "observed",
        "framework",  "approach", "literature", "reported", "consistent",  "previous",
        "however",    "findings", "suggest",    "that",     "is",          "for",
        "with",       "on",       "this",       "by",       "population",  "estimates",
        "regression", "control",  "treatment",  "outcomes", "baseline",    "robust"};
    static const char* const kNames[] = {"Sato", "Vale", "Keene", "Quill", "Calder", "Linden"};
    std::string s;
    const int words = 9 + static_cast<int>(next() % 14);
    for (int i = 0; i < words; ++i) {
      std::string w = kWords[next() % (sizeof kWords / sizeof *kWords)];
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      if (!s.empty()) s += ' ';
      s += w;
    }
    if (next() % 4 == 0) {
      s += " (" + std::string(kNames[next() % 6]) + ", " + std::to_string(1990 + next() % 35) + ")";
    }
    return s + ".";
  }

  // One page: a running head, lines of prose, and the page number.
  std::string page(int page_no, int lines) {
    std::string text = "Evidence Checking in Practice                                 " +
                       std::to_string(page_no) + "\n";
    std::string line;
    int done = 0;
    while (done < lines) {
      std::string s = sentence();
      std::size_t start = 0;
      while (start < s.size() && done < lines) {
        std::size_t end = s.find(' ', start);
        if (end == std::string::npos) end = s.size();
        std::string word = s.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > 92) {
          text += line + "\n";
          line.clear();
          ++done;
        }
        if (!line.empty()) line += ' ';
        line += word;
        start = end + 1;
      }
    }
    return text + std::to_string(page_no);
  }

 private:
  unsigned next() {
    state_ = state_ * 1103515245u + 12345u;
    return (state_ >> 16) & 0x7fffu;
  }
  unsigned state_ = 20240601u;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

Timing run_pdftotext(const fs::path& pdf) {
  return ck::bench::run_child({"pdftotext", pdf.string(), "/dev/null"});
}

// The whole process's, so that pages read by helper threads count too.
double process_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One uncached read of each file; the copies get names the cache has not seen.
// `pages` and `chars` receive what was read (UTF-8 bytes of the full texts).
Timing run_ours(const std::vector<fs::path>& pdfs, const fs::path& scratch, int run,
                std::size_t* pages = nullptr, std::size_t* chars = nullptr) {
  std::vector<fs::path> copies;
  for (std::size_t i = 0; i < pdfs.size(); ++i) {
    fs::path copy = scratch / ("run" + std::to_string(run) + "_" + std::to_string(i) + ".pdf");
    fs::copy_file(pdfs[i], copy, fs::copy_options::overwrite_existing);
    copies.push_back(copy);
  }
  Timing t;
  std::size_t page_count = 0, char_count = 0;
  const double cpu_start = process_cpu_ms();
  const auto start = Clock::now();
  for (const auto& copy : copies) {
    try {
      const auto text = ck::intake::read_pdf_text(copy);
      page_count += text->pages.size();
      char_count += text->full_text.size();
    } catch (const std::exception&) {
      ++t.failures;
    }
  }
  t.wall_ms = ms_since(start);
  t.cpu_ms = process_cpu_ms() - cpu_start;
  for (const auto& copy : copies) fs::remove(copy);
  if (pages) *pages = page_count;
  if (chars) *chars = char_count;
  return t;
}

void emit(const char* key, double value) { std::printf("%s\t%.3f\n", key, value); }

void emit_set(const std::string& prefix, const Timing& t) {
  emit((prefix + "_ms").c_str(), t.wall_ms);
  emit((prefix + "_cpu_ms").c_str(), t.cpu_ms);
  emit((prefix + "_failures").c_str(), t.failures);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/ck_pdf_bench_XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path scratch = tmpl;

  Prose prose;
  std::vector<std::string> pages;
  std::size_t words = 0;
  for (int i = 1; i <= kPages; ++i) {
    pages.push_back(prose.page(i, 44));
    words += static_cast<std::size_t>(std::count(pages.back().begin(), pages.back().end(), ' '));
  }
  const fs::path big = ck::test::write_text_pdf(scratch / "generated.pdf", pages);
  const fs::path tiny = ck::test::write_text_pdf(scratch / "one_page.pdf", {pages[0]});
  emit("generated_pages", kPages);
  emit("generated_words_per_page", static_cast<double>(words) / kPages);
  emit("generated_bytes", static_cast<double>(fs::file_size(big)));

  // Warm-up: the file in the page cache, the tools' binaries and libraries loaded once.
  run_mutool(big);
  run_pdftotext(big);

  std::size_t pages_read = 0, chars = 0;
  const std::vector<Timing> t = measure(
      kRuns, {{"ours", [&](int r) { return run_ours({big}, scratch, r, &pages_read, &chars); }},
              {"mutool", [&](int) { return run_mutool(big); }},
              {"pdftotext", [&](int) { return run_pdftotext(big); }},
              {"mutool 1 page", [&](int) { return run_mutool(tiny); }},
              {"pdftotext 1 page", [&](int) { return run_pdftotext(tiny); }}});
  const Timing &ours = t[0], &mutool = t[1], &pdftotext = t[2];
  const Timing &mutool_start = t[3], &pdftotext_start = t[4];
  emit_set("ours", ours);
  emit("ours_pages", static_cast<double>(pages_read));
  emit("ours_chars", static_cast<double>(chars));
  emit_set("mutool", mutool);
  emit_set("pdftotext", pdftotext);
  emit("mutool_startup_ms", mutool_start.wall_ms);
  emit("pdftotext_startup_ms", pdftotext_start.wall_ms);

  // Cached: the first call below stores the entry; the rest hit it.
  ck::intake::read_pdf_text(big);
  std::vector<double> hits;
  for (int i = 0; i < kCachedCalls; ++i) {
    const auto start = Clock::now();
    auto text = ck::intake::read_pdf_text(big);
    hits.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (text->pages.size() != static_cast<std::size_t>(kPages)) {
      std::fprintf(stderr, "cached read gave %zu pages\n", text->pages.size());
      return 1;
    }
  }
  emit("cached_us", median(hits));
  std::fprintf(stderr, "%-22s %9.2f us median of %d calls\n", "cached", median(hits), kCachedCalls);

  const std::vector<fs::path> set = ck::bench::typeset_papers(kTypesetFiles);
  emit("typeset_installed", ck::bench::typeset_installed() ? 1 : 0);
  emit("typeset_files", static_cast<double>(set.size()));
  if (!set.empty()) {
    std::uintmax_t bytes = 0;
    for (const auto& p : set) bytes += fs::file_size(p);
    std::fprintf(stderr, "typeset set: %zu files, %s ... %s\n", set.size(), set.front().c_str(),
                 set.back().c_str());
    std::size_t set_pages = 0;
    const std::vector<Timing> ts = measure(
        kTypesetRuns,
        {{"typeset ours", [&](int r) { return run_ours(set, scratch, 100 + r, &set_pages); }},
         {"typeset mutool", [&](int) { return run_each(set, run_mutool); }},
         {"typeset pdftotext", [&](int) { return run_each(set, run_pdftotext); }}});
    emit("typeset_bytes", static_cast<double>(bytes));
    emit("typeset_pages", static_cast<double>(set_pages));
    emit_set("typeset_ours", ts[0]);
    emit_set("typeset_mutool", ts[1]);
    emit_set("typeset_pdftotext", ts[2]);
  }

  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
