#pragma once
// The request handler: what the service answers once a request has been framed. It knows
// nothing of sockets; the connection code reads the request, asks the handler and writes the
// answer. Its JSON answers go through core::Response::json like those of every route, and its
// HTML error pages through error_response (http_framing.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/http_route.h"
#include "core/json_style.h"
#include "libraries/services.h"

namespace ck::server {

class Handler {
 public:
  // The services answer the job routes and give the limits and the folder of static files;
  // they outlive every connection.
  Handler(std::shared_ptr<const core::Router> router, int port,
          const libraries::Services& services);

  // Decided from the headers alone, before any body byte is read: a refusal of a request from
  // a foreign page (403), or 413 for a POST whose Content-Length exceeds MAX_POST_BYTES.
  std::optional<core::Response> check_headers(const core::Request& request,
                                              std::optional<std::uint64_t> content_length) const;

  // Registered GET routes, then the job routes, then static files from ROOT.
  core::Response do_GET(const core::Request& request) const;
  // Registered POST routes; any other path is 404 {"error": "unknown endpoint"}.
  core::Response do_POST(const core::Request& request) const;

  // {"error": messages::kBodyTooLargeHead + the configured limit + messages::kBodyTooLargeTail}.
  core::Response body_too_large() const;
  // MAX_POST_BYTES
  std::int64_t max_post_bytes() const;

 private:
  std::shared_ptr<const core::Router> router_;
  int port_;
  const libraries::Services& services_;
};

}  // namespace ck::server
