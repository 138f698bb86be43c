#pragma once
// Chinese texts the libraries show to the user, kept byte for byte.

namespace ck::libraries::messages {

// Library add: an upload is rejected; each follows "{file name}".
inline constexpr const char* kPdfUndecodable = ": PDF 数据无法解码";
inline constexpr const char* kNotAPdf = ": 不是有效的 PDF 文件";
// "{file name}: PDF 超过 {limit}，演示版请分批添加较小文件".
inline constexpr const char* kPdfTooLargeHead = ": PDF 超过 ";
inline constexpr const char* kPdfTooLargeTail = "，演示版请分批添加较小文件";

// Library add: request errors. "一次最多添加 {limit} 个 PDF，请分批添加".
inline constexpr const char* kMissingPdfFiles = "缺少 PDF 文件";
inline constexpr const char* kTooManyFilesHead = "一次最多添加 ";
inline constexpr const char* kTooManyFilesTail = " 个 PDF，请分批添加";
inline constexpr const char* kNoIndexablePdf = "没有可索引的 PDF 文件";
// A custom index entry that is not a JSON object.
inline constexpr const char* kIndexEntryNotObject = "索引条目不是对象";

// Library add job: title, failure, and its progress lines.
inline constexpr const char* kLibraryAddTitle = "自定义 PDF 库索引";
inline constexpr const char* kLibraryAddFailed = "自定义 PDF 库索引失败";
inline constexpr const char* kLibraryAddErrorPrefix = "库索引异常：";
// "准备索引 {n} 个 PDF...".
inline constexpr const char* kPrepareIndexHead = "准备索引 ";
inline constexpr const char* kPrepareIndexTail = " 个 PDF...";
// "索引 {file} 第 {page}/{pages} 页 · PDF {pos}/{total}".
inline constexpr const char* kIndexPageHead = "索引 ";
inline constexpr const char* kIndexPagePage = " 第 ";
inline constexpr const char* kIndexPagePdf = " 页 · PDF ";
// "已处理 {i}/{total} 个 PDF".
inline constexpr const char* kProcessedHead = "已处理 ";
inline constexpr const char* kProcessedTail = " 个 PDF";
inline constexpr const char* kLibraryUpdated = "自定义 PDF 库已更新";
// Job summaries: "{head}{added} 篇，更新 {updated} 篇，失败 {failed} 篇".
inline constexpr const char* kCustomSummaryHead = "自定义库：新增 ";
inline constexpr const char* kZoteroSummaryHead = "Zotero PDF 库：新增 ";
inline constexpr const char* kSummaryUpdated = " 篇，更新 ";
inline constexpr const char* kSummaryFailed = " 篇，失败 ";
inline constexpr const char* kSummaryTail = " 篇";

// A damaged custom index: "无法备份损坏的索引文件 {file}：{reason}" when it cannot be kept,
// else the console line "⚠️ 自定义库索引 {file} 无法解析，已另存为 {backup}".
inline constexpr const char* kIndexBackupFailedHead = "无法备份损坏的索引文件 ";
inline constexpr const char* kIndexBackupFailedSeparator = "：";
inline constexpr const char* kIndexDamagedHead = "⚠️ 自定义库索引 ";
inline constexpr const char* kIndexDamagedKept = " 无法解析，已另存为 ";

// Zotero import job: title, failure, and its progress lines.
inline constexpr const char* kZoteroImportTitle = "Zotero PDF 库索引";
inline constexpr const char* kZoteroImportFailed = "Zotero PDF 库索引失败";
inline constexpr const char* kZoteroImportErrorPrefix = "Zotero 索引异常：";
inline constexpr const char* kZoteroPreparing = "准备读取 Zotero PDF 库...";
inline constexpr const char* kZoteroListing = "正在读取 Zotero PDF 列表...";
// "已索引 Zotero PDF {i}/{total}".
inline constexpr const char* kZoteroIndexedHead = "已索引 Zotero PDF ";
inline constexpr const char* kZoteroImported = "Zotero PDF 库已纳入匹配池";
inline constexpr const char* kZoteroNoPdfAttachments = "未在 Zotero 中找到可读取的 PDF 附件";
// Follows "{file name}" of an attachment whose file is gone.
inline constexpr const char* kZoteroPdfMissing = ": Zotero PDF 不存在";

// Startup banner: "📚 Zotero 已连接 — {n} 个存储项", or the two lines when it is not found,
// the second "   搜索路径：{data dir}/zotero.sqlite".
inline constexpr const char* kZoteroConnectedHead = "📚 Zotero 已连接 — ";
inline constexpr const char* kZoteroConnectedTail = " 个存储项";
inline constexpr const char* kZoteroNotFound =
    "⚠️  未检测到 Zotero — PDF 直读不可用，判定精度受限";
inline constexpr const char* kZoteroSearchPathHead = "   搜索路径：";

// POST /api/library/apply-metadata: refusals of the request, then why an entry was left as it was.
inline constexpr const char* kMetadataBodyNotObject = "请求内容应为 JSON 对象";
inline constexpr const char* kMetadataNoTargets =
    "请给出要识别的条目：ids（条目 id 的列表）或 all: true";
inline constexpr const char* kMetadataBothTargets = "ids 与 all 只能给出其中一个";
inline constexpr const char* kMetadataIdsEmpty = "ids 不能为空：请至少选择一个条目";
inline constexpr const char* kMetadataIdsNotTexts = "ids 应为条目 id（非空文本）的列表";
inline constexpr const char* kMetadataAllNotTrue = "all 只能是 true";
inline constexpr const char* kMetadataUnknownId = "未找到条目：";
inline constexpr const char* kMetadataZoteroEntry =
    "Zotero 条目没有存放在库中的 PDF，请在 Zotero 中修改";
inline constexpr const char* kMetadataNoStoredPdf = "库中存放的 PDF 不见了";
inline constexpr const char* kMetadataNoText = "PDF 没有文字层，读不出题录";
inline constexpr const char* kMetadataNothingRead = "没有从 PDF 内容中读到题名、作者、年份或 DOI";
// The job of {"all": true}: title, failure, progress lines and summary
// "已识别 {read} 篇，更新 {updated} 篇，未能识别 {failed} 篇".
inline constexpr const char* kMetadataJobTitle = "从 PDF 内容识别题录";
inline constexpr const char* kMetadataJobFailed = "从 PDF 内容识别题录失败";
inline constexpr const char* kMetadataJobErrorPrefix = "识别题录异常：";
inline constexpr const char* kMetadataJobPrepare = "准备读取库中的 PDF...";
inline constexpr const char* kMetadataJobReadHead = "已读取 ";
inline constexpr const char* kMetadataJobReadTail = " 篇 PDF";
inline constexpr const char* kMetadataJobDone = "题录识别完成";
inline constexpr const char* kMetadataSummaryHead = "已识别 ";
inline constexpr const char* kMetadataSummaryUpdated = " 篇，更新 ";
inline constexpr const char* kMetadataSummaryFailed = " 篇，未能识别 ";

}  // namespace ck::libraries::messages
