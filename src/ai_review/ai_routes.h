#pragma once
// POST /api/ai/models: asks a provider which models it offers.
#include "core/http_route.h"

namespace ck::ai_review {

void register_ai_routes(core::Router& router);

// The handler itself, for in-process tests.
core::Response handle_ai_models(const core::Request& request);

}  // namespace ck::ai_review
