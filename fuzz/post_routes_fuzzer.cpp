// The JSON body handling of the POST routes, called through the route table the service uses.
// The first input byte picks the route ('0', '1', ... in the seeds), the rest is the body.
//
// Nothing here reaches the user's files or the network: HOME, the resource root and the data
// folder are private temporary folders, and the AI services answer from a stand-in. A route
// that starts a job is waited for, so a job that never ends shows as a fuzzer time-out and a
// job's crash is charged to the input that started it. The Zotero import is left out: it
// reads no body, and its job only walks the (empty) Zotero folder.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "ai_review/http_client.h"
#include "core/http_route.h"
#include "core/json_style.h"
#include "core/utf.h"
#include "fuzz/scratch_dir.h"
#include "libraries/services.h"
#include "runtime/job_table.h"
#include "runtime/settings.h"
#include "server/route_registry.h"
#include "support/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using ck::core::Json;

struct Route {
  const char* path;
  const char* content_type;
};

constexpr Route kRoutes[] = {
    {"/api/analyze", "application/json"},
    {"/api/analyze-text", "application/json"},
    {"/api/analyze-text", "text/plain; charset=utf-8"},
    {"/api/analyze-pdf", "application/json"},
    {"/api/analyze-docx", "application/json"},
    {"/api/ai/models", "application/json"},
    {"/api/library/add", "application/json"},
    {"/api/library/reset", "application/json"},
};
constexpr std::size_t kRouteCount = std::size(kRoutes);

// Answers of a well-behaved provider: a model list, and a review verdict for every citation.
ck::ai_review::HttpResponse stand_in_provider(const ck::ai_review::HttpRequest& request) {
  if (request.method == "GET") return {200, R"({"data": [{"id": "m1"}, {"id": "m2"}]})"};
  return {200,
          R"({"choices": [{"message": {"content": "{\"status\": \"yellow\", \"detail\": \"ok\", )"
          R"(\"risk_tags\": [\"t\"], \"fix_suggestion\": \"f\"}"}}]})"};
}

ck::runtime::Settings fuzz_settings() {
  const fs::path& dir = ck::fuzz::scratch_dir();
  ck::runtime::Settings s = ck::runtime::make_settings(dir / "root", dir / "data");
  s.MAX_JOB_AGE_SECONDS = 0;  // the table keeps only the latest job
  return s;
}

ck::libraries::Services& services() {
  static ck::libraries::Services instance(fuzz_settings());
  return instance;
}

ck::audit::Workspace& workspace() {
  static ck::audit::Workspace instance(services().settings);
  return instance;
}

ck::core::Router& routes() {
  static ck::core::Router router = [] {
    const fs::path& dir = ck::fuzz::scratch_dir();
    fs::create_directories(dir / "home");
    setenv("HOME", (dir / "home").c_str(), 1);
    const ck::runtime::Settings& s = services().settings;
    // One demo PDF, so that a citation of Smith (2019) finds evidence and cuts a snippet.
    ck::test::write_text_pdf(s.DEMO_PDF_DIR / "Smith_2019_green_roofs.pdf",
                             {"Green roofs\nSmith (2019) measured a drop of 4 K on green roofs."});
    ck::ai_review::set_http_transport_for_testing(stand_in_provider);

    ck::core::Router r;
    ck::server::register_all_routes(r, services(), workspace());
    for (const Route& route : kRoutes) {
      if (!r.find("POST", route.path)) {
        std::fprintf(stderr, "no POST route %s\n", route.path);
        std::abort();
      }
    }
    return r;
  }();
  return router;
}

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits for the job's end, then serialises its status view and result as the job routes do
// (a text that is not UTF-8 would make them fail). The job's thread is also waited for, until
// the process is back to its threads_before: what that thread still held when it wrote its
// last state would otherwise look like a leak of this input, or be charged to the next one.
void wait_for_job(const std::string& job_id, std::size_t threads_before) {
  for (;;) {
    std::optional<Json> view = services().jobs.job_status_view(job_id);
    if (!view) {
      std::fprintf(stderr, "job %s vanished from the table\n", job_id.c_str());
      std::abort();
    }
    const Json& status = (*view)["status"];
    if (status == "done" || status == "error") {
      (void)ck::core::dump_pretty(*view);
      if (auto result = services().jobs.job_result(job_id)) (void)ck::core::dump_pretty(*result);
      while (thread_count() > threads_before) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A failure other than a request error ends the request unanswered, as the service does for a
// body that is JSON but not an object; each kind is reported once per run.
void note_unanswered(const Route& route, const std::string& what) {
  static std::mutex lock;
  static std::set<std::string> seen;
  std::lock_guard<std::mutex> guard(lock);
  if (seen.insert(std::string(route.path) + ": " + what).second) {
    std::cerr << "unanswered " << route.path << ": " << what << "\n";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const ck::core::Router& router = routes();
  const Route& route = kRoutes[static_cast<std::uint8_t>(data[0] - '0') % kRouteCount];

  ck::core::Request request;
  request.method = "POST";
  request.path = route.path;
  request.headers = {{"Content-Type", route.content_type}};
  request.body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  request.body_text = ck::core::decode_utf8_else_gbk(request.body);

  const std::size_t threads_before = thread_count();
  ck::core::Response response;
  try {
    response = ck::core::call_route(*router.find("POST", route.path), request);
  } catch (const Json::exception& e) {
    // The routes' own refusals are request errors or plain runtime errors; a JSON library
    // error means a handler misread a value (or the body was never checked).
    std::fprintf(stderr, "%s let a JSON error escape: %s\n", route.path, e.what());
    std::abort();
  } catch (const std::exception& e) {
    note_unanswered(route, e.what());
    return 0;
  }
  const Json answer = Json::parse(response.body);  // throws (and so fails) on a broken answer
  if (response.status == 200 && answer.contains("job_id")) {
    wait_for_job(answer["job_id"].get<std::string>(), threads_before);
    // Added PDFs would pile up from input to input; the reset empties the library again.
    if (std::string_view(route.path) == "/api/library/add") {
      ck::core::call_route(*router.find("POST", "/api/library/reset"), request);
    }
  }
  return 0;
}
