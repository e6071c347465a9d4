#pragma once

// The forecast: a sample of the fleet's machines, each with its own registry, schedule,
// MachineGuid and task minute, started by its hourly task at its minute in every hour
// it is on, each start one run of the service's own update cycle (UpdateCycle::Run)
// against the tree; what the server serves and what the machines install, counted per
// hour and scaled from the sample to the fleet, with the sampling error.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/publish/forecast/forecast_fleet.h"
#include "tools/publish/forecast/forecast_tree.h"

namespace Publish {

struct ForecastOptions {
  std::optional<uint32_t> days;  // instead of the fleet's
  unsigned threads = 0;          // 0: one per processor
  uint32_t tracePerGroup = 0;    // the first machines of each group whose every start is traced
};

// A fleet total or share from the sample, with its 95% interval [low, high] (see
// StratifiedTotal); error is the interval's larger half, the distance from value to
// low or to high. The interval is a point when every machine is simulated.
struct Estimate {
  double value = 0;
  double error = 0;
  double low = 0;
  double high = 0;
};

// One group's part of an estimate: its machines, how many of them were simulated, and
// the sums over those of a value and of the value's square.
struct StratumSums {
  double machines = 0;
  double sampled = 0;
  double sum = 0;
  double squares = 0;
};

// The fleet total of a value that lies from 0 to largest on every machine, estimated
// from a sample stratified by group: each group's sum scaled to its machines. The 95%
// interval is the Wilson score interval of the value's mean share of largest, at the
// effective sample size of the stratified design with the finite-population correction
// (a group simulated whole adds no error). Each group's spread is estimated with z^2/2
// pseudo-machines at 0 and z^2/2 at largest added, so that a group whose sampled
// machines all agree (none on the new version, every one, no request in an hour) still
// gives an interval about as wide as the rule of three rather than none. The interval
// never leaves what the fleet can hold: at least the sampled machines' own sum, at most
// that and largest for every machine not simulated.
Estimate StratifiedTotal(const std::vector<StratumSums>& strata, double largest);
// The share of the fleet's machines whose value is 1, from 0/1 values (squares = sum).
Estimate StratifiedShare(const std::vector<StratumSums>& strata);

struct ForecastHour {
  uint64_t start = 0;  // the hour's beginning (UTC file time)
  // Per variant: share of the machines with it installed that have the new version at
  // the hour's end; nothing when no group has the variant with a new version to take.
  std::array<std::optional<Estimate>, kVariants> share;
  std::array<Estimate, kDocumentKinds> requests;  // by DocumentKind
  Estimate packages;
  Estimate packageBytes;
  Estimate documentBytes;
  Estimate allRequests;  // documents and packages
  double notFound = 0;   // requests for what the tree does not hold
  double starts = 0;     // service starts (machines on)
  double checks = 0;     // starts that found a check due
  double installersStarted = 0;
  double installs = 0;    // installer runs that installed the new version
  double notifyMode = 0;  // machines switched to notify mode (7 installers that did not update), at the hour's end
};

struct ForecastGroupSummary {
  std::string name;
  uint64_t machines = 0;
  uint64_t sample = 0;
  // Per variant: the version the group's channel offers in its current generation's
  // directory (the new version), when the group has the variant and the tree offers one;
  // for a variant its Group Policy pins, the offer under the prefix in the directory the
  // pinned service reads (nothing when that offer lies outside the prefix).
  std::array<std::optional<PlayerVersion>, kVariants> target;
  std::array<std::optional<double>, kVariants> finalShare;  // in the sample
};

// One start of a traced machine: the state before and after, what the cycle decided
// and every path it asked the servers for, in order (the package last).
struct TracedState {
  std::optional<uint64_t> lastUpdateCheck;
  std::optional<uint32_t> checkFrequency;
  std::optional<uint32_t> updateAttempts;
  bool notifyMode = false;
  std::array<std::string, kVariants> installed;  // dotted, empty when not installed
};

struct TracedStart {
  uint32_t machine = 0;  // in the sample
  std::string group;
  std::string machineGuid;  // empty without one
  uint64_t time = 0;        // the task's start (file time)
  TracedState before;
  std::string decision;  // UpdateCycle::DecisionName
  std::vector<std::string> requests;
  std::string installer;  // "installed", "failed" or "" when none was started
  TracedState after;
};

// A scheduled rollout's percentage from a time on (UTC file time): the one in force at
// publication, then each change within the days simulated.
struct ForecastRolloutStep {
  uint64_t time = 0;
  size_t variant = 0;  // VariantIndex
  uint32_t percent = 0;
};

struct ForecastResult {
  uint64_t machines = 0;
  uint64_t sample = 0;
  uint32_t days = 0;
  uint64_t published = 0;
  uint64_t seed = 0;
  std::vector<ForecastHour> hours;
  size_t peakRequestsHour = 0;
  size_t peakBytesHour = 0;
  std::vector<ForecastGroupSummary> groups;
  std::array<std::optional<Estimate>, kVariants> finalShare;
  std::vector<TracedStart> trace;
  std::vector<ForecastRolloutStep> rolloutSteps;  // in time order; empty without a schedule
  uint64_t simulatedStarts = 0;                   // in the sample
  uint64_t simulatedChecks = 0;
  unsigned threads = 0;
};

// Runs the forecast of fleet against tree (with any fixed rollout override applied
// already); a variant's rollout schedule is played on copies of the tree, each machine
// reading the documents of the step in force at its start. False with error set when the tree gives the service no
// usable currentmajor.xml, or the service's cycle did something the simulation does not model (a registry write other
// than the schedule's, an installed version it cannot record). The result depends on the fleet (its seed included) and
// the tree alone, never on the number of threads.
bool RunForecast(const Fleet& fleet, const ServedTree& tree, const ForecastOptions& options, ForecastResult& result,
                 std::string& error);

}  // namespace Publish
