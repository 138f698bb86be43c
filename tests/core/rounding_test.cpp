/*
 * Checks that round_half_even sends exact halves of either sign to the even neighbour and other
 * values to the nearest integer.
 */
#include "core/rounding.h"

#include <gtest/gtest.h>

namespace ck::core {
namespace {

TEST(Rounding, HalvesGoToEven) {
  struct Case {
    double value;
    std::int64_t expected;
  };
  // 84.5 goes down to 84, 85.5 up to 86.
  const Case cases[] = {
      {0.5, 0},     {1.5, 2},    {2.5, 2},  {3.5, 4},    {-0.5, 0},  {-1.5, -2},
      {-2.5, -2},   {0.49, 0},   {0.51, 1}, {2.4999, 2}, {84.5, 84}, {85.5, 86},
      {99.99, 100}, {-0.51, -1}, {0.0, 0},  {7.0, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(round_half_even(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace ck::core
