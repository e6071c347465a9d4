#pragma once

// A staged rollout that ramps: steps of a UTC time and the percentage of machines
// offered the version from that time on. The release description gives one as a
// variant's "rollout", the tree builder writes the step in force at the time it builds
// for, and a forecast plays the steps in the order the machines would meet them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/description/toml_reading.h"

namespace Publish {

struct RolloutStep {
  int64_t from = 0;      // seconds since 1970-01-01 UTC; the step holds from this second on
  uint32_t percent = 0;  // 0 to Rollout::kAll
};

// Steps in strictly increasing time, percentages never decreasing, at least one and at
// most kMaxRolloutSteps (as ReadRolloutSchedule leaves them).
using RolloutSchedule = std::vector<RolloutStep>;

inline constexpr size_t kMaxRolloutSteps = 100;

// The index of the step in force at `at` (seconds since 1970 UTC): the last step whose
// time is at or before it. Nothing before the first step, and for an empty schedule.
std::optional<size_t> StepInForce(const RolloutSchedule& schedule, int64_t at);

// The percentage in force at `at`: that of StepInForce, and 0 before the first step
// (the schedule offers the version to no machine before it begins).
uint32_t PercentInForce(const RolloutSchedule& schedule, int64_t at);

// Reads a schedule written as an array of tables, one per step:
//   rollout = [
//     { from = 2027-03-02T09:00:00Z, percent = 1 },
//     { from = 2027-03-03T09:00:00Z, percent = 10 },
//   ]
// (or as [[FIELD]] tables with the same keys). Each time carries its offset from UTC
// (Z, or such as +01:00) and whole seconds, in the years 2000 to 2200; each percentage
// is an integer from 0 to 100. Throws a Toml::Fault naming field, the step and its line
// ("release.current.Plugin.rollout[2].from: line 14: ...") for any other form, a step
// not after the one before, a percentage below the one before (a ramp only widens; a
// stop is a pause of the built tree), an empty schedule or more than kMaxRolloutSteps.
RolloutSchedule ReadRolloutSchedule(const TomlValue& value, const std::string& field);

// What the schedule gives at `at`, for a person: "10% since 2027-03-03T09:00:00Z (step 2
// of 4; next 50% at 2027-03-05T09:00:00Z)", "0% until its first step, 1% at
// 2027-03-02T09:00:00Z", "100% since 2027-03-08T09:00:00Z (step 4 of 4, the last)".
// schedule must not be empty.
std::string ScheduleStanding(const RolloutSchedule& schedule, int64_t at);

}  // namespace Publish
