#pragma once
// The loopback HTTP service: a listening socket with address reuse, one detached thread per
// connection at a time (counted, so that shutdown can end them and wait; a thread whose
// connection ended may serve the next one accepted), one HTTP/1.0 response per connection.
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/http_route.h"
#include "libraries/services.h"

namespace ck::server {

class LocalThreadingHTTPServer {
 public:
  // Binds (host, port) with address reuse and starts listening. Port 0 takes any free port.
  // Throws std::system_error carrying the errno of a failed bind or listen. The services must
  // outlive the server.
  LocalThreadingHTTPServer(const std::string& host, int port,
                           std::shared_ptr<const core::Router> router,
                           const libraries::Services& services);
  // Closes the server and ends its connections.
  ~LocalThreadingHTTPServer();
  LocalThreadingHTTPServer(const LocalThreadingHTTPServer&) = delete;
  LocalThreadingHTTPServer& operator=(const LocalThreadingHTTPServer&) = delete;

  int port() const;

  // Accepts connections until server_close, serving each on a detached thread of its own (a new
  // one, or one that has just finished with an earlier connection and waits for another).
  void serve_forever();
  // Shuts the listening socket: no connection is accepted any more and serve_forever returns.
  // Connections already accepted run to their end.
  void server_close();
  // After server_close: shuts the sockets of the connections still open, so that their threads
  // end at their next read or write, and waits until every connection thread has ended.
  void end_connections();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every port of the scan range is taken; what() is the console message.
class AllPortsInUse : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LocalServer {
  std::shared_ptr<LocalThreadingHTTPServer> server;
  int port = 0;
};

// Binds the first free port from PORT to PORT + PORT_SCAN_LIMIT - 1 on HOST, skipping ports
// whose bind fails because the address is in use. Throws AllPortsInUse when all are taken and
// std::system_error for any other bind failure.
LocalServer create_local_server(std::shared_ptr<const core::Router> router,
                                const libraries::Services& services);

// True for the address-in-use failure (errno 48, 98 or 10048, or its message).
bool is_address_in_use(const std::system_error& failure);

}  // namespace ck::server
