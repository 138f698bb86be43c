/*
 * Rounds a double to a 64-bit integer, with halves going to the even neighbour, NaN to 0 and huge
 * values to the limits.
 */
#include "core/rounding.h"

#include <cmath>
#include <cstdint>

namespace ck::core {

std::int64_t round_half_even(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9.2e18) return INT64_MAX;
  if (value <= -9.2e18) return INT64_MIN;
  double floor_v = std::floor(value);
  double diff = value - floor_v;
  double r;
  if (diff > 0.5) {
    r = floor_v + 1;
  } else if (diff < 0.5) {
    r = floor_v;
  } else {
    // -2.5 has the floor -3, which is odd, so the result is -2.
    r = std::fmod(floor_v, 2.0) == 0.0 ? floor_v : floor_v + 1;
  }
  return static_cast<std::int64_t>(r);
}

}  // namespace ck::core
