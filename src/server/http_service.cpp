#include "server/http_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/time_format.h"
#include "core/utf.h"
#include "runtime/settings.h"
#include "server/http_framing.h"
#include "server/http_handler.h"
#include "server/messages.h"

namespace ck::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using Clock = std::chrono::steady_clock;

namespace {

// Bounds on one connection. A client that never finishes its headers only holds its own thread
// until the header deadline; one that stops sending or reading holds it until the idle limit.
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr auto kHeaderDeadline = std::chrono::seconds(30);
constexpr auto kIdleLimit = std::chrono::seconds(60);
// After the answer, unread request bytes are drained a little so that closing does not reset
// the connection before the client has read the answer.
constexpr auto kDrainDeadline = std::chrono::seconds(2);
constexpr std::size_t kDrainBytes = 4 * 1024 * 1024;
constexpr std::size_t kFirstLineLimit = 8 * 1024;

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Waits until fd is ready for `events`, no longer than the idle limit or the deadline.
boost::system::error_code wait_ready(int fd, short events,
                                     const std::optional<Clock::time_point>& deadline) {
  for (;;) {
    Clock::time_point until = Clock::now() + kIdleLimit;
    if (deadline && *deadline < until) until = *deadline;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return asio::error::timed_out;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready > 0) return {};
    if (ready == 0) return asio::error::timed_out;
    if (errno != EINTR) return {errno, boost::system::system_category()};
  }
}

// Runs the non-blocking call `io` (a recv or send), waiting for readiness between attempts;
// the byte count, or 0 with ec set.
template <class Io>
std::size_t io_when_ready(int fd, short events, const std::optional<Clock::time_point>& deadline,
                          boost::system::error_code& ec, Io io) {
  for (;;) {
    const ssize_t n = io();
    if (n >= 0) {
      ec = {};
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      ec = {errno, boost::system::system_category()};
      return 0;
    }
    ec = wait_ready(fd, events, deadline);
    if (ec) return 0;
  }
}

// A blocking-style stream over a non-blocking socket whose every wait is bounded, for Beast's
// synchronous parser. It also keeps the raw request line for the log.
class TimedStream {
 public:
  explicit TimedStream(int fd) : fd_(fd) {}

  void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
  const std::string& first_line() const { return first_line_; }
  bool received_any() const { return received_any_; }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers, boost::system::error_code& ec) {
    asio::mutable_buffer target = first_non_empty<asio::mutable_buffer>(buffers);
    if (target.size() == 0) {
      ec = {};
      return 0;
    }
    const std::size_t n = io_when_ready(
        fd_, POLLIN, deadline_, ec, [&] { return ::recv(fd_, target.data(), target.size(), 0); });
    if (ec) return 0;
    if (n == 0) {
      ec = asio::error::eof;
      return 0;
    }
    note_received(static_cast<const char*>(target.data()), n);
    return n;
  }

  template <class MutableBufferSequence>
  std::size_t read_some(const MutableBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, boost::system::error_code& ec) {
    asio::const_buffer source = first_non_empty<asio::const_buffer>(buffers);
    return send_some(source.data(), source.size(), ec);
  }

  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    boost::system::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      boost::system::error_code ec;
      const std::size_t n = send_some(bytes.data(), bytes.size(), ec);
      if (ec) return false;
      bytes.remove_prefix(n);
    }
    return true;
  }

 private:
  template <class Buffer, class Sequence>
  static Buffer first_non_empty(const Sequence& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers);
         ++it) {
      Buffer b(*it);
      if (b.size() > 0) return b;
    }
    return Buffer();
  }

  std::size_t send_some(const void* data, std::size_t size, boost::system::error_code& ec) {
    if (size == 0) {
      ec = {};
      return 0;
    }
    return io_when_ready(fd_, POLLOUT, deadline_, ec,
                         [&] { return ::send(fd_, data, size, MSG_NOSIGNAL); });
  }

  void note_received(const char* data, std::size_t size) {
    received_any_ = true;
    if (first_line_done_) return;
    for (std::size_t i = 0; i < size; ++i) {
      if (data[i] == '\n' || first_line_.size() >= kFirstLineLimit) {
        first_line_done_ = true;
        break;
      }
      first_line_ += data[i];
    }
    if (first_line_done_ && !first_line_.empty() && first_line_.back() == '\r') {
      first_line_.pop_back();
    }
  }

  int fd_;
  std::optional<Clock::time_point> deadline_;
  std::string first_line_;
  bool first_line_done_ = false;
  bool received_any_ = false;
};

// Closes the sending side, then reads and drops what the client still sends for a moment.
void linger_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  const Clock::time_point deadline = Clock::now() + kDrainDeadline;
  std::size_t drained = 0;
  char sink[16 * 1024];
  while (drained < kDrainBytes) {
    boost::system::error_code ec;
    const std::size_t n =
        io_when_ready(fd, POLLIN, deadline, ec, [&] { return ::recv(fd, sink, sizeof sink, 0); });
    if (ec || n == 0) return;
    drained += n;
  }
}

void report_failure(const std::string& peer, const std::string& request_line,
                    const std::string& what) {
  static std::mutex report_lock;
  std::lock_guard<std::mutex> lock(report_lock);
  std::fprintf(stderr, messages::kRequestFailedFormat, peer.c_str(), request_line.c_str(),
               what.c_str());
  std::fflush(stderr);
}

struct Connection {
  UniqueFd fd;
  std::shared_ptr<const Handler> handler;
  std::string peer;
};

void answer(TimedStream& stream, int fd, const core::Response& response,
            const std::string& request_line) {
  log_message(request_line);
  stream.write_all(format_response(response.status, response.content_type, response.body,
                                   core::now_unix(), response.headers));
  linger_close(fd);
}

// The HTTP layer's own refusal of a request it cannot serve, logged with its bare status code
// and then with the request line.
void answer_facility_error(TimedStream& stream, int fd, int code, const std::string& message,
                           bool head_request, const std::string& request_line) {
  log_message(std::to_string(code), message);
  log_message(request_line);
  stream.write_all(format_facility_error(code, message, head_request, core::now_unix()));
  linger_close(fd);
}

// One request and its one answer on an accepted connection. The request line is kept where
// the caller can report it when the exchange fails.
class Exchange {
 public:
  Exchange(int fd, const Handler& handler, std::string& request_line)
      : fd_(fd), stream_(fd), handler_(handler), request_line_(request_line) {
    parser_.header_limit(kHeaderLimit);
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  void run() {
    if (!read_head()) return;
    http::request<http::string_body>& message = parser_.get();
    const std::string method(message.method_string());
    if (method != "GET" && method != "POST") {
      refuse(501, "Unsupported method ('" + method + "')", method == "HEAD");
      return;
    }
    core::Request request = framed_request(method, message);
    if (std::optional<core::Response> early = handler_.check_headers(request, content_length())) {
      reply(*early);
      return;
    }
    if (method == "GET") {
      reply(handler_.do_GET(request));
      return;
    }
    if (!read_body()) return;
    // A body of tens of megabytes is not copied when it is UTF-8 already.
    request.body_bytes = message.body().size();
    request.body_text = core::decode_utf8_else_gbk(std::move(message.body()));
    reply(handler_.do_POST(request));
  }

 private:
  // Reads the request line and headers within the header deadline; false when the exchange
  // ends there.
  bool read_head() {
    boost::system::error_code ec;
    stream_.set_deadline(Clock::now() + kHeaderDeadline);
    http::read_header(stream_, buffer_, parser_, ec);
    stream_.set_deadline(std::nullopt);
    request_line_ = stream_.first_line();
    if (!ec) return true;
    refuse_head(ec);
    return false;
  }

  // A client that left or never finished its headers gets no answer; a malformed head does.
  void refuse_head(const boost::system::error_code& ec) {
    if (!stream_.received_any() || ec == asio::error::timed_out || ec == asio::error::eof ||
        ec == http::error::end_of_stream || ec == http::error::partial_message) {
      return;
    }
    // A negative or non-numeric length names no body to wait for.
    if (ec == http::error::bad_content_length) {
      reply(core::Response::json_error(400, messages::kBadContentLength));
      return;
    }
    refuse(400, "Bad request syntax ('" + request_line_ + "')", false);
  }

  // The request as the handler sees it: method, decoded path and the headers as received.
  static core::Request framed_request(const std::string& method,
                                      const http::request<http::string_body>& message) {
    core::Request request;
    request.method = method;
    request.path = decode_request_path(message.target());
    if (const std::size_t q = message.target().find('?'); q != std::string_view::npos) {
      request.query = std::string(message.target().substr(q + 1));
    }
    for (const auto& field : message) {
      request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    return request;
  }

  std::optional<std::uint64_t> content_length() const {
    if (auto length = parser_.content_length()) return *length;
    return std::nullopt;
  }

  // Reads what is left of a POST body; false when the exchange ends there (the body is over
  // the limit, or the client left before sending all of it).
  bool read_body() {
    if (parser_.is_done()) return true;
    // A chunked body carries no length up front; its limit applies while it is read.
    if (parser_.chunked()) parser_.body_limit(handler_.max_post_bytes());
    boost::system::error_code ec;
    http::read(stream_, buffer_, parser_, ec);
    if (ec == http::error::body_limit) {
      reply(handler_.body_too_large());
      return false;
    }
    return !ec;
  }

  void reply(const core::Response& response) { answer(stream_, fd_, response, request_line_); }
  void refuse(int code, const std::string& message, bool head_request) {
    answer_facility_error(stream_, fd_, code, message, head_request, request_line_);
  }

  int fd_;
  TimedStream stream_;
  const Handler& handler_;
  std::string& request_line_;
  beast::flat_buffer buffer_;
  http::request_parser<http::string_body> parser_;
};

void serve_connection(Connection connection) {
  std::string request_line;
  try {
    Exchange(connection.fd.get(), *connection.handler, request_line).run();
  } catch (const std::exception& failure) {
    report_failure(connection.peer, request_line, failure.what());
  } catch (...) {
    report_failure(connection.peer, request_line, "unknown failure");
  }
}

// "address:port" of an accepted peer, as the failure reports name it; "?" when unknown.
std::string peer_text(const sockaddr_storage& address, socklen_t size) {
  char host[INET6_ADDRSTRLEN] = "";
  int port = 0;
  if (address.ss_family == AF_INET && size >= sizeof(sockaddr_in)) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    if (!::inet_ntop(AF_INET, &v4.sin_addr, host, sizeof host)) return "?";
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6 && size >= sizeof(sockaddr_in6)) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (!::inet_ntop(AF_INET6, &v6.sin6_addr, host, sizeof host)) return "?";
    port = ntohs(v6.sin6_port);
  } else {
    return "?";
  }
  return std::string(host) + ":" + std::to_string(port);
}

std::system_error to_std_error(const boost::system::error_code& ec, const std::string& what) {
  return std::system_error(ec.value(), std::system_category(), what);
}

// The connections being served, by the socket each was accepted on: a connection's thread
// serves a duplicate of it, and the original stays here until the thread is done, so that
// shutdown can end the connection without racing the close of its descriptor.
class OpenConnections {
 public:
  // False once the connections are being ended: the caller closes fd and serves nothing.
  bool add(int fd) {
    std::lock_guard<std::mutex> lock(lock_);
    if (ending_) return false;
    open_.insert(fd);
    return true;
  }

  // The connection's thread is done with it.
  void remove(int fd) {
    std::lock_guard<std::mutex> lock(lock_);
    open_.erase(fd);
    ::close(fd);
    if (open_.empty()) all_ended_.notify_all();
  }

  // Shuts every open socket down, so that each thread's next read or write fails at once, and
  // waits until every thread is done.
  void end_all() {
    std::unique_lock<std::mutex> lock(lock_);
    ending_ = true;
    for (const int fd : open_) ::shutdown(fd, SHUT_RDWR);
    all_ended_.wait(lock, [this] { return open_.empty(); });
  }

 private:
  std::mutex lock_;
  std::condition_variable all_ended_;
  std::set<int> open_;
  bool ending_ = false;
};

// A connection's thread needs far less stack than the 8 MiB a thread gets by default: JSON is
// refused beyond kMaxJsonDepth levels, and the page renderer's nesting is bounded by its own
// exception stack (its deepest page needs under 1 MiB; a test renders one). The C library keeps
// the stacks of ended threads for reuse up to a total of 40 MiB: at 8 MiB a few connections at
// once made every new thread map and unmap a fresh stack (a new thread cost 2.5 times as much);
// at this size the stacks of sixteen connections at once are all reused.
// Built with AddressSanitizer, every frame carries red zones and takes two to three times the
// stack: the deepest JSON overflowed 2 MiB there.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kConnectionStackBytes = 8 * 1024 * 1024;
#else
constexpr std::size_t kConnectionStackBytes = 2 * 1024 * 1024;
#endif

// Runs body on a new detached thread with a stack of kConnectionStackBytes; throws
// std::system_error when no thread could be started (body is then destroyed unrun).
void start_detached_thread(std::function<void()> body) {
  pthread_attr_t attributes;
  if (const int failed = ::pthread_attr_init(&attributes)) {
    throw std::system_error(failed, std::generic_category(), "thread attributes");
  }
  ::pthread_attr_setstacksize(&attributes, kConnectionStackBytes);
  ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  const int failed = ::pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(argument));
        (*run)();
        return nullptr;
      },
      owned.get());
  ::pthread_attr_destroy(&attributes);
  if (failed) throw std::system_error(failed, std::generic_category(), "thread");
  owned.release();  // the thread owns it now
}

// The threads that serve connections. Each connection is served start to end by one thread of
// its own. A thread whose connection has ended waits a moment for the next accepted one before
// it ends, so that a burst of connections (a page fetching its files, the status polls) does not
// start and end a thread for each: that was about half the cost of answering a small request.
class ConnectionThreads : public std::enable_shared_from_this<ConnectionThreads> {
 public:
  // Runs work on a waiting thread, else on a new one; throws std::system_error when no thread
  // can be started (work is then destroyed unrun).
  void run(std::function<void()> work) {
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Every handed piece of work has a waiting thread of its own to take it.
      if (!ending_ && waiting_ > handed_.size()) {
        handed_.push_back(std::move(work));
        handed_or_ending_.notify_one();
        return;
      }
      ++threads_;
    }
    try {
      start_detached_thread([self = shared_from_this(), work = std::move(work)]() mutable {
        self->serve(std::move(work));
      });
    } catch (...) {
      std::lock_guard<std::mutex> lock(lock_);
      if (--threads_ == 0) none_left_.notify_all();
      throw;
    }
  }

  // Ends the waiting threads and waits until every thread has ended; call once nothing is
  // served any more.
  void end_all() {
    std::unique_lock<std::mutex> lock(lock_);
    ending_ = true;
    handed_or_ending_.notify_all();
    none_left_.wait(lock, [this] { return threads_ == 0; });
  }

 private:
  static constexpr auto kWaitForNext = std::chrono::seconds(2);

  void serve(std::function<void()> work) {
    for (;;) {
      work();
      work = nullptr;
      std::unique_lock<std::mutex> lock(lock_);
      ++waiting_;
      handed_or_ending_.wait_for(lock, kWaitForNext,
                                 [this] { return ending_ || !handed_.empty(); });
      --waiting_;
      if (handed_.empty()) {
        if (--threads_ == 0) none_left_.notify_all();
        return;
      }
      work = std::move(handed_.front());
      handed_.pop_front();
    }
  }

  std::mutex lock_;
  std::condition_variable handed_or_ending_;
  std::condition_variable none_left_;
  std::deque<std::function<void()>> handed_;  // work for waiting threads, oldest first
  std::size_t waiting_ = 0;                   // threads waiting for work
  std::size_t threads_ = 0;                   // threads started and not yet ended
  bool ending_ = false;
};

// Serves the accepted socket on a thread of its own, listed among the open connections until
// that thread is done with it. False, with the socket closed, once the connections are being
// ended.
bool serve_on_own_thread(const std::shared_ptr<OpenConnections>& open,
                         const std::shared_ptr<ConnectionThreads>& threads, int fd,
                         std::shared_ptr<const Handler> handler, const std::string& peer) {
  if (!open->add(fd)) {
    ::close(fd);
    return false;
  }
  const int served = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (served < 0) {
    report_failure(peer, "", std::strerror(errno));
    open->remove(fd);
    return true;
  }
  Connection connection{UniqueFd(served), std::move(handler), peer};
  try {
    auto shared = std::make_shared<Connection>(std::move(connection));
    threads->run([open, fd, shared] {
      serve_connection(std::move(*shared));
      open->remove(fd);
    });
  } catch (const std::system_error& failure) {
    // The duplicate closed with the thread's unused lambda.
    open->remove(fd);
    report_failure(peer, "", failure.what());
  }
  return true;
}

}  // namespace

struct LocalThreadingHTTPServer::State {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::shared_ptr<const Handler> handler;
  std::atomic<bool> closing{false};
  int port = 0;
  // Shared with the connection threads, which may end after the server object.
  std::shared_ptr<OpenConnections> connections = std::make_shared<OpenConnections>();
  std::shared_ptr<ConnectionThreads> threads = std::make_shared<ConnectionThreads>();
};

LocalThreadingHTTPServer::LocalThreadingHTTPServer(const std::string& host, int port,
                                                   std::shared_ptr<const core::Router> router,
                                                   const libraries::Services& services)
    : state_(std::make_unique<State>()) {
  const std::string where = host + ":" + std::to_string(port);
  boost::system::error_code ec;
  const asio::ip::address address = asio::ip::make_address(host, ec);
  if (ec) throw to_std_error(ec, "address " + host);
  const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  asio::ip::tcp::acceptor& acceptor = state_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (ec) throw to_std_error(ec, "socket " + where);
  acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) throw to_std_error(ec, "reuse address " + where);
  acceptor.bind(endpoint, ec);
  if (ec) throw to_std_error(ec, "bind " + where);
  acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) throw to_std_error(ec, "listen " + where);
  state_->port = acceptor.local_endpoint().port();
  state_->handler = std::make_shared<const Handler>(std::move(router), state_->port, services);
}

LocalThreadingHTTPServer::~LocalThreadingHTTPServer() {
  server_close();
  end_connections();
}

int LocalThreadingHTTPServer::port() const { return state_->port; }

void LocalThreadingHTTPServer::serve_forever() {
  // accept4 on the listening socket itself: one system call gives a non-blocking socket and its
  // peer, where an asio socket would also register with and leave its reactor. This loop is
  // the one place every connection passes through, so its cost caps the request rate.
  const int listener = state_->acceptor.native_handle();
  while (!state_->closing.load()) {
    sockaddr_storage address{};
    socklen_t address_size = sizeof address;
    const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&address), &address_size,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (state_->closing.load()) {
      if (fd >= 0) ::close(fd);
      break;
    }
    if (fd < 0) {
      // A client that gave up while queued, or a signal: nothing to report.
      if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
      std::fprintf(stderr, messages::kAcceptFailedFormat, std::strerror(errno));
      std::fflush(stderr);
      // Out of descriptors and the like: give the connection threads a moment to finish.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (!serve_on_own_thread(state_->connections, state_->threads, fd, state_->handler,
                             peer_text(address, address_size))) {
      break;
    }
  }
}

void LocalThreadingHTTPServer::server_close() {
  state_->closing.store(true);
  // Wakes the accept call blocked in serve_forever; the socket itself closes with the server.
  ::shutdown(state_->acceptor.native_handle(), SHUT_RDWR);
}

void LocalThreadingHTTPServer::end_connections() {
  state_->connections->end_all();
  state_->threads->end_all();
}

bool is_address_in_use(const std::system_error& failure) {
  const int code = failure.code().value();
  return code == 48 || code == 98 || code == 10048 ||
         std::string_view(failure.what()).find("Address already in use") != std::string::npos;
}

LocalServer create_local_server(std::shared_ptr<const core::Router> router,
                                const libraries::Services& services) {
  const runtime::Settings& s = services.settings;
  for (int port = s.PORT; port < s.PORT + s.PORT_SCAN_LIMIT; ++port) {
    try {
      auto server = std::make_shared<LocalThreadingHTTPServer>(s.HOST, port, router, services);
      const int bound = server->port();
      return LocalServer{std::move(server), bound};
    } catch (const std::system_error& failure) {
      if (!is_address_in_use(failure)) throw;
    }
  }
  throw AllPortsInUse(messages::kAllPortsInUseHead + std::to_string(s.PORT) + "-" +
                      std::to_string(s.PORT + s.PORT_SCAN_LIMIT - 1) +
                      messages::kAllPortsInUseTail);
}

}  // namespace ck::server
