/*
 * Formats fixed Unix times under chosen time zones and compares the three text forms, then checks
 * the current time against the C clock. The zone is state of the whole process, so the fixture
 * saves TZ before each test and restores it afterwards.
 */
#include "core/time_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace ck::core {
namespace {

class TimeFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    // Keeps an unset TZ apart from an empty one.
    had_tz_ = tz != nullptr;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void use_zone(const char* tz) {
    setenv("TZ", tz, 1);
    // Makes the C library read the changed TZ.
    tzset();
  }
  std::string saved_;
  bool had_tz_ = false;
};

TEST_F(TimeFormat, LocalStamps) {
  struct Case {
    const char* zone;
    double t;
    const char* iso;
    const char* compact;
    const char* log;
  };
  // POSIX zone signs are reversed: "CST-8" is eight hours ahead of UTC. Fractions are cut, so .999
  // does not reach the next second.
  const Case cases[] = {
      {"CST-8", 1700000000.0, "2023-11-15T06:13:20+08:00", "20231115061320",
       "15/Nov/2023 06:13:20"},
      {"CST-8", 1700000000.999, "2023-11-15T06:13:20+08:00", "20231115061320",
       "15/Nov/2023 06:13:20"},
      // "+08:00" is fixed text even where the zone differs
      {"UTC0", 1700000000.5, "2023-11-14T22:13:20+08:00", "20231114221320", "14/Nov/2023 22:13:20"},
      {"UTC0", 0.0, "1970-01-01T00:00:00+08:00", "19700101000000", "01/Jan/1970 00:00:00"},
  };
  for (const auto& c : cases) {
    use_zone(c.zone);
    EXPECT_EQ(local_iso_timestamp(c.t), c.iso) << c.t;
    EXPECT_EQ(local_compact_timestamp(c.t), c.compact) << c.t;
    EXPECT_EQ(local_log_timestamp(c.t), c.log) << c.t;
  }
}

TEST_F(TimeFormat, NowIsFractionalWallClock) {
  // Whole seconds, so it cannot exceed now_unix read afterwards.
  const double before = static_cast<double>(std::time(nullptr));
  const double now = now_unix();
  EXPECT_GE(now, before);
  EXPECT_LT(now, before + 5);
}

}  // namespace
}  // namespace ck::core
