/*
 * Resolves a provider id to its endpoints and default model, turns loosely typed JSON settings
 * into a fixed shape, and asks an upstream service which models it offers. Lookups go through one
 * static table; an id outside it still gets the "deepseek" default model, but is refused when an
 * endpoint is needed. The "custom" row has empty URLs, so both endpoint functions deal with that
 * id before they consult the table. normalize_ai_config decides whether a review may run, and its
 * result can be handed straight to public_ai_review_state.
 */
#include "ai_review/providers.h"

#include <set>
#include <stdexcept>

#include "ai_review/http_client.h"
#include "ai_review/messages.h"
#include "core/json_style.h"
#include "core/request_error.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/records.h"

namespace ck::ai_review {

namespace {

using extraction::value_text;

// A non-object and a missing key both give null, so callers can read nested, unvalidated JSON
// without checking each level first.
Json field(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

std::string stripped_text(const Json& value) { return core::strip(value_text(value)); }

// An element of an upstream model list as text: a number in decimal, true/false by name.
std::string element_text(const Json& item) {
  if (item.is_boolean()) return item.get<bool>() ? "True" : "False";
  if (item.is_number())
    return item.is_number_float() ? core::float_repr(item.get<double>()) : item.dump();
  return value_text(item);
}

// The size test must come first: with a tail longer than the text the unsigned subtraction would
// wrap and substr would throw.
bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

std::string default_model_of(const std::string& provider) {
  const AiProvider* entry = find_provider(provider);
  // An id outside the table uses the "deepseek" row, which the table contains, so entry is not
  // null when it is dereferenced.
  if (entry == nullptr) entry = find_provider("deepseek");
  return entry->default_model;
}

// Model names from an upstream list: an object gives its present `id`; other elements as
// the list kind allows.
void collect_names(const Json& list, bool strings_only, std::vector<std::string>& names) {
  for (const Json& item : list) {
    if (item.is_object()) {
      Json id = field(item, "id");
      if (!core::is_absent(id)) names.push_back(element_text(id));
    } else if (item.is_string()) {
      names.push_back(item.get<std::string>());
    } else if (!strings_only && !item.is_null()) {
      // Reached only for the lenient list kind, where numbers, booleans and nested arrays become
      // text; nulls are dropped for both kinds.
      names.push_back(element_text(item));
    }
  }
}

}  // namespace

const std::vector<AiProvider>& AI_PROVIDER_CONFIG() {
  // Built on first use and not changed afterwards, which keeps the pointers handed out by
  // find_provider valid while the program runs.
  static const std::vector<AiProvider> table = {
      {"deepseek", "DeepSeek", "https://api.deepseek.com/chat/completions",
       "https://api.deepseek.com/models", "deepseek-v4-pro"},
      {"openai", "OpenAI", "https://api.openai.com/v1/chat/completions",
       "https://api.openai.com/v1/models", "gpt-4.1"},
      {"kimi", "Kimi", "https://api.moonshot.cn/v1/chat/completions",
       "https://api.moonshot.cn/v1/models", "moonshot-v1-8k"},
      {"custom", "Custom", "", "", "deepseek-v4-pro"},
  };
  return table;
}

const AiProvider* find_provider(std::string_view provider) {
  for (const AiProvider& entry : AI_PROVIDER_CONFIG()) {
    // The string_view comparison looks at characters, not pointers, and is case-sensitive, so ids
    // have to be lower-cased before they get here.
    if (provider == entry.id) return &entry;
  }
  return nullptr;
}

std::string provider_id(const Json& value) {
  if (core::is_absent(value)) return "deepseek";
  return core::to_lower(value_text(value));
}

std::string ai_models_endpoint(const std::string& provider, const std::string& endpoint) {
  if (provider == "custom") {
    std::string url = core::strip(endpoint);
    if (url.empty()) throw core::RequestError(messages::kCustomProviderNeedsEndpoint);
    // The chat ending is recognised before trailing slashes are dropped.
    constexpr std::string_view chat_tail = "/chat/completions";
    // A chat URL ending in /v1/chat/completions becomes /v1/models. A base URL ending in /v1//
    // loses both slashes below and also becomes /v1/models.
    if (ends_with(url, chat_tail)) return url.substr(0, url.size() - chat_tail.size()) + "/models";
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/models";
  }
  const AiProvider* entry = find_provider(provider);
  if (entry == nullptr) throw core::RequestError(messages::kUnsupportedProvider);
  return entry->models_endpoint;
}

std::string ai_chat_endpoint(const std::string& provider, const std::string& endpoint) {
  if (provider == "custom") {
    std::string url = core::strip(endpoint);
    if (url.empty()) throw core::RequestError(messages::kCustomProviderNeedsChatEndpoint);
    // Nothing is appended here, unlike in ai_models_endpoint: a custom endpoint has to be the
    // complete chat URL already.
    return url;
  }
  const AiProvider* entry = find_provider(provider);
  if (entry == nullptr) throw core::RequestError(messages::kUnsupportedProvider);
  return entry->chat_endpoint;
}

Json fetch_ai_models(const Json& payload) {
  if (!payload.is_object()) throw std::runtime_error(messages::kBodyNotObject);
  std::string provider = provider_id(field(payload, "provider"));
  std::string api_key = stripped_text(field(payload, "api_key"));
  std::string endpoint = stripped_text(field(payload, "endpoint"));
  // The key is tested before the endpoint is resolved, so a payload lacking both reports the
  // missing key.
  if (api_key.empty()) throw core::RequestError(messages::kApiKeyRequired);
  std::string url = ai_models_endpoint(provider, endpoint);

  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + api_key},
                     {"Accept", "application/json"},
                     {"User-Agent", kUserAgent}};
  request.timeout_seconds = kModelsTimeoutSeconds;
  request.max_body_bytes = kModelsMaxBytes;

  HttpResponse response;
  // Handlers are tried in order, so the specific ones stand before std::exception. A refused URL
  // keeps its own text, while the other failures get the model-list prefix, with just the status
  // number for an HTTP error.
  try {
    response = http_send(request);
  } catch (const HttpUrlRefused& e) {
    throw core::RequestError(e.what());
  } catch (const HttpStatusError& e) {
    throw core::RequestError(std::string(messages::kModelListFailed) + "HTTP " +
                             std::to_string(e.status()));
  } catch (const std::exception& e) {
    throw core::RequestError(std::string(messages::kModelListFailed) + e.what());
  }

  Json document;
  try {
    document = core::parse_json(core::to_utf8(core::to_u32(response.body)));
  } catch (const std::exception&) {
    throw core::RequestError(messages::kModelListNotJson);
  }

  std::vector<std::string> raw;
  Json data = field(document, "data");
  Json listed = field(document, "models");
  // An array under "data" wins even when it is empty; "models" is read only if "data" is not an
  // array. With neither, raw stays empty and the result lists just the default model.
  if (data.is_array()) {
    collect_names(data, true, raw);
  } else if (listed.is_array()) {
    collect_names(listed, false, raw);
  }
  Json models = Json::array();
  std::set<std::string> seen;
  for (const std::string& name : raw) {
    // insert reports true only for a first occurrence, so duplicates go and the upstream order
    // stays. Names b, a, b and an empty one, with default c, end as c, b, a.
    if (!name.empty() && seen.insert(name).second) models.push_back(name);
  }
  std::string default_model = default_model_of(provider);
  // The default goes to the front only when upstream did not list it; otherwise it keeps its
  // upstream position.
  if (!seen.count(default_model)) models.insert(models.begin(), default_model);

  Json result = Json::object();
  result["provider"] = provider;
  result["models"] = models;
  result["default_model"] = default_model;
  result["models_endpoint"] = url;
  return result;
}

Json normalize_ai_config(const Json& config) {
  // Anything but an object counts as empty settings, which leads to the "disabled" shape instead
  // of an exception.
  const Json settings = config.is_object() ? config : Json::object();
  bool enabled = !core::is_absent(field(settings, "enabled"));
  std::string provider = provider_id(field(settings, "provider"));
  Json model_value = field(settings, "model");
  std::string model = core::strip(core::is_absent(model_value) ? default_model_of(provider)
                                                               : value_text(model_value));
  std::string endpoint = stripped_text(field(settings, "endpoint"));
  std::string api_key = stripped_text(field(settings, "api_key"));

  Json result = Json::object();
  // This shape has three keys only, so a later read of provider or model from it yields null.
  // Being switched off takes precedence over a missing key in the reported status.
  if (!enabled || api_key.empty()) {
    result["enabled"] = false;
    result["status"] = enabled ? "missing_key" : "disabled";
    result["message"] = enabled ? messages::kReviewMissingKey : messages::kReviewDisabled;
    return result;
  }
  // A model made only of whitespace can pass the absence test above and then strip to nothing, so
  // the default is applied a second time.
  if (model.empty()) model = default_model_of(provider);
  result["enabled"] = true;
  result["status"] = "configured";
  result["provider"] = provider;
  result["model"] = model;
  result["endpoint"] = endpoint;
  result["api_key"] = api_key;
  result["message"] = messages::kReviewConfigured;
  return result;
}

Json public_ai_review_state(const Json& config, const Json& status, const Json& message,
                            long long reviewed_count, long long failed_count) {
  // Tries the caller's value, then the config's own entry, then the fixed fallback. A config from
  // normalize_ai_config can therefore be passed alone and its status and message come through.
  auto first_text = [&](const Json& given, const char* key, const char* fallback) {
    if (!core::is_absent(given)) return value_text(given);
    Json own = field(config, key);
    if (!core::is_absent(own)) return value_text(own);
    return std::string(fallback);
  };
  Json result = Json::object();
  result["enabled"] = !core::is_absent(field(config, "enabled"));
  result["status"] = first_text(status, "status", "disabled");
  result["provider"] = value_text(field(config, "provider"));
  result["model"] = value_text(field(config, "model"));
  result["reviewed_count"] = reviewed_count;
  result["failed_count"] = failed_count;
  result["message"] = first_text(message, "message", "");
  return result;
}

}  // namespace ck::ai_review
