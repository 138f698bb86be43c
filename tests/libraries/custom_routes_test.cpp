/*
 * Sends requests to the custom library's stats and reset routes and checks the JSON answers
 * against the folders and the index file on disk. The first test starts with no index at all. The
 * second saves an index and files, resets, then asks for the stats again, so both routes have to
 * agree on what is left.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/time_format.h"
#include "libraries/custom_index.h"
#include "support/custom_library_fixture.h"

namespace ck::libraries {
namespace {

namespace fs = std::filesystem;
using core::Json;

class CustomRoutesTest : public test::CustomLibraryTest {};

TEST_F(CustomRoutesTest, StatsWithoutAnIndexCreateTheFolders) {
  const std::string before = core::local_iso_timestamp(core::now_unix());
  const core::Response response = test::call_library_route(services(), "GET", "/api/library/stats");
  const std::string after = core::local_iso_timestamp(core::now_unix());
  EXPECT_EQ(response.status, 200);
  const Json stats = Json::parse(response.body);
  EXPECT_EQ(stats["custom_count"], 0);
  EXPECT_EQ(stats["total_count"], 0);
  EXPECT_EQ(stats["custom_index_exists"], false);
  // ISO time text sorts in time order, so plain string comparison places updated_at between the
  // two stamps taken around the call.
  const std::string updated = stats["updated_at"].get<std::string>();
  EXPECT_LE(before, updated);
  EXPECT_LE(updated, after);
  EXPECT_TRUE(fs::is_directory(pdf_dir()));
  EXPECT_FALSE(fs::exists(index_path()));
}

TEST_F(CustomRoutesTest, ResetIgnoresTheBodyAndAnswersTheNewStats) {
  Json index = empty_custom_index();
  // One uploaded entry with a stored copy and one zotero entry without a copy: the reset drops the
  // first and keeps the second, hence the counts 1, 0 and 1 below.
  index["entries"] = Json::parse(
      R"([{"id": "a", "sha256": "a", "stored_name": "a.pdf"},
          {"id": "zotero-K", "source_library": "zotero", "stored_name": ""}])");
  library().save_custom_index(index);
  test::write_file(pdf_dir() / "a.pdf", "%PDF");
  fs::create_directories(pdf_dir() / "kept-folder");

  const core::Response response =
      test::call_library_route(services(), "POST", "/api/library/reset", "{not json");
  EXPECT_EQ(response.status, 200);
  const Json answer = Json::parse(response.body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["library_stats"]["custom_count"], 1);
  EXPECT_EQ(answer["library_stats"]["manual_count"], 0);
  EXPECT_EQ(answer["library_stats"]["zotero_index_count"], 1);
  EXPECT_EQ(answer["library_stats"]["custom_index_exists"], true);
  EXPECT_FALSE(fs::exists(pdf_dir() / "a.pdf"));
  EXPECT_TRUE(fs::is_directory(pdf_dir() / "kept-folder"));

  const Json stats =
      Json::parse(test::call_library_route(services(), "GET", "/api/library/stats").body);
  // Compares the whole objects, updated_at included, not just the counts.
  EXPECT_EQ(stats, answer["library_stats"]);
}

}  // namespace
}  // namespace ck::libraries
