#pragma once
// The route table that modules register their HTTP handlers into. It knows nothing of sockets:
// the server frames each request (path decoding, body limit and decoding) and calls the handler.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_style.h"

namespace ck::core {

struct Request {
  std::string method;  // "GET" or "POST"
  std::string path;    // percent-decoded path without the query
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  // The body (POST) as text: its bytes when they are UTF-8, else read as GBK with U+FFFD.
  std::string body_text;
  std::size_t body_bytes = 0;  // how many bytes the body had as received
  std::string query;           // the raw text after "?" in the target, if any

  // First header with this name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
  // The first query parameter of that name, "+" and %XX decoded; nothing when absent.
  std::optional<std::string> query_param(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string content_type;
  std::string body;
  // Further headers (name, value), written after the fixed ones; none for most routes.
  std::vector<std::pair<std::string, std::string>> headers;

  // JSON in the indented style, "application/json; charset=utf-8".
  static Response json(int status, const Json& data);
  // {"error": message}
  static Response json_error(int status, const std::string& message);
};

// Parses the body text as JSON; throws RequestError("无效的 JSON") when it is not valid JSON,
// nests arrays and objects more than 1000 deep, or holds a number beyond a double's range.
// With empty_is_object an empty (or whitespace-only) body is the empty object.
Json parse_json_body(const Request& request, bool empty_is_object = false);
// The same answer and refusal for every body, faster for bodies that carry files as long
// base64 texts (core::parse_json_long_strings).
Json parse_json_upload_body(const Request& request);

using RouteHandler = std::function<Response(const Request&)>;

// Exact-path routes, and GET routes for every path under a prefix (a job id after
// "/api/insights/", say); an exact route wins, then the longest prefix. A handler may throw
// RequestError (answered as {"error": message} with its status); any other exception ends the
// connection without an answer and is reported on stderr.
class Router {
 public:
  void add_get(const std::string& path, RouteHandler handler);
  void add_post(const std::string& path, RouteHandler handler);
  // `prefix` ends in "/"; the path must hold something after it.
  void add_get_prefix(const std::string& prefix, RouteHandler handler);
  const RouteHandler* find(const std::string& method, const std::string& path) const;

 private:
  std::map<std::string, RouteHandler> get_, post_, get_prefix_;
};

// Calls the handler and turns a RequestError into its JSON answer; other exceptions propagate.
Response call_route(const RouteHandler& handler, const Request& request);

}  // namespace ck::core
