// The installed program under malformed, slow and many simultaneous requests: every bad
// request is refused or dropped without harming the service, a stalled client holds only its
// own connection, and afterwards a normal request is still answered at once.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "support/blackbox.h"

namespace ck::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// One client socket whose every wait ends by a deadline, so a stuck server fails the test
// instead of hanging it.
class Client {
 public:
  // On failure fd_ ends as -1, and connected() is how a test learns of it: nothing is thrown.
  // Callers have to check it, or rely on send() returning false for such a socket.
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    // The bound holds for each blocking send too. When the server stops reading and the socket
    // buffers fill, ::send gives up after 5 seconds and send() returns false.
    timeval bound{5, 0};  // also bounds connect on Linux
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      // The descriptor is already closed here. Resetting it keeps the destructor from closing the
      // same number again, which by then may belong to another socket.
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Two copies would close one descriptor twice. No move is declared either, so the tests that
  // keep many clients hold them through unique_ptr.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // False when the server no longer takes bytes (it may refuse before reading everything).
  bool send(std::string_view bytes) {
    // The kernel may take only part of the bytes, so the view is shortened by what was taken until
    // nothing is left. An empty view sends nothing and counts as success.
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the server has already closed would raise
      // SIGPIPE and end the whole test process instead of returning an error.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Closes only the sending direction: the server sees the end of the input, while its answer can
  // still be read.
  void finish_sending() { ::shutdown(fd_, SHUT_WR); }

  // Reads until the server closes; false when it had not closed by the deadline.
  bool read_until_closed(Clock::time_point deadline) {
    char buffer[16 * 1024];
    for (;;) {
      // The remaining time is worked out anew each round, so a server that trickles bytes cannot
      // stretch the wait past the deadline. The cast drops fractions, so less than one millisecond
      // left counts as expired.
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // Both a timeout and an interrupted poll go back to the top, where the deadline check
      // decides.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      // Readiness reported by poll is no promise that bytes are there. MSG_DONTWAIT keeps recv
      // from blocking past the deadline in that case.
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        // Bytes read before a timeout or a reset stay in answer_, so a later call on the same
        // client adds to them.
        answer_.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        return true;  // closed or reset
      }
    }
  }

  // Whether the server has sent anything or closed, looking without waiting.
  bool has_news() const {
    // A closed or reset connection also makes poll return 1, so an end without any bytes counts as
    // news too. Nothing is consumed, and a later read_until_closed still gets everything.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  const std::string& answer() const { return answer_; }

 private:
  int fd_ = -1;
  std::string answer_;
};

// Sends the bytes, ends the sending side and reads the answer. The status is 0 when the server
// closed without answering; -1 when it neither answered nor closed within the limit.
int exchange_status(int port, std::string_view bytes, milliseconds limit) {
  Client client(port);
  // A failed connect shares the -1 of a timeout, so the caller's message about a missing answer
  // covers both.
  if (!client.connected()) return -1;
  // The result is ignored on purpose: the server may refuse after the headers and stop reading,
  // and its answer is still what the test wants.
  client.send(bytes);
  // Needed for the requests that stop short. With the sending side left open, the server could
  // rightly go on waiting for the rest until the limit passed.
  client.finish_sending();
  if (!client.read_until_closed(Clock::now() + limit)) return -1;
  if (client.answer().empty()) return 0;
  return parse_http_response(client.answer()).status;
}

// The checks in TearDown follow every test of this fixture, so damage left behind by one test is
// reported under that test and not under the next.
class FaultRequestsTest : public SharedAppTest {
 protected:
  // Whatever a test did, a normal request is answered within a second and the process lives.
  void TearDown() override {
    // Checked first, so that a crashed program is reported with its own error output and not as a
    // refused connection.
    ASSERT_TRUE(app_->running()) << app_->stderr_text();
    Client client(port());
    ASSERT_TRUE(client.connected());
    client.send(build_request(port(), "GET", "/api/zotero-status"));
    // True only once the server has closed, so the second covers the answer and the end of the
    // connection.
    ASSERT_TRUE(client.read_until_closed(Clock::now() + std::chrono::seconds(1)))
        << "GET /api/zotero-status not answered within a second";
    const HttpResponse response = parse_http_response(client.answer());
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("\"found\""), std::string::npos) << response.body;
  }

  // The service refuses a Host with another port, so the line is built from the port in use.
  // Otherwise a case could be refused for its Host and not for the fault it is meant to show.
  static std::string host() { return "Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"; }
};

// Both size bounds are inclusive, so a minimum of 0 can give an empty string. Bytes are drawn as
// int because the standard distribution is not defined for char types.
std::string random_bytes(std::mt19937& rng, std::size_t min_size, std::size_t max_size) {
  std::uniform_int_distribution<std::size_t> size(min_size, max_size);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out(size(rng), '\0');
  for (char& c : out) c = static_cast<char>(byte(rng));
  return out;
}

// The list must not be empty, since size() - 1 would wrap around. With a braced list the vector is
// a temporary and the reference dies with the full expression, so callers copy the value at once.
// They also have to name T, which cannot be deduced from braces.
template <class T>
const T& pick(std::mt19937& rng, const std::vector<T>& values) {
  return values[std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng)];
}

TEST_F(FaultRequestsTest, AThousandMalformedRequestsAreRefusedOrDropped) {
  const std::string host_line = host();
  // Ends with the blank line that completes the headers. Any shorter prefix lacks at least the
  // last byte, which is what the truncated case relies on.
  const std::string normal = "GET /index.html HTTP/1.1\r\n" + host_line + "Accept: */*\r\n\r\n";
  struct Case {
    const char* what;
    std::function<std::string(std::mt19937&)> make;
    std::set<int> allowed;  // statuses; 0 = closed without an answer
  };
  // The lambdas capture host_line and normal by reference, so this table must not outlive those
  // two locals.
  const std::vector<Case> cases = {
      {"random bytes", [](std::mt19937& rng) { return random_bytes(rng, 1, 2048); }, {0, 400, 501}},
      {"random bytes after a request line",
       [](std::mt19937& rng) {
         return "POST /api/analyze HTTP/1.1\r\n" + random_bytes(rng, 1, 512);
       },
       {0, 400}},
      {"truncated headers",
       [&](std::mt19937& rng) {
         // Cuts to between 1 and size - 1 bytes, so the request is never empty and never complete.
         // The only outcome allowed is a close without an answer.
         return normal.substr(
             0, std::uniform_int_distribution<std::size_t>(1, normal.size() - 1)(rng));
       },
       {0}},
      {"Content-Length over the body limit",
       [&](std::mt19937& rng) {
         // 377487361 is 360 * 1024 * 1024 + 1, and 18446744073709551615 is 2^64 - 1, the largest
         // unsigned 64-bit value. Both are still valid numbers, so they are refused for size. Only
         // one body byte follows, so the refusal has to come from the header.
         return "POST /api/library/add HTTP/1.1\r\n" + host_line +
                "Content-Length: " + pick<std::string>(rng, {"377487361", "18446744073709551615"}) +
                "\r\n\r\n{";
       },
       {413}},
      {"Content-Length beyond any number",
       [&](std::mt19937& rng) {
         // 18446744073709551616 is 2^64, one more than 64 bits can hold. It is refused as
         // malformed with 400, not as too large with 413.
         return "POST /api/library/add HTTP/1.1\r\n" + host_line + "Content-Length: " +
                pick<std::string>(rng, {"18446744073709551616", "999999999999999999999999999"}) +
                "\r\n\r\n{";
       },
       {400}},
      {"negative Content-Length",
       [&](std::mt19937& rng) {
         // "-0" is in the list because its value would be acceptable: the sign alone must lead to
         // the refusal.
         return "POST /api/analyze HTTP/1.1\r\n" + host_line +
                "Content-Length: " + pick<std::string>(rng, {"-1", "-5", "-377487361", "-0"}) +
                "\r\n\r\n{}";
       },
       {400}},
      {"Content-Length that is no number or says two things",
       [&](std::mt19937& rng) {
         // In the last choice the first header matches the two-byte body and the second
         // contradicts it, so taking the first value would wrongly succeed. Each choice brings its
         // own line end, and the "\r\n" after it closes the headers.
         return "POST /api/analyze HTTP/1.1\r\n" + host_line +
                pick<std::string>(rng, {"Content-Length: ten\r\n", "Content-Length: 1e3\r\n",
                                        "Content-Length: 2, 3\r\n",
                                        "Content-Length: 2\r\nContent-Length: 3\r\n"}) +
                "\r\n{}";
       },
       {400}},
      {"header line without a colon",
       [&](std::mt19937& rng) {
         // Two of these do have a colon: one has a space inside the name, the other a control byte
         // as its name.
         return "GET / HTTP/1.1\r\n" + host_line +
                pick<std::string>(rng,
                                  {"NoColonHere", "X-Broken value", "Bad Name: x", "\x01: y"}) +
                "\r\n\r\n";
       },
       {400}},
      {"body shorter than its Content-Length, then close",
       [&](std::mt19937& rng) {
         // At most 999 of the announced 1000 bytes are sent, so the body is always at least one
         // short. The route must not run on the partial body, hence no answer at all.
         std::string body = random_bytes(rng, 0, 999);
         return "POST /api/library/add HTTP/1.1\r\n" + host_line + "Content-Length: 1000\r\n\r\n" +
                body;
       },
       {0}},
      {"bad or unsupported method",
       [&](std::mt19937& rng) {
         // The empty choice makes the request line begin with a space, "GET GET" gives it four
         // words, and "get" holds because HTTP methods are case-sensitive.
         return pick<std::string>(rng, {"FOO", "DELETE", "PUT", "OPTIONS", "TRACE", "PATCH", "get",
                                        "G@T", "", "GET GET"}) +
                " / HTTP/1.1\r\n" + host_line + "Content-Length: 0\r\n\r\n";
       },
       {400, 501}},
      {"very long target",
       [&](std::mt19937& rng) {
         // 300 letters exceed a Linux file name (255 bytes) and 5000 exceed a path (4096), so a
         // file lookup fails for another reason than a missing file. The answer must be 404 all
         // the same.
         const std::size_t length = pick<std::size_t>(rng, {300, 5000, 9000, 60 * 1024});
         return "GET /" + std::string(length, 'a') + " HTTP/1.1\r\n" + host_line + "\r\n";
       },
       {404}},
      {"target beyond the header limit",
       [&](std::mt19937& rng) {
         // 70 * 1024 is 71680 bytes. Together with the 61440 accepted above, it brackets the
         // header limit.
         const std::size_t length = pick<std::size_t>(rng, {70 * 1024, 200 * 1024});
         return "GET /" + std::string(length, 'a') + " HTTP/1.1\r\n" + host_line + "\r\n";
       },
       {400, 414, 431}},
      {"very long header",
       [&](std::mt19937& rng) {
         return "GET / HTTP/1.1\r\n" + host_line +
                "X-Long: " + std::string(pick<std::size_t>(rng, {70 * 1024, 300 * 1024}), 'x') +
                "\r\n\r\n";
       },
       {400, 431}},
      {"bad HTTP version",
       [&](std::mt19937& rng) {
         // Covers trailing text, a foreign protocol, missing numbers, a missing minor version and
         // lower case.
         return "GET / " +
                pick<std::string>(rng, {"HTTP/1.1x", "FTP/1.0", "HTTP/", "HTTP/1", "http/1.1"}) +
                "\r\n" + host_line + "\r\n";
       },
       {400, 505}},
      {"control bytes in a header value",
       [&](std::mt19937&) {
         // The explicit length of 14 keeps the zero byte and what follows it. Built from the
         // literal alone, the string would end after "a" and the request would merely be cut
         // short.
         return "GET / HTTP/1.1\r\n" + host_line + std::string("X-Nul: a\0b\r\n\r\n", 14);
       },
       {400}},
      {"broken chunked body",
       [&](std::mt19937& rng) {
         // The three bodies have a size that is not hexadecimal, a chunk that ends before its 5
         // bytes, and a size with more digits than 64 bits can hold.
         return "POST /api/analyze HTTP/1.1\r\n" + host_line +
                "Transfer-Encoding: chunked\r\n\r\n" +
                pick<std::string>(
                    rng, {"zz\r\n{}\r\n0\r\n\r\n", "5\r\n{}\r\n", "FFFFFFFFFFFFFFFFFF\r\n"});
       },
       {0, 400, 413}},
  };

  // The constant seed makes a run repeatable with the same standard library. All cases draw from
  // this one generator, so changing or reordering a case changes the requests after it.
  std::mt19937 rng(20240611);
  std::map<std::string, std::map<int, int>> seen;  // case -> status -> count
  for (int i = 0; i < 1000; ++i) {
    // The 16 cases take turns: 1000 = 62 * 16 + 8, so the first eight run 63 times and the others
    // 62.
    const Case& c = cases[static_cast<std::size_t>(i) % cases.size()];
    const std::string request = c.make(rng);
    const int status = exchange_status(port(), request, std::chrono::seconds(10));
    ++seen[c.what][status];
    // A hang ends the test, since every further round could cost another 10 seconds. A wrong
    // status below is only recorded, so one run shows all of them.
    ASSERT_NE(status, -1) << c.what << " #" << i << ": neither answered nor closed in 10 s";
    EXPECT_TRUE(c.allowed.count(status)) << c.what << " #" << i << " answered " << status << " to "
                                         << ::testing::PrintToString(request.substr(0, 120));
  }
  for (const auto& [what, statuses] : seen) {
    std::string line = what + ":";
    for (const auto& [status, count] : statuses)
      line += " " + std::to_string(status) + "×" + std::to_string(count);
    // Leaves a tally in the test report. If all 62 rounds of a case were answered with 400, its
    // line would end in "400×62".
    RecordProperty(what, line);
  }
}

TEST_F(FaultRequestsTest, StalledClientsBlockNobodyElse) {
  // Ten clients stop halfway through their headers, one halfway through its body.
  std::vector<std::unique_ptr<Client>> stalled;
  for (int i = 0; i < 10; ++i) {
    auto client = std::make_unique<Client>(port());
    ASSERT_TRUE(client->connected());
    // The last header line has neither its value nor its line end, so the server cannot take the
    // headers as finished.
    ASSERT_TRUE(client->send("GET /index.html HTTP/1.1\r\n" + host() + "X-Slow: "));
    stalled.push_back(std::move(client));
  }
  auto half_body = std::make_unique<Client>(port());
  // A failed connect is caught here as well, because send() returns false on a descriptor of -1.
  ASSERT_TRUE(half_body->send("POST /api/nothing HTTP/1.1\r\n" + host() +
                              "Content-Length: 10\r\n\r\n{\"a\":"));  // 5 of 10 bytes

  for (int i = 0; i < 20; ++i) {
    // Alternates between an API route and a file, so both kinds of answer are shown to get past
    // the stalled connections.
    const char* target = i % 2 ? "/api/zotero-status" : "/index.html";
    Client client(port());
    ASSERT_TRUE(client.connected());
    client.send(build_request(port(), "GET", target));
    ASSERT_TRUE(client.read_until_closed(Clock::now() + std::chrono::seconds(2)))
        << target << " waited on a stalled client";
    EXPECT_EQ(parse_http_response(client.answer()).status, 200) << target;
  }

  // The stalled clients are still waited for, and served once they go on.
  for (const auto& client : stalled) EXPECT_FALSE(client->has_news());
  EXPECT_FALSE(half_body->has_news());
  // Completes the line to "X-Slow: 1" and adds the blank line. The sending side stays open, so the
  // server has to answer on the request alone.
  ASSERT_TRUE(stalled.front()->send("1\r\n\r\n"));
  ASSERT_TRUE(stalled.front()->read_until_closed(Clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(parse_http_response(stalled.front()->answer()).status, 200);
  // These 5 bytes complete the 10 announced, giving {"a":1234}. The 404 shows that the request was
  // handled normally once whole: no route has this path.
  ASSERT_TRUE(half_body->send("1234}"));
  ASSERT_TRUE(half_body->read_until_closed(Clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(parse_http_response(half_body->answer()).status, 404);
}

TEST_F(FaultRequestsTest, TwoHundredSimultaneousConnectionsAreAllServed) {
  // Read from the installed files, so the served page can be compared byte for byte. An empty file
  // would make that comparison meaningless.
  const std::string index = read_text_file(app_->app_dir() / "index.html");
  ASSERT_FALSE(index.empty());
  constexpr int kConnections = 200;
  // All connect first, then all ask, then all are read.
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kConnections; ++i) {
    clients.push_back(std::make_unique<Client>(port()));
    ASSERT_TRUE(clients.back()->connected()) << "connection " << i;
  }
  for (int i = 0; i < kConnections; ++i) {
    // Indexes 3, 7, ... 199 ask for the statistics: 50 connections, against 150 for the page.
    const char* target = i % 4 == 3 ? "/api/library/stats" : "/index.html";
    ASSERT_TRUE(clients[i]->send(build_request(port(), "GET", target))) << i;
  }
  // One deadline for all 200 together, not 30 seconds each. Reading them in order is enough,
  // because answers to later connections wait in their sockets meanwhile.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  for (int i = 0; i < kConnections; ++i) {
    ASSERT_TRUE(clients[i]->read_until_closed(deadline)) << "connection " << i << " not answered";
    const HttpResponse response = parse_http_response(clients[i]->answer());
    EXPECT_EQ(response.status, 200) << i;
    if (i % 4 != 3) {
      EXPECT_EQ(response.body, index) << i;
    }
  }
}

}  // namespace
}  // namespace ck::test
