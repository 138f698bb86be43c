/*
 * Answers a framed request in two steps: check_headers may refuse it from its headers alone,
 * otherwise do_GET or do_POST picks who answers. Both ask the router first, so a registered route
 * wins over a job route or static file with the same path. The methods are const and keep no
 * per-request state in the handler, which connection threads share.
 */
#include "server/http_handler.h"

#include <utility>

#include "runtime/settings.h"
#include "server/http_framing.h"
#include "server/job_routes.h"
#include "server/messages.h"
#include "server/static_files.h"

namespace ck::server {

using runtime::mib_text;

Handler::Handler(std::shared_ptr<const core::Router> router, int port,
                 const libraries::Services& services)
    : router_(std::move(router)), port_(port), services_(services) {}

std::int64_t Handler::max_post_bytes() const { return services_.settings.MAX_POST_BYTES; }

core::Response Handler::body_too_large() const {
  return core::Response::json_error(
      413, messages::kBodyTooLargeHead + mib_text(max_post_bytes()) + messages::kBodyTooLargeTail);
}

std::optional<core::Response> Handler::check_headers(
    const core::Request& request, std::optional<std::uint64_t> content_length) const {
  // Checked before the size, so a foreign POST that is also too large gets 403, not 413.
  if (std::optional<std::string> refusal = refuse_foreign_request(request, port_)) {
    return core::Response::json_error(403, *refusal);
  }
  // A length equal to the limit passes. A chunked POST has no length here and is measured while
  // its body is read.
  if (request.method == "POST" && content_length &&
      *content_length > static_cast<std::uint64_t>(max_post_bytes())) {
    return body_too_large();
  }
  return std::nullopt;
}

core::Response Handler::do_GET(const core::Request& request) const {
  if (const core::RouteHandler* route = router_->find("GET", request.path)) {
    return core::call_route(*route, request);
  }
  if (std::optional<core::Response> job_answer = answer_job_route(services_.jobs, request.path)) {
    return std::move(*job_answer);
  }
  // The library folder (index, stored copies, uploads), the saved reports and the program are
  // never served.
  static const std::filesystem::path program = [] {
    // Runs once, on the first GET to get this far; a failed lookup leaves an empty path for the
    // life of the process instead of failing the request.
    try {
      return runtime::running_executable();
    } catch (const std::filesystem::filesystem_error&) {
      return std::filesystem::path();
    }
  }();
  return serve_static_file(services_.settings.ROOT, request.path,
                           {services_.settings.CUSTOM_LIBRARY_DIR,
                            runtime::saved_reports_dir(services_.settings), program});
}

core::Response Handler::do_POST(const core::Request& request) const {
  if (const core::RouteHandler* route = router_->find("POST", request.path)) {
    return core::call_route(*route, request);
  }
  return core::Response::json_error(404, "unknown endpoint");
}

}  // namespace ck::server
