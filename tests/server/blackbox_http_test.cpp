// The installed program over real HTTP: framing, static files, job routes, refusals, the log.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "support/blackbox.h"

namespace ck::test {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte with the served page, so a change to the server's page, even in white
// space, has to be made here too.
const char* const kNotFoundPage =
    "<!doctype html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head><meta charset=\"utf-8\"><title>404 — Corvane Kelvo</title>\n"
    "<style>\n"
    "  body { background:#f7f4ec; color:#1d1915; font:14px/1.6 Inter,sans-serif;\n"
    "         display:flex; justify-content:center; align-items:center; min-height:100vh; "
    "margin:0; }\n"
    "  .err { background:#fffdf8; border:1px solid #2b2520; border-radius:6px; padding:36px; "
    "max-width:480px; }\n"
    "  h1 { font-size:20px; margin:0 0 8px; } p { color:#6f695f; margin:0 0 16px; }\n"
    "  a { color:#7f1d2a; }\n"
    "</style></head>\n"
    "<body><div class=\"err\">\n"
    "  <h1>404 — 文件未找到</h1>\n"
    "  <p>请确认路径正确。</p>\n"
    "  <p><a href=\"/\">← 返回首页</a></p>\n"
    "</div></body></html>";

// Names in the order they are sent. Successful and refused answers are both held to it.
const std::vector<std::string> kHeaderOrder = {
    "Server", "Date", "Content-Type", "Content-Length", "Cache-Control", "Pragma", "Expires"};

// One running program serves the whole suite, with extra files placed in its folder for the static
// file rules. Tests share its log, so each looks for lines that carry its own request path.
class BlackboxHttpTest : public SharedAppTest {
 protected:
  static void SetUpTestSuite() {
    AppOptions options;
    // Places a file beside the app folder and a link to it inside, so the path looks local while
    // its target lies outside. The upper-case extension checks that the content type does not
    // depend on letter case.
    options.prepare = [](const fs::path& app) {
      std::ofstream(app.parent_path() / "secret.txt") << "outside";
      fs::create_symlink(app.parent_path() / "secret.txt", app / "leak.txt");
      std::ofstream(app / "demo" / "Notes.MD") << "# notes";
    };
    start_app(std::move(options));
  }

  static std::string origin() { return "http://127.0.0.1:" + std::to_string(port()); }
  // Sends the text exactly as given, which allows missing headers, other methods and malformed
  // lines.
  static HttpResponse raw(const std::string& request) {
    return parse_http_response(exchange_raw(port(), request));
  }
};

TEST_F(BlackboxHttpTest, RootServesIndexWithTheFixedHeaders) {
  // The expected body is read from the installed copy itself, so the test does not depend on the
  // page's content.
  const std::string index = read_text_file(app_->app_dir() / "index.html");
  // A query string must not influence which file is found.
  for (const char* target : {"/", "/?v=123", "/index.html"}) {
    const HttpResponse response = http_get(port(), target);
    // The answer states HTTP/1.0 whatever the client speaks.
    EXPECT_EQ(response.status_line, "HTTP/1.0 200 OK") << target;
    EXPECT_EQ(response.header_names(), kHeaderOrder) << target;
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(response.header("Content-Length"), std::to_string(index.size()));
    EXPECT_EQ(response.header("Cache-Control"), "no-store, no-cache, must-revalidate, max-age=0");
    EXPECT_EQ(response.header("Pragma"), "no-cache");
    EXPECT_EQ(response.header("Expires"), "0");
    EXPECT_EQ(response.body, index);
  }
}

TEST_F(BlackboxHttpTest, StaticFileRules) {
  struct Case {
    const char* target;
    int status;
    const char* needle;  // in the body
  };
  // Two ways of leaving the folder, an encoded parent step and a link, both give 403. Folders are
  // not listed but answered with 404, with or without a closing slash. A GET on an unknown /api
  // path falls through to the same 404 page, not to a JSON error.
  const Case cases[] = {
      {"/%2e%2e/secret.txt", 403, "禁止访问项目目录外的文件。"},
      {"/leak.txt", 403, "禁止访问项目目录外的文件。"},
      {"/demo", 404, "请确认路径正确。"},
      {"/demo_zotero/storage/", 404, "请确认路径正确。"},
      {"/missing.js", 404, "请确认路径正确。"},
      {"/api/jobs", 404, "请确认路径正确。"},
      {"/demo/Notes.MD", 200, "# notes"},
  };
  for (const Case& c : cases) {
    const HttpResponse response = http_get(port(), c.target);
    EXPECT_EQ(response.status, c.status) << c.target;
    EXPECT_NE(response.body.find(c.needle), std::string::npos) << c.target;
    EXPECT_EQ(response.header_names(), kHeaderOrder) << c.target;
  }
  EXPECT_EQ(http_get(port(), "/missing.js").body, kNotFoundPage);
  EXPECT_EQ(http_get(port(), "/demo/Notes.MD").header("Content-Type"),
            "text/markdown; charset=utf-8");
}

TEST_F(BlackboxHttpTest, JobRoutesForUnknownJobs) {
  // An empty id and one containing a slash are treated like any other unknown job, and the two
  // routes differ in their message.
  const std::pair<const char*, const char*> cases[] = {
      {"/api/analyze-status/", "{\n  \"error\": \"job not found\"\n}"},
      {"/api/analyze-status/x/abc", "{\n  \"error\": \"job not found\"\n}"},
      {"/api/results/abc", "{\n  \"error\": \"results not found\"\n}"},
  };
  for (const auto& [target, body] : cases) {
    const HttpResponse response = http_get(port(), target);
    EXPECT_EQ(response.status, 404) << target;
    EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(response.body, body);
  }
}

TEST_F(BlackboxHttpTest, OversizedBodyIsRefusedBeforeItIsSent) {
  // Only the headers go out and the sending side stays open.
  RawConnection connection(port());
  // The limit is 360 * 1048576 = 377487360 bytes, so this length is one byte over it. No body
  // follows, so the read below would hang if the server waited for one.
  ASSERT_TRUE(connection.send("POST /api/analyze HTTP/1.1\r\nContent-Length: 377487361\r\n\r\n"));
  const HttpResponse response = parse_http_response(connection.read_all());
  EXPECT_EQ(response.status, 413);
  EXPECT_EQ(response.body, "{\n  \"error\": \"请求体超过 360MB，演示版请分批上传 PDF\"\n}");
}

TEST_F(BlackboxHttpTest, UnknownPostIsNotFoundAfterItsBody) {
  // The body is 256 KiB, large enough that answering and closing without reading it could reset
  // the connection before the client sees the 404.
  const HttpResponse response = http_post(port(), "/api/nothing", std::string(256 * 1024, 'x'));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "{\n  \"error\": \"unknown endpoint\"\n}");
  EXPECT_EQ(response.header_names(), kHeaderOrder);
}

TEST_F(BlackboxHttpTest, InvalidContentLengthIsAnsweredAtOnce) {
  // A negative number and a word: both must give 400 without waiting for a body of unknown length.
  for (const char* length : {"-5", "ten"}) {
    RawConnection connection(port());
    connection.send(std::string("POST /api/analyze HTTP/1.1\r\nContent-Length: ") + length +
                    "\r\n\r\n");
    EXPECT_EQ(parse_http_response(connection.read_all()).status, 400) << length;
  }
}

TEST_F(BlackboxHttpTest, OtherMethodsAre501AndLoggedTwice) {
  const HttpResponse head = raw("HEAD / HTTP/1.1\r\n\r\n");
  EXPECT_EQ(head.status, 501);
  // An answer to HEAD carries no body, even when it is an error; the PUT below shows that the same
  // status otherwise has one.
  EXPECT_EQ(head.body, "");
  const HttpResponse put = raw("PUT /x HTTP/1.1\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(put.status, 501);
  EXPECT_FALSE(put.body.empty());

  // The log reaches the test with a delay. Waiting for the last expected line means the earlier
  // ones have arrived as well.
  ASSERT_TRUE(app_->wait_for_stderr("] PUT /x HTTP/1.1\n"));
  const std::string log = app_->stderr_text();
  // Each refused request leaves a line with the status and then one with the request line. The
  // middle part accepts any text, line breaks included, so other entries between the two pairs do
  // no harm.
  static const std::regex kTwice(R"(  \[[^\]]+\] 501\n  \[[^\]]+\] HEAD / HTTP/1\.1\n(.|\n)*)"
                                 R"(  \[[^\]]+\] 501\n  \[[^\]]+\] PUT /x HTTP/1\.1\n)");
  EXPECT_TRUE(std::regex_search(log, kTwice)) << log;
}

TEST_F(BlackboxHttpTest, RequestLogLeavesApiGetsOut) {
  http_get(port(), "/api/analyze-status/quietjob");
  http_get(port(), "/api/quietpath");
  http_post(port(), "/api/logged-post", "{}");
  http_get(port(), "/index.html?logged=1");
  // This request comes last and serves as a marker: once its line is there, a line for the earlier
  // API requests would be there too, so their absence below is real.
  ASSERT_TRUE(app_->wait_for_stderr("GET /index.html?logged=1 HTTP/1.1"));
  const std::string log = app_->stderr_text();
  // Anchored to a line start and to the full time stamp shape, so the layout of the line is
  // checked and not just the request text.
  static const std::regex kPostLine(
      R"((^|\n)  \[\d{2}/[A-Z][a-z]{2}/\d{4} \d{2}:\d{2}:\d{2}\] POST /api/logged-post HTTP/1\.1\n)");
  EXPECT_TRUE(std::regex_search(log, kPostLine)) << log;
  EXPECT_EQ(log.find("quietjob"), std::string::npos) << log;
  EXPECT_EQ(log.find("quietpath"), std::string::npos) << log;
}

TEST_F(BlackboxHttpTest, ForeignHostsAndOriginsAreRefused) {
  const std::string host_refusal =
      "{\n  \"error\": \"拒绝访问：请求的主机名不是本机服务地址。\"\n}";
  const std::string origin_refusal = "{\n  \"error\": \"拒绝访问：不接受其他网页发来的请求。\"\n}";

  // The connection does reach the local port, but the Host header names another machine, as
  // happens when a foreign domain is made to resolve to this one.
  const HttpResponse rebound =
      http_get(port(), "/", {{"Host", "attacker.example:" + std::to_string(port())}});
  EXPECT_EQ(rebound.status, 403);
  EXPECT_EQ(rebound.body, host_refusal);
  EXPECT_EQ(rebound.header_names(), kHeaderOrder);

  const HttpResponse cross_site =
      http_post(port(), "/api/library/reset", "{}", {{"Origin", "http://attacker.example"}});
  EXPECT_EQ(cross_site.status, 403);
  EXPECT_EQ(cross_site.body, origin_refusal);

  // The page's own requests and command-line clients go through.
  EXPECT_EQ(http_get(port(), "/", {{"Host", "localhost:" + std::to_string(port())}}).status, 200);
  // No Host header at all, as simple HTTP/1.0 clients send it, is accepted.
  EXPECT_EQ(raw("GET / HTTP/1.0\r\n\r\n").status, 200);
  // The 404 is the sign of success here: the request passed the origin check and got as far as the
  // routing. An unknown path is used so that nothing in the program changes.
  EXPECT_EQ(http_post(port(), "/api/nothing", "{}", {{"Origin", origin()}}).status, 404);
  EXPECT_EQ(http_post(port(), "/api/nothing", "{}").status, 404);
}

TEST_F(BlackboxHttpTest, MalformedRequestIsABadRequest) {
  EXPECT_EQ(raw("NONSENSE\r\n\r\n").status, 400);
  // A normal request afterwards shows that the malformed one did not bring the server down.
  EXPECT_EQ(http_get(port(), "/").status, 200);
}

}  // namespace
}  // namespace ck::test
