#pragma once
// Plain-text files in UTF-8 or GBK.
#include <filesystem>
#include <string>

namespace ck::intake {

// The file's text as UTF-8: strict UTF-8 when the bytes are valid, otherwise GBK with U+FFFD
// for each undecodable sequence. A byte-order mark stays as U+FEFF; line breaks are untouched.
// Throws std::system_error when the file cannot be read.
std::string _read_text_file(const std::filesystem::path& path);

}  // namespace ck::intake
