// pluvo-publish forecast against results known in closed form: machines that are
// always on check once every check frequency and an hour, a full release reaches every
// machine that is on within the frequency and one start, a rollout reaches its share
// of them; installers that never install end in notify mode; the fleet file's faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "log/install_log.h"
#include "server/player_update.h"
#include "server/rollout.h"
#include "server/version_document.h"
#include "tools/publish/forecast/forecast_fleet.h"
#include "tools/publish/forecast/forecast_output.h"
#include "tools/publish/forecast/forecast_simulation.h"
#include "tools/publish/forecast/forecast_summary.h"
#include "tools/publish/forecast/forecast_tree.h"
#include "tools/publish/text/text_escape.h"

namespace {

using Publish::Fleet;
using Publish::ForecastResult;
using Publish::ServedTree;

const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";
constexpr size_t kPlugin = 1;  // VariantIndex(PlayerType::Plugin)
constexpr size_t kActiveX = 0;
constexpr uint64_t kPackageBytes = 5'000'000;

// Generation 33 offering Plugin and ActiveX 33.0.0.171, with the given check frequency
// and rollout attribute, clients of generation 32 sent to the same offer; patch.xml
// without offers; the full installers' packages.
ServedTree Tree(int frequency, const std::string& rollout = "") {
  ServedTree tree;
  tree.Put(kSau + L"currentmajor.xml", "<version><Player major=\"33\" majorBeta=\"33\"/></version>");
  const std::string version =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<version>\n"
      "  <ActiveX major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\"/>\n"
      "  <Plugin major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\"" +
      (rollout.empty() ? std::string() : " rollout=\"" + rollout + "\"") + "/>\n  <SAUConfig checkFrequency=\"" +
      std::to_string(frequency) + "\"/>\n</version>\n";
  for (const wchar_t* generation : {L"33", L"32"}) {
    tree.Put(kSau + generation + L"/xml/version.xml", version);
    tree.Put(kSau + generation + L"/xml/patch.xml", "<patch/>");
    tree.PutPackage(kSau + generation + L"/install/install_all_win_pl_sgn.z", kPackageBytes);
    tree.PutPackage(kSau + generation + L"/install/install_all_win_ax_sgn.z", kPackageBytes);
  }
  return tree;
}

Fleet ReadOrFail(const std::string& text) {
  Fleet fleet;
  std::string error;
  EXPECT_TRUE(Publish::ReadFleet(text, fleet, error)) << error << "\n" << text;
  return fleet;
}

ForecastResult Simulate(const std::string& fleetText, const ServedTree& tree, unsigned threads = 4,
                        uint32_t trace = 0) {
  const Fleet fleet = ReadOrFail(fleetText);
  Publish::ForecastOptions options;
  options.threads = threads;
  options.tracePerGroup = trace;
  ForecastResult result;
  std::string error;
  EXPECT_TRUE(Publish::RunForecast(fleet, tree, options, result, error)) << error;
  return result;
}

std::string Head(int days, int sample, int seed = 1) {
  return "published = 2027-03-02T09:00:00Z\ndays = " + std::to_string(days) + "\nsample = " + std::to_string(sample) +
         "\nseed = " + std::to_string(seed) + "\n";
}

// N machines always on, last checks spread evenly over the frequency F, nothing to
// update. A check is due once the stored time plus F days is before now, and the
// hourly start at the same minute F days later comes just before that (the check was
// stored a moment after its start): each machine checks every 24F + 1 hours. Over two
// of those periods every machine checks exactly twice, so the fleet's requests there
// are 2N exactly, N/(24F + 1) an hour; in all but two hours of a period they are
// N/(24F), within the sampling error.
TEST(ForecastSchedule, AlwaysOnMachinesCheckOnceEveryFrequencyAndAnHour) {
  for (int frequency : {1, 3}) {
    SCOPED_TRACE(frequency);
    const double machines = 1'000'000;
    const size_t period = static_cast<size_t>(24 * frequency + 1);
    const int days = static_cast<int>((3 * period + 23) / 24);
    const ForecastResult result =
        Simulate(Head(days, frequency == 1 ? 6000 : 3000) +
                     "[[group]]\nmachines = 1000000\ninstalled = { Plugin = \"33.0.0.171\" }\n",
                 Tree(frequency));
    ASSERT_GE(result.hours.size(), 3 * period);
    double sum = 0;
    size_t covered = 0;
    const double hourly = machines / (24 * frequency);
    for (size_t hour = period; hour < 3 * period; ++hour) {
      const Publish::Estimate& requests = result.hours[hour].requests[0];
      sum += requests.value;
      if (std::fabs(requests.value - hourly) <= requests.error) ++covered;
      EXPECT_DOUBLE_EQ(result.hours[hour].requests[1].value, requests.value) << "one version.xml per check";
      EXPECT_EQ(result.hours[hour].requests[2].value, 0) << "nothing out of date: no patch.xml";
      EXPECT_EQ(result.hours[hour].packages.value, 0);
    }
    EXPECT_NEAR(sum, 2 * machines, 1e-6 * machines) << "each machine checks once every " << period << " hours";
    // Two hours of each period see half the rate; of the others about 95% of the
    // intervals hold the true value.
    EXPECT_GE(covered, static_cast<size_t>(0.85 * (2 * period - 4))) << covered << " of " << 2 * period;
  }
}

// Every machine that is on checks within F days and one start of the publication and
// takes the full release there; a group that is never on takes nothing.
TEST(ForecastUptake, AFullReleaseReachesEveryMachineOnWithinTheFrequencyAndOneStart) {
  for (int frequency : {1, 2}) {
    SCOPED_TRACE(frequency);
    const ForecastResult result =
        Simulate(Head(frequency + 1, 4000) +
                     "[[group]]\nmachines = 750000\ninstalled = { Plugin = \"32.0.0.100\" }\n"
                     "[[group]]\nmachines = 250000\ninstalled = { Plugin = \"32.0.0.100\" }\nhours = 0\n",
                 Tree(frequency));
    const size_t last = static_cast<size_t>(24 * frequency);
    ASSERT_TRUE(result.hours[last].share[kPlugin]);
    EXPECT_DOUBLE_EQ(result.hours[last].share[kPlugin]->value, 0.75);
    // Every sampled machine of each group is alike, but the sample cannot know that of
    // the fleet's other machines: an interval on both sides (the first group's could
    // be below 1, the second's above 0), about as wide as the rule of three gives for
    // samples of 3,000 and 1,000.
    const Publish::Estimate& share = *result.hours[last].share[kPlugin];
    EXPECT_LT(share.low, 0.75);
    EXPECT_GT(share.high, 0.75);
    EXPECT_GT(share.error, 0.75 * 2.0 / 3000);
    EXPECT_LT(share.error, 0.75 * 4.0 / 3000 + 0.25 * 4.0 / 1000);
    EXPECT_LT(result.hours[last - 1].share[kPlugin]->value, 0.75);
    double packages = 0;
    for (const Publish::ForecastHour& hour : result.hours) packages += hour.packages.value;
    EXPECT_NEAR(packages, 750000, 1e-6 * 750000) << "one package per machine on";
    EXPECT_EQ(result.hours.back().share[kActiveX], std::nullopt) << "no ActiveX installed";
  }
}

// At a rollout of 10%, machines whose number from MachineGuid, variant and offered
// version is below 10 take it; without a MachineGuid no machine does, at 100% every
// one does.
TEST(ForecastUptake, ARolloutReachesItsShareWithinTheStatedError) {
  struct Row {
    const char* name;
    const char* rollout;
    const char* withoutGuid;
    double expected;
  } rows[] = {{"ten percent", "10", "0", 0.10},
              {"ten percent, no MachineGuid", "10", "1", 0},
              {"every machine, no MachineGuid", "100", "1", 1}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ForecastResult result =
        Simulate(Head(2, 4000) + "[[group]]\nmachines = 1000000\ninstalled = { Plugin = \"32.0.0.100\" }\n" +
                     "without_machine_guid = " + row.withoutGuid + "\n",
                 Tree(1, row.rollout), 4, 60);
    const Publish::Estimate& share = *result.hours[24].share[kPlugin];
    EXPECT_LE(std::fabs(share.value - row.expected), share.error + 1e-12) << share.value << " +- " << share.error;
    if (row.expected == 0.10) {
      EXPECT_GT(share.error, 0.005);
      EXPECT_LT(share.error, 0.015) << "about 1.96 sqrt(0.09 / 4000)";
    }
    // Each traced machine installed exactly when its own number says so.
    size_t traced = 0;
    PlayerVersion offered;
    ASSERT_TRUE(PlayerVersion::Parse("33.0.0.171", offered));
    for (const Publish::TracedStart& start : result.trace) {
      if (start.decision != "installer-started" && start.decision != "nothing-to-update") continue;
      if (start.before.installed[kPlugin] != "32.0.0.100") continue;
      ++traced;
      const bool inRollout = std::string(row.rollout) == "100" ||
                             (!start.machineGuid.empty() &&
                              Rollout::MachineNumber(std::wstring(start.machineGuid.begin(), start.machineGuid.end()),
                                                     PlayerType::Plugin, offered) < 10);
      EXPECT_EQ(start.decision == "installer-started", inRollout) << start.machine << " " << start.machineGuid;
    }
    EXPECT_GE(traced, 60u) << "every traced machine checked";
  }
}

// A rollout that ramps: each start reads the documents of the step in force at its
// time, so a machine takes the version exactly when its number is below that step's
// percentage; before the first step no machine does, and the steps are reported.
TEST(ForecastUptake, ARolloutScheduleOpensEachStepAtItsTime) {
  const std::string fleet = Head(3, 3000) +
                            "[rollout]\nPlugin = [{ from = 2027-03-02T21:00:00Z, percent = 10 },"
                            " { from = 2027-03-03T21:00:00Z, percent = 50 }]\n"
                            "[[group]]\nmachines = 1000000\ninstalled = { Plugin = \"32.0.0.100\" }\n";
  const ForecastResult result = Simulate(fleet, Tree(1), 4, 80);
  const uint64_t hour = 36'000'000'000ull;
  const uint64_t published = result.published;
  ASSERT_EQ(result.rolloutSteps.size(), 3u);
  const uint32_t percents[] = {0, 10, 50};
  const uint64_t times[] = {published, published + 12 * hour, published + 36 * hour};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(result.rolloutSteps[i].variant, kPlugin);
    EXPECT_EQ(result.rolloutSteps[i].percent, percents[i]);
    EXPECT_EQ(result.rolloutSteps[i].time, times[i]);
  }
  EXPECT_EQ(result.hours[11].share[kPlugin]->value, 0) << "nothing before the first step";
  EXPECT_GT(result.hours[13].share[kPlugin]->value, 0);
  const Publish::Estimate& firstStep = *result.hours[35].share[kPlugin];
  EXPECT_LE(std::fabs(firstStep.value - 0.10), firstStep.error + 1e-12) << "all but one machine in 25 checked at 10%";
  const Publish::Estimate& secondStep = *result.hours.back().share[kPlugin];
  EXPECT_LE(std::fabs(secondStep.value - 0.50), secondStep.error + 1e-12) << "and every one once more at 50%";

  PlayerVersion offered;
  ASSERT_TRUE(PlayerVersion::Parse("33.0.0.171", offered));
  size_t checked = 0;
  for (const Publish::TracedStart& start : result.trace) {
    if (start.decision != "installer-started" && start.decision != "nothing-to-update") continue;
    if (start.before.installed[kPlugin] != "32.0.0.100") continue;
    ++checked;
    const uint32_t percent = start.time < times[1] ? 0 : start.time < times[2] ? 10 : 50;
    const uint32_t number = Rollout::MachineNumber(std::wstring(start.machineGuid.begin(), start.machineGuid.end()),
                                                   PlayerType::Plugin, offered);
    EXPECT_EQ(start.decision == "installer-started", number < percent)
        << start.machine << " at " << Publish::IsoTime(start.time) << ": number " << number << ", " << percent << "%";
  }
  EXPECT_GE(checked, 2 * 80u) << "each traced machine checked in at least two steps";

  const std::vector<std::string> summary = Publish::ForecastSummary(result, 1, "out");
  EXPECT_NE(
      std::find(summary.begin(), summary.end(),
                "Plugin rollout: 0% at publication, 10% from 2027-03-02T21:00:00Z, 50% from 2027-03-03T21:00:00Z"),
      summary.end())
      << summary[1];
}

// The summary's shares read as intervals with as many decimals as it takes for their
// ends to read apart from the value: never "100.0%" alone while the fleet may differ.
TEST(ForecastSummary, SharesReadWithTheirIntervalsEnds) {
  struct Row {
    const char* name;
    Publish::Estimate share;
    const char* expected;
  } rows[] = {
      {"wide", {0.5, 0.1, 0.4, 0.6}, "Plugin: 50.0% (40.0% to 60.0%) on the new version at the end"},
      {"every sampled machine",
       {1, 0.0004, 0.9996, 1},
       "Plugin: 100.00% (99.96% to 100.00%) on the new version at the end"},
      {"none of them", {0, 0.00003, 0, 0.00003}, "Plugin: 0.000% (0.000% to 0.003%) on the new version at the end"},
      {"known exactly", {0.25, 0, 0.25, 0.25}, "Plugin: 25.0% (25.0% to 25.0%) on the new version at the end"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ForecastResult result;
    result.finalShare[kPlugin] = row.share;
    const std::vector<std::string> lines = Publish::ForecastSummary(result, 1, "out");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], row.expected);
  }
}

// Installers that start and never install: each start checks again (the schedule is
// left for the next one), the attempts grow to seven, and the eighth check switches the
// machine to notify mode, after which it never checks again.
TEST(ForecastUptake, InstallersThatNeverInstallEndInNotifyModeAfterSevenAttempts) {
  const ForecastResult result = Simulate(
      Head(2, 1000) + "installer_success = 0\n[[group]]\nmachines = 100000\ninstalled = { Plugin = \"32.0.0.100\" }\n",
      Tree(1));
  double started = 0, checks = 0;
  for (const Publish::ForecastHour& hour : result.hours) started += hour.installersStarted, checks += hour.checks;
  EXPECT_DOUBLE_EQ(started, 7 * 100000.0);
  EXPECT_DOUBLE_EQ(checks, 8 * 100000.0);
  EXPECT_DOUBLE_EQ(result.hours.back().notifyMode, 100000.0);
  EXPECT_DOUBLE_EQ(result.hours.back().share[kPlugin]->value, 0);
}

// A package the tree does not hold: the download fails its verification, no installer
// starts and no attempt is counted, the check is stored and the next one comes a check
// frequency later; every check asks for the package once more.
TEST(ForecastUptake, AMissingPackageFailsEveryCheckWithoutAnAttempt) {
  ServedTree tree = Tree(1);
  ServedTree missing;
  for (const wchar_t* path :
       {L"currentmajor.xml", L"33/xml/version.xml", L"33/xml/patch.xml", L"32/xml/version.xml", L"32/xml/patch.xml"}) {
    missing.Put(kSau + path, tree.FindDocument(kSau + path)->body);
  }
  const ForecastResult result =
      Simulate(Head(3, 300) + "[[group]]\nmachines = 300\ninstalled = { Plugin = \"32.0.0.100\" }\n", missing, 4, 300);
  double checks = 0, notFound = 0, started = 0, packages = 0;
  for (const Publish::ForecastHour& hour : result.hours) {
    checks += hour.checks, notFound += hour.notFound, started += hour.installersStarted,
        packages += hour.packages.value;
  }
  EXPECT_GE(checks, 2 * 300.0) << "a check a day and an hour";
  EXPECT_DOUBLE_EQ(notFound, 2 * checks) << "the package, and the signed manifest the tree does not publish";
  EXPECT_EQ(started, 0);
  EXPECT_EQ(packages, 0);
  for (const Publish::TracedStart& start : result.trace) {
    if (start.decision == "not-due") continue;
    EXPECT_EQ(start.decision, "installer-failed");
    EXPECT_EQ(start.after.updateAttempts, std::optional<uint32_t>(0));
    EXPECT_NE(start.after.lastUpdateCheck, start.before.lastUpdateCheck) << "the check is stored";
  }
}

// On Windows 8 and later the service leaves ActiveX alone: the Plugin is updated, the
// ActiveX player stays as it is, and no ActiveX package is served.
TEST(ForecastUptake, Windows8LeavesActiveXAlone) {
  const ForecastResult result = Simulate(Head(2, 500) +
                                             "[[group]]\nmachines = 500\nwindows = \"8\"\n"
                                             "installed = { ActiveX = \"32.0.0.100\", Plugin = \"32.0.0.100\" }\n"
                                             "[[group]]\nmachines = 500\ninstalled = { ActiveX = \"32.0.0.100\" }\n",
                                         Tree(1));
  EXPECT_DOUBLE_EQ(result.hours.back().share[kPlugin]->value, 1);
  EXPECT_DOUBLE_EQ(result.hours.back().share[kActiveX]->value, 0.5) << "only the Windows 7 group";
  EXPECT_EQ(result.groups[0].finalShare[kActiveX], 0.0);
  EXPECT_EQ(result.groups[1].finalShare[kActiveX], 1.0);
}

// A group's Group Policy values go into its machines' settings as the service takes
// them, so the simulated cycle decides with them: a group pinned away from the offer
// stays where it is while the unpinned one moves; a pin the directory's offer lies under
// takes it; rollback by policy takes a group above its target back to the target's
// offer, and without the switch it is left above; notify mode by policy never checks.
TEST(ForecastPolicy, EachGroupDecidesWithItsOwnPolicy) {
  struct Row {
    const char* name;
    const char* installed;
    const char* policy;
    const char* after;                  // every traced machine's Plugin at the end
    std::optional<double> finalShare;   // on the group's new version; none: nothing to take
    std::optional<std::string> target;  // the group's new version
  } rows[] = {
      {"free", "32.0.0.100", "", "33.0.0.171", 1.0, "33.0.0.171"},
      {"pinned away from the offer", "32.0.0.100", "TargetVersionPrefix_Plugin = \"32\"", "32.0.0.100", std::nullopt,
       std::nullopt},
      {"pinned under the offer", "32.0.0.100", "TargetVersionPrefix_Plugin = \"33.0\"", "33.0.0.171", 1.0,
       "33.0.0.171"},
      {"rolled back", "34.0.0.1", "TargetVersionPrefix_Plugin = \"33\", RollbackToTarget_Plugin = 1", "33.0.0.171", 1.0,
       "33.0.0.171"},
      {"above, rollback off", "34.0.0.1", "TargetVersionPrefix_Plugin = \"33\", RollbackToTarget_Plugin = 0",
       "34.0.0.1", 0.0, "33.0.0.171"},
      {"notify by policy", "32.0.0.100", "AutoUpdateMode = 1", "32.0.0.100", 0.0, "33.0.0.171"},
  };
  std::string fleet = Head(2, 600);
  for (const Row& row : rows) {
    fleet += std::string("[[group]]\nname = \"") + row.name + "\"\nmachines = 100\ninstalled = { Plugin = \"" +
             row.installed + "\" }\n";
    if (*row.policy) fleet += std::string("policy = { ") + row.policy + " }\n";
  }
  const ForecastResult result = Simulate(fleet, Tree(1), 4, 100);
  ASSERT_EQ(result.groups.size(), std::size(rows));
  for (size_t g = 0; g < std::size(rows); ++g) {
    const Row& row = rows[g];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(result.groups[g].finalShare[kPlugin], row.finalShare);
    const std::optional<PlayerVersion>& target = result.groups[g].target[kPlugin];
    EXPECT_EQ(target ? std::optional<std::string>(Publish::AsciiText(target->Dotted())) : std::nullopt, row.target);
    size_t starts = 0, checks = 0;
    for (const Publish::TracedStart& start : result.trace) {
      if (start.group != row.name) continue;
      ++starts;
      if (start.decision != "not-due" && start.decision != "mode-not-silent") ++checks;
    }
    EXPECT_GT(starts, 0u);
    if (std::string(row.policy).find("AutoUpdateMode") != std::string::npos)
      EXPECT_EQ(checks, 0u);
    else
      EXPECT_GE(checks, 100u) << "each machine checks at least once";
    // The state a machine ends in is that of its last start.
    std::map<uint32_t, std::string> last;
    for (const Publish::TracedStart& start : result.trace)
      if (start.group == row.name) last[start.machine] = start.after.installed[kPlugin];
    ASSERT_EQ(last.size(), 100u);
    for (const auto& [machine, installed] : last) EXPECT_EQ(installed, row.after) << machine;
  }
}

// The same fleet and seed give the same files on one thread or several; another seed
// gives other machines.
TEST(Forecast, TheSameSeedGivesTheSameForecastWhateverTheThreads) {
  const std::string fleet =
      "[[group]]\nmachines = 50000\ninstalled = { Plugin = \"32.0.0.100\" }\n"
      "hours = [0.1,0.1,0.1,0.1,0.1,0.1,0.2,0.5,0.8,0.9,0.9,0.9,0.9,0.9,0.9,0.9,0.8,0.6,0.4,0.3,"
      "0.2,0.2,0.1,0.1]\n"
      "[[group]]\nmachines = 20000\nbeta = true\ninstalled = { ActiveX = \"33.0.0.100\" }\n"
      "utc_offset = -5.5\nhours = 0.5\n";
  const ServedTree tree = Tree(1, "40");
  const std::string head = Head(3, 1500, 5) + "installer_success = 0.9\n";
  const ForecastResult one = Simulate(head + fleet, tree, 1, 2);
  const ForecastResult many = Simulate(head + fleet, tree, 7, 2);
  ASSERT_GT(one.simulatedChecks, 1500u);
  ASSERT_EQ(one.trace.size(), many.trace.size());
  ASSERT_GT(one.trace.size(), 4u);
  EXPECT_TRUE(Publish::ForecastCsv(one) == Publish::ForecastCsv(many));
  EXPECT_TRUE(Publish::ForecastJson(one) == Publish::ForecastJson(many));
  EXPECT_TRUE(Publish::TraceCsv(one) == Publish::TraceCsv(many));
  EXPECT_TRUE(Publish::ForecastSvg(one) == Publish::ForecastSvg(many));
  const ForecastResult other = Simulate(Head(3, 1500, 6) + "installer_success = 0.9\n" + fleet, tree, 7);
  EXPECT_FALSE(Publish::ForecastCsv(one) == Publish::ForecastCsv(other));
}

// A machine's draws are its group's and its number's in the group: the machines of
// one group are the same ones, starting and deciding alike, whatever the size of the
// other group and whatever the sample.
TEST(Forecast, AGroupsMachinesStayTheSameWhateverTheOtherGroupsAndTheSample) {
  const auto fleet = [](int offices, int sample) {
    return Head(2, sample, 3) +
           "installer_success = 0.7\n[[group]]\nname = \"offices\"\nmachines = " + std::to_string(offices) +
           "\ninstalled = { Plugin = \"32.0.0.100\" }\nhours = 0.6\n"
           "[[group]]\nname = \"homes\"\nmachines = 400\ninstalled = { Plugin = \"32.0.0.100\" }\nhours = 0.4\n";
  };
  const auto homes = [](const ForecastResult& result) {
    std::vector<std::string> starts;
    for (const Publish::TracedStart& start : result.trace) {
      if (start.group != "homes") continue;
      starts.push_back(start.machineGuid + " " + Publish::IsoTime(start.time) + " " + start.decision + " " +
                       start.installer);
    }
    return starts;
  };
  const ServedTree tree = Tree(1, "50");
  const std::vector<std::string> whole = homes(Simulate(fleet(600, 1000), tree, 4, 5));
  ASSERT_GT(whole.size(), 10u);
  EXPECT_EQ(homes(Simulate(fleet(1600, 2000), tree, 4, 5)), whole) << "a larger first group";
  EXPECT_EQ(homes(Simulate(fleet(600, 500), tree, 4, 5)), whole) << "half the fleet sampled";
}

// The simulated machines' cycles log nothing, not even to an observer the process has
// set up, and leave the log's switches as they were.
TEST(Forecast, SimulatedCyclesWriteNothingToTheLog) {
  LogCapture capture(true);
  Simulate(
      Head(2, 200) + "installer_success = 0.5\n[[group]]\nmachines = 200\ninstalled = { Plugin = \"32.0.0.100\" }\n",
      Tree(1, "50"));
  EXPECT_TRUE(capture.Entries().empty()) << capture.Entries().size() << " entries, the first "
                                         << std::string(capture.Messages().front().begin(),
                                                        capture.Messages().front().end());
  EXPECT_TRUE(InstallLog::IsVerbose());
}

// The override is what the service reads: an attribute added, or one there replaced.
TEST(ForecastTree, ARolloutOverrideIsWhatTheServiceReads) {
  for (const char* given : {"", "80"}) {
    SCOPED_TRACE(given);
    ServedTree tree = Tree(1, given);
    std::string error;
    ASSERT_TRUE(tree.OverrideRollout(PlayerType::Plugin, 7, error)) << error;
    const ServedTree::Document* document = tree.FindDocument(kSau + L"33/xml/version.xml");
    ASSERT_NE(document, nullptr);
    for (PlayerType type : {PlayerType::Plugin, PlayerType::ActiveX}) {
      auto record =
          std::make_unique<PlayerUpdate>(type, 33, 33, PlayerVersion{}, PlayerVersion{}, PlayerVersion{}, true);
      std::optional<int32_t> frequency = 0;
      ASSERT_TRUE(ParseVersionDocument(frequency, record, document->body.c_str())) << document->body;
      EXPECT_EQ(record->rollout, type == PlayerType::Plugin ? std::optional<uint32_t>(7) : std::nullopt);
    }
  }
}

TEST(ForecastFleet, AFleetFileWithDefaults) {
  const Fleet fleet = ReadOrFail(
      "published = 2027-03-02T10:30:00+01:00\n[[group]]\nmachines = 7\ninstalled = { Pepper = \"1.2.3.4\" }\n"
      "utc_offset = 5.75\nhours = [0,0,0,0,0,0,0,0,0,0,0,0,1,1,1,1,1,1,1,1,1,1,1,0.5]\n");
  EXPECT_EQ(Publish::IsoTime(fleet.published), "2027-03-02T09:30:00Z");
  EXPECT_EQ(fleet.days, 14u);
  EXPECT_EQ(fleet.SampleSize(), 7u);
  EXPECT_EQ(fleet.installerSuccess, 1);
  EXPECT_TRUE(fleet.installerResetsSchedule);
  ASSERT_EQ(fleet.groups.size(), 1u);
  const Publish::FleetGroup& group = fleet.groups[0];
  EXPECT_EQ(group.name, "group 1");
  EXPECT_EQ(group.utcOffsetMinutes, 345);
  EXPECT_EQ(group.hours[23], 0.5);
  EXPECT_EQ(group.weekendHours, group.hours);
  EXPECT_FALSE(group.installed[kPlugin]);
  ASSERT_TRUE(group.installed[2]);
  EXPECT_EQ(group.installed[2]->Dotted(), L"1.2.3.4");
  EXPECT_FALSE(group.windows8);
  EXPECT_FALSE(group.checkFrequency);
}

// An installed version is what the player's registry key holds, read as the service
// reads it there: every number up to 4294967295, leading zeros as they come.
TEST(ForecastFleet, InstalledVersionsAreReadAsTheServiceReadsTheRegistry) {
  struct Row {
    const char* text;
    uint32_t major, minor, buildMajor, buildMinor;
  } rows[] = {
      {"2147483647.2147483647.2147483647.2147483647", 2147483647u, 2147483647u, 2147483647u, 2147483647u},
      {"4294967295.0.0.4294967295", 4294967295u, 0, 0, 4294967295u},
      {"032.0.0.0100", 32, 0, 0, 100},
      {"0.0.0.1", 0, 0, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const Fleet fleet =
        ReadOrFail("published = 2027-03-02T09:00:00Z\n[[group]]\nmachines = 3\ninstalled = { Plugin = \"" +
                   std::string(row.text) + "\" }\n");
    ASSERT_EQ(fleet.groups.size(), 1u);
    ASSERT_TRUE(fleet.groups[0].installed[kPlugin]);
    const PlayerVersion& version = *fleet.groups[0].installed[kPlugin];
    EXPECT_EQ(version.major, row.major);
    EXPECT_EQ(version.minor, row.minor);
    EXPECT_EQ(version.buildMajor, row.buildMajor);
    EXPECT_EQ(version.buildMinor, row.buildMinor);
  }
  // A machine holding the largest version the registry allows is simulated and finds
  // nothing newer to take.
  const ForecastResult result = Simulate(
      Head(1, 3) +
          "[[group]]\nmachines = 3\ninstalled = { Plugin = \"4294967295.4294967295.4294967295.4294967295\" }\n",
      Tree(1));
  double packages = 0;
  for (const Publish::ForecastHour& hour : result.hours) packages += hour.packages.value;
  EXPECT_EQ(packages, 0);
  EXPECT_GT(result.simulatedChecks, 0u);
}

std::string Repeat(const char* text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// A fleet file the forecast cannot follow is refused with one line naming the key.
TEST(ForecastFleet, BadFilesAreRefusedNamingTheKey) {
  const std::string head = "published = 2027-03-02T09:00:00Z\n";
  const std::string group = "[[group]]\nmachines = 10\ninstalled = { Plugin = \"32.0.0.100\" }\n";
  struct Row {
    const char* name;
    std::string text;
    std::string message;
  } rows[] = {
      {"no publication", group, "published: missing"},
      {"publication without offset", "published = 2027-03-02T09:00:00\n" + group, "published: needs its offset"},
      {"publication as text", "published = \"2027-03-02\"\n" + group, "published: must be a date and time"},
      {"unknown key", head + "dayz = 3\n" + group, "dayz: unknown key"},
      {"too many days", head + "days = 61\n" + group, "days: 61 is outside 1 to 60"},
      {"zero sample", head + "sample = 0\n" + group, "sample: 0 is outside"},
      {"success above one", head + "installer_success = 1.5\n" + group, "installer_success: 1.5 is outside 0 to 1"},
      {"success not a number", head + "installer_success = nan\n" + group,
       "installer_success: must be a finite number"},
      {"rollout above 100", head + "[rollout]\nPlugin = 101\n" + group, "rollout.Plugin: 101 is outside 0 to 100"},
      {"rollout of an unknown variant", head + "[rollout]\nFlash = 10\n" + group, "rollout.Flash: unknown variant"},
      {"rollout as text", head + "[rollout]\nPlugin = \"10\"\n" + group,
       "rollout.Plugin: must be a whole percent from 0 to 100, or a schedule"},
      {"rollout schedule that narrows",
       head +
           "[rollout]\nPlugin = [{ from = 2027-03-02T09:00:00Z, percent = 50 }, "
           "{ from = 2027-03-03T09:00:00Z, percent = 10 }]\n" +
           group,
       "rollout.Plugin[1]"},
      {"rollout schedule without steps", head + "[rollout]\nPlugin = []\n" + group, "rollout.Plugin: "},
      {"no group", head, "group: missing"},
      {"group not an array", head + "[group]\nmachines = 1\n", "group: must be an array of tables"},
      {"no machines", head + "[[group]]\ninstalled = {}\n", "group[0].machines: missing"},
      {"no machines at all", head + "[[group]]\nmachines = 0\ninstalled = {}\n", "group[0].machines: 0 is outside"},
      {"no installed", head + "[[group]]\nmachines = 1\n", "group[0].installed: missing"},
      {"bad version", head + "[[group]]\nmachines = 1\ninstalled = { Plugin = \"32.0.0\" }\n",
       "group[0].installed.Plugin: \"32.0.0\" is not a version"},
      {"zero version", head + "[[group]]\nmachines = 1\ninstalled = { Plugin = \"0.0.0.0\" }\n",
       "group[0].installed.Plugin: \"0.0.0.0\" is not a version"},
      {"unknown variant installed", head + "[[group]]\nmachines = 1\ninstalled = { Flash = \"1.0.0.0\" }\n",
       "group[0].installed.Flash: unknown variant"},
      {"windows 10", head + group + "windows = \"10\"\n", "group[0].windows: must be \"7\""},
      {"23 hours", head + group + "hours = [1" + Repeat(",1", 22) + "]\n",
       "group[0].hours: must be one share from 0 to 1 for every hour, or a list of 24 (local hours 0 to 23); it holds "
       "23"},
      {"hour share above one", head + group + "weekend_hours = 2\n", "group[0].weekend_hours: must be one share"},
      {"hour not a number", head + group + "hours = [\"a\"" + Repeat(",1", 23) + "]\n",
       "group[0].hours[0]: must be a number"},
      {"offset beyond 14", head + group + "utc_offset = 15\n", "group[0].utc_offset: 15 is not an offset"},
      {"offset in minutes", head + group + "utc_offset = 0.1\n", "group[0].utc_offset: 0.1 is not an offset"},
      {"frequency of four days", head + group + "check_frequency = 4\n",
       "group[0].check_frequency: 4 is outside 1 to 3 days"},
      {"negative spread", head + group + "last_check_spread = -1\n",
       "group[0].last_check_spread: -1 is outside 0 to 30"},
      {"digest of a variant not installed", head + group + "digests = { Pepper = \"" + std::string(64, 'a') + "\" }\n",
       "group[0].digests.Pepper: the group has no such variant installed"},
      {"upper-case digest", head + group + "digests = { Plugin = \"" + std::string(64, 'A') + "\" }\n",
       "group[0].digests.Plugin: must be \"HASH32\" or \"HASH32,HASH64\""},
      {"name with a control character", head + "[[group]]\nname = \"a\\tb\"\nmachines = 1\ninstalled = {}\n",
       "group[0].name: must be one line of printable text"},
      {"unknown group key", head + group + "on = 1\n", "group[0].on: unknown key"},
      {"too many machines",
       head + "[[group]]\nmachines = 9000000000\ninstalled = {}\n[[group]]\nmachines = 9000000000\ninstalled = {}\n",
       "group[1].machines: the groups hold more than 10000000000 machines"},
      {"version number beyond the registry reader",
       head + "[[group]]\nmachines = 1\ninstalled = { Plugin = \"32.0.4294967296.1\" }\n",
       "group[0].installed.Plugin: \"32.0.4294967296.1\": the number 4294967296 is too large for the service to read"},
      {"version number of many digits",
       head + "[[group]]\nmachines = 1\ninstalled = { Plugin = \"1" + std::string(30, '9') + ".0.0.1\" }\n",
       "the number 1" + std::string(30, '9') + " is too large"},
      {"version with a sign", head + "[[group]]\nmachines = 1\ninstalled = { Plugin = \"+32.0.0.1\" }\n",
       "group[0].installed.Plugin: \"+32.0.0.1\" is not a version"},
      {"version of five numbers", head + "[[group]]\nmachines = 1\ninstalled = { Plugin = \"32.0.0.1.1\" }\n",
       "group[0].installed.Plugin: \"32.0.0.1.1\" is not a version"},
      {"sample above the machines", head + "sample = 21\n" + group + group,
       "sample: 21 is more than the 20 machines of the groups"},
      {"sample above its limit", head + "sample = 10000001\n" + group, "sample: 10000001 is outside 1 to 10000000"},
      {"two groups of one name",
       head + "[[group]]\nname = \"offices\"\nmachines = 1\ninstalled = {}\n" + group + "name = \"offices\"\n",
       "group[1].name: \"offices\" is the name of group[0] too"},
      {"a name the next group is given", head + "[[group]]\nname = \"group 2\"\nmachines = 1\ninstalled = {}\n" + group,
       "group[1].name: \"group 2\" is the name of group[0] too"},
      {"policy not a table", head + group + "policy = 1\n", "group[0].policy: must be a table"},
      {"unknown policy value", head + group + "policy = { TargetVersion_Plugin = \"11\" }\n",
       "group[0].policy.TargetVersion_Plugin: unknown policy value (AutoUpdateMode, CheckFrequencyDays, "},
      {"policy mode as text", head + group + "policy = { autoupdatemode = \"1\" }\n",
       "group[0].policy.autoupdatemode: group \"group 1\": the service would ignore it: wrong type (the service "
       "reads a REG_DWORD from 0 to 2)"},
      {"policy frequency out of range", head + group + "policy = { CheckFrequencyDays = 4 }\n",
       "group[0].policy.CheckFrequencyDays: group \"group 1\": the service would ignore it: out of range"},
      {"policy rollback switch of 2", head + group + "policy = { RollbackToTarget_Plugin = 2 }\n",
       "group[0].policy.RollbackToTarget_Plugin: group \"group 1\": the service would ignore it: out of range"},
      {"policy prefix as a number", head + group + "policy = { TargetVersionPrefix_Plugin = 11 }\n",
       "group[0].policy.TargetVersionPrefix_Plugin: group \"group 1\": the service would ignore it: wrong type"},
      {"policy prefix malformed", head + group + "policy = { TargetVersionPrefix_Pepper = \"11.02\" }\n",
       "group[0].policy.TargetVersionPrefix_Pepper: group \"group 1\": the service would ignore it: malformed prefix"},
      {"policy prefix empty", head + group + "policy = { TargetVersionPrefix_ActiveX = \"\" }\n",
       "group[0].policy.TargetVersionPrefix_ActiveX: group \"group 1\": the service would ignore it: empty"},
      {"policy number beyond a REG_DWORD", head + group + "policy = { AutoUpdateMode = -1 }\n",
       "group[0].policy.AutoUpdateMode: group \"group 1\": -1 does not fit a REG_DWORD"},
      {"policy switch as a boolean", head + group + "policy = { RollbackToTarget_Plugin = true }\n",
       "group[0].policy.RollbackToTarget_Plugin: must be a whole number (a REG_DWORD) or a string (a REG_SZ)"},
      {"policy value twice", head + group + "policy = { AutoUpdateMode = 0, autoUpdateMode = 0 }\n",
       "AutoUpdateMode is given twice"},
      {"not TOML", head + group + "hours = [\n", "line "},
      {"not ASCII", head + group + "name = \"caf\xC3\xA9\"\n", "only ASCII text is accepted"},
      {"nested too deep", head + "x = " + std::string(40, '[') + std::string(40, ']') + "\n",
       "nested more than 32 deep"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fleet fleet;
    std::string error;
    EXPECT_FALSE(Publish::ReadFleet(row.text, fleet, error));
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_NE(error.find(row.message), std::string::npos) << error;
  }
}

}  // namespace
