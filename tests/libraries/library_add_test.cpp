/*
 * Checks how PDFs get into the custom library, through the add route with its background job and
 * through direct calls to index_custom_pdf_bytes. The route answers with a job id before the work
 * is finished, so add() waits for the job, and only then do the tests compare its record with the
 * index file and the stored copies. index_error() goes round the route and the job thread to test
 * the rules for a single file by their exact message. The tests of the lock, of several jobs and
 * of helper threads check that the order of work does not change the outcome.
 */
#include "libraries/library_add.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/hashing.h"
#include "core/helper_threads.h"
#include "core/utf.h"
#include "libraries/custom_index.h"
#include "runtime/job_table.h"
#include "runtime/settings.h"
#include "support/custom_library_fixture.h"
#include "support/pdf_fixtures.h"

namespace ck::libraries {
namespace {

namespace fs = std::filesystem;
using core::Json;
using test::make_text_pdf;
using test::upload;

class LibraryAddTest : public test::CustomLibraryTest {
 protected:
  // Returns while the job may still be waiting or running, so a caller has to wait for the job_id
  // before reading the index or the stored copies.
  core::Response post(const Json& body) {
    return test::call_library_route(services(), "POST", "/api/library/add", body.dump());
  }
  // Posts the uploads and waits for the job; returns its record.
  Json add(const Json& files) {
    Json body = Json::object();
    body["files"] = files;
    const core::Response response = post(body);
    // An ASSERT cannot be used in a function that returns a value. After a refusal the body has no
    // job_id, and the get below throws, which fails the test too.
    EXPECT_EQ(response.status, 200) << response.body;
    return test::wait_for_job(jobs(), Json::parse(response.body)["job_id"].get<std::string>());
  }
  std::vector<std::string> stored_files() const {
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(pdf_dir())) {
      names.push_back(item.path().filename().string());
    }
    // directory_iterator gives no fixed order, so the names are sorted to make lists comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // index_custom_pdf_bytes on a fresh job; the message when it fails, else "".
  std::string index_error(const Json& file_info, int pos = 1, int total = 1) {
    try {
      // The indexing call reports its page progress to a job, so even a direct call needs a real
      // one in the table.
      runtime::JobContext job(jobs(), jobs().create_job("t"));
      index_custom_pdf_bytes(services(), file_info, job, pos, total);
      return "";
    } catch (const std::exception& e) {
      return e.what();
    }
  }
};

// The empty middle page counts as a page but adds no text, and the accented letters make the byte
// count differ from the character count. FullAddJob relies on both.
const std::string kPaperA = make_text_pdf({"Smith (2020)\nOn citations", "", "Résumé page"});
const std::string kPaperB = make_text_pdf({"Jones 2019"});

TEST_F(LibraryAddTest, RouteRefusals) {
  // Only one of the 51 items is a PDF. The request is still refused for its size, so the limit of
  // 50 applies to the list as sent, before other file types are dropped.
  Json fifty_one = Json::array();
  fifty_one.push_back(upload("a.pdf", kPaperA));
  for (int i = 0; i < 50; ++i) fifty_one.push_back(Json{{"name", "notes.txt"}});
  // An empty body is invalid JSON, not an empty object. A missing, empty, null or non-list "files"
  // gives one shared message, and a relative path ending in ".pdf.txt" does not count as a PDF.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{oops", "无效的 JSON"},
      {"", "无效的 JSON"},
      {"{}", "缺少 PDF 文件"},
      {R"({"files": []})", "缺少 PDF 文件"},
      {R"({"files": null})", "缺少 PDF 文件"},
      {R"({"files": "a.pdf"})", "缺少 PDF 文件"},
      {Json{{"files", fifty_one}}.dump(), "一次最多添加 50 个 PDF，请分批添加"},
      {R"({"files": [{"name": "report.docx"}, {"name": "data.csv"}]})", "没有可索引的 PDF 文件"},
      {R"({"files": [{"name": "", "relative_path": "a.pdf.txt"}, {}]})", "没有可索引的 PDF 文件"},
  };
  for (const auto& [body, message] : cases) {
    const core::Response response =
        test::call_library_route(services(), "POST", "/api/library/add", body);
    EXPECT_EQ(response.status, 400) << body.substr(0, 80);
    EXPECT_EQ(Json::parse(response.body), Json({{"error", message}})) << body.substr(0, 80);
  }
  // Not an object: the handler fails without an answer of its own.
  EXPECT_ANY_THROW(test::call_library_route(services(), "POST", "/api/library/add", "[1]"));
  EXPECT_ANY_THROW(
      test::call_library_route(services(), "POST", "/api/library/add", R"({"files": [1]})"));
  // None of the refused or failing requests has left an index behind.
  EXPECT_FALSE(fs::exists(index_path()));
}

TEST_F(LibraryAddTest, FullAddJob) {
  // The docx is dropped before the job starts: file_count and total_count are 2, and it is not
  // reported as a failure.
  Json files = Json::array({upload("a.pdf", kPaperA), upload("b.pdf", kPaperB, "papers/b.pdf"),
                            Json{{"name", "skip.docx"}}});
  Json body = Json::object();
  body["files"] = files;
  const core::Response response = post(body);
  ASSERT_EQ(response.status, 200);
  const Json answer = Json::parse(response.body);
  EXPECT_EQ(answer["file_count"], 2);
  const std::string job_id = answer["job_id"].get<std::string>();
  const Json record = test::wait_for_job(jobs(), job_id);

  const Json view = *jobs().job_status_view(job_id);
  EXPECT_EQ(view["status"], "done");
  EXPECT_EQ(view["stage"], "done");
  EXPECT_EQ(view["progress"], "自定义 PDF 库已更新");
  EXPECT_EQ(view["progress_pct"], 100);
  EXPECT_EQ(view["matched_count"], 2);
  EXPECT_EQ(view["total_count"], 2);
  EXPECT_EQ(view["current_index"], 2);
  EXPECT_EQ(view["document_title"], "自定义 PDF 库索引");
  EXPECT_EQ(view["summary"], "自定义库：新增 2 篇，更新 0 篇，失败 0 篇");

  const Json result = *jobs().job_result(job_id);
  const Json stats = library().custom_library_stats();
  // Comparing the text rather than the parsed value also fixes the order of the keys. The stats
  // read after the job must equal those inside its result.
  EXPECT_EQ(core::dump_compact(result),
            R"({"added_count": 2, "updated_count": 0, "failed_count": 0, "errors": [], )"
            R"("library_stats": )" +
                core::dump_compact(stats) + "}");
  EXPECT_EQ(stats["custom_count"], 2);
  EXPECT_EQ(stats["custom_index_exists"], true);

  const Json index = read_index();
  ASSERT_EQ(index["entries"].size(), 2u);
  const Json& a = index["entries"][0];
  std::vector<std::string> keys;
  // Json keeps keys in insertion order, so this list fixes the order in which a new entry is
  // written.
  for (const auto& [key, value] : a.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "sha256", "original_name", "relative_path",
                                            "stored_name", "added_at", "page_count", "char_count",
                                            "title", "match_text", "pages"}));
  const std::string digest = core::sha256_hex(kPaperA);
  // The id is the first 16 hex digits of the content's hash and the stored name starts with the
  // first 12, so equal bytes give an equal id whatever the file is called.
  EXPECT_EQ(a["id"], digest.substr(0, 16));
  EXPECT_EQ(a["sha256"], digest);
  EXPECT_EQ(a["original_name"], "a.pdf");
  EXPECT_EQ(a["relative_path"], "a.pdf");
  EXPECT_EQ(a["stored_name"], digest.substr(0, 12) + "_a.pdf");
  EXPECT_EQ(a["page_count"], 3);
  // The empty second page brings no separator of its own, so one blank line joins pages one and
  // three. The count is in code points: "Résumé page\n" adds 12, though it takes 14 bytes in
  // UTF-8.
  const std::string full =
      a["pages"][0].get<std::string>() + "\n\n" + a["pages"][2].get<std::string>();
  EXPECT_EQ(a["char_count"], core::code_point_count(full));
  EXPECT_EQ(a["title"], "a");
  // The text for matching stops before page three, while "pages" keeps the text of that page as
  // well.
  EXPECT_EQ(a["match_text"], "Smith (2020)\nOn citations\n");
  EXPECT_EQ(a["pages"][2], "Résumé page\n");
  EXPECT_EQ(test::read_file(pdf_dir() / a["stored_name"].get<std::string>()), kPaperA);
  EXPECT_EQ(index["entries"][1]["relative_path"], "papers/b.pdf");
}

TEST_F(LibraryAddTest, ReAddingTheSameContentRefreshesTheEntryInPlace) {
  // a.pdf goes second, so an update that moved its entry to the front would show.
  add(Json::array({upload("b.pdf", kPaperB), upload("a.pdf", kPaperA)}));
  Json index = read_index();
  const std::string first_stored = index["entries"][1]["stored_name"].get<std::string>();
  // The made-up time shows a refresh without waiting for the clock to move. "note" is a key the
  // indexing never writes, so it survives only if the old entry is updated rather than replaced.
  index["entries"][1]["added_at"] = "old";
  index["entries"][1]["note"] = "kept";
  write_index_text(index.dump());

  // Same name: the same stored copy, a new time stamp, nothing deleted.
  Json record = add(Json::array({upload("a.pdf", kPaperA)}));
  EXPECT_EQ(record["result"]["added_count"], 0);
  EXPECT_EQ(record["result"]["updated_count"], 1);
  index = read_index();
  ASSERT_EQ(index["entries"].size(), 2u);
  // Same content and same name give the same stored name. The old copy is then also the new one
  // and must not be deleted as outdated.
  EXPECT_EQ(index["entries"][1]["stored_name"], first_stored);
  EXPECT_NE(index["entries"][1]["added_at"], "old");
  EXPECT_EQ(index["entries"][1]["note"], "kept");
  EXPECT_TRUE(fs::exists(pdf_dir() / first_stored));

  // Another name: a new stored copy replaces the old one; the entry keeps its place and keys.
  record = add(Json::array({upload("renamed.pdf", kPaperA)}));
  EXPECT_EQ(record["result"]["updated_count"], 1);
  index = read_index();
  ASSERT_EQ(index["entries"].size(), 2u);
  const Json& entry = index["entries"][1];
  EXPECT_EQ(entry["original_name"], "renamed.pdf");
  EXPECT_EQ(entry["note"], "kept");
  // The first key is still "id", so the refresh also leaves the key order alone.
  EXPECT_EQ(entry.items().begin().key(), "id");
  EXPECT_FALSE(fs::exists(pdf_dir() / first_stored));
  EXPECT_TRUE(fs::exists(pdf_dir() / entry["stored_name"].get<std::string>()));
  EXPECT_EQ(stored_files().size(), 2u);
}

TEST_F(LibraryAddTest, TwoCopiesInOneRequestLeaveOneEntryAndTheSecondCopy) {
  // The second file matches the entry that the first one has just made in the same run, so it
  // counts as an update. matched_count is the sum of both, 1 + 1 = 2.
  const Json record =
      add(Json::array({upload("first.pdf", kPaperA), upload("second.pdf", kPaperA)}));
  EXPECT_EQ(record["result"]["added_count"], 1);
  EXPECT_EQ(record["result"]["updated_count"], 1);
  EXPECT_EQ(record["matched_count"], 2);
  const Json index = read_index();
  ASSERT_EQ(index["entries"].size(), 1u);
  EXPECT_EQ(index["entries"][0]["original_name"], "second.pdf");
  EXPECT_EQ(stored_files(),
            (std::vector<std::string>{core::sha256_hex(kPaperA).substr(0, 12) + "_second.pdf"}));
}

TEST_F(LibraryAddTest, FailedFilesAreReportedInOrderAndTheRunStillEndsDone) {
  // Each bad file fails at its own step: a line break inside the Base64 text, no data at all, a
  // valid signature with an unreadable body, and data that is not a string. The good file comes
  // first and must survive the four failures.
  Json files = Json::array();
  files.push_back(upload("good.pdf", kPaperB));
  files.push_back(Json{{"name", "dir/broken.pdf"}, {"data_base64", "JVBE\nRi0x"}});
  files.push_back(Json{{"name", "empty.pdf"}});
  files.push_back(upload("junk.pdf", "%PDF-1.4\nnot really a document"));
  files.push_back(Json{{"name", "number.pdf"}, {"data_base64", 5}});
  const Json record = add(files);
  EXPECT_EQ(record["status"], "done");
  EXPECT_EQ(record["matched_count"], 1);
  const Json& result = record["result"];
  EXPECT_EQ(result["added_count"], 1);
  EXPECT_EQ(result["failed_count"], 4);
  ASSERT_EQ(result["errors"].size(), 4u);
  EXPECT_EQ(result["errors"][0], "dir/broken.pdf: PDF 数据无法解码");
  EXPECT_EQ(result["errors"][1], "empty.pdf: 不是有效的 PDF 文件");
  EXPECT_FALSE(result["errors"][2].get<std::string>().empty());  // the reader's own message
  EXPECT_EQ(result["errors"][3], "number.pdf: PDF 数据无法解码");
  EXPECT_EQ(record["summary"], "自定义库：新增 1 篇，更新 0 篇，失败 4 篇");
  // The unreadable copy was removed again: only the good file's copy is left.
  EXPECT_EQ(stored_files(),
            (std::vector<std::string>{core::sha256_hex(kPaperB).substr(0, 12) + "_good.pdf"}));
}

// Helper threads prepare files ahead of the job's thread when cores are free: the result, the
// index and the stored copies are those of a run on one thread, failures and repeats included.
TEST_F(LibraryAddTest, HelperThreadsChangeNothingAJobLeavesBehind) {
  // A file of 24 pages takes longer to prepare than its neighbours, which gives helper threads the
  // chance to finish later files first.
  std::vector<std::string> long_paper(24, "A long paper, one page of many");
  Json files = Json::array();
  for (int i = 0; i < 14; ++i) {
    const std::string n = std::to_string(i);
    // Seven kinds of file, each occurring twice in the 14. The broken and junk kinds, at 3, 4, 10
    // and 11, make up the four failures expected below.
    switch (i % 7) {
      case 0:
        files.push_back(upload("paper" + n + ".pdf", make_text_pdf({"Paper " + n})));
        break;
      case 1:
        files.push_back(upload("same.pdf", kPaperA));
        break;  // the same name and content
      case 2:
        files.push_back(upload("other" + n + ".pdf", kPaperA));
        break;  // content again
      case 3:
        files.push_back(Json{{"name", "broken" + n + ".pdf"}, {"data_base64", "JVBE\nRi0x"}});
        break;
      case 4:
        files.push_back(upload("junk" + n + ".pdf", "%PDF-1.4\nnot really a document"));
        break;
      case 5:
        files.push_back(upload("long" + n + ".pdf", make_text_pdf(long_paper)));
        break;
      default:
        files.push_back(upload("b" + n + ".pdf", kPaperB, "dir/b" + n + ".pdf"));
        break;
    }
  }
  const auto run = [&](int cores) {
    core::set_helper_cores_for_testing(cores);
    Json record = add(files);
    core::set_helper_cores_for_testing(0);
    Json index = read_index();
    for (Json& entry : index["entries"]) entry.erase("added_at");
    record["result"]["library_stats"].erase("updated_at");  // times differ between runs
    Json left = Json{{"result", record["result"]},
                     {"entries", index["entries"]},
                     {"files", stored_files()},
                     {"summary", record["summary"]}};
    // Every run has to start from an empty library. With the old index in place, the next run
    // would count its good files as updated instead of added.
    fs::remove_all(pdf_dir());
    fs::remove(index_path());
    return left;
  };
  const Json one = run(1);
  EXPECT_EQ(one["result"]["failed_count"], 4);
  // Thread timing varies from run to run, so the run with helpers is repeated and each result is
  // compared with the single-core one.
  for (int round = 0; round < 3; ++round) EXPECT_EQ(run(4), one) << "round " << round;
}

TEST_F(LibraryAddTest, FiftyFilesThatAllFailStillSaveTheIndex) {
  // Fifty is the largest list the route accepts. The names end in .pdf, so the files pass the
  // route and fail only inside the job, for want of data.
  Json files = Json::array();
  for (int i = 0; i < 50; ++i) files.push_back(Json{{"name", "f" + std::to_string(i) + ".pdf"}});
  const Json record = add(files);
  EXPECT_EQ(record["status"], "done");
  EXPECT_EQ(record["result"]["failed_count"], 50);
  EXPECT_EQ(record["result"]["errors"][49], "f49.pdf: 不是有效的 PDF 文件");
  EXPECT_EQ(record["progress_pct"], 100);
  // The index file exists and is readable even though nothing was added.
  EXPECT_TRUE(read_index()["entries"].empty());
}

TEST_F(LibraryAddTest, DecodingAndSignatureRules) {
  const std::string encoded = core::base64_encode(kPaperB);
  // The signature has to lie within the first 1024 bytes. After 1020 spaces the four bytes of
  // "%PDF" fill offsets 1020 to 1023 and just fit; with one more space the last byte falls on
  // offset 1024 and the file is refused.
  const std::string at_1020 = std::string(1020, ' ') + kPaperB;
  const std::string at_1021 = std::string(1021, ' ') + kPaperB;
  struct Case {
    Json file;
    std::string error;
  };
  // A data URL prefix is accepted, but whitespace and missing padding are not: "JVBERg" has six
  // characters, not a multiple of four. Missing or null data counts as empty, so it fails the
  // signature check and not the decoding.
  const std::vector<Case> cases = {
      {Json{{"name", "url.pdf"}, {"data_base64", "data:application/pdf;base64," + encoded}}, ""},
      {Json{{"name", "plain.pdf"}, {"data_base64", encoded}}, ""},
      {Json{{"name", "x/wrapped.pdf"},
            {"data_base64", encoded.substr(0, 8) + "\n" + encoded.substr(8)}},
       "x/wrapped.pdf: PDF 数据无法解码"},
      {Json{{"name", "space.pdf"}, {"data_base64", " " + encoded}}, "space.pdf: PDF 数据无法解码"},
      {Json{{"name", "pad.pdf"}, {"data_base64", "JVBERg"}}, "pad.pdf: PDF 数据无法解码"},
      {Json{{"name", "none.pdf"}}, "none.pdf: 不是有效的 PDF 文件"},
      {Json{{"name", "null.pdf"}, {"data_base64", nullptr}}, "null.pdf: 不是有效的 PDF 文件"},
      {upload("late.pdf", at_1020), ""},
      {upload("too-late.pdf", at_1021), "too-late.pdf: 不是有效的 PDF 文件"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index_error(c.file), c.error) << c.file.dump().substr(0, 60);
  }
}

TEST_F(LibraryAddTest, SizeLimitIsInclusive) {
  runtime::Settings s = runtime::make_settings(root_, app_);
  // Lowered to 1 MiB to keep the test files small; the message below names the limit in whole
  // megabytes.
  s.MAX_PDF_BYTES = 1024 * 1024;
  use_settings(s);
  std::string exact = kPaperB;
  exact.resize(1024 * 1024, ' ');  // trailing spaces after %%EOF
  EXPECT_EQ(index_error(upload("exact.pdf", exact)), "");
  // A single byte over the limit is enough for a refusal.
  EXPECT_EQ(index_error(upload("big.pdf", exact + " ")),
            "big.pdf: PDF 超过 1MB，演示版请分批添加较小文件");
}

TEST_F(LibraryAddTest, EntryNamesFallBackToTheRelativePathThenThePosition) {
  runtime::JobContext job(jobs(), jobs().create_job("t"));
  // With an empty name, the last part of the relative path becomes the original name. The title
  // drops the extension even in capitals, and the stored name keeps it as it was.
  Json file = upload("", kPaperB, "papers/A.PDF");
  const Json entry = index_custom_pdf_bytes(services(), file, job, 1, 1);
  EXPECT_EQ(entry["original_name"], "A.PDF");
  EXPECT_EQ(entry["title"], "A");
  EXPECT_EQ(entry["relative_path"], "papers/A.PDF");
  EXPECT_EQ(entry["stored_name"], core::sha256_hex(kPaperB).substr(0, 12) + "_A.PDF");

  Json nameless = Json::object();
  nameless["data_base64"] = "";
  // With neither a name nor a path, position 3 gives "document-3.pdf". The empty data makes the
  // call fail, and the message shows which name was chosen.
  EXPECT_EQ(index_error(nameless, 3, 4), "document-3.pdf: 不是有效的 PDF 文件");
}

TEST_F(LibraryAddTest, PageProgressShowsTheMidpointOfTheFilesShare) {
  struct Case {
    int pos;
    int total;
    int pct;
  };
  // 1 of 16: 10 + R(2.5) = 12, the half going to the even neighbour.
  const std::vector<Case> cases = {{1, 1, 50}, {1, 16, 12}, {2, 4, 40}, {3, 8, 35}, {16, 16, 88}};
  const std::string pdf = make_text_pdf(test::numbered_pages(3));
  for (const auto& c : cases) {
    runtime::JobContext job(jobs(), jobs().create_job("t"));
    index_custom_pdf_bytes(services(), upload("dir/P.pdf", pdf), job, c.pos, c.total);
    // Nothing ends this job, so the record still holds the last progress written, that of page 3
    // of 3. The text names the file without its folder.
    const Json record = *jobs().job_record(job.job_id);
    EXPECT_EQ(record["progress"], "索引 P.pdf 第 3/3 页 · PDF " + std::to_string(c.pos) + "/" +
                                      std::to_string(c.total));
    EXPECT_EQ(record["progress_pct"], c.pct) << c.pos << "/" << c.total;
    EXPECT_EQ(record["stage"], "library");
    EXPECT_EQ(record["current_index"], c.pos);
    EXPECT_EQ(record["total_count"], c.total);
  }
}

TEST_F(LibraryAddTest, AJobWaitingForTheLockShowsItsPreparation) {
  std::string job_id;
  {
    // While this thread holds the lock, the job cannot get past its preparation, so the values
    // below stay put while they are read. The wait for the end has to come after this block:
    // inside it, the job could never finish.
    std::lock_guard<std::mutex> held(library()._custom_library_lock);
    const core::Response response = post(Json{{"files", Json::array({upload("a.pdf", kPaperA)})}});
    job_id = Json::parse(response.body)["job_id"].get<std::string>();
    // The job's thread may not have started yet, so the record is polled until it says "running".
    for (;;) {
      const Json record = *jobs().job_record(job_id);
      if (record["status"] == "running") {
        EXPECT_EQ(record["progress"], "准备索引 1 个 PDF...");
        EXPECT_EQ(record["progress_pct"], 5);
        EXPECT_EQ(record["stage"], "library");
        EXPECT_EQ(record["matched_count"], 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EXPECT_EQ(test::wait_for_job(jobs(), job_id)["status"], "done");
}

TEST_F(LibraryAddTest, ConcurrentJobsRunOneAfterTheOther) {
  std::vector<std::string> job_ids;
  // Four different contents, so each job has to add an entry of its own and none can turn into an
  // update.
  const std::vector<std::string> papers = {kPaperA, kPaperB, make_text_pdf({"Third paper"}),
                                           make_text_pdf({"Fourth paper"})};
  for (std::size_t i = 0; i < papers.size(); ++i) {
    const core::Response response =
        post(Json{{"files", Json::array({upload("p" + std::to_string(i) + ".pdf", papers[i])})}});
    job_ids.push_back(Json::parse(response.body)["job_id"].get<std::string>());
  }
  for (const auto& job : job_ids) {
    EXPECT_EQ(test::wait_for_job(jobs(), job)["result"]["added_count"], 1);
  }
  // If two jobs read the index before either had saved, the later save would drop the other's
  // entry and fewer than four would remain.
  EXPECT_EQ(read_index()["entries"].size(), papers.size());
}

TEST_F(LibraryAddTest, DamagedIndexIsBackedUpBeforeTheJobSaves) {
  // JSON cut off in the middle, so the index cannot be parsed.
  write_index_text("{\"entries\": [");
  // Keeps whatever the job prints about the damage out of the test output; the captured text is
  // not checked.
  testing::internal::CaptureStderr();
  const Json record = add(Json::array({upload("a.pdf", kPaperA)}));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(record["status"], "done");
  int backups = 0;
  for (const auto& item : fs::directory_iterator(library_dir())) {
    if (item.path().filename().string().starts_with("custom_index.damaged-")) {
      ++backups;
      // The backup holds the damaged text byte for byte, so nothing the user had is lost when the
      // new index takes its place.
      EXPECT_EQ(test::read_file(item.path()), "{\"entries\": [");
    }
  }
  EXPECT_EQ(backups, 1);
  EXPECT_EQ(read_index()["entries"].size(), 1u);
}

TEST_F(LibraryAddTest, AnIndexEntryThatIsNotAnObjectFailsTheRun) {
  // This index parses, but its one entry is a string. Unlike a bad upload, which costs only that
  // file, it ends the whole job in an error and the index stays as it was.
  write_index_text(R"({"entries": ["odd"]})");
  const Json record = add(Json::array({upload("a.pdf", kPaperA)}));
  EXPECT_EQ(record["status"], "error");
  EXPECT_EQ(record["stage"], "error");
  EXPECT_EQ(record["progress"], "自定义 PDF 库索引失败");
  EXPECT_TRUE(record["error"].get<std::string>().starts_with("库索引异常："));
  EXPECT_EQ(test::read_file(index_path()), R"({"entries": ["odd"]})");
  // The lock was released.
  EXPECT_EQ(library().custom_library_stats()["custom_count"], 1);
}

}  // namespace
}  // namespace ck::libraries
