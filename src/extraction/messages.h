#pragma once
// Chinese texts the extraction records carry to the user, kept byte for byte.
#include <string_view>

namespace ck::extraction::messages {

// Detail of a dimension that waits for a review.
inline constexpr std::string_view kUnverifiedDetail = "需语义复核（演示版保留人工审读入口）";

// Who verified a report built by the local matching.
inline constexpr std::string_view kSystemVerifier = "系统自动验证";

// A reference point that cannot be read.
inline constexpr const char* kPointNotObject = "引用点不是 JSON 对象";
inline constexpr const char* kPointMissingId = "引用点缺少 id 字段";
inline constexpr const char* kCitationKeysNotList = "citation_keys 必须是文本列表";
inline constexpr const char* kCitationKeysFirstNotText = "citation_keys 的第一个元素必须是文本";
inline constexpr const char* kZoteroKeyNotText = "zotero_key 必须是文本";

// The summary verdict: "本地匹配完成：{green} 条可采信 / PASS · {yellow} 条需复核 / REVIEW ·
// {red} 条高风险 / FAIL · {total} 条总引用".
inline constexpr const char* kVerdictHead = "本地匹配完成：";
inline constexpr const char* kVerdictGreen = " 条可采信 / PASS · ";
inline constexpr const char* kVerdictYellow = " 条需复核 / REVIEW · ";
inline constexpr const char* kVerdictRed = " 条高风险 / FAIL · ";
inline constexpr const char* kVerdictTotal = " 条总引用";

}  // namespace ck::extraction::messages
