#include "server/player_update.h"

#include "log/install_log.h"
#include "platform/platform_facts.h"
#include "server/player_inventory.h"
#include "server/rollout.h"
#include "server/version_pin.h"

namespace ServerPath {

bool IsSafePathSegment(const std::wstring& text) {
  if (text.empty() || text == L"." || text == L"..") return false;
  for (wchar_t c : text) {
    if (c <= L' ' || c >= 0x7F) return false;
    if (c == L'/' || c == L'\\' || c == L'?' || c == L'#' || c == L'%') return false;
  }
  return true;
}

}  // namespace ServerPath

namespace {

std::wstring Decimal(int32_t value) { return InstallLog::Number(value); }

const wchar_t* OrEmpty(const wchar_t* text) { return text ? text : L""; }

}  // namespace

PlayerUpdate::PlayerUpdate(PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
                           const PlayerVersion& loudVerBeta, const RegistryPort& registry, const VersionTarget& target)
    : PlayerUpdate(type, major, majorBeta, loudVer, loudVerBeta, PlayerInventory::ReadInstalledVersion(type, registry),
                   PlayerInventory::IsReleaseChannel(type, registry), target) {}

PlayerUpdate::PlayerUpdate(PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
                           const PlayerVersion& loudVerBeta, const PlayerVersion& installed, bool releaseChannel,
                           const VersionTarget& pin)
    : type(type), loudVer(loudVer), loudVerBeta(loudVerBeta), major(major), majorBeta(majorBeta), target(pin) {
  const int32_t current = releaseChannel ? major : majorBeta;
  const PlayerVersion& threshold = releaseChannel ? loudVer : loudVerBeta;
  const int32_t installedMajor = static_cast<int32_t>(installed.major);

  // The difference wraps like the signed 32-bit arithmetic it stands for.
  const int32_t behind = static_cast<int32_t>(static_cast<uint32_t>(current) - static_cast<uint32_t>(installedMajor));
  const bool atThreshold = PlayerVersion::Compare(installed, threshold) == 0 && installedMajor > 0 &&
                           ServerPath::IsSafePathSegment(threshold.text);
  std::wstring directory;
  if (pin.prefix) {
    // Pinned: the directory a client of the prefix's generation reads, the threshold's
    // own one only for a client of that generation exactly at the threshold.
    const bool sameGeneration = installed.major == pin.prefix->Component(0);
    directory = atThreshold && sameGeneration ? threshold.text : GenerationDirectory(*pin.prefix);
  } else if (behind >= 2) {
    // Two or more generations behind, or not installed: the server's current generation.
    directory = Decimal(current);
  } else if (atThreshold) {
    // Exactly at the threshold version: its own directory, named as the document wrote
    // it. A name that is not one plain path segment is never used as one.
    directory = threshold.text;
  } else {
    directory = Decimal(installedMajor);
  }

  baseDir = std::wstring(ServerPath::kPrefix) + directory + (releaseChannel ? L"" : ServerPath::kBetaSuffix);
  installerPath = baseDir + OrEmpty(InstallerPackagePath(type));
  versionXmlPath = baseDir + ServerPath::kVersionDocumentSuffix;
  patchXmlPath = baseDir + ServerPath::kPatchDocumentSuffix;
}

PlayerUpdate::Assessment PlayerUpdate::Assess(const RegistryPort& registry, const PlatformFacts& facts) const {
  // Decided before the registry is read: the ActiveX player of Windows 8 and later is
  // serviced by the system.
  if (type == PlayerType::ActiveX && facts.osClass == OsGeneration::kWindows8OrLater) return {};
  const PlayerVersion installed = PlayerInventory::ReadInstalledVersion(type, registry);
  std::optional<std::wstring> machineGuid;
  if (rollout && *rollout < Rollout::kAll) machineGuid = Rollout::ReadMachineGuid(registry);
  return AssessFrom(installed, machineGuid, facts);
}

PlayerUpdate::Assessment PlayerUpdate::AssessFrom(const PlayerVersion& installed,
                                                  const std::optional<std::wstring>& machineGuid,
                                                  const PlatformFacts& facts) const {
  Assessment assessment;
  if (type == PlayerType::ActiveX && facts.osClass == OsGeneration::kWindows8OrLater) return assessment;
  assessment.installed = installed;
  if (installed.IsZero() || serverVersion.IsZero()) return assessment;
  if (target.prefix && CompareWithPrefix(installed, *target.prefix) > 0) {
    // Above the target: only a rollback, to an older offer under the prefix, moves it.
    const bool backwards =
        Matches(*target.prefix, serverVersion) && PlayerVersion::Compare(serverVersion, installed) < 0;
    if (!target.rollback || !backwards) {
      assessment.standing = Standing::AboveTarget;
      return assessment;
    }
    assessment.rollout = Rollout::Decide(machineGuid, type, serverVersion, rollout);
    assessment.standing = assessment.rollout.inRollout ? Standing::Rollback : Standing::HeldBack;
    return assessment;
  }
  if (PlayerVersion::Compare(serverVersion, installed) != 1) return assessment;
  if (target.prefix && !Matches(*target.prefix, serverVersion)) {
    assessment.standing = Standing::HeldByTarget;
    return assessment;
  }
  if (PlayerVersion::Compare(installed, minVersion) < 0) {
    assessment.standing = Standing::TooOld;
    return assessment;
  }
  assessment.rollout = Rollout::Decide(machineGuid, type, serverVersion, rollout);
  // Not this machine's turn: for this check the offer is as good as none.
  assessment.standing = assessment.rollout.inRollout ? Standing::Needed : Standing::HeldBack;
  return assessment;
}

namespace {

// Logs the assessment's entry, if it has one, and returns it.
PlayerUpdate::Assessment Logged(const PlayerUpdate::Assessment& assessment, const PlayerUpdate& record) {
  const std::optional<uint32_t>& rollout = record.rollout;
  const PlayerVersion& installed = assessment.installed;
  const std::wstring prefix = record.target.prefix ? record.target.prefix->Text() : std::wstring();
  switch (assessment.standing) {
    case PlayerUpdate::Standing::NoNewerOffer:
      break;
    case PlayerUpdate::Standing::TooOld:
      InstallLog::Code(LogLevel::Info, PlayerUpdate::kLogTooOldForSilentUpdate);
      break;
    case PlayerUpdate::Standing::HeldBack: {
      const std::optional<uint32_t>& number = assessment.rollout.number;
      InstallLog::CodeAndText(LogLevel::Info, Rollout::kLogHeldBack,
                              (number ? Decimal(static_cast<int32_t>(*number)) : std::wstring(L"none")) + L" " +
                                  Decimal(static_cast<int32_t>(rollout.value_or(0))));
      break;
    }
    case PlayerUpdate::Standing::HeldByTarget:
      InstallLog::CodeAndText(LogLevel::Info, PlayerUpdate::kLogHeldByTarget,
                              prefix + L" " + record.serverVersion.Dotted());
      break;
    case PlayerUpdate::Standing::AboveTarget:
      InstallLog::CodeAndText(LogLevel::Info, PlayerUpdate::kLogAboveTarget, prefix + L" " + installed.Dotted());
      break;
    case PlayerUpdate::Standing::Needed:
      InstallLog::Code(LogLevel::Info, PlayerUpdate::kLogUpdateNeeded);
      break;
    case PlayerUpdate::Standing::Rollback:
      InstallLog::CodeAndText(LogLevel::Info, PlayerUpdate::kLogRollbackByPolicy,
                              prefix + L" " + installed.Dotted() + L" " + record.serverVersion.Dotted());
      break;
  }
  return assessment;
}

}  // namespace

PlayerUpdate::Assessment PlayerUpdate::AssessAndLog(const RegistryPort& registry, const PlatformFacts& facts) const {
  return Logged(Assess(registry, facts), *this);
}

bool PlayerUpdate::NeedsUpdate(const RegistryPort& registry, const PlatformFacts& facts) const {
  return AssessAndLog(registry, facts).Taken();
}

bool PlayerUpdate::NeedsUpdateFrom(const PlayerVersion& installed, const std::optional<std::wstring>& machineGuid,
                                   const PlatformFacts& facts) const {
  return Logged(AssessFrom(installed, machineGuid, facts), *this).Taken();
}

bool PlayerUpdate::SetPatchUrl(const std::wstring& patchPath) {
  // The path comes from the server's document; it may only name one folder below the
  // patch package folder, never climb out of it or add a query.
  if (!ServerPath::IsSafePathSegment(patchPath)) {
    patchUrl.clear();
    return false;
  }
  patchUrl = baseDir + ServerPath::kPatchPackageFolder + patchPath + L"/" + OrEmpty(PatchPackageName(type));
  return true;
}
