/*
 * Keeps the route table and the helpers that read a request and build its answer. The router maps
 * a method and path to a handler, or to null when nothing matches, and call_route runs the
 * handler. The body parsers turn a JSON parse error into a RequestError, which call_route answers
 * as a JSON error, so handlers need not catch it.
 */
#include "core/http_route.h"

#include <algorithm>

#include "core/request_error.h"

namespace ck::core {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds only A to Z, so the comparison does not depend on the locale.
           auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

Response Response::json(int status, const Json& data) {
  Response response;
  response.status = status;
  response.content_type = "application/json; charset=utf-8";
  response.body = dump_pretty(data);
  return response;
}

Response Response::json_error(int status, const std::string& message) {
  Json body = Json::object();
  body["error"] = message;
  return json(status, body);
}

Json parse_json_body(const Request& request, bool empty_is_object) {
  // The search finds nothing both in an empty body and in one of JSON whitespace alone.
  if (empty_is_object && request.body_text.find_first_not_of(" \t\r\n") == std::string::npos)
    return Json::object();
  try {
    return parse_json(request.body_text);
  } catch (const Json::parse_error&) {
    throw RequestError("无效的 JSON");
  }
}

Json parse_json_upload_body(const Request& request) {
  try {
    return parse_json_long_strings(request.body_text);
  } catch (const Json::parse_error&) {
    throw RequestError("无效的 JSON");
  }
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' without two hex digits after it is kept as it stands: "a%2Bb+c" gives "a+b c", while
// "100%" stays "100%".
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
               hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> Request::query_param(std::string_view name) const {
  std::string_view rest = query;
  while (!rest.empty()) {
    // Pairs are split before decoding, so an encoded %26 or %3D inside a value is not taken for a
    // separator.
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) != name) continue;
    // A bare name without '=' counts as present with an empty value, unlike an absent one.
    return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
  }
  return std::nullopt;
}

void Router::add_get(const std::string& path, RouteHandler handler) {
  // Registering a path a second time replaces its handler.
  get_[path] = std::move(handler);
}

void Router::add_post(const std::string& path, RouteHandler handler) {
  post_[path] = std::move(handler);
}

void Router::add_get_prefix(const std::string& prefix, RouteHandler handler) {
  get_prefix_[prefix] = std::move(handler);
}

// The pointer leads into a map: adding other routes leaves it valid, while registering the same
// path again changes the handler behind it.
const RouteHandler* Router::find(const std::string& method, const std::string& path) const {
  if (method != "GET" && method != "POST") return nullptr;
  const auto& table = method == "POST" ? post_ : get_;
  auto it = table.find(path);
  if (it != table.end()) return &it->second;
  // Prefix routes exist for GET alone, so a POST needs an exact match.
  if (method != "GET") return nullptr;
  const RouteHandler* found = nullptr;
  // With prefixes "/a/" and "/a/b/", the path "/a/b/c" goes to the second and "/a/" itself to
  // neither. An empty prefix never matches, as its length does not exceed this starting zero.
  std::size_t longest = 0;
  for (const auto& [prefix, handler] : get_prefix_) {
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
        prefix.size() > longest) {
      found = &handler;
      longest = prefix.size();
    }
  }
  return found;
}

Response call_route(const RouteHandler& handler, const Request& request) {
  try {
    return handler(request);
  } catch (const RequestError& e) {
    return Response::json_error(e.status(), e.what());
  }
}

}  // namespace ck::core
