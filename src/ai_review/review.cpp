/*
 * Sends audited points to a chat model one by one and folds each verdict back into its point.
 * apply_ai_reviews normalises the settings once; for each point call_ai_review builds the request,
 * posts it and parses the reply, and merge_ai_review then applies the result. The model does not
 * have the last word: a pass on weak evidence is downgraded locally, and the point's overall grade
 * changes only towards a more severe one. A failed call or merge ends the run, with earlier points
 * already updated and later ones untouched.
 */
#include "ai_review/review.h"

#include <algorithm>
#include <stdexcept>

#include "ai_review/http_client.h"
#include "ai_review/messages.h"
#include "ai_review/providers.h"
#include "core/json_style.h"
#include "core/regex.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/records.h"
#include "extraction/reference_list.h"

namespace ck::ai_review {

namespace {

using extraction::value_text;

constexpr const char* kSystemPrompt =
    "你是 Corvane "
    "Kelvo的学术引用证据审计员。只根据用户给出的单条引用、局部上下文、元数据和证据片段判断。"
    "不要假设你看过完整论文；如果证据不足，必须给 REVIEW 或 FAIL。返回严格 JSON，不要 Markdown。";

// These lines only ask the model to behave. The limits on PASS for missing full text or no local
// match are enforced again in merge_ai_review, whatever the model answers.
constexpr const char* kInstructions[] = {
    "判断引用文本是否被证据片段支持。",
    "若 source.needs_fulltext 为 true，不能给 PASS，只能 REVIEW 或 FAIL。",
    "若没有本地证据片段，不能给 PASS。",
    "输出 status 为 PASS/REVIEW/FAIL。",
    "输出 semantic_support、inference_strength、page_accuracy、citation_completeness，每项含 "
    "status 和 detail。",
    "输出 risk_tags 数组和 fix_suggestion 字符串。",
};

// The keys merge_ai_review copies from a reply. They must match the names requested in
// kInstructions, since a dimension under another name is not picked up.
constexpr const char* kReviewDimensions[] = {"semantic_support", "inference_strength",
                                             "page_accuracy", "citation_completeness"};

Json field(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// The first n elements of a list value; anything else gives an empty list.
Json head(const Json& list, std::size_t n) {
  Json out = Json::array();
  if (!list.is_array()) return out;
  for (std::size_t i = 0; i < list.size() && i < n; ++i) out.push_back(list[i]);
  return out;
}

Json parse_json_text(const std::string& text) { return core::parse_json(text); }

// True when the source gives only partial evidence, by its flag or by its type; merge_ai_review
// then turns a green verdict into yellow.
bool needs_fulltext_or_quick_index(const Json& source) {
  return !core::is_absent(field(source, "needs_fulltext")) ||
         field(source, "source_type") == "zotero_indexed_pdf";
}

}  // namespace

// The limit counts code points, not UTF-8 bytes, so a cut cannot split a Chinese character: limit
// 3 turns 引用文本 into 引用文. Cleaning runs before the cut, so surplus whitespace does not use up the
// limit.
std::string clip_text(const Json& value, std::size_t limit) {
  std::u32string text = extraction::clean_inline_text(core::to_u32(value_text(value)));
  if (text.size() > limit) text.resize(limit);
  return core::to_utf8(text);
}

std::string normalize_review_status(const Json& value) {
  std::string s = core::to_lower(core::strip(value_text(value)));
  if (s == "可信" || s == "可采信" || s == "pass" || s == "green") return "green";
  if (s == "问题" || s == "red" || s == "fail" || s == "高风险") return "red";
  // REVIEW has no test of its own: it lands here together with empty and unrecognised verdicts, so
  // a garbled reply is never taken for a pass.
  return "yellow";
}

int severity(const Json& status) {
  if (status == "green") return 0;
  if (status == "red") return 2;
  return 1;
}

Json extract_json_object(const Json& reply) {
  std::string text = core::strip(value_text(reply));
  if (text.empty()) throw std::runtime_error(messages::kReplyEmpty);
  try {
    // Accepts any JSON value, so a reply such as [] is returned from here and rejected later by
    // merge_ai_review. A parse error is swallowed because the JSON may still be wrapped in other
    // text.
    return parse_json_text(text);
  } catch (const Json::exception&) {
  }
  // A fenced block, optionally tagged json, around the shortest brace-delimited text.
  static const core::Regex fenced(R"(```(?:json)?\s*(\{.*?\})\s*```)", core::kDotAll);
  std::u32string wide = core::to_u32(text);
  // The lazy group must still be followed by the closing fence, so nested braces inside the block
  // are captured whole. Once a fence matches, a parse error in it goes to the caller and the brace
  // search below is not tried.
  if (auto m = fenced.search(wide)) return parse_json_text(core::to_utf8(m->group(1)));
  std::size_t open = text.find('{');
  std::size_t close = text.rfind('}');
  // For the reply Result: {"a":1} done, open is 8 and close is 14, so 7 characters are parsed. The
  // order test rejects text whose last closing brace precedes the first opening one.
  if (open != std::string::npos && close != std::string::npos && open < close) {
    return parse_json_text(text.substr(open, close - open + 1));
  }
  throw std::runtime_error(messages::kReplyNotJson);
}

// Long texts are clipped and the two lists cut to 5 and 8 elements, which limits how much of a
// point is sent. Values such as year, page and reference number pass through unchanged, null
// included.
Json build_ai_review_payload(const Json& point) {
  Json source = field(point, "source");
  Json src = Json::object();
  src["source_type"] = field(source, "source_type");
  src["needs_fulltext"] = !core::is_absent(field(source, "needs_fulltext"));
  src["authors"] = clip_text(core::first_present(source, {"authors", "zotero_authors"}), 240);
  src["year"] = field(source, "year");
  src["title"] = clip_text(core::first_present(source, {"reference_title", "zotero_title"}), 300);
  src["doi"] = clip_text(field(source, "reference_doi"), 120);
  src["page_in_pdf"] = field(source, "page_in_pdf");
  src["evidence_excerpt"] = clip_text(field(source, "extracted_text"), 1600);

  Json format = field(point, "citation_format");
  Json payload = Json::object();
  payload["citation_text"] = clip_text(field(point, "ai_output_text"), 700);
  payload["context_before"] = clip_text(field(point, "context_before"), 500);
  payload["context_after"] = clip_text(field(point, "context_after"), 500);
  payload["citation_keys"] = head(field(point, "citation_keys"), 5);
  payload["citation_format"] = format.is_null() ? Json("") : format;
  payload["reference_number"] = field(point, "reference_number");
  payload["source"] = src;
  payload["current_status"] = field(point, "overall");
  payload["current_risk_tags"] = head(field(point, "risk_tags"), 8);
  return payload;
}

std::string build_ai_review_request_body(const Json& config, const Json& point) {
  Json instructions = Json::array();
  for (const char* line : kInstructions) instructions.push_back(line);
  Json user = Json::object();
  user["task"] = "semantic_citation_review";
  user["instructions"] = instructions;
  user["data"] = build_ai_review_payload(point);

  Json system_message = Json::object();
  system_message["role"] = "system";
  system_message["content"] = kSystemPrompt;
  Json user_message = Json::object();
  user_message["role"] = "user";
  // The user content is a string that holds JSON, so the object is dumped here and then escaped
  // when the whole body is dumped.
  user_message["content"] = core::dump_compact(user);

  Json body = Json::object();
  body["model"] = field(config, "model");
  body["messages"] = Json::array({system_message, user_message});
  body["temperature"] = 0.1;
  // A reply cut off at this limit can lack its closing brace; extract_json_object then throws and
  // the review run ends there.
  body["max_tokens"] = 700;
  return core::dump_compact(body);
}

Json call_ai_review(const Json& config, const Json& point, const std::function<bool()>& abandon) {
  // Resolved outside the try block, so the RequestError for a bad provider or endpoint keeps its
  // type and gets no prefix.
  std::string url = ai_chat_endpoint(value_text(field(config, "provider")),
                                     value_text(field(config, "endpoint")));
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Authorization", "Bearer " + value_text(field(config, "api_key"))},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"User-Agent", kUserAgent}};
  request.body = build_ai_review_request_body(config, point);
  request.timeout_seconds = kChatTimeoutSeconds;
  request.max_body_bytes = kChatMaxBytes;
  request.abandon = abandon;

  HttpResponse response;
  try {
    response = http_send(request);
  } catch (const HttpUrlRefused&) {
    throw;
  } catch (const HttpStatusError& e) {
    throw std::runtime_error(std::string(messages::kReviewFailed) + "HTTP " +
                             std::to_string(e.status()));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(messages::kReviewFailed) + e.what());
  }

  Json content;
  try {
    Json answer = parse_json_text(core::to_utf8(core::to_u32(response.body)));
    // at throws for a missing key or index, so an answer with an empty "choices" array ends as
    // kReviewBadFormat.
    content = answer.at("choices").at(0).at("message").at("content");
  } catch (const std::exception&) {
    throw std::runtime_error(messages::kReviewBadFormat);
  }
  // Outside the try block above, so the specific messages of extract_json_object are not replaced
  // by the bad-format one.
  return extract_json_object(content);
}

void merge_ai_review(Json& point, const Json& review) {
  // Both shape checks run before the first write, so a rejected reply changes nothing in the
  // point.
  if (!review.is_object()) throw std::runtime_error(messages::kReplyNotObject);
  if (!point.is_object()) throw std::runtime_error(messages::kPointNotObject);
  Json source = field(point, "source");

  std::string ai_status =
      normalize_review_status(core::first_present(review, {"status", "overall"}));
  // The two caps run in order. Partial evidence makes green yellow, and a source without a local
  // match makes green red; if both hold, the first applies and the result is yellow.
  if (ai_status == "green" && needs_fulltext_or_quick_index(source)) ai_status = "yellow";
  if (ai_status == "green" && field(source, "source_type") == "no_local_match") ai_status = "red";

  if (!point.contains("verification") || !point["verification"].is_object()) {
    point["verification"] = Json::object();
  }
  // The reference is last used in the loop below, before further keys are added to the point,
  // because adding a key can move the members of an ordered object.
  Json& verification = point["verification"];
  for (const char* key : kReviewDimensions) {
    Json value = field(review, key);
    if (value.is_object()) {
      std::string detail = clip_text(field(value, "detail"), 420);
      if (detail.empty()) detail = messages::kDimensionReviewed;
      verification[key] =
          Json{{"status", normalize_review_status(field(value, "status"))}, {"detail", detail}};
    } else if (value.is_string() && !core::strip(value.get<std::string>()).empty()) {
      // A bare string carries no status of its own, so it takes the overall verdict after the
      // caps. Other value types leave an earlier result for the dimension in place.
      verification[key] = Json{{"status", ai_status}, {"detail", clip_text(value, 420)}};
    }
  }

  // A green point with a yellow verdict turns yellow (1 > 0), while a red point with a green
  // verdict stays red (0 > 2 fails). A missing grade ranks 1, so only a red verdict fills it in.
  if (severity(ai_status) > severity(field(point, "overall"))) point["overall"] = ai_status;

  std::vector<Json> tags;
  auto add_tag = [&tags](const Json& tag) {
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(tag);
  };
  Json current = field(point, "risk_tags");
  if (current.is_array()) {
    for (const Json& tag : current) add_tag(tag);
  }
  // Added after the existing tags and before the model's, so the cut to 12 drops the model's tags
  // first: with 10 distinct existing tags, one model tag still fits.
  add_tag(messages::kReviewTag);
  Json reply_tags = field(review, "risk_tags");
  if (reply_tags.is_array()) {
    for (const Json& tag : reply_tags) {
      if (!tag.is_string()) continue;
      std::u32string text = core::strip(core::to_u32(tag.get<std::string>()));
      if (text.empty()) continue;
      // Cut by code points and before the duplicate test, so two long tags sharing their first 40
      // characters count as one.
      if (text.size() > 40) text.resize(40);
      add_tag(core::to_utf8(text));
    }
  }
  if (tags.size() > 12) tags.resize(12);
  point["risk_tags"] = Json(tags);

  std::string fix = clip_text(field(review, "fix_suggestion"), 500);
  // An empty suggestion from the model leaves the existing one in place.
  if (!fix.empty()) point["fix_suggestion"] = fix;

  // Stores the capped verdict itself, which can be milder than "overall": a red point reviewed as
  // yellow has yellow here.
  point["ai_review"] =
      Json{{"status", ai_status},
           {"detail", clip_text(core::first_present(review, {"detail", "rationale"}), 600)}};
}

Json apply_ai_reviews(Json& points, const Json& ai_config, runtime::JobContext& job,
                      const runtime::ProgressBand& band) {
  Json config = normalize_ai_config(ai_config);
  // Returns before the first job.update, so a disabled or keyless configuration leaves the job's
  // progress alone.
  if (config["enabled"] != true) return public_ai_review_state(config);

  std::size_t total = points.is_array() ? points.size() : 0;
  std::string total_text = std::to_string(total);
  job.update(Json{{"stage", "ai_review"},
                  {"progress", messages::kReviewProgressHead + std::string("0/") + total_text +
                                   messages::kReviewProgressTail},
                  {"progress_pct", band.start}});
  std::size_t reviewed = 0;
  for (std::size_t i = 0; i < total; ++i) {
    std::size_t idx = i + 1;
    // Counts finished points, not the current one: at the third of four the share is 2 / 4 = 0.5.
    double share =
        static_cast<double>(idx - 1) / static_cast<double>(std::max<std::size_t>(total, 1));
    // Stays outside the try block, so an exception from job.update leaves this function instead of
    // turning into an "error" state.
    job.update(Json{{"stage", "ai_review"},
                    {"current_index", idx},
                    {"total_count", total},
                    {"progress", messages::kReviewProgressHead + std::to_string(idx) + "/" +
                                     total_text + messages::kReviewProgressTail},
                    {"progress_pct", band.at(share)}});
    try {
      Json review = call_ai_review(config, points[i], [&job] { return job.stop_requested(); });
      // Merged into a copy so that a failing merge leaves the point as the pipeline made it.
      Json merged = points[i];
      merge_ai_review(merged, review);
      points[i] = std::move(merged);
      ++reviewed;
    } catch (const std::exception& e) {
      // failed_count covers the failing point and those not attempted: a failure on the third of
      // five gives 2 reviewed and 3 failed.
      return public_ai_review_state(config, "error", e.what(), static_cast<long long>(reviewed),
                                    static_cast<long long>(total - reviewed));
    }
  }
  std::string message = messages::kReviewDoneHead + std::to_string(reviewed) + "/" + total_text +
                        messages::kReviewDoneTail;
  return public_ai_review_state(config, "completed", message, static_cast<long long>(reviewed), 0);
}

}  // namespace ck::ai_review
