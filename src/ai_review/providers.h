#pragma once
// The provider table, the normalisation of the user's AI settings, the public review state
// and the model listing.
#include <string>
#include <string_view>
#include <vector>

#include "core/json_style.h"

namespace ck::ai_review {

using core::Json;

inline constexpr const char* kUserAgent = "Corvane-Kelvo/2026.06";

struct AiProvider {
  const char* id;
  const char* label;
  const char* chat_endpoint;
  const char* models_endpoint;
  const char* default_model;
};

// "deepseek", "openai", "kimi", "custom", in this order.
const std::vector<AiProvider>& AI_PROVIDER_CONFIG();
// The entry for a lower-cased provider id, or nullptr.
const AiProvider* find_provider(std::string_view provider);
// The provider id of a settings value: absent means "deepseek"; lower-cased.
std::string provider_id(const Json& value);

// Throw core::RequestError for a custom provider without endpoint or an unknown provider.
std::string ai_models_endpoint(const std::string& provider, const std::string& endpoint = "");
std::string ai_chat_endpoint(const std::string& provider, const std::string& endpoint = "");

// {provider, models, default_model, models_endpoint}; throws core::RequestError with the
// user's message for every provider, key, network and upstream problem.
Json fetch_ai_models(const Json& payload);

// AiReviewConfig in its "disabled", "missing_key" or "configured" shape. Never fails.
Json normalize_ai_config(const Json& config);

// AiReviewState: {enabled, status, provider, model, reviewed_count, failed_count, message}.
// A null status or message falls back to the config's. Never carries the key or endpoint.
Json public_ai_review_state(const Json& config, const Json& status = nullptr,
                            const Json& message = nullptr, long long reviewed_count = 0,
                            long long failed_count = 0);

}  // namespace ck::ai_review
