#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/service_settings.h"
#include "platform/platform_facts.h"
#include "platform/registry_port.h"
#include "server/player_type.h"
#include "server/rollout.h"
#include "server/player_version.h"

// Fixed paths of the update server. Every path begins with "/" and is joined with a
// host only when it is requested.
namespace ServerPath {
inline constexpr const wchar_t* kPrefix = L"/pub/pluvoplayer/update/current/sau/";
inline constexpr const wchar_t* kCurrentMajorDocument = L"/pub/pluvoplayer/update/current/sau/currentmajor.xml";
inline constexpr const wchar_t* kBetaSuffix = L"/beta";
inline constexpr const wchar_t* kVersionDocumentSuffix = L"/xml/version.xml";
inline constexpr const wchar_t* kPatchDocumentSuffix = L"/xml/patch.xml";
inline constexpr const wchar_t* kPatchPackageFolder = L"/install/patch/";

// The package names of each variant are InstallerPackagePath and PatchPackageName
// (server/player_type.h).

// True when text can stand as one segment of a URL path: not empty, not "." or "..",
// printable ASCII only, without "/", "\", "?", "#", "%" or blanks. Texts from server
// documents pass this test before they become part of a path.
bool IsSafePathSegment(const std::wstring& text);
}  // namespace ServerPath

// The record of one player variant through one update cycle: the server directory the
// variant is served from, every path below it, and the server's answers as the
// documents are read. Created per type once "currentmajor.xml" has been accepted.
struct PlayerUpdate {
  static constexpr int kLogUpdateNeeded = 1632;           // info: the variant is to be updated
  static constexpr int kLogTooOldForSilentUpdate = 1633;  // info: installed is older than minVersion
  static constexpr int kLogHeldByTarget = 1642;           // info: the target prefix, then the offered version
  static constexpr int kLogAboveTarget = 1643;            // info: the target prefix, then the installed version
  static constexpr int kLogRollbackByPolicy = 1644;       // info: the target prefix, installed, then offered version

  // Reads the installed version and the channel of type (PlayerInventory) and composes
  // baseDir and the paths. Cannot fail; writes no log entry. With a target prefix the
  // variant is served from the directory of the prefix's generation (the one a client
  // of that generation reads), whatever the current generation is.
  PlayerUpdate(PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
               const PlayerVersion& loudVerBeta, const RegistryPort& registry, const VersionTarget& target = {});
  // The same for a given installed version (zero: not installed) and channel; reads
  // nothing.
  PlayerUpdate(PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
               const PlayerVersion& loudVerBeta, const PlayerVersion& installed, bool releaseChannel,
               const VersionTarget& target = {});

  // Where this machine stands with the server's offer, as NeedsUpdate decides it but
  // without its entries: to be updated (Needed), or why not.
  enum class Standing {
    NoNewerOffer,  // not installed, nothing newer accepted, or the ActiveX player of Windows 8 and later
    TooOld,        // the installed version is older than minVersion
    HeldBack,      // a staged rollout does not include this machine yet
    HeldByTarget,  // a newer offer that does not lie under the target prefix
    AboveTarget,   // the installed version is above the target prefix, and rollback is off
                   // (or the directory offers nothing under the prefix to go back to)
    Needed,
    Rollback,  // the installed version is above the target: its older offer is to be installed
  };
  struct Assessment {
    Standing standing = Standing::NoNewerOffer;
    Rollout::Verdict rollout;  // HeldBack: the machine's number (nothing without a MachineGuid)
    PlayerVersion installed;   // the installed version it was made from (zero when none was read)
    // Whether the variant is to be updated now (Needed or Rollback).
    [[nodiscard]] bool Taken() const { return standing == Standing::Needed || standing == Standing::Rollback; }
  };
  // Reads what NeedsUpdate reads.
  Assessment Assess(const RegistryPort& registry, const PlatformFacts& facts) const;
  // Assess, with the entries NeedsUpdate logs: for a caller that needs the standing
  // (a rollback) or the installed version besides the answer.
  Assessment AssessAndLog(const RegistryPort& registry, const PlatformFacts& facts) const;
  // Reads nothing.
  Assessment AssessFrom(const PlayerVersion& installed, const std::optional<std::wstring>& machineGuid,
                        const PlatformFacts& facts) const;

  // Whether the variant is to be updated silently now on a machine of facts (Needed, or
  // Rollback): AssessAndLog(...).Taken(). Reads the installed version again, except for
  // ActiveX on Windows 8 and later (OsGeneration::kWindows8OrLater), which this service
  // never updates, and the MachineGuid when the offer is rolled out to less than every
  // machine (server/rollout.h).
  // Logs kLogUpdateNeeded, kLogTooOldForSilentUpdate or Rollout::kLogHeldBack once the
  // server offers a newer version than the installed one; with a target,
  // kLogHeldByTarget, kLogAboveTarget or kLogRollbackByPolicy.
  bool NeedsUpdate(const RegistryPort& registry, const PlatformFacts& facts) const;
  // The same decision for a given installed version and MachineGuid; reads nothing.
  bool NeedsUpdateFrom(const PlayerVersion& installed, const std::optional<std::wstring>& machineGuid,
                       const PlatformFacts& facts) const;

  // patchUrl = baseDir + "/install/patch/" + patchPath + "/" + the type's patch file
  // name. A patchPath that is not a safe path segment (ServerPath::IsSafePathSegment)
  // leaves patchUrl empty and returns false.
  bool SetPatchUrl(const std::wstring& patchPath);

  std::wstring VersionXmlPath() const { return versionXmlPath; }
  std::wstring PatchXmlPath() const { return patchXmlPath; }
  std::wstring BaseDir() const { return baseDir; }
  std::wstring PatchUrl() const { return patchUrl; }
  std::wstring InstallerPath() const { return installerPath; }

  PlayerVersion serverVersion;  // zero until "version.xml" has been accepted
  PlayerType type;
  std::string hash32;          // expected digest of the 32-bit player file; empty until a patch entry
  std::string hash64;          // the same for the 64-bit player file
  std::wstring patchUrl;       // empty until a patch entry has been examined
  std::wstring installerPath;  // full installer package
  std::wstring versionXmlPath;
  std::wstring patchXmlPath;
  bool patchMatched = false;        // the installed files match a patch entry: install the patch
  PlayerVersion minVersion;         // oldest version that may be updated silently; zero: any
  std::optional<uint32_t> rollout;  // percent of machines offered serverVersion; nothing: every machine
  PlayerVersion loudVer;
  PlayerVersion loudVerBeta;
  std::wstring baseDir;  // server directory, the common start of all paths
  int32_t major;
  int32_t majorBeta;
  VersionTarget target;  // by Group Policy; no prefix: none
};

// The records of one update check, one slot per variant in update order (the slot of a
// type is PlayerIndex(type)). Every slot is empty until "currentmajor.xml" is accepted.
using PlayerRecords = std::array<std::unique_ptr<PlayerUpdate>, kPlayerTypeCount>;
