#include "core/rounding.h"

#include <cmath>

namespace ck::core {

std::int64_t round_half_even(double value) {
  double floor_v = std::floor(value);
  double diff = value - floor_v;
  double r;
  if (diff > 0.5) {
    r = floor_v + 1;
  } else if (diff < 0.5) {
    r = floor_v;
  } else {
    r = std::fmod(floor_v, 2.0) == 0.0 ? floor_v : floor_v + 1;
  }
  return static_cast<std::int64_t>(r);
}

}  // namespace ck::core
