#pragma once
// Strict RFC 4648 base64 (standard alphabet, correct padding, no whitespace).
#include <optional>
#include <string>
#include <string_view>

namespace ck::core {

std::optional<std::string> base64_decode_strict(std::string_view text);
std::string base64_encode(std::string_view bytes);
// Everything after the first comma when there is one (a data-URL header is cut), else the text.
std::string_view strip_data_url_header(std::string_view text);

}  // namespace ck::core
