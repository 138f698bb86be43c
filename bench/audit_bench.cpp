// An audit end to end through the installed program: a manuscript of 500 author-year citations
// posted to /api/analyze-text, against 200 extra demo PDFs, a 10,000-entry custom index and a
// 2,000-item Zotero library with real PDFs. Times the first audit and an identical second one
// (which must open no PDF: their texts are cached), reads the program's peak resident memory
// and checks the report. Prints rows "label<TAB>figure<TAB>ratio".
//
// With --serve it builds the same libraries, starts the program, prints "<port> <pid>" on one
// line and keeps audits of the same manuscript running back to back until its standard input
// ends; the HTTP load benchmark measures the service meanwhile.
//
// With --repeat N it runs the same audit N times in one program and prints its resident memory
// after the first, the middle and the last audit and its peak: once the first audit has filled
// the PDF text cache, repeating it must not make the program grow.
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/hashing.h"
#include "core/json_style.h"
#include "program_support.h"
#include "support/blackbox.h"
#include "support/blackbox_library.h"
#include "support/pdf_fixtures.h"
#include "support/zotero_fixture.h"

namespace {

namespace fs = std::filesystem;
using ck::core::Json;
using Clock = std::chrono::steady_clock;
using ck::bench::program_pid;
using ck::bench::status_mib;

constexpr int kDemoPdfs = 200;
constexpr int kCustomEntries = 10000;
constexpr int kCustomPages = 3;  // pages stored per custom entry, the first about 2,000 chars
constexpr int kZoteroItems = 2000;
// The 500 citations: works of each pool, then works on file nowhere.
constexpr int kCitedDemo = 150;
constexpr int kCitedCustom = 150;
constexpr int kCitedZotero = 125;
constexpr int kCitedAbsent = 75;
constexpr int kCitations = kCitedDemo + kCitedCustom + kCitedZotero + kCitedAbsent;
constexpr auto kAuditLimit = std::chrono::minutes(30);

enum class Pool { demo, custom, zotero, absent };

struct Work {
  Pool pool = Pool::absent;
  std::string surname;    // "Balumo"
  std::string initials;   // "K."
  std::string coauthors;  // "" or "Vetari, L." or "Vetari, L., & Sorenu, P."
  std::string year;
  std::string title;
  std::string journal;
  std::string doi;
};

// ---------------------------------------------------------------------------------------------
// Names and words. Surnames are unique and never occur inside another work's names or titles,
// so each citation has exactly one right answer and the report can be checked exactly.

const char* const kTitleSyllables[] = {"ana",  "bel", "cor", "dia", "eth", "fra", "gen",
                                       "hist", "ive", "lex", "met", "nor", "ops", "pra",
                                       "quan", "ret", "sys", "tic", "ure", "ver"};
const char* const kNameConsonants = "bdfgklmnprstvz";
const char* const kNameVowels = "aeiou";
const char* const kFunctionWords[] = {"of", "in", "for", "and", "with", "across", "beyond"};
const char* const kJournals[] = {"Journal of Applied Scholarship",
                                 "Review of Research Practice",
                                 "Studies in Evidence",
                                 "Quarterly of Method",
                                 "Annals of Reading",
                                 "Letters on Inquiry"};
const char* const kFiller[] = {
    "the",     "study",     "reports", "evidence", "that",    "students", "cite",    "sources",
    "for",     "claims",    "which",   "a",        "careful", "reader",   "can",     "check",
    "against", "the",       "page",    "and",      "its",     "context",  "while",   "reviewers",
    "compare", "passages",  "with",    "notes",    "method",  "results",  "suggest", "data",
    "were",    "collected", "in",      "two",      "rounds"};

std::vector<std::string> make_title_vocabulary(std::mt19937& rng) {
  std::set<std::string> words;
  while (words.size() < 2000) {
    std::string word;
    for (int i = 0, n = 2 + static_cast<int>(rng() % 2); i < n; ++i)
      word += kTitleSyllables[rng() % 20];
    words.insert(word);
  }
  std::vector<std::string> list(words.begin(), words.end());
  std::shuffle(list.begin(), list.end(), rng);
  return list;
}

std::string capitalised(std::string word) {
  if (!word.empty()) word[0] = static_cast<char>(word[0] - 'a' + 'A');
  return word;
}

std::string normalised(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c >= 'A' && c <= 'Z')
      out += static_cast<char>(c - 'A' + 'a');
    else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
      out += c;
  }
  return out;
}

std::string random_name(std::mt19937& rng) {
  std::string name;
  for (int i = 0; i < 3; ++i) {
    name += kNameConsonants[rng() % 14];
    name += kNameVowels[rng() % 5];
  }
  return capitalised(name);
}

std::string random_title(std::mt19937& rng, const std::vector<std::string>& vocabulary) {
  std::string title;
  for (int i = 0; i < 7; ++i) {
    if (i == 3) title += std::string(" ") + kFunctionWords[rng() % 7];
    title += (i ? " " : "") + vocabulary[rng() % vocabulary.size()];
  }
  return capitalised(title);
}

// Texts a surname must not occur in (normalised): the program's own demo files and every
// title, journal and filler word, which later make up file names, headings and page texts.
std::unordered_set<std::string> forbidden_name_keys(const std::vector<std::string>& texts) {
  std::unordered_set<std::string> keys;
  for (const std::string& text : texts) {
    const std::string key = normalised(text);
    for (std::size_t i = 0; i + 6 <= key.size(); ++i) keys.insert(key.substr(i, 6));
  }
  return keys;
}

struct Fixture {
  std::vector<Work> demo, custom, zotero, absent;
  std::vector<const Work*> cited;  // in manuscript order
};

Fixture make_fixture() {
  std::mt19937 rng(20261216);
  const std::vector<std::string> vocabulary = make_title_vocabulary(rng);
  Fixture f;
  const int total = kDemoPdfs + kCustomEntries + kZoteroItems + kCitedAbsent;
  std::vector<Work> works(total);
  std::vector<std::string> texts = {
      "calder2023 metadata as a clue",
      "keene2024 evidence beside the sentence",
      "linden2025 snippets with page numbers",
      "mercer2018 source level feedback",
      "quill2022 seeing the cited page",
      "sato2021 feedback that shows the claim",
      "vale2026 auditing citations as evidence",
      "paxley2020 reading list scan",
      "University Abstract Introduction Synthetic bench library page"};
  for (const char* j : kJournals) texts.push_back(j);
  for (const char* w : kFiller) texts.push_back(w);
  std::set<std::string> titles;
  for (Work& w : works) {
    do w.title = random_title(rng, vocabulary);
    while (!titles.insert(normalised(w.title)).second);
    w.year = std::to_string(1995 + static_cast<int>(rng() % 31));
    w.journal = kJournals[rng() % 6];
    texts.push_back(w.title);
  }
  const std::unordered_set<std::string> forbidden = forbidden_name_keys(texts);
  std::unordered_set<std::string> used;
  auto fresh_name = [&] {
    for (;;) {
      std::string name = random_name(rng);
      const std::string key = normalised(name);
      if (!forbidden.count(key) && used.insert(key).second) return name;
    }
  };
  for (std::size_t i = 0; i < works.size(); ++i) {
    Work& w = works[i];
    w.surname = fresh_name();
    w.initials = std::string(1, static_cast<char>('A' + rng() % 26)) + ".";
    const int others = static_cast<int>(rng() % 4);  // 0 alone, 1 a pair, 2-3 "et al."
    if (others == 1) w.coauthors = fresh_name() + ", " + static_cast<char>('A' + rng() % 26) + ".";
    if (others >= 2)
      w.coauthors = fresh_name() + ", " + static_cast<char>('A' + rng() % 26) + "., & " +
                    fresh_name() + ", " + static_cast<char>('A' + rng() % 26) + ".";
    w.doi = "10.5555/bench." + std::to_string(100000 + i);
  }
  auto take = [&](std::vector<Work>& into, int count, Pool pool, std::size_t& next) {
    for (int i = 0; i < count; ++i) {
      works[next].pool = pool;
      into.push_back(works[next++]);
    }
  };
  std::size_t next = 0;
  take(f.demo, kDemoPdfs, Pool::demo, next);
  take(f.custom, kCustomEntries, Pool::custom, next);
  take(f.zotero, kZoteroItems, Pool::zotero, next);
  take(f.absent, kCitedAbsent, Pool::absent, next);

  // Cited works spread through each pool (custom ones through the whole index).
  auto cite = [&](std::vector<Work>& pool, int count) {
    for (int i = 0; i < count; ++i) {
      f.cited.push_back(
          &pool[static_cast<std::size_t>(i) * pool.size() / static_cast<std::size_t>(count)]);
    }
  };
  cite(f.demo, kCitedDemo);
  cite(f.custom, kCitedCustom);
  cite(f.zotero, kCitedZotero);
  cite(f.absent, kCitedAbsent);
  std::shuffle(f.cited.begin(), f.cited.end(), rng);
  return f;
}

// ---------------------------------------------------------------------------------------------
// Library files.

std::string author_line(const Work& w) {
  std::string line = w.initials + " " + w.surname;
  if (!w.coauthors.empty()) line += "; " + w.coauthors;
  return line;
}

// Running text of about `chars` characters, broken into lines as a typeset page is.
std::string filler(std::mt19937& rng, std::size_t chars) {
  std::string text, line;
  while (text.size() + line.size() < chars) {
    line += std::string(line.empty() ? "" : " ") + kFiller[rng() % std::size(kFiller)];
    if (line.size() > 85) {
      text += line + "\n";
      line.clear();
    }
  }
  return text + line;
}

std::vector<std::string> paper_pages(const Work& w, std::mt19937& rng, int pages,
                                     std::size_t chars_per_page) {
  std::vector<std::string> out;
  std::string first =
      w.title + "\n" + author_line(w) + "\n" + w.journal + ", " + w.year + "\nAbstract\n";
  out.push_back(first + filler(rng, chars_per_page - std::min(chars_per_page, first.size())));
  for (int p = 2; p <= pages; ++p) {
    std::string head =
        w.surname + " (" + w.year + ") - " + w.title + "\n" + std::to_string(p) + " Results\n";
    out.push_back(head + filler(rng, chars_per_page - std::min(chars_per_page, head.size())));
  }
  return out;
}

// Named like the shipped demo PDFs: surname and year run together, then title words.
std::string demo_file_name(const Work& w) {
  std::string name = normalised(w.surname) + w.year;
  std::string word;
  int words = 0;
  for (char c : w.title + " ") {
    if (c == ' ') {
      if (!word.empty() && words++ < 5) name += "_" + word;
      word.clear();
    } else {
      word += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  return name + ".pdf";
}

void write_demo_pdfs(const fs::path& demo_dir, const std::vector<Work>& works) {
  std::mt19937 rng(5);
  for (const Work& w : works)
    ck::test::write_text_pdf(demo_dir / demo_file_name(w), paper_pages(w, rng, 3, 1500));
}

// The names users give their uploads: "Surname 2019 Title.pdf", "Surname_2019.pdf", "Title.pdf".
std::string upload_name(const Work& w, std::size_t serial) {
  switch (serial % 3) {
    case 0:
      return w.surname + " " + w.year + " " + w.title + ".pdf";
    case 1:
      return w.surname + "_" + w.year + ".pdf";
    default:
      return w.title + ".pdf";
  }
}

// A manual entry as the add job writes it (the stored copy itself is not needed: audits read
// a manual entry's stored pages, never its PDF).
Json custom_entry(const Work& w, std::size_t serial, std::mt19937& rng) {
  const std::string digest = ck::core::sha256_hex("bench custom entry " + std::to_string(serial));
  const std::string name = upload_name(w, serial);
  const std::vector<std::string> pages = paper_pages(w, rng, kCustomPages, 2000);
  std::size_t chars = pages.size() - 1;
  for (const std::string& page : pages) chars += page.size();  // ASCII: bytes are characters
  return Json{{"id", digest.substr(0, 16)},
              {"sha256", digest},
              {"original_name", name},
              {"relative_path", name},
              {"stored_name", digest.substr(0, 12) + "_" + name},
              {"added_at", "2026-01-05T10:00:00+08:00"},
              {"page_count", pages.size()},
              {"char_count", chars},
              {"title", name.substr(0, name.size() - 4)},
              {"match_text", pages.front().substr(0, 2200)},
              {"pages", pages}};
}

std::uintmax_t write_custom_index(const fs::path& path, const std::vector<Work>& works) {
  std::mt19937 rng(11);
  Json entries = Json::array();
  for (std::size_t i = 0; i < works.size(); ++i) entries.push_back(custom_entry(works[i], i, rng));
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      << ck::core::dump_pretty(Json{{"version", 1},
                                    {"created_at", "2026-01-05T10:00:00+08:00"},
                                    {"updated_at", "2026-01-05T10:00:00+08:00"},
                                    {"entries", entries}});
  return fs::file_size(path);
}

std::string zotero_file_name(const Work& w) {
  const std::string authors = w.coauthors.empty() ? w.surname : w.surname + " et al.";
  return authors + " - " + w.year + " - " + w.title + ".pdf";
}

void build_zotero_library(const fs::path& data_dir, const std::vector<Work>& works) {
  ck::test::ZoteroLibraryBuilder zotero(data_dir);
  std::mt19937 rng(13);
  for (std::size_t i = 0; i < works.size(); ++i) {
    const Work& w = works[i];
    const std::string attachment = "ATT" + std::to_string(10000 + i);
    std::vector<ck::test::ZoteroCreatorRow> creators = {{w.initials, w.surname}};
    if (!w.coauthors.empty())
      creators.push_back({"B.", w.coauthors.substr(0, w.coauthors.find(','))});
    zotero.add_item({.key = "ITM" + std::to_string(10000 + i),
                     .fields = {{"title", w.title}, {"date", w.year + "-03-01"}, {"DOI", w.doi}},
                     .creators = creators,
                     .attachments = {{attachment, "storage:" + zotero_file_name(w)}}});
    zotero.write_storage_pdf(attachment, zotero_file_name(w), paper_pages(w, rng, 3, 1500));
  }
  zotero.write_database();
}

// ---------------------------------------------------------------------------------------------
// The manuscript.

std::string in_text_author(const Work& w) {
  if (w.coauthors.empty()) return w.surname;
  if (w.coauthors.find('&') != std::string::npos) return w.surname + " et al.";
  return w.surname + " and " + w.coauthors.substr(0, w.coauthors.find(','));
}

std::string reference_entry(const Work& w, bool with_doi) {
  std::string authors = w.surname + ", " + w.initials;
  if (!w.coauthors.empty())
    authors +=
        w.coauthors.find('&') != std::string::npos ? ", " + w.coauthors : ", & " + w.coauthors;
  std::string entry = authors + " (" + w.year + "). " + w.title + ". " + w.journal + ", " +
                      std::to_string(w.title.size() % 17 + 1) + "(2), 41-58.";
  if (with_doi) entry += " " + w.doi;
  return entry;
}

std::string manuscript(const Fixture& f) {
  std::mt19937 rng(17);
  std::string text = "Evidence at Scale: A Benchmark Manuscript\n\nAbstract\n" + filler(rng, 600) +
                     "\n\n1 Introduction\n";
  int section = 1;
  for (std::size_t i = 0; i < f.cited.size(); ++i) {
    const Work& w = *f.cited[i];
    if (i > 0 && i % 40 == 0)
      text += "\n\n" + std::to_string(++section) + " Discussion of the evidence\n";
    const std::string claim = filler(rng, 90);
    if (i % 2 == 0) {
      text += in_text_author(w) + " (" + w.year + ") reports that " + claim + ". ";
    } else {
      text += "It has been argued that " + claim + " (" + in_text_author(w) + ", " + w.year + "). ";
    }
    if (i % 5 == 4) text += "\n";
  }
  text += "\n\nReferences\n";
  std::vector<const Work*> listed = f.cited;
  std::sort(listed.begin(), listed.end(),
            [](const Work* a, const Work* b) { return a->surname < b->surname; });
  for (std::size_t i = 0; i < listed.size(); ++i)
    text += reference_entry(*listed[i], i % 2 == 0) + "\n";
  return text;
}

// ---------------------------------------------------------------------------------------------
// The running program.

// Counts openings of PDF files in the watched folders (inotify: nothing in the program itself).
class PdfOpenCounter {
 public:
  PdfOpenCounter() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ < 0) throw std::runtime_error("inotify_init1 failed");
  }
  ~PdfOpenCounter() { ::close(fd_); }
  void watch(const fs::path& dir) {
    if (inotify_add_watch(fd_, dir.c_str(), IN_OPEN) < 0)
      throw std::runtime_error("cannot watch " + dir.string());
  }
  // PDF openings since the last call.
  int take() {
    int count = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return count;
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if (event->mask & IN_Q_OVERFLOW) throw std::runtime_error("inotify queue overflowed");
        const std::string name = event->len ? event->name : "";
        if (!(event->mask & IN_ISDIR) && name.size() > 4 && name.ends_with(".pdf")) ++count;
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

 private:
  int fd_;
};

struct Libraries {
  Fixture fixture = make_fixture();
  std::uintmax_t index_bytes = 0;
};

// Starts the installed program with the libraries in place: demo PDFs in its copy's demo
// folder, the custom index in its data folder and the Zotero library under its HOME.
std::unique_ptr<ck::test::RunningApp> start_program(Libraries& libraries) {
  fs::path home;
  ck::test::AppOptions options;
  options.prepare = [&](const fs::path& app_dir) {
    write_demo_pdfs(app_dir / "demo_zotero" / "storage", libraries.fixture.demo);
    libraries.index_bytes =
        write_custom_index(ck::test::custom_index_file(app_dir), libraries.fixture.custom);
    home = app_dir.parent_path() / "home";  // the harness's HOME beside the copy
    build_zotero_library(home / "Zotero", libraries.fixture.zotero);
  };
  auto app = std::make_unique<ck::test::RunningApp>(std::move(options));
  if (app->port() == 0)
    throw std::runtime_error("the program did not start: " + app->stdout_text());
  if (app->home_dir() != home)
    throw std::runtime_error("the Zotero library is not under the program's HOME");
  return app;
}

struct AuditRun {
  double seconds = 0;
  Json report;
  std::string job;
};

// POSTs the manuscript as plain text; the job id.
std::string start_audit(int port, const std::string& text) {
  return ck::test::start_job(port, "/api/analyze-text", text,
                             {{"Content-Type", "text/plain; charset=utf-8"}});
}

AuditRun run_audit(int port, const std::string& text) {
  AuditRun run;
  const auto start = Clock::now();
  const std::string job = start_audit(port, text);
  if (job.empty()) throw std::runtime_error("POST /api/analyze-text gave no job");
  const auto view = ck::test::wait_for_job_over_http(
      port, job, std::chrono::duration_cast<std::chrono::milliseconds>(kAuditLimit));
  if (!view) throw std::runtime_error("the audit did not end in time");
  if ((*view)["status"] != "done") throw std::runtime_error("the audit failed: " + view->dump());
  run.report = ck::test::job_result_over_http(port, job);
  run.job = job;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!run.report.is_object()) throw std::runtime_error("no stored report");
  return run;
}

// Waits for an audit's insights (the route waits while they are computed; a slow computation
// outlasts one request's patience).
void wait_for_insights(int port, const std::string& job) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (ck::test::http_get(port, "/api/insights/" + job).status == 200) return;
  }
}

// What the report found against what each citation should find.
struct ReportCheck {
  std::size_t points = 0;
  std::map<Pool, int> expected, found, with_snippet;
  int wrong = 0;  // points whose evidence is not the cited work's pool
  bool ok() const { return points == kCitations && wrong == 0 && expected == found; }
};

ReportCheck check_report(const Json& report, const Fixture& f) {
  static const std::map<std::string, Pool> kKinds = {{"local_pdf", Pool::demo},
                                                     {"custom_library_pdf", Pool::custom},
                                                     {"zotero_pdf", Pool::zotero},
                                                     {"no_local_match", Pool::absent}};
  std::map<std::string, Pool> by_author;
  ReportCheck check;
  for (const Work* w : f.cited) {
    by_author[normalised(w->surname)] = w->pool;
    ++check.expected[w->pool];
  }
  const Json& points = report["reference_points"];
  check.points = points.size();
  for (const Json& point : points) {
    const Json& source = point["source"];
    const auto kind = kKinds.find(source.value("source_type", ""));
    const auto cited = by_author.find(normalised(source.value("authors", "")));
    if (kind == kKinds.end() || cited == by_author.end() || kind->second != cited->second) {
      ++check.wrong;
      continue;
    }
    ++check.found[kind->second];
    if (source["extracted_text"].is_string() && source["page_in_pdf"].is_number())
      ++check.with_snippet[kind->second];
  }
  return check;
}

std::vector<fs::path> zotero_attachment_dirs(const fs::path& home) {
  std::vector<fs::path> dirs;
  for (const auto& entry : fs::directory_iterator(home / "Zotero" / "storage"))
    if (entry.is_directory()) dirs.push_back(entry.path());
  return dirs;
}

const char* verdict(bool met) { return met ? "met" : "not met"; }

int count_of(const std::map<Pool, int>& counts, Pool pool) {
  const auto it = counts.find(pool);
  return it == counts.end() ? 0 : it->second;
}

std::string pool_counts(const ReportCheck& c) {
  auto pair = [&](Pool p) {
    return std::to_string(count_of(c.found, p)) + "/" + std::to_string(count_of(c.expected, p));
  };
  return "demo " + pair(Pool::demo) + ", custom " + pair(Pool::custom) + ", Zotero " +
         pair(Pool::zotero) + ", none " + pair(Pool::absent) + "; snippets with a page " +
         std::to_string(count_of(c.with_snippet, Pool::demo)) + "+" +
         std::to_string(count_of(c.with_snippet, Pool::custom)) + "+" +
         std::to_string(count_of(c.with_snippet, Pool::zotero));
}

int run_benchmark() {
  const auto setup_start = Clock::now();
  Libraries libraries;
  const std::string text = manuscript(libraries.fixture);
  auto app = start_program(libraries);
  const int port = app->port();
  const int pid = program_pid(*app);
  std::fprintf(stderr, "libraries written and program started in %.1f s (manuscript %zu bytes)\n",
               std::chrono::duration<double>(Clock::now() - setup_start).count(), text.size());

  PdfOpenCounter opens;
  opens.watch(app->app_dir() / "demo_zotero" / "storage");
  for (const fs::path& dir : zotero_attachment_dirs(app->home_dir())) opens.watch(dir);
  opens.take();
  const double rss_before = status_mib(pid, "VmRSS");
  const AuditRun first = run_audit(port, text);
  // Each audit's insights follow its report and read the evidence of every point; the files they
  // open belong to that audit, not to the next one.
  wait_for_insights(port, first.job);
  const int first_opens = opens.take();
  const AuditRun second = run_audit(port, text);
  wait_for_insights(port, second.job);
  const int second_opens = opens.take();
  const double peak = status_mib(pid, "VmHWM");
  app->stop();

  const ReportCheck check = check_report(first.report, libraries.fixture);
  const ReportCheck again = check_report(second.report, libraries.fixture);
  const Json& summary = first.report["summary"];
  const bool same = again.ok() && second.report["summary"]["green"] == summary["green"] &&
                    second.report["summary"]["red"] == summary["red"];
  std::printf(
      "audit, %d citations: first run (POST to stored report)\t%.2f s\t1.00 (reference; %d PDFs "
      "opened)\n",
      kCitations, first.seconds, first_opens);
  std::printf(
      "audit, the same again (PDF texts cached)\t%.2f s\t%.2fx of the first; %d PDFs opened "
      "(target 0: %s)\n",
      second.seconds, second.seconds / first.seconds, second_opens, verdict(second_opens == 0));
  std::printf(
      "audit, peak resident memory (VmHWM)\t%.0f MB\t- (%.0f MB before the audits; custom index "
      "file %.0f MB)\n",
      peak, rss_before, static_cast<double>(libraries.index_bytes) / (1024.0 * 1024.0));
  std::printf("audit report: points, PASS/REVIEW/FAIL\t%zu, %d/%d/%d\t%s (%s)\n", check.points,
              summary.value("green", -1), summary.value("yellow", -1), summary.value("red", -1),
              pool_counts(check).c_str(), check.ok() && same ? "ok" : "MISMATCH");
  if (check.wrong || again.wrong)
    std::fprintf(stderr,
                 "%d points of the first report and %d of the second found the wrong evidence\n",
                 check.wrong, again.wrong);
  return check.ok() && same && second_opens == 0 ? 0 : 1;
}

int run_repeated(int audits) {
  Libraries libraries;
  const std::string text = manuscript(libraries.fixture);
  auto app = start_program(libraries);
  const int port = app->port();
  const int pid = program_pid(*app);
  const double before = status_mib(pid, "VmRSS");
  const int middle = (audits + 1) / 2;
  std::map<int, double> rss;
  bool all_ok = true;
  for (int i = 1; i <= audits; ++i) {
    const AuditRun run = run_audit(port, text);
    all_ok = all_ok && check_report(run.report, libraries.fixture).ok();
    // The insights follow the report; a slow computation outlasts one request's patience.
    std::size_t insights = 0;
    for (int attempt = 0; attempt < 10 && insights == 0; ++attempt) {
      insights = ck::test::http_get(port, "/api/insights/" + run.job).body.size();
    }
    // The audit's thread hands its free pages back just after publishing the insights.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (i == 1 || i == middle || i == audits) rss[i] = status_mib(pid, "VmRSS");
    // Where the resident memory sits (heaps, thread stacks, mappings), audit by audit.
    if (const char* dir = std::getenv("CK_BENCH_SMAPS_DIR")) {
      std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
      std::ofstream(std::string(dir) + "/audit_" + std::to_string(i)) << smaps.rdbuf();
    }
    std::fprintf(stderr, "audit %d: %.2f s, %.0f MiB resident; report %zu, insights %zu bytes\n", i,
                 run.seconds, status_mib(pid, "VmRSS"), run.report.dump().size(), insights);
  }
  const double peak = status_mib(pid, "VmHWM");
  app->stop();
  // Allocator noise is allowed: a few MB, or 3 % of the first figure.
  const double growth = rss[audits] - rss[1];
  const double allowed = std::max(8.0, rss[1] * 0.03);
  std::printf(
      "memory over %d audits of the same manuscript (report and insights): resident after 1 / %d / "
      "%d\t%.0f / %.0f / "
      "%.0f MiB\t+%.0f MiB from the first to the last (%.0f MiB before the audits; target flat, at "
      "most +%.0f MiB: %s)\n",
      audits, middle, audits, rss[1], rss[middle], rss[audits], growth, before, allowed,
      verdict(growth <= allowed));
  // status_mib counts in MiB (kB / 1024).
  std::printf(
      "memory over %d audits: peak resident (VmHWM)\t%.0f MiB\ttarget under 400 MiB: %s; "
      "reports %s\n",
      audits, peak, verdict(peak < 400), all_ok ? "ok" : "MISMATCH");
  return all_ok ? 0 : 1;
}

// Audits back to back until standard input ends; then prints how many ran.
int serve() {
  Libraries libraries;
  const std::string text = manuscript(libraries.fixture);
  auto app = start_program(libraries);
  const int port = app->port();
  std::atomic<bool> stop{false};
  int started = 0, finished = 0, failed = 0;
  std::string job = start_audit(port, text);
  ++started;
  std::printf("%d %d\n", port, program_pid(*app));
  std::fflush(stdout);
  std::thread input([&] {
    char buffer[256];
    while (::read(0, buffer, sizeof buffer) > 0) {
    }
    stop = true;
  });
  while (!stop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Json view = ck::test::json_of(ck::test::http_get(port, "/api/analyze-status/" + job));
    const std::string status = view.is_object() ? view.value("status", "") : "";
    if (status != "done" && status != "error") continue;
    ++(status == "done" ? finished : failed);
    job = start_audit(port, text);
    ++started;
  }
  input.join();
  app->stop();
  std::printf("audits %d %d %d\n", started, finished, failed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string(argv[1]) == "--serve") return serve();
    if (argc > 2 && std::string(argv[1]) == "--repeat") return run_repeated(std::stoi(argv[2]));
    return run_benchmark();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "bench_audit: %s\n", failure.what());
    return 1;
  }
}
