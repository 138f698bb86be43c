/*
 * Connects the model-list route to fetch_ai_models and turns a provider failure into a 502 answer.
 * Body parsing stays outside the try block, so its errors leave the handler unchanged.
 */
#include "ai_review/ai_routes.h"

#include "ai_review/messages.h"
#include "ai_review/providers.h"
#include "core/request_error.h"

namespace ck::ai_review {

core::Response handle_ai_models(const core::Request& request) {
  core::Json payload = core::parse_json_body(request, /*empty_is_object=*/true);
  try {
    return core::Response::json(200, fetch_ai_models(payload));
  } catch (const core::RequestError&) {
    throw;
  } catch (const std::exception& e) {
    return core::Response::json_error(502, std::string(messages::kModelListFailed) + e.what());
  }
}

void register_ai_routes(core::Router& router) {
  router.add_post("/api/ai/models", handle_ai_models);
}

}  // namespace ck::ai_review
