// The forecast's intervals: the estimator on small cases whose answer is known (a
// whole group, a sample that all agrees, the bounds of what a fleet can hold), and
// the coverage of the full fleet's figures by the intervals of samples of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/publish/forecast/forecast_fleet.h"
#include "tools/publish/forecast/forecast_simulation.h"
#include "tools/publish/forecast/forecast_tree.h"

namespace {

using Publish::Estimate;
using Publish::ForecastResult;
using Publish::StratumSums;

constexpr size_t kActiveX = 0;  // VariantIndex(PlayerType::ActiveX)
constexpr size_t kPlugin = 1;

// The interval of a share from x of n sampled machines of a group of N, alone.
Estimate Share(double x, double n, double machines) { return Publish::StratifiedShare({{machines, n, x, x}}); }

TEST(ForecastEstimate, SharesOfOneGroup) {
  struct Row {
    const char* name;
    double x, n, machines;
    double low, high;  // the expected interval
    double tolerance;
  } rows[] = {
      // About Wilson's score interval, z = 1.96 (a little wider for a small sample):
      // 0 of 100 gives at most 3.7%, near the rule of three (3/n); 100 of 100 the
      // mirror image.
      {"none of a small sample", 0, 100, 1e9, 0, 0.0370, 5e-4},
      {"all of a small sample", 100, 100, 1e9, 0.9630, 1, 5e-4},
      {"half", 50, 100, 1e9, 0.4038, 0.5962, 5e-3},
      {"one of ten", 1, 10, 1e9, 0.0179, 0.4042, 15e-3},
      // Every machine simulated: the share is known.
      {"whole group", 3, 10, 10, 0.3, 0.3, 0},
      // Half the group simulated: only the other half is unknown, and the
      // finite-population correction halves the bound.
      {"half the group, none", 0, 100, 200, 0, 0.0190, 2e-3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Estimate share = Share(row.x, row.n, row.machines);
    EXPECT_DOUBLE_EQ(share.value, row.x / row.n);
    EXPECT_NEAR(share.low, row.low, row.tolerance) << share.low << " to " << share.high;
    EXPECT_NEAR(share.high, row.high, row.tolerance) << share.low << " to " << share.high;
    EXPECT_LE(share.low, share.value);
    EXPECT_GE(share.high, share.value);
    EXPECT_NEAR(share.error, std::max(share.value - share.low, share.high - share.value), 1e-12);
  }
}

TEST(ForecastEstimate, StratifiedTotalsNeverCollapseWhileMachinesAreUnknown) {
  // Two groups; the second has no request at all in its sample of 20 of 10,000, the
  // first is simulated whole. The second's unsimulated machines may still request:
  // the upper bound is about the rule of three for 20 machines, 4 requests each.
  const Estimate quiet = Publish::StratifiedTotal({{500, 500, 700, 1100}, {10000, 20, 0, 0}}, 4);
  EXPECT_DOUBLE_EQ(quiet.value, 700);
  EXPECT_DOUBLE_EQ(quiet.low, 700) << "the first group's requests are known";
  EXPECT_GT(quiet.high, 700 + 10000 * 4 * 2.0 / 20);
  EXPECT_LT(quiet.high, 700 + 10000 * 4 * 4.0 / 20);

  // Every sampled machine requested exactly twice: the same bound on the other side.
  const Estimate alike = Publish::StratifiedTotal({{10000, 20, 40, 80}}, 2);
  EXPECT_DOUBLE_EQ(alike.value, 20000);
  EXPECT_DOUBLE_EQ(alike.high, 20000) << "no machine can request more than twice";
  EXPECT_LT(alike.low, 20000 - 10000 * 2 * 1.0 / 20);

  // Whole groups are exact; so is a fleet whose values cannot vary.
  const Estimate whole = Publish::StratifiedTotal({{5, 5, 7, 13}, {3, 3, 0, 0}}, 4);
  EXPECT_EQ(whole.error, 0);
  EXPECT_EQ(whole.low, 7);
  EXPECT_EQ(whole.high, 7);
  EXPECT_EQ(Publish::StratifiedTotal({{1000, 10, 0, 0}}, 0).error, 0);

  // The interval never leaves what the fleet can hold: 10 sampled of 11, the one
  // unknown machine adds at most largest.
  const Estimate nearlyWhole = Publish::StratifiedTotal({{11, 10, 5, 5}}, 1);
  EXPECT_GE(nearlyWhole.low, 5);
  EXPECT_LE(nearlyWhole.high, 6);
}

// The fleet of the coverage test: offices on in working hours in one time zone, homes
// on half the time in another, both with the Plugin, the homes with ActiveX too; a
// Plugin rollout of 40% and installers that fail one time in ten, so that the shares,
// requests and packages all vary between machines.
constexpr int kOffices = 1200;
constexpr int kHomes = 600;

std::string CoverageFleet(uint64_t seed, int sample) {
  return "published = 2027-03-02T07:00:00Z\ndays = 2\nseed = " + std::to_string(seed) +
         "\nsample = " + std::to_string(sample) +
         "\ninstaller_success = 0.9\n"
         "[[group]]\nname = \"offices\"\nmachines = " +
         std::to_string(kOffices) +
         "\n"
         "installed = { Plugin = \"32.0.0.100\" }\nutc_offset = 1\n"
         "hours = [0,0,0,0,0,0,0.1,0.4,0.8,0.9,0.9,0.9,0.9,0.9,0.9,0.9,0.8,0.5,0.2,0.1,0,0,0,0]\n"
         "[[group]]\nname = \"homes\"\nmachines = " +
         std::to_string(kHomes) +
         "\n"
         "installed = { ActiveX = \"32.0.0.100\", Plugin = \"32.0.0.100\" }\nutc_offset = -5\nhours = 0.5\n";
}

Publish::ServedTree CoverageTree() {
  const std::wstring sau = L"/pub/pluvoplayer/update/current/sau/";
  Publish::ServedTree tree;
  tree.Put(sau + L"currentmajor.xml", "<version><Player major=\"33\" majorBeta=\"33\"/></version>");
  const std::string version =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>\n"
      "  <ActiveX major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\"/>\n"
      "  <Plugin major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\" rollout=\"40\"/>\n"
      "  <SAUConfig checkFrequency=\"1\"/>\n</version>\n";
  for (const wchar_t* generation : {L"33", L"32"}) {
    tree.Put(sau + generation + L"/xml/version.xml", version);
    tree.Put(sau + generation + L"/xml/patch.xml", "<patch/>");
    tree.PutPackage(sau + generation + L"/install/install_all_win_pl_sgn.z", 5'000'000);
    tree.PutPackage(sau + generation + L"/install/install_all_win_ax_sgn.z", 7'000'000);
  }
  return tree;
}

ForecastResult Forecast(const Publish::ServedTree& tree, uint64_t seed, int sample) {
  Publish::Fleet fleet;
  std::string error;
  EXPECT_TRUE(Publish::ReadFleet(CoverageFleet(seed, sample), fleet, error)) << error;
  Publish::ForecastOptions options;
  options.threads = 8;
  ForecastResult result;
  EXPECT_TRUE(Publish::RunForecast(fleet, tree, options, result, error)) << error;
  return result;
}

struct Coverage {
  int trials = 0;
  int covered = 0;
  void Count(const Estimate& estimate, double truth) {
    ++trials;
    const double slack = 1e-9 * std::max(1.0, std::fabs(truth));
    if (estimate.low - slack <= truth && truth <= estimate.high + slack) ++covered;
  }
};

// Each seed is a fleet of its own; the forecast of all its machines gives the true
// figures, and samples of 1%, 10% and 50% of it (each group's sample part of that
// group) must cover them at least as often as 95% intervals should. The trials are
// every hour's requests and package bytes and the shares every sixth hour, of 8 seeds;
// the bound allows four standard deviations of the binomial count below 95% of them,
// so that a correct estimator fails it about once in 30,000 runs, while intervals too
// narrow by half (samples that are not part of the fleet, or the finite-population
// correction applied where it does not hold) cover far fewer.
TEST(ForecastCoverage, SamplesOfATwoGroupFleetCoverTheWholeFleetsFigures) {
  const Publish::ServedTree tree = CoverageTree();
  const int machines = kOffices + kHomes;
  struct Fraction {
    const char* name;
    int sample;
    Coverage requests, packages, shares;
  } fractions[] = {
      {"1%", machines / 100, {}, {}, {}}, {"10%", machines / 10, {}, {}, {}}, {"50%", machines / 2, {}, {}, {}}};
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    const ForecastResult whole = Forecast(tree, seed, machines);
    ASSERT_EQ(whole.sample, static_cast<uint64_t>(machines));
    for (Fraction& fraction : fractions) {
      const ForecastResult sampled = Forecast(tree, seed, fraction.sample);
      ASSERT_EQ(sampled.hours.size(), whole.hours.size());
      for (size_t hour = 0; hour < whole.hours.size(); ++hour) {
        const Publish::ForecastHour& truth = whole.hours[hour];
        const Publish::ForecastHour& row = sampled.hours[hour];
        ASSERT_EQ(truth.allRequests.error, 0) << "the whole fleet is known exactly";
        fraction.requests.Count(row.allRequests, truth.allRequests.value);
        fraction.packages.Count(row.packageBytes, truth.packageBytes.value);
        if (hour % 6 != 5) continue;
        for (size_t v : {kActiveX, kPlugin}) fraction.shares.Count(*row.share[v], truth.share[v]->value);
      }
    }
  }
  for (const Fraction& fraction : fractions) {
    for (const auto& [what, coverage] : {std::pair<const char*, const Coverage&>{"requests", fraction.requests},
                                         {"package bytes", fraction.packages},
                                         {"shares", fraction.shares}}) {
      const double n = coverage.trials;
      const double bound = 0.95 * n - 4 * std::sqrt(n * 0.95 * 0.05);
      std::printf("%s %s: %d of %d covered\n", fraction.name, what, coverage.covered, coverage.trials);
      EXPECT_GE(coverage.covered, bound) << fraction.name << " " << what << ": " << coverage.covered << " of "
                                         << coverage.trials << " intervals cover the whole fleet's figure";
    }
  }
}

}  // namespace
