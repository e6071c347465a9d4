/*
 * Estimates how a fleet of machines will load an update server, hour by hour, after a release is
 * published. RunForecast reads the served tree's facts, draws a sample of machines from each fleet
 * group and gives every sampled machine a starting state. Worker threads then take chunks of that
 * sample and run the service's own UpdateCycle on each machine through fake ports for registry,
 * clock, HTTP, digests and actions. Setup is shared and must be complete before the workers are
 * built; each worker writes only to its own Totals and to the machines it took. After the threads
 * are joined, the totals are merged and scaled up to the whole fleet as stratified estimates with
 * 95% intervals.
 */
#include "tools/publish/forecast/forecast_simulation.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <memory>
#include <thread>

#include "config/service_settings.h"
#include "log/install_log.h"
#include "platform/platform_facts.h"
#include "server/current_major.h"
#include "server/player_update.h"
#include "server/version_document.h"
#include "server/version_pin.h"
#include "tools/publish/forecast/forecast_fakes.h"
#include "tools/publish/policy/policy_values.h"
#include "tools/publish/text/text_escape.h"
#include "update/update_cycle.h"
#include "update/update_state.h"

namespace Publish {
namespace {

// Times are file times in units of 100 ns, so a second is ten million of them and the larger units
// build on it.
constexpr uint64_t kSecond = 10'000'000;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;
constexpr uint64_t kDay = 24 * kHour;
// Two-sided 95% point of the normal distribution; StratifiedTotal uses it and its square, about
// 3.84.
constexpr double kZ95 = 1.959963984540054;
constexpr uint32_t kChunk = 256;  // machines a thread takes at a time

using Wide = unsigned __int128;

// What the tree tells every machine of a channel.
struct ChannelFacts {
  // Stays at the default when none of the channel's version documents can be read.
  uint32_t checkFrequency = UpdateState::kDefaultCheckFrequency;
  std::array<std::optional<PlayerVersion>, kVariants> target;
};

// The majors and loud versions come from the Plugin record alone, yet they are used to build the
// records of every variant, here and in PinnedOffer.
struct TreeFacts {
  int32_t major = 0;
  int32_t majorBeta = 0;
  PlayerVersion loud;
  PlayerVersion loudBeta;
  ChannelFacts release;
  ChannelFacts beta;
};

// The service's reading of the tree's currentmajor.xml, and of the current
// generation's version.xml of each channel.
bool ReadTreeFacts(const ServedTree& tree, TreeFacts& facts, std::string& error) {
  const InstallLog::ScopedSilence silence;
  const ServedTree::Document* current = tree.FindDocument(ServerPath::kCurrentMajorDocument);
  const std::string where = AsciiText(ServerPath::kCurrentMajorDocument);
  if (!current) {
    error = "the tree has no " + where + ": every check would fail (see pluvo-publish lint)";
    return false;
  }
  PlayerRecords records;
  std::optional<int32_t> frequency;
  if (!ParseCurrentMajorDocument(current->body.c_str(), records, frequency,
                                 [](PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loud,
                                    const PlayerVersion& loudBeta) {
                                   return std::make_unique<PlayerUpdate>(type, major, majorBeta, loud, loudBeta,
                                                                         PlayerVersion{}, true);
                                 })) {
    error = "the tree's " + where + " is rejected by the service: every check would fail (see pluvo-publish lint)";
    return false;
  }
  const PlayerUpdate* plugin = records[PlayerIndex(PlayerType::Plugin)].get();
  facts.major = plugin->major;
  facts.majorBeta = plugin->majorBeta;
  facts.loud = plugin->loudVer;
  facts.loudBeta = plugin->loudVerBeta;
  for (bool beta : {false, true}) {
    ChannelFacts& channel = beta ? facts.beta : facts.release;
    PlayerVersion installed;
    installed.major = static_cast<uint32_t>(beta ? facts.majorBeta : facts.major);
    // The probe version has only its major set, so it can coincide with the loud version. Moving
    // buildMinor to 1 makes the two differ before the record picks its path.
    if (PlayerVersion::Compare(installed, beta ? facts.loudBeta : facts.loud) == 0) installed.buildMinor = 1;
    bool frequencyRead = false;
    for (PlayerType type : kPlayerTypes) {
      auto record = std::make_unique<PlayerUpdate>(type, facts.major, facts.majorBeta, facts.loud, facts.loudBeta,
                                                   installed, !beta);
      const ServedTree::Document* document = tree.FindDocument(record->VersionXmlPath());
      std::optional<int32_t> read = 1;
      // A missing or rejected document is no error here: the variant keeps an empty target, and
      // groups that are not pinned then have nothing to reach for it.
      if (!document || !ParseVersionDocument(read, record, document->body.c_str())) continue;
      channel.target[VariantIndex(type)] = record->serverVersion;
      // The first variant in kPlayerTypes order whose document parses sets the frequency for the
      // whole channel; later variants supply only their target.
      if (!frequencyRead) channel.checkFrequency = UpdateState::ClampCheckFrequency(static_cast<uint32_t>(*read));
      frequencyRead = true;
    }
  }
  return true;
}

// The offer a machine of a group pinned by target reads with installed: the version.xml
// of the directory the service's record picks for it, when the offer lies under the
// prefix; nothing when there is none to take.
std::optional<PlayerVersion> PinnedOffer(const ServedTree& tree, const TreeFacts& facts, PlayerType type,
                                         const PlayerVersion& installed, bool beta, const VersionTarget& target) {
  const InstallLog::ScopedSilence silence;
  auto record = std::make_unique<PlayerUpdate>(type, facts.major, facts.majorBeta, facts.loud, facts.loudBeta,
                                               installed, !beta, target);
  const ServedTree::Document* document = tree.FindDocument(record->VersionXmlPath());
  std::optional<int32_t> read = 1;
  if (!document || !ParseVersionDocument(read, record, document->body.c_str())) return std::nullopt;
  if (!target.prefix || !Matches(*target.prefix, record->serverVersion)) return std::nullopt;
  return record->serverVersion;
}

// Per group, how many of its n sampled machines: proportional to its machines (largest
// remainders), at least one, at most all.
std::vector<uint64_t> Allocate(const Fleet& fleet, uint64_t sample) {
  const uint64_t total = fleet.Machines();
  std::vector<uint64_t> counts;
  std::vector<long double> remainders;
  uint64_t given = 0;
  for (const FleetGroup& group : fleet.groups) {
    // Example for 100 machines in groups of 58, 38 and 4 and a sample of 10: the quotas 5.8, 3.8
    // and 0.4 give counts 5, 3 and 1, the last raised to the minimum, with remainders 0.8, 0.8 and
    // -0.6. One place is still free, and the loop below gives it to the first group: 6, 3, 1.
    const long double quota = static_cast<long double>(sample) * group.machines / total;
    uint64_t count = static_cast<uint64_t>(quota);
    count = std::min<uint64_t>(std::max<uint64_t>(count, 1), group.machines);
    counts.push_back(count);
    remainders.push_back(quota - count);
    given += count;
  }
  // Hands out the places that rounding down left over. The strict comparison gives a tie to the
  // earlier group, and taking 1 off the winner's remainder lets other groups come first in the
  // next round. It stops early once every group is sampled in full.
  while (given < sample) {
    size_t best = counts.size();
    for (size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] < fleet.groups[i].machines && (best == counts.size() || remainders[i] > remainders[best])) best = i;
    }
    if (best == counts.size()) break;
    ++counts[best];
    remainders[best] -= 1;
    ++given;
  }
  // Takes back places when raising small groups to one overshot the sample. Groups of 97, 1, 1 and
  // 1 with a sample of 5 start at 4, 1, 1, 1; only the first can give, and it ends at 2. With more
  // groups than places nothing can be taken back, so the counts may add up to more than sample.
  // Callers must sum the counts instead of assuming the requested size.
  while (given > sample) {
    size_t best = counts.size();
    for (size_t i = 0; i < counts.size(); ++i) {
      if (counts[i] > 1 && (best == counts.size() || remainders[i] < remainders[best])) best = i;
    }
    if (best == counts.size()) break;
    --counts[best];
    remainders[best] += 1;
    --given;
  }
  return counts;
}

// Sums over the sampled machines of one group in one hour.
struct HourSums {
  // Simulate starts a machine at most once an hour, so the counts of one start are that machine's
  // value for the hour. This is what makes the sums of squares per-machine squares, as the
  // variance in StratifiedTotal needs; a second start in the same hour would break it.
  uint64_t starts = 0, checks = 0, installersStarted = 0, installs = 0, notFound = 0;
  std::array<uint64_t, kDocumentKinds> requests{}, requestSquares{};
  uint64_t packages = 0, packageSquares = 0, all = 0, allSquares = 0;
  uint64_t packageBytes = 0, documentBytes = 0;
  // Squared byte counts outgrow 64 bits quickly: 50,000 machines fetching 20 MB each sum to 2e19,
  // above the limit of about 1.8e19.
  Wide packageByteSquares = 0, documentByteSquares = 0;

  void Add(const HourSums& other) {
    starts += other.starts, checks += other.checks, installersStarted += other.installersStarted;
    installs += other.installs, notFound += other.notFound;
    for (size_t k = 0; k < kDocumentKinds; ++k) {
      requests[k] += other.requests[k];
      requestSquares[k] += other.requestSquares[k];
    }
    packages += other.packages, packageSquares += other.packageSquares, all += other.all,
        allSquares += other.allSquares;
    packageBytes += other.packageBytes, documentBytes += other.documentBytes;
    packageByteSquares += other.packageByteSquares, documentByteSquares += other.documentByteSquares;
  }
};

// Everything the threads share, read-only while they run (the machines excepted: each
// thread has machines of its own).
struct Setup {
  // Fleet and tree are held by reference and must outlive the Setup. RunForecast fills the fields
  // below by position, so their order matters there.
  const Fleet& fleet;
  const ServedTree& tree;
  VersionTable versions;
  std::vector<GroupModel> models;
  std::vector<uint64_t> sampled;       // per group
  // Running sum of sampled: with 6, 3 and 1 machines the groups begin at 0, 6 and 9.
  std::vector<uint32_t> firstMachine;  // per group, in machines
  // Per group and variant: which version numbers are at or above the group's new version.
  std::vector<std::array<std::array<bool, 256>, kVariants>> reached;
  std::vector<MachineState> machines;
  uint64_t published = 0;
  uint64_t firstHour = 0;
  size_t hours = 0;
  uint32_t tracePerGroup = 0;
  // The trees served, each from its time on (UTC file time), in time order: the tree
  // alone, or one per step of the rollout schedules.
  std::vector<std::pair<uint64_t, const ServedTree*>> served;
  // Per group, the settings its service runs with: pps.cfg in silent mode, then in
  // notify mode (after the attempt limit), each with the group's Group Policy over it.
  std::vector<std::array<ServiceSettings, 2>> settings;
};

// The largest value one machine gave in one hour, over every hour and group: the
// scale of the intervals.
struct Largest {
  std::array<uint64_t, kDocumentKinds> requests{};
  uint64_t packages = 0, all = 0, packageBytes = 0, documentBytes = 0;

  void Add(const Largest& other) {
    for (size_t k = 0; k < kDocumentKinds; ++k) requests[k] = std::max(requests[k], other.requests[k]);
    packages = std::max(packages, other.packages), all = std::max(all, other.all);
    packageBytes = std::max(packageBytes, other.packageBytes);
    documentBytes = std::max(documentBytes, other.documentBytes);
  }
};

// One per worker, plus one for the merged result. Reached and notify counts are kept as changes
// per hour, not as levels, so that the partial totals of different workers can simply be added;
// RunForecast turns them into levels with a running sum.
struct Totals {
  std::vector<HourSums> sums;          // [group * hours + hour]
  std::vector<int64_t> reachedChange;  // [(group * kVariants + variant) * hours + hour]
  std::vector<int64_t> notifyChange;   // [group * hours + hour]
  std::vector<TracedStart> trace;
  Largest largest;
  uint64_t starts = 0, checks = 0, unmodelled = 0, unknownVersions = 0;

  explicit Totals(const Setup& setup)
      : sums(setup.models.size() * setup.hours),
        reachedChange(setup.models.size() * kVariants * setup.hours),
        notifyChange(setup.models.size() * setup.hours) {}

  // Both sides must be built from the same Setup, since the vectors are added index by index
  // without a size check.
  void Add(const Totals& other) {
    for (size_t i = 0; i < sums.size(); ++i) sums[i].Add(other.sums[i]);
    for (size_t i = 0; i < reachedChange.size(); ++i) reachedChange[i] += other.reachedChange[i];
    for (size_t i = 0; i < notifyChange.size(); ++i) notifyChange[i] += other.notifyChange[i];
    trace.insert(trace.end(), other.trace.begin(), other.trace.end());
    largest.Add(other.largest);
    starts += other.starts, checks += other.checks, unmodelled += other.unmodelled;
    unknownVersions += other.unknownVersions;
  }
};

// Copies a value only when its flag is set, so a value that is absent keeps the default of
// TracedState and is not shown as whatever number the state happens to hold. Version number 0
// means the variant is not installed.
TracedState Capture(const MachineState& state, const VersionTable& versions) {
  TracedState traced;
  if (state.Has(MachineState::kHasLastUpdateCheck)) traced.lastUpdateCheck = state.lastUpdateCheck;
  if (state.Has(MachineState::kHasCheckFrequency)) traced.checkFrequency = state.checkFrequency;
  if (state.Has(MachineState::kHasUpdateAttempts)) traced.updateAttempts = state.updateAttempts;
  traced.notifyMode = state.Has(MachineState::kNotifyMode);
  for (size_t v = 0; v < kVariants; ++v) {
    if (state.installed[v]) traced.installed[v] = AsciiText(versions.At(state.installed[v]).Dotted());
  }
  return traced;
}

// One thread's simulation: the ports of one machine, pointed at each machine in turn.
class Worker {
 public:
  // Totals sizes its vectors from setup.models and setup.hours, so both must be final before a
  // Worker is built. The Setup is kept by reference and must outlive it.
  explicit Worker(const Setup& setup)
      : setup_(setup),
        totals_(setup),
        registry_(setup.versions, setup.fleet.seed),
        http_(setup.tree),
        actions_(setup.tree, setup.versions, setup.fleet),
        platform_{{http_, registry_, clock_, digests_}, actions_} {}

  // Walks one machine through all hours in time order, because each start continues from the state
  // the previous one left behind. The machine starts at its own fixed minute in every hour it is
  // on.
  void Simulate(MachineState& state) {
    const FleetGroup& group = setup_.fleet.groups[state.group];
    // The cycle decides for this machine's Windows generation and word size.
    platform_.facts = {group.windows8 ? OsGeneration::kWindows8OrLater : OsGeneration::kVistaOr7,
                       setup_.models[state.group].is64Bit};
    // Tracing follows the lowest indexes of each group, so the traced machines do not depend on
    // which thread takes them.
    const bool traced = state.index < setup_.tracePerGroup;
    const size_t hours = setup_.hours;
    // Computed in signed arithmetic, as offsets west of UTC are negative; an unsigned factor would
    // turn the product into a huge number.
    const int64_t offset = static_cast<int64_t>(group.utcOffsetMinutes) * static_cast<int64_t>(kMinute);
    for (size_t hour = 0; hour < hours; ++hour) {
      const uint64_t time = setup_.firstHour + hour * kHour + state.minute * kMinute;
      // The first hour begins before publication unless publication falls on a full hour.
      // Published at 14:30, a machine with minute 20 skips 14:20 and first gets its chance at
      // 15:20.
      if (time < setup_.published || !IsOn(group, state, time, offset)) continue;
      Start(state, time, hour, traced);
    }
  }

  // Copies the counters held by the ports into the totals before returning them, so it must be
  // called only once the worker's thread has finished.
  const Totals& totals() {
    totals_.unmodelled = registry_.UnmodelledWrites();
    totals_.unknownVersions = actions_.UnknownVersions();
    return totals_;
  }

 private:
  bool IsOn(const FleetGroup& group, const MachineState& state, uint64_t time, int64_t offset) const {
    const uint64_t local = static_cast<uint64_t>(static_cast<int64_t>(time) + offset);
    const uint64_t day = local / kDay;
    const size_t localHour = static_cast<size_t>(local % kDay / kHour);
    // 1601-01-01 was a Monday: days 5 and 6 of each week are Saturday and Sunday.
    const bool weekend = day % 7 >= 5;
    // With a draw of 0.5 for the day, a machine is on in the hours whose share is 0.8 and off in
    // those at 0.3. Shares of 1 and above or 0 and below are decided without a draw.
    const double share = weekend ? group.weekendHours[localHour] : group.hours[localHour];
    if (share >= 1) return true;
    if (share <= 0) return false;
    // One draw per machine and local day: the machines on at a share of the day's
    // hours are the same ones through the day as far as the profile allows.
    return DrawShare(setup_.fleet.seed, state.Key(), Stream::kOnDay, day) < share;
  }

  // Runs one service start and books what it did. The tree, the ports and the clock are set first,
  // the state before the run is noted next, and the differences are taken after Run.
  void Start(MachineState& state, uint64_t time, size_t hour, bool traced) {
    // Picks the last tree whose time is not after the start. ScheduledTrees gives the first entry
    // time 0, so the front is always a valid choice. This is repeated for each start because a
    // worker goes back to the first hour with every new machine.
    const ServedTree* served = setup_.served.front().second;
    for (const auto& [from, tree] : setup_.served) {
      if (from > time) break;
      served = tree;
    }
    http_.Serve(*served);
    StartCounts counts;
    std::vector<std::wstring> requested;
    // Points at locals of this call, so every port has to be bound again before the next Run.
    // Requested paths are collected only for traced machines; the others pass a null pointer.
    BoundMachine machine{&state, &setup_.models[state.group], &counts, traced ? &requested : nullptr};
    registry_.Bind(machine);
    http_.Bind(machine);
    digests_.Bind(machine);
    actions_.Bind(machine, time);
    clock_.Start(time);

    const auto& reached = setup_.reached[state.group];
    std::array<bool, kVariants> before;
    // Must be read before Run, which works on the same state; afterwards the old versions would be
    // gone.
    for (size_t v = 0; v < kVariants; ++v) before[v] = reached[v][state.installed[v]];
    // Serves twice: it selects the silent or notify settings for this start, and it is the
    // baseline for the mode change booked below.
    const bool notifyBefore = state.Has(MachineState::kNotifyMode);
    std::optional<TracedState> tracedBefore;
    if (traced) tracedBefore = Capture(state, setup_.versions);

    const UpdateCycle::Outcome outcome =
        UpdateCycle::Run(setup_.settings[state.group][notifyBefore ? 1 : 0], platform_);

    const size_t group = state.group;
    HourSums& sums = totals_.sums[group * setup_.hours + hour];
    // These two decisions end a start without an update check; every other outcome counts as one.
    const bool checked =
        outcome.decision != UpdateCycle::Decision::ModeNotSilent && outcome.decision != UpdateCycle::Decision::NotDue;
    ++totals_.starts;
    ++sums.starts;
    if (checked) {
      ++totals_.checks;
      ++sums.checks;
    }
    // An installer that was started may still fail, so installs is counted separately from the
    // success flag.
    if (outcome.decision == UpdateCycle::Decision::InstallerStarted) ++sums.installersStarted;
    if (counts.installerSucceeded) ++sums.installs;
    sums.notFound += counts.notFound;
    Largest& largest = totals_.largest;
    // Packages and documents are first added up per machine and then squared. One package and two
    // documents give 3 and a square of 9, which cannot be had from the separate squares 1 and 4.
    uint64_t all = counts.packages;
    for (size_t k = 0; k < kDocumentKinds; ++k) {
      const uint64_t n = counts.requests[k];
      sums.requests[k] += n;
      sums.requestSquares[k] += n * n;
      largest.requests[k] = std::max(largest.requests[k], n);
      all += n;
    }
    largest.packages = std::max<uint64_t>(largest.packages, counts.packages);
    largest.all = std::max(largest.all, all);
    largest.packageBytes = std::max(largest.packageBytes, counts.packageBytes);
    largest.documentBytes = std::max(largest.documentBytes, counts.documentBytes);
    sums.packages += counts.packages;
    sums.packageSquares += static_cast<uint64_t>(counts.packages) * counts.packages;
    sums.all += all;
    sums.allSquares += all * all;
    sums.packageBytes += counts.packageBytes;
    sums.packageByteSquares += static_cast<Wide>(counts.packageBytes) * counts.packageBytes;
    sums.documentBytes += counts.documentBytes;
    sums.documentByteSquares += static_cast<Wide>(counts.documentBytes) * counts.documentBytes;

    for (size_t v = 0; v < kVariants; ++v) {
      const bool after = reached[v][state.installed[v]];
      // Books a crossing in either direction: +1 when the machine gets to a version that counts as
      // new, -1 when it leaves one. A move between two versions on the same side books nothing.
      if (after != before[v]) totals_.reachedChange[(group * kVariants + v) * setup_.hours + hour] += after ? 1 : -1;
    }
    const bool notifyAfter = state.Has(MachineState::kNotifyMode);
    if (notifyAfter != notifyBefore) totals_.notifyChange[group * setup_.hours + hour] += notifyAfter ? 1 : -1;

    if (!traced) return;
    TracedStart trace;
    trace.before = std::move(*tracedBefore);
    // Position in the whole sample, not in the group, so that the final sort can tell machines of
    // different groups apart.
    trace.machine = setup_.firstMachine[group] + state.index;
    trace.group = setup_.fleet.groups[group].name;
    if (!state.Has(MachineState::kNoMachineGuid))
      trace.machineGuid = AsciiText(MachineGuidOf(setup_.fleet.seed, state.Key()));
    trace.time = time;
    trace.decision = AsciiText(UpdateCycle::DecisionName(outcome.decision));
    for (const std::wstring& path : requested) trace.requests.push_back(AsciiText(path));
    if (outcome.decision == UpdateCycle::Decision::InstallerStarted) {
      trace.installer = counts.installerSucceeded ? "installed" : "failed";
    }
    trace.after = Capture(state, setup_.versions);
    totals_.trace.push_back(std::move(trace));
  }

  const Setup& setup_;
  Totals totals_;
  ForecastRegistry registry_;
  ForecastClock clock_;
  ForecastHttp http_;
  ForecastDigester digests_;
  ForecastActions actions_;
  UpdateCycle::Platform platform_;
};

// The state at publication of machine number index of a group.
void InitialState(const Setup& setup, const TreeFacts& facts, size_t groupIndex, uint32_t index, MachineState& state) {
  const Fleet& fleet = setup.fleet;
  const FleetGroup& group = fleet.groups[groupIndex];
  const ChannelFacts& channel = group.beta ? facts.beta : facts.release;
  state.index = index;
  state.group = static_cast<uint16_t>(groupIndex);
  const uint64_t key = state.Key();
  state.minute = static_cast<uint8_t>(Draw(fleet.seed, key, Stream::kMinute) % 60);
  for (size_t v = 0; v < kVariants; ++v) {
    if (!group.installed[v]) continue;
    // RunForecast has already added every installed version of the fleet to the table, so the
    // lookup finds its number.
    state.installed[v] = setup.versions.Find(*group.installed[v]);
    if (!group.digest32[v].empty()) state.Set(MachineState::DigestsKnown(v), true);
  }
  state.Set(MachineState::kNoMachineGuid,
            DrawShare(fleet.seed, key, Stream::kNoMachineGuid) < group.withoutMachineGuid);
  // A frequency set for the group wins over the one the channel's document gives.
  const uint32_t frequency = group.checkFrequency.value_or(channel.checkFrequency);
  state.checkFrequency = frequency;
  state.updateAttempts = 0;
  state.Set(MachineState::kHasCheckFrequency | MachineState::kHasUpdateAttempts, true);
  // Machines that never checked leave here without a last check time. Anything that all machines
  // need must therefore be set above this line.
  if (DrawShare(fleet.seed, key, Stream::kNeverChecked) < group.neverChecked) return;
  const double spread = group.lastCheckSpreadDays.value_or(frequency);
  // Spreads the last checks evenly over the days before publication, by default over one check
  // interval, so that the machines do not all fall due together. With a frequency of 7 and a draw
  // of 0.25 the last check lies 1.75 days, or 42 hours, back.
  const uint64_t back = static_cast<uint64_t>(DrawShare(fleet.seed, key, Stream::kLastCheck) * spread * kDay);
  state.lastUpdateCheck = setup.published - back;
  state.Set(MachineState::kHasLastUpdateCheck, true);
}

constexpr int64_t kUnixEpochSeconds = 11'644'473'600;  // 1601-01-01 to 1970-01-01

// The trees a fleet's rollout schedules serve from publication to end: one for the
// percentages in force at publication, and one more from each later step's time; and
// each variant's percentage at publication and at each change. Without a schedule,
// the tree alone.
bool ScheduledTrees(const Fleet& fleet, const ServedTree& tree, uint64_t published, uint64_t end,
                    std::deque<ServedTree>& trees, std::vector<std::pair<uint64_t, const ServedTree*>>& served,
                    std::vector<ForecastRolloutStep>& steps, std::string& error) {
  const auto fileTime = [](int64_t unixSeconds) {
    return static_cast<uint64_t>(unixSeconds + kUnixEpochSeconds) * kSecond;
  };
  std::vector<uint64_t> times{published};
  for (const RolloutSchedule& schedule : fleet.rolloutSchedule) {
    for (const RolloutStep& step : schedule) {
      const uint64_t at = fileTime(step.from);
      // Steps at or before publication need no tree of their own: PercentInForce takes them into
      // account for the tree served at publication. Steps at or after the end are never reached.
      if (at > published && at < end) times.push_back(at);
    }
  }
  std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  // A single time is not enough to skip the copies: a schedule whose steps all lie before
  // publication still changes the percentage served from the start.
  if (times.size() == 1 && std::all_of(fleet.rolloutSchedule.begin(), fleet.rolloutSchedule.end(),
                                       [](const RolloutSchedule& schedule) { return schedule.empty(); })) {
    served.emplace_back(0, &tree);
    return true;
  }
  std::array<std::optional<uint32_t>, kVariants> last;
  for (uint64_t at : times) {
    // Served keeps pointers to these copies. A deque leaves its elements in place when more are
    // added at the end, while a growing vector would move them and leave the pointers dangling.
    ServedTree& copy = trees.emplace_back(tree);
    for (PlayerType type : kPlayerTypes) {
      const size_t v = VariantIndex(type);
      const RolloutSchedule& schedule = fleet.rolloutSchedule[v];
      if (schedule.empty()) continue;
      const int64_t unixSeconds = static_cast<int64_t>(at / kSecond) - kUnixEpochSeconds;
      const uint32_t percent = PercentInForce(schedule, unixSeconds);
      if (!copy.OverrideRollout(type, percent, error)) {
        error = "rollout schedule of " + std::string(PlayerTypeElementName(type)) + ": " + error;
        return false;
      }
      // Records a percentage only when it changes. An empty optional differs from any number, so
      // the one at publication is always recorded.
      if (last[v] != percent) steps.push_back({at, v, percent});
      last[v] = percent;
    }
    // The first tree gets time 0 instead of the publication time, so that Start finds a tree for
    // every time it asks about. The recorded steps keep the real time.
    served.emplace_back(at == published ? 0 : at, &copy);
  }
  return true;
}

// Whether every machine of the group is off in the hour (its profile's share is 0
// then), so that its sample's zero is exact.
bool GroupOff(const FleetGroup& group, uint64_t hourStart) {
  const int64_t offset = static_cast<int64_t>(group.utcOffsetMinutes) * static_cast<int64_t>(kMinute);
  const uint64_t local = static_cast<uint64_t>(static_cast<int64_t>(hourStart) + offset);
  const size_t localHour = static_cast<size_t>(local % kDay / kHour);
  const bool weekend = local / kDay % 7 >= 5;
  return (weekend ? group.weekendHours[localHour] : group.hours[localHour]) <= 0;
}

// Stratified estimate of a fleet total from per-group sums and sums of squares.
template <typename Sum, typename Squares>
Estimate Total(const Setup& setup, const std::vector<HourSums>& sums, size_t hour, uint64_t largest, Sum sum,
               Squares squares) {
  std::vector<StratumSums> strata;
  for (size_t g = 0; g < setup.models.size(); ++g) {
    const HourSums& s = sums[g * setup.hours + hour];
    const FleetGroup& group = setup.fleet.groups[g];
    StratumSums stratum;
    stratum.machines = static_cast<double>(group.machines);
    // A group that GroupOff reports as off is passed as sampled in full, so it adds neither
    // unknown machines nor variance to the estimate.
    stratum.sampled =
        GroupOff(group, setup.firstHour + hour * kHour) ? stratum.machines : static_cast<double>(setup.sampled[g]);
    stratum.sum = static_cast<double>(sum(s));
    stratum.squares = static_cast<double>(squares(s));
    strata.push_back(stratum);
  }
  // Largest is taken over the whole run and not just this hour, so an hour in which the sample did
  // little still gets an interval on the full scale.
  return StratifiedTotal(strata, static_cast<double>(largest));
}

}  // namespace

// Scales each group's sum by machines over sampled and puts a 95% interval around the total. For
// one group of 1000 machines with 100 sampled, sum 30, squares 30 and largest 1, the value is 300.
// The effective sample size comes to about 110, and the interval runs from about 222 to 391 with
// an error of about 91.
Estimate StratifiedTotal(const std::vector<StratumSums>& strata, double largest) {
  double machines = 0, value = 0, known = 0, unknown = 0;
  for (const StratumSums& stratum : strata) {
    machines += stratum.machines;
    if (stratum.sampled > 0) value += stratum.machines / stratum.sampled * stratum.sum;
    known += stratum.sum;
    unknown += stratum.machines - stratum.sampled;
  }
  Estimate estimate{value, 0, value, value};
  // With nothing left unsampled, or no machine above zero, the value is returned as exact, with an
  // error of 0.
  if (machines <= 0 || unknown <= 0 || largest <= 0) return estimate;

  // In shares of largest: the mean, its shrunk counterpart and the variance of the
  // stratified mean with each group's finite-population correction.
  const double z2 = kZ95 * kZ95;
  double mean = 0, shrunk = 0, variance = 0;
  for (const StratumSums& stratum : strata) {
    const double weight = stratum.machines / machines;
    const double n = stratum.sampled;
    if (n <= 0) continue;
    const double groupMean = stratum.sum / largest / n;
    mean += weight * groupMean;
    // A group sampled in full is known exactly, so it moves the mean but adds no variance.
    if (n >= stratum.machines) {
      shrunk += weight * groupMean;
      continue;
    }
    // Adds z2 imaginary machines, half of them at 0 and half at largest. Without them a sample of
    // nothing but zeros would show no spread, and its interval would shrink to a false certainty.
    const double pseudoN = n + z2;
    const double pseudoSum = stratum.sum / largest + z2 / 2;
    const double pseudoSquares = stratum.squares / (largest * largest) + z2 / 2;
    // The spread cannot be negative in theory; the lower bound catches rounding.
    const double spread = std::max(0.0, (pseudoSquares - pseudoSum * pseudoSum / pseudoN) / (pseudoN - 1));
    shrunk += weight * pseudoSum / pseudoN;
    // The factor 1 - n / machines shrinks the variance as the sample nears the whole group: 100 of
    // 1000 keep 0.9 of it.
    variance += weight * weight * (1 - n / stratum.machines) * spread / n;
  }
  if (variance <= 0) return estimate;
  mean = std::min(1.0, std::max(0.0, mean));
  shrunk = std::min(1.0, std::max(0.0, shrunk));
  // The size of a simple yes-or-no sample that would have the same variance. The floor keeps the
  // divisions below defined when shrunk is exactly 0 or 1.
  const double effective = std::max(shrunk * (1 - shrunk) / variance, 1e-9);

  // Wilson's score interval at that sample size.
  const double ratio = z2 / effective;
  const double center = (mean + ratio / 2) / (1 + ratio);
  const double half = kZ95 / (1 + ratio) * std::sqrt(mean * (1 - mean) / effective + ratio / (4 * effective));
  const double scale = machines * largest;
  // The interval is held to what is possible: no less than the sample already produced, no more
  // than if every unsampled machine gave largest, and always including the value itself.
  estimate.low = std::min(value, std::max(known, scale * (center - half)));
  estimate.high = std::max(value, std::min(known + largest * unknown, scale * (center + half)));
  estimate.error = std::max(value - estimate.low, estimate.high - value);
  return estimate;
}

// Each machine counts as 0 or 1, so the largest value is 1 and callers pass the same number as sum
// and as squares. The total is then divided by the machines of the given strata, and an empty
// fleet returns before that division.
Estimate StratifiedShare(const std::vector<StratumSums>& strata) {
  double machines = 0;
  for (const StratumSums& stratum : strata) machines += stratum.machines;
  Estimate estimate = StratifiedTotal(strata, 1);
  if (machines <= 0) return estimate;
  for (double* part : {&estimate.value, &estimate.error, &estimate.low, &estimate.high}) *part /= machines;
  return estimate;
}

bool RunForecast(const Fleet& fleet, const ServedTree& tree, const ForecastOptions& options, ForecastResult& result,
                 std::string& error) {
  TreeFacts facts;
  if (!ReadTreeFacts(tree, facts, error)) return false;

  // Filled by position: a field added in the middle of Setup shifts the values after it and needs
  // its own entry here.
  Setup setup{fleet, tree, {}, {}, {}, {}, {}, {}, 0, 0, 0, options.tracePerGroup, {}, {}};
  for (PlayerType type : kPlayerTypes) {
    for (const PlayerVersion& version : tree.OfferedVersions(type)) setup.versions.Add(version);
  }
  for (const FleetGroup& group : fleet.groups) {
    for (const auto& installed : group.installed) {
      // Version numbers are single bytes, and 0 stands for no version, so a machine cannot hold
      // one that the table refuses. All versions must be in the table before the reached tables
      // and the machines are built from it.
      if (installed && !setup.versions.Add(*installed)) {
        error = "more than 255 versions among the tree's offers and the fleet's installed versions";
        return false;
      }
    }
  }

  // Cleared only once the tree and the versions are accepted, so an error before this point leaves
  // the caller's result as it was. Later errors leave it partly filled.
  result = ForecastResult();
  result.machines = fleet.Machines();
  result.days = options.days.value_or(fleet.days);
  result.published = fleet.published;
  result.seed = fleet.seed;
  setup.published = fleet.published;
  // Rounded down to the full hour, so every row covers a clock hour and the first one may be only
  // partly after publication.
  setup.firstHour = fleet.published / kHour * kHour;
  setup.hours = static_cast<size_t>(result.days) * 24;
  setup.sampled = Allocate(fleet, fleet.SampleSize());

  for (size_t g = 0; g < fleet.groups.size(); ++g) {
    const FleetGroup& group = fleet.groups[g];
    const ChannelFacts& channel = group.beta ? facts.beta : facts.release;
    std::array<ServiceSettings, 2> settings;
    for (bool notify : {false, true}) {
      ServiceSettings base;
      base.silentAutoUpdateEnabled = !notify;
      settings[notify ? 1 : 0] = ReadMachinePolicy(group.policy, base).settings;
    }
    setup.settings.push_back(settings);
    GroupModel model;
    model.beta = group.beta;
    model.digest32 = group.digest32;
    model.digest64 = group.digest64;
    model.is64Bit = group.Is64Bit();
    setup.models.push_back(model);
    ForecastGroupSummary summary;
    summary.name = group.name;
    summary.machines = group.machines;
    summary.sample = setup.sampled[g];
    // Which version numbers count as the new version.
    std::array<std::array<bool, 256>, kVariants> reached{};
    // A variant pinned by the group's policy: the offer under the prefix in the
    // directory the pinned service reads, reached by the versions under the prefix from
    // it on (a rollback reaches it from above); none when that directory offers nothing
    // under the prefix.
    for (PlayerType type : kPlayerTypes) {
      const size_t v = VariantIndex(type);
      if (!group.installed[v]) continue;
      const VersionTarget& pin = settings[0].policyTargets[PlayerIndex(type)];
      summary.target[v] =
          pin.prefix ? PinnedOffer(tree, facts, type, *group.installed[v], group.beta, pin) : channel.target[v];
      if (!summary.target[v]) continue;
      summary.target[v]->text.clear();
      for (size_t number = 1; number < setup.versions.Size(); ++number) {
        const PlayerVersion& version = setup.versions.At(static_cast<uint8_t>(number));
        reached[v][number] =
            PlayerVersion::Compare(version, *summary.target[v]) >= 0 && (!pin.prefix || Matches(*pin.prefix, version));
      }
    }
    setup.reached.push_back(reached);
    result.groups.push_back(summary);
  }

  uint64_t sample = 0;
  for (size_t g = 0; g < fleet.groups.size(); ++g) {
    setup.firstMachine.push_back(static_cast<uint32_t>(sample));
    sample += setup.sampled[g];
  }
  result.sample = sample;
  // Holds the trees that setup.served points to, so it has to live until all workers are done.
  std::deque<ServedTree> stepTrees;
  if (!ScheduledTrees(fleet, tree, setup.published, setup.firstHour + setup.hours * kHour, stepTrees, setup.served,
                      result.rolloutSteps, error)) {
    return false;
  }
  setup.machines.resize(sample);
  for (size_t g = 0; g < fleet.groups.size(); ++g) {
    for (uint64_t i = 0; i < setup.sampled[g]; ++i) {
      InitialState(setup, facts, g, static_cast<uint32_t>(i), setup.machines[setup.firstMachine[g] + i]);
    }
  }
  // Counted now because the threads change the machines in place. The hourly changes are added on
  // top of these starting levels.
  std::vector<std::array<uint64_t, kVariants>> initiallyReached(fleet.groups.size());
  for (const MachineState& state : setup.machines) {
    for (size_t v = 0; v < kVariants; ++v)
      initiallyReached[state.group][v] += setup.reached[state.group][v][state.installed[v]];
  }

  // Machines of every Windows generation and word size run side by side: each worker
  // hands a machine's own facts to the cycle it runs.
  unsigned threads = options.threads ? options.threads : std::max(1u, std::thread::hardware_concurrency());
  // More threads than chunks would have nothing to do: a sample of 1000 makes 4 chunks, so at most
  // 4 threads run. An unknown hardware count of 0 becomes 1 in the line above.
  threads = static_cast<unsigned>(std::min<uint64_t>(threads, std::max<uint64_t>(1, (sample + kChunk - 1) / kChunk)));
  result.threads = threads;
  // All workers exist before the first thread starts, and each stays at a fixed address, since the
  // threads hold plain pointers to them.
  std::vector<std::unique_ptr<Worker>> workers;
  for (unsigned t = 0; t < threads; ++t) workers.push_back(std::make_unique<Worker>(setup));
  std::atomic<size_t> next{0};
  std::vector<std::thread> running;
  for (unsigned t = 0; t < threads; ++t) {
    running.emplace_back([&, worker = workers[t].get()] {
      const InstallLog::ScopedSilence silence;
      // Each fetch_add hands out a range that no other thread gets, so the machines need no lock.
      // A thread ends when its range begins past the last machine.
      for (size_t begin; (begin = next.fetch_add(kChunk)) < setup.machines.size();) {
        const size_t end = std::min(setup.machines.size(), begin + kChunk);
        for (size_t i = begin; i < end; ++i) worker->Simulate(setup.machines[i]);
      }
    });
  }
  for (std::thread& thread : running) thread.join();

  Totals totals(setup);
  for (const std::unique_ptr<Worker>& worker : workers) totals.Add(worker->totals());
  // A write that the simulated registry does not keep would leave the machine's later starts
  // working from a wrong state, so the whole forecast is dropped.
  if (totals.unmodelled) {
    error = "the service's cycle wrote to the registry where the simulation keeps nothing (" +
            std::to_string(totals.unmodelled) + " times): the forecast does not model this service";
    return false;
  }
  if (totals.unknownVersions) {
    error = "an installer was offered a version the simulation cannot record";
    return false;
  }
  // The merged trace is ordered by which worker took which chunk. Machine and time are unique
  // together, because a machine starts at most once an hour, so sorting by them gives the same
  // order for any number of threads.
  std::sort(totals.trace.begin(), totals.trace.end(), [](const TracedStart& a, const TracedStart& b) {
    return a.machine != b.machine ? a.machine < b.machine : a.time < b.time;
  });
  result.trace = std::move(totals.trace);
  result.simulatedStarts = totals.starts;
  result.simulatedChecks = totals.checks;

  // Per hour: fleet totals and shares. A sample that never fetched a package still
  // bounds the packages of the machines not simulated (one a start).
  Largest largest = totals.largest;
  largest.packages = std::max<uint64_t>(largest.packages, 1);
  const size_t groups = fleet.groups.size();
  std::vector<std::array<int64_t, kVariants>> reachedNow(groups);
  for (size_t g = 0; g < groups; ++g) {
    for (size_t v = 0; v < kVariants; ++v) reachedNow[g][v] = static_cast<int64_t>(initiallyReached[g][v]);
  }
  // InitialState never sets notify mode, so every group starts from zero.
  std::vector<int64_t> notifyNow(groups, 0);
  // The hours have to be visited in order, because reachedNow and notifyNow are running sums of
  // the changes.
  for (size_t hour = 0; hour < setup.hours; ++hour) {
    ForecastHour row;
    row.start = setup.firstHour + hour * kHour;
    for (size_t k = 0; k < kDocumentKinds; ++k) {
      row.requests[k] = Total(
          setup, totals.sums, hour, largest.requests[k], [k](const HourSums& s) { return s.requests[k]; },
          [k](const HourSums& s) { return s.requestSquares[k]; });
    }
    row.packages = Total(
        setup, totals.sums, hour, largest.packages, [](const HourSums& s) { return s.packages; },
        [](const HourSums& s) { return s.packageSquares; });
    row.allRequests = Total(
        setup, totals.sums, hour, largest.all, [](const HourSums& s) { return s.all; },
        [](const HourSums& s) { return s.allSquares; });
    row.packageBytes = Total(
        setup, totals.sums, hour, largest.packageBytes, [](const HourSums& s) { return s.packageBytes; },
        [](const HourSums& s) { return s.packageByteSquares; });
    row.documentBytes = Total(
        setup, totals.sums, hour, largest.documentBytes, [](const HourSums& s) { return s.documentBytes; },
        [](const HourSums& s) { return s.documentByteSquares; });
    for (size_t g = 0; g < groups; ++g) {
      const HourSums& s = totals.sums[g * setup.hours + hour];
      // The number of fleet machines one sampled machine stands for: 1000 machines with 100
      // sampled give 10. These rows are plain scaled sums without an interval.
      const double weight = static_cast<double>(fleet.groups[g].machines) / static_cast<double>(setup.sampled[g]);
      row.notFound += weight * static_cast<double>(s.notFound);
      row.starts += weight * static_cast<double>(s.starts);
      row.checks += weight * static_cast<double>(s.checks);
      row.installersStarted += weight * static_cast<double>(s.installersStarted);
      row.installs += weight * static_cast<double>(s.installs);
      notifyNow[g] += totals.notifyChange[g * setup.hours + hour];
      // A level, the machines in notify mode at the end of the hour, whereas the rows above count
      // events within it.
      row.notifyMode += weight * static_cast<double>(notifyNow[g]);
      for (size_t v = 0; v < kVariants; ++v)
        reachedNow[g][v] += totals.reachedChange[(g * kVariants + v) * setup.hours + hour];
    }
    for (size_t v = 0; v < kVariants; ++v) {
      std::vector<StratumSums> strata;
      for (size_t g = 0; g < groups; ++g) {
        // Groups without a target for the variant are left out altogether, so the share is taken
        // over the machines that have a version to reach and not over the whole fleet.
        if (!result.groups[g].target[v]) continue;
        const double reached = static_cast<double>(reachedNow[g][v]);
        strata.push_back(
            {static_cast<double>(fleet.groups[g].machines), static_cast<double>(setup.sampled[g]), reached, reached});
      }
      if (!strata.empty()) row.share[v] = StratifiedShare(strata);
    }
    result.hours.push_back(row);
  }
  for (size_t g = 0; g < groups; ++g) {
    for (size_t v = 0; v < kVariants; ++v) {
      if (result.groups[g].target[v]) {
        // The plain share of the group's sample at the end of the last hour, with no interval.
        result.groups[g].finalShare[v] = static_cast<double>(reachedNow[g][v]) / static_cast<double>(setup.sampled[g]);
      }
    }
  }
  if (!result.hours.empty()) result.finalShare = result.hours.back().share;
  for (size_t hour = 0; hour < result.hours.size(); ++hour) {
    // The strict comparison keeps the earliest hour when several share the peak.
    if (result.hours[hour].allRequests.value > result.hours[result.peakRequestsHour].allRequests.value) {
      result.peakRequestsHour = hour;
    }
    if (result.hours[hour].packageBytes.value > result.hours[result.peakBytesHour].packageBytes.value) {
      result.peakBytesHour = hour;
    }
  }
  return true;
}

}  // namespace Publish
