/*
 * Checks which stretch of text is quoted around a cited author or year and which page is reported
 * for it. The first tests pass page texts as Json, so offsets can be worked out exactly; the later
 * ones write small PDFs to a temporary folder and also cover page limits, progress callbacks,
 * caching and failures. Snippet and page are separate answers: a snippet can be returned when no
 * page qualifies.
 */
#include "matching/snippets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/hashing.h"
#include "support/pdf_fixtures.h"

namespace ck::matching {
namespace {

namespace fs = std::filesystem;
using core::Json;

// n characters of filler with a marker written at position at.
std::string text_with(std::size_t n, std::size_t at, const std::string& marker) {
  // The marker overwrites filler instead of being inserted, so the length stays n. An empty marker
  // leaves plain filler, and a position beyond n makes replace throw.
  std::string text(n, 'x');
  text.replace(at, marker.size(), marker);
  return text;
}

// Sets no "text" key, so the snippet has to come from the pages themselves.
Json entry_with_pages(const std::vector<std::string>& pages) {
  Json entry = Json::object();
  entry["pages"] = pages;
  return entry;
}

// The default limit here is 2200 characters. An author at 100 gives 0 to 2300, because the 500
// characters of lead-in are clamped at the start; an author at 5000 gives 4500 to 7200, which is
// 2700 characters.
TEST(SnippetRule, WindowAndPageTable) {
  const std::string long_author_at_100 = text_with(10000, 100, "Smith");
  const std::string long_author_at_5000 = text_with(10000, 5000, "Smith");
  const std::string year_only = text_with(10000, 3000, "2020");
  const std::string neither = text_with(10000, 0, "");
  struct Case {
    const char* what;
    std::vector<std::string> pages;
    std::string author;
    Json year;
    std::string snippet;
    // Pages count from 1. An empty value means that no single page met the author and year
    // conditions, even if the snippet has text.
    std::optional<int> page;
  };
  const std::vector<Case> cases = {
      {"author near the start: 0 up to p + 2200",
       {long_author_at_100},
       "Smith",
       0,
       long_author_at_100.substr(0, 2300),
       1},
      {"author inside: p - 500 up to p + max",
       {long_author_at_5000},
       "smith",
       "",
       long_author_at_5000.substr(4500, 2700),
       1},
      {"author missing, year found",
       {year_only},
       "Jones",
       2020,
       year_only.substr(2500, 2700),
       std::nullopt},
      {"neither found: the first max_chars",
       {neither},
       "Jones",
       "1999",
       neither.substr(0, 2200),
       std::nullopt},
      {"no author, no year: first page qualifies",
       {"  alpha  ", "beta"},
       "",
       0,
       "alpha  \nbeta",
       1},
      {"year exact, author case-insensitive",
       {"Smith alone", "SMITH et al. 2020"},
       "Smith",
       "2020",
       "Smith alone\nSMITH et al. 2020",
       2},
      {"author cut to 8 characters",
       {"none", "Vanderbeek (2011)"},
       "Vanderberg-Smith",
       2011,
       "none\nVanderbeek (2011)",
       2},
      {"no page holds both", {"Smith", "2020"}, "Smith", 2020, "Smith\n2020", std::nullopt},
      {"year text is compared exactly", {"Smith 2020a"}, "Smith", "2020a", "Smith 2020a", 1},
      {"no pages at all", {}, "Smith", 2020, "", std::nullopt},
  };
  // The trace names the failing row, since all rows share the same two expectations.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Snippet got = extract_index_snippet(entry_with_pages(c.pages), c.author, c.year);
    EXPECT_EQ(got.first, c.snippet);
    EXPECT_EQ(got.second, c.page);
  }
}

TEST(SnippetRule, MaxCharsAndWhitespaceAtTheEdges) {
  // Author at 600: window 100 .. 600 + 20; the spaces at both ends are stripped.
  std::string text = std::string(100, 'a') + std::string(400, ' ') + std::string(100, 'b') +
                     "Smith" + std::string(15, ' ') + "tail";
  // "Smith" fills 600 to 604 and the 15 spaces end at 619, so "tail" at 620 is just outside the
  // window. Stripping then removes the 400 leading spaces and the 15 trailing ones.
  const Snippet got = extract_index_snippet(entry_with_pages({text}), "Smith", 0, 20);
  EXPECT_EQ(got.first, std::string(100, 'b') + "Smith");
}

TEST(SnippetRule, PositionsCountCharactersNotBytes) {
  // The name starts at character 604, so the window is 104 to 614 and its last ten characters are
  // exactly the name, a space and "(2019)". Counted in UTF-8 bytes, ten would end after the name,
  // which alone takes nine.
  const std::string text =
      "文献综述" + std::string(600, ' ') + "王小明 (2019) 指出" + std::string(10, '.');
  const Snippet got = extract_index_snippet(entry_with_pages({text}), "王小明", "2019", 10);
  EXPECT_EQ(got.first, "王小明 (2019)");
  EXPECT_EQ(got.second, 1);
}

TEST(SnippetRule, EntryTextWinsOverPagesForTheSnippet) {
  // A present "text" key decides the snippet even when it is empty, while the page is still looked
  // up in "pages". With neither key, both answers are empty.
  Json entry = entry_with_pages({"Smith 2020 on page one"});
  entry["text"] = "";
  EXPECT_EQ(extract_index_snippet(entry, "Smith", 2020), Snippet("", 1));
  entry["text"] = "full text by Smith";
  EXPECT_EQ(extract_index_snippet(entry, "Smith", 2020).first, "full text by Smith");
  EXPECT_EQ(extract_index_snippet(Json::object(), "Smith", 2020), Snippet("", std::nullopt));
}

class PdfSnippetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random folder name keeps tests that run at the same time from deleting each other's PDFs.
    dir_ = fs::temp_directory_path() / ("ck-snippets-" + core::uuid4_hex());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(PdfSnippetTest, FindsTheAuthorInAPdf) {
  const fs::path pdf = test::write_text_pdf(
      dir_ / "source.pdf", {"Title page 2020", "Introduction", "As Garcia (2020) showed"});
  // Page 1 has the year but not the author, so page 3 is the first to hold both. The author lies
  // less than 500 characters in, so the window starts at 0; PDF pages are joined by a blank line,
  // index pages by a single line break.
  const Snippet got = extract_pdf_snippet(pdf, "Garcia", 2020);
  EXPECT_EQ(got.second, 3);
  EXPECT_EQ(got.first, "Title page 2020\n\nIntroduction\n\nAs Garcia (2020) showed");
}

TEST_F(PdfSnippetTest, ReadsOnlyTheFirstPagesAndPassesTheCallback) {
  std::vector<std::string> pages = test::numbered_pages(6);
  // Index 5 is page 6, which a limit of five pages leaves unread.
  pages[5] = "Late mention of Okafor 2001";
  const fs::path pdf = test::write_text_pdf(dir_ / "long.pdf", pages);
  std::vector<int> seen;
  const auto on_page = [&](int page, int total) {
    EXPECT_EQ(total, 6);
    seen.push_back(page);
  };
  // The callback's total stays 6, the length of the document, although only five pages are read.
  const Snippet limited = extract_pdf_snippet(pdf, "Okafor", 2001, 2000, on_page, 5);
  EXPECT_EQ(limited.second, std::nullopt);
  EXPECT_EQ(limited.first.find("Okafor"), std::string::npos);
  EXPECT_EQ(seen, (std::vector<int>{1, 5}));

  seen.clear();
  // The higher limit reads the pages again: text kept from the five-page call does not answer this
  // one.
  EXPECT_EQ(extract_pdf_snippet(pdf, "Okafor", 2001, 2000, on_page, 80).second, 6);
  EXPECT_EQ(seen, (std::vector<int>{1, 5, 6}));
  seen.clear();
  // No page is read on a cache hit, so the callback stays silent.
  extract_pdf_snippet(pdf, "Okafor", 2001, 2000, on_page, 80);  // from the cache
  EXPECT_TRUE(seen.empty());
}

TEST_F(PdfSnippetTest, FailuresGiveAnEmptySnippetAndNoPage) {
  EXPECT_EQ(extract_pdf_snippet(dir_ / "missing.pdf", "Smith", 2020), Snippet("", std::nullopt));
  const fs::path pdf = test::write_text_pdf(dir_ / "ok.pdf", {"Smith 2020"});
  // The exception from the callback must not reach the caller. The PDF is new, so its pages are
  // really read and the callback runs.
  const auto failing = [](int, int) { throw std::runtime_error("callback failed"); };
  EXPECT_EQ(extract_pdf_snippet(pdf, "Smith", 2020, 2000, failing), Snippet("", std::nullopt));
}

}  // namespace
}  // namespace ck::matching
