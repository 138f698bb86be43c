/*
 * Sends one blocking HTTP exchange per call. http_send first has the URL checked, then hands the
 * request to the test transport if one is set, otherwise to a fresh curl handle, and last applies
 * the status and size rules to whichever answer came back. The curl path collects the body through
 * a callback that stops at the size limit. Calls share just the one-time curl initialisation and
 * the test transport, which has its own lock.
 */
#include "ai_review/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <vector>

#include "ai_review/messages.h"

namespace ck::ai_review {

namespace {

std::mutex _transport_lock;
// Guarded by _transport_lock; empty means that requests go through curl.
HttpTransport _test_transport;

struct CurlEasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Refuses what curl would otherwise guess or accept: a URL without a scheme, a scheme other
// than http/https, or a URL curl cannot parse.
void check_url(const std::string& url) {
  global_init_once();
  std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
  if (!handle) throw HttpTransportError(messages::kHttpClientInitFailed);
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) {
    throw HttpUrlRefused(messages::kUnknownUrlHead + url + messages::kUnknownUrlTail);
  }
  char* raw = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK || raw == nullptr) {
    throw HttpUrlRefused(messages::kUnknownUrlHead + url + messages::kUnknownUrlTail);
  }
  std::unique_ptr<char, CurlStringDeleter> scheme(raw);
  std::string s(scheme.get());
  if (s != "http" && s != "https") {
    throw HttpUrlRefused(messages::kUnsupportedSchemeHead + s + messages::kUnsupportedSchemeTail);
  }
}

struct BodySink {
  std::string data;
  std::size_t limit = 0;
  bool limit_reached = false;
};

size_t write_body(char* ptr, size_t size, size_t nmemb, void* userdata) {
  auto* sink = static_cast<BodySink*>(userdata);
  std::size_t n = size * nmemb;
  // Cannot wrap around, because data never grows past limit. With limit 10 and 8 bytes held, a
  // chunk of 5 adds 2 and returns 0; curl sees a count other than 5 and ends with
  // CURLE_WRITE_ERROR.
  std::size_t room = sink->limit - sink->data.size();
  if (n <= room) {
    sink->data.append(ptr, n);
    return n;
  }
  // Keep what fits and stop the transfer: the rest of the body is never read.
  sink->data.append(ptr, room);
  sink->limit_reached = true;
  return 0;
}

// A nonzero result makes curl abort the transfer, which send_with_curl reports as
// HttpTransportError.
int ask_to_abandon(void* request, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const HttpRequest*>(request)->abandon() ? 1 : 0;
}

HttpResponse send_with_curl(const HttpRequest& request) {
  global_init_once();
  std::unique_ptr<CURL, CurlEasyDeleter> handle(curl_easy_init());
  if (!handle) throw HttpTransportError(messages::kHttpClientInitFailed);
  CURL* h = handle.get();

  std::unique_ptr<curl_slist, CurlSlistDeleter> headers;
  std::vector<std::string> lines;
  for (const auto& [name, value] : request.headers) lines.push_back(name + ": " + value);
  // No "Expect: 100-continue" round trip before a large body.
  lines.push_back("Expect:");
  for (const std::string& line : lines) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) throw HttpTransportError(messages::kHttpClientInitFailed);
    // Append returns the list's head, usually the pointer already owned, so reset without release
    // would free the list being kept. On failure the old list is still owned and gets freed.
    headers.release();
    headers.reset(next);
  }

  BodySink sink;
  sink.limit = request.max_body_bytes;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps curl from using signals for time-outs, which matters in a process with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, request.timeout_seconds);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  if (request.abandon) {
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ask_to_abandon);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &request);
    // Curl leaves the progress callback uncalled unless this is switched to 0.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  }
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The explicit size lets a body contain zero bytes. Curl does not copy the data, so request
    // must outlive the transfer.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // A write error caused by the size limit counts as success: the status has arrived and sink
  // holds the first max_body_bytes bytes.
  if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && sink.limit_reached)) {
    std::string detail = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    throw HttpTransportError(detail);
  }
  return HttpResponse{status, std::move(sink.data)};
}

}  // namespace

HttpStatusError::HttpStatusError(long status)
    : std::runtime_error("HTTP " + std::to_string(status)), status_(status) {}

HttpResponse http_send(const HttpRequest& request) {
  check_url(request.url);
  // Copied under the lock and called after its release, so a slow exchange does not hold up
  // set_http_transport_for_testing or other requests.
  HttpTransport transport;
  {
    std::lock_guard<std::mutex> lock(_transport_lock);
    transport = _test_transport;
  }
  HttpResponse response = transport ? transport(request) : send_with_curl(request);
  if (response.status < 200 || response.status > 299) throw HttpStatusError(response.status);
  // write_body already limits curl's answers; this gives a test transport's answer the same bound.
  if (response.body.size() > request.max_body_bytes) response.body.resize(request.max_body_bytes);
  return response;
}

void set_http_transport_for_testing(HttpTransport transport) {
  std::lock_guard<std::mutex> lock(_transport_lock);
  _test_transport = std::move(transport);
}

}  // namespace ck::ai_review
