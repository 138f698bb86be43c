// Accuracy of read_pdf_metadata against hand-checked first-page metadata of typeset papers.
//
//   ck_metadata_accuracy [--truth FILE] [--root DIR] [--verbose]
//
// FILE defaults to tools/calibration/metadata_truth.tsv of the checkout, DIR to the folder of
// texlive-publishers-doc. A title counts when it equals the truth once normalised (NFKC, case
// folded, runs of other characters as one space) or when the two share at least 80% of their
// words (Dice: twice the common words over both counts); an author when the reader's first
// author ends with the truth's surname words; a year when equal; a DOI when equal ignoring
// case, an empty truth needing an empty answer. Title, author and year rows with an empty
// truth are left out of their score and counted apart when the reader filled them.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "evidence/pdf_metadata.h"

namespace {

namespace fs = std::filesystem;
using ck::evidence::PaperMetadata;

// One row of the truth file. An empty title, surname or year means there is nothing to score for
// that field; an empty doi means that the reader should find none.
struct Truth {
  std::string section, path, title, surname, year, doi;
};

// getline yields no cell after a final tab, so that one is added by hand: "a\tb\t" gives a, b and
// an empty cell.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  std::istringstream in(line);
  while (std::getline(in, cell, '\t')) cells.push_back(cell);
  if (!line.empty() && line.back() == '\t') cells.emplace_back();
  return cells;
}

// Columns are path, title, surname, year and doi. Rows belong to the last section marker above
// them, or to "all" before the first one.
std::vector<Truth> read_truth(const fs::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::vector<Truth> rows;
  std::string line, section = "all";
  const std::string marker = "# section:";
  while (std::getline(in, line)) {
    // Tested before the comment check below, which would otherwise swallow the marker since it
    // starts with '#' too.
    if (line.rfind(marker, 0) == 0) {
      section = line.substr(marker.size());
      section.erase(0, section.find_first_not_of(' '));
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    auto cells = split_tabs(line);
    // Short rows are padded with empty cells and extra cells dropped, so the indexing below stays
    // in range. A row with just a path and a title thus expects no DOI.
    cells.resize(5);
    rows.push_back({section, cells[0], cells[1], cells[2], cells[3], cells[4]});
  }
  return rows;
}

// NFKC with case folding, every run of non-alphanumeric characters as one space.
std::vector<std::string> words(const std::string& text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCCasefoldInstance(status);
  icu::UnicodeString folded = nfkc->normalize(icu::UnicodeString::fromUTF8(text), status);
  std::vector<std::string> out;
  std::string cur;
  // The index counts UTF-16 units, so it advances by one or two depending on the code point.
  for (int32_t i = 0; i < folded.length();) {
    const UChar32 c = folded.char32At(i);
    i += U16_LENGTH(c);
    if (u_isalnum(c)) {
      icu::UnicodeString one(c);
      // Appends to cur rather than replacing it, which is how a word builds up. "Co-op's" comes
      // out as co, op, s.
      one.toUTF8String(cur);
    } else if (!cur.empty()) {
      out.push_back(cur);
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

// Without an exact match the words are compared regardless of order. Four words found of a
// five-word truth give 2*4/9 = 0.89 and pass; three give 2*3/8 = 0.75 and fail.
bool title_matches(const std::string& got, const std::string& want) {
  const auto g = words(got), w = words(want);
  if (g.empty() || w.empty()) return false;
  if (g == w) return true;
  // Counts how often each word of the truth is still unmatched, so a word the reader repeats
  // scores no more often than the truth has it.
  std::map<std::string, int> left;
  for (const auto& x : w) left[x]++;
  int common = 0;
  for (const auto& x : g) {
    if (left[x] > 0) {
      --left[x];
      ++common;
    }
  }
  return 2.0 * common / static_cast<double>(g.size() + w.size()) >= 0.8;
}

bool author_matches(const std::vector<std::string>& authors, const std::string& surname) {
  if (authors.empty()) return false;
  const auto g = words(authors.front()), w = words(surname);
  // The size check also keeps std::equal, which walks backwards over as many words as w has,
  // inside g. "First van Last" matches the surname "van Last"; "Last, First" does not match
  // "Last".
  if (w.empty() || g.size() < w.size()) return false;
  return std::equal(w.rbegin(), w.rend(), g.rbegin());
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for the negative values a plain char can hold.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// right and total cover rows with a truth; answers given where there is none are tallied apart and
// do not lower the percentage.
struct Score {
  int right = 0, total = 0, filled_without_truth = 0;
  void add(bool has_truth, bool correct, bool filled) {
    if (!has_truth) {
      filled_without_truth += filled ? 1 : 0;
      return;
    }
    ++total;
    right += correct ? 1 : 0;
  }
};

void print_score(const char* field, const Score& s, bool with_unlabelled) {
  std::printf("%-8s %3d / %3d  %5.1f%%", field, s.right, s.total,
              s.total ? 100.0 * s.right / s.total : 0.0);
  if (with_unlabelled)
    std::printf("   (filled where the page shows none: %d)", s.filled_without_truth);
  std::printf("\n");
}

}  // namespace

// Exits with 0 when every listed paper was there, 1 when some were missing and 2 for bad arguments
// or an unreadable truth file. The accuracy itself does not affect the exit code.
int main(int argc, char** argv) {
  fs::path truth_file = fs::path(CK_SOURCE_DIR) / "tools/calibration/metadata_truth.tsv";
  fs::path root = "/usr/share/doc/texlive-doc";
  bool verbose = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag given last, without its value, fails this test and ends in the usage message.
    if (arg == "--truth" && i + 1 < argc) {
      truth_file = argv[++i];
    } else if (arg == "--root" && i + 1 < argc) {
      root = argv[++i];
    } else if (arg == "--verbose") {
      verbose = true;
    } else {
      std::cerr << "usage: ck_metadata_accuracy [--truth FILE] [--root DIR] [--verbose]\n";
      return 2;
    }
  }
  std::vector<Truth> rows;
  try {
    rows = read_truth(truth_file);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 2;
  }

  struct Scores {
    Score title, author, year, doi;
    int papers = 0;
  };
  // A vector rather than a map, to print sections in file order. Just the last entry is compared,
  // so a section name that comes back later in the file starts a second entry.
  std::vector<std::pair<std::string, Scores>> sections;
  std::map<std::string, int> ways;
  int missing = 0;
  for (const auto& t : rows) {
    const fs::path file = root / t.path;
    if (!fs::exists(file)) {
      std::cerr << "missing: " << file << "\n";
      ++missing;
      continue;
    }
    if (sections.empty() || sections.back().first != t.section) sections.push_back({t.section, {}});
    // Taken after the push_back above, which may move the elements; it must not be kept across
    // rounds.
    Scores& sc = sections.back().second;
    ++sc.papers;
    const PaperMetadata m = ck::evidence::read_pdf_metadata(file);
    const bool title_ok = title_matches(m.title, t.title);
    const bool author_ok = author_matches(m.authors, t.surname);
    const bool year_ok = m.year == t.year;
    const bool doi_ok = lower(m.doi) == lower(t.doi);
    sc.title.add(!t.title.empty(), title_ok, !m.title.empty());
    sc.author.add(!t.surname.empty(), author_ok, !m.authors.empty());
    sc.year.add(!t.year.empty(), year_ok, !m.year.empty());
    // Passing true makes every paper count for the DOI: empty against empty is a right answer, and
    // a DOI reported where the truth has none is a wrong one.
    sc.doi.add(true, doi_ok, !m.doi.empty());
    for (const char* field : {"title", "authors", "year", "doi"}) {
      // Tallies which source supplied each field, right or wrong; fields with an empty source are
      // skipped.
      const std::string way = ck::evidence::field_source(m, field);
      if (!way.empty()) ways[std::string(field) + " from " + way]++;
    }
    if (verbose) {
      // Blank where there is no truth to compare with, so that "XX" marks real misses alone.
      auto mark = [](bool has_truth, bool ok) { return !has_truth ? "  " : (ok ? "ok" : "XX"); };
      std::printf("%s\n", t.path.c_str());
      std::printf("  title  %s %s\n", mark(!t.title.empty(), title_ok), m.title.c_str());
      if (!t.title.empty() && !title_ok) std::printf("            want %s\n", t.title.c_str());
      std::printf("  author %s %s\n", mark(!t.surname.empty(), author_ok),
                  m.authors.empty() ? "" : m.authors.front().c_str());
      if (!t.surname.empty() && !author_ok) std::printf("            want %s\n", t.surname.c_str());
      if (m.authors.size() > 1) {
        std::string all;
        for (const auto& a : m.authors) all += (all.empty() ? "" : "; ") + a;
        std::printf("         (%s)\n", all.c_str());
      }
      std::printf("  year   %s %s%s\n", mark(!t.year.empty(), year_ok), m.year.c_str(),
                  !t.year.empty() && !year_ok ? ("  (want " + t.year + ")").c_str() : "");
      std::printf("  doi    %s %s%s\n", mark(true, doi_ok), m.doi.c_str(),
                  doi_ok ? "" : ("  (want " + t.doi + ")").c_str());
      std::printf("  source %s%s\n", m.source.c_str(), m.has_text ? "" : "  (no text)");
    }
  }
  for (const auto& [name, sc] : sections) {
    std::printf("\n%s: %d papers\n", name.c_str(), sc.papers);
    print_score("title", sc.title, true);
    print_score("author", sc.author, true);
    print_score("year", sc.year, true);
    print_score("doi", sc.doi, false);
  }
  std::printf("\nwhere the fields came from (%zu papers, %d missing):\n", rows.size() - missing,
              missing);
  for (const auto& [way, n] : ways) std::printf("  %-20s %d\n", way.c_str(), n);
  return missing ? 1 : 0;
}
