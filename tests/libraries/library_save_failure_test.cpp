// Stored copies that the index on disk still names survive an add run or a reset whose save
// fails (a process killed before its save leaves the same state behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/hashing.h"
#include "libraries/custom_index.h"
#include "support/custom_library_fixture.h"
#include "support/pdf_fixtures.h"

namespace ck::libraries {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test::upload;

const std::string kPaper = test::make_text_pdf({"Smith (2020)\nOn saving"});

class LibrarySaveFailureTest : public test::CustomLibraryTest {
 protected:
  Json add(const Json& files) {
    const core::Response response = test::call_library_route(services(), "POST", "/api/library/add",
                                                             Json{{"files", files}}.dump());
    EXPECT_EQ(response.status, 200) << response.body;
    return test::wait_for_job(jobs(), Json::parse(response.body)["job_id"].get<std::string>());
  }
  std::string stored_name(const std::string& name) const {
    return core::sha256_hex(kPaper).substr(0, 12) + "_" + name;
  }
  std::vector<std::string> stored_files() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(pdf_dir()))
      names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A folder where the save writes its temporary file makes every save fail.
  void break_saves() const { fs::create_directories(library_dir() / "custom_index.tmp"); }
};

TEST_F(LibrarySaveFailureTest, ACopyReplacedByARunThatCannotSaveIsKept) {
  add(Json::array({upload("first.pdf", kPaper)}));
  const std::string before = test::read_file(index_path());
  break_saves();

  const Json record = add(Json::array({upload("renamed.pdf", kPaper)}));
  EXPECT_EQ(record["status"], "error") << record.dump();
  EXPECT_EQ(test::read_file(index_path()), before);
  EXPECT_TRUE(fs::is_regular_file(pdf_dir() / stored_name("first.pdf")));
}

TEST_F(LibrarySaveFailureTest, AResetThatCannotSaveDeletesNothing) {
  add(Json::array({upload("first.pdf", kPaper)}));
  const std::string before = test::read_file(index_path());
  break_saves();

  EXPECT_ANY_THROW(library().reset_custom_library());
  EXPECT_EQ(test::read_file(index_path()), before);
  EXPECT_TRUE(fs::is_regular_file(pdf_dir() / stored_name("first.pdf")));
}

TEST_F(LibrarySaveFailureTest, ANameBroughtBackLaterInTheRunKeepsItsCopy) {
  add(Json::array({upload("a.pdf", kPaper)}));
  // b.pdf replaces a.pdf's copy, then a.pdf takes its name back.
  const Json record = add(Json::array({upload("b.pdf", kPaper), upload("a.pdf", kPaper)}));
  EXPECT_EQ(record["result"]["updated_count"], 2);
  const Json index = read_index();
  ASSERT_EQ(index["entries"].size(), 1u);
  EXPECT_EQ(index["entries"][0]["stored_name"], stored_name("a.pdf"));
  EXPECT_EQ(stored_files(), std::vector<std::string>{stored_name("a.pdf")});
}

}  // namespace
}  // namespace ck::libraries
