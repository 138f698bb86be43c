/*
 * Supplies the wording of the command line as UTF-8 literals, most of them fragments to be joined
 * around runtime values. A Head goes before its value and a Tail after it, so the spaces and
 * full-width punctuation at their edges are part of the layout. The synopsis, the help body and
 * the hint end their own lines; the error, progress and totals fragments carry no newline, which
 * leaves the line ending to the code that joins them.
 */
#pragma once
// Chinese texts of the command line, kept byte for byte.

namespace ck::server::messages {

inline constexpr const char* kCliUsage =
    "用法 / Usage: corvane-kelvo audit FILE... [--format json|csv|md|html] [--out DIR|-]\n"
    "                                [--ai-endpoint URL --ai-model MODEL] [--with-demo]\n"
    "             corvane-kelvo              (不带参数：启动桌面应用 / no arguments: start the "
    "app)\n";

// Opens with a newline, so it stands one blank line below kCliUsage when printed after it. The
// default format and the exit codes repeat AuditCommand::format and the kExit constants in prose;
// nothing ties them together at compile time, so a change there must be made here too.
inline constexpr const char* kCliHelpBody =
    "\n"
    "audit 在命令行中批量核验文稿的引用：与桌面应用使用同一套核验流程、同一批文献库\n"
    "（你的自定义文献库、检测到的 Zotero 文献库）和同样的设置，但不启动本地服务和窗口，\n"
    "可以与正在运行的应用同时使用。\n"
    "\n"
    "  FILE...              要核验的文稿：PDF（.pdf）、Word（.docx）、文本（.txt、.md），\n"
    "                       或参考点列表（.json，含 reference_points "
    "字段，与拖入窗口的格式相同）。\n"
    "  --format FMT         报告格式：json（默认）、csv、md、html。\n"
    "  --out DIR            "
    "报告写入的文件夹，默认当前文件夹，不存在时自动创建。每个文稿一份报告，\n"
    "                       以文稿名加格式扩展名命名（paper.pdf → paper.csv）；已有的同名报告会被\n"
    "                       替换，文稿本身从不会被覆盖（会改名为 paper.report.json 之类）。\n"
    "  --out -              把报告写到标准输出（只能核验一个文稿）。\n"
    "  --with-demo          同时对照内置的演示文献库（默认不用，只对照你自己的文献）。\n"
    "  --ai-endpoint URL    再请 OpenAI 兼容的模型逐条复核引用：URL 为 chat/completions "
    "接口地址，\n"
    "  --ai-model MODEL     两项须同时给出。API 密钥只从环境变量 CORVANE_KELVO_AI_KEY 读取，\n"
    "                       不会被打印，也不会写入报告。\n"
    "  -h, --help           显示本说明。\n"
    "\n"
    "每个文稿核验完成后，在标准错误输出一行进度（引用数与 PASS / REVIEW / FAIL "
    "计数，或失败原因），\n"
    "最后一行是总计和报告的位置；除 --out - 外，标准输出保持为空。\n"
    "\n"
    "退出码：\n"
    "  0  所有文稿的所有引用均为 PASS\n"
    "  1  有引用为 REVIEW 或 FAIL，有文稿未检测到引用，或有文稿无法读取（其余文稿照常核验）\n"
    "  2  用法错误：未知选项、缺少参数、没有文稿、格式不支持、文件不存在或类型不支持；\n"
    "     此时不会开始任何核验\n"
    "\n"
    "示例：\n"
    "  corvane-kelvo audit ~/papers/*.pdf --format csv --out reports/\n"
    "  CORVANE_KELVO_AI_KEY=sk-... corvane-kelvo audit thesis.docx --format md \\\n"
    "      --ai-endpoint https://api.example.com/v1/chat/completions --ai-model my-model\n";

// Usage errors: "corvane-kelvo：{what}", the synopsis, then the hint.
inline constexpr const char* kCliErrorHead = "corvane-kelvo：";
inline constexpr const char* kCliHelpHint = "运行 corvane-kelvo --help 查看完整说明。\n";
// The trailing space sets off the word added after it: `foo` gives "未知的命令或选项 foo".
inline constexpr const char* kCliUnknownCommand = "未知的命令或选项 ";
inline constexpr const char* kCliUnknownOption = "未知选项 ";
inline constexpr const char* kCliMissingValue = "缺少取值：";
inline constexpr const char* kCliNoFiles = "没有给出要核验的文稿";
// "不支持的报告格式 {name}（可选 json、csv、md、html）".
inline constexpr const char* kCliBadFormatHead = "不支持的报告格式 ";
// The four names also stand in kCliUsage and kCliHelpBody, so a new format means editing three
// texts.
inline constexpr const char* kCliBadFormatTail = "（可选 json、csv、md、html）";
inline constexpr const char* kCliAiPair = "--ai-endpoint 和 --ai-model 须同时给出";
inline constexpr const char* kCliAiNoKey =
    "已要求 AI 复核，但未设置环境变量 CORVANE_KELVO_AI_KEY（API 密钥只从这里读取）";
inline constexpr const char* kCliKeyNotAnArgument =
    "API 密钥不能写在命令行参数里：请设置环境变量 CORVANE_KELVO_AI_KEY";
// Two JSON reports written one after the other would not form one valid JSON document.
inline constexpr const char* kCliStdoutOneFile = "--out - 只能用于一个文稿";
inline constexpr const char* kCliFileMissing = "找不到文件 ";
inline constexpr const char* kCliNotAFile = "不是文件 ";
// "{folder} 是文件夹：请给出其中的文稿，例如 {folder}/*.pdf".
inline constexpr const char* kCliFolderHead = " 是文件夹：请给出其中的文稿，例如 ";
inline constexpr const char* kCliFolderTail = "/*.pdf";
// "不支持的文件类型 {path}（支持 .pdf、.docx、.txt、.md、.json）".
inline constexpr const char* kCliBadTypeHead = "不支持的文件类型 ";
inline constexpr const char* kCliBadTypeTail = "（支持 .pdf、.docx、.txt、.md、.json）";
inline constexpr const char* kCliOutNotFolder = "--out 不是文件夹：";
inline constexpr const char* kCliOutUnusable = "无法创建报告文件夹 ";

// Progress: "[{i}/{n}] {name}: {count} 条引用，PASS {g} · REVIEW {y} · FAIL {r}".
inline constexpr const char* kCliCitationsHead = "条引用，";
inline constexpr const char* kCliNoCitations = "未检测到引用";
inline constexpr const char* kCliFailedHead = "无法核验：";
inline constexpr const char* kCliNoReport = "任务没有留下报告";
inline constexpr const char* kCliAiHead = "；AI 复核：";
inline constexpr const char* kCliWriteFailed = "；报告写入失败：";
// Once, when nothing could have matched.
inline constexpr const char* kCliEmptyLibraries =
    "提示：没有可对照的文献（自定义文献库为空，也没有找到 Zotero 文献库），所以引用都判为 FAIL。"
    "请先在应用中把引用的 PDF 加入文献库，或加 --with-demo 用演示文献库试一试。";
// Totals: "完成：{n} 个文稿，{ok} 个已核验，{bad} 个未能核验；共 {c} 条引用，PASS … 。报告在
// {dir}".
inline constexpr const char* kCliDoneHead = "完成：";
// The edge spaces set off the numbers: 3 files, 2 audited and 1 not, read "完成：3 个文稿，2 个已核验，1
// 个未能核验；共 " up to the citation count.
inline constexpr const char* kCliDocuments = " 个文稿，";
inline constexpr const char* kCliAudited = " 个已核验，";
inline constexpr const char* kCliNotAudited = " 个未能核验；共 ";
// This and the next two are alternative endings of the totals line. Each starts with the full stop
// that closes the counts, so one of them is joined, not several.
inline constexpr const char* kCliReportsIn = "。报告在 ";
inline constexpr const char* kCliReportsOnStdout = "。报告已写到标准输出";
inline constexpr const char* kCliNoReportsWritten = "。没有写出报告";

}  // namespace ck::server::messages
