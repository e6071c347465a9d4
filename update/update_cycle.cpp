#include "update/update_cycle.h"

#include "config/auto_update_mode.h"
#include "log/install_log.h"
#include "server/http_fetcher.h"
#include "server/server_documents.h"
#include "update/update_state.h"

namespace UpdateCycle {
namespace {

struct Records {
  std::unique_ptr<PlayerUpdate> activeX, plugin, pepper;
  std::unique_ptr<int32_t> checkFrequency;

  // The first variant, in update order, that is to be updated now. NeedsUpdate logs its
  // own entries each time it is asked.
  PlayerUpdate* FirstOutOfDate(const RegistryPort& registry) const {
    for (const std::unique_ptr<PlayerUpdate>* slot : {&activeX, &plugin, &pepper})
      if (*slot && (*slot)->NeedsUpdate(registry)) return slot->get();
    return nullptr;
  }
};

// The schedule moves on: checked now, at the server's frequency (1 without one).
void StoreSchedule(const Records& records, const Platform& platform) {
  UpdateState::StoreLastUpdateCheck(false, platform.registry, platform.clock);
  if (records.checkFrequency) {
    UpdateState::StoreCheckFrequency(static_cast<uint32_t>(*records.checkFrequency), platform.registry);
  } else {
    UpdateState::StoreCheckFrequency(std::nullopt, platform.registry);
  }
}

// Steps 4 to 9 of a due check. Returns false when an installer was started, so the
// schedule is left for the next start to check again.
bool Check(Records& records, const Platform& platform) {
  if (!HttpFetcher::GetCurrentMajor(records.activeX, records.plugin, records.pepper, records.checkFrequency,
                                    platform.http, HttpFetcher::HeapFetchMemory(),
                                    CurrentMajorDocument::InstalledRecords(platform.registry))) {
    InstallLog::Code(LogLevel::Info, kLogCurrentMajorFailed);
    return true;
  }
  // Every patch offer of the cycle compares with the same installed files.
  const OncePerFileDigester digests(platform.digests);
  LoadServerDocuments(records.activeX, records.plugin, records.pepper, records.checkFrequency, false, platform.http,
                      platform.registry, digests);
  if (records.FirstOutOfDate(platform.registry)) {
    LoadServerDocuments(records.activeX, records.plugin, records.pepper, records.checkFrequency, true, platform.http,
                        platform.registry, digests);
  }

  uint32_t attempts = 0;
  if (UpdateState::ReadUpdateAttempts(attempts, platform.registry) && attempts >= kAttemptLimit) {
    InstallLog::Code(LogLevel::Error, kLogAttemptLimitReached);
    platform.actions.SetAutoUpdateMode(static_cast<int>(AutoUpdateMode::Notify));
    return true;
  }

  const PlayerUpdate* record = records.FirstOutOfDate(platform.registry);
  if (!record) return true;
  InstallerLaunch::LaunchControl control;
  control.installerStarting = [&platform] { UpdateState::CountAttempt(platform.registry); };
  const VariantCodes codes = CodesOf(record->type);
  if (platform.actions.LaunchInstaller(*record, control)) {
    InstallLog::Code(LogLevel::Info, codes.started);
    return false;
  }
  InstallLog::CodeAndError(LogLevel::Error, codes.failed, platform.actions.LastError());
  return true;
}

}  // namespace

VariantCodes CodesOf(PlayerType type) {
  switch (type) {
    case PlayerType::ActiveX: return {1609, 1234};
    case PlayerType::Plugin: return {1610, 1300};
    case PlayerType::Pepper: return {1621, 1306};
  }
  return {1621, 1306};
}

void Run(const ServiceSettings& settings, const Platform& platform) {
  InstallLog::Code(LogLevel::Info, kLogStarted);
  // Everything this run creates is younger than its start.
  platform.actions.RemoveDownloadLeftovers(platform.clock.NowFileTime());
  if (!settings.autoUpdateDisabled && settings.silentAutoUpdateEnabled &&
      UpdateState::IsCheckDue(platform.registry, platform.clock)) {
    Records records;
    if (Check(records, platform)) StoreSchedule(records, platform);
  }
  InstallLog::Code(LogLevel::Info, kLogEnded);
}

}  // namespace UpdateCycle
