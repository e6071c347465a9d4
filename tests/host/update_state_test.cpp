/*
 * Checks the arithmetic that decides whether an update check is due, and the reading of the stored
 * values behind it. The tables pin the edges: a strict comparison, sums that wrap at 2^64, and
 * byte counts that are refused. The current time is passed in, so no result depends on the clock.
 */
#include "update/update_state.h"

#include <gtest/gtest.h>

namespace {

using namespace UpdateState;

// File times count units of 100 nanoseconds, so a day is 86400 times 10000000.
constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kNow = 133000000000000000ull;  // a file time in 2022

// Due means now is strictly greater than last plus the clamped days, with wrapping. UINT64_MAX
// plus kDay gives kDay - 1, so a now of kDay - 1 is equal and not due.
TEST(UpdateStateSchedule, DueTest) {
  struct Row {
    const char* name;
    uint64_t now, last;
    uint32_t frequency;
    bool due;
  } rows[] = {
      {"never checked", kNow, 0, 1, true},
      {"exactly one day old", kNow, kNow - kDay, 1, false},
      {"one unit older", kNow, kNow - kDay - 1, 1, true},
      {"three days, frequency 3", kNow, kNow - 3 * kDay, 3, false},
      {"three days and a unit, frequency 3", kNow, kNow - 3 * kDay - 1, 3, true},
      {"frequency 0 counts as 1", kNow, kNow - kDay - 1, 0, true},
      {"frequency 7 counts as 3", kNow, kNow - 2 * kDay, 7, false},
      {"clock set back: not due", kNow, kNow + 5 * kDay, 1, false},
      {"clock set back: due one interval past it", kNow + 6 * kDay + 1, kNow + 5 * kDay, 1, true},
      {"next check wraps past 2^64: due", kNow, UINT64_MAX - kDay / 2, 1, true},
      {"wraps to exactly now: not due", kDay - 1, UINT64_MAX, 1, false},
      {"never checked at the very start of time", kDay, 0, 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(IsDueAt(r.now, r.last, r.frequency), r.due);
  }
}

TEST(UpdateStateSchedule, FrequencyClamp) {
  const uint32_t in[] = {0, 1, 2, 3, 4, 5, 7, 0xFFFFFFFFu};
  const uint32_t out[] = {1, 1, 2, 3, 3, 3, 3, 3};
  for (size_t i = 0; i < sizeof in / sizeof in[0]; ++i) EXPECT_EQ(ClampCheckFrequency(in[i]), out[i]) << in[i];
}

// The first byte is the lowest. No bytes read as time 0, but a number needs exactly 4.
TEST(UpdateStateValues, StoredBytes) {
  const unsigned char bytes[9] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  EXPECT_EQ(LastUpdateCheckFromBytes(bytes, 8), 0x0807060504030201ull);
  EXPECT_EQ(LastUpdateCheckFromBytes(bytes, 4), 0x04030201ull);  // a 4-byte value is that number
  EXPECT_EQ(LastUpdateCheckFromBytes(bytes, 0), 0ull);
  EXPECT_EQ(LastUpdateCheckFromBytes(bytes, 9), std::nullopt);

  EXPECT_EQ(NumberFromBytes(bytes, 4), 0x04030201u);
  EXPECT_EQ(NumberFromBytes(bytes, 3), std::nullopt);
  EXPECT_EQ(NumberFromBytes(bytes, 8), std::nullopt);
  EXPECT_EQ(NumberFromBytes(bytes, 0), std::nullopt);
}

// A missing count is treated as 0, and the largest wraps to 0.
TEST(UpdateStateValues, NextAttemptCount) {
  EXPECT_EQ(NextAttemptCount(std::nullopt), 1u);
  EXPECT_EQ(NextAttemptCount(0u), 1u);
  EXPECT_EQ(NextAttemptCount(6u), 7u);
  EXPECT_EQ(NextAttemptCount(0xFFFFFFFFu), 0u);
}

}  // namespace
