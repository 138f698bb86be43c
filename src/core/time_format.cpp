/*
 * Reads the clock as fractional Unix seconds and turns such values into local-time text. The
 * formatters share one breakdown step that drops the fraction, so a stamp names the second already
 * begun.
 */
#include "core/time_format.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace ck::core {

double now_unix() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

namespace {

// Local wall-clock time of the whole second that holds unix_seconds.
std::tm local_time(double unix_seconds) {
  // The cast alone would round toward zero: -0.5 belongs to second -1, not 0.
  const std::time_t t = static_cast<std::time_t>(std::floor(unix_seconds));
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string format_local(double unix_seconds, const char* format) {
  const std::tm tm = local_time(unix_seconds);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
  return std::string(buf, n);
}

}  // namespace

std::string local_iso_timestamp(double unix_seconds) {
  return format_local(unix_seconds, "%Y-%m-%dT%H:%M:%S") + "+08:00";
}

std::string local_compact_timestamp(double unix_seconds) {
  return format_local(unix_seconds, "%Y%m%d%H%M%S");
}

std::string local_log_timestamp(double unix_seconds) {
  // A fixed table keeps month names English under any C locale, which strftime's %b would not.
  // tm_mon counts from 0, so it indexes directly.
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::tm tm = local_time(unix_seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%s/%04d %02d:%02d:%02d", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace ck::core
