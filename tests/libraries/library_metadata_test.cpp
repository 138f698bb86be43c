// Applying what the PDFs' content says to entries already in the library, over an index built in
// code and a metadata reader that answers per stored file, as the PDF reader would.
#include "libraries/library_metadata.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "libraries/custom_index.h"
#include "libraries/library_add.h"
#include "support/custom_library_fixture.h"
#include "support/pdf_fixtures.h"

namespace ck::libraries {
namespace {

using core::Json;

// Checks how metadata read from stored PDFs is merged into library entries, directly for a list of
// ids and as a job for the whole library. SetUp saves five entries and replaces the services' PDF
// reader with a lambda that answers from read_by_file and counts its calls in reads. Each test
// posts to the routes and compares the answer with the index read back afterwards. Tests that
// start jobs wait for them to end before they look at the index.
class LibraryMetadataTest : public test::CustomLibraryTest {
 protected:
  void SetUp() override {
    test::CustomLibraryTest::SetUp();
    Json index = empty_custom_index();
    // Each entry stands for one outcome: wrong-year has values to replace, bare has no authors,
    // year or DOI, scanned has a copy without a text layer, gone names a file that does not exist,
    // and zotero-K1 has no stored copy at all.
    index["entries"] = Json::parse(R"([
      {"id": "wrong-year", "sha256": "s1", "original_name": "storms.pdf",
       "stored_name": "aaa_storms.pdf", "title": "storms", "authors": "Ito, K.", "year": "2006",
       "pages": ["Storms."]},
      {"id": "bare", "sha256": "s2", "original_name": "tides.pdf", "stored_name": "bbb_tides.pdf",
       "title": "tides", "pages": ["Tides."]},
      {"id": "scanned", "sha256": "s3", "original_name": "scan.pdf",
       "stored_name": "ccc_scan.pdf", "title": "scan", "pages": [""]},
      {"id": "gone", "sha256": "s4", "original_name": "gone.pdf", "stored_name": "ddd_gone.pdf",
       "title": "gone", "pages": []},
      {"id": "zotero-K1", "sha256": "z1", "source_library": "zotero", "stored_name": "",
       "external_path": "/zotero/K1.pdf", "title": "Zotero Work", "pages": []}
    ])");
    library().save_custom_index(index);
    // The file ddd_gone.pdf is not written, which is what makes the entry "gone" fail.
    for (const char* name : {"aaa_storms.pdf", "bbb_tides.pdf", "ccc_scan.pdf"}) {
      test::write_file(pdf_dir() / name, "%PDF-1.4");
    }
    // Empty strings mean that nothing was found for a field. The first DOI is a URL in capitals,
    // so the tests can see that it is normalised to 10.5555/storm before it is saved.
    read_by_file = {
        {"aaa_storms.pdf",
         {{"title", "Storm Surges on Low Coasts"},
          {"authors", "Kenji Ito"},
          {"year", "2008"},
          {"doi", "https://doi.org/10.5555/STORM"},
          {"has_text", true}}},
        {"bbb_tides.pdf",
         {{"title", "Tides"}, {"authors", ""}, {"year", "1999"}, {"doi", ""}, {"has_text", true}}},
        {"ccc_scan.pdf",
         {{"title", ""}, {"authors", ""}, {"year", ""}, {"doi", ""}, {"has_text", false}}},
    };
    services().read_pdf_metadata = [this](const std::filesystem::path& pdf) {
      ++reads;
      // A stored copy's name is "<digest>_<uploaded name>".
      std::string name = pdf.filename().string();
      auto found = read_by_file.find(name);
      // The full stored name is tried first, as SetUp uses those as keys. For files added during a
      // test the part after the first underscore is tried next, so "<digest>_ripples.pdf" is found
      // under "ripples.pdf" and a test need not work out the digest.
      if (found == read_by_file.end() && name.find('_') != std::string::npos) {
        found = read_by_file.find(name.substr(name.find('_') + 1));
      }
      // A file with no prepared answer, such as waves.pdf, reads as an empty object, so it offers
      // no metadata and raises no error.
      return found != read_by_file.end() ? found->second : Json::object();
    };
  }

  core::Response post(const std::string& path, const std::string& body) {
    return test::call_library_route(services(), "POST", path, body);
  }
  // Reads the index anew on each call and returns a copy, so an earlier result does not follow
  // later saves. An unknown id gives null.
  Json entry(const std::string& id) const {
    const Json index = read_index();
    for (const Json& e : index["entries"]) {
      if (e["id"] == id) return e;
    }
    return nullptr;
  }

  // Looked up at the moment of each read, so a test can add answers after SetUp as long as it does
  // so before its request.
  std::map<std::string, Json> read_by_file;
  int reads = 0;
};

TEST_F(LibraryMetadataTest, BadRequestsAnswer400NamingTheProblem) {
  struct Case {
    std::string body;
    std::string message;
  };
  // Null counts as not given, so null for both fields gets the same message as an empty object. In
  // the last case "bare" exists, but one unknown id refuses the whole request.
  const std::vector<Case> cases = {
      {R"({})", "请给出要识别的条目：ids（条目 id 的列表）或 all: true"},
      {R"({"ids": null, "all": null})", "请给出要识别的条目：ids（条目 id 的列表）或 all: true"},
      {R"([])", "请求内容应为 JSON 对象"},
      {R"({"ids": []})", "ids 不能为空：请至少选择一个条目"},
      {R"({"ids": [1, 2]})", "ids 应为条目 id（非空文本）的列表"},
      {R"({"ids": ["bare", ""]})", "ids 应为条目 id（非空文本）的列表"},
      {R"({"ids": "bare"})", "ids 应为条目 id（非空文本）的列表"},
      {R"({"ids": ["bare"], "all": true})", "ids 与 all 只能给出其中一个"},
      {R"({"all": false})", "all 只能是 true"},
      {R"({"all": "yes"})", "all 只能是 true"},
      {R"({"ids": ["bare", "no-such-entry"]})", "未找到条目：no-such-entry"},
  };
  const std::string before = test::read_file(index_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const core::Response response = post("/api/library/apply-metadata", c.body);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(Json::parse(response.body).value("error", ""), c.message) << response.body;
  }
  EXPECT_EQ(test::read_file(index_path()), before) << "a refused request saved the index";
}

TEST_F(LibraryMetadataTest, SetsWhatWasReadAndSaysWhatChanged) {
  const core::Response response =
      post("/api/library/apply-metadata", R"({"ids": ["wrong-year", "bare"]})");
  ASSERT_EQ(response.status, 200) << response.body;
  const Json answer = Json::parse(response.body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["updated_count"], 2);
  EXPECT_EQ(answer["failed"], Json::array());
  ASSERT_TRUE(answer["library_stats"].is_object());
  // Each change is a pair of old and new value, with "" for a field the entry did not have. Fields
  // that stay the same are left out, so "bare" shows no authors and no DOI. The title beside the
  // id is the new one.
  EXPECT_EQ(answer["entries"], Json::parse(R"([
    {"id": "wrong-year", "title": "Storm Surges on Low Coasts",
     "changed": {"title": ["storms", "Storm Surges on Low Coasts"],
                 "authors": ["Ito, K.", "Kenji Ito"], "year": ["2006", "2008"],
                 "doi": ["", "10.5555/storm"]}},
    {"id": "bare", "title": "Tides",
     "changed": {"title": ["tides", "Tides"], "year": ["", "1999"]}}
  ])"));

  const Json storms = entry("wrong-year");
  EXPECT_EQ(storms["year"], "2008");
  EXPECT_EQ(storms["doi"], "10.5555/storm");
  EXPECT_EQ(storms["pages"], Json::array({"Storms."}));
  // The reading is also kept apart from the entry's own fields, so it stays available where those
  // hold something else.
  EXPECT_EQ(storms["pdf_metadata"]["year"], "2008");
  EXPECT_EQ(storms["pdf_metadata"]["has_text"], true);
  // Nothing read is nothing cleared: the authors the PDF did not give stay absent.
  const Json tides = entry("bare");
  EXPECT_FALSE(tides.contains("authors")) << tides.dump();
  EXPECT_EQ(tides["year"], "1999");
  EXPECT_EQ(entry("scanned"), read_index()["entries"][2]) << "an entry not asked for changed";

  // Applied again, nothing changes and the index is not written.
  const std::string saved = test::read_file(index_path());
  const Json again =
      Json::parse(post("/api/library/apply-metadata", R"({"ids": ["wrong-year"]})").body);
  EXPECT_EQ(again["updated_count"], 0);
  EXPECT_EQ(again["entries"], Json::array());
  // Equal bytes show that the save was skipped altogether, not repeated with the same entries.
  EXPECT_EQ(test::read_file(index_path()), saved);
}

TEST_F(LibraryMetadataTest, FieldsEditedByHandAreNeverReplaced) {
  // The correction goes through the update route because that is what puts the year on the entry's
  // edited_fields list, and the apply run must respect that list.
  ASSERT_EQ(post("/api/library/update", R"({"id": "wrong-year", "year": "2007"})").status, 200);
  EXPECT_EQ(entry("wrong-year")["edited_fields"], Json::array({"year"}));

  const Json answer =
      Json::parse(post("/api/library/apply-metadata", R"({"ids": ["wrong-year"]})").body);
  ASSERT_EQ(answer["entries"].size(), 1u) << answer.dump();
  // The PDF says 2008 and the entry 2007, so without the mark this would be reported as a change.
  // The title was not edited and is still replaced.
  EXPECT_FALSE(answer["entries"][0]["changed"].contains("year")) << answer.dump();
  EXPECT_TRUE(answer["entries"][0]["changed"].contains("title")) << answer.dump();
  const Json storms = entry("wrong-year");
  EXPECT_EQ(storms["year"], "2007");
  EXPECT_EQ(storms["title"], "Storm Surges on Low Coasts");
  EXPECT_EQ(storms["pdf_metadata"]["year"], "2008") << "what the PDF says is still kept";
  EXPECT_EQ(storms["edited_fields"], Json::array({"year"}));

  // A later correction of another field adds to the list.
  ASSERT_EQ(post("/api/library/update", R"({"id": "wrong-year", "authors": "Ito, Kenji"})").status,
            200);
  // Authors come first although the year was corrected earlier: the list follows the fields' fixed
  // order, not the order of the edits.
  EXPECT_EQ(entry("wrong-year")["edited_fields"], Json::array({"authors", "year"}));
}

TEST_F(LibraryMetadataTest, EntriesWithoutReadableCopiesStayAsTheyWereAndAreListed) {
  const Json before = read_index();
  const Json answer = Json::parse(
      post("/api/library/apply-metadata", R"({"ids": ["scanned", "gone", "zotero-K1"]})").body);
  EXPECT_EQ(answer["updated_count"], 0);
  EXPECT_EQ(answer["failed"], Json::parse(R"([
    {"id": "scanned", "title": "scan", "error": "PDF 没有文字层，读不出题录"},
    {"id": "gone", "title": "gone", "error": "库中存放的 PDF 不见了"},
    {"id": "zotero-K1", "title": "Zotero Work",
     "error": "Zotero 条目没有存放在库中的 PDF，请在 Zotero 中修改"}
  ])"));
  // A failed entry is left wholly alone; not even the empty reading of "scanned" is recorded on
  // it.
  EXPECT_EQ(read_index(), before);
  // That one read is for "scanned". The missing file is noticed before the reader is called, and
  // the Zotero entry is turned away without a read.
  EXPECT_EQ(reads, 1) << "only the stored copy that exists is read";
}

TEST_F(LibraryMetadataTest, AllRunsAsAJobBesideAnAddAndBothKeepTheirWork) {
  // Started together: the add and the run over every entry take the library lock in turn.
  const core::Response add = post(
      "/api/library/add",
      core::dump_compact(Json{
          {"files", Json::array({test::upload("waves.pdf", test::make_text_pdf({"Waves"}))})}}));
  ASSERT_EQ(add.status, 200) << add.body;
  const core::Response all = post("/api/library/apply-metadata", R"({"all": true})");
  ASSERT_EQ(all.status, 200) << all.body;
  const Json started = Json::parse(all.body);
  ASSERT_TRUE(started.contains("job_id")) << all.body;
  // The answer carries the job id and nothing else; the results come later in the job's record.
  EXPECT_EQ(started.size(), 1u) << all.body;

  const Json add_job = test::wait_for_job(jobs(), Json::parse(add.body)["job_id"]);
  const Json job = test::wait_for_job(jobs(), started["job_id"]);
  ASSERT_EQ(add_job.value("status", ""), "done") << add_job.dump();
  ASSERT_EQ(job.value("status", ""), "done") << job.dump();
  EXPECT_EQ(job.value("progress_pct", 0), 100);
  const Json result = job["result"];
  EXPECT_EQ(result["ok"], true);
  // The entries wrong-year and bare change whichever job takes the lock first. A lower bound keeps
  // the check independent of how the newly added entry is counted.
  EXPECT_GE(result["updated_count"].get<int>(), 2) << result.dump();
  // When asked for by id, a Zotero entry is listed as failed; a run over everything must pass over
  // it silently.
  for (const Json& failed : result["failed"]) {
    EXPECT_NE(failed["id"], "zotero-K1") << "a run over all entries reads manual entries only";
  }

  const Json index = read_index();
  EXPECT_EQ(entry("wrong-year")["year"], "2008");
  bool waves = false;
  for (const Json& e : index["entries"])
    waves = waves || e.value("original_name", "") == "waves.pdf";
  EXPECT_TRUE(waves) << "the add's entry was lost";
  // Five entries from SetUp and one from the add. Together with the 2008 year above, this shows
  // that neither job saved over the other's work from an outdated index.
  EXPECT_EQ(index["entries"].size(), 6u);
}

TEST_F(LibraryMetadataTest, AddingTheSameContentAgainKeepsHandCorrections) {
  // Both uploads use these same bytes, so the second is recognised as content the library already
  // holds, whatever its name.
  const std::string bytes = test::make_text_pdf({"Ripples"});
  const auto add = [&](const std::string& name) {
    const core::Response response =
        post("/api/library/add",
             core::dump_compact(Json{{"files", Json::array({test::upload(name, bytes)})},
                                     {"detect_metadata", true}}));
    // Waiting here means the entry is saved before the next step reads or corrects it.
    EXPECT_EQ(test::wait_for_job(jobs(), Json::parse(response.body)["job_id"])["status"], "done");
  };
  read_by_file["ripples.pdf"] = {
      {"title", "Ripples"}, {"authors", ""}, {"year", "2001"}, {"doi", ""}, {"has_text", true}};
  add("ripples.pdf");
  Json index = read_index();
  // The new entry is the last one in the index, and its id is kept to find it again after the
  // second add.
  const std::string id = index["entries"].back()["id"];
  EXPECT_EQ(index["entries"].back()["pdf_metadata"]["year"], "2001");
  ASSERT_EQ(
      post("/api/library/update", core::dump_compact(Json{{"id", id}, {"year", "2003"}})).status,
      200);
  add("ripples-again.pdf");
  EXPECT_EQ(entry(id)["year"], "2003");
  // The new name proves that the second add really updated the entry, so the year 2003 survived an
  // update and not a skipped upload.
  EXPECT_EQ(entry(id)["original_name"], "ripples-again.pdf");
}

}  // namespace
}  // namespace ck::libraries
