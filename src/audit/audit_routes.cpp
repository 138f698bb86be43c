/*
 * Turns two kinds of HTTP post into audit jobs. handle_analyze forwards reference points the
 * client already has, while handle_analyze_text first extracts them from a manuscript and refuses
 * a text that yields none. Both then pass points, title, AI settings and AuditOptions to
 * start_audit_job and return the job id. The registered routes hold a reference to services and
 * the raw workspace pointer, so both objects must outlive the router.
 */
#include "audit/audit_routes.h"

#include <stdexcept>

#include "audit/messages.h"
#include "audit/pipeline.h"
#include "audit/workspace.h"
#include "core/request_error.h"
#include "extraction/citations.h"
#include "extraction/records.h"

namespace ck::audit {

using extraction::value_text;

namespace {

// A missing or non-object "ai_review" gives null, not an error; normalize_ai_config reads null as
// disabled.
Json ai_settings_of(const Json& body) {
  auto it = body.find("ai_review");
  return it != body.end() && it->is_object() ? *it : Json(nullptr);
}

// The optional name of the file the page read the request from, for the saved report.
std::string source_of(const Json& body) {
  auto it = body.find("source");
  return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A body that is JSON but not an object has no keys to read: the request ends unanswered.
void require_object(const Json& body) {
  if (!body.is_object()) throw std::runtime_error("request body is JSON but not an object");
}

}  // namespace

core::Response handle_analyze(libraries::Services& services, const core::Request& request,
                              Workspace* workspace) {
  Json body = core::parse_json_body(request);
  require_object(body);
  Json points = body.contains("reference_points") ? body["reference_points"] : Json::array();
  if (core::is_absent(points)) throw core::RequestError(messages::kMissingReferencePoints);
  Json title = body.contains("document_title") ? body["document_title"] : Json("");
  Json ai = ai_settings_of(body);
  AuditOptions options;
  options.workspace = workspace;
  options.use_demo_library = use_demo_library_of(body);
  options.source = source_of(body);
  // The moved values must not be read after this call. The nullptr stands where
  // handle_analyze_text passes a first progress record.
  std::string job_id = start_audit_job(services, std::move(points), std::move(title), std::move(ai),
                                       nullptr, std::move(options));
  return core::Response::json(200, Json{{"job_id", job_id}});
}

core::Response handle_analyze_text(libraries::Services& services, const core::Request& request,
                                   Workspace* workspace) {
  Json ai = nullptr;
  bool use_demo = true;
  std::string text;
  std::string source;
  std::string content_type = request.header("Content-Type").value_or("");
  // A substring search, so a header with a charset parameter still counts as JSON. Any other type
  // makes the whole body the manuscript, with the demo library on and no AI settings.
  if (content_type.find("application/json") != std::string::npos) {
    // With the flag set, an empty body counts as an empty object and goes on as a request without
    // text.
    Json body = core::parse_json_body(request, /*empty_is_object=*/true);
    require_object(body);
    text = value_text(body.contains("text") ? body["text"] : Json(nullptr));
    ai = ai_settings_of(body);
    use_demo = use_demo_library_of(body);
    source = source_of(body);
  } else {
    text = request.body_text;
  }
  Json points = extraction::extract_citations_from_text(text);
  if (points.empty())
    throw core::RequestError(std::string(messages::kNoCitationsInText) + messages::kCitationHelp);
  // Taken before points is moved into the job, because the count is needed in the progress record
  // and again in the response.
  const std::size_t n = points.size();
  AuditOptions options;
  options.workspace = workspace;
  options.use_demo_library = use_demo;
  options.source = std::move(source);
  // The text is kept only when there is a workspace, and is moved only after extraction has read
  // it.
  if (workspace) options.text = std::move(text);
  std::string job_id = start_audit_job(
      services, std::move(points), messages::kTextTitle, std::move(ai),
      Json{{"stage", "extracting"},
           {"progress", messages::kExtractedHead + std::to_string(n) + messages::kCitationsTail},
           {"progress_pct", kAuditBands.start},
           {"extracted_count", n},
           {"total_count", n}},
      std::move(options));
  return core::Response::json(200, Json{{"job_id", job_id}, {"extracted_count", n}});
}

void register_audit_routes(core::Router& router, libraries::Services& services,
                           Workspace* workspace) {
  router.add_post("/api/analyze", [&services, workspace](const core::Request& request) {
    return handle_analyze(services, request, workspace);
  });
  router.add_post("/api/analyze-text", [&services, workspace](const core::Request& request) {
    return handle_analyze_text(services, request, workspace);
  });
}

}  // namespace ck::audit
