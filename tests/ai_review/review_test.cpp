/*
 * Checks the AI review from its helper functions up to the whole stage. A point is clipped into a
 * payload, wrapped into a chat request and sent; the reply's text is turned back into JSON and
 * merged into the point, and apply_ai_reviews repeats this point by point while writing progress
 * into the job's record. Two rules recur: the key belongs in the Authorization header and nowhere
 * else, and a merge can worsen a grade but not improve it. The tests use either a FakeAiServer
 * with scripted replies or a replaced transport, which the ReviewStage fixture resets.
 */
#include "ai_review/review.h"

#include <gtest/gtest.h>

#include "ai_review/http_client.h"
#include "ai_review/providers.h"
#include "core/request_error.h"
#include "runtime/job_runner.h"
#include "runtime/job_table.h"
#include "support/fake_ai_server.h"

namespace ck::ai_review {
namespace {

using core::Json;
using test::FakeAiServer;
using test::ScriptedAnswer;

// Distinctive enough that a search for it in bodies, records and messages shows whether the key
// ended up there.
const std::string kKey = "sk-review-SECRET-4711";

std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

Json dim(const std::string& status, const std::string& detail) {
  return Json{{"status", status}, {"detail", detail}};
}

// An audited point as the pipeline builds it, with the given evidence kind.
Json audited_point(int id, const std::string& overall, const std::string& source_type,
                   bool needs_fulltext = false) {
  Json source = Json::object();
  source["authors"] = "Smith";
  source["year"] = 2020;
  source["matched_pdf"] = nullptr;
  source["extracted_text"] = "Smith (2020) found that feedback helps.";
  source["page_in_pdf"] = 3;
  source["source_type"] = source_type;
  source["library"] = nullptr;
  source["reference_number"] = nullptr;
  source["reference_title"] = "";
  source["reference_doi"] = "";
  source["reference_entry"] = "";
  // The flag is written only when true, so the default point also tests that a missing flag is
  // read as false.
  if (needs_fulltext) source["needs_fulltext"] = true;
  Json verification = Json::object();
  verification["source_existence"] = dim(overall, "found");
  for (const char* k :
       {"page_accuracy", "semantic_support", "inference_strength", "citation_completeness"}) {
    verification[k] = dim("unverified", "需语义复核（演示版保留人工审读入口）");
  }
  Json p = Json::object();
  p["id"] = id;
  p["ai_output_text"] = "Smith (2020) shows feedback helps.";
  p["citation_keys"] = Json::array({"smith2020"});
  p["citation_format"] = "author_year";
  p["reference_number"] = nullptr;
  p["reference_title"] = "";
  p["reference_doi"] = "";
  p["reference_entry"] = "";
  p["context_before"] = "Before.";
  p["context_after"] = "After.";
  p["source"] = source;
  p["verification"] = verification;
  p["overall"] = overall;
  p["risk_tags"] = Json::array({"合成演示库匹配"});
  p["fix_suggestion"] = nullptr;
  return p;
}

// The key is padded with blanks, so a test that finds it exact in the header also proves the
// trimming.
Json enabled_settings(const std::string& endpoint) {
  return Json{{"enabled", true},
              {"provider", "custom"},
              {"model", "m-test"},
              {"endpoint", endpoint},
              {"api_key", "  " + kKey + " "}};
}

TEST(ReviewText, ClipText) {
  struct Case {
    Json value;
    std::size_t limit;
    std::string expected;
  };
  // Null, 0 and false become empty text, while 123 is written out. Runs of blanks, tabs, newlines
  // and the ideographic space shrink to one space, and the ends are trimmed. The limit counts
  // characters, not bytes: two characters of the Chinese text are kept, which are six bytes in
  // UTF-8.
  const Case cases[] = {
      {nullptr, 5, ""},
      {0, 5, ""},
      {false, 5, ""},
      {123, 5, "123"},
      {"  a \n\n b\t c  ", 20, "a b c"},
      {"abcdef", 3, "abc"},
      {"引用证据审计", 2, "引用"},
      {"a\u3000\u3000b", 5, "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_text(c.value, c.limit), c.expected) << c.value.dump();
}

TEST(ReviewText, NormalizeReviewStatusAndSeverity) {
  // Case and outer blanks are ignored, but the word must match as a whole: "passed" is not "pass"
  // and falls to yellow, like an empty, null or numeric verdict.
  const std::pair<Json, std::string> cases[] = {
      {"PASS", "green"},    {"Pass ", "green"},   {"green", "green"}, {"可信", "green"},
      {"可采信", "green"},  {"FAIL", "red"},      {" red", "red"},    {"问题", "red"},
      {"高风险", "red"},    {"REVIEW", "yellow"}, {"", "yellow"},     {nullptr, "yellow"},
      {"passed", "yellow"}, {1, "yellow"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(normalize_review_status(input), expected) << input.dump();
  }
  EXPECT_EQ(severity("green"), 0);
  EXPECT_EQ(severity("yellow"), 1);
  EXPECT_EQ(severity("red"), 2);
  // An unknown or missing status weighs as much as yellow.
  EXPECT_EQ(severity("unverified"), 1);
  EXPECT_EQ(severity(nullptr), 1);
}

TEST(ReviewReply, ExtractJsonObject) {
  struct Case {
    Json reply;
    Json expected;  // null: a failure is expected
    std::string failure;
  };
  // A verdict is found as bare JSON, in a fenced block with or without a language tag, or as a
  // brace span inside prose. A closing brace ahead of the opening one makes no span. A bare array
  // is accepted here; it is merge_ai_review that insists on an object.
  const Case cases[] = {
      {R"({"status": "PASS"})", {{"status", "PASS"}}, ""},
      {"```json\n{\"status\": \"PASS\"}\n```", {{"status", "PASS"}}, ""},
      {"Verdict:\n```\n{\"a\": {\"b\": 1}}\n```\nthanks", {{"a", {{"b", 1}}}}, ""},
      {"Here it is: {\"status\": \"FAIL\"} hope it helps", {{"status", "FAIL"}}, ""},
      {"[1, 2]", {1, 2}, ""},
      {"PASS", nullptr, "AI 返回不是 JSON"},
      {"} before {", nullptr, "AI 返回不是 JSON"},
      {"   \n ", nullptr, "AI 返回为空"},
      {nullptr, nullptr, "AI 返回为空"},
  };
  for (const Case& c : cases) {
    if (c.expected.is_null()) {
      EXPECT_EQ(failure_of([&] { extract_json_object(c.reply); }), c.failure) << c.reply.dump();
    } else {
      EXPECT_EQ(extract_json_object(c.reply), c.expected) << c.reply.dump();
    }
  }
  // A brace span that is not JSON fails with the JSON reader's description.
  std::string reader_failure = failure_of([] { extract_json_object("x {status: PASS} y"); });
  EXPECT_NE(reader_failure, "<no failure>");
  EXPECT_NE(reader_failure, "AI 返回不是 JSON");
  // So does an object nested too deep to copy safely.
  const std::string deep = "{\"a\": " + std::string(200000, '[') + std::string(200000, ']') + "}";
  EXPECT_NE(failure_of([&] { extract_json_object(deep); }), "<no failure>");
}

TEST(ReviewPayload, ClipsAndFallsBack) {
  Json p = audited_point(1, "green", "zotero_pdf");
  // These texts and lists exceed their limits, so the sizes checked below are the limits
  // themselves: 700 for the citation, 500 for each side of the context, five keys and eight tags.
  p["ai_output_text"] = std::string(800, 'c');
  p["context_before"] = std::string(600, 'b');
  p["context_after"] = std::string(600, 'a');
  p["citation_keys"] = Json::array({"k1", "k2", "k3", "k4", "k5", "k6"});
  p["risk_tags"] = Json::array({"1", "2", "3", "4", "5", "6", "7", "8", "9"});
  // With authors empty, zotero_authors steps in, and the empty reference_title gives way to
  // zotero_title in the same way.
  p["source"]["authors"] = "";
  p["source"]["zotero_authors"] = std::string(300, 'z');
  p["source"]["zotero_title"] = "Zotero title";
  p["source"]["reference_doi"] = std::string(200, 'd');
  p["source"]["extracted_text"] = std::string(2000, 'e');
  p.erase("citation_format");
  Json payload = build_ai_review_payload(p);
  // Json keeps insertion order, so this compares the order in which the fields are sent and not
  // only their names.
  std::vector<std::string> keys;
  for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"citation_text", "context_before", "context_after",
                                            "citation_keys", "citation_format", "reference_number",
                                            "source", "current_status", "current_risk_tags"}));
  EXPECT_EQ(payload["citation_text"].get<std::string>().size(), 700u);
  EXPECT_EQ(payload["context_before"].get<std::string>().size(), 500u);
  EXPECT_EQ(payload["context_after"].get<std::string>().size(), 500u);
  EXPECT_EQ(payload["citation_keys"], Json({"k1", "k2", "k3", "k4", "k5"}));
  EXPECT_EQ(payload["citation_format"], "");
  EXPECT_EQ(payload["current_status"], "green");
  EXPECT_EQ(payload["current_risk_tags"].size(), 8u);
  // The source has limits of its own: 300 characters of authors become 240, 200 of the DOI become
  // 120 and 2000 of the extract become 1600.
  Json expected_source = {{"source_type", "zotero_pdf"},
                          {"needs_fulltext", false},
                          {"authors", std::string(240, 'z')},
                          {"year", 2020},
                          {"title", "Zotero title"},
                          {"doi", std::string(120, 'd')},
                          {"page_in_pdf", 3},
                          {"evidence_excerpt", std::string(1600, 'e')}};
  EXPECT_EQ(payload["source"].dump(), expected_source.dump());
  EXPECT_EQ(build_ai_review_payload(
                audited_point(1, "yellow", "zotero_indexed_pdf", true))["source"]["needs_fulltext"],
            true);
}

TEST(ReviewCall, SendsOneLineJsonWithTheKeyOnlyInItsHeader) {
  FakeAiServer server;
  // chat_reply wraps the text as a model's message, so call_ai_review has to unwrap the chat
  // answer before it can parse the verdict.
  server.push(FakeAiServer::chat_reply(R"({"status": "PASS"})"));
  Json config = normalize_ai_config(enabled_settings(server.url("/v1/chat/completions")));
  Json point = audited_point(1, "green", "local_pdf");
  point["ai_output_text"] = "Sato 说：“引用”。";
  EXPECT_EQ(call_ai_review(config, point), Json({{"status", "PASS"}}));

  auto req = server.requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/chat/completions");
  EXPECT_EQ(req.header("Authorization"), "Bearer " + kKey);
  EXPECT_EQ(req.header("Content-Type"), "application/json");
  EXPECT_EQ(req.header("Accept"), "application/json");
  EXPECT_EQ(req.header("User-Agent"), "Corvane-Kelvo/2026.06");
  int previous = -1;
  for (const char* name : {"Authorization", "Content-Type", "Accept", "User-Agent"}) {
    EXPECT_GT(req.header_index(name), previous) << name;
    previous = req.header_index(name);
  }
  EXPECT_EQ(req.body.find(kKey), std::string::npos);
  // Line breaks inside JSON strings are escaped, so a raw one could only come from indented
  // output.
  EXPECT_EQ(req.body.find('\n'), std::string::npos);
  EXPECT_NE(req.body.find("Sato 说：“引用”。"), std::string::npos) << "non-ASCII kept as is";
  EXPECT_EQ(req.body, build_ai_review_request_body(config, point));

  Json body = Json::parse(req.body);
  EXPECT_EQ(body.dump(), Json::parse(core::dump_compact(body)).dump());
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"model", "messages", "temperature", "max_tokens"}));
  EXPECT_EQ(body["model"], "m-test");
  EXPECT_EQ(body["temperature"], 0.1);
  EXPECT_EQ(body["max_tokens"], 700);
  // Checks the text itself, since parsing would hide these details: a space after colon and comma,
  // 0.1 in its short form, and max_tokens as the last field.
  EXPECT_NE(req.body.find("\"temperature\": 0.1, \"max_tokens\": 700}"), std::string::npos);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0].dump(), Json({{"role", "system"},
                                              {"content",
                                               "你是 Corvane "
                                               "Kelvo的学术引用证据审计员。只根据用户给出的单条引用"
                                               "、局部上下文、元数据和证据片段判断。"
                                               "不要假设你看过完整论文；如果证据不足，必须给 "
                                               "REVIEW 或 FAIL。返回严格 JSON，不要 Markdown。"}})
                                            .dump());
  EXPECT_EQ(body["messages"][1]["role"], "user");
  // The user message is a string that holds JSON of its own, so it has to be parsed a second time
  // to reach the task, instructions and data.
  std::string user_text = body["messages"][1]["content"];
  Json user = Json::parse(user_text);
  EXPECT_EQ(user_text, core::dump_compact(user));
  EXPECT_EQ(user["task"], "semantic_citation_review");
  // The model is asked to follow these limits, but the merge does not rely on it: a PASS for a
  // source that needs full text is lowered there as well.
  EXPECT_EQ(user["instructions"],
            Json({"判断引用文本是否被证据片段支持。",
                  "若 source.needs_fulltext 为 true，不能给 PASS，只能 REVIEW 或 FAIL。",
                  "若没有本地证据片段，不能给 PASS。", "输出 status 为 PASS/REVIEW/FAIL。",
                  "输出 "
                  "semantic_support、inference_strength、page_accuracy、citation_"
                  "completeness，每项含 status 和 detail。",
                  "输出 risk_tags 数组和 fix_suggestion 字符串。"}));
  EXPECT_EQ(user["data"].dump(), build_ai_review_payload(point).dump());
}

TEST(ReviewCall, EachFailureHasItsMessage) {
  FakeAiServer server;
  Json config = normalize_ai_config(enabled_settings(server.url("/chat")));
  Json point = audited_point(1, "green", "local_pdf");
  struct Case {
    ScriptedAnswer answer;
    std::string failure;
  };
  // An HTTP error keeps its status in the message. A body that is not JSON, lacks the choices or
  // the message content, or is nested too deep gets one common format message. Once the content is
  // found, the two messages of extract_json_object show through, for blank text and for text that
  // holds no JSON.
  const Case cases[] = {
      {{500, "{}"}, "AI 语义复核失败：HTTP 500"},
      {{200, R"({"id": "x"})"}, "AI 语义复核返回格式异常"},
      {{200, R"({"choices": []})"}, "AI 语义复核返回格式异常"},
      {{200, R"({"choices": [{"message": {}}]})"}, "AI 语义复核返回格式异常"},
      {{200, "<html>"}, "AI 语义复核返回格式异常"},
      {FakeAiServer::chat_reply("  "), "AI 返回为空"},
      {FakeAiServer::chat_reply("PASS"), "AI 返回不是 JSON"},
      {{200, "{\"choices\": " + std::string(200000, '[') + std::string(200000, ']') + "}"},
       "AI 语义复核返回格式异常"},
  };
  for (const Case& c : cases) {
    server.push(c.answer);
    EXPECT_EQ(failure_of([&] { call_ai_review(config, point); }), c.failure) << c.answer.body;
  }
  // The copies are changed after normalization, so it is the call itself that has to refuse an
  // empty endpoint or one without a scheme.
  Json no_endpoint = config;
  no_endpoint["endpoint"] = "";
  EXPECT_EQ(failure_of([&] { call_ai_review(no_endpoint, point); }),
            "自定义 provider 需要填写 Chat Endpoint");
  Json no_scheme = config;
  no_scheme["endpoint"] = "example.test/chat";
  EXPECT_EQ(failure_of([&] { call_ai_review(no_scheme, point); }).rfind("无法识别的接口地址", 0),
            0u);
  int closed_port;
  {
    FakeAiServer gone;
    closed_port = gone.port();
  }
  Json closed = config;
  closed["endpoint"] = "http://127.0.0.1:" + std::to_string(closed_port) + "/chat";
  std::string transport = failure_of([&] { call_ai_review(closed, point); });
  EXPECT_EQ(transport.rfind("AI 语义复核失败：", 0), 0u) << transport;
  EXPECT_EQ(transport.find(kKey), std::string::npos);
}

TEST(ReviewMerge, TheGradeNeverGetsMilder) {
  struct Case {
    std::string overall;
    std::string source_type;
    bool needs_fulltext;
    Json reply;
    std::string ai_status;
    std::string overall_after;
  };
  // The source first limits the reply's status, then the worse of the old and new grade wins. A
  // source that needs full text, or a zotero_indexed_pdf even without the flag, turns PASS into
  // yellow; no_local_match turns it into red. An old red, severity 2, outweighs a green reply,
  // severity 0, and stays, while green with a FAIL becomes red. overall serves as the verdict when
  // status is absent, and an empty reply is yellow.
  const Case cases[] = {
      {"green", "local_pdf", false, {{"status", "PASS"}}, "green", "green"},
      {"green", "local_pdf", false, {{"status", "FAIL"}}, "red", "red"},
      {"red", "local_pdf", false, {{"status", "PASS"}}, "green", "red"},
      {"yellow", "png_evidence", false, {{"overall", "pass"}}, "green", "yellow"},
      {"green", "custom_library_pdf", true, {{"status", "PASS"}}, "yellow", "yellow"},
      {"yellow", "zotero_indexed_pdf", false, {{"status", "PASS"}}, "yellow", "yellow"},
      {"red", "no_local_match", false, {{"status", "PASS"}}, "red", "red"},
      {"red", "no_local_match", false, {{"status", "REVIEW"}}, "yellow", "red"},
      {"green", "local_pdf", false, Json::object(), "yellow", "yellow"},
  };
  for (const Case& c : cases) {
    Json p = audited_point(1, c.overall, c.source_type, c.needs_fulltext);
    merge_ai_review(p, c.reply);
    EXPECT_EQ(p["ai_review"]["status"], c.ai_status) << c.reply.dump() << " " << c.source_type;
    EXPECT_EQ(p["overall"], c.overall_after) << c.reply.dump() << " " << c.source_type;
  }
}

TEST(ReviewMerge, DimensionsTagsFixAndDetail) {
  Json p = audited_point(1, "green", "custom_library_pdf", true);
  p["risk_tags"] = Json::array({"a"});
  p["fix_suggestion"] = "keep me";
  std::string long_tag(50, 'x');
  // A plain string becomes the detail of its dimension, yellow here, and an object brings its own
  // status, with a stock sentence for an empty detail. A blank string or a number leaves the
  // dimension as it was. source_existence is not taken from the reply, so its FAIL has no effect.
  Json reply = {{"status", "PASS"},
                {"semantic_support", "  证据支持  "},
                {"inference_strength", {{"status", "PASS"}, {"detail", ""}}},
                {"page_accuracy", "   "},
                {"citation_completeness", 5},
                {"source_existence", {{"status", "FAIL"}, {"detail", "no"}}},
                {"risk_tags", {"a", " b ", 7, long_tag, "  "}},
                {"fix_suggestion", "  \n "},
                {"rationale", "reason  given"}};
  Json before = p;
  merge_ai_review(p, reply);
  const Json& v = p["verification"];
  EXPECT_EQ(v["semantic_support"], dim("yellow", "证据支持"));
  EXPECT_EQ(v["inference_strength"], dim("green", "AI 已复核该维度。"));
  EXPECT_EQ(v["page_accuracy"], before["verification"]["page_accuracy"]);
  EXPECT_EQ(v["citation_completeness"], before["verification"]["citation_completeness"]);
  EXPECT_EQ(v["source_existence"], before["verification"]["source_existence"]);
  // The old tag stays first, then the review's own marker, then the new tags. The second "a" is a
  // repeat, 7 is not a string, the blank one is empty, and 50 characters are cut to 40.
  EXPECT_EQ(p["risk_tags"], Json({"a", "AI 语义复核", "b", std::string(40, 'x')}));
  EXPECT_EQ(p["fix_suggestion"], "keep me");
  // PASS counts as yellow because this source needs full text, and rationale supplies the detail
  // that the reply lacks.
  EXPECT_EQ(p["ai_review"].dump(), Json({{"status", "yellow"}, {"detail", "reason given"}}).dump());

  Json q = audited_point(2, "green", "local_pdf");
  // A point without verification must gain one, as the dimension checked below shows.
  q.erase("verification");
  Json tags = Json::array();
  for (int i = 0; i < 14; ++i) tags.push_back("t" + std::to_string(i));
  merge_ai_review(q,
                  {{"status", "PASS"},
                   {"risk_tags", tags},
                   {"fix_suggestion", "Rewrite\nthe claim."},
                   {"detail", std::string(700, 'd')},
                   {"semantic_support", {{"status", "FAIL"}, {"detail", std::string(500, 's')}}}});
  // The list stops at 12: one old tag and the marker leave room for ten, t0 to t9, and the last
  // four are dropped.
  EXPECT_EQ(q["risk_tags"].size(), 12u);
  EXPECT_EQ(q["risk_tags"][0], "合成演示库匹配");
  EXPECT_EQ(q["risk_tags"][1], "AI 语义复核");
  EXPECT_EQ(q["risk_tags"][11], "t9");
  EXPECT_EQ(q["fix_suggestion"], "Rewrite the claim.");
  // Details have two limits: 600 characters for the review as a whole, 420 for a dimension.
  EXPECT_EQ(q["ai_review"]["detail"].get<std::string>().size(), 600u);
  EXPECT_EQ(q["verification"]["semantic_support"], dim("red", std::string(420, 's')));

  Json r = audited_point(3, "green", "local_pdf");
  EXPECT_EQ(failure_of([&] { merge_ai_review(r, Json::array({1})); }), "AI 返回的 JSON 不是对象");
}

class ReviewStage : public ::testing::Test {
 protected:
  // The transport is global and a replacement may capture a test's locals, so it must not outlive
  // the test.
  void TearDown() override { set_http_transport_for_testing(nullptr); }

  // The review stage of an audit, from 90 to at most 98, writing into the job's record.
  Json apply_ai_reviews(Json& points, const Json& settings, const std::string& job_id) {
    runtime::JobContext job(jobs_, job_id);
    // The namespace is spelled out because the method hides the function of the same name, and a
    // bare call would look only among the methods.
    return ai_review::apply_ai_reviews(points, settings, job, {90, 98});
  }
  Json apply_ai_reviews(Json& points, const Json& settings, const std::string& job_id,
                        int progress_start) {
    runtime::JobContext job(jobs_, job_id);
    return ai_review::apply_ai_reviews(points, settings, job, {progress_start, 98});
  }

  runtime::JobTable jobs_;
};

TEST_F(ReviewStage, DisabledOrKeylessSettingsTouchNothing) {
  for (const Json& settings : {Json(nullptr), Json{{"enabled", false}, {"api_key", kKey}},
                               Json{{"enabled", true}, {"api_key", " "}}}) {
    Json points = Json::array({audited_point(1, "green", "local_pdf")});
    Json before = points;
    // The three settings dump to texts of different length, so each gets a job id of its own. No
    // such job is created, and the missing record afterwards shows that the stage wrote nothing.
    std::string job = "review-off-" + std::to_string(settings.dump().size());
    Json state = apply_ai_reviews(points, settings, job);
    Json config = normalize_ai_config(settings);
    EXPECT_EQ(state, public_ai_review_state(config));
    EXPECT_EQ(state["reviewed_count"], 0);
    EXPECT_EQ(state["failed_count"], 0);
    EXPECT_EQ(points, before);
    EXPECT_FALSE(jobs_.job_record(job).has_value());
  }
}

TEST_F(ReviewStage, AFailureAtPointTwoOfThreeStopsTheStage) {
  FakeAiServer server;
  // The first point gets a verdict, the second an HTTP error. The default PASS would answer a
  // third request, so the count of two below proves that none was made.
  server.push(FakeAiServer::chat_reply(R"({"status": "FAIL", "detail": "overreach"})"));
  server.push({500, "{}"});
  server.set_default(FakeAiServer::chat_reply(R"({"status": "PASS"})"));
  Json points =
      Json::array({audited_point(1, "green", "local_pdf"), audited_point(2, "green", "local_pdf"),
                   audited_point(3, "green", "local_pdf")});
  Json before = points;
  std::string job = jobs_.create_job("review stage");
  Json state = apply_ai_reviews(points, enabled_settings(server.url("/chat")), job);
  // failed_count is 2 for a single failed call: it covers the point that failed and the one after
  // it that was not asked.
  EXPECT_EQ(state.dump(), Json({{"enabled", true},
                                {"status", "error"},
                                {"provider", "custom"},
                                {"model", "m-test"},
                                {"reviewed_count", 1},
                                {"failed_count", 2},
                                {"message", "AI 语义复核失败：HTTP 500"}})
                              .dump());
  EXPECT_EQ(server.request_count(), 2u);
  EXPECT_EQ(points[0]["overall"], "red");
  EXPECT_TRUE(points[0].contains("ai_review"));
  // Work done before the failure is kept, and the points from the failing one on stay exactly as
  // they were.
  EXPECT_EQ(points[1], before[1]);
  EXPECT_EQ(points[2], before[2]);
  Json record = *jobs_.job_record(job);
  EXPECT_EQ(record["stage"], "ai_review");
  // The record still names the second point, because it is written before the call and the stage
  // stops there.
  EXPECT_EQ(record["current_index"], 2);
  EXPECT_EQ(record["total_count"], 3);
  EXPECT_EQ(record["progress"], "正在调用 AI 语义复核 2/3...");
  for (const std::string& written : {record.dump(), state.dump(), points.dump()}) {
    EXPECT_EQ(written.find(kKey), std::string::npos);
  }
}

TEST_F(ReviewStage, ProgressRoundsHalvesToEvenAndCompletes) {
  std::string job = jobs_.create_job("progress");
  std::vector<Json> seen;
  // The transport reads the job's record in the middle of each call, so it sees the progress
  // written before that request. Its checks cannot be fatal assertions, because those need a
  // function returning void and this lambda returns a response.
  set_http_transport_for_testing([&](const HttpRequest& r) {
    EXPECT_EQ(r.timeout_seconds, 45);
    EXPECT_EQ(r.max_body_bytes, 2097152u);
    Json record = *jobs_.job_record(job);
    seen.push_back(record["progress_pct"]);
    return HttpResponse{200, FakeAiServer::chat_reply(R"({"status": "PASS"})").body};
  });
  Json points = Json::array();
  for (int i = 1; i <= 16; ++i) points.push_back(audited_point(i, "green", "local_pdf"));
  Json state = apply_ai_reviews(points, enabled_settings("http://review.test/chat"), job, 90);
  ASSERT_EQ(seen.size(), 16u);
  // (idx - 1) / 16 * 8: 0, 0.5, 1, 1.5, ... rounded halves to even.
  const int expected[] = {90, 90, 91, 92, 92, 92, 93, 94, 94, 94, 95, 96, 96, 96, 97, 98};
  // At idx 2, 0.5 goes down to 0 and gives 90; at idx 4, 1.5 goes up to 2 and gives 92; at idx 6,
  // 2.5 goes down to 2 and gives 92 again. The last point has 7.5, which becomes 8 and reaches the
  // upper end, 98.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(seen[i], expected[i]) << "idx " << i + 1;
  EXPECT_EQ(state["status"], "completed");
  EXPECT_EQ(state["reviewed_count"], 16);
  EXPECT_EQ(state["message"], "AI 语义复核完成：已复核 16/16 条引用；API Key 未写入报告。");
}

TEST_F(ReviewStage, NoPointsStillReportsACompletedStage) {
  std::string job = jobs_.create_job("empty");
  Json points = Json::array();
  // With no points no request is made, so no server or transport is set up; the stage still writes
  // its record, at the start of its range.
  Json state = apply_ai_reviews(points, enabled_settings("http://review.test/chat"), job);
  EXPECT_EQ(state["status"], "completed");
  EXPECT_EQ(state["message"], "AI 语义复核完成：已复核 0/0 条引用；API Key 未写入报告。");
  Json record = *jobs_.job_record(job);
  EXPECT_EQ(record["progress"], "正在调用 AI 语义复核 0/0...");
  EXPECT_EQ(record["progress_pct"], 90);
  EXPECT_EQ(record["stage"], "ai_review");
}

}  // namespace
}  // namespace ck::ai_review
