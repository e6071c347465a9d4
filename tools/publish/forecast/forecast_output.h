#pragma once

// What a forecast writes: the table per hour (CSV and JSON), its picture (SVG) and the
// trace of the traced machines' starts (CSV). Every function gives the same text for
// the same result.

#include <string>

#include "tools/publish/forecast/forecast_simulation.h"

namespace Publish {

// The files of a forecast folder.
inline constexpr const char* kForecastCsv = "forecast.csv";
inline constexpr const char* kForecastJson = "forecast.json";
inline constexpr const char* kForecastSvg = "forecast.svg";
inline constexpr const char* kForecastTrace = "trace.csv";

// One row per hour: its number and start (UTC), per variant the share on the new
// version with its 95% half-width, the requests per document kind, packages and bytes
// served (each with its half-width), the starts, checks, installers and installs, the
// machines in notify mode, and "peak" on the hour with the most requests.
std::string ForecastCsv(const ForecastResult& result);
// The same hours, with the fleet, the sample, each group's new versions and final
// shares, and the peaks.
std::string ForecastJson(const ForecastResult& result);
// Three panels over the hours: the share on the new version per variant (with its
// interval as a band), the requests per hour by kind with the peak hour marked, and
// the package bytes per hour.
std::string ForecastSvg(const ForecastResult& result);
// One row per start of a traced machine: the state before, the decision, the paths
// asked for (separated by blanks), the installer's outcome, the state after.
std::string TraceCsv(const ForecastResult& result);

// Writes the forecast's files into folder, which must not exist or be empty (it is
// made); the trace only when the result holds one. False with error set otherwise.
bool WriteForecast(const std::string& folder, const ForecastResult& result, std::string& error);

}  // namespace Publish
