/*
 * Recognises an eight-point demonstration document and fills its points with prepared review
 * results, without calling a model. is_synthetic_demo does the recognising;
 * apply_synthetic_demo_ai_fixture then writes a green result to each point, unless override_for
 * has an entry for the point's number. Points are changed in place, so an exception on a bad point
 * leaves the earlier ones already rewritten. The returned state is constant and does not depend on
 * the points.
 */
#include "audit/demo_review.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include "audit/messages.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/records.h"

namespace ck::audit {

using extraction::dimension_result;
using extraction::value_text;

namespace {

// Grade, detail and fix replace the default result; tags are appended to the default tags, and
// dimensions overwrite only the keys they name.
struct DemoOverride {
  std::string grade;
  std::vector<std::string> tags;
  std::string detail;
  std::vector<std::pair<std::string, Json>> dimensions;  // written in this order
  std::string fix;
  std::string ai_output_text;  // replaces the passage when not empty
};

// The point's number: absent 0, a number truncated, a text holding an integer.
long long demo_point_number(const Json& id) {
  if (core::is_absent(id)) return 0;
  if (id.is_boolean()) return id.get<bool>() ? 1 : 0;
  if (id.is_number_integer()) return id.get<long long>();
  if (id.is_number_unsigned()) return static_cast<long long>(id.get<unsigned long long>());
  if (id.is_number_float()) {
    double v = id.get<double>();
    // Converting NaN or infinity to an integer is undefined in C++, so such ids are refused before
    // the cast. A finite 4.9 becomes 4.
    if (!std::isfinite(v))
      throw std::runtime_error(messages::kDemoUnknownPointId + core::dump_compact(id));
    return static_cast<long long>(std::trunc(v));
  }
  if (id.is_string()) {
    std::u32string text = core::strip(core::to_u32(id.get<std::string>()));
    std::size_t pos = 0;
    bool negative = false;
    if (!text.empty() && (text[0] == U'+' || text[0] == U'-')) {
      negative = text[0] == U'-';
      pos = 1;
    }
    // A lone sign or an empty text has no digits left at this point and falls through to the throw
    // at the end.
    if (pos < text.size()) {
      long long value = 0;
      bool digits_only = true;
      // A further digit is taken only while value is at most 10^14, so the result cannot exceed
      // 10^15 + 9 and fits in long long. Later characters are still checked, and one that is not a
      // digit makes the id invalid.
      for (std::size_t i = pos; i < text.size(); ++i) {
        int d = core::digit_value(text[i]);
        if (d < 0) {
          digits_only = false;
          break;
        }
        // Saturate: a number this long can only mean "no override".
        value = value > 100000000000000LL ? value : value * 10 + d;
      }
      if (digits_only) return negative ? -value : value;
    }
  }
  throw std::runtime_error(messages::kDemoUnknownPointId + core::dump_compact(id));
}

// The entries are function-local statics, built on the first call, so the returned pointers stay
// valid afterwards. A null result means the point keeps the default green review.
const DemoOverride* override_for(long long number) {
  static const DemoOverride point4{
      "yellow",
      {"需补证", "元数据不足以证明语义"},
      "AI 接入模式样张：Calder 仅说明元数据是线索，不能单独证明语义支持。",
      {{"semantic_support",
        demo_dim("yellow", "AI 复核样张：元数据可帮助定位来源，但不足以证明引用句的语义支持。")},
       {"inference_strength",
        demo_dim("yellow", "AI 复核样张：需要补充原文段落后再判断推断是否成立。")},
       {"citation_completeness", demo_dim("green", "作者、年份、题名线索完整，但证据层级不足。")}},
      "补充 Calder (2023) 完整 PDF 或可核验原文段落，再保留该语义判断。",
      ""};
  static const DemoOverride point6{
      "yellow",
      {"需补证", "扫描页证据", "需补完整 PDF"},
      "AI 接入模式样张：Paxley 只有扫描页线索，跳过全文语义结论，需补完整 PDF。",
      {{"source_existence", demo_dim("yellow", "仅匹配到页面扫描证据（非完整 PDF）。")},
       {"page_accuracy",
        demo_dim("yellow", "AI 复核样张：扫描页可证明线索存在，但页码与上下文需完整 PDF 复核。")},
       {"semantic_support",
        demo_dim("yellow", "AI 复核样张：扫描页证据不足以完成全文语义支持判断。")},
       {"inference_strength",
        demo_dim("yellow", "AI 复核样张：缺少完整上下文，推断强度暂不采信。")},
       {"citation_completeness", demo_dim("yellow", "需要补充完整 PDF 后确认引用完整性。")}},
      "获取 Paxley (2020) 完整 PDF 后重新审计，确认页码与语义支持。",
      ""};
  // The only entry with passage text: it puts the sentence that its detail and fix criticise into
  // the point.
  static const DemoOverride point7{
      "red",
      {"高风险", "语义不支持", "推断过度"},
      "AI 接入模式样张：Sato-Demo 只支持“反馈帮助学生看到线索与决策”，不支持“消除所有引用错误”。",
      {{"semantic_support",
        demo_dim("red",
                 "AI 复核样张：原文证据不支持 eliminates all citation errors 这一绝对化结论。")},
       {"inference_strength",
        demo_dim("red", "AI 复核样张：从“有助于反馈”推到“证明消除所有错误”属于明显推断过度。")},
       {"citation_completeness",
        demo_dim("yellow", "引用源存在，但正文表述需要改写为原文可支持的范围。")},
       {"page_accuracy", demo_dim("yellow", "页码可作为线索，但当前问题主要是语义不支持。")}},
      "改为：Sato-Demo (2021) suggests that citation feedback helps students see the claim, source "
      "clue, and review decision in one place；删除“proves / eliminates all citation errors”。",
      "Sato-Demo (2021) proves that citation feedback eliminates all citation errors."};
  switch (number) {
    case 4:
      return &point4;
    case 6:
      return &point6;
    case 7:
      return &point7;
    default:
      return nullptr;
  }
}

// Keeps an existing object and replaces anything else, null included, so that callers can write
// members below the key without a type error.
void ensure_object_member(Json& point, const char* key) {
  if (!point.contains(key) || !point[key].is_object()) point[key] = Json::object();
}

}  // namespace

bool is_synthetic_demo(const Json& points, const Json& document_title) {
  // The count is a precondition for both tests below: a matching title does not help a document
  // with seven points.
  if (!points.is_array() || points.size() != 8) return false;
  std::set<std::string> keys;
  for (const Json& point : points) {
    if (!point.is_object()) continue;
    auto it = point.find("citation_keys");
    if (it == point.end()) continue;
    if (it->is_array()) {
      // Keys are pooled over all points and lower-cased, so their case and position do not matter.
      // The expected keys are compared as written and therefore have to be lower case.
      for (const Json& key : *it) keys.insert(core::to_lower(value_text(key)));
    } else if (it->is_string()) {
      keys.insert(core::to_lower(it->get<std::string>()));
    }
  }
  bool all_keys = true;
  for (std::string_view key : DEMO_EXPECTED_KEYS) {
    if (!keys.count(std::string(key))) all_keys = false;
  }
  if (all_keys) return true;
  std::string title = core::to_lower(value_text(document_title));
  // Used when an expected key is missing. Both phrases must occur, in either order, so "Synthetic
  // Demo: Citation Evidence" qualifies and "Synthetic Demo" alone does not.
  return title.find("synthetic demo") != std::string::npos &&
         title.find("citation evidence") != std::string::npos;
}

Json demo_dim(const std::string& status, const std::string& detail) {
  return dimension_result(status, detail);
}

Json apply_synthetic_demo_ai_fixture(Json& points) {
  // With anything but an array the loop is skipped and the same completed state is still returned.
  if (points.is_array()) {
    for (Json& point : points) {
      if (!point.is_object()) throw std::runtime_error(messages::kPointNotObject);
      // A missing id counts as 0, which has no override. An id that cannot be read as a number
      // throws before this point is changed.
      long long number = demo_point_number(point.contains("id") ? point["id"] : Json(nullptr));
      ensure_object_member(point, "source");
      ensure_object_member(point, "verification");
      // A reference into an ordered object dies when a key is added, so keep this one local.
      Json verification = point["verification"];

      std::string grade = "green";
      std::vector<std::string> tags = {messages::kDemoLibraryTag, "AI语义复核"};
      std::string fix = "无需修改。";
      std::string detail = "AI 接入模式样张：语义支持、推断强度与引用完整性均已写入五维复核。";
      verification["semantic_support"] =
          demo_dim("green", "AI 复核样张：引用陈述与合成原文证据一致。");
      verification["inference_strength"] =
          demo_dim("green", "AI 复核样张：推断强度与原文表达相称。");
      verification["citation_completeness"] =
          demo_dim("green", "AI 复核样张：作者、年份与证据线索完整。");
      // An existing page result is kept, whereas the three dimensions above are overwritten. An
      // override may still replace it afterwards.
      if (!verification.contains("page_accuracy")) {
        verification["page_accuracy"] = demo_dim("unverified", "演示样张保留页码人工复核入口。");
      }

      if (const DemoOverride* o = override_for(number)) {
        grade = o->grade;
        tags.insert(tags.end(), o->tags.begin(), o->tags.end());
        detail = o->detail;
        // Runs after the defaults so that the override wins: for point 4, two of the three green
        // dimensions turn yellow and citation_completeness stays green.
        for (const auto& [key, dim] : o->dimensions) verification[key] = dim;
        fix = o->fix;
        if (!o->ai_output_text.empty()) point["ai_output_text"] = o->ai_output_text;
      } else {
        tags.push_back("AI复核通过");
      }

      Json unique_tags = Json::array();
      for (const std::string& tag : tags) {
        // Keeps the first occurrence of each tag, so the two base tags stay in front.
        if (std::find(unique_tags.begin(), unique_tags.end(), tag) == unique_tags.end()) {
          unique_tags.push_back(tag);
        }
      }
      // Puts the edited local copy back in place of the old member; verification must not be read
      // after the move.
      point["verification"] = std::move(verification);
      point["overall"] = grade;
      point["risk_tags"] = unique_tags;
      point["fix_suggestion"] = fix;
      point["ai_review"] = Json::object();
      point["ai_review"]["status"] = grade;
      point["ai_review"]["detail"] = detail;
      point["ai_review"]["wrote_dimensions"] =
          Json::array({"semantic_support", "inference_strength", "citation_completeness"});
      // Relies on ensure_object_member having made "source" an object earlier in this pass.
      point["source"]["ai_reviewed"] = true;
    }
  }

  Json state = Json::object();
  state["enabled"] = true;
  state["status"] = "completed";
  state["provider"] = "DeepSeek（演示样张）";
  state["model"] = "deepseek-v4-pro demo fixture";
  // Fixed numbers, not a tally: 7 reviewed, 1 skipped and 0 failed add up to the 8 points
  // is_synthetic_demo requires.
  state["reviewed_count"] = 7;
  state["skipped_count"] = 1;
  state["failed_count"] = 0;
  state["demo_fixture"] = true;
  state["message"] =
      "AI 接入模式样张：展示填写 API Key 后的丰富复核报告形态；本合成 demo 未外发文本。";
  return state;
}

}  // namespace ck::audit
