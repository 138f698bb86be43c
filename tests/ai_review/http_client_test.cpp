/*
 * Checks http_send against local servers: what goes out on the wire, how much of an answer is
 * kept, which URLs and redirects are followed, and which exception a failure raises. FakeAiServer
 * answers from scripted replies, so a reply is pushed before the request that consumes it, and the
 * recorded requests are examined afterwards. A refused URL, a status outside 2xx and a transport
 * failure have separate exception types, and the tests tell them apart.
 */
#include "ai_review/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "support/fake_ai_server.h"

namespace ck::ai_review {
namespace {

using test::FakeAiServer;
using test::ScriptedAnswer;

HttpRequest get(const std::string& url, std::size_t limit = kModelsMaxBytes) {
  HttpRequest r;
  r.method = "GET";
  r.url = url;
  r.headers = {{"Authorization", "Bearer sk-redirect-secret"}};
  r.max_body_bytes = limit;
  return r;
}

TEST(HttpClient, PostSendsHeadersInOrderAndTheBodyAsIs) {
  FakeAiServer server;
  server.push({200, "ok"});
  HttpRequest r;
  r.method = "POST";
  r.url = server.url("/chat");
  r.headers = {{"Authorization", "Bearer k"},
               {"Content-Type", "application/json"},
               {"Accept", "application/json"},
               {"User-Agent", "Corvane-Kelvo/2026.06"}};
  r.body = std::string(3 << 20, 'x');  // larger than any Expect threshold
  HttpResponse response = http_send(r);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ok");
  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.body.size(), r.body.size());
  EXPECT_FALSE(req.header("Expect").has_value());
  // Starting at -1 lets the first header sit at index 0; each later name must have a higher index,
  // though other headers may lie between them.
  int previous = -1;
  for (const char* name : {"Authorization", "Content-Type", "Accept", "User-Agent"}) {
    int index = req.header_index(name);
    EXPECT_GT(index, previous) << name;
    previous = index;
  }
  EXPECT_EQ(req.header("Content-Type"), "application/json");
}

TEST(HttpClient, StatusOutside2xxIsToldApartFromTransportFailures) {
  FakeAiServer server;
  // With no Location header the 301 has nowhere to go, so it is reported as a status like 404 and
  // 500.
  for (int status : {301, 404, 500}) {
    server.push({status, "{}"});
    try {
      http_send(get(server.url("/x")));
      ADD_FAILURE() << status;
    } catch (const HttpStatusError& e) {
      EXPECT_EQ(e.status(), status);
    }
  }
  int closed_port;
  {
    // The server is gone when its scope ends, which leaves a port number that nothing is expected
    // to listen on.
    FakeAiServer gone;
    closed_port = gone.port();
  }
  EXPECT_THROW(http_send(get("http://127.0.0.1:" + std::to_string(closed_port) + "/")),
               HttpTransportError);
}

TEST(HttpClient, ReadsAreBoundedAndTheRestIsIgnored) {
  FakeAiServer server;
  // Too long a body is cut at the limit without an error: 5000 bytes come back as 1000, and a body
  // of exactly 1000 comes back whole.
  server.push({200, std::string(5000, 'b')});
  EXPECT_EQ(http_send(get(server.url("/"), 1000)).body, std::string(1000, 'b'));
  server.push({200, std::string(1000, 'c')});
  EXPECT_EQ(http_send(get(server.url("/"), 1000)).body, std::string(1000, 'c'));
  server.push({200, std::string(kModelsMaxBytes + 4096, 'd')});
  EXPECT_EQ(http_send(get(server.url("/"))).body.size(), kModelsMaxBytes);
}

TEST(HttpClient, RefusesOtherSchemesBeforeSendingAndAcrossRedirects) {
  // These URLs are turned down with HttpUrlRefused. A forbidden scheme reached through a redirect
  // gives an HttpTransportError instead; by then a first request has already gone out.
  for (const char* url : {"file:///etc/passwd", "gopher://127.0.0.1/", "ftp://127.0.0.1/",
                          "127.0.0.1:9/models", "", "http://"}) {
    EXPECT_THROW(http_send(get(url)), HttpUrlRefused) << url;
  }
  FakeAiServer server;
  // ftp would be followed by curl's defaults; it must be refused like the others.
  for (std::string scheme : {"file", "gopher", "dict", "ftp"}) {
    std::string target = scheme + (scheme == "file" ? ":///etc/passwd" : "://127.0.0.1:1/x");
    server.push({302, "", "text/plain", {{"Location", target}}});
    try {
      http_send(get(server.url("/start")));
      ADD_FAILURE() << target;
    } catch (const HttpTransportError& e) {
      EXPECT_NE(std::string(e.what()).find("\"" + scheme + "\""), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(server.request_count(), 4u);
}

TEST(HttpClient, FollowsRedirectsWithoutHandingTheKeyToAnotherHost) {
  FakeAiServer origin, other;
  // "localhost" is a different host name than 127.0.0.1 for the client.
  origin.push({302,
               "",
               "text/plain",
               {{"Location", "http://localhost:" + std::to_string(other.port()) + "/landing"}}});
  other.push({200, R"({"data": []})"});
  HttpResponse response = http_send(get(origin.url("/start")));
  EXPECT_EQ(response.body, R"({"data": []})");
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(other.requests()[0].target, "/landing");
  // The key reaches the first host and is dropped for the second, although both names lead to the
  // loopback interface.
  EXPECT_FALSE(other.requests()[0].header("Authorization").has_value());
  EXPECT_EQ(origin.requests()[0].header("Authorization"), "Bearer sk-redirect-secret");
}

TEST(HttpClient, AFailedTlsHandshakeIsATransportFailure) {
  FakeAiServer server;
  // The port answers plain HTTP in the other tests, so a TLS handshake with it cannot succeed.
  EXPECT_THROW(http_send(get("https://127.0.0.1:" + std::to_string(server.port()) + "/")),
               HttpTransportError);
}

// A peer that takes the connection (into its backlog) and never answers.
class SilentPeer {
 public:
  SilentPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The address carries port 0, so the kernel picks a free one and getsockname writes it back
    // into the same structure. A failure is only recorded, since fatal assertions need a function
    // returning void and a constructor is not one.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "cannot listen";
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentPeer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/chat"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HttpClient, AnExchangeIsAbandonedWhenItsOwnerAsks) {
  SilentPeer peer;
  HttpRequest r = get(peer.url());
  r.timeout_seconds = 120;
  std::atomic<int> asked{0};
  // The callback says no twice and yes on the third call. With a timeout of 120 seconds, an error
  // that does not speak of a timeout shows that the callback ended the exchange.
  r.abandon = [&] { return ++asked >= 3; };
  try {
    http_send(r);
    ADD_FAILURE() << "a silent peer answered";
  } catch (const HttpTransportError& e) {
    EXPECT_EQ(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
  }
  EXPECT_GE(asked.load(), 3);
}

}  // namespace
}  // namespace ck::ai_review
