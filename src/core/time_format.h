#pragma once
// Clock and the local time stamps the system writes.
#include <string>

namespace ck::core {

// Wall-clock time as fractional Unix seconds.
double now_unix();

// Local time "%Y-%m-%dT%H:%M:%S+08:00" ("+08:00" is fixed text, whatever the zone).
std::string local_iso_timestamp(double unix_seconds);
// Local time "%Y%m%d%H%M%S".
std::string local_compact_timestamp(double unix_seconds);
// Local time for the request log: "14/Dec/2025 09:05:31".
std::string local_log_timestamp(double unix_seconds);

}  // namespace ck::core
