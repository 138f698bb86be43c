/*
 * Runs a one-thread HTTP server on the loopback interface for tests. The constructor binds a
 * socket and starts serve, which accepts one connection at a time and passes it to handle; that
 * reads a single request, records it, picks an answer and sends it before the connection is
 * closed. The script, the default answer and the recorded requests are shared between the test's
 * threads and the server thread, and mutex_ guards them. Answers should be queued before the
 * request that is to receive them.
 */
#include "support/fake_ai_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

#include "core/json_style.h"

namespace ck::test {

namespace {

bool iequals(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for negative char values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Strips spaces and tabs at both ends and a carriage return at the end; blank input gives an empty
// string.
std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  std::size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the client stopped reading; that is allowed
    sent += static_cast<std::size_t>(n);
  }
}

const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// Lets tests compare the order of headers; with repeated names the first position counts.
int RecordedRequest::header_index(const std::string& name) const {
  for (std::size_t i = 0; i < headers.size(); ++i) {
    if (iequals(headers[i].first, name)) return static_cast<int>(i);
  }
  return -1;
}

FakeAiServer::FakeAiServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listen_fd_ < 0) throw std::runtime_error("fake server: socket failed");
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so parallel test runs do not collide. getsockname
  // below reads the chosen number back for url.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake server: bind failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, when the socket is listening and port_ is set. Clients that connect before the
  // first accept wait in the listen queue.
  thread_ = std::thread([this] { serve(); });
}

FakeAiServer::~FakeAiServer() {
  // The flag has to be set before the join, or serve would never leave its loop. The descriptor is
  // closed only after the join, so the thread cannot poll a number that has been reused.
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string FakeAiServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void FakeAiServer::push(ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(std::move(answer));
}

void FakeAiServer::set_default(ScriptedAnswer answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = std::move(answer);
}

std::vector<RecordedRequest> FakeAiServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy made under the lock, so the caller can inspect it while the server goes on
  // recording.
  return requests_;
}

std::size_t FakeAiServer::request_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

// Nests message in choice and choice in the choices array, so "hi" ends up at
// choices[0].message.content. Status 200 and the JSON content type come from the ScriptedAnswer
// defaults.
ScriptedAnswer FakeAiServer::chat_reply(const std::string& content) {
  core::Json message = core::Json::object();
  message["role"] = "assistant";
  message["content"] = content;
  core::Json choice = core::Json::object();
  choice["message"] = message;
  core::Json answer = core::Json::object();
  answer["choices"] = core::Json::array({choice});
  ScriptedAnswer a;
  a.body = answer.dump();
  return a;
}

void FakeAiServer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms timeout bounds how long an idle server takes to notice stopping_.
    int ready = ::poll(&p, 1, 100);
    if (ready <= 0) continue;
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

// Returning early, before a full header has arrived, neither records a request nor uses up a
// scripted answer.
void FakeAiServer::handle(int fd) {
  std::string data;
  char buf[65536];
  std::size_t header_end = std::string::npos;
  // A header may arrive in several pieces, so the search is repeated after each read. data can
  // already hold the start of the body when the loop ends.
  while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
    // Not HTTP (a TLS handshake, say): hang up instead of waiting for a header end.
    if (!std::isupper(static_cast<unsigned char>(data[0]))) return;
  }
  RecordedRequest req;
  std::string head = data.substr(0, header_end);
  std::size_t line_end = head.find("\r\n");
  std::string request_line = head.substr(0, line_end);
  std::size_t sp1 = request_line.find(' ');
  std::size_t sp2 = request_line.find(' ', sp1 + 1);
  req.method = request_line.substr(0, sp1);
  // For "POST /v1/x HTTP/1.1" the spaces are at 4 and 10, so the target starts at 5 and is 10 - 4
  // - 1 = 5 characters long.
  req.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  std::size_t content_length = 0;
  while (pos < head.size()) {
    std::size_t next = head.find("\r\n", pos);
    // head stops before the blank line, so the last header has no line break after it and ends
    // with head itself.
    if (next == std::string::npos) next = head.size();
    std::string line = head.substr(pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::string value = trim(line.substr(colon + 1));
      // Without this header the length stays 0 and the recorded body is empty.
      if (iequals(name, "Content-Length")) content_length = std::stoul(value);
      req.headers.emplace_back(name, value);
    }
    pos = next + 2;
  }
  std::string body = data.substr(header_end + 4);
  while (body.size() < content_length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // If the client closes early, the request is still recorded with the shorter body.
    if (n <= 0) break;
    body.append(buf, static_cast<std::size_t>(n));
  }
  req.body = body.substr(0, content_length);

  ScriptedAnswer answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the answer is sent, so a test that has received its response will find the
    // request in requests().
    requests_.push_back(req);
    if (!script_.empty()) {
      answer = std::move(script_.front());
      script_.pop_front();
    } else {
      // Copied rather than moved, because the default may serve many requests.
      answer = default_;
    }
  }
  std::string response = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) +
                         "\r\nContent-Type: " + answer.content_type +
                         "\r\nContent-Length: " + std::to_string(answer.body.size()) +
                         "\r\nConnection: close\r\n";
  for (const auto& [k, v] : answer.headers) response += k + ": " + v + "\r\n";
  response += "\r\n";
  response += answer.body;
  send_all(fd, response);
}

}  // namespace ck::test
