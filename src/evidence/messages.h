#pragma once
// Chinese texts the evidence checks show to the user, kept byte for byte. The cue words and
// patterns the rules match stay with the rules.

namespace ck::evidence::messages {

// Why a span that looks like a citation was not read as one: the reasons joined by
// kReasonJoiner, then kNotReadAsCitation.
inline constexpr const char* kReasonJoiner = "；";
inline constexpr const char* kNotReadAsCitation = "，未被识别为引用";

// Reasons about an author-year citation.
inline constexpr const char* kAuthorBeyondLatin1 = "作者名含 Latin-1 以外的字母";
inline constexpr const char* kAuthorNonAsciiCapital = "作者名以非 ASCII 大写字母开头";
inline constexpr const char* kYearLetterSuffix = "年份带字母后缀（如 2019a）";
inline constexpr const char* kYearFullWidth = "年份用了全角数字";
inline constexpr const char* kAuthorChinese = "作者名为中文";
inline constexpr const char* kAuthorFollowedByDeng = "作者名后接“等”";
inline constexpr const char* kAuthorNoLatinLetter = "作者名没有拉丁字母";
inline constexpr const char* kFullWidthCommaInParens = "括号内用了全角逗号或顿号";
inline constexpr const char* kNoCommaInParens = "括号内作者与年份之间没有逗号";

// Reasons about a numbered citation.
inline constexpr const char* kYearInBrackets = "方括号内是年份（作者—年份引用要用圆括号）";
inline constexpr const char* kNoReferenceHeading =
    "没有找到单独成行的参考文献标题（References 或 参考文献）";
inline constexpr const char* kNoNumberedReferences = "参考文献表没有 [n] 或 n) 编号的条目";
inline constexpr const char* kOddBracketSigns = "方括号编号中有空格或全角符号";
inline constexpr const char* kBadNumberRange = "编号范围倒序或超过 81 个";
// "参考文献表中没有第 {n、m…} 条".
inline constexpr const char* kMissingReferencesHead = "参考文献表中没有第 ";
inline constexpr const char* kMissingReferencesSeparator = "、";
inline constexpr const char* kMissingReferencesTail = " 条";
inline constexpr const char* kSuperscriptDigits = "上标数字";

}  // namespace ck::evidence::messages
