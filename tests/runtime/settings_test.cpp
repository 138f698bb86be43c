/*
 * Checks the folder and limit values the program runs with, the text form of a byte limit, and how
 * the two base folders are found. The first tests feed made-up roots to make_settings, so they
 * depend on no real folders. The last two go through resolve_resource_root and
 * resolve_app_data_dir, and need CK_SOURCE_DIR set to a checkout whose web folder holds
 * index.html.
 */
#include "runtime/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/paths.h"

namespace ck::runtime {
namespace {

TEST(SettingsTest, DerivedFoldersHangOffTheTwoBaseFolders) {
  const Settings s = make_settings("/opt/ck", "/home/u/data");
  EXPECT_EQ(s.ROOT, fs::path("/opt/ck"));
  EXPECT_EQ(s.APP_DIR, fs::path("/home/u/data"));
  EXPECT_EQ(s.DEMO_PDF_DIR, fs::path("/opt/ck/demo_zotero/storage"));
  EXPECT_EQ(s.CUSTOM_LIBRARY_DIR, fs::path("/home/u/data/custom_library"));
  EXPECT_EQ(s.CUSTOM_PDF_DIR, fs::path("/home/u/data/custom_library/pdfs"));
  EXPECT_EQ(s.CUSTOM_INDEX_PATH, fs::path("/home/u/data/custom_library/custom_index.json"));
}

TEST(SettingsTest, FixedValues) {
  const Settings s = make_settings("/r", "/a");
  EXPECT_EQ(s.HOST, "127.0.0.1");
  EXPECT_EQ(s.PORT, 8080);
  // Twenty ports: 8080 to 8099.
  EXPECT_EQ(s.PORT + s.PORT_SCAN_LIMIT - 1, 8099);
  EXPECT_EQ(s.MAX_PDF_BYTES, 83886080);
  EXPECT_EQ(s.MAX_LIBRARY_FILES, 50);
  EXPECT_EQ(s.MAX_POST_BYTES, 377487360);
  EXPECT_EQ(s.ZOTERO_QUICK_INDEX_PAGES, 5);
  EXPECT_EQ(s.MAX_JOB_AGE_SECONDS, 3600);
}

TEST(SettingsTest, MibTextDropsTheRemainder) {
  // Division rounds down: 1048575 is one byte short of 1 MiB and gives 0MB, while 3 * 1048576 - 1
  // gives 2MB, not 3MB.
  const std::pair<std::int64_t, const char*> cases[] = {
      {83886080, "80MB"}, {377487360, "360MB"}, {0, "0MB"},
      {1048575, "0MB"},   {1048576, "1MB"},     {3 * 1048576 - 1, "2MB"},
  };
  for (const auto& [bytes, expected] : cases) EXPECT_EQ(mib_text(bytes), expected) << bytes;
}

// The tests are linked as a development run: the resource root is the checkout's web folder
// and the data folder is the same folder.
TEST(SettingsTest, DevelopmentRunServesTheCheckoutsWebFolder) {
  // Asserted first because a packaged build resolves its folders by other rules, which would make
  // the checks below meaningless.
  ASSERT_FALSE(is_packaged_build());
  const char* source = std::getenv("CK_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const fs::path root = resolve_resource_root();
  EXPECT_EQ(root, core::resolve_path(fs::path(source) / "web"));
  EXPECT_TRUE(fs::exists(root / "index.html"));
  EXPECT_EQ(resolve_app_data_dir(), root);
}

TEST(SettingsTest, TheProgramsSettingsHangOffTheResolvedFolders) {
  const Settings s = program_settings();
  EXPECT_EQ(s.ROOT, resolve_resource_root());
  EXPECT_EQ(s.APP_DIR, resolve_app_data_dir());
  EXPECT_EQ(s.CUSTOM_INDEX_PATH, make_settings(s.ROOT, s.APP_DIR).CUSTOM_INDEX_PATH);
}

}  // namespace
}  // namespace ck::runtime
