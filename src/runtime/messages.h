#pragma once
// Chinese texts the runtime shows to the user, kept byte for byte.

namespace ck::runtime::messages {

// A job's error when its body threw something that is not a std::exception.
inline constexpr const char* kUnknownError = "未知错误";

}  // namespace ck::runtime::messages
