/*
 * Pins the text-level rules of the HTTP layer by calling its functions directly, without a socket
 * or a running server. Most tests walk a table of inputs and expected results, so a new rule
 * usually means a new row. They cover the way in (decoding a target, judging Host and Origin) and
 * the way out (status line, headers, error pages, media types, log lines). Times are passed in as
 * arguments, which is why whole responses can be compared as exact strings.
 */
#include "server/http_framing.h"

#include <gtest/gtest.h>

#include <regex>

#include "server/messages.h"

namespace ck::server {
namespace {

TEST(HttpFramingTest, RequestPathIsPercentDecodedUpToTheQuery) {
  // The target is cut at the first "?" before it is decoded, so "abc%3Fx?y" gives "abc?x". A "+"
  // stays a plus, and broken escapes such as "%zz" are kept as they are. Bytes that are not UTF-8
  // become U+FFFD, one for the whole cut-off pair "%E4%B8". Decoding does not resolve "..", so
  // whoever uses the path has to deal with it.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "/"},
      {"/?v=123", "/"},
      {"/index.html?a=1?b=2", "/index.html"},
      {"/%2e%2e/x", "/../x"},
      {"/a%20b+c", "/a b+c"},
      {"/%E4%B8%AD%E6%96%87.pdf", "/中文.pdf"},
      {"/%e4%b8%ad", "/中"},
      {"/%ff", "/\xEF\xBF\xBD"},
      {"/%E4%B8", "/\xEF\xBF\xBD"},
      {"/%zz%4", "/%zz%4"},
      {"/%", "/%"},
      {"/a%2Fb", "/a/b"},
      {"/api/analyze-status/abc%3Fx?y", "/api/analyze-status/abc?x"},
      {"", ""},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(decode_request_path(target), expected) << target;
  }
}

TEST(HttpFramingTest, ResponseCarriesTheFiveHeadersInOrder) {
  // 2025-12-14 09:05:31 UTC
  const std::string response =
      format_response(404, "application/json; charset=utf-8", "{}", 1765703131.7);
  // The entire response is compared, so a new, renamed or moved header fails here. The .7 of the
  // time is dropped, not rounded up: the second stays 31.
  EXPECT_EQ(response,
            "HTTP/1.0 404 Not Found\r\n"
            "Server: CorvaneKelvo/1.0\r\n"
            "Date: Sun, 14 Dec 2025 09:05:31 GMT\r\n"
            "Content-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 2\r\n"
            "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n"
            "Pragma: no-cache\r\n"
            "Expires: 0\r\n"
            "\r\n"
            "{}");
}

TEST(HttpFramingTest, ContentLengthCountsBytes) {
  const std::string response = format_response(200, "text/plain", "中文", 0);
  // Two characters of three UTF-8 bytes each make 6. The line ends in the search text keep a
  // longer number such as 60 from matching.
  EXPECT_NE(response.find("\r\nContent-Length: 6\r\n"), std::string::npos);
}

TEST(HttpFramingTest, ExtraHeadersFollowTheFixedOnes) {
  const std::string response = format_response(
      200, "application/pdf", "%PDF", 0, {{"Content-Disposition", "inline; filename=\"a.pdf\""}});
  // The search text runs from the last standard header into the body, which shows both the
  // position of the extra header and that exactly one blank line follows it.
  EXPECT_NE(
      response.find("Expires: 0\r\nContent-Disposition: inline; filename=\"a.pdf\"\r\n\r\n%PDF"),
      std::string::npos)
      << response;
}

TEST(HttpFramingTest, ReasonPhrases) {
  // An unknown code such as 599 gives an empty phrase and no error. For 413 the older wording is
  // expected.
  const std::pair<int, const char*> cases[] = {
      {200, "OK"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {413, "Request Entity Too Large"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {599, ""},
  };
  for (const auto& [code, phrase] : cases) EXPECT_EQ(reason_phrase(code), phrase) << code;
}

TEST(HttpFramingTest, ErrorPageIsTheFifteenLinePage) {
  const char* const lines[] = {
      "<!doctype html>",
      "<html lang=\"zh-CN\">",
      "<head><meta charset=\"utf-8\"><title>403 — Corvane Kelvo</title>",
      "<style>",
      "  body { background:#f7f4ec; color:#1d1915; font:14px/1.6 Inter,sans-serif;",
      "         display:flex; justify-content:center; align-items:center; min-height:100vh; "
      "margin:0; }",
      "  .err { background:#fffdf8; border:1px solid #2b2520; border-radius:6px; padding:36px; "
      "max-width:480px; }",
      "  h1 { font-size:20px; margin:0 0 8px; } p { color:#6f695f; margin:0 0 16px; }",
      "  a { color:#7f1d2a; }",
      "</style></head>",
      "<body><div class=\"err\">",
      "  <h1>403 — 访问被拒绝</h1>",
      "  <p>禁止访问项目目录外的文件。</p>",
      "  <p><a href=\"/\">← 返回首页</a></p>",
      "</div></body></html>",
  };
  std::string expected;
  for (const char* line : lines) expected += std::string(line) + "\n";
  // Lines are joined by a newline, but the page does not end with one.
  expected.pop_back();
  EXPECT_EQ(error_page(403, "访问被拒绝", "禁止访问项目目录外的文件。"), expected);

  // error_response builds on the same page and adds status and content type, so checking the
  // heading is enough here.
  const core::Response response = error_response(404, "文件未找到", "请确认路径正确。");
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
  EXPECT_NE(response.body.find("<h1>404 — 文件未找到</h1>"), std::string::npos);
}

// The third argument tells whether the request was HEAD. The headers are then still complete,
// including Content-Length, but no body may follow.
TEST(HttpFramingTest, FacilityErrorLeavesThePageOutForHead) {
  const std::string put = format_facility_error(501, "Unsupported method ('PUT')", false, 0);
  const std::string head = format_facility_error(501, "Unsupported method ('HEAD')", true, 0);
  // rfind with position 0 can only match at the very start, so this is a "starts with" test.
  EXPECT_EQ(put.rfind("HTTP/1.0 501 Not Implemented\r\nServer: ", 0), 0u);
  EXPECT_NE(put.find("<p>Unsupported method ('PUT')</p>"), std::string::npos);
  EXPECT_NE(head.find("Content-Length: "), std::string::npos);
  // The last four bytes are the end of the header block, so nothing comes after it.
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n");
}

TEST(HttpFramingTest, MimeTypeByLowerCasedExtension) {
  // Only the text after the last dot counts, in any letter case: "archive.tar.gz" is looked up as
  // "gz". A dot in a directory name, as in "dir.d/file", is no extension. Whatever is not in the
  // known set, even "jpeg" beside "jpg", falls back to application/octet-stream.
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"INDEX.HTML", "text/html; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"js/app.js", "application/javascript; charset=utf-8"},
      {"a.json", "application/json; charset=utf-8"},
      {"README.md", "text/markdown; charset=utf-8"},
      {"paper.PDF", "application/pdf"},
      {"scan.png", "image/png"},
      {"photo.jpg", "image/jpeg"},
      {"photo.jpeg", "application/octet-stream"},
      {"logo.svg", "image/svg+xml"},
      {"favicon.ico", "application/octet-stream"},
      {"notes.txt", "application/octet-stream"},
      {"font.woff2", "application/octet-stream"},
      {"LICENSE", "application/octet-stream"},
      {"archive.tar.gz", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_for(name), type) << name;
}

TEST(HttpFramingTest, LogLineFormat) {
  // The pattern checks the form of the time, not its value, with English month names. regex_match
  // has to cover the whole text, so the two leading spaces and the final newline are required too.
  static const std::regex kLine(
      R"(  \[\d{2}/(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)/\d{4} \d{2}:\d{2}:\d{2}\] )"
      R"(POST /api/analyze HTTP/1\.1\n)");
  EXPECT_TRUE(std::regex_match(log_line("POST /api/analyze HTTP/1.1", 1765703131.0), kLine))
      << log_line("POST /api/analyze HTTP/1.1", 1765703131.0);
}

TEST(HttpFramingTest, ApiGetRequestsAreNotLogged) {
  // Silence needs both the GET method and a path below "/api/": "/apix" is logged, and so is a
  // POST to the API. A text that is no request line, like "501", is logged too.
  const std::pair<const char*, bool> cases[] = {
      {"GET /api/analyze-status/abc HTTP/1.1", true},
      {"GET /api/jobs HTTP/1.1", true},
      {"GET /index.html HTTP/1.1", false},
      {"POST /api/analyze HTTP/1.1", false},
      {"GET /apix HTTP/1.1", false},
      {"501", false},
  };
  for (const auto& [text, silent] : cases) EXPECT_EQ(log_is_silent(text), silent) << text;
}

TEST(HttpFramingTest, ForeignHostsAndOriginsAreRefused) {
  struct Case {
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* refusal;  // nullptr: allowed
  };
  // All cases are judged for port 8081. Header names and host names ignore letter case, and spaces
  // around the value are dropped. The port has to be given and to match, and a missing Host or
  // Origin is accepted. With two Host headers, one foreign value is enough for a refusal. Names
  // are compared whole, so "localhost.evil.example" does not pass for localhost.
  const Case cases[] = {
      {"GET", {}, nullptr},
      {"POST", {}, nullptr},
      {"GET", {{"Host", "127.0.0.1:8081"}}, nullptr},
      {"GET", {{"host", "LocalHost:8081"}}, nullptr},
      {"GET", {{"Host", " localhost:8081 "}}, nullptr},
      {"GET", {{"Host", "127.0.0.1:8080"}}, messages::kForeignHostMessage},
      {"GET", {{"Host", "127.0.0.1"}}, messages::kForeignHostMessage},
      {"GET", {{"Host", "evil.example:8081"}}, messages::kForeignHostMessage},
      {"GET", {{"Host", "localhost.evil.example:8081"}}, messages::kForeignHostMessage},
      {"GET", {{"Host", "[::1]:8081"}}, messages::kForeignHostMessage},
      {"GET",
       {{"Host", "127.0.0.1:8081"}, {"Host", "evil.example:8081"}},
       messages::kForeignHostMessage},
      {"POST", {{"Host", "evil.example:8081"}}, messages::kForeignHostMessage},
      {"POST", {{"Origin", "http://127.0.0.1:8081"}}, nullptr},
      {"POST", {{"Origin", "http://localhost:8081"}}, nullptr},
      {"POST", {{"Origin", "http://evil.example"}}, messages::kForeignOriginMessage},
      {"POST", {{"Origin", "null"}}, messages::kForeignOriginMessage},
      {"POST", {{"Origin", "https://127.0.0.1:8081"}}, messages::kForeignOriginMessage},
      {"POST", {{"Origin", "http://127.0.0.1:8082"}}, messages::kForeignOriginMessage},
      {"POST",
       {{"Host", "127.0.0.1:8081"}, {"Origin", "http://evil.example"}},
       messages::kForeignOriginMessage},
      // Origin is checked on POST only; a GET still needs this service's Host.
      {"GET", {{"Origin", "http://evil.example"}}, nullptr},
  };
  for (const Case& c : cases) {
    core::Request request;
    request.method = c.method;
    request.path = "/";
    request.headers = c.headers;
    const std::optional<std::string> refusal = refuse_foreign_request(request, 8081);
    if (c.refusal == nullptr) {
      // The message dereferences refusal only when the expectation has failed, and then it does
      // hold a value.
      EXPECT_FALSE(refusal.has_value()) << c.method << " " << *refusal;
    } else {
      // The substitute text makes a request that was wrongly let through show up as "(allowed)" in
      // the failure message.
      EXPECT_EQ(refusal.value_or("(allowed)"), c.refusal) << c.method;
    }
  }
}

// Only the two loopback names pass; other spellings that also reach this machine (the
// wildcard address, another loopback address, short or numeric IPv4 forms, the rooted name,
// IPv4-mapped IPv6) are refused as Host and as Origin alike.
TEST(HttpFramingTest, OnlyTheTwoLoopbackNamesPassAsHostAndOrigin) {
  // Sends a single header and turns "no refusal" into text, so allowed and refused cases can share
  // one comparison below.
  const auto answer = [](const char* method, const char* header, const std::string& value) {
    core::Request request;
    request.method = method;
    request.path = "/";
    request.headers = {{header, value}};
    return refuse_foreign_request(request, 8081).value_or("(allowed)");
  };
  const std::pair<const char*, bool> hosts[] = {
      {"127.0.0.1", true},           {"localhost", true},   {"0.0.0.0", false},
      {"127.0.0.2", false},          {"127.1", false},      {"localhost.", false},
      {"[::ffff:127.0.0.1]", false}, {"2130706433", false},
  };
  for (const auto& [host, allowed] : hosts) {
    const std::string authority = std::string(host) + ":8081";
    EXPECT_EQ(answer("GET", "Host", authority),
              allowed ? "(allowed)" : messages::kForeignHostMessage)
        << "Host: " << authority;
    // Uses POST because Origin is not looked at on GET. The request has no Host header, which is
    // allowed, so the outcome depends on Origin alone.
    EXPECT_EQ(answer("POST", "Origin", "http://" + authority),
              allowed ? "(allowed)" : messages::kForeignOriginMessage)
        << "Origin: http://" << authority;
  }
}

}  // namespace
}  // namespace ck::server
