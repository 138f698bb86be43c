/*
 * Checks the text reader against real files: each table row's bytes are written out, read back and
 * compared with the expected UTF-8, and a missing path must throw.
 */
#include "intake/text_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace ck::intake {
namespace {

namespace fs = std::filesystem;

class ReadTextFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keep parallel runs out of each other's folder.
    dir_ = fs::temp_directory_path() /
           ("text_file_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path p = dir_ / name;
    // The unnamed stream closes at the end of this statement, so the bytes are written out before
    // the caller reads them; reopening f.txt truncates the previous case.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  fs::path dir_;
};

TEST_F(ReadTextFile, DecodesUtf8ElseGbk) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string expected;
  };
  // The bad-byte literal is split because \xFFB would be read as one hex escape.
  const std::vector<Case> cases = {
      {"UTF-8 Chinese", "张三（2020）", "张三（2020）"},
      {"GBK Chinese", "\xD5\xC5\xC8\xFD\xA3\xA8\x32\x30\x32\x30\xA3\xA9", "张三（2020）"},
      {"neither: bad bytes become U+FFFD",
       "A\xFF"
       "B",
       "A\xEF\xBF\xBD"
       "B"},
      {"byte-order mark kept", "\xEF\xBB\xBFtext", "\xEF\xBB\xBFtext"},
      {"line breaks untouched", "a\r\nb\rc\nd", "a\r\nb\rc\nd"},
      {"empty file", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_read_text_file(write("f.txt", c.bytes)), c.expected) << c.what;
  }
}

TEST_F(ReadTextFile, MissingFileIsAFileSystemError) {
  EXPECT_THROW(_read_text_file(dir_ / "absent.txt"), std::system_error);
}

}  // namespace
}  // namespace ck::intake
