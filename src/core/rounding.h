#pragma once
// Rounding of progress values: nearest integer, halves to even (2.5 gives 2, 3.5 gives 4).
#include <cstdint>

namespace ck::core {

std::int64_t round_half_even(double value);

}  // namespace ck::core
