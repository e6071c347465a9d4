#include "tools/publish/forecast/forecast_summary.h"

#include <cstdio>

namespace Publish {
namespace {

std::string Grouped(uint64_t value) {
  std::string digits = std::to_string(value);
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

std::string Percent(double share) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f%%", share * 100);
  return text;
}

}  // namespace

std::vector<std::string> ForecastSummary(const ForecastResult& result, double seconds, const std::string& output) {
  std::vector<std::string> lines;
  lines.push_back(Grouped(result.machines) + " machines, sample of " + Grouped(result.sample) + ", " +
                  std::to_string(result.days) + " days from " + IsoTime(result.published) +
                  " (shares with their 95% intervals)");
  for (PlayerType type : kPlayerTypes) {
    const size_t v = VariantIndex(type);
    if (!result.finalShare[v]) continue;
    std::string line = std::string(PlayerTypeElementName(type)) + ": " + Percent(result.finalShare[v]->value) + " +- " +
                       Percent(result.finalShare[v]->error) + " on the new version at the end";
    for (double mark : {0.5, 0.9}) {
      for (const ForecastHour& hour : result.hours) {
        if (!hour.share[v] || hour.share[v]->value < mark) continue;
        line += "; " + Percent(mark) + " by " + IsoTime(hour.start + 36000000000ull);
        break;
      }
    }
    lines.push_back(line);
  }
  if (!result.hours.empty()) {
    const ForecastHour& peak = result.hours[result.peakRequestsHour];
    const ForecastHour& heaviest = result.hours[result.peakBytesHour];
    lines.push_back("peak: " + Grouped(static_cast<uint64_t>(peak.allRequests.value + 0.5)) + " requests +- " +
                    Grouped(static_cast<uint64_t>(peak.allRequests.error + 0.5)) + " in the hour from " +
                    IsoTime(peak.start) + "; packages: " +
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
