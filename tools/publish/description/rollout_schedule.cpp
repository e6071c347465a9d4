/*
 * Turns a parsed TOML array of steps into a checked RolloutSchedule and answers which step holds
 * at a given second. ReadRolloutSchedule throws at the first fault it meets, so a schedule it
 * returns is in strictly rising time order with percentages that do not fall. StepInForce depends
 * on that order, and PercentInForce and ScheduleStanding both go through it, so the number and the
 * text agree for the same moment. Nothing here keeps state between calls.
 */
#include "tools/publish/description/rollout_schedule.h"

#include "platform/civil_date.h"
#include "security/tree_manifest.h"
#include "server/rollout.h"

namespace Publish {
namespace {

using Toml::Fail;
using Toml::Get;
using Toml::Join;
using Toml::Table;

constexpr const char* kStepForm = "{ from = 2027-03-02T09:00:00Z, percent = 1 }";

std::string LineOf(const TomlValue& value) {
  const size_t line = value.location().line();
  return line == 0 ? "" : "line " + std::to_string(line) + ": ";
}

// The time of a step in seconds since 1970 UTC.
int64_t StepTime(const TomlValue& node, const std::string& field) {
  const std::string at = LineOf(node);
  // Tested ahead of the general check so that a time lacking just its offset gets the more exact
  // message.
  if (node.is_local_datetime()) Fail(field, at + "needs its offset from UTC (Z, or such as +01:00)");
  if (!node.is_offset_datetime()) {
    Fail(field, at + "must be a date and time with its offset from UTC, such as 2027-03-02T09:00:00Z");
  }
  const toml::offset_datetime& when = node.as_offset_datetime();
  // The year is checked as written, before the offset is applied: 2000-01-01T00:00:00+01:00
  // passes, though in UTC it falls in 1999.
  if (when.date.year < 2000 || when.date.year > 2200) {
    Fail(field, at + "the year " + std::to_string(when.date.year) + " is outside 2000 to 2200");
  }
  if (when.time.millisecond != 0 || when.time.microsecond != 0 || when.time.nanosecond != 0) {
    Fail(field, at + "whole seconds only: a step holds from the start of a second");
  }
  // The parser counts months from 0, so January arrives as 0 and must be raised by one.
  const int64_t days = CivilDate::DaysFromCivil(when.date.year, when.date.month + 1, when.date.day);
  // The offset is subtracted to reach UTC: 10:00:00+01:00 gives 36000 - 3600 = 32400, which is
  // 09:00:00Z.
  return days * 86400 + when.time.hour * 3600 + when.time.minute * 60 + when.time.second -
         (when.offset.hour * 3600 + when.offset.minute * 60);
}

uint32_t StepPercent(const TomlValue& node, const std::string& field) {
  const std::string at = LineOf(node);
  if (!node.is_integer()) Fail(field, at + "must be an integer, a whole percent of machines from 0 to 100");
  const int64_t percent = node.as_integer();
  // The range is checked on the signed 64-bit value, because the cast below would turn -1 into
  // 4294967295.
  if (percent < 0 || percent > static_cast<int64_t>(Rollout::kAll)) {
    const std::string written = Toml::WrittenText(node);
    Fail(field, at + (written.empty() ? std::to_string(percent) : written) + " is outside 0 to 100 percent");
  }
  return static_cast<uint32_t>(percent);
}

}  // namespace

std::optional<size_t> StepInForce(const RolloutSchedule& schedule, int64_t at) {
  std::optional<size_t> found;
  // Stopping at the first later step is right only because times rise. With steps at 100, 200 and
  // 300, 200 gives index 1, 250 also gives 1, and 99 gives nothing.
  for (size_t i = 0; i < schedule.size() && schedule[i].from <= at; ++i) found = i;
  return found;
}

uint32_t PercentInForce(const RolloutSchedule& schedule, int64_t at) {
  const std::optional<size_t> step = StepInForce(schedule, at);
  return step ? schedule[*step].percent : 0;
}

RolloutSchedule ReadRolloutSchedule(const TomlValue& value, const std::string& field) {
  if (!value.is_array()) Fail(field, LineOf(value) + "must be an array of steps such as " + kStepForm);
  const TomlValue::array_type& steps = value.as_array();
  // Refusing an empty array here is what lets ScheduleStanding use front() without a test.
  if (steps.empty())
    Fail(field, LineOf(value) + "an empty schedule offers nothing: give its steps, such as [" + kStepForm + "]");
  if (steps.size() > kMaxRolloutSteps) {
    Fail(field, LineOf(value) + std::to_string(steps.size()) + " steps, more than " + std::to_string(kMaxRolloutSteps));
  }
  RolloutSchedule schedule;
  size_t previousLine = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const std::string stepField = field + "[" + std::to_string(i) + "]";
    const TomlValue& node = steps[i];
    if (!node.is_table()) Fail(stepField, LineOf(node) + "a step is a table such as " + kStepForm);
    const Table& table = node.as_table();
    // Unknown keys are looked for before missing ones, so a misspelt "percnt" is named itself
    // instead of being reported as a missing percent.
    for (const auto& [key, entry] : table) {
      if (key != "from" && key != "percent") {
        Fail(Join(stepField, key), LineOf(entry) + "unknown field (a step has from and percent)");
      }
    }
    const TomlValue* from = Get(table, "from");
    const TomlValue* percent = Get(table, "percent");
    if (!from) Fail(Join(stepField, "from"), LineOf(node) + "missing: the UTC time the step begins");
    if (!percent) Fail(Join(stepField, "percent"), LineOf(node) + "missing: the percent of machines from then on");
    RolloutStep step;
    step.from = StepTime(*from, Join(stepField, "from"));
    step.percent = StepPercent(*percent, Join(stepField, "percent"));
    const size_t line = from->location().line();
    if (!schedule.empty()) {
      const RolloutStep& before = schedule.back();
      const std::string where = previousLine == 0 ? "" : " (line " + std::to_string(previousLine) + ")";
      // Equal times are refused too, since StepInForce would always pass over the earlier of the
      // two.
      if (step.from <= before.from) {
        Fail(Join(stepField, "from"), LineOf(*from) + TreeManifest::FormatTime(step.from) + " is not after the step " +
                                          "before it" + where + ", " + TreeManifest::FormatTime(before.from) +
                                          ": steps go in time order");
      }
      // An equal percentage is allowed: 10 after 10 passes, 5 after 10 fails.
      if (step.percent < before.percent) {
        Fail(Join(stepField, "percent"), LineOf(*percent) + std::to_string(step.percent) + " is below the " +
                                             std::to_string(before.percent) + " of the step before it" + where +
                                             ": a schedule only widens its rollout (to stop an offer, pause it in "
                                             "the built tree)");
      }
    }
    schedule.push_back(step);
    previousLine = line;
  }
  return schedule;
}

std::string ScheduleStanding(const RolloutSchedule& schedule, int64_t at) {
  const auto percent = [](uint32_t value) { return std::to_string(value) + "%"; };
  const std::optional<size_t> step = StepInForce(schedule, at);
  if (!step) {
    return "0% until its first step, " + percent(schedule.front().percent) + " at " +
           TreeManifest::FormatTime(schedule.front().from);
  }
  const RolloutStep& now = schedule[*step];
  std::string text = percent(now.percent) + " since " + TreeManifest::FormatTime(now.from) + " (step " +
                     std::to_string(*step + 1) + " of " + std::to_string(schedule.size());
  // The last step must return here, because the next line reads the step after it.
  if (*step + 1 == schedule.size()) return text + ", the last)";
  const RolloutStep& next = schedule[*step + 1];
  return text + "; next " + percent(next.percent) + " at " + TreeManifest::FormatTime(next.from) + ")";
}

}  // namespace Publish
