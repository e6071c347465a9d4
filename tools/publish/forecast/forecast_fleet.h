#pragma once

// The fleet a forecast simulates (TOML, written by a release engineer): the time the
// tree goes live, how long to look, and the machines in groups, each group described
// by counts and shares: what is installed, the Windows generation, the channel, when
// the machines are on, and the state of their schedule at publication.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/player_type.h"
#include "server/player_version.h"
#include "tools/publish/description/rollout_schedule.h"
#include "tools/publish/policy/policy_values.h"

namespace Publish {

inline constexpr size_t kVariants = 3;  // ActiveX, Plugin, Pepper: index = PlayerType - 1
inline size_t VariantIndex(PlayerType type) { return static_cast<size_t>(type) - 1; }

inline constexpr uint64_t kMaxFleetMachines = 10'000'000'000ull;
inline constexpr uint64_t kMaxSample = 10'000'000;
inline constexpr uint64_t kDefaultSampleLimit = 100'000;
inline constexpr uint32_t kMaxDays = 60;
inline constexpr size_t kMaxGroups = 64;

struct FleetGroup {
  std::string field;  // "group[0]", for messages
  std::string name;   // as given, else "group 1" and so on
  uint64_t machines = 0;
  bool windows8 = false;  // Windows 8 and later: the service leaves ActiveX alone
  bool beta = false;      // every installed variant follows the beta channel
  // Per variant (VariantIndex): the installed version, nothing when not installed.
  std::array<std::optional<PlayerVersion>, kVariants> installed;
  // Per variant: the installed player files' SHA-256 (empty: unknown, no patch
  // matches); a 64-bit digest makes the group 64-bit Windows.
  std::array<std::string, kVariants> digest32;
  std::array<std::string, kVariants> digest64;
  int32_t utcOffsetMinutes = 0;               // local time = UTC + this
  std::array<double, 24> hours{};             // share of the group on in each local hour, 0 to 1
  std::array<double, 24> weekendHours{};      // the same on Saturdays and Sundays
  std::optional<uint32_t> checkFrequency;     // stored "CheckFrequency" at publication; nothing: the tree's
  std::optional<double> lastCheckSpreadDays;  // nothing: the check frequency
  double neverChecked = 0;                    // share without "LastUpdateCheck"
  double withoutMachineGuid = 0;              // share without a readable MachineGuid
  // The machines' Group Policy values as their registry holds them (empty: no policy
  // key), each one the service takes: a value it would ignore is an error of the file.
  std::vector<PolicyValue> policy;

  bool Is64Bit() const {
    for (const std::string& digest : digest64) {
      if (!digest.empty()) return true;
    }
    return false;
  }
};

struct Fleet {
  uint64_t published = 0;  // file time (100-ns units since 1601-01-01 UTC)
  uint32_t days = 14;
  uint64_t seed = 1;
  std::optional<uint64_t> sample;  // nothing: every machine up to kDefaultSampleLimit
  double installerSuccess = 1;     // share of installer runs that install the offered version
  // A successful installer runs "PluvoPlayerUpdateService.exe -install", as the
  // player's installers do: "UpdateAttempts" 0, "LastUpdateCheck" 0, "CheckFrequency" 1.
  bool installerResetsSchedule = true;
  // Per variant: the rollout percentage every version.xml of the tree is read with
  // instead of its own; nothing: the tree's.
  std::array<std::optional<uint32_t>, kVariants> rollout;
  // Per variant: a rollout that ramps instead (empty: none): every version.xml of the
  // tree is read with the percentage of the step in force at the time of the reading
  // (0 before the first step).
  std::array<RolloutSchedule, kVariants> rolloutSchedule;
  std::vector<FleetGroup> groups;

  uint64_t Machines() const {
    uint64_t total = 0;
    for (const FleetGroup& group : groups) total += group.machines;
    return total;
  }
  uint64_t SampleSize() const {
    const uint64_t total = Machines();
    if (sample) return *sample < total ? *sample : total;
    return total < kDefaultSampleLimit ? total : kDefaultSampleLimit;
  }
};

// Parses and checks the fleet file's text. On failure returns false with error set to
// one line that starts with the key at fault ("group[1].hours: ...") or the line of a
// syntax fault ("line 3: ..."), its bytes outside printable ASCII escaped; fleet is
// then unspecified. Never throws.
bool ReadFleet(const std::string& text, Fleet& fleet, std::string& error);

// "2027-03-02T09:00:00Z" for a file time (whole seconds, UTC), as the manifest writes its
// times (TreeManifest::FormatTime).
std::string IsoTime(uint64_t fileTime);

}  // namespace Publish
