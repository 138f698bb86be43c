// Passage index cost on real typeset papers (Debian's texlive-publishers-doc, the same 40 files
// as the PDF text benchmark): indexing the page texts against extracting them, and BM25 search
// of 60 claims over 1,000 documents, across all of them and within the one cited document.
//
// - BM_ExtractText: read_pdf_text of the 40 files on fresh copies (the reader's cache never hits).
// - BM_IndexPapers/0: put() of each paper's page texts into a new index file, one transaction
//   per paper (split, fold, insert, commit).
// - BM_IndexPapers/1: the same as one put_many, as a library add indexes the files it added
//   once its job is done.
// - BM_Search/0: 60 claims (sentences of the papers, every third word dropped) against all of
//   1,000 documents (the 40 papers 25 times over under distinct keys), 10 hits each.
// - BM_Search/1: the same claims, each within the one document it cites (a copy of its paper),
//   as an audit asks.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "core/utf.h"
#include "evidence/claims.h"
#include "evidence/passage_index.h"
#include "evidence/passages.h"
#include "evidence/text_fold.h"
#include "intake/pdf_text.h"

namespace {

namespace fs = std::filesystem;
using ck::evidence::DocumentKey;
using ck::evidence::DocumentText;
using ck::evidence::PassageIndex;

constexpr std::size_t kPapers = 40;
constexpr int kCopies = 25;  // 40 x 25 = 1,000 documents
constexpr std::size_t kClaims = 60;

const fs::path kTypesetList = "/var/lib/dpkg/info/texlive-publishers-doc.list";

// The package's PDFs, sorted, each once; the first kPapers that open with a page of text.
std::vector<fs::path> paper_files() {
  std::ifstream list(kTypesetList);
  std::set<fs::path> seen;
  std::vector<fs::path> all;
  std::string line;
  while (std::getline(list, line)) {
    const fs::path p = line;
    std::error_code ec;
    if (p.extension() != ".pdf" || !fs::is_regular_file(p, ec)) continue;
    fs::path real = fs::canonical(p, ec);
    if (!ec && seen.insert(real).second) all.push_back(real);
  }
  std::sort(all.begin(), all.end());
  std::vector<fs::path> chosen;
  for (const auto& p : all) {
    try {
      if (ck::intake::read_pdf_text(p, nullptr, 1)->pages.empty()) continue;
    } catch (const std::exception&) {
      continue;
    }
    chosen.push_back(p);
    if (chosen.size() == kPapers) break;
  }
  return chosen;
}

struct Corpus {
  fs::path scratch;
  std::vector<fs::path> files;
  std::vector<DocumentText> papers;
  std::vector<std::u32string> claims;
  std::vector<std::size_t> claim_paper;  // which paper each claim was taken from
  std::size_t pages = 0;
  std::size_t chars = 0;
};

// Claims that read like a citing sentence paraphrasing a source: real sentences of the papers
// with every third word left out.
void make_claims(Corpus& corpus) {
  std::vector<std::u32string> sentences;
  std::vector<std::size_t> origin;
  for (std::size_t p = 0; p < corpus.papers.size(); ++p) {
    const DocumentText& paper = corpus.papers[p];
    for (const auto& passage : ck::evidence::split_passages(paper.page_texts)) {
      const std::u32string text = ck::core::to_u32(passage.text);
      for (const auto& s : ck::evidence::sentence_spans(text)) {
        const auto words = ck::core::split_whitespace(text.substr(s.begin, s.end - s.begin));
        if (words.size() < 10 || words.size() > 40) continue;
        std::u32string claim;
        for (std::size_t i = 0; i < words.size(); ++i) {
          if (i % 3 == 2) continue;
          claim += (claim.empty() ? U"" : U" ") + words[i];
        }
        sentences.push_back(claim);
        origin.push_back(p);
      }
    }
  }
  const std::size_t step = std::max<std::size_t>(1, sentences.size() / kClaims);
  for (std::size_t i = 0; i < sentences.size() && corpus.claims.size() < kClaims; i += step) {
    corpus.claims.push_back(sentences[i]);
    corpus.claim_paper.push_back(origin[i]);
  }
}

Corpus& corpus() {
  static Corpus c = [] {
    Corpus out;
    char tmpl[] = "/tmp/ck_passage_bench_XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    out.scratch = tmpl;
    out.files = paper_files();
    for (std::size_t i = 0; i < out.files.size(); ++i) {
      const auto text = ck::intake::read_pdf_text(out.files[i]);
      out.pages += text->pages.size();
      out.chars += ck::core::code_point_count(text->full_text);
      out.papers.push_back({{"custom", out.files[i].filename().string()}, "1", text->pages});
    }
    make_claims(out);
    std::fprintf(stderr, "corpus: %zu papers, %zu pages, %zu characters, %zu claims\n",
                 out.papers.size(), out.pages, out.chars, out.claims.size());
    return out;
  }();
  return c;
}

void remove_index(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(fs::path(file) += suffix);
}

bool have_papers(benchmark::State& state) {
  if (corpus().papers.size() == kPapers) return true;
  state.SkipWithError("texlive-publishers-doc is not installed (make bench-deps)");
  return false;
}

void BM_ExtractText(benchmark::State& state) {
  if (!have_papers(state)) return;
  const Corpus& c = corpus();
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<fs::path> copies;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      copies.push_back(c.scratch / ("r" + std::to_string(run) + "_" + std::to_string(i) + ".pdf"));
      fs::copy_file(c.files[i], copies.back(), fs::copy_options::overwrite_existing);
    }
    ++run;
    state.ResumeTiming();
    for (const auto& copy : copies) benchmark::DoNotOptimize(ck::intake::read_pdf_text(copy));
    state.PauseTiming();
    for (const auto& copy : copies) fs::remove(copy);
    state.ResumeTiming();
  }
  state.counters["pages"] = static_cast<double>(c.pages);
}

void BM_IndexPapers(benchmark::State& state) {
  if (!have_papers(state)) return;
  const Corpus& c = corpus();
  const bool batch = state.range(0) != 0;
  const fs::path file = c.scratch / "index.sqlite";
  std::size_t passages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    remove_index(file);
    {
      PassageIndex index(file);
      state.ResumeTiming();
      if (batch) {
        index.put_many(c.papers);
      } else {
        for (const auto& paper : c.papers) index.put(paper.key, paper.version, paper.page_texts);
      }
      state.PauseTiming();
      passages = index.passage_count();
    }
    state.ResumeTiming();
  }
  remove_index(file);
  state.counters["passages"] = static_cast<double>(passages);
}

// The CPU part of an index write without SQLite: split into passages, fold each.
void BM_SplitAndFold(benchmark::State& state) {
  if (!have_papers(state)) return;
  const Corpus& c = corpus();
  std::size_t terms = 0;
  for (auto _ : state) {
    terms = 0;
    for (const auto& paper : c.papers) {
      for (const auto& passage : ck::evidence::split_passages(paper.page_texts)) {
        terms += ck::evidence::fold_terms(std::string_view(passage.text)).size();
      }
    }
  }
  state.counters["terms"] = static_cast<double>(terms);
}

void BM_Search(benchmark::State& state) {
  if (!have_papers(state)) return;
  const Corpus& c = corpus();
  const bool within = state.range(0) != 0;
  const fs::path file = c.scratch / "search.sqlite";
  remove_index(file);
  PassageIndex index(file);
  std::vector<DocumentText> docs;
  for (int copy = 0; copy < kCopies; ++copy) {
    for (const auto& paper : c.papers) {
      docs.push_back(
          {{"custom", std::to_string(copy) + "/" + paper.key.file}, "1", paper.page_texts});
    }
  }
  index.put_many(docs);
  std::size_t hits = 0, found = 0;
  int round = 0;
  for (auto _ : state) {
    // A write empties the index's term-frequency cache: every round starts cold.
    state.PauseTiming();
    index.put({"demo", "cache-reset"}, std::to_string(++round), {});
    state.ResumeTiming();
    hits = found = 0;
    for (std::size_t i = 0; i < c.claims.size(); ++i) {
      const std::size_t paper = c.claim_paper[i];
      const DocumentKey& source = docs[(i % kCopies) * c.papers.size() + paper].key;
      const std::vector<DocumentKey> cited = {source};
      const auto result = index.search(c.claims[i], within ? &cited : nullptr, 10);
      hits += result.size();
      // The claim's own paper (any copy) ranks first.
      if (!result.empty() && result[0].doc.file.ends_with("/" + c.papers[paper].key.file)) ++found;
    }
  }
  state.counters["source_first"] = static_cast<double>(found);
  state.counters["documents"] = static_cast<double>(index.document_count());
  state.counters["passages"] = static_cast<double>(index.passage_count());
  state.counters["hits"] = static_cast<double>(hits);
  state.counters["claims"] = static_cast<double>(c.claims.size());
  remove_index(file);
}

BENCHMARK(BM_ExtractText)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_IndexPapers)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SplitAndFold)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Search)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
