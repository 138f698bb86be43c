/*
 * Builds a real directory tree in a temporary folder and checks the status, type and body that
 * serve_static_file gives for request paths, among them links, overlong names and an embedded NUL.
 * The fixture lays out a new root, with a private folder beside it, before each test, and some
 * tests add files of their own before asking. Two tests also pass a list of hidden paths, and one
 * of these runs an ordered series of file changes in which later steps rely on the tree left by
 * earlier ones. Refusals are mostly compared with the whole error page, so its wording is checked
 * too.
 */
#include "server/static_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "server/http_framing.h"
#include "support/blackbox.h"

namespace ck::server {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first because opening an ofstream does not. The temporary stream is
// destroyed at the end of its statement, which flushes and closes the file before the caller goes
// on. An existing file is overwritten.
void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A resource root with a page, a script, a folder, a file outside the root and links in and out.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root() / "index.html", "<p>首页</p>");
    // The upper-case extension checks that the type lookup ignores case: App.JS must still come
    // back as JavaScript.
    write_file(root() / "js" / "App.JS", "export {};");
    write_file(root() / "demo" / "scan.png", "PNG");
    // Has no extension, so it must get the fallback type application/octet-stream.
    write_file(root() / "notes", "plain");
    write_file(outside() / "secret.txt", "outside");
    fs::create_symlink(outside() / "secret.txt", root() / "leak.txt");
    fs::create_symlink(root() / "index.html", root() / "alias");
    fs::create_symlink(root(), temp_.path() / "root-link");
    // The link points to itself, so resolving it fails with a loop error. The "/ring" case expects
    // that to count as a missing file.
    fs::create_symlink(root() / "ring", root() / "ring");
  }

  fs::path root() const { return temp_.path() / "web"; }
  // A sibling of the root, so "/../private/secret.txt" names an existing file and the 403 cannot
  // come from the file being absent.
  fs::path outside() const { return temp_.path() / "private"; }

  test::TempDir temp_{"ck-static"};
};

TEST_F(StaticFilesTest, AnswersByTheRules) {
  const std::string forbidden = error_page(403, "访问被拒绝", "禁止访问项目目录外的文件。");
  const std::string not_found = error_page(404, "文件未找到", "请确认路径正确。");
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string body;
  };
  // "/../web-other/x" starts with the same letters as the root folder "web", so comparing paths as
  // plain text would wrongly take it for a path inside. The NUL case gives its length, 11 + 1 + 4
  // = 16 characters, because the literal would otherwise end at "/index.html" and be served with
  // 200. "/demo" is a folder and gets 404, not a listing.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<p>首页</p>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<p>首页</p>"},
      {"///index.html", 200, "text/html; charset=utf-8", "<p>首页</p>"},
      {"/demo/../index.html", 200, "text/html; charset=utf-8", "<p>首页</p>"},
      {"/js/App.JS", 200, "application/javascript; charset=utf-8", "export {};"},
      {"/demo/scan.png", 200, "image/png", "PNG"},
      {"/notes", 200, "application/octet-stream", "plain"},
      // A link inside the root is served with the type of the file it points to.
      {"/alias", 200, "text/html; charset=utf-8", "<p>首页</p>"},
      {"/../private/secret.txt", 403, "text/html; charset=utf-8", forbidden},
      {"/../web-other/x", 403, "text/html; charset=utf-8", forbidden},
      {"/leak.txt", 403, "text/html; charset=utf-8", forbidden},
      {"/demo", 404, "text/html; charset=utf-8", not_found},
      {"/missing.html", 404, "text/html; charset=utf-8", not_found},
      {"/api/jobs", 404, "text/html; charset=utf-8", not_found},
      {std::string("/index.html\0.png", 16), 404, "text/html; charset=utf-8", not_found},
      // Names no file can have are missing files, not failures.
      {"/" + std::string(300, 'a'), 404, "text/html; charset=utf-8", not_found},
      {"/demo/" + std::string(5000, 'b') + "/x", 404, "text/html; charset=utf-8", not_found},
      {"/ring", 404, "text/html; charset=utf-8", not_found},
  };
  for (const Case& c : cases) {
    const core::Response response = serve_static_file(root(), c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.path;
    EXPECT_EQ(response.body, c.body) << c.path;
  }
}

TEST_F(StaticFilesTest, RootGivenThroughALinkIsResolvedFirst) {
  // The file resolves to a path under "web", not under "root-link". Unless the root is resolved as
  // well, the file would look as if it lay outside and be refused.
  const core::Response response = serve_static_file(temp_.path() / "root-link", "/index.html");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "<p>首页</p>");
}

TEST_F(StaticFilesTest, UnreadableFileIsForbidden) {
  // Permission bits do not stop the superuser from reading, so the file would be served and the
  // check for 403 would fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  write_file(root() / "locked.html", "x");
  fs::permissions(root() / "locked.html", fs::perms::none);
  const core::Response response = serve_static_file(root(), "/locked.html");
  // Restores access before the expectations, so the file is usable again whatever they find.
  fs::permissions(root() / "locked.html", fs::perms::owner_all);
  EXPECT_EQ(response.status, 403);
  EXPECT_EQ(response.body, error_page(403, "访问被拒绝", "无权限读取该文件。"));
}

// The library folder and the program live under the root in the packaged layout; no spelling of
// a path reaches them, while the interface and the demo files next to them stay served.
TEST_F(StaticFilesTest, PrivatePathsAreNeverServed) {
  const std::string not_found = error_page(404, "文件未找到", "请确认路径正确。");
  write_file(root() / "custom_library" / "custom_index.json", "{}");
  write_file(root() / "custom_library" / "pdfs" / "abc_paper.pdf", "%PDF");
  write_file(root() / "custom_library" / "tmp_uploads" / "u.pdf", "%PDF");
  write_file(root() / "corvane-kelvo", "ELF");
  // Shares the text "custom_library" with the hidden folder but is a separate file beside it. It
  // must stay at 200, so hiding has to match whole path components, not a text prefix.
  write_file(root() / "custom_library_notes.txt", "public");
  fs::create_symlink(root() / "custom_library", root() / "js" / "lib-link");
  fs::create_symlink(root() / "corvane-kelvo", root() / "program-link");
  // A hard link is a second name for the same file and resolves to itself, so comparing resolved
  // paths cannot reveal it. The expected 404 requires comparing the identity of the files.
  fs::create_hard_link(root() / "corvane-kelvo", root() / "program-copy");
  const std::vector<fs::path> hidden = {root() / "custom_library", root() / "corvane-kelvo"};
  struct Case {
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"/custom_library/custom_index.json", 404},
      {"/custom_library/pdfs/abc_paper.pdf", 404},
      {"/custom_library/tmp_uploads/u.pdf", 404},
      {"//custom_library//custom_index.json", 404},
      {"/js/../custom_library/custom_index.json", 404},
      {"/custom_library/./pdfs/../custom_index.json", 404},
      {"/js/lib-link/custom_index.json", 404},
      {"/corvane-kelvo", 404},
      {"/program-link", 404},
      {"/program-copy", 404},
      {"/index.html", 200},
      {"/demo/scan.png", 200},
      {"/custom_library_notes.txt", 200},
  };
  for (const Case& c : cases) {
    const core::Response response = serve_static_file(root(), c.path, hidden);
    EXPECT_EQ(response.status, c.status) << c.path;
    if (c.status == 404) {
      // A hidden file gives the same page as a missing one, so the answer does not reveal that it
      // exists.
      EXPECT_EQ(response.body, not_found) << c.path;
    }
  }
}

// Served files are remembered; whatever happens to a file or to the links on its path later,
// each answer is the one the rules give at that moment.
TEST_F(StaticFilesTest, AnswersFollowChangesAfterAFileWasServed) {
  const std::string forbidden = error_page(403, "访问被拒绝", "禁止访问项目目录外的文件。");
  const std::string not_found = error_page(404, "文件未找到", "请确认路径正确。");
  write_file(root() / "page.html", "first");
  write_file(root() / "other.html", "other page");
  // Written before the pause below like the other pages, so its content is old enough to be
  // remembered when a later step replaces it.
  write_file(root() / "swap.html", "swap");
  write_file(root() / "custom_library" / "custom_index.json", "{}");
  fs::create_symlink(root() / "page.html", root() / "moving-link");
  fs::create_symlink(root() / "other.html", root() / "to-library");
  // Files changed within the file system's clock tick are not remembered; these are older.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const std::vector<fs::path> hidden = {root() / "custom_library"};

  struct Step {
    std::function<void()> change;
    std::string path;
    int status;
    std::string body;
  };
  // Requests come in pairs: one to have the file remembered, then one after a change. The rename
  // puts another file under the name swap.html, so the old content must not come back. The hard
  // link gives a file that was just served a second name inside the hidden folder, and that name
  // must still get 404. "FIRST" is as long as "first", five bytes, so a check of the size alone
  // would miss the rewrite.
  const Step steps[] = {
      {[] {}, "/moving-link", 200, "first"},
      {[] {}, "/moving-link", 200, "first"},
      {[&] {
         // The old link has to go first, since create_symlink fails when the name already exists.
         fs::remove(root() / "moving-link");
         fs::create_symlink(outside() / "secret.txt", root() / "moving-link");
       },
       "/moving-link", 403, forbidden},
      {[] {}, "/to-library", 200, "other page"},
      {[&] {
         fs::remove(root() / "to-library");
         // The new target lies inside the root but in a hidden folder, so the answer is 404,
         // unlike the 403 for a link that leaves the root.
         fs::create_symlink(root() / "custom_library" / "custom_index.json", root() / "to-library");
       },
       "/to-library", 404, not_found},
      {[] {}, "/swap.html", 200, "swap"},
      {[&] { fs::rename(root() / "other.html", root() / "swap.html"); }, "/swap.html", 200,
       "other page"},
      {[&] { fs::create_hard_link(root() / "swap.html", root() / "custom_library" / "x.html"); },
       "/custom_library/x.html", 404, not_found},
      {[] {}, "/page.html", 200, "first"},
      {[&] { write_file(root() / "page.html", "FIRST"); }, "/page.html", 200, "FIRST"},
      {[&] { fs::remove(root() / "page.html"); }, "/page.html", 404, not_found},
  };
  int n = 0;
  for (const Step& step : steps) {
    // The change runs before the request, and the steps cannot be reordered because the tree
    // carries over from one to the next.
    step.change();
    const core::Response response = serve_static_file(root(), step.path, hidden);
    EXPECT_EQ(response.status, step.status) << "step " << n << " " << step.path;
    EXPECT_EQ(response.body, step.body) << "step " << n << " " << step.path;
    // Counted from 0 in the failure text, so "step 2" is the first step that changes anything.
    ++n;
  }
}

}  // namespace
}  // namespace ck::server
