#include "server/player_update.h"

#include "log/install_log.h"
#include "platform/platform_facts.h"
#include "server/player_inventory.h"
#include "server/rollout.h"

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
                           const PlayerVersion& loudVerBeta, const RegistryPort& registry)
    : PlayerUpdate(type, major, majorBeta, loudVer, loudVerBeta, PlayerInventory::ReadInstalledVersion(type, registry),
                   PlayerInventory::IsReleaseChannel(type, registry)) {}

PlayerUpdate::PlayerUpdate(PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
                           const PlayerVersion& loudVerBeta, const PlayerVersion& installed, bool releaseChannel)
    : type(type), loudVer(loudVer), loudVerBeta(loudVerBeta), major(major), majorBeta(majorBeta) {
  const int32_t target = releaseChannel ? major : majorBeta;
  const PlayerVersion& threshold = releaseChannel ? loudVer : loudVerBeta;
  const int32_t installedMajor = static_cast<int32_t>(installed.major);

  // The difference wraps like the signed 32-bit arithmetic it stands for.
  const int32_t behind = static_cast<int32_t>(static_cast<uint32_t>(target) - static_cast<uint32_t>(installedMajor));
  std::wstring directory;
  if (behind >= 2) {
    // Two or more generations behind, or not installed: the server's current generation.
    directory = Decimal(target);
  } else if (PlayerVersion::Compare(installed, threshold) == 0 && installedMajor > 0 &&
             ServerPath::IsSafePathSegment(threshold.text)) {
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

bool PlayerUpdate::NeedsUpdate(const RegistryPort& registry) const {
  // Decided before the registry is read: the ActiveX player of Windows 8 and later is
  // serviced by the system.
  if (type == PlayerType::ActiveX && OsClass == OsGeneration::kWindows8OrLater) return false;
  const PlayerVersion installed = PlayerInventory::ReadInstalledVersion(type, registry);
  std::optional<std::wstring> machineGuid;
  if (rollout && *rollout < Rollout::kAll) machineGuid = Rollout::ReadMachineGuid(registry);
  return NeedsUpdateFrom(installed, machineGuid);
}

bool PlayerUpdate::NeedsUpdateFrom(const PlayerVersion& installed,
                                   const std::optional<std::wstring>& machineGuid) const {
  if (type == PlayerType::ActiveX && OsClass == OsGeneration::kWindows8OrLater) return false;
  if (installed.IsZero()) return false;
  if (PlayerVersion::Compare(serverVersion, installed) != 1) return false;
  if (PlayerVersion::Compare(installed, minVersion) < 0) {
    InstallLog::Code(LogLevel::Info, kLogTooOldForSilentUpdate);
    return false;
  }
  const Rollout::Verdict verdict = Rollout::Decide(machineGuid, type, serverVersion, rollout);
  if (!verdict.inRollout) {
    // Not this machine's turn: for this check the offer is as good as none.
    const std::wstring number = verdict.number ? InstallLog::Number(static_cast<int32_t>(*verdict.number)) : L"none";
    InstallLog::CodeAndText(LogLevel::Info, Rollout::kLogHeldBack,
                            number + L" " + InstallLog::Number(static_cast<int32_t>(*rollout)));
    return false;
  }
  InstallLog::Code(LogLevel::Info, kLogUpdateNeeded);
  return true;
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
