#pragma once

// What forecast prints when it is done: the fleet and the sample, each variant's share
// on the new version at the end and when it passes 50% and 90%, the peak hours, and
// what was simulated.

#include <string>
#include <vector>

#include "tools/publish/forecast/forecast_simulation.h"

namespace Publish {

// The lines, in that order; seconds is how long the simulation took, output the folder
// written.
std::vector<std::string> ForecastSummary(const ForecastResult& result, double seconds, const std::string& output);

}  // namespace Publish
