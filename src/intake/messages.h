#pragma once
// Chinese texts intake shows to the user, kept byte for byte.

namespace ck::intake::messages {

// A DOCX whose archive or document part cannot be read (or is over the size limit).
inline constexpr const char* kDocxUnreadable = "DOCX 文件无法读取";
// A DOCX whose document part is not well-formed XML.
inline constexpr const char* kDocxMalformed = "DOCX 文档结构无效";

}  // namespace ck::intake::messages
