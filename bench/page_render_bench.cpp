// The evidence viewer's page picture: render_page_png at scale 1.5 (108 dpi) with the
// highlights of a passage of the page, against `mutool draw -r 108 -F png` of the same page,
// on pages of real typeset papers (Debian's texlive-publishers-doc).
//
// Ours is one call in this process (a new MuPDF context, opening the document, drawing, the
// search for each highlight phrase, tinting, PNG encoding). mutool is a child process (its
// start-up, opening, drawing, PNG encoding to /dev/null). Both take turns in every round; each
// figure is the median of the rounds' sums over all pages. Prints table rows
// "label<TAB>figure<TAB>ratio".
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "evidence/page_render.h"
#include "intake/pdf_text.h"
#include "pdf_bench_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ck::bench::Timing;

constexpr std::size_t kPapers = 8;
constexpr int kPagesPerPaper = 2;
constexpr int kRounds = 5;
constexpr std::size_t kPassageWords = 60;

struct Page {
  fs::path pdf;
  int number = 1;
  std::vector<std::string> phrases;  // from a passage in the middle of the page's text
};

std::vector<std::string> passage_phrases(const std::string& page_text) {
  std::istringstream in(page_text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  const std::size_t from = words.size() > kPassageWords ? (words.size() - kPassageWords) / 2 : 0;
  std::string passage;
  for (std::size_t i = from; i < std::min(words.size(), from + kPassageWords); ++i) {
    passage += (passage.empty() ? "" : " ") + words[i];
  }
  return ck::evidence::highlight_phrases(passage);
}

std::vector<Page> pages_of(const std::vector<fs::path>& papers) {
  std::vector<Page> pages;
  for (const fs::path& pdf : papers) {
    const auto text = ck::intake::extract_pdf_text(pdf, nullptr, kPagesPerPaper, 1);
    for (int p = 1; p <= static_cast<int>(text->pages.size()); ++p) {
      pages.push_back({pdf, p, passage_phrases(text->pages[static_cast<std::size_t>(p - 1)])});
    }
  }
  return pages;
}

double cpu_now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

Timing ours(const std::vector<Page>& pages, bool highlights, int* drawn) {
  Timing t;
  const auto start = Clock::now();
  const double cpu = cpu_now_ms();
  for (const Page& page : pages) {
    try {
      const auto rendered = ck::evidence::render_page_png(
          page.pdf, page.number, 1.5, highlights ? page.phrases : std::vector<std::string>{});
      if (drawn) *drawn += rendered.highlights;
    } catch (const std::exception&) {
      ++t.failures;
    }
  }
  t.wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  t.cpu_ms = cpu_now_ms() - cpu;
  return t;
}

Timing mutool(const std::vector<Page>& pages) {
  Timing sum;
  for (const Page& page : pages) {
    const Timing t =
        ck::bench::run_child({"mutool", "draw", "-r", "108", "-F", "png", "-o", "/dev/null",
                              page.pdf.string(), std::to_string(page.number)});
    sum.wall_ms += t.wall_ms;
    sum.cpu_ms += t.cpu_ms;
    sum.failures += t.failures;
  }
  return sum;
}

}  // namespace

int main() {
  if (!ck::bench::typeset_installed()) {
    std::fprintf(stderr, "texlive-publishers-doc is not installed (make bench-deps)\n");
    return 1;
  }
  const std::vector<Page> pages = pages_of(ck::bench::typeset_papers(kPapers));
  std::size_t phrases = 0;
  for (const Page& p : pages) phrases += p.phrases.size();
  int highlights = 0;
  ours(pages, true, &highlights);  // warm: files in the page cache, fonts loaded once
  mutool(pages);
  const std::vector<Timing> t = ck::bench::measure(
      kRounds, {{"ours", [&](int) { return ours(pages, true, nullptr); }},
                {"ours, no highlights", [&](int) { return ours(pages, false, nullptr); }},
                {"mutool", [&](int) { return mutool(pages); }}});
  const Timing &with = t[0], &without = t[1], &tool = t[2];
  const double ratio = with.wall_ms / tool.wall_ms;
  std::printf(
      "evidence page, scale 1.5 with highlights (%zu pages of %zu papers, %zu phrases, %d "
      "boxes)\t%.0f ms\t%.2fx of mutool draw -r 108 -F png (%.0f ms; target at most 1.1x: %s)\n",
      pages.size(), kPapers, phrases, highlights, with.wall_ms, ratio, tool.wall_ms,
      ratio <= 1.1 ? "met" : "not met");
  std::printf(
      "evidence page, same pages without highlights\t%.0f ms\t%.2fx of mutool (CPU %.0f "
      "ms, mutool %.0f ms)\n",
      without.wall_ms, without.wall_ms / tool.wall_ms, without.cpu_ms, tool.cpu_ms);
  const int failures = with.failures + without.failures + tool.failures;
  if (failures) std::fprintf(stderr, "%d renderings failed\n", failures);
  return failures ? 1 : 0;
}
