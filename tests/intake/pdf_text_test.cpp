/*
 * Writes PDFs into a temporary directory of its own for each test and compares page texts, joined
 * text and progress callbacks with what was written. Two entry points are covered: read_pdf_text,
 * which keeps results in a cache keyed by path and page limit, and extract_pdf_text, which takes a
 * thread count. The fixture's read method records the callbacks of the former, and an empty record
 * is how the cache tests recognize a hit. The later tests take a run on one thread as the
 * reference and require other thread counts to match it, in failures too.
 */
#include "intake/pdf_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include "core/hashing.h"
#include "support/pdf_fixtures.h"

namespace ck::intake {
namespace {

namespace fs = std::filesystem;
using ck::test::numbered_pages;
using ck::test::write_text_pdf;

using Calls = std::vector<std::pair<int, int>>;

class PdfTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh random name for each test matters beyond tidiness: the cache is keyed by path, so a
    // path used again could meet an entry from an earlier test.
    dir_ = fs::temp_directory_path() / ("ck-pdf-text-" + core::uuid4_hex());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Reads and records the callback calls.
  PdfTextPtr read(const fs::path& path, Calls& calls, int max_pages = 0) {
    return read_pdf_text(
        path, [&](int page, int total) { calls.emplace_back(page, total); }, max_pages);
  }

  fs::path dir_;
};

TEST_F(PdfTextTest, ReadsEachPageAndJoinsThemWithOneLineFeed) {
  const fs::path pdf = write_text_pdf(dir_ / "paper.pdf",
                                      {"Smith (2020) wrote\nabout citations", "", "Müller café"});
  const PdfTextPtr text = read_pdf_text(pdf);
  ASSERT_EQ(text->pages.size(), 3u);
  EXPECT_EQ(text->pages[0], "Smith (2020) wrote\nabout citations\n");
  EXPECT_EQ(text->pages[1], "");  // a page without text
  EXPECT_EQ(text->pages[2], "Müller café\n");
  // A page with text ends in its own line feed and the separator comes on top of it. The empty
  // page adds nothing, so its two neighbours are held apart by three line feeds in a row.
  EXPECT_EQ(text->full_text, text->pages[0] + "\n" + "\n" + text->pages[2]);
}

TEST_F(PdfTextTest, PagesWithoutTextGiveEmptyTextsAndSeparators) {
  const PdfTextPtr text = read_pdf_text(write_text_pdf(dir_ / "blank.pdf", {"", "", ""}));
  EXPECT_EQ(text->pages, (std::vector<std::string>{"", "", ""}));
  // Three pages have two separators, even when there is nothing to separate.
  EXPECT_EQ(text->full_text, "\n\n");
}

// Callbacks come for page 1, for each multiple of a step and for the last page read, without
// repeats. The step is 5 for the documents of up to 100 pages here and 20 for the longer ones. It
// follows the document's full length and not the limit: 250 pages limited to 80 report 20, 40, 60
// and 80.
TEST_F(PdfTextTest, CallbackScheduleFollowsTheWholeDocument) {
  struct Case {
    int pages;
    int max_pages;
    std::vector<int> expected;
  };
  // Page 1 followed by 5, 10 and so on up to 100, which is both a multiple of the step and the
  // last page, yet is expected once.
  std::vector<int> every5{1};
  for (int p = 5; p <= 100; p += 5) every5.push_back(p);
  const std::vector<Case> cases = {
      {12, 0, {1, 5, 10, 12}},
      {100, 0, every5},
      {101, 0, {1, 20, 40, 60, 80, 100, 101}},
      {250, 80, {1, 20, 40, 60, 80}},
      {12, 7, {1, 5, 7}},
      {1, 0, {1}},
      {0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("pages " + std::to_string(c.pages) + " limit " + std::to_string(c.max_pages));
    const fs::path pdf = write_text_pdf(
        dir_ / ("doc" + std::to_string(c.pages) + "-" + std::to_string(c.max_pages) + ".pdf"),
        numbered_pages(c.pages));
    Calls calls;
    const PdfTextPtr text = read(pdf, calls, c.max_pages);
    Calls expected;
    // The total passed to the callback is the document's page count even under a limit, so 12
    // pages limited to 7 end with (7, 12).
    for (int p : c.expected) expected.emplace_back(p, c.pages);
    EXPECT_EQ(calls, expected);
    const int read_count = c.max_pages > 0 ? std::min(c.max_pages, c.pages) : c.pages;
    EXPECT_EQ(text->pages.size(), static_cast<std::size_t>(read_count));
  }
}

TEST_F(PdfTextTest, ZeroPagesGiveNothing) {
  Calls calls;
  const PdfTextPtr text = read(write_text_pdf(dir_ / "empty.pdf", {}), calls);
  EXPECT_TRUE(text->pages.empty());
  EXPECT_EQ(text->full_text, "");
  EXPECT_TRUE(calls.empty());
}

TEST_F(PdfTextTest, CacheHitNeitherReopensNorCallsBack) {
  const fs::path pdf = write_text_pdf(dir_ / "cached.pdf", {"first version"});
  Calls calls;
  const PdfTextPtr first = read(pdf, calls);
  EXPECT_EQ(calls.size(), 1u);

  // New content under the same modification time: only a reread could see it.
  const auto mtime = fs::last_write_time(pdf);
  write_text_pdf(pdf, {"second version", "more"});
  fs::last_write_time(pdf, mtime);
  calls.clear();
  const PdfTextPtr second = read(pdf, calls);
  EXPECT_TRUE(calls.empty());
  // Pointers are compared, not contents: a hit hands out the very object the first read produced.
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->pages, (std::vector<std::string>{"first version\n"}));

  // A touched file is read again and replaces the entry.
  fs::last_write_time(pdf, mtime + std::chrono::seconds(10));
  const PdfTextPtr third = read(pdf, calls);
  EXPECT_EQ(calls, (Calls{{1, 2}, {2, 2}}));
  EXPECT_EQ(third->pages.size(), 2u);
  calls.clear();
  // Shows that the reread was stored under the new time and did not merely bypass the old entry.
  EXPECT_EQ(read(pdf, calls), third);
  EXPECT_TRUE(calls.empty());
}

TEST_F(PdfTextTest, PageLimitsAreSeparateEntriesAndZeroMeansAll) {
  const fs::path pdf = write_text_pdf(dir_ / "limits.pdf", numbered_pages(8));
  // The key joins the canonical path with the limit, so an entry for 5 pages can never answer a
  // request for the whole document.
  EXPECT_EQ(pdf_cache_key(pdf, 5), fs::canonical(pdf).string() + "::5");
  EXPECT_EQ(pdf_cache_key(pdf, 0), fs::canonical(pdf).string() + "::all");

  Calls calls;
  EXPECT_EQ(read(pdf, calls, 5)->pages.size(), 5u);
  EXPECT_EQ(calls, (Calls{{1, 8}, {5, 8}}));
  calls.clear();
  EXPECT_EQ(read(pdf, calls)->pages.size(), 8u);  // no limit: opened again
  EXPECT_EQ(calls, (Calls{{1, 8}, {5, 8}, {8, 8}}));
  calls.clear();
  // By now both entries exist, so neither of these reads may call back.
  EXPECT_EQ(read(pdf, calls, 0)->pages.size(), 8u);  // 0 shares the unlimited entry
  EXPECT_EQ(read(pdf, calls, 5)->pages.size(), 5u);
  EXPECT_TRUE(calls.empty());
}

TEST_F(PdfTextTest, SymbolicLinkSharesTheEntryOfItsTarget) {
  const fs::path pdf = write_text_pdf(dir_ / "real.pdf", {"linked"});
  fs::create_symlink(pdf, dir_ / "link.pdf");
  Calls calls;
  const PdfTextPtr via_real = read(pdf, calls);
  calls.clear();
  // The key resolves links to the target's canonical path, so the second read finds the entry made
  // through the real name.
  EXPECT_EQ(read(dir_ / "link.pdf", calls), via_real);
  EXPECT_TRUE(calls.empty());
}

TEST_F(PdfTextTest, FailuresReachTheCallerAndAreNotCached) {
  // A missing file surfaces as a file system error, while an existing file that is no PDF gives
  // PdfReadError. Callers that handle both need to catch both types.
  EXPECT_THROW(read_pdf_text(dir_ / "missing.pdf"), fs::filesystem_error);

  const fs::path not_pdf = dir_ / "notes.pdf";
  std::ofstream(not_pdf) << "just some words, no PDF here";
  EXPECT_THROW(read_pdf_text(not_pdf), PdfReadError);

  const fs::path pdf = write_text_pdf(dir_ / "callback.pdf", numbered_pages(3));
  // The exception passes through with its own type and is not turned into a PdfReadError. It is
  // thrown at page 1, before the text is complete.
  EXPECT_THROW(read_pdf_text(pdf, [](int, int) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  Calls calls;
  read(pdf, calls);  // nothing was stored, so this reads again
  EXPECT_EQ(calls, (Calls{{1, 3}, {3, 3}}));
}

TEST_F(PdfTextTest, ThreadsReadAtTheSameTime) {
  std::vector<fs::path> pdfs;
  for (int i = 0; i < 4; ++i) {
    pdfs.push_back(
        write_text_pdf(dir_ / ("t" + std::to_string(i) + ".pdf"), numbered_pages(20 + i)));
  }
  // Each thread writes only its own element and the vector is never resized, so no lock is needed.
  // The values are read after the joins.
  std::vector<std::size_t> counts(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The index t is captured by value because the loop changes it while threads run. With t % 4,
    // two threads share each file and may ask for the same entry at once.
    threads.emplace_back([&, t] { counts[t] = read_pdf_text(pdfs[t % 4])->pages.size(); });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(counts[t], static_cast<std::size_t>(20 + t % 4));
}

// Pages of varied length, some empty, some with Latin-1 letters, so that a page read out of
// place or twice shows in the texts.
std::vector<std::string> varied_pages(int n) {
  std::vector<std::string> pages;
  for (int i = 1; i <= n; ++i) {
    if (i % 7 == 0) {
      pages.emplace_back();
      continue;
    }
    std::string text = "Page " + std::to_string(i) + " Müller (20" + std::to_string(i % 100) + ")";
    for (int line = 0; line < i % 5; ++line)
      text += "\nline " + std::to_string(line) + " of " + std::to_string(i);
    pages.push_back(text);
  }
  return pages;
}

// Several threads give exactly what one gives: texts, full text and the callback calls, all
// made on the calling thread.
TEST_F(PdfTextTest, ThreadsGiveTheTextsAndCallbacksOfOneThread) {
  struct Case {
    int pages;
    int max_pages;
  };
  // Covers no pages, fewer pages than threads, lengths on both sides of the change of step after
  // 100 pages, and limits that stop before the end.
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {17, 0}, {40, 0}, {101, 0}, {37, 12}, {250, 80}};
  const auto caller = std::this_thread::get_id();
  for (const Case& c : cases) {
    const fs::path pdf = write_text_pdf(
        dir_ / ("v" + std::to_string(c.pages) + "-" + std::to_string(c.max_pages) + ".pdf"),
        varied_pages(c.pages));
    Calls one_calls;
    const PdfTextPtr one = extract_pdf_text(
        pdf, [&](int page, int total) { one_calls.emplace_back(page, total); }, c.max_pages, 1);
    for (const int threads : {0, 2, 3, 8}) {
      SCOPED_TRACE("pages " + std::to_string(c.pages) + " limit " + std::to_string(c.max_pages) +
                   " threads " + std::to_string(threads));
      Calls calls;
      // Stays true once any callback has run elsewhere. The callback appends to calls without a
      // lock, which is sound only because it must run on the calling thread.
      bool off_thread = false;
      const PdfTextPtr many = extract_pdf_text(
          pdf,
          [&](int page, int total) {
            calls.emplace_back(page, total);
            off_thread = off_thread || std::this_thread::get_id() != caller;
          },
          c.max_pages, threads);
      EXPECT_EQ(many->pages, one->pages);
      EXPECT_EQ(many->full_text, one->full_text);
      EXPECT_EQ(calls, one_calls);
      EXPECT_FALSE(off_thread);
    }
  }
  // The reader itself, cache included, gives the same as well.
  const fs::path pdf = write_text_pdf(dir_ / "auto.pdf", varied_pages(64));
  // A null callback is accepted when no progress is wanted.
  EXPECT_EQ(read_pdf_text(pdf)->pages, extract_pdf_text(pdf, nullptr, 0, 1)->pages);
}

// A page tree that promises more pages than it holds: reading fails at the first missing page,
// after the callbacks of the pages before it, with the same message on any number of threads.
TEST_F(PdfTextTest, ThreadsFailAtTheSamePageAsOneThread) {
  std::string bytes = ck::test::make_text_pdf(varied_pages(30));
  const std::string promised = "/Count 30", more = "/Count 38";
  // The replacement has the same length, so the byte offsets stored in the PDF's cross-reference
  // table stay correct and the page count is the only thing that is wrong.
  bytes.replace(bytes.find(promised), promised.size(), more);
  const fs::path pdf = dir_ / "short.pdf";
  std::ofstream(pdf, std::ios::binary) << bytes;

  // Returns the error message and leaves in calls what was reported before the throw, so both can
  // be compared between thread counts.
  const auto failure = [&](int threads, Calls& calls) {
    try {
      extract_pdf_text(
          pdf, [&](int page, int total) { calls.emplace_back(page, total); }, 0, threads);
    } catch (const PdfReadError& e) {
      return std::string(e.what());
    }
    return std::string("no failure");
  };
  Calls one_calls;
  const std::string one = failure(1, one_calls);
  EXPECT_NE(one, "no failure");
  // Page 30 is the last one present and a multiple of 5, so it is still reported, with the
  // promised 38 as the total. Page 35 would have been next.
  EXPECT_EQ(one_calls.back(), std::make_pair(30, 38));
  for (const int threads : {2, 4}) {
    Calls calls;
    EXPECT_EQ(failure(threads, calls), one) << threads;
    EXPECT_EQ(calls, one_calls) << threads;
  }
  EXPECT_THROW(read_pdf_text(pdf), PdfReadError);
}

// A callback that throws ends the read on the calling thread; the helpers stop with it.
TEST_F(PdfTextTest, ThreadsStopWhenTheCallbackThrows) {
  const fs::path pdf = write_text_pdf(dir_ / "stop.pdf", varied_pages(60));
  for (const int threads : {1, 4}) {
    Calls calls;
    EXPECT_THROW(extract_pdf_text(
                     pdf,
                     [&](int page, int total) {
                       // Recorded before the throw, so page 10 itself appears in the expected
                       // list.
                       calls.emplace_back(page, total);
                       if (page == 10) throw std::runtime_error("stop");
                     },
                     0, threads),
                 std::runtime_error);
    // Helpers may already have read pages beyond 10, but no callback may follow the one that
    // threw.
    EXPECT_EQ(calls, (Calls{{1, 60}, {5, 60}, {10, 60}})) << threads;
  }
}

}  // namespace
}  // namespace ck::intake
