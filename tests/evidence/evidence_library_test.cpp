// The passage index kept beside the library: brought up to date from the library's own index
// document, in batches, and the entries behind document keys looked up as the library has them.
#include "evidence/evidence_library.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/blackbox.h"

namespace ck::evidence {
namespace {

namespace fs = std::filesystem;
using core::Json;

Json entry_of(int n, std::size_t page_bytes) {
  const std::string name = std::to_string(100000 + n) + "_paper.pdf";
  Json entry = Json::object();
  entry["id"] = name.substr(0, 6);
  entry["sha256"] = std::string(63, 'a') + std::to_string(n % 10);
  entry["original_name"] = "paper " + std::to_string(n) + ".pdf";
  entry["stored_name"] = name;
  entry["pages"] = Json::array({"First page of paper " + std::to_string(n),
                                std::string(page_bytes, 'x') + " topic" + std::to_string(n)});
  return entry;
}

class EvidenceLibraryTest : public ::testing::Test {
 protected:
  void write_index(const Json& entries) {
    fs::create_directories(paths_.custom_pdf_dir);
    index_ = Json{{"version", 1}, {"entries", entries}};
    std::ofstream(paths_.custom_index_path) << index_.dump();
  }
  // The library hands its document to the passage index; nothing parses the file itself.
  void use_reader() {
    library_.read_library_index_with([this](const std::function<void(const Json&)>& read) {
      ++reads_;
      read(index_);
    });
  }

  test::TempDir temp_{"ck-evidence-library"};
  EvidenceLibraryPaths paths_{temp_.path() / "demo", temp_.path() / "lib",
                              temp_.path() / "lib" / "pdfs", temp_.path() / "lib" / "index.json"};
  EvidenceLibrary library_{paths_};
  Json index_;
  int reads_ = 0;
};

TEST_F(EvidenceLibraryTest, SyncIndexesEveryEntryInBatchesFromTheLibrarysDocument) {
  Json entries = Json::array();
  // Several batches' worth of page text.
  const int count = 24;
  for (int n = 0; n < count; ++n) entries.push_back(entry_of(n, 1 << 20));
  write_index(entries);
  use_reader();
  library_.sync();
  // Once to note what is behind, then once per batch: the library is not held while indexing.
  EXPECT_GT(reads_, 3);
  ASSERT_NE(library_.index(), nullptr);
  EXPECT_EQ(library_.index()->document_count(), static_cast<std::size_t>(count));
  const int reads = reads_;
  library_.sync();  // the file has not changed: not read again
  EXPECT_EQ(reads_, reads);
}

TEST_F(EvidenceLibraryTest, EntriesAreLookedUpAsTheLibraryHasThemNow) {
  write_index(Json::array({entry_of(1, 10), entry_of(2, 10), entry_of(3, 10)}));
  use_reader();
  library_.sync();
  const auto second = library_.entry({"custom", "100002_paper.pdf"});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ((*second)["original_name"], "paper 2.pdf");
  EXPECT_EQ((*second)["pages"], Json::array({"First page of paper 2"}));  // first page only
  EXPECT_EQ(library_.entry({"custom", "unknown.pdf"}), nullptr);
  EXPECT_EQ(library_.entry({"demo", "100002_paper.pdf"}), nullptr);

  // Saved since the sync: the first entry deleted, so the others moved up.
  index_["entries"].erase(0);
  const auto third = library_.entry({"custom", "100003_paper.pdf"});
  ASSERT_NE(third, nullptr);
  EXPECT_EQ((*third)["original_name"], "paper 3.pdf");
  EXPECT_EQ(library_.entry({"custom", "100001_paper.pdf"}), nullptr);
}

TEST_F(EvidenceLibraryTest, WithoutAReaderTheFileIsRead) {
  write_index(Json::array({entry_of(7, 10)}));
  library_.sync();
  ASSERT_NE(library_.index(), nullptr);
  EXPECT_EQ(library_.index()->document_count(), 1u);
  const auto entry = library_.entry({"custom", "100007_paper.pdf"});
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ((*entry)["original_name"], "paper 7.pdf");
}

}  // namespace
}  // namespace ck::evidence
