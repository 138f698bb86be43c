// Library lookups at scale: 1,000 citations looked up the way an audit does (demo PDFs, then
// the custom library, then Zotero) against 1,000 and 10,000 custom entries and a 5,000-item
// Zotero library with its storage tree. Prints rows "label<TAB>figure<TAB>ratio".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/json_style.h"
#include "core/time_format.h"
#include "libraries/custom_index.h"
#include "libraries/services.h"
#include "libraries/zotero.h"
#include "matching/lookups.h"
#include "runtime/settings.h"
#include "support/pdf_fixtures.h"
#include "support/zotero_fixture.h"

namespace {

namespace fs = std::filesystem;
using ck::core::Json;

// The row labels printed at the end of main spell out 1,000 citations, 5,000 Zotero items and the
// two custom sizes as text, so changing a size here or in main means changing those labels too.
constexpr int kCitations = 1000;
constexpr int kZoteroItems = 5000;

// With 24 surnames and 35 years there are 840 author-year pairs, so 10,000 custom entries hold
// about 12 works per pair and 1,000 entries about one. At the larger size the author and year
// alone seldom single out an entry.
const std::vector<std::string> kSurnames = {
    "smith",  "garcia", "mueller", "tanaka",  "okafor",   "lindqvist", "rossi",  "novak",
    "kumar",  "chen",   "dubois",  "silva",   "kowalski", "haddad",    "ivanov", "murphy",
    "nguyen", "larsen", "moreau",  "schmidt", "fischer",  "yamamoto",  "costa",  "weber"};
// Title words: a few thousand made-up words, the first ones far more frequent (as "learning"
// or "model" are in real titles).
std::vector<std::string> make_vocabulary() {
  static const char* const kSyllables[] = {"ka",  "lo",  "mi",  "ne",  "ru",  "sa",  "ti",  "vo",
                                           "ber", "con", "dra", "fel", "gan", "hol", "pri", "str"};
  // The fixed seed gives the same vocabulary on every run, so timings of separate runs are over
  // the same words.
  std::mt19937 rng(3);
  std::vector<std::string> words;
  while (words.size() < 3000) {
    std::string word;
    // Two to four syllables per word; n is drawn once, in the loop's initializer. Repeats are
    // kept: there are only 256 two-syllable words, so the 3,000 slots hold fewer distinct words.
    for (int i = 0, n = 2 + static_cast<int>(rng() % 3); i < n; ++i) word += kSyllables[rng() % 16];
    words.push_back(word);
  }
  return words;
}
const std::vector<std::string> kWords = make_vocabulary();

std::string skewed_word(std::mt19937& rng) {
  const double u = std::uniform_real_distribution<double>(0, 1)(rng);
  // Cubing u pulls the index towards the front: u = 0.5 gives 0.125 * 3000 = 375, so half of the
  // draws land in the first eighth of the list. As u is drawn from [0, 1), the index stays below
  // the list's size.
  return kWords[static_cast<std::size_t>(u * u * u * static_cast<double>(kWords.size()))];
}

// What the generators share: the same Work is written into a library and later cited, which is how
// a citation comes to have an entry to find.
struct Work {
  std::string surname;
  std::string year;
  std::string title;
};

// Draws a surname, a year from 1990 to 2024 and seven skewed words. The number of draws does not
// depend on the values drawn, which keeps generators with equal seeds in step.
Work random_work(std::mt19937& rng, int serial) {
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  Work w;
  w.surname = pick(kSurnames);
  w.year = std::to_string(1990 + static_cast<int>(rng() % 35));
  for (int i = 0; i < 7; ++i) w.title += (i ? " " : "") + skewed_word(rng);
  // The serial keeps titles distinct even when all seven words coincide. Callers use separate
  // ranges: custom from 0, Zotero from 500000, uncited works from 900000.
  w.title += " " + std::to_string(serial);
  return w;
}

// A first page's worth of running text (about 2,000 characters), as an added PDF's match text.
std::string page_text(const Work& w, std::mt19937& rng) {
  std::string text = w.title + " " + w.surname + " University " + w.year + " Abstract";
  while (text.size() < 2000) text += " " + skewed_word(rng);
  return text;
}

Json custom_entry(const Work& w, int serial, std::mt19937& rng) {
  const std::string name = w.surname + "_" + w.year + "_" + std::to_string(serial) + ".pdf";
  return Json{{"id", "custom-" + std::to_string(serial)},
              {"title", w.title},
              {"authors", w.surname + ", A.; Other, B."},
              {"year", w.year},
              {"doi", "10.1000/bench." + std::to_string(serial)},
              {"original_name", name},
              {"relative_path", name},
              {"stored_name", "000000000000_" + name},
              {"match_text", page_text(w, rng)},
              {"source", "manual"}};
}

void write_custom_index(const fs::path& path, const std::vector<Work>& works) {
  Json entries = Json::array();
  // Seeded anew for each index, so the first 1,000 entries of the large index carry the same page
  // texts as the small one.
  std::mt19937 rng(1);
  for (std::size_t i = 0; i < works.size(); ++i)
    entries.push_back(custom_entry(works[i], static_cast<int>(i), rng));
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the index is complete on
  // disk before the caller starts a timer.
  std::ofstream(path) << Json{
      {"version", 1},
      {"created_at", "2026-01-01T00:00:00"},
      {"updated_at", "2026-01-01T00:00:00"},
      {"entries", entries}}.dump();
}

void build_zotero_library(const fs::path& home, const std::vector<Work>& works) {
  ck::test::ZoteroLibraryBuilder zotero(home / "Zotero");
  for (std::size_t i = 0; i < works.size(); ++i) {
    // The attachment key is also the name of its folder under storage, where "storage:paper.pdf"
    // points; the key in the database and the folder made below have to agree.
    const std::string attachment = "ATT" + std::to_string(100000 + i);
    zotero.add_item({.key = "ITM" + std::to_string(100000 + i),
                     .fields = {{"title", works[i].title}, {"date", works[i].year + "-05-01"}},
                     .creators = {{"Ann", works[i].surname}, {"Bo", "Other"}},
                     .attachments = {{attachment, "storage:paper.pdf"}}});
    fs::create_directories(zotero.storage() / attachment);
    // A header and an end marker only: the file has to exist for the tree walk, but it holds no
    // pages.
    std::ofstream(zotero.storage() / attachment / "paper.pdf") << "%PDF-1.4\n%%EOF\n";
  }
  zotero.write_database();
}

// One lookup request: point carries the reference's title, and key is surname and year joined,
// such as "smith2001".
struct Citation {
  Json point;
  std::string author, year, key;
};

std::vector<Citation> make_citations(std::mt19937& rng, const std::vector<Work>& custom,
                                     const std::vector<Work>& zotero) {
  // A third cite custom entries, a third Zotero items, a third nothing on file.
  std::vector<Citation> citations;
  // The remainders give 334 custom, 333 Zotero and 333 absent citations. Works are drawn with
  // replacement, so one may be cited more than once.
  for (int i = 0; i < kCitations; ++i) {
    Work w;
    if (i % 3 == 0)
      w = custom[rng() % custom.size()];
    else if (i % 3 == 1)
      w = zotero[rng() % zotero.size()];
    else {
      w = random_work(rng, 900000 + i);
      // random_work takes its surname from the list the libraries use, so it is replaced by one
      // that no entry has, "absenta" to "absentz"; otherwise author and year could match an entry
      // by chance.
      w.surname = "absent" + std::string(1, static_cast<char>('a' + i % 26));
    }
    citations.push_back({Json{{"reference_title", w.title}, {"reference_doi", ""}}, w.surname,
                         w.year, w.surname + w.year});
  }
  return citations;
}

double seconds_since(double start) { return ck::core::now_unix() - start; }

// One audit's worth of lookups: demo, then custom, then Zotero, stopping at the first answer.
double run_lookups(ck::libraries::Services& services, const std::vector<Citation>& citations,
                   int& found) {
  found = 0;
  const double start = ck::core::now_unix();
  // Local to the call, and get() is reached only by citations that missed both earlier pools. The
  // timer is already running, so fetching the pool counts towards the total.
  ck::matching::LazyZoteroPool zotero;  // loaded once per audit
  const fs::path& demo = services.settings.DEMO_PDF_DIR;
  for (const Citation& c : citations) {
    if (ck::matching::find_local_pdf(demo, c.author, c.year, c.key)) {
      ++found;
      continue;
    }
    if (ck::matching::find_custom_library_entry(services.custom_library, c.author, c.year, c.key,
                                                c.point)) {
      ++found;
      continue;
    }
    if (ck::matching::find_zotero_pdf_entry(zotero.get(), c.point, c.author, c.year, c.key))
      ++found;
  }
  return seconds_since(start);
}

}  // namespace

int main() {
  const fs::path temp =
      fs::temp_directory_path() / ("ck-bench-lookups-" + std::to_string(getpid()));
  fs::create_directories(temp / "root" / "demo_zotero" / "storage");
  // The Zotero library is built under this directory and load_zotero_entries() is given no path,
  // so HOME is redirected before the settings are made and before the first load.
  setenv("HOME", (temp / "home").c_str(), 1);
  const ck::runtime::Settings settings = ck::runtime::make_settings(temp / "root", temp / "app");
  ck::libraries::Services services(settings);

  std::mt19937 rng(20261215);
  std::vector<Work> custom_large, zotero;
  for (int i = 0; i < 10000; ++i) custom_large.push_back(random_work(rng, i));
  for (int i = 0; i < kZoteroItems; ++i) zotero.push_back(random_work(rng, 500000 + i));
  // A prefix of the large set, so the two sizes differ in the number of entries and not in the
  // kind of works.
  const std::vector<Work> custom_small(custom_large.begin(), custom_large.begin() + 1000);
  build_zotero_library(temp / "home", zotero);

  // The first Zotero load reads the database and walks the tree; later ones hit the cache.
  double start = ck::core::now_unix();
  const std::size_t zotero_count = ck::libraries::load_zotero_entries().size();
  const double zotero_first_load = seconds_since(start);
  start = ck::core::now_unix();
  ck::libraries::load_zotero_entries();
  const double zotero_cached_load = seconds_since(start);

  double totals[2], rebuild[2];
  int found[2];
  const std::vector<Work>* sizes[2] = {&custom_small, &custom_large};
  for (int s = 0; s < 2; ++s) {
    // The same seed for both sizes: the Zotero and absent citations come out identical, and only
    // the custom picks change with the size of the list.
    std::mt19937 citation_rng(7);
    const std::vector<Citation> citations = make_citations(citation_rng, *sizes[s], zotero);
    write_custom_index(settings.CUSTOM_INDEX_PATH, *sizes[s]);
    start = ck::core::now_unix();
    // The rows are built once per index version.
    ck::matching::custom_search_entries(services.custom_library);
    // Timed apart from the lookups, so that building the rows does not weigh on the totals
    // compared between sizes.
    rebuild[s] = seconds_since(start);
    totals[s] = run_lookups(services, citations, found[s]);
  }
  // Where the time goes at the largest size: each pool alone over all citations.
  std::mt19937 citation_rng(7);
  // Repeats the citations of the large pass, whose index was written last and is still the one on
  // disk. The loops below do not stop at a first answer as run_lookups does, so their times need
  // not add up to its total.
  const std::vector<Citation> citations = make_citations(citation_rng, custom_large, zotero);
  start = ck::core::now_unix();
  for (const Citation& c : citations)
    ck::matching::find_local_pdf(settings.DEMO_PDF_DIR, c.author, c.year, c.key);
  const double demo_alone = seconds_since(start);
  start = ck::core::now_unix();
  for (const Citation& c : citations)
    ck::matching::find_custom_library_entry(services.custom_library, c.author, c.year, c.key,
                                            c.point);
  const double custom_alone = seconds_since(start);
  start = ck::core::now_unix();
  for (int i = 0; i < kCitations; ++i) ck::libraries::load_zotero_entries();
  const double zotero_loads = seconds_since(start);
  start = ck::core::now_unix();
  // Loading the pool is inside the timed span, as it is in run_lookups.
  const ck::matching::ZoteroPool pool = ck::matching::load_zotero_pool();
  for (const Citation& c : citations)
    ck::matching::find_zotero_pdf_entry(pool, c.point, c.author, c.year, c.key);
  const double zotero_alone = seconds_since(start);
  // All figures are in local variables by now, so the tree can go before the rows are printed.
  fs::remove_all(temp);

  std::printf("Zotero load, %zu items, first (database + tree)\t%.1f ms\t-\n", zotero_count,
              zotero_first_load * 1e3);
  std::printf("Zotero load, cached\t%.2f ms\t-\n", zotero_cached_load * 1e3);
  std::printf(
      "lookups, 1,000 citations x 1,000 custom + 5,000 Zotero\t%.0f ms\t1.00 (reference; %d "
      "found)\n",
      totals[0] * 1e3, found[0]);
  // The ratio is the large total over the small one: 0.6 s against 0.2 s prints 3.00x. The target
  // only chooses the word printed; the exit status is 0 either way.
  std::printf(
      "lookups, 1,000 citations x 10,000 custom + 5,000 Zotero\t%.0f ms\t%.2fx (target: under 2 s: "
      "%s; %d found)\n",
      totals[1] * 1e3, totals[1] / totals[0], totals[1] < 2.0 ? "met" : "not met", found[1]);
  std::printf("custom rows and index, built once per index version, 10,000\t%.0f ms\t-\n",
              rebuild[1] * 1e3);
  // Seconds to microseconds, shared over the citations: a total of 0.5 s prints 500 us.
  std::printf("lookup, per citation at 10,000 custom\t%.0f us\t-\n", totals[1] * 1e6 / kCitations);
  std::printf("  demo pool alone, 1,000 citations\t%.0f ms\t-\n", demo_alone * 1e3);
  std::printf("  custom pool alone, 1,000 x 10,000\t%.0f ms\t-\n", custom_alone * 1e3);
  std::printf("  Zotero pool alone, 1,000 x 5,000\t%.0f ms\t-\n", zotero_alone * 1e3);
  std::printf("  1,000 cached Zotero loads (an audit loads once)\t%.0f ms\t-\n",
              zotero_loads * 1e3);
  return 0;
}
