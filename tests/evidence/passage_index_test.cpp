/*
 * Exercises the SQLite store of document passages and its ranked full-text search. Documents go in
 * through put or put_many under a pool and file name with a version string, are split into
 * passages, and come back from search as hits ordered by BM25 score. The fixture gives each test
 * its own file path, which several tests open more than once or reach through a second SQLite
 * connection to compare scores or do damage. Besides ranking, the tests cover replacement,
 * removal, claims full of query syntax, recovery of damaged files, a killed writer and concurrent
 * threads.
 */
#include "evidence/passage_index.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "evidence/passages.h"
#include "support/blackbox.h"

namespace ck::evidence {
namespace {

namespace fs = std::filesystem;

// A key is a pool and a file name within it; the same file name in another pool is another
// document.
const DocumentKey kClimate{"custom", "climate.pdf"};
const DocumentKey kVision{"custom", "vision.pdf"};
const DocumentKey kZotero{"zotero", "ABCD1234/paper.pdf"};

// Each page yields one passage, two in all: a single line break does not split. Several expected
// counts below rest on this.
const std::vector<std::string> kClimatePages = {
    "Rising temperatures reduce wheat yields in dry regions.\nIrrigation offsets part of the "
    "loss.\n",
    "Maize yields fell by 3.5 percent per degree of warming.\n",
};
const std::vector<std::string> kVisionPages = {
    "Convolutional networks classify images with high accuracy.\n",
};

class PassageIndexTest : public ::testing::Test {
 protected:
  test::TempDir dir_{"ck-passages"};
  // Declared after dir_ because it is built from it. Nobody creates the "index" directory here, so
  // opening the index has to.
  fs::path file_ = dir_.path() / "index" / "passages.sqlite";
};

TEST_F(PassageIndexTest, RoundTripSurvivesReopening) {
  {
    // The inner scope closes this index before the file is opened again, so the second one can
    // only know what was stored on disk.
    PassageIndex index(file_);
    EXPECT_FALSE(index.was_rebuilt());
    index.put(kClimate, "v1", kClimatePages);
    index.put(kVision, "v1", kVisionPages);
    EXPECT_EQ(index.document_count(), 2u);
    EXPECT_EQ(index.passage_count(), 3u);
  }
  PassageIndex index(file_);
  EXPECT_FALSE(index.was_rebuilt());
  // The claim and the best passage share words in different forms ("yield" and "yields", "3.5%"
  // and "3.5 percent"), and the passage must still come first.
  const auto hits = index.search(U"Warming lowered maize yield by 3.5%", nullptr, 10);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].doc, kClimate);
  EXPECT_EQ(hits[0].page, 2);
  EXPECT_EQ(hits[0].text, "Maize yields fell by 3.5 percent per degree of warming.");
  EXPECT_GT(hits[0].bm25, 0.0);
  // Hits come best first; equal scores are allowed.
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_LE(hits[i].bm25, hits[i - 1].bm25);
  EXPECT_EQ(index.search(U"image classification accuracy", nullptr, 10).at(0).doc, kVision);
  // Two climate passages contain "yields", so a single hit shows that the limit is applied.
  EXPECT_EQ(index.search(U"yields", nullptr, 1).size(), 1u);
  EXPECT_TRUE(index.search(U"quantum chromodynamics", nullptr, 10).empty());
  EXPECT_TRUE(index.search(U"the of and", nullptr, 10).empty());  // stop words only
}

// Releasing the page cache after a burst of searches hands its memory back and changes no
// answer.
TEST_F(PassageIndexTest, ReleasingMemoryChangesNoAnswer) {
  PassageIndex index(file_);
  index.put(kClimate, "v1", kClimatePages);
  index.put(kVision, "v1", kVisionPages);
  const auto before = index.search(U"Warming lowered maize yield by 3.5%", nullptr, 10);
  // Measured after a search, so that the cache holds pages which can be given back.
  const std::size_t used = index.cache_bytes();
  index.release_memory();
  EXPECT_LT(index.cache_bytes(), used);
  const auto after = index.search(U"Warming lowered maize yield by 3.5%", nullptr, 10);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].doc, before[i].doc);
    EXPECT_EQ(after[i].text, before[i].text);
    // Compares the scores exactly: reading the same pages again must repeat the same arithmetic.
    EXPECT_EQ(after[i].bm25, before[i].bm25);
  }
  EXPECT_EQ(index.passage_count(), 3u);
}

TEST_F(PassageIndexTest, StaleVersionIsReplacedWhole) {
  PassageIndex index(file_);
  EXPECT_FALSE(index.is_current(kClimate, "v1"));
  // An unknown document has no version, as distinct from an empty one.
  EXPECT_EQ(index.version_of(kClimate), std::nullopt);
  index.put(kClimate, "v1", kClimatePages);
  EXPECT_TRUE(index.is_current(kClimate, "v1"));
  EXPECT_FALSE(index.is_current(kClimate, "v2"));
  EXPECT_FALSE(index.is_current({"zotero", "climate.pdf"}, "v1"));  // the pool is part of the key

  // Writing a key again replaces the document: two passages become one, and the search for "wheat
  // yields" below shows that the old words are gone from the term index as well.
  index.put(kClimate, "v2", {"Sea levels rise along the coast.\n"});
  EXPECT_TRUE(index.is_current(kClimate, "v2"));
  EXPECT_EQ(index.version_of(kClimate), "v2");
  EXPECT_EQ(index.document_count(), 1u);
  EXPECT_EQ(index.passage_count(), 1u);
  EXPECT_TRUE(index.search(U"wheat yields", nullptr, 10).empty());
  EXPECT_EQ(index.search(U"sea level rise", nullptr, 10).size(), 1u);

  index.put(kClimate, "v3", {});  // a document without text is still known and current
  EXPECT_TRUE(index.is_current(kClimate, "v3"));
  EXPECT_EQ(index.passage_count(), 0u);
}

TEST_F(PassageIndexTest, RetainOnlyAndRemove) {
  PassageIndex index(file_);
  index.put_many({{kClimate, "1", kClimatePages},
                  {kVision, "1", kVisionPages},
                  {kZotero, "1", {"Wheat yields in dry regions.\n"}}});
  EXPECT_EQ(index.document_count(), 3u);
  // Keeps the listed files of one pool and deletes its others. A listed name that is not indexed
  // is ignored.
  index.retain_only("custom", {"climate.pdf", "not-indexed.pdf"});
  EXPECT_TRUE(index.is_current(kClimate, "1"));
  EXPECT_FALSE(index.is_current(kVision, "1"));
  EXPECT_TRUE(index.is_current(kZotero, "1"));  // another pool is left alone
  EXPECT_TRUE(index.search(U"convolutional networks", nullptr, 10).empty());
  index.remove(kZotero);
  // Removing a document that is already gone does nothing.
  index.remove(kZotero);
  EXPECT_EQ(index.document_count(), 1u);
  // An empty list keeps nothing, so it empties the pool.
  index.retain_only("custom", {});
  EXPECT_EQ(index.document_count(), 0u);
  EXPECT_EQ(index.passage_count(), 0u);
}

TEST_F(PassageIndexTest, SearchWithinDocuments) {
  PassageIndex index(file_);
  index.put_many(
      {{kClimate, "1", kClimatePages}, {kZotero, "1", {"Wheat yields in dry regions.\n"}}});
  // An unknown key among the wanted documents is passed over without spoiling the rest.
  const std::vector<DocumentKey> only_zotero = {kZotero, {"custom", "unknown.pdf"}};
  const auto hits = index.search(U"wheat yields", &only_zotero, 10);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].doc, kZotero);
  // Any shared term is enough for a hit: the third passage, about maize, has "yields" but not
  // "wheat".
  EXPECT_EQ(index.search(U"wheat yields", nullptr, 10).size(), 3u);
  const std::vector<DocumentKey> none;
  // An empty list means no documents, whereas nullptr means all of them. Mixing the two up would
  // turn a search in nothing into a search in everything.
  EXPECT_TRUE(index.search(U"wheat yields", &none, 10).empty());
  const std::vector<DocumentKey> unknown = {{"demo", "wheat.pdf"}};
  EXPECT_TRUE(index.search(U"wheat yields", &unknown, 10).empty());
  EXPECT_TRUE(index.search(U"wheat yields", nullptr, 0).empty());
}

// -bm25() of SQLite's FTS5 for each passage text matching the OR of the quoted terms.
std::map<std::string, double> fts5_bm25(const fs::path& file, const std::string& or_query) {
  // Keyed by passage text, so two passages with equal text would collapse into one entry and upset
  // the size comparison.
  std::map<std::string, double> scores;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // FTS5 gives better matches a lower bm25() value; the minus sign makes higher mean better, as in
  // the hits.
  EXPECT_EQ(sqlite3_prepare_v2(db,
                               "SELECT p.text, -bm25(passage_terms) FROM passage_terms"
                               " JOIN passages AS p ON p.id = passage_terms.rowid"
                               " WHERE passage_terms MATCH ?1",
                               -1, &stmt, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_bind_text(stmt, 1, or_query.c_str(), -1, SQLITE_TRANSIENT);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    scores[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] =
        sqlite3_column_double(stmt, 1);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return scores;
}

TEST_F(PassageIndexTest, ScoresAreFts5Bm25) {
  PassageIndex index(file_);
  index.put_many({{kClimate, "1", kClimatePages},
                  {kVision, "1", kVisionPages},
                  {kZotero, "1", {"Wheat yields and wheat prices.\nDry regions.\n"}}});
  const auto hits = index.search(U"Wheat yields in dry regions", nullptr, 10);
  // The terms are written as the index stores them, reduced to stems: "yields" is "yield" and
  // "dry" is "dri". The stop word "in" is left out.
  const auto expected = fts5_bm25(file_, "\"wheat\" OR \"yield\" OR \"dri\" OR \"region\"");
  ASSERT_EQ(hits.size(), expected.size());
  for (const auto& hit : hits) {
    ASSERT_TRUE(expected.contains(hit.text)) << hit.text;
    EXPECT_NEAR(hit.bm25, expected.at(hit.text), 1e-9) << hit.text;
  }
  // Within one document the scores stay those of the whole index.
  const std::vector<DocumentKey> one = {kZotero, kZotero};
  const auto within = index.search(U"Wheat yields in dry regions", &one, 10);
  ASSERT_EQ(within.size(), 1u);
  // Rarity and average length still come from the whole index, so the score equals the one from
  // the unrestricted query.
  EXPECT_NEAR(within[0].bm25, expected.at(within[0].text), 1e-9);
}

// In a large index only passages holding a rarer term of the claim are ranked, and the common
// terms still count in their scores.
TEST_F(PassageIndexTest, CommonTermsOnlyAddToScores) {
  PassageIndex index(file_);
  std::vector<DocumentText> docs;
  // 3,000 passages, 600 of them with "model": common, yet far from worthless.
  for (int d = 0; d < 60; ++d) {
    std::string page;
    for (int s = 0; s < 50; ++s) {
      // Blank lines make each sentence a passage of its own, and d * 100 + s keeps the numbers
      // distinct: d = 2, s = 5 gives 205. Every fifth says "model", 10 per page and 600 over 60
      // pages.
      page += std::string(s % 5 == 0 ? "The model number " : "The sample number ") +
              std::to_string(d * 100 + s) + " was calibrated.\n\n";
    }
    docs.push_back({{"custom", "bulk" + std::to_string(d) + ".pdf"}, "1", {page}});
  }
  docs.push_back(
      {kClimate,
       "1",
       {"A glacier model predicts retreat.\n\nThe glacier retreat was fast that year.\n\n"
        "Glacier mass was measured.\n"}});
  index.put_many(docs);
  // 60 * 50 bulk passages plus the three about glaciers.
  ASSERT_EQ(index.passage_count(), 3003u);
  const auto hits = index.search(U"a model of glacier retreat", nullptr, 10);
  ASSERT_EQ(hits.size(), 3u);  // none of the passages with only "model"
  EXPECT_EQ(hits[0].text, "A glacier model predicts retreat.");  // "model" tips the balance
  EXPECT_EQ(hits[1].text, "The glacier retreat was fast that year.");
  // The reference query includes "model" and so matches the bulk passages too, but only the scores
  // of the three hits are looked up in it.
  const auto expected = fts5_bm25(file_, "\"glacier\" OR \"retreat\" OR \"model\"");
  for (const auto& hit : hits) EXPECT_NEAR(hit.bm25, expected.at(hit.text), 1e-9) << hit.text;
}

TEST_F(PassageIndexTest, ChineseSearch) {
  PassageIndex index(file_);
  index.put({"custom", "zh.pdf"}, "1",
            {"气候变化对农业生产的影响日益显著。\n研究表明，小麦产量下降了百分之五。\n",
             "深度学习在图像识别中取得了进展。\n"});
  index.put(kVision, "1", kVisionPages);
  // The claim does not occur as a run in the passage: there 对农业生产的 stands between 气候变化 and 影响. The
  // match has to come from shared pieces of the text.
  const auto hits = index.search(U"已有研究指出气候变化影响农业", nullptr, 5);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0].doc.file, "zh.pdf");
  EXPECT_EQ(hits[0].page, 1);
  EXPECT_NE(hits[0].text.find("气候变化"), std::string::npos);
  const auto vision = index.search(U"深度学习图像识别", nullptr, 5);
  ASSERT_FALSE(vision.empty());
  EXPECT_EQ(vision[0].page, 2);
}

// Claim text is data: FTS5 operators in it neither fail the query nor change what it means.
TEST_F(PassageIndexTest, HostileClaimTextIsOnlyText) {
  PassageIndex index(file_);
  // The words "near" and "border" are in the passage too, so they can match as plain terms when
  // the claims below use them in query syntax.
  index.put(kVision, "1", {"Neural networks near the border: results.\n"});
  index.put(kClimate, "1", kClimatePages);
  // Quotes, NEAR, a prefix star, a minus, column filters, boolean operators, a caret and a plus
  // would each mean something to FTS5 if passed on unquoted. Each claim still names "neural" or
  // "networks", so the vision document must rank first.
  const std::u32string finding[] = {
      U"neural\" OR \"wheat",
      U"NEAR(neural networks, 2)",
      U"neur* -networks",
      U"keys: neural networks",
      U"doc:1 OR neural",
      U"neural AND NOT networks ^border",
      U"{keys doc}: neural + networks",
      U"\"\"\" neural \"\"\"",
  };
  for (const auto& claim : finding) {
    std::vector<Hit> hits;
    ASSERT_NO_THROW(hits = index.search(claim, nullptr, 10))
        << std::string(claim.begin(), claim.end());
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].doc, kVision);
  }
  // Little or nothing is left of these claims once the punctuation is dropped, so the search must
  // cope with having no terms. Only the absence of an exception is checked.
  for (const std::u32string claim : {U"\"", U"*", U"-", U":", U"( ) ^ + {", U"NEAR(", U""}) {
    EXPECT_NO_THROW(index.search(claim, nullptr, 10));
  }
  // "OR" and "wheat" are plain terms: only the passage about wheat has "wheat".
  const auto wheat = index.search(U"\" OR wheat", nullptr, 10);
  ASSERT_EQ(wheat.size(), 1u);
  EXPECT_EQ(wheat[0].doc, kClimate);
}

void run_sql(const fs::path& file, const char* sql) {
  sqlite3* db = nullptr;
  // The connection is needed for the next call, so a failure to open it ends the helper.
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

void write_bytes(const fs::path& file, const std::string& bytes) {
  // Truncates first, so no bytes of the earlier file remain behind the new ones.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST_F(PassageIndexTest, DamagedOrForeignFileIsRebuiltEmpty) {
  // Builds a fresh index and closes it on return, so that the damage is done to a complete file.
  auto filled = [&] {
    // Removes the whole directory, so nothing kept beside the database by the previous case
    // survives.
    fs::remove_all(file_.parent_path());
    PassageIndex index(file_);
    std::vector<DocumentText> docs;
    // Forty documents of two passages each make the file large enough for partial damage to
    // matter.
    for (int i = 0; i < 40; ++i) {
      docs.push_back({{"custom", "doc" + std::to_string(i) + ".pdf"}, "1", kClimatePages});
    }
    index.put_many(docs);
  };
  struct Case {
    const char* what;
    bool rebuilt;  // an empty file is simply a new one
    std::function<void()> damage;
  };
  const Case cases[] = {
      {"garbage bytes", true,
       [&] {
         fs::create_directories(file_.parent_path());
         write_bytes(file_, std::string(10000, '\x5a'));
       }},
      {"garbage after a real header", true,
       [&] {
         filled();
         std::string bytes(static_cast<std::size_t>(fs::file_size(file_)), '\0');
         std::ifstream(file_, std::ios::binary)
             .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
         // Leaves the first 100 bytes, the SQLite file header, intact and overwrites every seventh
         // byte after them. The file therefore still looks like a database at first sight.
         for (std::size_t i = 100; i < bytes.size(); i += 7) bytes[i] = static_cast<char>(i * 31);
         write_bytes(file_, bytes);
       }},
      {"truncated file", true,
       [&] {
         filled();
         fs::resize_file(file_, fs::file_size(file_) / 2);
       }},
      {"foreign database", true,
       [&] {
         filled();
         PassageIndex other(file_);
         other.put(kVision, "1", kVisionPages);
         // The documents are still there, but without the meta table the file no longer counts as
         // this index and has to be emptied.
         run_sql(file_, "DROP TABLE meta");
       }},
      {"another schema version", true,
       [&] {
         filled();
         // A readable file whose recorded schema differs is discarded as well, not searched with
         // its old contents.
         run_sql(file_, "UPDATE meta SET value = 'old' WHERE key = 'schema'");
       }},
      {"empty file", false,
       [&] {
         fs::create_directories(file_.parent_path());
         write_bytes(file_, "");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.damage();
    // Opening is where damage is noticed and repaired, so the constructor must neither throw nor
    // keep old documents.
    PassageIndex index(file_);
    EXPECT_EQ(index.was_rebuilt(), c.rebuilt);
    EXPECT_EQ(index.document_count(), 0u);
    EXPECT_TRUE(index.search(U"wheat yields", nullptr, 10).empty());
    // A rebuilt index has to be fully usable, not just empty, so one document is stored and found.
    index.put(kVision, "1", kVisionPages);
    EXPECT_EQ(index.search(U"convolutional networks", nullptr, 10).size(), 1u);
  }
}

TEST_F(PassageIndexTest, KilledWriterLeavesACommittedState) {
  // The child uses this pipe to say that it has written enough rounds, which spares the parent a
  // guess at a delay.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child loops without end and so never returns into the test framework; it ends when the
  // parent kills it.
  if (child == 0) {
    close(ready[0]);
    PassageIndex index(file_);
    for (int i = 0;; ++i) {
      std::vector<DocumentText> docs;
      for (int d = 0; d < 5; ++d) {
        // Each round rewrites the same five keys with the round number as version and as text, so
        // a batch applied in part would show up as mixed versions.
        docs.push_back(
            {{"custom", "doc" + std::to_string(d) + ".pdf"},
             std::to_string(i),
             {std::string(2000, 'x') + " wheat yields.\n", "Round " + std::to_string(i) + ".\n"}});
      }
      index.put_many(docs);
      // Signals after round 20 is stored, then keeps writing, so the kill can arrive in the middle
      // of a batch.
      if (i == 20) {
        const char byte = 1;
        (void)!write(ready[1], &byte, 1);
      }
    }
  }
  // With the parent's copy of the write end closed, the read below returns 0 if the child dies
  // early, rather than waiting forever.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the child is really gone, so the file is not reopened beside a live writer.
  waitpid(child, &status, 0);

  PassageIndex index(file_);
  // An interrupted write must be recovered from, not treated as damage that empties the index.
  EXPECT_FALSE(index.was_rebuilt());
  ASSERT_EQ(index.document_count(), 5u);
  // All five documents carry the same round: each batch was one transaction.
  const auto version = index.version_of({"custom", "doc0.pdf"});
  // Checked before version is dereferenced further down.
  ASSERT_TRUE(version);
  for (int d = 1; d < 5; ++d)
    EXPECT_EQ(index.version_of({"custom", "doc" + std::to_string(d) + ".pdf"}), version);
  // Splits pages of the same shape to learn how many passages a document has, instead of fixing a
  // number that depends on how the long run of "x" is cut.
  const std::size_t per_document =
      split_passages({std::string(2000, 'x') + " wheat yields.\n", "Round 1.\n"}).size();
  EXPECT_EQ(index.passage_count(), 5 * per_document);
  // "Round" stands in every round's text, so passages left over from earlier rounds would push the
  // count above five.
  EXPECT_EQ(index.search(U"round " + std::u32string(version->begin(), version->end()), nullptr, 10)
                .size(),
            5u);
}

TEST_F(PassageIndexTest, ConcurrentWritersAndReaders) {
  PassageIndex index(file_);
  // Threads count their failures here and the main thread checks the sum after joining them.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      try {
        for (int i = 0; i < 25; ++i) {
          // The thread number keeps the keys of different threads apart, so no other thread can
          // change the version checked below. With i % 5 each thread writes five keys five times
          // over, mixing inserts with replacements.
          const DocumentKey key{"custom", "t" + std::to_string(t) + "_" + std::to_string(i % 5)};
          index.put(key, std::to_string(i), kClimatePages);
          // The thread has just stored a passage with these words, so its own search must find
          // something.
          if (index.search(U"wheat yields", nullptr, 3).empty()) ++failures;
          if (!index.is_current(key, std::to_string(i))) ++failures;
        }
      } catch (...) {
        // An exception that left the thread function would end the whole process, so it is counted
        // as a failure.
        ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 4 threads with 5 keys each give 20 documents, at two passages each 40. A higher passage count
  // would mean that a replacement left old ones behind.
  EXPECT_EQ(index.document_count(), 20u);
  EXPECT_EQ(index.passage_count(), 40u);
}

TEST(PassageIndexUnopened, RefusesUse) {
  // Built without a file, so there is no database to use. Both reading and writing must throw,
  // even when the document has no pages.
  PassageIndex index;
  EXPECT_THROW(index.search(U"x", nullptr, 1), std::logic_error);
  EXPECT_THROW(index.put(kVision, "1", {}), std::logic_error);
}

}  // namespace
}  // namespace ck::evidence
