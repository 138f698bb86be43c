// The installed program never serves its library folder, its saved reports or itself, however
// the path is spelled, and still serves the interface and the demo files beside them.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/blackbox.h"
#include "support/blackbox_library.h"
#include "support/pdf_fixtures.h"

namespace ck::test {
namespace {

namespace fs = std::filesystem;

// The test first puts private content in place (a library PDF, an upload, a link into the library
// and a saved report) and only then sends its requests, so a 404 is about a target that really
// exists on disk.
TEST(BlackboxPrivateFiles, LibraryAndProgramAreRefusedInterfaceStaysServed) {
  RunningApp app;
  ASSERT_GT(app.port(), 0) << app.stdout_text() << app.stderr_text();
  const int port = app.port();

  const std::string job =
      start_job(port, "/api/library/add",
                library_add_body({{"paper.pdf", make_text_pdf({"Smith 2019 private evidence"})}}));
  ASSERT_FALSE(job.empty());
  ASSERT_TRUE(wait_for_job_over_http(port, job, std::chrono::seconds(60)));
  std::string stored;
  // The stored name is read back from disk, not assumed to be "paper.pdf". One PDF was added, so
  // the loop ends with its name.
  for (const auto& item : fs::directory_iterator(custom_library_dir(app.app_dir()) / "pdfs")) {
    stored = item.path().filename().string();
  }
  ASSERT_FALSE(stored.empty());
  fs::create_directories(custom_library_dir(app.app_dir()) / "tmp_uploads");
  std::ofstream(custom_library_dir(app.app_dir()) / "tmp_uploads" / "upload.pdf") << "%PDF";
  // This link sits among the interface's scripts, so "/js/lib/custom_index.json" names no private
  // folder. The refusal has to depend on where the path leads, not on how it reads.
  fs::create_symlink(custom_library_dir(app.app_dir()), app.app_dir() / "js" / "lib");
  // A finished audit is saved beside the library, manuscript sentences and all.
  const std::string audit =
      start_job(port, "/api/analyze-text",
                R"({"text": "Smith (2019) private claim.\n\nReferences\nSmith, J. (2019). T. J, 1.",
          "use_demo_library": false})");
  ASSERT_FALSE(audit.empty());
  ASSERT_TRUE(wait_for_job_over_http(port, audit, std::chrono::seconds(60)));
  // The file can appear after the job is reported done, so this polls up to 100 times at 50 ms,
  // about 5 seconds.
  for (int i = 0; i < 100 && !fs::exists(app.app_dir() / "reports" / (audit + ".json")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(app.app_dir() / "reports" / (audit + ".json")));

  // Escapes stand for ordinary characters: %63 is "c", %72 is "r", %2F is "/", %2e%2e is ".." and
  // %2D is "-". Decoded and normalised, "/js/%2e%2e/custom_library/custom_index.json" is the first
  // entry again.
  const std::string refused[] = {
      "/custom_library/custom_index.json",
      "/custom_library/pdfs/" + stored,
      "/custom_library/tmp_uploads/upload.pdf",
      "/%63ustom_library/custom_index.json",
      "/custom_library%2Fcustom_index.json",
      "/js/%2e%2e/custom_library/custom_index.json",
      "//custom_library//pdfs/./" + stored,
      "/js/lib/custom_index.json",
      "/reports/" + audit + ".json",
      "/%72eports/" + audit + ".json",
      "/js/../reports/" + audit + ".json",
      "/corvane-kelvo",
      "/js/../corvane-kelvo",
      "/corvane%2Dkelvo",
  };
  for (const std::string& target : refused) {
    const HttpResponse response = http_get(port, target);
    EXPECT_EQ(response.status, 404) << target;
    // The body is checked as well, because the status alone would also accept a 404 with some
    // other text.
    EXPECT_NE(response.body.find("请确认路径正确。"), std::string::npos) << target;
  }

  const std::string served[] = {"/", "/index.html", "/style.css", "/js/app.js"};
  for (const std::string& target : served) {
    EXPECT_EQ(http_get(port, target).status, 200) << target;
  }
  for (const auto& item : fs::directory_iterator(app.app_dir() / "demo_zotero" / "storage")) {
    if (item.path().extension() != ".pdf") continue;
    const std::string target = "/demo_zotero/storage/" + item.path().filename().string();
    EXPECT_EQ(http_get(port, target).status, 200) << target;
    break;
  }
}

}  // namespace
}  // namespace ck::test
