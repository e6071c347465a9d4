// A forecast's fleet file as a release engineer (or anyone who can change the file)
// writes it, up to 64 KB (run with -max_len=65536): refused with one printable line, or
// accepted with every value in its range, and then simulated (a few machines for a day)
// without a fault: every share from 0 to 1, no count below 0, every interval holding
// its value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/publish/forecast/forecast_fleet.h"
#include "tools/publish/forecast/forecast_simulation.h"
#include "tools/publish/forecast/forecast_tree.h"

namespace {

// A longer input is turned away with -1, which tells libFuzzer not to add it to the corpus.
constexpr size_t kMaxInput = 64 * 1024;

// Printable means ASCII 0x20 to 0x7E, so a tab, a line end or a byte of a UTF-8 sequence copied
// from the fleet file into the message fails, and so does an empty message.
bool IsOnePrintableLine(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return !text.empty();
}

// A NaN fails both comparisons, so it is no share either.
bool IsShare(double value) { return value >= 0 && value <= 1; }

// An interval holding its value, error its larger half.
bool IsInterval(const Publish::Estimate& estimate) {
  // The slack absorbs rounding in the two subtractions and grows with the size of the numbers: for
  // a high of 999 it is 0.000001. The order of low, value and high gets no slack.
  const double slack = 1e-9 * (1 + estimate.high);
  return estimate.low <= estimate.value && estimate.value <= estimate.high && estimate.error >= 0 &&
         estimate.error + slack >= estimate.value - estimate.low &&
         estimate.error + slack >= estimate.high - estimate.value;
}

// Built once, on the first call, and shared by all later inputs. The caller works on a copy,
// because the rollout overrides of one fleet must not reach the next.
const Publish::ServedTree& Tree() {
  static const Publish::ServedTree tree = [] {
    Publish::ServedTree made;
    const std::wstring sau = L"/pub/pluvoplayer/update/current/sau/";
    made.Put(sau + L"currentmajor.xml", "<version><Player major=\"33\" majorBeta=\"34\"/></version>");
    const std::string offer =
        "<version><ActiveX major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\"/>"
        "<Plugin major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\" rollout=\"30\"/>"
        "<Pepper major=\"33\" minor=\"0\" buildMajor=\"0\" buildMinor=\"171\" minVer=\"20.0.0.0\"/>"
        "<SAUConfig checkFrequency=\"2\"/></version>";
    // All three directories serve the same offer, 33.0.0.171. The patch document's path "p1" has
    // to name the folder the patch package is put in below.
    for (const wchar_t* directory : {L"33", L"32", L"34/beta"}) {
      made.Put(sau + directory + L"/xml/version.xml", offer);
      made.Put(sau + directory + L"/xml/patch.xml", "<patch><p><Plugin hash32=\"" + std::string(64, 'a') +
                                                        "\" hash64=\"" + std::string(64, 'b') +
                                                        "\" path=\"p1\"/></p></patch>");
      made.PutPackage(sau + directory + L"/install/install_all_win_pl_sgn.z", 1000);
      made.PutPackage(sau + directory + L"/install/patch/p1/patch_all_win_pl_sgn.z", 10);
    }
    return made;
  }();
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Publish::Fleet fleet;
  std::string error;
  // A refusal is a normal result; only its message is checked. After an acceptance the error must
  // still be empty.
  if (!Publish::ReadFleet(text, fleet, error)) {
    if (!IsOnePrintableLine(error)) std::abort();
    return 0;
  }
  if (!error.empty() || fleet.groups.empty() || fleet.groups.size() > Publish::kMaxGroups) std::abort();
  if (fleet.days < 1 || fleet.days > Publish::kMaxDays || !IsShare(fleet.installerSuccess)) std::abort();
  if (fleet.Machines() > Publish::kMaxFleetMachines || fleet.SampleSize() > fleet.Machines()) std::abort();
  for (const Publish::FleetGroup& group : fleet.groups) {
    if (group.machines < 1 || !IsShare(group.neverChecked) || !IsShare(group.withoutMachineGuid)) std::abort();
    for (size_t hour = 0; hour < 24; ++hour) {
      if (!IsShare(group.hours[hour]) || !IsShare(group.weekendHours[hour])) std::abort();
    }
    if (group.utcOffsetMinutes < -12 * 60 || group.utcOffsetMinutes > 14 * 60) std::abort();
    for (const auto& installed : group.installed) {
      // A group may leave a player out, but one it lists must have a version other than zero.
      if (installed && installed->IsZero()) std::abort();
    }
  }

  // A few of its machines for a day.
  Publish::ServedTree tree = Tree();
  // A percentage in the fleet replaces the tree's own, such as the Plugin's 30. Without one the
  // tree's stays.
  for (PlayerType type : kPlayerTypes) {
    const std::optional<uint32_t>& percent = fleet.rollout[Publish::VariantIndex(type)];
    if (percent && (*percent > 100 || !tree.OverrideRollout(type, *percent, error))) std::abort();
  }
  // Set only after the fleet's own sample size was checked above, which this overwrites. The
  // result may exceed 8 by one machine per group: with 3 groups, up to 11.
  fleet.sample = 8;
  Publish::ForecastOptions options;
  options.days = 1;
  options.threads = 1;
  Publish::ForecastResult result;
  // The exception is recognised by its wording, so a change to that message in the simulation has
  // to be made here too.
  if (!Publish::RunForecast(fleet, tree, options, result, error)) {
    // Only more versions than the simulation numbers may stop it.
    if (error.find("more than 255 versions") == std::string::npos) std::abort();
    return 0;
  }
  if (result.hours.size() != 24 || result.sample < 1 || result.sample > 8 + fleet.groups.size()) std::abort();
  for (const Publish::ForecastHour& hour : result.hours) {
    for (const auto& share : hour.share) {
      // A share may be absent for an hour. With both ends within 0 to 1 and the value between
      // them, the value is a share as well.
      if (share && (!IsShare(share->low) || !IsShare(share->high) || !IsInterval(*share))) std::abort();
    }
    // These are amounts, not shares, so they have no upper limit. A low end of at least 0 keeps
    // the value and the high end from being negative too.
    for (const Publish::Estimate* total :
         {&hour.allRequests, &hour.packages, &hour.packageBytes, &hour.documentBytes}) {
      if (total->low < 0 || !IsInterval(*total)) std::abort();
    }
    if (hour.starts < 0 || hour.notifyMode < 0) std::abort();
  }
  return 0;
}
