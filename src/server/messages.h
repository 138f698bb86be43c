#pragma once
// Chinese texts the server shows to the user (answers, console lines, window texts), kept byte
// for byte.

namespace ck::server::messages {

// Refusals of a request from another host name or another page's origin.
inline constexpr const char* kForeignHostMessage = "拒绝访问：请求的主机名不是本机服务地址。";
inline constexpr const char* kForeignOriginMessage = "拒绝访问：不接受其他网页发来的请求。";
inline constexpr const char* kBadContentLength = "请求头 Content-Length 无效：应为非负整数";
// "请求体超过 {limit}，演示版请分批上传 PDF".
inline constexpr const char* kBodyTooLargeHead = "请求体超过 ";
inline constexpr const char* kBodyTooLargeTail = "，演示版请分批上传 PDF";

// Static files: the error page's title and detail, and its link home.
inline constexpr const char* kFileNotFound = "文件未找到";
inline constexpr const char* kFileNotFoundDetail = "请确认路径正确。";
inline constexpr const char* kAccessDenied = "访问被拒绝";
inline constexpr const char* kOutsideProjectDetail = "禁止访问项目目录外的文件。";
inline constexpr const char* kNoReadPermissionDetail = "无权限读取该文件。";
inline constexpr const char* kBackHomeLink = "  <p><a href=\"/\">← 返回首页</a></p>\n";

// Console lines on standard error (printf formats).
// A request whose handler threw: peer, request line, error.
inline constexpr const char* kRequestFailedFormat =
    "----------------------------------------\n"
    "请求处理失败（来自 %s）：%s\n%s\n"
    "----------------------------------------\n";
inline constexpr const char* kAcceptFailedFormat = "接受连接失败：%s\n";

// Startup console lines.
// "❌ 端口 {first}-{last} 均被占用。请关闭其他本地服务后重试。".
inline constexpr const char* kAllPortsInUseHead = "❌ 端口 ";
inline constexpr const char* kAllPortsInUseTail = " 均被占用。请关闭其他本地服务后重试。";
// Followed by the error.
inline constexpr const char* kStartFailed = "❌ 本地服务启动失败：";
inline constexpr const char* kNoProgramFolder = "❌ 无法确定程序目录：";
// "❌ 无法进入资源目录 {folder}：{reason}".
inline constexpr const char* kNoResourceFolderHead = "❌ 无法进入资源目录 ";
inline constexpr const char* kNoResourceFolderSeparator = "：";
// "ℹ️  端口 {wanted} 已被占用，已切换到 {port}。".
inline constexpr const char* kPortSwitchedHead = "ℹ️  端口 ";
inline constexpr const char* kPortSwitchedMiddle = " 已被占用，已切换到 ";
inline constexpr const char* kPortSwitchedTail = "。";
// Without a desktop window: "🌐 本地服务已就绪：http://{host}:{port}/", then the hint.
inline constexpr const char* kServiceReadyHead = "🌐 本地服务已就绪：http://";
inline constexpr const char* kHeadlessHint =
    "   未打开桌面窗口：请在浏览器中打开上面的地址，按 Ctrl+C 停止服务。";
inline constexpr const char* kWindowClosedEarly =
    "⚠️  桌面窗口过早关闭，已保留本地服务并打开浏览器 fallback。";

// Native drop: the page's message when the drop carries no file path, and the console line
// when the bridge cannot be set up (followed by the error).
inline constexpr const char* kDropWithoutPath = "macOS 没有提供拖拽文件路径，请点“选择文稿”上传。";
inline constexpr const char* kDropBridgeFailed = "⚠️  原生拖拽桥接失败：";
// Opening an evidence PDF in the system's viewer from the desktop window: the page's messages.
inline constexpr const char* kOpenBadRequest = "无法打开 PDF：页面发来的请求不完整。";
inline constexpr const char* kOpenNotFound =
    "找不到这篇 PDF：审验结果可能已过期，或文件已从文献库删除。请重新审验后再试。";
inline constexpr const char* kOpenLaunchFailed = "无法用系统的 PDF 阅读器打开：";
inline constexpr const char* kOpenUnknownReason = "原因不明";

// Desktop window.
inline constexpr const char* kScriptFailed = "脚本执行失败";
inline constexpr const char* kWindowClosed = "窗口已关闭";
inline constexpr const char* kPageReloaded = "页面已重新加载";
// Console line "{what}失败：{error}" for a page handler that threw.
inline constexpr const char* kPageLoadHandler = "页面加载处理";
inline constexpr const char* kPageEventHandler = "页面事件处理";
inline constexpr const char* kHandlerFailed = "失败：";
// The save dialog of a report download.
inline constexpr const char* kSaveReportTitle = "保存审验报告";
inline constexpr const char* kSave = "保存";
inline constexpr const char* kCancel = "取消";

}  // namespace ck::server::messages
