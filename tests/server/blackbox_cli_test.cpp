// The packaged program's command line: batch audits written as report files, exit statuses,
// usage errors, the AI key taken from the environment only, and no service started.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json_style.h"
#include "support/blackbox.h"
#include "support/blackbox_library.h"
#include "support/fake_ai_server.h"
#include "support/pdf_fixtures.h"

namespace ck::test {
namespace {

namespace fs = std::filesystem;
using core::Json;

// Every citation names a work of the built-in demo library, with its reference entry.
const char* const kDemoManuscript =
    "Vale (2026) describes citation auditing as a three-step loop. Reviewers who see the cited "
    "page settle disagreements faster (Quill, 2022). Mercer (2018) observed that students gave "
    "page numbers more often.\n\n"
    "References\n"
    "Mercer, T. (2018). Source-level feedback and page citation habits. Writing Across "
    "Disciplines, 9(3), 112-124.\n"
    "Quill, S. (2022). Seeing the cited page: How reviewers settle citation disputes. Peer "
    "Review Letters, 15(2), 201-214.\n"
    "Vale, M. (2026). Auditing citations as evidence: A three-step loop. Journal of Synthetic "
    "Scholarship, 10(1), 1-12.\n";

// Gives the batch test a readable file that still cannot be audited, because no citation is found
// in it.
const char* const kNoCitations = "A paragraph that cites nothing at all.\n";

// Creates missing parent folders and replaces existing content. The temporary stream closes at the
// end of the statement, so the file is complete before a program run reads it. Binary mode keeps
// line ends as written.
void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// An empty text becomes a JSON null instead of going to the parser, so a caller's is_object check
// fails with a readable message.
Json report_at(const fs::path& path) {
  const std::string text = read_text_file(path);
  return text.empty() ? Json(nullptr) : core::parse_json(text);
}

// Directory iteration has no defined order, so the names are sorted; expected lists in the tests
// must therefore be written in sorted order too.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// One installed copy for the whole suite; every case runs the command line in it again.
class BlackboxCliTest : public ::testing::Test {
 protected:
  // The help run ends by itself and serves no page, hence wait_for_url is false. The working
  // folder is made first because the options hand it to the program.
  static void SetUpTestSuite() {
    work_ = std::make_unique<TempDir>("ck-cli");
    fs::create_directories(cwd());
    AppOptions options;
    options.wait_for_url = false;
    options.arguments = {"--help"};
    options.working_dir = cwd();
    app_ = std::make_unique<RunningApp>(std::move(options));
    // The first process must have ended before any test calls run_again on the same copy.
    app_->wait();
  }
  // The app goes first because its working folder lies inside work_.
  static void TearDownTestSuite() {
    app_.reset();
    work_.reset();
  }

  void SetUp() override {
    // A fatal failure here keeps the test body from running, so run() never dereferences a null
    // app_.
    ASSERT_NE(app_, nullptr);
    // Tests compare the complete listing of this folder, so reports of an earlier test must not
    // survive. The input folder is not emptied: files written there by one test stay for the next,
    // and only paper.txt is renewed.
    fs::remove_all(cwd());
    fs::create_directories(cwd());
    write_file(in("paper.txt"), kDemoManuscript);
  }

  // Both helpers dereference work_, so they work only between suite set-up and tear-down.
  static fs::path cwd() { return work_->path() / "cwd"; }
  static fs::path in(const std::string& name) { return work_->path() / "in" / name; }

  // Runs `corvane-kelvo args…` to its end in the working folder.
  CommandRun run(std::vector<std::string> args) {
    // The output is copied into the result once the run has ended. Callers can therefore hold one
    // result while starting another run, as the help test does.
    CommandRun result;
    result.exit_status = app_->run_again(std::move(args));
    result.out = app_->stdout_text();
    result.err = app_->stderr_text();
    return result;
  }

  inline static std::unique_ptr<TempDir> work_;
  inline static std::unique_ptr<RunningApp> app_;
};

TEST_F(BlackboxCliTest, HelpIsChineseWithAnEnglishSynopsis) {
  const CommandRun help = run({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.err, "");
  for (const char* part : {"Usage: corvane-kelvo audit FILE...", "--format", "--out", "--with-demo",
                           "--ai-endpoint", "--ai-model", "CORVANE_KELVO_AI_KEY", "退出码"}) {
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // The short option after the subcommand must give the same text, byte for byte, as the long one
  // on its own.
  EXPECT_EQ(run({"audit", "-h"}).out, help.out);
}

TEST_F(BlackboxCliTest, UsageErrorsExitTwoBeforeAnyAudit) {
  // Fixtures for single rows of the table: a file with an unsupported extension, a plain file to
  // be misused as the --out folder, and a folder whose name ends like an accepted PDF.
  write_file(in("notes.rtf"), "{\\rtf1 Vale (2026)}");
  write_file(in("second.txt"), kDemoManuscript);
  write_file(cwd() / "a-file", "");
  fs::create_directories(in("folder.pdf"));
  const std::string paper = in("paper.txt");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Rows with `--format` last and with `--out=` show that an absent value and an empty one are
  // both reported as missing. The endpoint and model options are refused when either stands alone;
  // given together they still need the key from the environment, which run() does not set.
  const Case cases[] = {
      {{"serve"}, "未知的命令或选项 serve"},
      {{"--port", "8080"}, "未知的命令或选项 --port"},
      {{"audit"}, "没有给出要核验的文稿"},
      {{"audit", "--with-demo"}, "没有给出要核验的文稿"},
      {{"audit", paper, "--verbose"}, "未知选项 --verbose"},
      {{"audit", paper, "--format"}, "缺少取值：--format"},
      {{"audit", paper, "--out="}, "缺少取值：--out"},
      {{"audit", paper, "--format", "pdf"}, "不支持的报告格式 pdf"},
      {{"audit", paper, in("missing.pdf")}, "找不到文件"},
      {{"audit", in("notes.rtf")}, "不支持的文件类型"},
      {{"audit", in("folder.pdf")}, "folder.pdf 是文件夹"},
      {{"audit", paper, "--ai-endpoint", "http://127.0.0.1:9/v1"}, "须同时给出"},
      {{"audit", paper, "--ai-model", "m"}, "须同时给出"},
      {{"audit", paper, "--api-key=sk-typed-here"}, "请设置环境变量 CORVANE_KELVO_AI_KEY"},
      {{"audit", paper, "--ai-key", "sk-typed-here"}, "请设置环境变量 CORVANE_KELVO_AI_KEY"},
      {{"audit", paper, "--format=pdf"}, "不支持的报告格式 pdf"},
      {{"audit", paper, "--ai-endpoint", "http://127.0.0.1:9/v1", "--ai-model", "m"},
       "CORVANE_KELVO_AI_KEY"},
      {{"audit", paper, in("second.txt"), "--out", "-"}, "--out - 只能用于一个文稿"},
      {{"audit", paper, "--out", (cwd() / "a-file").string()}, "--out 不是文件夹"},
  };
  for (const Case& c : cases) {
    std::string shown;
    // The joined arguments label each failure, since the rows share the same assertions.
    for (const std::string& arg : c.args) shown += arg + " ";
    const CommandRun result = run(c.args);
    // Status 2 is kept for usage errors; an audit that ran but had failing citations or unreadable
    // files ends with 1.
    EXPECT_EQ(result.exit_status, 2) << shown << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << shown << result.err;
    EXPECT_NE(result.err.find("用法 / Usage"), std::string::npos) << shown;
    EXPECT_EQ(result.out, "") << shown;
    // The refusal must not echo a key typed on the command line, or it would end up in terminal
    // logs.
    EXPECT_EQ(result.err.find("sk-typed-here"), std::string::npos) << shown;
    // Nothing was audited: no report beside the program's working folder's own file.
    EXPECT_EQ(names_in(cwd()), std::vector<std::string>{"a-file"}) << shown;
  }
}

TEST_F(BlackboxCliTest, AllPassingCitationsExitZeroAndWriteTheReport) {
  const CommandRun result = run({"audit", in("paper.txt"), "--with-demo"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // Progress and the summary go to standard error, which leaves standard output empty unless the
  // report itself is sent there.
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("[1/1] paper.txt: 3 条引用，PASS 3 · REVIEW 0 · FAIL 0"),
            std::string::npos)
      << result.err;
  // The user is told where the report went, so the folder's path has to appear in the messages.
  EXPECT_NE(result.err.find(cwd().string()), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("没有可对照的文献"), std::string::npos) << result.err;

  // The default format and folder: JSON in the working folder, named after the input.
  const Json report = report_at(cwd() / "paper.json");
  ASSERT_TRUE(report.is_object()) << names_in(cwd()).size();
  EXPECT_EQ(report["summary"]["total"], 3);
  EXPECT_EQ(report["summary"]["green"], 3);
  EXPECT_EQ(report["document_title"], "paper");
  ASSERT_TRUE(report.contains("insights"));
  EXPECT_EQ(report["insights"]["points"].size(), 3u);

  // A second run replaces the report whole and leaves no temporary file behind.
  write_file(cwd() / "paper.json", "stale");
  // The file was just overwritten with text that is not JSON, so the parse below succeeds only if
  // this run replaced it. The folder listing would show a leftover temporary file.
  EXPECT_EQ(run({"audit", in("paper.txt"), "--with-demo"}).exit_status, 0);
  EXPECT_EQ(report_at(cwd() / "paper.json")["summary"]["total"], 3);
  EXPECT_EQ(names_in(cwd()), std::vector<std::string>{"paper.json"});
}

TEST_F(BlackboxCliTest, WithoutTheDemoLibraryTheSameCitationsFail) {
  // Neither folder level exists yet, so the run has to create both.
  const fs::path out = work_->path() / "reports" / "nested";
  const CommandRun result = run({"audit", in("paper.txt"), "--format=csv", "--out", out});
  // Status 1 means the audit finished but citations failed. It differs from the passing run above
  // in the demo library, not in the manuscript.
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_NE(result.err.find("[1/1] paper.txt: 3 条引用，PASS 0 · REVIEW 0 · FAIL 3"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(names_in(out), std::vector<std::string>{"paper.csv"});
  // Nothing to compare with at all (no custom PDF, no Zotero): the user is told why.
  EXPECT_NE(result.err.find("没有可对照的文献"), std::string::npos) << result.err;
}

TEST_F(BlackboxCliTest, AFileThatCannotBeAuditedLeavesTheOthersWritten) {
  // Starts like a PDF but has no usable body, so it passes the file type check and fails only when
  // it is read.
  write_file(in("broken.pdf"), "%PDF-1.4\nthis is not a PDF body\n");
  write_file(in("empty.md"), kNoCitations);
  write_file(in("notes.md"), kDemoManuscript);
  const CommandRun result = run({"audit", "--with-demo", in("paper.txt"), in("broken.pdf"),
                                 in("empty.md"), in("notes.md"), "--out", cwd()});
  // Two of the four inputs are audited, and their citations pass; the status is still 1 because
  // the other two could not be.
  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_NE(result.err.find("[1/4] paper.txt: 3 条引用，PASS 3"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("[2/4] broken.pdf: 无法核验："), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("[3/4] empty.md: 无法核验：未在文本中检测到引用"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[4/4] notes.md: 3 条引用，PASS 3"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("完成：4 个文稿，2 个已核验，2 个未能核验"), std::string::npos)
      << result.err;
  // The word means drag and drop, advice that makes no sense on a command line.
  EXPECT_EQ(result.err.find("拖拽"), std::string::npos) << result.err;
  // The extra parentheses keep the macro from splitting the braced list at its comma. The
  // single-name lists elsewhere need none.
  EXPECT_EQ(names_in(cwd()), (std::vector<std::string>{"notes.json", "paper.json"}));
}

TEST_F(BlackboxCliTest, ReportNamesNeverReplaceAnInputOrEachOther) {
  // This input already has the name its own JSON report would get, and --out points at the folder
  // it lies in.
  write_file(in("points.json"),
             R"({"reference_points": [{"id": 1, "citation_key": "Vale 2026"}]})");
  // A second input with the same file name in another folder, so both reports would be called
  // paper.json.
  write_file(work_->path() / "other" / "paper.txt", kDemoManuscript);
  const std::string points_before = read_text_file(in("points.json"));
  const CommandRun result =
      run({"audit", "--with-demo", in("paper.txt"),
           (work_->path() / "other" / "paper.txt").string(), in("points.json"), "--out", in("")});
  // Only a usage error is ruled out here. How the citations are judged does not matter to this
  // test, which is about file names.
  EXPECT_NE(result.exit_status, 2) << result.err;
  // The first paper takes paper.json, the second gets the suffix -2, and the report for
  // points.json moves to points.report.json, so the input keeps its bytes.
  EXPECT_EQ(read_text_file(in("points.json")), points_before);
  EXPECT_TRUE(fs::exists(in("paper.json")));
  EXPECT_TRUE(fs::exists(in("paper-2.json")));
  EXPECT_TRUE(fs::exists(in("points.report.json"))) << result.err;
}

TEST_F(BlackboxCliTest, TheReportGoesToStandardOutputWhenAsked) {
  const CommandRun result = run({"audit", in("paper.txt"), "--with-demo", "--out", "-"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // Parsing the whole output proves that no progress line is mixed into it; the notice naming
  // standard output goes to standard error.
  const Json report = core::parse_json(result.out);
  EXPECT_EQ(report["summary"]["green"], 3);
  EXPECT_NE(result.err.find("标准输出"), std::string::npos) << result.err;
  EXPECT_TRUE(fs::is_empty(cwd()));
}

TEST_F(BlackboxCliTest, TheAiKeyComesFromTheEnvironmentAndIsNeverShown) {
  const std::string key = "sk-cli-secret-7d1e";
  FakeAiServer ai;
  // The scripted reply supports each citation, so the review does not turn a pass into a failure
  // and the run can end with 0.
  ai.set_default(FakeAiServer::chat_reply(R"({"status": "PASS", "detail": "supported"})"));
  const std::string endpoint = ai.url("/v1/chat/completions");
  AppOptions with_key;
  with_key.environment = {{"CORVANE_KELVO_AI_KEY", key}};
  // Uses run_command with its own options, because run() reuses the suite's app, which was set up
  // without a key.
  CommandRun result =
      run_command({"audit", in("paper.txt").string(), "--with-demo", "--ai-endpoint", endpoint,
                   "--ai-model", "cli-model", "--out", cwd().string()},
                  with_key);
  EXPECT_EQ(result.exit_status, 0) << result.err;
  // One request per citation: the manuscript has three. The assertion is fatal because zero
  // requests would let the loop below pass without checking anything.
  ASSERT_EQ(ai.request_count(), 3u) << result.err;
  for (const RecordedRequest& request : ai.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer " + key);
    EXPECT_EQ(core::parse_json(request.body)["model"], "cli-model");
  }
  const std::string report_text = read_text_file(cwd() / "paper.json");
  EXPECT_EQ(core::parse_json(report_text)["ai_review"]["status"], "completed");
  // The key may travel in the request header but must not appear in the report, on standard output
  // or on standard error.
  for (const std::string& shown : {report_text, result.out, result.err})
    EXPECT_EQ(shown.find(key), std::string::npos);

  // A failing AI service is named on the file's line and the audit still ends.
  ai.set_default(ScriptedAnswer(500, R"({"error": "down"})"));
  result = run_command({"audit", in("paper.txt").string(), "--with-demo", "--ai-endpoint", endpoint,
                        "--ai-model", "cli-model", "--out", cwd().string()},
                       with_key);
  EXPECT_NE(result.err.find("AI 复核："), std::string::npos) << result.err;
  // The error path is checked separately, since a message describing a failed request could easily
  // include the request's key.
  EXPECT_EQ(result.err.find(key), std::string::npos);
}

TEST_F(BlackboxCliTest, NoServiceIsStartedEvenWithEveryPortTaken) {
  // The holds live until the test ends, so the ports stay taken while the command runs.
  std::vector<HeldPort> held;
  for (int port = 8080; port <= 8099; ++port) {
    // A port that cannot be held is already in use by something else, which serves the test
    // equally well; hence no assertion.
    if (std::optional<HeldPort> hold = HeldPort::try_hold(port)) held.push_back(std::move(*hold));
  }
  const CommandRun result = run({"audit", in("paper.txt"), "--with-demo"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  // Neither a service address nor the word for port may show up, as they would if the command had
  // tried to start the server and complained.
  EXPECT_EQ(result.err.find("http://"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("端口"), std::string::npos) << result.err;
}

// The user's custom library of the installed copy counts; its files are only read.
TEST(BlackboxCliLibraryTest, TheCustomLibraryIsReadNotWritten) {
  // Runs its own app rather than the suite's, because it needs a serving program to add the PDF
  // and then the same installed copy for the command line.
  RunningApp app;
  ASSERT_GT(app.port(), 0) << app.stdout_text() << app.stderr_text();
  const std::vector<std::string> pages = {
      "Reading on screens\nMara Okafor\nJournal of Reading 2019",
      "In the second experiment annotations were not permitted during the reading task."};
  const std::string add = start_job(app.port(), "/api/library/add",
                                    library_add_body({{"okafor2019.pdf", make_text_pdf(pages)}}));
  // An empty id means the job was not accepted, and waiting for it would be pointless.
  ASSERT_FALSE(add.empty());
  ASSERT_TRUE(wait_for_job_over_http(app.port(), add, std::chrono::seconds(120)));
  // The server is stopped before the snapshot, so it cannot touch the index between the two
  // readings.
  ASSERT_EQ(app.stop(), 0);

  TempDir work("ck-cli-library");
  write_file(work.path() / "okafor.txt",
             "Okafor (2019) found that annotations were not permitted during the reading task.\n\n"
             "References\nOkafor, M. (2019). Reading on screens. Journal of Reading.\n");
  const fs::path index = custom_index_file(app.app_dir());
  const std::string index_before = read_text_file(index);
  // Without this, two failed reads would compare equal and the test would prove nothing.
  ASSERT_FALSE(index_before.empty());
  // The time stamp catches a rewrite with identical content, which comparing the text alone would
  // miss.
  const auto stamp_before = fs::last_write_time(index);
  const int status =
      app.run_again({"audit", (work.path() / "okafor.txt").string(), "--out", work.path()});
  // The demo library is not requested, so the one passing citation rests on the PDF added above,
  // whose second page holds the cited sentence.
  EXPECT_EQ(status, 0) << app.stderr_text();
  EXPECT_NE(app.stderr_text().find("PASS 1 · REVIEW 0 · FAIL 0"), std::string::npos)
      << app.stderr_text();
  EXPECT_EQ(read_text_file(index), index_before);
  EXPECT_EQ(fs::last_write_time(index), stamp_before);
}

}  // namespace
}  // namespace ck::test
