/*
 * Turns a finished forecast into the few lines printed at the end of a run. Nothing is simulated
 * here: totals, intervals and the indices of the peak hours arrive ready in the result, and the
 * helpers only round them, group their digits and choose decimals. A line whose data is absent is
 * left out, so the number of lines depends on the variants, the rollout schedule and the hours
 * present.
 */
#include "tools/publish/forecast/forecast_summary.h"

#include <algorithm>
#include <cstdio>

namespace Publish {
namespace {

// Commas go in from the right, so an insertion does not shift the places still to come: 1234567
// gets one at 4, then at 1, and reads 1,234,567. The position is signed because a number of up to
// three digits starts at 0 or below and must skip the loop.
std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

std::string Percent(double share, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f%%", decimals, share * 100);
  return text;
}

// "99.98% (99.91% to 100.00%)": as many decimals (1 to 4) as it takes for the interval's
// ends to read apart from the value, so that an interval never looks like a point while
// it is not one.
std::string ShareWithInterval(const Estimate& share) {
  // An end equal to the value counts as apart, or a point would run on to four decimals. For
  // 0.9998 with the interval 0.9991 to 1, one decimal shows both value and high as 100.0%; two
  // show 99.98% and 100.00%, and the loop stops.
  int decimals = 1;
  for (; decimals < 4; ++decimals) {
    const bool lowApart = share.low == share.value || Percent(share.low, decimals) != Percent(share.value, decimals);
    const bool highApart = share.high == share.value || Percent(share.high, decimals) != Percent(share.value, decimals);
    if (lowApart && highApart) break;
  }
  return Percent(share.value, decimals) + " (" + Percent(share.low, decimals) + " to " + Percent(share.high, decimals) +
         ")";
}

// Clamped at 0 first, because converting a negative double to an unsigned integer is undefined;
// the added 0.5 makes the truncation round to nearest, so 2.5 gives 3.
std::string Rounded(double value) { return Grouped(static_cast<uint64_t>(std::max(0.0, value) + 0.5)); }

}  // namespace

std::vector<std::string> ForecastSummary(const ForecastResult& result, double seconds, const std::string& output) {
  std::vector<std::string> lines;
  lines.push_back(Grouped(result.machines) + " machines, sample of " + Grouped(result.sample) + ", " +
                  std::to_string(result.days) + " days from " + IsoTime(result.published) +
                  " (figures with their 95% intervals)");
  for (PlayerType type : kPlayerTypes) {
    const size_t v = VariantIndex(type);
    if (!result.finalShare[v]) continue;
    std::string line = std::string(PlayerTypeElementName(type)) + ": " + ShareWithInterval(*result.finalShare[v]) +
                       " on the new version at the end";
    for (double mark : {0.5, 0.9}) {
      for (const ForecastHour& hour : result.hours) {
        if (!hour.share[v] || hour.share[v]->value < mark) continue;
        // The share is the one at the hour's end, so an hour in file time (units of 100 ns) is
        // added to its start. Only the first hour at or above the mark is named; a mark not
        // reached adds nothing.
        line += "; " + Percent(mark) + " by " + IsoTime(hour.start + 36000000000ull);
        break;
      }
    }
    lines.push_back(line);
  }
  for (PlayerType type : kPlayerTypes) {
    std::string line;
    for (const ForecastRolloutStep& step : result.rolloutSteps) {
      if (step.variant != VariantIndex(type)) continue;
      line += (line.empty() ? std::string(PlayerTypeElementName(type)) + " rollout: " : std::string(", ")) +
              std::to_string(step.percent) + "% " +
              (step.time <= result.published ? "at publication" : "from " + IsoTime(step.time));
    }
    if (!line.empty()) lines.push_back(line);
  }
  // The peak indices are 0 by default, which is no valid index when there are no hours.
  if (!result.hours.empty()) {
    const ForecastHour& peak = result.hours[result.peakRequestsHour];
    const ForecastHour& heaviest = result.hours[result.peakBytesHour];
    char perSecond[64];
    std::snprintf(perSecond, sizeof perSecond, "%.1f", peak.allRequests.value / 3600);
    lines.push_back("peak: " + Rounded(peak.allRequests.value) + " requests (" + Rounded(peak.allRequests.low) +
                    " to " + Rounded(peak.allRequests.high) + ") in the hour from " + IsoTime(peak.start) + ", " +
                    perSecond + " a second on average; packages: " +
                    Grouped(static_cast<uint64_t>(heaviest.packageBytes.value / 1048576 + 0.5)) +
                    " MiB in the hour from " + IsoTime(heaviest.start));
  }
  char timing[128];
  std::snprintf(timing, sizeof timing, " on %u threads in %.1f s", result.threads, seconds);
  lines.push_back("simulated " + Grouped(result.simulatedStarts) + " starts (" + Grouped(result.simulatedChecks) +
                  " checks)" + timing + "; wrote " + output);
  return lines;
}

}  // namespace Publish
