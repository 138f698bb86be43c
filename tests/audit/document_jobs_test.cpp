#include "audit/document_jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audit/document_job_fixture.h"
#include "core/base64.h"
#include "runtime/settings.h"
#include "support/docx_fixtures.h"
#include "support/pdf_fixtures.h"

namespace ck::audit {
namespace {

namespace fs = std::filesystem;
using ck::test::wait_for_job;
using ck::test::write_file;

// The caller's text brings its own spacing, because the message runs on around it without a break.
std::string no_citations(const char* where) {
  return std::string("未在") + where + "检测到引用" + no_citations_help();
}

// Makes one paragraph of each line of manuscript_text. The blank line becomes an empty paragraph,
// but the final newline adds none, because start then equals the text size and the loop ends.
std::string manuscript_docx() {
  std::vector<std::string> paragraphs;
  std::string text = manuscript_text();
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    // Without this, a last line lacking a newline would put npos into the length and the next
    // start; with it, start ends one past the size and the loop stops.
    if (end == std::string::npos) end = text.size();
    paragraphs.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return ck::test::make_docx_from_paragraphs(paragraphs);
}

// Citation and reference list sit on separate pages, so finding the citation's entry takes the
// text of both.
std::string manuscript_pdf() {
  return ck::test::make_text_pdf(
      {"Prior work (Smith, 2020) established the method.",
       "References\nSmith, J. (2020). A study of methods. Journal of Tests, 1(2), 3-4."});
}

// Builds the object that the upload jobs take directly, which is what the routes receive under the
// file key.
Json upload(const std::string& bytes, const char* name = "paper.pdf") {
  return {{"name", name}, {"data_base64", core::base64_encode(bytes)}};
}

TEST(DocumentJobHelpers, PdfPageProgress) {
  struct Case {
    int page_no, page_total, pct;
  };
  // 2.5 rounds to 2 and 12.5 to 12 (halves to even); 7.5 rounds to 8.
  const std::vector<Case> cases = {{1, 12, 7},   {5, 12, 17}, {10, 12, 30}, {12, 12, 35},
                                   {1, 4, 13},   {4, 4, 35},  {1, 1, 35},   {1, 0, 35},
                                   {20, 250, 7}, {1, 101, 5}};
  for (const Case& c : cases) {
    EXPECT_EQ(pdf_page_progress_pct(c.page_no, c.page_total), c.pct)
        << c.page_no << "/" << c.page_total;
  }
}

TEST(DocumentJobHelpers, PathsAndTitles) {
  struct PathCase {
    const char* path;
    const char* normal;
    const char* stem;
  };
  // Plain std::filesystem calls would not meet these cases. lexically_normal keeps a trailing
  // slash and leaves an empty path empty, where a dot is expected here, and path::stem cuts the
  // final dot of "name.". A backslash is an ordinary character, and a leading dot does not start
  // an extension.
  const std::vector<PathCase> paths = {
      {"/home/u/my.paper.pdf", "/home/u/my.paper.pdf", "my.paper"},
      {"/home//u/./notes.md/", "/home/u/notes.md", "notes"},
      {"relative/./file.tar.gz", "relative/file.tar.gz", "file.tar"},
      {".pdf", ".pdf", ".pdf"},
      {"dir/name.", "dir/name.", "name."},
      {"a\\b.txt", "a\\b.txt", "a\\b"},
      {"", ".", ""},
      {"/", "/", ""},
      {"///x", "/x", "x"},
      {"../up.docx", "../up.docx", "up"},
  };
  for (const PathCase& c : paths) {
    EXPECT_EQ(normalize_path_text(c.path), c.normal) << c.path;
    EXPECT_EQ(path_stem(c.path), c.stem) << c.path;
  }
  EXPECT_EQ(upload_title("my.paper.pdf", "用户上传 PDF"), "my.paper");
  EXPECT_EQ(upload_title(nullptr, "用户上传 PDF"), "用户上传 PDF");
  EXPECT_EQ(upload_title("", "用户上传 DOCX"), "用户上传 DOCX");
  // A number is turned into text rather than replaced by the fallback title.
  EXPECT_EQ(upload_title(12, "用户上传 PDF"), "12");
}

class UploadJobs : public DocumentJobTest {
 protected:
  // Runs an upload job body on this thread and returns the job's record.
  Json run_upload(void (DocumentJobs::*body)(const Json&, const std::string&, const Json&,
                                             const Json&),
                  const Json& file_info) {
    // The body reports through an existing record, so the job is created first; that is also why
    // the record can be dereferenced below without a check.
    std::string job_id = jobs().create_job("t");
    DocumentJobs document = document_jobs();
    (document.*body)(file_info, job_id, "t", nullptr);
    return *jobs().job_record(job_id);
  }
};

TEST_F(UploadJobs, PdfUploadFailures) {
  runtime::Settings s = settings();
  // A small limit keeps the oversized upload cheap, and the figure in the expected message follows
  // from it.
  s.MAX_PDF_BYTES = 2 * 1024 * 1024;
  use_settings(s);
  // The marker is four bytes long. At offset 1021 its last byte is at 1024, outside the first 1024
  // bytes, while at 1020 it just fits, as the next test shows.
  auto with_marker_at = [](std::size_t offset) {
    return std::string(offset, ' ') + "%PDF-1.4 and nothing a reader could open";
  };
  struct Case {
    const char* what;
    Json file_info;
    std::string error;  // after the prefix
  };
  // The order of the checks shows here. Missing data decodes to nothing and fails on the marker,
  // not on decoding. The oversized upload has no %PDF marker either, yet must report its size, so
  // size is checked before the marker.
  const std::vector<Case> cases = {
      {"line break inside base64",
       {{"name", "a.pdf"}, {"data_base64", "JVBE\nRi0x"}},
       "PDF 数据无法解码"},
      {"URL-safe alphabet", {{"data_base64", "JVBE-i0x"}}, "PDF 数据无法解码"},
      {"bad padding", {{"data_base64", "JVBERi0"}}, "PDF 数据无法解码"},
      {"no data at all", Json::object(), "不是有效的 PDF 文件"},
      {"no marker", upload("plain text, no marker"), "不是有效的 PDF 文件"},
      {"marker starting at 1021", upload(with_marker_at(1021)), "不是有效的 PDF 文件"},
      {"one byte over the limit", upload(std::string(2 * 1024 * 1024 + 1, '%')),
       "PDF 超过 2MB，演示版请使用较小文件"},
      {"no citations", upload(ck::test::make_text_pdf({text_without_citations()})),
       no_citations(" PDF 文本中")},
  };
  for (const Case& c : cases) {
    Json record = run_upload(&DocumentJobs::run_uploaded_pdf_analysis, c.file_info);
    EXPECT_EQ(record["status"], "error") << c.what;
    EXPECT_EQ(record["stage"], "error") << c.what;
    EXPECT_EQ(record["progress"], "PDF 论文解析失败") << c.what;
    EXPECT_EQ(record["error"], "PDF 解析失败：" + c.error) << c.what;
  }
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(UploadJobs, PdfChecksAcceptTheirLimits) {
  runtime::Settings s = settings();
  s.MAX_PDF_BYTES = 2 * 1024 * 1024;
  use_settings(s);
  // The four marker bytes plus the padding make exactly 2 MiB, so a limit check that refused
  // equality would fail here.
  std::string at_limit = "%PDF" + std::string(2 * 1024 * 1024 - 4, ' ');
  std::string marker_at_1020 = std::string(1020, ' ') + "%PDF-1.4 broken";
  for (const std::string& bytes : {at_limit, marker_at_1020}) {
    Json record = run_upload(&DocumentJobs::run_uploaded_pdf_analysis, upload(bytes));
    // Both pass the checks and fail only when the PDF reader cannot open them.
    EXPECT_EQ(record["status"], "error");
    std::string error = record["error"];
    // rfind with position 0 tests whether the text starts with the prefix. The rest is the
    // reader's own wording, so the checks below only rule out the two earlier refusals.
    EXPECT_EQ(error.rfind("PDF 解析失败：", 0), 0u);
    EXPECT_EQ(error.find("不是有效的 PDF 文件"), std::string::npos) << error;
    EXPECT_EQ(error.find("超过"), std::string::npos) << error;
  }
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(UploadJobs, WrongTypesInTheUploadEndTheJobNotTheThread) {
  // A number and an array as data, a number as name beside a good PDF, and a string in place of
  // the object. The body runs on this thread, so an exception that escaped it would fail the test
  // directly.
  for (const Json& file_info :
       {Json{{"data_base64", 12}}, Json{{"data_base64", {1, 2}}},
        Json{{"name", 5}, {"data_base64", core::base64_encode(manuscript_pdf())}},
        Json("not an object")}) {
    Json record = run_upload(&DocumentJobs::run_uploaded_pdf_analysis, file_info);
    EXPECT_EQ(record["status"], "error") << file_info.dump();
    EXPECT_EQ(record["error"].get<std::string>().rfind("PDF 解析失败：", 0), 0u);
  }
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(UploadJobs, NamesOfTheTemporaryCopy) {
  struct Case {
    Json file_info;
    std::string suffix;  // after the 12 digest digits
  };
  std::string b64 = core::base64_encode(manuscript_pdf());
  // An absent name and an empty or null one get different defaults. In the last case the folders
  // go, the question mark becomes an underscore and the upper-case extension stays.
  const std::vector<Case> cases = {
      {{{"data_base64", b64}}, "_uploaded-paper.pdf"},
      {{{"name", nullptr}, {"data_base64", b64}}, "_document.pdf"},
      {{{"name", ""}, {"data_base64", b64}}, "_document.pdf"},
      {{{"name", "../dir/Paper?.PDF"}, {"data_base64", b64}}, "_Paper_.PDF"},
  };
  for (const Case& c : cases) {
    std::string job_id = jobs().create_job("t");
    run_uploaded_pdf_analysis(c.file_info, job_id, "t");
    PipelineCall call = call_for(job_id);
    // A count of one also proves that the copy from the previous round is gone.
    ASSERT_EQ(call.tmp_files_at_call.size(), 1u);
    EXPECT_EQ(call.tmp_files_at_call[0].substr(12), c.suffix);
  }
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(UploadJobs, SameUploadTwiceAtOnceGetsTwoCopies) {
  // Must be set before the threads start; otherwise the first job could finish and remove its copy
  // before the second writes one.
  hold_pipeline_until(2);  // both jobs wait in the pipeline, each holding its copy
  Json file_info = upload(manuscript_pdf(), "same.pdf");
  std::string first = jobs().create_job("t");
  std::string second = jobs().create_job("t");
  std::thread a([&] { run_uploaded_pdf_analysis(file_info, first, "t"); });
  std::thread b([&] { run_uploaded_pdf_analysis(file_info, second, "t"); });
  a.join();
  b.join();
  EXPECT_EQ(jobs().job_record(first)->at("status"), "done");
  EXPECT_EQ(jobs().job_record(second)->at("status"), "done");
  // The later job saw both copies: its own name carries its job id.
  PipelineCall later = call_for(second);
  PipelineCall earlier = call_for(first);
  // Which thread lists the folder last is not fixed, so the call is picked by its file count. One
  // of them must have seen two files, since neither job can remove its copy until both calls are
  // recorded.
  const PipelineCall& last = later.tmp_files_at_call.size() == 2 ? later : earlier;
  ASSERT_EQ(last.tmp_files_at_call.size(), 2u);
  std::vector<std::string> names = last.tmp_files_at_call;
  std::sort(names.begin(), names.end());
  EXPECT_NE(names[0], names[1]);
  // Bytes and file name are the same for both jobs, so the job id is what keeps the names apart.
  // Either job may be the one that carries it.
  bool has_job_id =
      names[0].find(first) != std::string::npos || names[0].find(second) != std::string::npos ||
      names[1].find(first) != std::string::npos || names[1].find(second) != std::string::npos;
  EXPECT_TRUE(has_job_id);
  EXPECT_TRUE(tmp_files().empty());
}

TEST_F(UploadJobs, PipelineFailureCarriesTheJobsPrefix) {
  fail_pipeline_with("管线里出了问题");
  std::string pdf_job = jobs().create_job("t");
  run_uploaded_pdf_analysis(upload(manuscript_pdf()), pdf_job, "t");
  Json pdf = *jobs().job_record(pdf_job);
  EXPECT_EQ(pdf["error"], "PDF 解析失败：管线里出了问题");
  EXPECT_EQ(pdf["progress"], "PDF 论文解析失败");
  EXPECT_TRUE(tmp_files().empty());

  std::string docx_job = jobs().create_job("t");
  run_uploaded_docx_analysis(upload(manuscript_docx(), "p.docx"), docx_job, "t");
  Json docx = *jobs().job_record(docx_job);
  EXPECT_EQ(docx["status"], "error");
  EXPECT_EQ(docx["stage"], "error");
  EXPECT_EQ(docx["error"], "DOCX 解析失败：管线里出了问题");
  EXPECT_EQ(docx["progress"], "Word 文稿解析失败");
  EXPECT_EQ(docx["progress_pct"], 36);  // the last value written before the failure
  EXPECT_FALSE(docx.contains("result"));
}

TEST_F(UploadJobs, DocxUploadFailures) {
  runtime::Settings s = settings();
  // DOCX uploads are held to the limit for request bodies, not to the PDF one.
  s.MAX_POST_BYTES = 1024 * 1024;
  use_settings(s);
  std::string good_xml = ck::test::docx_document_xml({"text"});
  struct Case {
    const char* what;
    Json file_info;
    std::string error;  // after the prefix
  };
  // The stages fail with different messages: decoding, size, the ZIP container with its document
  // part, the XML, and last the citations. The styles.xml case holds good XML under the wrong
  // name, and the cut-off case is a proper ZIP whose XML stops after 80 characters.
  const std::vector<Case> cases = {
      {"base64 with whitespace", {{"data_base64", "UEsD BA=="}}, "DOCX 数据无法解码"},
      {"one byte over the limit", upload(std::string(1024 * 1024 + 1, 'x'), "a.docx"),
       "DOCX 超过 1MB"},
      {"not a ZIP", upload("plain text", "a.docx"), "不是有效的 DOCX 文件"},
      {"ZIP without the document part",
       upload(ck::test::make_zip({{"word/styles.xml", good_xml}}), "a.docx"),
       "不是有效的 DOCX 文件"},
      {"document part cut off", upload(ck::test::make_docx(good_xml.substr(0, 80)), "a.docx"),
       "DOCX 文档结构无效"},
      {"no citations",
       upload(ck::test::make_docx_from_paragraphs({text_without_citations()}), "a.docx"),
       no_citations(" DOCX 中")},
  };
  for (const Case& c : cases) {
    Json record = run_upload(&DocumentJobs::run_uploaded_docx_analysis, c.file_info);
    EXPECT_EQ(record["status"], "error") << c.what;
    EXPECT_EQ(record["progress"], "Word 文稿解析失败") << c.what;
    EXPECT_EQ(record["error"], "DOCX 解析失败：" + c.error) << c.what;
  }
}

TEST_F(UploadJobs, DocxUploadHandsOverAt36) {
  std::string job_id = jobs().create_job("t");
  Json ai = {{"enabled", true}};
  run_uploaded_docx_analysis(upload(manuscript_docx(), "p.docx"), job_id, "Paper", ai);
  PipelineCall call = call_for(job_id);
  ASSERT_FALSE(call.points.empty());
  int n = static_cast<int>(call.points.size());
  EXPECT_EQ(call.progress_start, 36);
  EXPECT_EQ(call.title, "Paper");
  EXPECT_EQ(call.ai_config, ai);
  EXPECT_EQ(call.record_at_call["status"], "running");
  EXPECT_EQ(call.record_at_call["progress"], "从 Word 文稿提取到 " + std::to_string(n) + " 条引用");
  EXPECT_EQ(call.record_at_call["progress_pct"], 36);
  EXPECT_EQ(call.record_at_call["extracted_count"], n);
  EXPECT_EQ(call.record_at_call["total_count"], n);
}

class DroppedFiles : public DocumentJobTest {
 protected:
  // Files of one test share the drops folder, so two of the same name would overwrite each other.
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::path p = app_.parent_path() / "drops" / name;
    write_file(p, bytes);
    return p;
  }
  Json drop(const fs::path& path) {
    return wait_for_job(jobs(), start_local_file_job(path.string()));
  }
  // Grows an empty file to the wanted size without writing its content, so limits of many
  // megabytes can be tested quickly.
  std::string sparse(const std::string& name, std::uintmax_t size) {
    fs::path p = file(name, "");
    fs::resize_file(p, size);
    return p.string();
  }
};

TEST_F(DroppedFiles, EachKindHandsOverAtItsPercentage) {
  std::string gbk_manuscript;
  {
    // The manuscript with a Chinese title line, in GBK ("引言" is D2 FD D1 D4).
    gbk_manuscript = "\xD2\xFD\xD1\xD4\n" + manuscript_text();
  }
  Json json_points = Json::array({{{"id", 1}, {"citation_key", "Smith 2020"}}});
  struct Case {
    std::string name;
    std::string bytes;
    int progress_start;
    std::string title;
    std::string progress_at_call;
  };
  // Extensions match in either case, and a byte order mark before the JSON is skipped. The start
  // percentage depends on the kind: 8 for JSON, 12 for plain text, and 36 for PDF and DOCX, whose
  // progress text already gives the number of citations found.
  const std::vector<Case> cases = {
      {"refs.json", core::dump_pretty({{"reference_points", json_points}}), 8, "refs",
       "正在读取拖拽文件：refs.json"},
      {"bom.json", "\xEF\xBB\xBF" + core::dump_pretty({{"reference_points", json_points}}), 8,
       "bom", "正在读取拖拽文件：bom.json"},
      {"paper.gbk.txt", gbk_manuscript, 12, "paper.gbk", "正在读取拖拽文件：paper.gbk.txt"},
      {"notes.MD", manuscript_text(), 12, "notes", "正在读取拖拽文件：notes.MD"},
      {"paper.docx", manuscript_docx(), 36, "paper", "从 Word 文稿提取到 1 条引用"},
      {"paper.PDF", manuscript_pdf(), 36, "paper", "从 PDF 提取到 1 条引用"},
  };
  for (const Case& c : cases) {
    std::string job_id = start_local_file_job(file(c.name, c.bytes).string());
    Json record = wait_for_job(jobs(), job_id);
    ASSERT_EQ(record["status"], "done") << c.name << " " << record.dump();
    PipelineCall call = call_for(job_id);
    EXPECT_EQ(call.progress_start, c.progress_start) << c.name;
    EXPECT_EQ(call.title, c.title) << c.name;
    EXPECT_TRUE(call.ai_config.is_null()) << c.name;
    EXPECT_EQ(call.record_at_call["progress"], c.progress_at_call) << c.name;
    EXPECT_EQ(call.record_at_call["stage"], "extracting") << c.name;
    if (c.name.ends_with(".json")) {
      // Points from a JSON file go to the pipeline as they are, with no extraction in between.
      EXPECT_EQ(call.points, json_points) << c.name;
    }
    // For text files the pipeline is told to start at 12 while the record still stands at the 4
    // written when reading began, and no count has been stored yet.
    if (c.progress_start == 12) {
      EXPECT_EQ(call.record_at_call["progress_pct"], 4) << c.name;
      EXPECT_FALSE(call.record_at_call.contains("extracted_count")) << c.name;
    }
  }
}

TEST_F(DroppedFiles, Refusals) {
  // A folder with a supported extension shows that it is refused for not being a file, not for its
  // name.
  fs::create_directories(app_.parent_path() / "drops" / "folder.pdf");
  const std::string help = no_citations_help();
  struct Case {
    std::string path;
    std::string error;  // after the prefix
  };
  // The first two hold a good manuscript, so the extension alone refuses them. 377487360 is 360 *
  // 1024 * 1024 and 83886080 is 80 * 1024 * 1024, each exceeded by one byte. huge.doc must report
  // its size although its extension is unsupported, so that check comes first; large.pdf is under
  // the general limit and meets the PDF one.
  const std::vector<Case> cases = {
      {file("notes.doc", manuscript_text()).string(), "仅支持 .json / .txt / .md / .docx / .pdf"},
      {file("README", manuscript_text()).string(), "仅支持 .json / .txt / .md / .docx / .pdf"},
      {(app_.parent_path() / "drops" / "folder.pdf").string(), "拖拽目标不是可读取文件"},
      {(app_.parent_path() / "drops" / "missing.txt").string(), "拖拽目标不是可读取文件"},
      {file("list.json", "[1, 2]").string(), "JSON 缺少 reference_points 字段"},
      {file("other.json", "{\"points\": [1]}").string(), "JSON 缺少 reference_points 字段"},
      {file("empty.json", "{\"reference_points\": []}").string(),
       "JSON 缺少 reference_points 字段"},
      {file("plain.txt", text_without_citations()).string(), "未在文本中检测到引用" + help},
      {file("plain.docx", ck::test::make_docx_from_paragraphs({"nothing cited"})).string(),
       "未在 DOCX 中检测到引用" + help},
      {file("fake.docx", "not a zip").string(), "不是有效的 DOCX 文件"},
      {file("plain.pdf", ck::test::make_text_pdf({"nothing cited"})).string(),
       "未在 PDF 文本中检测到引用" + help},
      {sparse("huge.doc", 377487360 + 1), "文件超过360MB"},
      {sparse("large.pdf", 83886080 + 1), "PDF 超过 80MB，演示版请使用较小文件"},
  };
  for (const Case& c : cases) {
    Json record = wait_for_job(jobs(), start_local_file_job(c.path));
    EXPECT_EQ(record["status"], "error") << c.path;
    EXPECT_EQ(record["stage"], "error") << c.path;
    EXPECT_EQ(record["progress"], "拖拽文件解析失败") << c.path;
    // The drop prefix stands in front for every kind, so PDF and DOCX reasons appear without the
    // prefixes that upload jobs use.
    EXPECT_EQ(record["error"], "拖拽文件解析失败：" + c.error) << c.path;
  }
}

TEST_F(DroppedFiles, InvalidJsonReportsTheReadersMessage) {
  Json record = drop(file("broken.json", "{\"reference_points\": [1,"));
  EXPECT_EQ(record["status"], "error");
  std::string error = record["error"];
  EXPECT_EQ(error.rfind("拖拽文件解析失败：", 0), 0u);
  // The parser's wording is left open; it is enough that something follows the prefix.
  EXPECT_GT(error.size(), std::string("拖拽文件解析失败：").size());
}

TEST_F(DroppedFiles, TheJobIsTitledWithTheStemOfTheNormalisedPath) {
  fs::path p = file("my.paper.md", manuscript_text());
  // The doubled slash and the dot still lead to the same file, but must not show up in the title
  // or the progress text.
  std::string messy = p.parent_path().string() + "//./" + p.filename().string();
  std::string job_id = start_local_file_job(messy);
  Json record = wait_for_job(jobs(), job_id);
  EXPECT_EQ(record["document_title"], "my.paper");
  EXPECT_EQ(call_for(job_id).record_at_call["progress"], "正在读取拖拽文件：my.paper.md");
}

TEST_F(DroppedFiles, PipelineFailureCarriesTheDropPrefix) {
  fail_pipeline_with("坏了");
  Json record = drop(file("paper.txt", manuscript_text()));
  EXPECT_EQ(record["error"], "拖拽文件解析失败：坏了");
  EXPECT_EQ(record["progress"], "拖拽文件解析失败");
}

TEST_F(DroppedFiles, RealPipelineFinishesADroppedManuscript) {
  // Has to come before the drop, which asks for the pipeline as it starts the job and then gets an
  // empty runner.
  use_real_pipeline();
  Json record = drop(file("paper.md", manuscript_text()));
  ASSERT_EQ(record["status"], "done") << record.dump();
  EXPECT_EQ(record["progress_pct"], 100);
  // The content of the result is up to the real pipeline, so only its presence is checked.
  EXPECT_TRUE(record.contains("result"));
  EXPECT_EQ(record["document_title"], "paper");
}

}  // namespace
}  // namespace ck::audit
