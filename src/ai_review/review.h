#pragma once
// The AI review of audited points: the payload sent per citation, the call, the parsing of
// the model's reply and the merge that can only make a grade stricter.
#include <functional>
#include <string>

#include "core/json_style.h"
#include "runtime/job_runner.h"

namespace ck::ai_review {

using core::Json;

// The value's text (absent gives ""), whitespace runs made single spaces and the ends
// stripped, cut to its first `limit` characters.
std::string clip_text(const Json& value, std::size_t limit);

// "green", "yellow" or "red" from a verdict such as PASS / REVIEW / FAIL or 可信 / 高风险.
std::string normalize_review_status(const Json& value);

// green 0, yellow 1, red 2, anything else 1.
int severity(const Json& status);

// The JSON value a reply text holds: the whole text, a fenced block, or the span from the
// first "{" to the last "}". Throws std::runtime_error (messages::kReplyEmpty,
// messages::kReplyNotJson, or the JSON reader's description).
Json extract_json_object(const Json& text);

// The object describing one audited point to the model.
Json build_ai_review_payload(const Json& point);

// The chat request body, written on one line (what call_ai_review sends).
std::string build_ai_review_request_body(const Json& config, const Json& point);

// Sends one point to the configured chat endpoint and returns the parsed reply value.
// Throws core::RequestError for endpoint problems, std::runtime_error otherwise.
// `abandon`, when given, is asked while the call waits; true ends it as a failure.
Json call_ai_review(const Json& config, const Json& point,
                    const std::function<bool()>& abandon = nullptr);

// Merges a reply object into the point; throws when the reply is not an object.
void merge_ai_review(Json& point, const Json& review);

// Reviews the points one after another, writing progress into the job over `band`, and stops
// at the first failure. Returns the AiReviewState; fails only when the job is stopped.
Json apply_ai_reviews(Json& points, const Json& ai_config, runtime::JobContext& job,
                      const runtime::ProgressBand& band);

}  // namespace ck::ai_review
