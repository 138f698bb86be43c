#pragma once
// Conversions between UTF-8 bytes and UTF-32 code points, and the decoders for outside bytes.
#include <optional>
#include <string>
#include <string_view>

namespace ck::core {

// Lenient: each invalid UTF-8 sequence becomes U+FFFD.
std::u32string to_u32(std::string_view utf8);
// Surrogates and values above U+10FFFF are written as U+FFFD.
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t c);

bool is_valid_utf8(std::string_view bytes);

// Strict UTF-8 if the bytes are valid, else GBK with U+FFFD for every undecodable sequence.
// Returns UTF-8 text. A byte-order mark is kept as U+FEFF.
std::string decode_utf8_else_gbk(std::string_view bytes);
// The same, keeping the bytes themselves (no copy) when they are UTF-8.
std::string decode_utf8_else_gbk(std::string&& bytes);

// Number of code points in UTF-8 text (invalid sequences count one each).
std::size_t code_point_count(std::string_view utf8);

}  // namespace ck::core
