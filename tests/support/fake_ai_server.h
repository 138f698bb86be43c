#pragma once
// A small OpenAI-compatible stand-in for tests: listens on 127.0.0.1 at an ephemeral port,
// answers each request with the next scripted answer (or the default one) and records every
// request with its headers and body.
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ck::test {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // First header with this name, ASCII case ignored.
  std::optional<std::string> header(const std::string& name) const;
  // Position of the header among the received ones, or -1.
  int header_index(const std::string& name) const;
};

struct ScriptedAnswer {
  ScriptedAnswer(int status_code = 200, std::string body_text = "{}",
                 std::string type = "application/json",
                 std::vector<std::pair<std::string, std::string>> extra_headers = {})
      : status(status_code),
        body(std::move(body_text)),
        content_type(std::move(type)),
        headers(std::move(extra_headers)) {}

  int status;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;  // extra, e.g. Location
};

class FakeAiServer {
 public:
  FakeAiServer();
  ~FakeAiServer();
  FakeAiServer(const FakeAiServer&) = delete;
  FakeAiServer& operator=(const FakeAiServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:{port}" followed by path.
  std::string url(const std::string& path = "") const;

  // Answers used in order, one per request; when they run out the default answers.
  void push(ScriptedAnswer answer);
  void set_default(ScriptedAnswer answer);
  std::vector<RecordedRequest> requests() const;
  std::size_t request_count() const;

  // A chat-completions answer whose first choice carries this message content.
  static ScriptedAnswer chat_reply(const std::string& content);

 private:
  void serve();
  void handle(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::deque<ScriptedAnswer> script_;
  ScriptedAnswer default_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace ck::test
