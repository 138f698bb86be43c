#pragma once
// What every request and response of the local service shares: the path taken from the request
// target, the response bytes with their fixed headers, the HTML error pages, the request log
// and the check that a request comes from this service's own page or a local client.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_route.h"

namespace ck::server {

// The request target up to the first "?", percent-decoded as UTF-8: escaped bytes that do not
// form valid UTF-8 become U+FFFD, a "%" not followed by two hex digits stays as it is, and "+"
// stays "+".
std::string decode_request_path(std::string_view target);

// Standard reason phrase of a status code ("Not Found"), or "" for an unknown code.
std::string reason_phrase(int code);

// "Sun, 14 Dec 2025 09:05:31 GMT".
std::string http_date(double unix_seconds);

// One complete response (_send): the HTTP/1.0 status line, Server and Date, then Content-Type,
// Content-Length, Cache-Control, Pragma and Expires in that order, any `extra` headers, the empty
// line and the body.
std::string format_response(int code, std::string_view mime, std::string_view body,
                            double now_unix_seconds,
                            const std::vector<std::pair<std::string, std::string>>& extra = {});

// The styled HTML error page (_error), fifteen lines; title and detail go in unescaped.
std::string error_page(int code, std::string_view title, std::string_view detail);
core::Response error_response(int code, std::string_view title, std::string_view detail);

// The short answer the HTTP layer itself gives to a malformed request or an unsupported
// method; HEAD gets the headers without the page.
std::string format_facility_error(int code, std::string_view message, bool head_request,
                                  double now_unix_seconds);

// Content type of a static file by the lower-cased extension of its name.
std::string mime_for(const std::filesystem::path& file);

// The request log line "  [14/Dec/2025 09:05:31] {first argument}\n", and whether the line is
// left out (anything containing "GET /api/" stays silent).
std::string log_line(std::string_view first_argument, double now_unix_seconds);
bool log_is_silent(std::string_view text);
// Writes the log line for first_argument on standard error unless whole_message (everything the
// HTTP layer reports about this answer, the first argument included) is silent.
void log_message(std::string_view first_argument, std::string_view whole_message);
void log_message(std::string_view first_argument);

// Any web page the user opens can reach a loopback service. A Host header must name
// 127.0.0.1 or localhost with this port (guards against DNS rebinding), and a POST that
// carries an Origin must come from this service's own origin (guards against cross-site
// jobs and resets). Requests without these headers, as command-line clients send them, pass.
// Returns the refusal message, or nothing when the request may go on.
std::optional<std::string> refuse_foreign_request(const core::Request& request, int port);

}  // namespace ck::server
