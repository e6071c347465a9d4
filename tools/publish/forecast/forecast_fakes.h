#pragma once

// One simulated machine as the service's update cycle reaches it: its registry, its
// clock, the update server (a served tree) and the installer, all in memory. A machine
// is a MachineState of a few bytes; the ports of one thread are pointed at one machine
// at a time (Bind), so a simulation of millions of machines keeps only their states.
//
// The registry holds exactly what the cycle reads and writes on a machine of a fleet
// group: the installed players' keys ("Version", "PlayerPath", the release-type key of a
// beta machine), the schedule key ("LastUpdateCheck", "CheckFrequency",
// "UpdateAttempts") and the MachineGuid in the 64-bit view. Any other key is missing;
// a write the simulation does not model is refused with ERROR_ACCESS_DENIED and counted
// (UnmodelledWrites), so that a change of the service shows instead of being lost.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/http_port.h"
#include "platform/registry_port.h"
#include "server/file_digest.h"
#include "tools/publish/forecast/forecast_fleet.h"
#include "tools/publish/forecast/forecast_tree.h"
#include "update/update_cycle.h"

namespace Publish {

// A machine's state between the service's starts: 32 bytes.
struct MachineState {
  enum Flag : uint16_t {
    kHasLastUpdateCheck = 1 << 0,
    kHasCheckFrequency = 1 << 1,
    kHasUpdateAttempts = 1 << 2,
    kNotifyMode = 1 << 3,  // pps.cfg switched to notify mode: no more silent updates
    kNoMachineGuid = 1 << 4,
    kDigestsKnown = 1 << 5,  // << variant: the player files are still those the group's digests describe
  };
  uint64_t lastUpdateCheck = 0;
  uint32_t index = 0;  // in its group: with the group, the machine's random streams and MachineGuid
  uint32_t checkFrequency = 0;
  uint32_t updateAttempts = 0;
  uint16_t group = 0;
  uint16_t flags = 0;
  std::array<uint8_t, kVariants> installed{};  // version number in the VersionTable; 0: not installed
  uint8_t minute = 0;                          // the hourly task's minute past each hour

  bool Has(uint16_t flag) const { return (flags & flag) != 0; }
  void Set(uint16_t flag, bool on) {
    flags = on ? static_cast<uint16_t>(flags | flag) : static_cast<uint16_t>(flags & ~flag);
  }
  static uint16_t DigestsKnown(size_t variant) { return static_cast<uint16_t>(kDigestsKnown << variant); }
  // What the machine's draws are keyed by: its group and its number in the group, so
  // that a group's sample is the first machines of the group's whole population
  // whatever the sample size and the other groups' sizes.
  uint64_t Key() const { return static_cast<uint64_t>(group) << 32 | index; }
};

// The versions the simulated machines can hold, each with the registry bytes of its
// text; number 0 is "not installed".
class VersionTable {
 public:
  VersionTable();
  // The number of version (by its four numbers), added when new; 0 when the table is
  // full (255 versions).
  uint8_t Add(const PlayerVersion& version);
  // The number of version, 0 when it is not in the table.
  uint8_t Find(const PlayerVersion& version) const;
  const PlayerVersion& At(uint8_t number) const { return versions_[number]; }
  // Numbers run from 1 to Size() - 1.
  size_t Size() const { return versions_.size(); }
  // "Version" as a REG_SZ of this build: its dotted text and the terminator.
  const std::wstring& Registry(uint8_t number) const { return texts_[number]; }

 private:
  std::vector<PlayerVersion> versions_;
  std::vector<std::wstring> texts_;
};

// The random streams of the simulation: a hash of the seed, the machine (its
// MachineState::Key) and what is drawn, so that every draw is the machine's own whatever
// thread simulates it and however large the sample is.
uint64_t Draw(uint64_t seed, uint64_t machine, uint64_t stream, uint64_t counter = 0);
// The same as a number in [0, 1).
double DrawShare(uint64_t seed, uint64_t machine, uint64_t stream, uint64_t counter = 0);
// The machine's MachineGuid in registry form, lower case, without braces.
std::wstring MachineGuidOf(uint64_t seed, uint64_t machine);

namespace Stream {
inline constexpr uint64_t kMinute = 1, kLastCheck = 2, kNeverChecked = 3, kNoMachineGuid = 4, kGuidHigh = 5,
                          kGuidLow = 6, kOnDay = 7, kInstaller = 8;
}

// What one start made the server serve.
struct StartCounts {
  std::array<uint32_t, kDocumentKinds> requests{};
  uint32_t notFound = 0;  // requests for a path the tree does not hold (documents and packages)
  uint32_t packages = 0;  // packages served whole
  uint64_t packageBytes = 0;
  uint64_t documentBytes = 0;
  bool installerSucceeded = false;
};

// The group facts the ports answer with.
struct GroupModel {
  bool beta = false;
  std::array<std::string, kVariants> digest32;
  std::array<std::string, kVariants> digest64;
  bool is64Bit = false;
};

// The machine the ports of one thread serve now.
struct BoundMachine {
  MachineState* state = nullptr;
  const GroupModel* group = nullptr;
  StartCounts* counts = nullptr;
  std::vector<std::wstring>* requested = nullptr;  // every path asked for, when traced
};

class ForecastRegistry : public RegistryPort {
 public:
  ForecastRegistry(const VersionTable& versions, uint64_t seed) : versions_(versions), seed_(seed) {}
  void Bind(const BoundMachine& machine) { machine_ = machine; }

  uint32_t OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                   std::unique_ptr<RegistryKey>& key) const override;
  uint32_t CreateKey(const wchar_t* path, RegistryView view, std::unique_ptr<RegistryKey>& key) const override;

  uint64_t UnmodelledWrites() const { return unmodelled_; }

  // The player file paths the registry records, which the digester recognises.
  static const wchar_t* PlayerPath(PlayerType type, RegistryView view);

  enum class KeyKind { Installed, ReleaseType, Schedule, Cryptography };

 private:
  friend class ForecastKey;
  const VersionTable& versions_;
  uint64_t seed_;
  BoundMachine machine_;
  mutable uint64_t unmodelled_ = 0;
};

// Time as the service reads it during one start: the start's time, moved on by
// kStep at every reading, so that what a cycle stores comes a moment after the time it
// tested (a check stored at one start is not due yet at the same minute a whole number
// of days later, as on a real machine).
class ForecastClock : public Clock {
 public:
  static constexpr uint64_t kStep = 1'000'000;  // 100 ms
  void Start(uint64_t fileTime) { next_ = fileTime; }
  uint64_t NowFileTime() const override {
    const uint64_t now = next_;
    next_ += kStep;
    return now;
  }
  Time NowUtc() const override;

 private:
  mutable uint64_t next_ = 0;
};

// The update server: documents from the tree, a 404 page for a path it does not hold.
class ForecastHttp : public HttpPort {
 public:
  explicit ForecastHttp(const ServedTree& tree) : tree_(&tree) {}
  void Bind(const BoundMachine& machine) { machine_ = machine; }
  // The documents served from now on (a rollout schedule's tree of the time).
  void Serve(const ServedTree& tree) { tree_ = &tree; }
  std::unique_ptr<HttpExchange> NewExchange() const override;

  static constexpr const char* kNotFoundPage = "<html><body><h1>404 Not Found</h1></body></html>\n";

 private:
  friend class ForecastExchange;
  const ServedTree* tree_;
  BoundMachine machine_;
};

// The installed player files: the group's digests while the machine still has the
// files they describe; any other file cannot be read.
class ForecastDigester : public FileDigester {
 public:
  void Bind(const BoundMachine& machine) { machine_ = machine; }
  bool Compute(const wchar_t* path, char (&digest)[FileDigest::kTextSize], bool disableRedirection) const override;

 private:
  BoundMachine machine_;
};

// The installer: the package is served whole from the tree (a package the tree does
// not hold is a failed download: no attempt), the installer starts, and in the fleet's
// share of runs it installs: the offered version is written as the installed one, and
// with installerResetsSchedule the schedule is reset as "-install" does.
class ForecastActions : public UpdateCycle::Actions {
 public:
  ForecastActions(const ServedTree& tree, const VersionTable& versions, const Fleet& fleet)
      : tree_(tree), versions_(versions), fleet_(fleet) {}
  void Bind(const BoundMachine& machine, uint64_t startTime) {
    machine_ = machine;
    startTime_ = startTime;
  }

  bool LaunchInstaller(const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) const override;
  bool SetAutoUpdateMode(int mode) const override;
  uint32_t LastError() const override { return lastError_; }
  void RemoveDownloadLeftovers(uint64_t) const override {}
  // The signed content as the message carries it: the simulated machines trust the tree
  // they are given (lint checks its signature), so that the forecast models what the
  // manifest's expiry and bindings do to the fleet.
  bool VerifyManifest(const std::string& message, std::string& content, uint32_t& error) const override;

  // Offered versions that are not in the version table (the simulation cannot record
  // them).
  uint64_t UnknownVersions() const { return unknownVersions_; }

  // The error of a package the tree does not hold, as the service's verification of a
  // 404 page reports it (CRYPT_E_ASN1_BADTAG).
  static constexpr uint32_t kErrorNotAPackage = 0x8009310Bu;

 private:
  const ServedTree& tree_;
  const VersionTable& versions_;
  const Fleet& fleet_;
  BoundMachine machine_;
  uint64_t startTime_ = 0;
  mutable uint32_t lastError_ = 0;
  mutable uint64_t unknownVersions_ = 0;
};

}  // namespace Publish
