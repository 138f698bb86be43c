/*
 * Checks the provider table, the endpoint rules, the settings normalization and the model-listing
 * route. normalize_ai_config decides between disabled, missing key and configured, and
 * public_ai_review_state turns its result into a form without the key. The listing tests post a
 * body through call_route to handle_ai_models, which asks a local FakeAiServer or a replaced
 * transport, and then compare the answer and what was sent upstream. Many expected objects are
 * compared as dumped text, so the order of their keys counts too.
 */
#include "ai_review/providers.h"

#include <gtest/gtest.h>

#include "ai_review/ai_routes.h"
#include "ai_review/http_client.h"
#include "core/request_error.h"
#include "support/fake_ai_server.h"

namespace ck::ai_review {
namespace {

using core::Json;
using test::FakeAiServer;
using test::ScriptedAnswer;

// Goes through call_route, so the tests see failures as a status and an error body and not as
// exceptions.
core::Response post_models(const std::string& body) {
  core::Request request;
  request.method = "POST";
  request.path = "/api/ai/models";
  request.body_text = body;
  return core::call_route(handle_ai_models, request);
}

Json body_of(const core::Response& response) { return Json::parse(response.body); }

// Catches only RequestError: another exception type escapes and fails the test, and the
// placeholder returned when nothing is thrown matches none of the expected messages.
std::string request_error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const core::RequestError& e) {
    return e.what();
  }
  return "<no request error>";
}

TEST(ProviderTable, NamedProvidersUseHttpsHostsWithTheirPaths) {
  const auto& table = AI_PROVIDER_CONFIG();
  // Fatal on a mismatch, since the lines below index entries 0 to 3.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_STREQ(table[0].id, "deepseek");
  EXPECT_STREQ(table[1].id, "openai");
  EXPECT_STREQ(table[2].id, "kimi");
  EXPECT_STREQ(table[3].id, "custom");
  struct Row {
    const char* id;
    const char* chat_path;
    const char* models_path;
    const char* model;
  };
  for (const Row& row : {Row{"deepseek", "/chat/completions", "/models", "deepseek-v4-pro"},
                         Row{"openai", "/v1/chat/completions", "/v1/models", "gpt-4.1"},
                         Row{"kimi", "/v1/chat/completions", "/v1/models", "moonshot-v1-8k"}}) {
    const AiProvider* p = find_provider(row.id);
    ASSERT_NE(p, nullptr) << row.id;
    std::string chat = p->chat_endpoint, models = p->models_endpoint;
    EXPECT_EQ(chat.rfind("https://", 0), 0u) << row.id;
    // The host is what remains after cutting the chat path's length from the end:
    // h/v1/chat/completions loses 20 characters and leaves h. Both endpoints must then be that
    // host plus their own path, so a wrong suffix or a second host for the models fails.
    std::string host = chat.substr(0, chat.size() - std::string(row.chat_path).size());
    EXPECT_EQ(chat, host + row.chat_path);
    EXPECT_EQ(models, host + row.models_path);
    EXPECT_EQ(std::string(p->default_model), row.model);
  }
  EXPECT_STREQ(find_provider("custom")->default_model, "deepseek-v4-pro");
}

TEST(ProviderEndpoints, CustomEndpointsDeriveTheModelsUrl) {
  struct Case {
    std::string endpoint;
    std::string models;
  };
  // Blanks are trimmed, then a final /chat/completions is removed, then trailing slashes, and
  // /models is appended. The fourth row fixes that order: its trailing slash hides the suffix, so
  // only the slash goes and the result ends in /chat/completions/models.
  const Case cases[] = {
      {"https://x.test/v1/chat/completions", "https://x.test/v1/models"},
      {"  https://x.test/v1/  ", "https://x.test/v1/models"},
      {"https://x.test/api", "https://x.test/api/models"},
      {"https://x.test/chat/completions/", "https://x.test/chat/completions/models"},
      {"https://x.test/v1///", "https://x.test/v1/models"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ai_models_endpoint("custom", c.endpoint), c.models) << c.endpoint;
  EXPECT_EQ(ai_chat_endpoint("custom", " https://x.test/v1/chat/completions "),
            "https://x.test/v1/chat/completions");
  EXPECT_EQ(ai_chat_endpoint("kimi"), find_provider("kimi")->chat_endpoint);
  // A named provider takes its URL from the table, whatever endpoint is passed along.
  EXPECT_EQ(ai_models_endpoint("openai", "ignored"), find_provider("openai")->models_endpoint);

  // Blank and empty endpoints both count as missing, but each function words the error for its own
  // field.
  EXPECT_EQ(request_error_of([] { ai_models_endpoint("custom", "  "); }),
            "自定义 provider 需要填写接口地址");
  EXPECT_EQ(request_error_of([] { ai_chat_endpoint("custom", ""); }),
            "自定义 provider 需要填写 Chat Endpoint");
  EXPECT_EQ(request_error_of([] { ai_models_endpoint("foo"); }), "不支持的 AI provider");
  EXPECT_EQ(request_error_of([] { ai_chat_endpoint("foo"); }), "不支持的 AI provider");
}

TEST(NormalizeAiConfig, ShapesAndDefaults) {
  const std::string disabled = "外部 AI 语义复核默认关闭；当前报告仅使用本地解析与证据池匹配。";
  const std::string missing = "AI 语义复核已开启，但未收到 API Key；本次未调用外部模型。";
  const std::string configured =
      "AI 语义复核已启用；仅发送单条引用、局部上下文和证据片段，不写入 API Key。";
  struct Case {
    Json input;
    Json expected;
  };
  // The switch is judged first, then the key. null, an array, false and an empty string count as
  // off, even with a key present; true, 1 and "yes" count as on. An on switch with a blank key
  // gives missing_key and enabled false. Only the configured form carries provider, model,
  // endpoint and key, with the last three trimmed and the provider in lower case.
  const Case cases[] = {
      {nullptr, {{"enabled", false}, {"status", "disabled"}, {"message", disabled}}},
      {Json::array({1}), {{"enabled", false}, {"status", "disabled"}, {"message", disabled}}},
      {{{"enabled", false}, {"api_key", "sk-secret"}},
       {{"enabled", false}, {"status", "disabled"}, {"message", disabled}}},
      {{{"enabled", ""}, {"api_key", "sk-secret"}},
       {{"enabled", false}, {"status", "disabled"}, {"message", disabled}}},
      {{{"enabled", true}, {"provider", "kimi"}, {"model", "  "}},
       {{"enabled", false}, {"status", "missing_key"}, {"message", missing}}},
      {{{"enabled", "yes"}, {"api_key", "   "}},
       {{"enabled", false}, {"status", "missing_key"}, {"message", missing}}},
      {{{"enabled", true}, {"api_key", "  sk-1  "}},
       {{"enabled", true},
        {"status", "configured"},
        {"provider", "deepseek"},
        {"model", "deepseek-v4-pro"},
        {"endpoint", ""},
        {"api_key", "sk-1"},
        {"message", configured}}},
      {{{"enabled", 1}, {"provider", "kimi"}, {"model", "  "}, {"api_key", "k"}},
       {{"enabled", true},
        {"status", "configured"},
        {"provider", "kimi"},
        {"model", "moonshot-v1-8k"},
        {"endpoint", ""},
        {"api_key", "k"},
        {"message", configured}}},
      {{{"enabled", true},
        {"provider", "CUSTOM"},
        {"model", " m1 "},
        {"endpoint", " http://h/v1/chat/completions "},
        {"api_key", "k"}},
       {{"enabled", true},
        {"status", "configured"},
        {"provider", "custom"},
        {"model", "m1"},
        {"endpoint", "http://h/v1/chat/completions"},
        {"api_key", "k"},
        {"message", configured}}},
      {{{"enabled", true}, {"provider", "foo"}, {"api_key", "k"}},
       {{"enabled", true},
        {"status", "configured"},
        {"provider", "foo"},
        {"model", "deepseek-v4-pro"},
        {"endpoint", ""},
        {"api_key", "k"},
        {"message", configured}}},
  };
  for (const Case& c : cases) {
    // An unknown provider such as foo passes here and gets a default model; it is the endpoint
    // functions that refuse it.
    Json got = normalize_ai_config(c.input);
    EXPECT_EQ(got.dump(), c.expected.dump()) << c.input.dump();
  }
}

TEST(PublicAiReviewState, CarriesNoKeyAndFallsBackToTheConfig) {
  Json config = normalize_ai_config(
      {{"enabled", true}, {"api_key", "sk-top-secret"}, {"endpoint", "https://e"}});
  // Explicit status, message and counts win over the config; endpoint and key are left out of the
  // result.
  Json state = public_ai_review_state(config, "completed", "done", 3, 1);
  EXPECT_EQ(state.dump(), Json({{"enabled", true},
                                {"status", "completed"},
                                {"provider", "deepseek"},
                                {"model", "deepseek-v4-pro"},
                                {"reviewed_count", 3},
                                {"failed_count", 1},
                                {"message", "done"}})
                              .dump());
  EXPECT_EQ(state.dump().find("sk-top-secret"), std::string::npos);

  Json fallback = public_ai_review_state(config);
  EXPECT_EQ(fallback["status"], "configured");
  EXPECT_EQ(fallback["message"], config["message"]);

  // An empty object reads as disabled, with blank texts and zero counts in place of missing keys.
  Json empty = public_ai_review_state(Json::object());
  EXPECT_EQ(empty.dump(), Json({{"enabled", false},
                                {"status", "disabled"},
                                {"provider", ""},
                                {"model", ""},
                                {"reviewed_count", 0},
                                {"failed_count", 0},
                                {"message", ""}})
                              .dump());
}

// The framework builds a new fixture for each test, so every one starts with an unused server and
// a request count of zero.
class ModelListing : public ::testing::Test {
 protected:
  FakeAiServer server;
  std::string custom_body(const std::string& path, const std::string& key = "sk-list") {
    return Json({{"provider", "custom"}, {"api_key", key}, {"endpoint", server.url(path)}}).dump();
  }
};

TEST_F(ModelListing, SendsTheKeyOnlyInTheAuthorizationHeader) {
  server.push({200, R"({"data": [{"id": "m-1"}]})"});
  // The key is posted with blanks around it and has to arrive trimmed; the chat path must turn
  // into /v1/models.
  core::Response r = post_models(custom_body("/v1/chat/completions", " sk-list "));
  ASSERT_EQ(r.status, 200) << r.body;
  Json got = body_of(r);
  // The default model leads the list although the upstream did not name it, and the upstream's id
  // follows.
  EXPECT_EQ(got.dump(), Json({{"provider", "custom"},
                              {"models", {"deepseek-v4-pro", "m-1"}},
                              {"default_model", "deepseek-v4-pro"},
                              {"models_endpoint", server.url("/v1/models")}})
                            .dump());
  EXPECT_EQ(r.body.find("sk-list"), std::string::npos);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& req = requests[0];
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/v1/models");
  EXPECT_EQ(req.header("Authorization"), "Bearer sk-list");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(req.header("User-Agent"), "Corvane-Kelvo/2026.06");
  EXPECT_LT(req.header_index("Authorization"), req.header_index("Accept"));
  EXPECT_LT(req.header_index("Accept"), req.header_index("User-Agent"));
  EXPECT_TRUE(req.body.empty());
  EXPECT_EQ(req.target.find("sk-list"), std::string::npos);
}

TEST_F(ModelListing, UpstreamListsAreReadByTheirKind) {
  struct Case {
    std::string upstream;
    Json models;
  };
  // In a data array, objects count by their id and strings as they are, while the number 5 and {}
  // are dropped. The models array is read when data is absent or no array, and there the number 7
  // becomes "7". Empty names and repeats vanish, and the default model stands first just once. An
  // answer with neither list, even a bare array, still yields the default.
  const Case cases[] = {
      {R"({"data": [{"id": "a"}, {"id": "a"}, "b", 5, {}]})", {"deepseek-v4-pro", "a", "b"}},
      {R"({"models": ["x", {"id": "y"}, {}, null, 7]})", {"deepseek-v4-pro", "x", "y", "7"}},
      {R"({"data": ["deepseek-v4-pro", "", "z"]})", {"deepseek-v4-pro", "z"}},
      {R"({"data": {"id": "a"}, "models": ["q"]})", {"deepseek-v4-pro", "q"}},
      {R"({"object": "list"})", {"deepseek-v4-pro"}},
      {R"([1, 2])", {"deepseek-v4-pro"}},
  };
  for (const Case& c : cases) {
    server.push({200, c.upstream});
    core::Response r = post_models(custom_body("/api"));
    ASSERT_EQ(r.status, 200) << c.upstream << " " << r.body;
    EXPECT_EQ(body_of(r)["models"], c.models) << c.upstream;
  }
}

TEST_F(ModelListing, FailuresAnswerWithTheUsersMessage) {
  struct Case {
    std::string request_body;
    std::optional<ScriptedAnswer> upstream;
    int status;
    std::string error;
    bool sent;
  };
  // Complete, this is valid JSON, but reading stops at kModelsMaxBytes. The opening takes 11
  // bytes, so the last 11 letters and the three closing characters are lost and parsing fails.
  std::string oversized = "{\"data\": [\"" + std::string(kModelsMaxBytes, 'a') + "\"]}";
  // Rows without an upstream answer must be refused before anything is sent. An empty body is not
  // a JSON error: it counts as settings without a key.
  const Case cases[] = {
      {"", std::nullopt, 400, "请填写 API Key 后再获取模型", false},
      {R"({"provider": "custom", "api_key": "k"})", std::nullopt, 400,
       "自定义 provider 需要填写接口地址", false},
      {R"({"provider": "foo", "api_key": "k"})", std::nullopt, 400, "不支持的 AI provider", false},
      {"{not json", std::nullopt, 400, "无效的 JSON", false},
      {custom_body("/v1/"), ScriptedAnswer{401, R"({"error": "bad key"})"}, 400,
       "模型列表读取失败：HTTP 401", true},
      {custom_body("/v1/"), ScriptedAnswer{200, "not json at all"}, 400, "模型列表不是有效 JSON",
       true},
      {custom_body("/v1/"), ScriptedAnswer{200, oversized}, 400, "模型列表不是有效 JSON", true},
  };
  for (const Case& c : cases) {
    // The rows share the fixture's server, so each one is judged by how far the count moves.
    std::size_t before = server.request_count();
    if (c.upstream) server.push(*c.upstream);
    core::Response r = post_models(c.request_body);
    EXPECT_EQ(r.status, c.status) << c.request_body.substr(0, 80);
    EXPECT_EQ(body_of(r), Json({{"error", c.error}})) << c.request_body.substr(0, 80);
    EXPECT_EQ(server.request_count() - before, c.sent ? 1u : 0u) << c.request_body.substr(0, 80);
  }
}

TEST_F(ModelListing, ABodyThatIsNotAnObjectIsA502) {
  // An array is valid JSON, so it gets past the parser that answers 400 for broken text and fails
  // later, with 502 instead.
  core::Response r = post_models("[]");
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(body_of(r)["error"].get<std::string>().rfind("模型列表读取失败：", 0), 0u);
}

TEST_F(ModelListing, OnlyHttpAndHttpsAreSpoken) {
  // A closed port: a transport failure carries the client's description.
  int closed_port;
  {
    FakeAiServer gone;
    closed_port = gone.port();
  }
  struct Case {
    std::string endpoint;
    std::string error_prefix;
  };
  // The first three endpoints are refused by their form: no scheme, or one other than http and
  // https. The last is well formed and fails only on connecting, so just the start of its message
  // is fixed.
  const Case cases[] = {
      {"api.example.test/v1", "无法识别的接口地址"},
      {"file:///etc/passwd", "不支持的接口协议：file"},
      {"gopher://127.0.0.1:70/", "不支持的接口协议：gopher"},
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/v1", "模型列表读取失败："},
  };
  for (const Case& c : cases) {
    core::Response r = post_models(
        Json({{"provider", "custom"}, {"api_key", "k"}, {"endpoint", c.endpoint}}).dump());
    EXPECT_EQ(r.status, 400) << c.endpoint;
    std::string error = body_of(r)["error"];
    EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.endpoint << " -> " << error;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(ModelListingNamedProvider, MixedCaseProviderAsksItsOwnModelsUrl) {
  std::vector<HttpRequest> seen;
  // The replacement records the request and answers it itself, so the provider's real host is not
  // contacted.
  set_http_transport_for_testing([&seen](const HttpRequest& r) {
    seen.push_back(r);
    return HttpResponse{200, R"({"data": [{"id": "deepseek-chat"}]})"};
  });
  core::Response r = post_models(R"({"provider": "DeepSeek", "api_key": "sk-ds"})");
  // Reset before the fatal assertion: an early return would leave the global transport holding a
  // reference to a destroyed vector.
  set_http_transport_for_testing(nullptr);
  ASSERT_EQ(r.status, 200) << r.body;
  Json got = body_of(r);
  EXPECT_EQ(got["provider"], "deepseek");
  EXPECT_EQ(got["models_endpoint"], find_provider("deepseek")->models_endpoint);
  EXPECT_EQ(got["models"], Json({"deepseek-v4-pro", "deepseek-chat"}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].url, find_provider("deepseek")->models_endpoint);
  EXPECT_EQ(seen[0].timeout_seconds, 16);
  EXPECT_EQ(seen[0].max_body_bytes, 1048576u);
}

}  // namespace
}  // namespace ck::ai_review
