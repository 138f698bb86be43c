// The service in this process, with test routes, over real sockets.
#include "server/http_service.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "core/json_style.h"
#include "core/request_error.h"
#include "evidence/page_render.h"
#include "libraries/services.h"
#include "runtime/job_table.h"
#include "runtime/settings.h"
#include "server/http_framing.h"
#include "server/http_handler.h"
#include "support/blackbox.h"
#include "support/pdf_fixtures.h"

namespace ck::server {
using core::Json;

using runtime::make_settings;

using runtime::Settings;
namespace {

namespace fs = std::filesystem;
using test::http_get;
using test::http_post;
using test::HttpResponse;
using test::parse_http_response;

// Small enough that both sides of the limit can be tested with a few bytes. It is also the reason
// why the refusal text below speaks of 0MB.
constexpr std::int64_t kBodyLimit = 64;

// Written by the suite's set-up: a page whose forms nest 5,000 deep.
fs::path nested_forms_pdf;

// Requests to /gather wait until kGathered of them have arrived (or a few seconds have passed),
// then answer with the id of the thread that served them.
constexpr int kGathered = 4;
// Guards gather_count. Handlers on several connection threads change it at the same time.
std::mutex gather_lock;
std::condition_variable gather_arrived;
// Runs on and is never reset, which is why the waiting condition uses a remainder. Requests
// therefore have to come in complete groups of kGathered.
int gather_count = 0;

// The kernel's id of the calling thread: never the same for two threads alive at once, and not
// handed to a new thread soon after (an address-based thread id is: the stacks are reused).
long thread_name() { return static_cast<long>(::syscall(SYS_gettid)); }

std::shared_ptr<core::Router> test_router() {
  auto router = std::make_shared<core::Router>();
  // Gives back what the handler passed to the route, so tests can compare path, raw size and
  // decoded text with what they sent.
  router->add_post("/echo", [](const core::Request& request) {
    return core::Response::json(
        200,
        {{"path", request.path}, {"bytes", request.body_bytes}, {"body_text", request.body_text}});
  });
  // The return type is spelled out because a body that only throws would be deduced as void.
  router->add_post("/refuse", [](const core::Request&) -> core::Response {
    throw core::RequestError("无效的 JSON");
  });
  router->add_post("/conflict", [](const core::Request&) -> core::Response {
    throw core::RequestError("正在处理", 409);
  });
  // Throws something other than RequestError, so it reaches the server's treatment of unexpected
  // failures and gets no error answer.
  router->add_post("/crash", [](const core::Request&) -> core::Response {
    throw std::runtime_error("route blew up");
  });
  // The deepest work a route may do on its connection's thread: the deepest JSON accepted,
  // copied and written both ways, and a page of deeply nested forms rendered.
  router->add_get("/deep-work", [](const core::Request&) {
    // As many opening brackets as the parser accepts, then the same number of closing ones: the
    // deepest value a client can bring in.
    const Json deepest = core::parse_json(std::string(core::kMaxJsonDepth, '[') +
                                          std::string(core::kMaxJsonDepth, ']'));
    const Json copy = deepest;
    const std::size_t written =
        core::dump_pretty(copy).size() + core::dump_compact(copy, true).size();
    bool rendered = false;
    // A failed rendering is only reported in the answer. What matters is that the attempt runs on
    // this thread's stack.
    try {
      rendered = !evidence::render_page_png(nested_forms_pdf, 1, 1.5, {}).png.empty();
    } catch (const evidence::PageRenderError&) {
    }
    return core::Response::json(200, {{"written", written}, {"rendered", rendered}});
  });
  router->add_get("/gather", [](const core::Request&) {
    std::unique_lock<std::mutex> lock(gather_lock);
    ++gather_count;
    gather_arrived.notify_all();
    // Waiting releases the lock, so the other requests can come in. The first three sleep; the
    // fourth brings the count to 4, finds 4 % 4 == 0 and goes on at once, and its notification
    // wakes the rest. After 10 seconds all_arrived is false and the test fails without hanging. A
    // fifth request before they wake would put them back to waiting.
    const bool all = gather_arrived.wait_for(lock, std::chrono::seconds(10),
                                             [] { return gather_count % kGathered == 0; });
    return core::Response::json(200, {{"all_arrived", all}, {"thread", thread_name()}});
  });
  router->add_get("/thread", [](const core::Request&) {
    return core::Response::json(200, {{"thread", thread_name()}});
  });
  // Has the same form as a job status path, with "fixed" where the id would be, so a test can see
  // which of the two wins.
  router->add_get("/api/analyze-status/fixed", [](const core::Request&) {
    return core::Response::json(200, {{"from", "route"}});
  });
  return router;
}

Json body_json(const HttpResponse& response) { return Json::parse(response.body); }

// One server is shared by all tests of the suite, so jobs and counters outlive a single test.
// Tests must not assume an empty job table or a fresh set of threads.
class HttpServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    temp_ = new test::TempDir("ck-service");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // server starts.
    std::ofstream(temp_->path() / "index.html") << "<p>home</p>";
    nested_forms_pdf = temp_->path() / "nested.pdf";
    std::ofstream(nested_forms_pdf, std::ios::binary) << test::make_nested_forms_pdf(5000);
    Settings s = make_settings(temp_->path(), temp_->path());
    // Has to be set before the services are built from these settings.
    s.MAX_POST_BYTES = kBodyLimit;
    services_ = new libraries::Services(s);
    // Port 0 lets the system choose a free one, which port() then reports. The server receives the
    // services by reference, so they have to outlive it.
    server_ = new LocalThreadingHTTPServer("127.0.0.1", 0, test_router(), *services_);
    // serve_forever does not return until the server is closed, so it needs a thread of its own.
    serve_thread_ = new std::thread([] { server_->serve_forever(); });
  }
  static void TearDownTestSuite() {
    // Closing comes first, because it is what ends serve_forever; the join would otherwise wait
    // for good. The thread object must be joined before it is deleted, and the rest goes in
    // reverse order of creation.
    server_->server_close();
    serve_thread_->join();
    delete serve_thread_;
    delete server_;
    delete services_;
    delete temp_;
  }

  // The job helpers work directly on the table the running server reads, so a test can put a job
  // into any state without starting real work.
  static std::string create_job(const Json& title) { return services_->jobs.create_job(title); }
  static void update_job(const std::string& id, const Json& values) {
    services_->jobs.update_job(id, values);
  }
  static std::optional<Json> job_status_view(const std::string& id) {
    return services_->jobs.job_status_view(id);
  }

  static int port() { return server_->port(); }
  static std::string exchange(const std::string& raw) { return test::exchange_raw(port(), raw); }

  static test::TempDir* temp_;
  static libraries::Services* services_;
  static LocalThreadingHTTPServer* server_;
  static std::thread* serve_thread_;
};

test::TempDir* HttpServiceTest::temp_ = nullptr;
libraries::Services* HttpServiceTest::services_ = nullptr;
LocalThreadingHTTPServer* HttpServiceTest::server_ = nullptr;
std::thread* HttpServiceTest::serve_thread_ = nullptr;

TEST_F(HttpServiceTest, BodyTextIsUtf8ElseGbk) {
  // Decoding is tried as UTF-8 first. The bytes D6 D0 CE C4 are not valid there, but as GBK they
  // are two characters. When both fail, U+FFFD takes the place of the bad byte and the request is
  // still accepted.
  const std::pair<std::string, std::string> cases[] = {
      {"中文 text", "中文 text"},
      {"\xD6\xD0\xCE\xC4", "中文"},  // GBK
      {"\xC4\xE3\xBA\xC3, Smith (2020)", "你好, Smith (2020)"},
      {"\xFF", "\xEF\xBF\xBD"},  // neither UTF-8 nor GBK
      {"", ""},
  };
  for (const auto& [bytes, text] : cases) {
    // The query is there to show that the route is found, and is given its path, without it.
    const HttpResponse response = http_post(port(), "/echo?ignored=1", bytes);
    ASSERT_EQ(response.status, 200) << response.raw;
    const Json body = body_json(response);
    EXPECT_EQ(body["body_text"], text);
    // Counts the bytes received, not the decoded text: the GBK case gives 4, though its text takes
    // 6 bytes in UTF-8.
    EXPECT_EQ(body["bytes"], bytes.size());
    EXPECT_EQ(body["path"], "/echo");
  }
}

TEST_F(HttpServiceTest, JsonAnswersAreIndentedWithUnescapedText) {
  const HttpResponse response = http_post(port(), "/echo", "中");
  EXPECT_EQ(response.header("Content-Type"), "application/json; charset=utf-8");
  // The keys keep the order in which the route wrote them; sorted, "body_text" would come first.
  // The one character counts as 3 bytes.
  EXPECT_EQ(response.body,
            "{\n  \"path\": \"/echo\",\n  \"bytes\": 3,\n  \"body_text\": \"中\"\n}");
  EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
}

TEST_F(HttpServiceTest, BodyLimitIsInclusiveAndDecidedFromTheHeader) {
  // Exactly 64 bytes are accepted, and 65 are refused below.
  const HttpResponse at_limit = http_post(port(), "/echo", std::string(kBodyLimit, 'a'));
  ASSERT_EQ(at_limit.status, 200);
  EXPECT_EQ(body_json(at_limit)["bytes"], kBodyLimit);

  // Only the headers are sent: the answer must come without the server waiting for a body.
  const HttpResponse over = parse_http_response(exchange(
      "POST /echo HTTP/1.1\r\nContent-Length: " + std::to_string(kBodyLimit + 1) + "\r\n\r\n"));
  EXPECT_EQ(over.status, 413);
  // The expected body comes from a handler made just for this line, so the text sent over the
  // socket is held against its source.
  EXPECT_EQ(over.body, Handler(test_router(), port(), *services_).body_too_large().body);
  // The limit is shown in whole megabytes, and 64 bytes come to 0.
  EXPECT_EQ(body_json(over)["error"], "请求体超过 0MB，演示版请分批上传 PDF");

  // Also on a path that no route serves: the limit comes first.
  EXPECT_EQ(parse_http_response(exchange("POST /nowhere HTTP/1.1\r\nContent-Length: 99999999999"
                                         "\r\n\r\n"))
                .status,
            413);
}

TEST_F(HttpServiceTest, ChunkedBodyIsDecodedAndLimited) {
  const HttpResponse small =
      parse_http_response(exchange("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  ASSERT_EQ(small.status, 200) << small.raw;
  // The sizes and line ends of the chunks are gone, and the two pieces are joined in order.
  EXPECT_EQ(body_json(small)["body_text"], "abcde");

  // 40 bytes are 28 in hexadecimal, the size given before each chunk. One chunk fits the limit of
  // 64, but two make 80, so the limit has to apply to the running total.
  const std::string chunk(40, 'x');
  const HttpResponse large = parse_http_response(
      exchange("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n28\r\n" + chunk +
               "\r\n28\r\n" + chunk + "\r\n0\r\n\r\n"));
  EXPECT_EQ(large.status, 413);
}

TEST_F(HttpServiceTest, PostWithoutContentLengthHasAnEmptyBody) {
  const HttpResponse response = parse_http_response(exchange("POST /echo HTTP/1.0\r\n\r\n"));
  ASSERT_EQ(response.status, 200);
  // Without a length or chunks there is no body to wait for; the route is still called, with 0
  // bytes.
  EXPECT_EQ(body_json(response)["bytes"], 0);
}

TEST_F(HttpServiceTest, InvalidContentLengthIsRefusedAtOnce) {
  // The list "5, 6" and the empty value are refused like plain nonsense, not read as 5 or as 0.
  for (const char* length : {"-1", "abc", "1.5", "5, 6", ""}) {
    // The sending side stays open: a server waiting for more would never answer.
    test::RawConnection connection(port());
    connection.send(std::string("POST /echo HTTP/1.1\r\nContent-Length: ") + length + "\r\n\r\n");
    const HttpResponse response = parse_http_response(connection.read_all());
    EXPECT_EQ(response.status, 400) << length;
    // These refusals come before any route runs, and they still carry a JSON body with an "error"
    // entry.
    EXPECT_TRUE(body_json(response).contains("error")) << length;
  }
}

TEST_F(HttpServiceTest, RequestErrorsAnswerTheirStatusAndMessage) {
  // This route gives no status of its own, and RequestError then stands for 400. The conflict
  // route below passes 409 itself.
  const HttpResponse refused = http_post(port(), "/refuse", "x");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "{\n  \"error\": \"无效的 JSON\"\n}");
  const HttpResponse conflict = http_post(port(), "/conflict", "");
  EXPECT_EQ(conflict.status, 409);
  EXPECT_EQ(body_json(conflict)["error"], "正在处理");
}

// A connection's thread has a smaller stack than a thread gets by default; the deepest work a
// route does must still fit.
TEST_F(HttpServiceTest, DeepWorkFitsAConnectionThread) {
  // A stack that is too small would not fail a check here: the overflow would end the whole test
  // process.
  const HttpResponse response = http_get(port(), "/deep-work");
  ASSERT_EQ(response.status, 200);
  // Each of the two texts holds at least two brackets per level, and the indented one adds line
  // breaks and spaces. At depth 3 the brackets alone make 6 + 6 = 12 = 4 * 3, so the total must be
  // greater.
  EXPECT_GT(body_json(response)["written"].get<std::size_t>(), 4 * core::kMaxJsonDepth);
}

// Connections open at the same time are each served by a thread of their own (the requests below
// only answer once all of them are in); a thread whose connection has ended serves a later one.
TEST_F(HttpServiceTest, EachOpenConnectionHasAThreadOfItsOwnAndThreadsAreReused) {
  std::vector<std::thread> clients;
  // Sized before the threads start. Each one writes only its own element, so no lock is needed,
  // and nothing is read until all are joined.
  std::vector<Json> answers(kGathered);
  for (int i = 0; i < kGathered; ++i) {
    // The index is captured by value, because the loop changes it while the threads are running.
    clients.emplace_back([i, &answers] { answers[i] = body_json(http_get(port(), "/gather")); });
  }
  for (std::thread& client : clients) client.join();
  std::set<long> threads;
  for (const Json& answer : answers) {
    EXPECT_TRUE(answer["all_arrived"].get<bool>()) << answer;
    threads.insert(answer["thread"].get<long>());
  }
  // All four requests were held open together, so four different ids mean four threads alive at
  // once.
  EXPECT_EQ(threads.size(), static_cast<std::size_t>(kGathered));

  // One after another: a thread whose connection ended is waiting when the next one comes (or
  // all but never is, if threads were not reused).
  std::set<long> sequential;
  for (int i = 0; i < 10; ++i) {
    sequential.insert(body_json(http_get(port(), "/thread"))["thread"].get<long>());
  }
  // Asks only that at least one of ten requests met a thread again. Demanding a single id would be
  // too strict, because the previous thread may not be waiting yet when the next connection
  // arrives.
  EXPECT_LT(sequential.size(), 10u);
}

TEST_F(HttpServiceTest, FailedHandlerClosesWithoutAnswerAndTheServiceGoesOn) {
  testing::internal::CaptureStderr();
  const std::string raw =
      test::exchange_raw(port(), test::build_request(port(), "POST", "/crash", {}, "{}"));
  // The capture ends as soon as the exchange has returned, so the report has to be written before
  // the connection is closed.
  const std::string report = testing::internal::GetCapturedStderr();
  // Not even a status line is sent, so the client sees the connection end and no 500.
  EXPECT_EQ(raw, "");
  EXPECT_NE(report.find("route blew up"), std::string::npos) << report;
  EXPECT_NE(report.find("POST /crash HTTP/1.1"), std::string::npos) << report;
  // The report names the client by address and port.
  const std::string from = "（来自 127.0.0.1:";
  const std::size_t at = report.find(from);
  ASSERT_NE(at, std::string::npos) << report;
  const std::size_t digits = at + from.size();
  const std::size_t end = report.find_first_not_of("0123456789", digits);
  EXPECT_GT(end, digits) << report;
  // The closing bracket is a full-width character of several bytes, so it is compared as a string
  // and not as a single char.
  EXPECT_EQ(report.compare(end, std::string("）").size(), "）"), 0) << report;
  EXPECT_EQ(http_get(port(), "/").status, 200);
}

TEST_F(HttpServiceTest, UnknownPostPathIsNotFoundJson) {
  const HttpResponse response = http_post(port(), "/api/none", "{}");
  EXPECT_EQ(response.status, 404);
  // Unknown POST paths are answered in JSON even though no route was involved.
  EXPECT_EQ(response.body, "{\n  \"error\": \"unknown endpoint\"\n}");
}

TEST_F(HttpServiceTest, RegisteredGetRoutesComeBeforeJobRoutesAndFiles) {
  // Both paths have the form of a job status request. The registered route takes the first, and
  // only what no route claims is looked up as a job id.
  EXPECT_EQ(body_json(http_get(port(), "/api/analyze-status/fixed"))["from"], "route");
  EXPECT_EQ(body_json(http_get(port(), "/api/analyze-status/other"))["error"], "job not found");
  const HttpResponse page = http_get(port(), "/?v=1");
  EXPECT_EQ(page.status, 200);
  // The root path serves index.html from the directory in the settings, and the query does not get
  // in the way.
  EXPECT_EQ(page.body, "<p>home</p>");
}

TEST_F(HttpServiceTest, JobRoutesAnswerStatusAndResult) {
  const std::string id = create_job("稿件");
  update_job(id, {{"status", "running"}, {"progress_pct", 42}});

  const HttpResponse status = http_get(port(), "/api/analyze-status/" + id);
  ASSERT_EQ(status.status, 200);
  // The answer is exactly the table's own view of the job, indented, with nothing added by the
  // server.
  EXPECT_EQ(status.body, core::dump_pretty(*job_status_view(id)));
  // The id is the text after the last "/".
  EXPECT_EQ(body_json(http_get(port(), "/api/analyze-status/x/" + id))["progress_pct"], 42);
  // Nothing follows the last "/" here, so the id is empty and matches no job. The trailing slash
  // in the next line has the same effect.
  EXPECT_EQ(http_get(port(), "/api/analyze-status/").body, "{\n  \"error\": \"job not found\"\n}");
  EXPECT_EQ(http_get(port(), "/api/analyze-status/" + id + "/").status, 404);

  // The job exists and is running but has no result yet. That gives the same kind of answer as an
  // unknown id.
  EXPECT_EQ(http_get(port(), "/api/results/" + id).body,
            "{\n  \"error\": \"results not found\"\n}");
  update_job(id, {{"status", "done"}, {"result", {{"summary", {{"total", 1}}}, {"标题", "论文"}}}});
  const HttpResponse result = http_get(port(), "/api/results/" + id);
  ASSERT_EQ(result.status, 200);
  // Only the stored result is sent, without status or progress, and its keys keep their order.
  EXPECT_EQ(result.body, "{\n  \"summary\": {\n    \"total\": 1\n  },\n  \"标题\": \"论文\"\n}");
  EXPECT_EQ(http_get(port(), "/api/results/nope").status, 404);
}

TEST_F(HttpServiceTest, OtherMethodsAreNotImplemented) {
  const HttpResponse head = parse_http_response(exchange("HEAD / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(head.status_line, "HTTP/1.0 501 Not Implemented");
  // HEAD is refused like any other unsupported method, but without a body, as HTTP requires.
  EXPECT_EQ(head.body, "");
  const HttpResponse put = parse_http_response(exchange("PUT /x HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(put.status, 501);
  EXPECT_NE(put.body.find("Unsupported method ('PUT')"), std::string::npos);
}

TEST_F(HttpServiceTest, MalformedRequestsAreBadRequests) {
  const std::string huge_header = "X-Fill: " + std::string(70 * 1024, 'a') + "\r\n";
  // One fault each: the request line, a header line without a colon, and headers of more than 70
  // KiB. The first two are wrapped in std::string because all elements of such a list need one
  // type.
  for (const std::string& raw :
       {std::string("garbage\r\n\r\n"), std::string("GET / HTTP/1.1\r\nNo colon here\r\n\r\n"),
        "GET / HTTP/1.1\r\n" + huge_header + "\r\n"}) {
    EXPECT_EQ(parse_http_response(exchange(raw)).status, 400) << raw.substr(0, 40);
  }
}

TEST_F(HttpServiceTest, ClientThatNeverFinishesItsHeadersBlocksNoOne) {
  test::RawConnection slow(port());
  ASSERT_TRUE(slow.send("GET / HTTP/1.1\r\nHost: 127.0.0.1"));
  // The slow connection is still open at this point and stays so until the test ends.
  EXPECT_EQ(http_get(port(), "/").status, 200);
  EXPECT_EQ(http_post(port(), "/echo", "x").status, 200);
}

TEST_F(HttpServiceTest, ClientThatLeavesWithoutARequestGetsNothing) {
  test::RawConnection idle(port());
  idle.shutdown_sending();
  // Ending without a single byte is not treated as a malformed request, so there is no 400 here.
  EXPECT_EQ(idle.read_all(), "");
  EXPECT_EQ(http_get(port(), "/").status, 200);
}

// Two neighbouring ports that are both free just now, the first one held by the test.
std::optional<std::pair<test::HeldPort, int>> hold_first_of_two_free_ports() {
  // The start depends on the process id, so test programs running side by side begin at different
  // ports: id 12345 gives 20000 + 345 * 10 = 23450, and the next try is 23457.
  for (int candidate = 20000 + (::getpid() % 2000) * 10; candidate < 65000; candidate += 7) {
    auto first = test::HeldPort::try_hold(candidate);
    if (!first) continue;
    // The second port is held only for the length of this test and is free again at once. The
    // first one stays held by moving it into the result.
    if (test::HeldPort::try_hold(candidate + 1))
      return std::make_pair(std::move(*first), candidate);
  }
  return std::nullopt;
}

TEST(PortSelectionTest, SkipsPortsInUseAndGivesUpAfterTheRange) {
  auto held = hold_first_of_two_free_ports();
  ASSERT_TRUE(held.has_value());
  const int first = held->second;
  Settings s = make_settings("/tmp", "/tmp");
  s.PORT = first;
  // The range is then just first and first + 1. The test holds the first, so one usable port is
  // left.
  s.PORT_SCAN_LIMIT = 2;
  const libraries::Services services(s);

  // The result is kept alive on purpose: while this server exists, the second port stays taken for
  // the attempt below.
  LocalServer local = create_local_server(std::make_shared<core::Router>(), services);
  EXPECT_EQ(local.port, first + 1);
  EXPECT_EQ(local.server->port(), first + 1);

  // Both ports of the range are now taken: by the test and by the server above.
  try {
    create_local_server(std::make_shared<core::Router>(), services);
    ADD_FAILURE() << "a third server was bound";
  } catch (const AllPortsInUse& failure) {
    // The message has to name the whole range that was tried, from the first port to the last one
    // inclusive.
    EXPECT_EQ(std::string(failure.what()), "❌ 端口 " + std::to_string(first) + "-" +
                                               std::to_string(first + 1) +
                                               " 均被占用。请关闭其他本地服务后重试。");
  }
}

TEST(PortSelectionTest, OtherBindFailuresAreNotSkipped) {
  Settings s = make_settings("/tmp", "/tmp");
  s.HOST = "192.0.2.1";  // documentation address: never this machine's, so bind fails
  const libraries::Services services(s);
  try {
    create_local_server(std::make_shared<core::Router>(), services);
    ADD_FAILURE() << "bound a foreign address";
  } catch (const AllPortsInUse&) {
    // Trying further ports cannot help when the address itself is wrong, so this failure must come
    // out as it is and not as an exhausted range.
    ADD_FAILURE() << "a foreign address counted as a port in use";
  } catch (const std::system_error& failure) {
    EXPECT_FALSE(is_address_in_use(failure));
  }
}

TEST(PortSelectionTest, AddressInUseIsRecognisedByNumberOrMessage) {
  struct Case {
    int code;
    const char* what;
    bool in_use;
  };
  // 98, 48 and 10048 are the numbers for an address in use on Linux, BSD or macOS, and Windows. On
  // Linux the numbers 99 and 13 mean an address that is not available and a permission that is
  // missing. With code 0, only the text can decide.
  const Case cases[] = {
      {98, "bind", true},  {48, "bind", true},  {10048, "bind", true},
      {99, "bind", false}, {13, "bind", false}, {0, "Address already in use", true},
  };
  for (const Case& c : cases) {
    // what() joins the given text with the system's message for the code. On Linux that message
    // for 98 already says the address is in use, so it is 48 and 10048 that show the numbers are
    // recognised.
    const std::system_error failure(c.code, std::generic_category(), c.what);
    EXPECT_EQ(is_address_in_use(failure), c.in_use) << c.code << " " << c.what;
  }
}

}  // namespace
}  // namespace ck::server
