#pragma once
// SHA-256, random version-4 UUIDs.
#include <string>
#include <string_view>

namespace ck::core {

std::string sha256_hex(std::string_view bytes);  // 64 lower-case hex digits
std::string uuid4();                             // "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"
std::string uuid4_hex();                         // the same 32 hex digits without hyphens

}  // namespace ck::core
