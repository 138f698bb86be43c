/*
 * Times reference lookups against large generated libraries and prints the seconds taken, with no
 * assertions on speed or hits. One index of 10000 entries and one Zotero library of 5000 items are
 * built from a shared word list, so authors drawn later for the citations also occur in the data.
 * Listing and detection are timed first, then 1000 citations go through both lookups.
 */
#include <gtest/gtest.h>
#include <chrono>
#include <random>
#include "matching/lookups.h"
#include "support/custom_library_fixture.h"
#include "support/zotero_fixture.h"
using namespace ck;
using core::Json;
namespace fs = std::filesystem;
class B : public test::CustomLibraryTest {};
TEST_F(B, Run) {
  // The fixed seed makes each run draw the same numbers, so timings compare like with like. Adding
  // or moving a draw changes all data made after it.
  std::mt19937 rng(1);
  std::vector<std::string> words;
  const char* syll[] = {"ka","lo","mi","ne","ra","to","su","vi","de","po","the","and","ing","tion","heat","flow"};
  (void)syll;
  // A letter's chance is its share of this string: repeated letters are drawn more often, which
  // gives words an uneven letter mix.
  const std::string freq = "eeeeeeeeeeeetttttttttaaaaaaaaooooooooiiiiiiinnnnnnnsssssshhhhhhrrrrrrddddllllcccuuummwwffggyyppbbvkjxqz";
  // 3 + rng() % 7 gives lengths from 3 to 9.
  for (int i = 0; i < 20000; ++i) { std::string w; int n = 3 + rng() % 7; for (int k = 0; k < n; ++k) w += freq[rng() % freq.size()]; words.push_back(w); }
  // About one word in 40 is followed by a year from 1990 to 2024, so years also turn up inside
  // running text.
  auto sentence = [&](int n) { std::string s; for (int i = 0; i < n; ++i) { s += words[rng() % words.size()]; s += (rng() % 40 == 0) ? " " + std::to_string(1990 + rng() % 35) + " " : " "; } return s; };
  Json entries = Json::array();
  for (int i = 0; i < 10000; ++i) {
    Json e = Json::object();
    std::string author = words[rng() % words.size()];
    std::string year = std::to_string(1990 + rng() % 35);
    e["id"] = std::to_string(i); e["original_name"] = author + " " + year + ".pdf"; e["relative_path"] = e["original_name"];
    e["stored_name"] = "0123456789ab_" + e["original_name"].get<std::string>();
    e["title"] = sentence(8); e["authors"] = author + ", J."; e["year"] = year;
    // 400 words average about 2800 characters with their spaces, so the cut at 3000 only shortens
    // the longer draws.
    e["match_text"] = sentence(400).substr(0, 3000);
    entries.push_back(e);
  }
  write_index_text(Json{{"entries", entries}}.dump());
  test::TemporaryHome home;
  test::ZoteroLibraryBuilder lib(home.zotero_dir());
  for (int i = 0; i < 5000; ++i) {
    // K and seven digits make 8 characters, such as K0000042 for i = 42, which fits the 16-byte
    // buffer with its terminator.
    char key[16]; snprintf(key, 16, "K%07d", i);
    std::string author = words[rng() % words.size()];
    lib.add_item(test::ZoteroItemRow{std::string("P") + key, 22, {{"title", sentence(8)}, {"date", std::to_string(1990 + rng() % 35)}},
      {{"J.", author}}, {test::ZoteroAttachmentRow{key, "storage:" + author + ".pdf"}}});
    test::write_file(lib.storage() / key / (author + ".pdf"), "%PDF");
  }
  lib.write_database();
  std::vector<std::pair<std::string,std::string>> cites;
  for (int i = 0; i < 1000; ++i) cites.emplace_back(words[rng() % words.size()], std::to_string(1990 + rng() % 35));
  // One untimed call of each comes first, so first-use work stays out of the repeated timings
  // below.
  matching::custom_search_entries(); matching::find_zotero_pdf_entry(Json(), "x", "2000", "");
  auto tq = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) matching::custom_search_entries();
  printf("100 custom_search_entries %.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - tq).count());
  tq = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) matching::find_zotero_pdf_entry(Json(), "x", "2000", "");
  printf("10 zotero %.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - tq).count());
  tq = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) ck::libraries::detect_zotero();
  printf("10 detect %.3f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - tq).count());
  // Setting this variable, even to an empty value, ends the run before the slower citation loops.
  if (getenv("ONLY_SETUP")) return;
  auto t0 = std::chrono::steady_clock::now(); int hits = 0;
  // Counting non-null results uses the return values and gives a total to compare between runs.
  // Building the title sentence is part of the measured time.
  for (auto& [a, y] : cites) hits += matching::find_custom_library_entry(a, y, a + y, Json{{"reference_title", sentence(8)}}) != nullptr;
  auto t1 = std::chrono::steady_clock::now();
  for (auto& [a, y] : cites) hits += matching::find_zotero_pdf_entry(Json(), a, y, a + y) != nullptr;
  auto t2 = std::chrono::steady_clock::now();
  printf("custom %.3f s, zotero %.3f s, hits %d\n", std::chrono::duration<double>(t1 - t0).count(), std::chrono::duration<double>(t2 - t1).count(), hits);
}
