/*
 * Builds the bytes of HTTP/1.0 responses and makes the small decisions around a request: its
 * decoded path, its MIME type, whether it is refused and whether it is logged. format_response and
 * format_facility_error both start from status_and_facility_headers and then add their own
 * headers, the blank line and the body. error_response goes another way and returns an unframed
 * core::Response filled by error_page. The framing functions take the time as a parameter, so
 * equal input gives equal bytes. The one piece of mutable shared state is the lock in log_message.
 */
#include "server/http_framing.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <utility>

#include "core/time_format.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "server/messages.h"

namespace ck::server {

namespace {

using core::ascii_lower;

// Gives 0 to 15, or -1 for a character that is no hex digit, so the caller can tell a bad escape
// from a zero digit.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Strips spaces and tabs, the optional whitespace HTTP allows around a header value; other control
// characters stay and make the comparisons below fail.
std::string trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// Compares the whole value, port included. With port 8000, " LocalHost:8000" matches, while
// "localhost" and "localhost:8000.example" do not.
bool is_own_host(std::string_view host, int port) {
  const std::string value = ascii_lower(trim_ows(host));
  const std::string suffix = ":" + std::to_string(port);
  return value == "127.0.0.1" + suffix || value == "localhost" + suffix;
}

bool is_own_origin(std::string_view origin, int port) {
  const std::string value = ascii_lower(trim_ows(origin));
  const std::string suffix = ":" + std::to_string(port);
  return value == "http://127.0.0.1" + suffix || value == "http://localhost" + suffix;
}

// One pass over the input, so the & of an inserted entity is not escaped again. Going byte by byte
// is fine for UTF-8, whose multi-byte characters contain no ASCII bytes. Single quotes stay as
// they are, so the result does not fit a single-quoted attribute.
std::string html_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string decode_request_path(std::string_view target) {
  // The query is cut off before decoding, so an escaped "%3F" stays in the path as a question
  // mark.
  const std::string_view path = target.substr(0, target.find('?'));
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path: "/a%20b" becomes "/a b", while the cut-off "/a%2" and
    // the malformed "/a%zz" are kept literally.
    if (path[i] == '%' && i + 2 < path.size()) {
      const int high = hex_value(path[i + 1]);
      const int low = hex_value(path[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes += static_cast<char>(high * 16 + low);
        // Together with the loop's own step this passes the three characters of the escape.
        // Decoded text is not read again, so "%2541" gives "%41", not "A".
        i += 2;
        continue;
      }
    }
    bytes += path[i];
  }
  // Escapes can spell bytes that are not UTF-8, such as "%FF", so the check has to come after
  // decoding.
  if (core::is_valid_utf8(bytes)) return bytes;
  return core::to_utf8(core::to_u32(bytes));
}

// An unlisted code gives an empty phrase; the status line then ends in a space after the code,
// which HTTP permits.
std::string reason_phrase(int code) {
  static const std::pair<int, const char*> kPhrases[] = {
      {100, "Continue"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {411, "Length Required"},
      {413, "Request Entity Too Large"},
      {414, "Request-URI Too Long"},
      {415, "Unsupported Media Type"},
      {422, "Unprocessable Entity"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  for (const auto& [known, phrase] : kPhrases) {
    if (known == code) return phrase;
  }
  return "";
}

// The names come from fixed English tables because those of strftime follow the locale, which an
// HTTP date must not. Fractions of a second are dropped; 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
std::string http_date(double unix_seconds) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  // gmtime_r fills the caller's own struct, so concurrent responses do not share the static buffer
  // of gmtime.
  gmtime_r(&seconds, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday],
                utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                utc.tm_sec);
  return text;
}

namespace {

// Leaves the header block open: the caller must add its remaining headers and the blank line.
std::string status_and_facility_headers(int code, double now_unix_seconds) {
  std::string head = "HTTP/1.0 " + std::to_string(code) + " " + reason_phrase(code) + "\r\n";
  head += "Server: CorvaneKelvo/1.0\r\n";
  head += "Date: " + http_date(now_unix_seconds) + "\r\n";
  return head;
}

}  // namespace

// The extra headers are copied as given, after the fixed ones. Their names and values must hold no
// line break, since that would end the header early.
std::string format_response(int code, std::string_view mime, std::string_view body,
                            double now_unix_seconds,
                            const std::vector<std::pair<std::string, std::string>>& extra) {
  std::string out = status_and_facility_headers(code, now_unix_seconds);
  out += "Content-Type: ";
  out += mime;
  // Content-Length counts bytes, not characters: "引用" is 6 in UTF-8.
  out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Cache-Control: no-store, no-cache, must-revalidate, max-age=0\r\n";
  out += "Pragma: no-cache\r\n";
  out += "Expires: 0\r\n";
  for (const auto& [name, value] : extra) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

// title and detail go in as markup, unlike the message of format_facility_error, so plain text
// with < or & must be escaped by the caller first.
std::string error_page(int code, std::string_view title, std::string_view detail) {
  const std::string c = std::to_string(code);
  std::string page;
  page += "<!doctype html>\n";
  page += "<html lang=\"zh-CN\">\n";
  page += "<head><meta charset=\"utf-8\"><title>" + c + " — Corvane Kelvo</title>\n";
  page += "<style>\n";
  page += "  body { background:#f7f4ec; color:#1d1915; font:14px/1.6 Inter,sans-serif;\n";
  page +=
      "         display:flex; justify-content:center; align-items:center; min-height:100vh;"
      " margin:0; }\n";
  page +=
      "  .err { background:#fffdf8; border:1px solid #2b2520; border-radius:6px;"
      " padding:36px; max-width:480px; }\n";
  page += "  h1 { font-size:20px; margin:0 0 8px; } p { color:#6f695f; margin:0 0 16px; }\n";
  page += "  a { color:#7f1d2a; }\n";
  page += "</style></head>\n";
  page += "<body><div class=\"err\">\n";
  page += "  <h1>" + c + " — ";
  page += title;
  page += "</h1>\n";
  page += "  <p>";
  page += detail;
  page += "</p>\n";
  page += messages::kBackHomeLink;
  page += "</div></body></html>";
  return page;
}

core::Response error_response(int code, std::string_view title, std::string_view detail) {
  core::Response response;
  response.status = code;
  response.content_type = "text/html; charset=utf-8";
  response.body = error_page(code, title, detail);
  return response;
}

// For a HEAD request the page is still built, because Content-Length reports the size a GET would
// receive; just the body is left out.
std::string format_facility_error(int code, std::string_view message, bool head_request,
                                  double now_unix_seconds) {
  const std::string status = std::to_string(code) + " " + reason_phrase(code);
  const std::string page = "<!doctype html>\n<html>\n<head><meta charset=\"utf-8\"><title>" +
                           status + "</title></head>\n<body>\n<h1>" + status + "</h1>\n<p>" +
                           html_escape(message) + "</p>\n</body>\n</html>\n";
  std::string out = status_and_facility_headers(code, now_unix_seconds);
  out += "Connection: close\r\n";
  out += "Content-Type: text/html; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n";
  if (!head_request) out += page;
  return out;
}

std::string mime_for(const std::filesystem::path& file) {
  static const std::pair<const char*, const char*> kMime[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "application/javascript; charset=utf-8"},
      {".json", "application/json; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".svg", "image/svg+xml"},
  };
  const std::string name = file.filename().string();
  // The search covers the file name alone, so dots in folder names do not count. "notes.v2.PDF" is
  // looked up as ".pdf", and a file named just ".html" counts as HTML, where path::extension would
  // return nothing.
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) {
    const std::string extension = ascii_lower(std::string_view(name).substr(dot));
    for (const auto& [known, type] : kMime) {
      if (extension == known) return type;
    }
  }
  return "application/octet-stream";
}

std::string log_line(std::string_view first_argument, double now_unix_seconds) {
  std::string line = "  [" + core::local_log_timestamp(now_unix_seconds) + "] ";
  line += first_argument;
  line += "\n";
  return line;
}

// The text may stand anywhere in the line, so GET requests under /api/ go unlogged while a POST to
// the same path is written.
bool log_is_silent(std::string_view text) { return text.find("GET /api/") != std::string::npos; }

void log_message(std::string_view first_argument) { log_message(first_argument, first_argument); }

// whole_message only decides on silence and is not printed. It serves a caller whose
// first_argument alone would not show the request line.
void log_message(std::string_view first_argument, std::string_view whole_message) {
  if (log_is_silent(whole_message)) return;
  // Formatting happens before the lock is taken, so other threads wait just for the write and the
  // flush.
  const std::string line = log_line(first_argument, core::now_unix());
  // One write per line so that lines of concurrent requests do not interleave.
  static std::mutex stderr_lock;
  std::lock_guard<std::mutex> lock(stderr_lock);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// nullopt lets the request through; otherwise the first failing header supplies the message.
// Repeated headers are each checked, so one matching Host does not cover for a second that
// differs. A request without Host or Origin passes, since the loop judges the headers that are
// present.
std::optional<std::string> refuse_foreign_request(const core::Request& request, int port) {
  for (const auto& [name, value] : request.headers) {
    const std::string lowered = ascii_lower(name);
    if (lowered == "host" && !is_own_host(value, port))
      return std::string(messages::kForeignHostMessage);
    // Host is checked for each method, but Origin just for POST, so a GET with a foreign Origin is
    // not refused here.
    if (lowered == "origin" && request.method == "POST" && !is_own_origin(value, port)) {
      return std::string(messages::kForeignOriginMessage);
    }
  }
  return std::nullopt;
}

}  // namespace ck::server
