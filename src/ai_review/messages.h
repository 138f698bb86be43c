#pragma once
// Chinese texts the AI review shows to the user, kept byte for byte. The review prompt and
// the verdict words read from replies stay with the code that uses them: they are sent to or
// read from the model, not shown.

namespace ck::ai_review::messages {

// HTTP client failures.
inline constexpr const char* kHttpClientInitFailed = "无法初始化 HTTP 客户端";
// "无法识别的接口地址：{url}（需以 http:// 或 https:// 开头）".
inline constexpr const char* kUnknownUrlHead = "无法识别的接口地址：";
inline constexpr const char* kUnknownUrlTail = "（需以 http:// 或 https:// 开头）";
// "不支持的接口协议：{scheme}（仅支持 http 和 https）".
inline constexpr const char* kUnsupportedSchemeHead = "不支持的接口协议：";
inline constexpr const char* kUnsupportedSchemeTail = "（仅支持 http 和 https）";

// The public state's message: review off, on without a key, on and configured.
inline constexpr const char* kReviewDisabled =
    "外部 AI 语义复核默认关闭；当前报告仅使用本地解析与证据池匹配。";
inline constexpr const char* kReviewMissingKey =
    "AI 语义复核已开启，但未收到 API Key；本次未调用外部模型。";
inline constexpr const char* kReviewConfigured =
    "AI 语义复核已启用；仅发送单条引用、局部上下文和证据片段，不写入 API Key。";

// Provider settings and the model list.
inline constexpr const char* kCustomProviderNeedsEndpoint = "自定义 provider 需要填写接口地址";
inline constexpr const char* kCustomProviderNeedsChatEndpoint =
    "自定义 provider 需要填写 Chat Endpoint";
inline constexpr const char* kUnsupportedProvider = "不支持的 AI provider";
inline constexpr const char* kBodyNotObject = "请求体不是 JSON 对象";
inline constexpr const char* kApiKeyRequired = "请填写 API Key 后再获取模型";
// Followed by "HTTP {status}" or the transport's error.
inline constexpr const char* kModelListFailed = "模型列表读取失败：";
inline constexpr const char* kModelListNotJson = "模型列表不是有效 JSON";

// A review reply that cannot be used.
inline constexpr const char* kReplyEmpty = "AI 返回为空";
inline constexpr const char* kReplyNotJson = "AI 返回不是 JSON";
inline constexpr const char* kReplyNotObject = "AI 返回的 JSON 不是对象";
inline constexpr const char* kPointNotObject = "引用记录不是对象";
// Followed by "HTTP {status}" or the transport's error.
inline constexpr const char* kReviewFailed = "AI 语义复核失败：";
inline constexpr const char* kReviewBadFormat = "AI 语义复核返回格式异常";

// Detail of a dimension the reply judged without saying why.
inline constexpr const char* kDimensionReviewed = "AI 已复核该维度。";
// Risk tag of every reviewed point.
inline constexpr const char* kReviewTag = "AI 语义复核";
// Progress "正在调用 AI 语义复核 {i}/{total}...".
inline constexpr const char* kReviewProgressHead = "正在调用 AI 语义复核 ";
inline constexpr const char* kReviewProgressTail = "...";
// "AI 语义复核完成：已复核 {reviewed}/{total} 条引用；API Key 未写入报告。".
inline constexpr const char* kReviewDoneHead = "AI 语义复核完成：已复核 ";
inline constexpr const char* kReviewDoneTail = " 条引用；API Key 未写入报告。";

}  // namespace ck::ai_review::messages
