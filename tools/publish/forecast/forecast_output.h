#pragma once

// What a forecast writes: the table per hour (CSV and JSON), its picture (SVG) and the
// trace of the traced machines' starts (CSV). Every function gives the same text for
// the same result.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/forecast/forecast_fleet.h"
#include "tools/publish/forecast/forecast_simulation.h"
#include "tools/publish/forecast/forecast_tree.h"

namespace Publish {

// The files of a forecast folder.
inline constexpr const char* kForecastCsv = "forecast.csv";
inline constexpr const char* kForecastJson = "forecast.json";
inline constexpr const char* kForecastSvg = "forecast.svg";
inline constexpr const char* kForecastTrace = "trace.csv";

// What the picture marks beside the simulated hours: each staged rollout's ceiling,
// and the steps of a rollout that ramps.
struct ForecastMarks {
  // The share of the machines with a variant that a rollout lets onto its new version
  // at most: those on it already, and the machines with a MachineGuid whose number is
  // in the rollout (a fleet's expectation: each machine's number is as likely to be any
  // of 0 to 99). What the uptake levels off at.
  struct Ceiling {
    uint32_t percent = 0;  // the rollout's percentage (the lowest where channels differ)
    double share = 0;
  };
  // Per variant: the ceiling at publication; nothing when no machine is held back.
  std::array<std::optional<Ceiling>, kVariants> ceiling;
  // A later step of a variant's rollout schedule: from `time` (UTC file time) on, the
  // ceiling is `ceiling`.
  struct Step {
    uint64_t time = 0;
    size_t variant = 0;
    Ceiling ceiling;
  };
  std::vector<Step> steps;  // in time order; empty when no rollout ramps
};

// The ceilings of the rollouts the tree's version.xml documents give (with any rollout
// of the fleet written into them already): per variant, over the groups the tree offers
// it a new version, each group's own channel's rollout.
ForecastMarks RolloutMarks(const Fleet& fleet, const ServedTree& tree, const ForecastResult& result);
// A step of a rollout schedule of type: from time (UTC file time) on, every channel's
// offer of its new version goes to percent of the machines. At or before publication
// it sets the ceiling the forecast starts with; later, it adds a step in time order.
void AddRolloutStep(ForecastMarks& marks, const Fleet& fleet, const ForecastResult& result, PlayerType type,
                    uint64_t time, uint32_t percent);

// One row per hour: its number and start (UTC), per variant the share on the new
// version with its 95% half-width, the requests per document kind, packages and bytes
// served (each with its half-width), the starts, checks, installers and installs, the
// machines in notify mode, and "peak" on the hour with the most requests.
std::string ForecastCsv(const ForecastResult& result);
// The same hours, with the fleet, the sample, each group's new versions and final
// shares, and the peaks.
std::string ForecastJson(const ForecastResult& result);
// Three panels over the hours (UTC, Saturdays and Sundays shaded): the share on the
// new version per variant, with its interval as a band, the times it passes 50% and
// 90%, and each rollout's ceiling and steps; the requests per hour, all of them with
// the peak marked on that line, and by kind; the package bytes per hour with the peak.
// Every interval is drawn as a band; the peaks are given per hour and per second.
std::string ForecastSvg(const ForecastResult& result, const ForecastMarks& marks = {});
// One row per start of a traced machine: the state before, the decision, the paths
// asked for (separated by blanks), the installer's outcome, the state after.
std::string TraceCsv(const ForecastResult& result);

// Writes the forecast's files into folder, which must not exist or be empty (it is
// made); the trace only when the result holds one. False with error set otherwise.
bool WriteForecast(const std::string& folder, const ForecastResult& result, std::string& error,
                   const ForecastMarks& marks = {});

}  // namespace Publish
