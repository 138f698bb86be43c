/*
 * Runs the path and file helpers against a real folder tree made anew for each fixture test. The
 * tree has one link that stays inside "root" and one that leads out of it, which the resolving and
 * containment tests use. The writing tests then check what a reader finds after success and after
 * failure, including leftover temporary files. The last two tests need no tree: one splits names
 * as plain text, the other changes HOME and puts it back.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace ck::core {
namespace {

namespace fs = std::filesystem;

// Gives each test its own temporary folder and removes it afterwards, so tests can count the files
// in dir_ without seeing those of another test.
class Paths : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string.
    std::string tmpl = (fs::temp_directory_path() / "ck_paths_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The temporary folder may itself be reached through a link. Without canonical, the expected
    // paths built from dir_ would differ from resolved ones.
    dir_ = fs::canonical(tmpl);
    fs::create_directories(dir_ / "root" / "sub");
    fs::create_directories(dir_ / "outside");
    fs::create_directory_symlink(dir_ / "outside", dir_ / "root" / "escape");
    fs::create_directory_symlink(dir_ / "root" / "sub", dir_ / "root" / "inner");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Truncates and rewrites the file in place, so an existing file keeps its inode; the stamp test
  // relies on that. The unnamed stream closes at the end of the statement, so the bytes can be
  // read on the next line.
  static void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }
  fs::path dir_;
};

TEST_F(Paths, ResolveFollowsLinksAndRemovesDots) {
  const fs::path root = dir_ / "root";
  struct Case {
    fs::path in, out;
  };
  // Parts that do not exist are still resolved: "missing/../x" becomes "x" under root. Links are
  // followed before a later ".." applies, so "escape/../y" goes to "outside", then up to dir_, and
  // ends at dir_/y.
  const Case cases[] = {
      {root / "sub" / ".." / "sub" / "./f.txt", root / "sub" / "f.txt"},
      {root / "missing" / ".." / "x", root / "x"},
      {root / "escape" / "f", dir_ / "outside" / "f"},
      {root / "inner" / "a" / "b", root / "sub" / "a" / "b"},
      {root / "sub" / "", root / "sub"},
      {root / "escape" / ".." / "y", dir_ / "y"},  // ".." after a link leaves its target
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_path(c.in), c.out) << c.in;
  // A relative path is resolved against the working directory. That belongs to the whole process,
  // so it is restored before TearDown deletes the folder.
  const fs::path cwd = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(resolve_path("sub/../z"), root / "z");
  fs::current_path(cwd);
}

TEST_F(Paths, ContainmentByComponents) {
  const fs::path root = dir_ / "root";
  struct Case {
    fs::path p;
    bool within;
  };
  // Root counts as within itself, and a path need not exist to be within. What decides is where
  // the path leads after links and dots, not how it is spelled.
  const Case cases[] = {
      {root, true},
      {root / "", true},
      {root / "sub" / "f.txt", true},
      {root / "inner" / "f.txt", true},
      {root / "missing" / "deep", true},
      {root / ".." / "outside", false},
      {root / "escape" / "f", false},  // a link inside that points outside
      {dir_ / "rootx", false},         // same text prefix, other folder
      {dir_, false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_within(c.p, root), c.within) << c.p;
  // The second argument is resolved as well: "inner" links to "sub", so both sides name the same
  // folder.
  EXPECT_TRUE(path_is_within(root / "sub", root / "inner"));
}

TEST_F(Paths, ReadAndModificationTime) {
  const fs::path f = dir_ / "data.bin";
  // The explicit length 4 keeps the zero byte; without it the string would end after "a".
  write(f, std::string("a\0b\xff", 4));
  EXPECT_EQ(read_file_bytes(f), std::string("a\0b\xff", 4));

  // utimensat takes the access time first and the modification time second. 250000000 nanoseconds
  // are 0.25 s, which a double holds exactly at this magnitude.
  const timespec times[2] = {{1700000000, 250000000}, {1700000000, 250000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
  EXPECT_DOUBLE_EQ(mtime_seconds(f), 1700000000.25);

  // Caught by hand because the error code matters here, not just the type. ADD_FAILURE covers a
  // read that returns normally.
  try {
    read_file_bytes(dir_ / "missing");
    ADD_FAILURE();
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_THROW(read_file_bytes(dir_ / "root"), std::system_error);
  EXPECT_THROW(mtime_seconds(dir_ / "missing"), fs::filesystem_error);
}

TEST_F(Paths, AtomicWriteReplacesWholeFile) {
  const fs::path target = dir_ / "index.json";
  // The old text is longer than the new one, so a write that failed to cut the file would leave a
  // visible tail.
  write(target, "old content that is longer");
  write_file_atomic(target, "new");
  EXPECT_EQ(read_file_bytes(target), "new");
  write_file_atomic(target, "second", dir_ / "index.tmp");
  EXPECT_EQ(read_file_bytes(target), "second");
  // Counts regular files directly in dir_; the folders "root" and "outside" add 0.
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);  // no temporary file left behind

  // A missing parent folder is an error and is not created.
  EXPECT_THROW(write_file_atomic(dir_ / "no" / "such" / "f", "x"), std::system_error);
  // The rename fails (a folder is in the way): the temporary copy is removed.
  EXPECT_THROW(write_file_atomic(dir_ / "root", "x", dir_ / "r.tmp"), std::system_error);
  EXPECT_FALSE(fs::exists(dir_ / "r.tmp"));
  EXPECT_TRUE(fs::is_directory(dir_ / "root"));
}

// Writes in pieces or without waiting for the disk replace the file whole as well, and a writer
// that fails part way leaves the old file and no temporary one.
TEST_F(Paths, PieceWritesAndUnsyncedReplacement) {
  const fs::path target = dir_ / "index.json";
  write(target, "old");
  // The pieces are joined in the order of the sink calls, and an empty piece adds nothing.
  write_file_atomic_in_pieces(target, dir_ / "index.tmp", [](const PieceSink& sink) {
    sink("first ");
    sink("");
    sink("second");
  });
  EXPECT_EQ(read_file_bytes(target), "first second");
  EXPECT_THROW(write_file_atomic_in_pieces(target, dir_ / "index.tmp",
                                           [](const PieceSink& sink) {
                                             // Throwing after a piece was handed over tests the
                                             // half-written state. The writer's own exception
                                             // reaches the caller with its type unchanged.
                                             sink("half of it");
                                             throw std::runtime_error("stopped");
                                           }),
               std::runtime_error);
  EXPECT_EQ(read_file_bytes(target), "first second");
  EXPECT_FALSE(fs::exists(dir_ / "index.tmp"));

  const fs::path copy = dir_ / "copy.pdf";
  write_file_replacing(copy, "%PDF-1.4 bytes");
  sync_file_system(dir_);
  EXPECT_EQ(read_file_bytes(copy), "%PDF-1.4 bytes");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir_)) entries += e.is_regular_file();
  // The two files are index.json and copy.pdf.
  EXPECT_EQ(entries, 2);
  EXPECT_THROW(write_file_replacing(dir_ / "no" / "such" / "f", "x"), std::system_error);
  EXPECT_THROW(sync_file_system(dir_ / "missing"), std::system_error);
}

TEST_F(Paths, FileStampChangesWithEachVersion) {
  const fs::path f = dir_ / "index.json";
  // A missing file gives an empty optional instead of an exception, so callers can compare stamps
  // without checking for existence first.
  EXPECT_FALSE(file_stamp(f).has_value());
  write(f, "one");
  const auto first = file_stamp(f);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(file_stamp(f), first);  // looking changes nothing
  EXPECT_EQ(first->size, 3);
  // Same size and, on a coarse clock, the same time: the replaced file has another inode.
  write_file_atomic(f, "two");
  const auto second = file_stamp(f);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  write(f, "three");  // written in place: the size differs
  EXPECT_NE(file_stamp(f), second);
}

TEST(FileNames, StemAndExtension) {
  struct Case {
    const char* name;
    const char* stem;
    const char* ext;
  };
  // The last dot of the last path component splits the name: "a..b" gives "a." and ".b". Leading
  // dots belong to the stem, a final dot starts no extension, and a trailing slash leaves both
  // parts empty. Letter case is kept.
  const Case cases[] = {
      {"paper.pdf", "paper", ".pdf"},
      {"x/y.tar.gz", "y.tar", ".gz"},
      {"/a.b/c", "c", ""},
      {".bashrc", ".bashrc", ""},
      {"a.", "a.", ""},
      {"a..b", "a.", ".b"},
      {"...", "...", ""},
      {"dir/", "", ""},
      {"", "", ""},
      {"Smith 2020.PDF", "Smith 2020", ".PDF"},
      {"论文.docx", "论文", ".docx"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
    EXPECT_EQ(file_extension(c.name), c.ext) << c.name;
  }
}

TEST(HomeDir, FromHomeElsePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved_value = saved ? saved : "";
  setenv("HOME", "/tmp/some-home", 1);
  EXPECT_EQ(home_dir(), fs::path("/tmp/some-home"));
  unsetenv("HOME");
  // With HOME unset the answer comes from the password database, so the user running the test
  // needs an entry there.
  EXPECT_FALSE(home_dir().empty());
  EXPECT_TRUE(home_dir().is_absolute());
  // If HOME was not set at the start, the unsetenv above has already restored that state.
  if (saved) setenv("HOME", saved_value.c_str(), 1);
}

}  // namespace
}  // namespace ck::core
