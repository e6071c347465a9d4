// The forecast's picture beside its hours: the ceiling a staged rollout puts on the
// uptake (what the simulated share levels off at), and the steps of a rollout that
// ramps, each drawn where it comes in.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "server/player_type.h"
#include "tools/publish/forecast/forecast_fleet.h"
#include "tools/publish/forecast/forecast_output.h"
#include "tools/publish/forecast/forecast_simulation.h"
#include "tools/publish/forecast/forecast_tree.h"

namespace {

using Publish::ForecastMarks;
using Publish::ForecastResult;
using Publish::ServedTree;

const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";
constexpr size_t kActiveX = 0;
constexpr size_t kPlugin = 1;

// Generation 33 offering ActiveX and Plugin 33.0.0.171 (Plugin with the given rollout
// attribute), checked daily; generation 32 sent to the same offer; the packages.
ServedTree Tree(const std::string& rollout) {
  ServedTree tree;
  tree.Put(kSau + L"currentmajor.xml", "<version><Player major=\"33\" majorBeta=\"33\"/></version>");
  const std::string version =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>\n"
      "  <ActiveX major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\"/>\n"
      "  <Plugin major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\"" +
      (rollout.empty() ? std::string() : " rollout=\"" + rollout + "\"") +
      "/>\n  <SAUConfig checkFrequency=\"1\"/>\n</version>\n";
  for (const wchar_t* generation : {L"33", L"32"}) {
    tree.Put(kSau + generation + L"/xml/version.xml", version);
    tree.Put(kSau + generation + L"/xml/patch.xml", "<patch/>");
    tree.PutPackage(kSau + generation + L"/install/install_all_win_pl_sgn.z", 5'000'000);
    tree.PutPackage(kSau + generation + L"/install/install_all_win_ax_sgn.z", 5'000'000);
  }
  return tree;
}

// Machines always on, two days: every machine checks at least once and takes what
// its rollout lets it take.
std::string Fleet(const std::string& groups) {
  return "published = 2027-03-02T09:00:00Z\ndays = 2\nseed = 5\nsample = 2000\n" + groups;
}

std::string Group(const std::string& name, int machines, const std::string& plugin, double withoutGuid = 0) {
  return "[[group]]\nname = \"" + name + "\"\nmachines = " + std::to_string(machines) +
         "\ninstalled = { ActiveX = \"32.0.0.100\", Plugin = \"" + plugin +
         "\" }\nwithout_machine_guid = " + std::to_string(withoutGuid) + "\n";
}

struct Forecast {
  Publish::Fleet fleet;
  ServedTree tree;
  ForecastResult result;
};

Forecast Simulate(const std::string& fleetText, const std::string& rollout) {
  Forecast forecast{{}, Tree(rollout), {}};
  std::string error;
  EXPECT_TRUE(Publish::ReadFleet(fleetText, forecast.fleet, error)) << error;
  Publish::ForecastOptions options;
  options.threads = 4;
  EXPECT_TRUE(Publish::RunForecast(forecast.fleet, forecast.tree, options, forecast.result, error)) << error;
  return forecast;
}

TEST(ForecastPicture, ARolloutsCeilingIsWhatTheUptakeLevelsOffAt) {
  struct Case {
    const char* name;
    std::string groups;
    std::string rollout;
    std::optional<double> ceiling;  // of Plugin, with the rollout's percentage
  };
  const std::vector<Case> cases = {
      {"every machine with a MachineGuid", Group("all", 60000, "32.0.0.100"), "10", 0.10},
      {"a fifth without a MachineGuid: outside every rollout below 100", Group("some", 60000, "32.0.0.100", 0.2), "10",
       0.08},
      {"machines on the new version already count in full",
       Group("new", 15000, "33.0.0.171") + Group("old", 45000, "32.0.0.100"), "10", (15000 + 4500) / 60000.0},
      {"a rollout of 0 holds back every machine not on it",
       Group("new", 15000, "33.0.0.171") + Group("old", 45000, "32.0.0.100"), "0", 0.25},
      {"no rollout: no ceiling", Group("all", 60000, "32.0.0.100"), "", std::nullopt},
      {"a rollout of 100: no ceiling", Group("all", 60000, "32.0.0.100"), "100", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Forecast forecast = Simulate(Fleet(c.groups), c.rollout);
    const ForecastMarks marks = Publish::RolloutMarks(forecast.fleet, forecast.tree, forecast.result);
    EXPECT_FALSE(marks.ceiling[kActiveX].has_value()) << "ActiveX is offered to every machine";
    EXPECT_TRUE(marks.steps.empty());
    ASSERT_EQ(marks.ceiling[kPlugin].has_value(), c.ceiling.has_value());
    if (!c.ceiling) continue;
    EXPECT_EQ(marks.ceiling[kPlugin]->percent, static_cast<uint32_t>(std::stoi(c.rollout)));
    EXPECT_NEAR(marks.ceiling[kPlugin]->share, *c.ceiling, 1e-9);
    // Each machine's number is its own draw: the sampled machines reach the ceiling
    // within the share's interval (and the ceiling's own sampling spread).
    const std::optional<Publish::Estimate>& last = forecast.result.hours.back().share[kPlugin];
    ASSERT_TRUE(last.has_value());
    EXPECT_NEAR(last->value, *c.ceiling, last->error + 0.01);
  }
}

std::vector<double> CeilingHeights(const std::string& svg) {
  std::vector<double> heights;
  const std::regex line("<line class=\"ceiling\" x1=\"[0-9.]+\" y1=\"([0-9.]+)\"");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), line); it != std::sregex_iterator(); ++it) {
    heights.push_back(std::stod((*it)[1]));
  }
  return heights;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ForecastPicture, ARampsStepsAreMarkedInEveryPanelAndLiftTheCeiling) {
  const Forecast forecast = Simulate(Fleet(Group("all", 60000, "32.0.0.100")), "10");
  ForecastMarks marks = Publish::RolloutMarks(forecast.fleet, forecast.tree, forecast.result);
  ASSERT_TRUE(marks.ceiling[kPlugin].has_value());

  // Without steps: one ceiling, at 10% of the uptake plot, nothing marked as a step.
  const std::string flat = Publish::ForecastSvg(forecast.result, marks);
  EXPECT_EQ(Count(flat, "class=\"step\""), 0u);
  const std::vector<double> one = CeilingHeights(flat);
  ASSERT_EQ(one.size(), 1u);

  // A step to 50% a day after publication: a line in each of the three panels, the
  // ceiling in two pieces, the later one higher (smaller y), its label the new one.
  Publish::AddRolloutStep(marks, forecast.fleet, forecast.result, PlayerType::Plugin, forecast.result.hours[24].start,
                          50);
  ASSERT_EQ(marks.steps.size(), 1u);
  EXPECT_EQ(marks.steps[0].variant, kPlugin);
  EXPECT_DOUBLE_EQ(marks.steps[0].ceiling.share, 0.5);
  const std::string ramp = Publish::ForecastSvg(forecast.result, marks);
  EXPECT_EQ(Count(ramp, "class=\"step\""), 3u);
  EXPECT_NE(ramp.find(">Plugin 50%</text>"), std::string::npos);
  EXPECT_NE(ramp.find("Plugin at most 50.0% (rollout 50%)"), std::string::npos);
  const std::vector<double> two = CeilingHeights(ramp);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_DOUBLE_EQ(two[0], one[0]);
  EXPECT_LT(two[1], two[0]);
  // The share axis runs from 0 at the bottom to 100% at the top, 230 pixels high.
  EXPECT_NEAR(two[0] - two[1], 0.4 * 230, 0.11);

  // A step at publication is where the forecast starts: no step drawn, its ceiling the
  // first; a step to every machine lifts the ceiling to the whole.
  ForecastMarks scheduled;
  Publish::AddRolloutStep(scheduled, forecast.fleet, forecast.result, PlayerType::Plugin, forecast.result.published, 1);
  Publish::AddRolloutStep(scheduled, forecast.fleet, forecast.result, PlayerType::Plugin,
                          forecast.result.hours[30].start, 100);
  Publish::AddRolloutStep(scheduled, forecast.fleet, forecast.result, PlayerType::Plugin,
                          forecast.result.hours[10].start, 10);
  ASSERT_TRUE(scheduled.ceiling[kPlugin].has_value());
  EXPECT_DOUBLE_EQ(scheduled.ceiling[kPlugin]->share, 0.01);
  ASSERT_EQ(scheduled.steps.size(), 2u);
  EXPECT_EQ(scheduled.steps[0].time, forecast.result.hours[10].start) << "in time order";
  EXPECT_DOUBLE_EQ(scheduled.steps[1].ceiling.share, 1);
  EXPECT_EQ(CeilingHeights(Publish::ForecastSvg(forecast.result, scheduled)).size(), 3u);
}

}  // namespace
