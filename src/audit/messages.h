#pragma once
// Chinese texts the audit shows to the user, kept byte for byte. The canned review of the
// built-in demo paper (demo_review.cpp) is sample report content and stays with it.

namespace ck::audit::messages {

// Document titles when the request names none.
inline constexpr const char* kDefaultPaperTitle = "用户上传论文（本地 PDF 匹配演示）";
inline constexpr const char* kTextTitle = "用户上传文本（本地 PDF 匹配演示）";

// Request errors.
inline constexpr const char* kMissingReferencePoints = "缺少 reference_points 字段";
inline constexpr const char* kReferencePointsNotList = "reference_points 必须是引用点的列表";
inline constexpr const char* kBadScale = "scale 应为 1 到 3 之间的数字";
inline constexpr const char* kBadUseDemoLibrary = "use_demo_library 应为 true 或 false";
inline constexpr const char* kBadExportFormat =
    "不支持的导出格式：format 应为 json、csv、md 或 html（不填即为 json）";
inline constexpr const char* kMissingPdfData = "缺少 PDF 文件数据";
inline constexpr const char* kMissingDocxData = "缺少 DOCX 文件数据";

// No citations found: one of the heads, then kCitationHelp.
inline constexpr const char* kNoCitationsInText = "未在文本中检测到引用";
inline constexpr const char* kNoCitationsInPdf = "未在 PDF 文本中检测到引用";
inline constexpr const char* kNoCitationsInDocx = "未在 DOCX 中检测到引用";
inline constexpr const char* kCitationHelp =
    "（支持 Author-Year、[1] 或 1) 数字编号制；建议保留文末 References 列表）";

// "{head}{n} 条引用": the count of citations found, by where they came from.
inline constexpr const char* kExtractedHead = "提取到 ";
inline constexpr const char* kExtractedFromPdfHead = "从 PDF 提取到 ";
inline constexpr const char* kExtractedFromDocxHead = "从 Word 文稿提取到 ";
inline constexpr const char* kCitationsTail = " 条引用";

// Document jobs: titles and the first progress line of an upload.
inline constexpr const char* kPdfUploadTitle = "用户上传 PDF";
inline constexpr const char* kDocxUploadTitle = "用户上传 DOCX";
inline constexpr const char* kPdfReceived = "PDF 已接收，正在后台解析...";
inline constexpr const char* kDocxReceived = "Word 文稿已接收，正在后台解析...";

// Document jobs' failures: the progress line and the error's prefix.
inline constexpr const char* kPdfUploadFailed = "PDF 论文解析失败";
inline constexpr const char* kPdfUploadErrorPrefix = "PDF 解析失败：";
inline constexpr const char* kDocxUploadFailed = "Word 文稿解析失败";
inline constexpr const char* kDocxUploadErrorPrefix = "DOCX 解析失败：";
inline constexpr const char* kDropFailed = "拖拽文件解析失败";
inline constexpr const char* kDropErrorPrefix = "拖拽文件解析失败：";

// Document jobs' progress.
inline constexpr const char* kReceivingPdf = "正在接收 PDF 论文...";
inline constexpr const char* kReceivingDocx = "正在接收 Word 文稿...";
inline constexpr const char* kReadingDocx = "正在读取 Word 文稿文本...";
// "正在读取拖拽文件：{name}".
inline constexpr const char* kReadingDroppedHead = "正在读取拖拽文件：";
// "{head}{page}/{pages} 页" while a PDF's text is read.
inline constexpr const char* kReadingUploadedPdfHead = "读取上传 PDF 第 ";
inline constexpr const char* kReadingDroppedPdfHead = "读取拖拽 PDF 第 ";
inline constexpr const char* kPageTail = " 页";

// Document jobs' errors.
inline constexpr const char* kUploadFileNotObject = "上传的 file 不是对象";
inline constexpr const char* kUploadDataNotText = "上传的 data_base64 不是文本";
inline constexpr const char* kUploadNameNotText = "上传的 name 不是文本";
inline constexpr const char* kPdfUndecodable = "PDF 数据无法解码";
inline constexpr const char* kDocxUndecodable = "DOCX 数据无法解码";
inline constexpr const char* kNotAPdf = "不是有效的 PDF 文件";
inline constexpr const char* kNotADocx = "不是有效的 DOCX 文件";
inline constexpr const char* kJsonMissingReferencePoints = "JSON 缺少 reference_points 字段";
inline constexpr const char* kUnsupportedDropKind = "仅支持 .json / .txt / .md / .docx / .pdf";
inline constexpr const char* kDropTargetUnreadable = "拖拽目标不是可读取文件";
// Followed by the file's path.
inline constexpr const char* kTempWriteFailed = "无法写入临时文件 ";
// Size limits: "{head}{limit}MB{tail}".
inline constexpr const char* kPdfTooLargeHead = "PDF 超过 ";
inline constexpr const char* kPdfTooLargeTail = "，演示版请使用较小文件";
inline constexpr const char* kDocxTooLargeHead = "DOCX 超过 ";
inline constexpr const char* kFileTooLargeHead = "文件超过";

// Audit job: failure, and its progress lines.
inline constexpr const char* kAuditFailed = "分析遇到异常，可打开内置 demo 报告继续演示";
inline constexpr const char* kAuditErrorPrefix = "管线异常：";
inline constexpr const char* kMatchingLocalPdfs = "正在匹配本地文献 PDF...";
// "匹配文献 PDF... {i}/{total}".
inline constexpr const char* kMatchingPointHead = "匹配文献 PDF... ";
// "读取 {file} 第 {page}/{pages} 页 · 引用 {i}/{total}".
inline constexpr const char* kReadingPdfHead = "读取 ";
inline constexpr const char* kReadingPdfPage = " 第 ";
inline constexpr const char* kReadingPdfPoint = " 页 · 引用 ";
// "已处理引用 {i}/{total}，匹配到 {n} 条本地证据".
inline constexpr const char* kProcessedHead = "已处理引用 ";
inline constexpr const char* kProcessedMatched = "，匹配到 ";
inline constexpr const char* kProcessedTail = " 条本地证据";
inline constexpr const char* kApplyingDemoReview = "正在套用 AI 接入模式演示样张...";
inline constexpr const char* kGeneratingReport = "正在生成审验报告...";
inline constexpr const char* kReportReady = "审验报告已生成";
// The job summary "{g} PASS · {y} REVIEW · {r} FAIL · {total} 总引用".
inline constexpr const char* kSummaryPass = " PASS · ";
inline constexpr const char* kSummaryReview = " REVIEW · ";
inline constexpr const char* kSummaryFail = " FAIL · ";
inline constexpr const char* kSummaryTotal = " 总引用";

// Grades of a point by the evidence found: detail, risk tags, fix.
inline constexpr const char* kDemoLibraryMatched = "合成演示 PDF 库已匹配";
inline constexpr const char* kDemoLibraryTag = "合成演示库匹配";
// "Zotero 快速索引命中：已读取前 {n} 页作为候选线索，需补充完整 PDF 复核后采信".
inline constexpr const char* kZoteroQuickHitHead = "Zotero 快速索引命中：已读取前 ";
inline constexpr const char* kZoteroQuickHitTail = " 页作为候选线索，需补充完整 PDF 复核后采信";
inline constexpr const char* kZoteroQuickCandidateTag = "Zotero 快速索引候选";
inline constexpr const char* kNeedsFullPdfTag = "需完整 PDF 复核";
inline constexpr const char* kZoteroQuickFix =
    "Zotero 仅快速命中候选，请用“添加 PDF”导入完整原文后重新审计";
inline constexpr const char* kCustomLibraryMatched = "自定义 PDF 库已匹配";
inline constexpr const char* kCustomLibraryTag = "自定义库匹配";
inline constexpr const char* kZoteroLibraryMatched = "Zotero PDF 库已匹配";
inline constexpr const char* kZoteroLibraryTag = "Zotero 库匹配";
inline constexpr const char* kPageScanOnly = "仅匹配到页面扫描证据（非完整 PDF）";
inline constexpr const char* kPageScanTag = "仅页面扫描证据";
inline constexpr const char* kPageScanFix = "文献仅匹配到页面扫描证据，建议获取完整 PDF";
// "当前匹配池 {total} 篇（合成演示 {demo} + 自定义 {custom}），未找到匹配 PDF".
inline constexpr const char* kNoMatchPoolHead = "当前匹配池 ";
inline constexpr const char* kNoMatchPoolDemo = " 篇（合成演示 ";
inline constexpr const char* kNoMatchPoolCustom = " + 自定义 ";
inline constexpr const char* kNoMatchPoolTail = "），未找到匹配 PDF";
inline constexpr const char* kNoMatchTag = "未匹配到 PDF";
inline constexpr const char* kNoMatchFix = "可将该文献 PDF 添加到自定义 PDF 库后重新分析";
// The extracted text of a page-scan match: "[页面扫描证据：{file}]".
inline constexpr const char* kPageScanTextHead = "[页面扫描证据：";
inline constexpr const char* kPageScanTextTail = "]";

// Demo review errors.
// Followed by the point's id as JSON.
inline constexpr const char* kDemoUnknownPointId = "演示样张无法识别引用编号：";
inline constexpr const char* kPointNotObject = "引用记录不是对象";

// Why a library document naming the cited work was not taken as its evidence.
// "首页未出现引用作者“{author}”".
inline constexpr const char* kAuthorNotOnFirstPageHead = "首页未出现引用作者“";
inline constexpr const char* kAuthorNotOnFirstPageTail = "”";
// "年份不符：引用为 {cited}，PDF 为 {pdf}".
inline constexpr const char* kYearMismatchHead = "年份不符：引用为 ";
inline constexpr const char* kYearMismatchPdf = "，PDF 为 ";
// Followed by the cited year.
inline constexpr const char* kYearNotOnFirstPage = "首页未出现引用年份 ";
inline constexpr const char* kNoAuthorYearToMatch =
    "内容与引用相符，但文件名与库索引未给出作者和年份，自动匹配未采信";

// Saved reports: why a file of the reports folder is not listed.
inline constexpr const char* kSavedReportUnreadable = "文件无法读取";
inline constexpr const char* kSavedReportDamaged = "文件已损坏（不是完整的 JSON）";
inline constexpr const char* kSavedReportForeign = "不是本程序保存的核验报告";
inline constexpr const char* kSavedReportNameMismatch = "文件名与其中的报告编号不一致";
inline constexpr const char* kSavedReportBadName = "文件名不是报告编号";
inline constexpr const char* kSavedReportUnfinished = "未写完的临时文件（保存时被中断）";
// Saved reports: the routes' answers.
inline constexpr const char* kSavedReportNotFound =
    "没有找到这份已保存的报告：它可能已被删除，或文件已损坏。";
inline constexpr const char* kSavedReportBadId =
    "报告编号无效：只能由数字 0–9 和小写字母 a–f 组成。";
inline constexpr const char* kDeleteIdsMissing = "请求缺少 ids：请给出要删除的报告编号列表。";
inline constexpr const char* kDeleteIdsNotList = "ids 必须是报告编号（文本）的列表。";
inline constexpr const char* kCompareWithMissing = "请用 with 参数给出要比较的另一份报告的编号。";
// Comparison of two saved audits: "3 处引用有变化：A（REVIEW → PASS）；B（…）；C（…） 等；新增 1
// 处引用".
inline constexpr const char* kCitationsChangedHead = " 处引用有变化：";
inline constexpr const char* kCitationsChangedMore = " 等";
inline constexpr const char* kNoCitationChanged = "没有引用的评级或原文支持发生变化";
inline constexpr const char* kCitationsAddedHead = "；新增 ";
inline constexpr const char* kCitationsRemovedHead = "；移除 ";
inline constexpr const char* kCitationsCountTail = " 处引用";
inline constexpr const char* kSupportWord = "原文支持 ";
inline constexpr const char* kUnknownState = "无";

}  // namespace ck::audit::messages
