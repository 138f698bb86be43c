#pragma once
// The one outgoing HTTP(S) client of the system, on libcurl. It speaks only http and https,
// also across redirects, verifies TLS peers, bounds every read and tells a final HTTP status
// outside 200-299 apart from transport failures.
#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ck::ai_review {

inline constexpr long kModelsTimeoutSeconds = 16;
inline constexpr long kChatTimeoutSeconds = 45;
inline constexpr std::size_t kModelsMaxBytes = 1048576;
inline constexpr std::size_t kChatMaxBytes = 2097152;

struct HttpRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;  // sent in this order
  std::string body;                                          // POST only
  long timeout_seconds = kModelsTimeoutSeconds;
  std::size_t max_body_bytes = kModelsMaxBytes;  // bytes beyond are not read
  // Asked about once a second while the exchange runs; true abandons it as a transport
  // failure (a job that is being stopped does not wait for its time-out).
  std::function<bool()> abandon;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// The URL was refused before anything was sent (no scheme, a scheme other than http/https,
// a malformed URL). Its message is meant for the user.
class HttpUrlRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The exchange ended with a final status outside 200-299.
class HttpStatusError : public std::runtime_error {
 public:
  explicit HttpStatusError(long status);
  long status() const { return status_; }

 private:
  long status_;
};

// Connection, name resolution, TLS, time-out or reading failed (also a refused redirect).
class HttpTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Sends the request and answers with a status in 200-299 and at most max_body_bytes of the
// body; throws one of the three errors above otherwise.
HttpResponse http_send(const HttpRequest& request);

// Tests replace the network with a function; passing an empty function restores it.
// The URL check still runs first, so a refused URL never reaches the replacement.
using HttpTransport = std::function<HttpResponse(const HttpRequest&)>;
void set_http_transport_for_testing(HttpTransport transport);

}  // namespace ck::ai_review
