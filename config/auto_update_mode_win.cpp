#include "config/auto_update_mode.h"

#include <new>
#include <string>

#include "config/group_policy.h"
#include "config/service_settings.h"
#include "log/install_log.h"
#include "platform/registry_port.h"
#include "sasm/file_manager.h"

std::unique_ptr<AdminConfig> ReadSystemAdminConfig(int noMemoryForFileManager, int noMemoryWhileReading) {
  std::string path;
  try {
    // The lookup goes through a file manager of its own, made and dropped here; only
    // running out of memory for it is of interest (the path itself is cached).
    std::unique_ptr<SASM::FileManager> manager(new SASM::WindowsFileManager);
    path = SASM::WindowsFileManager::AdminConfigPath().Text();
  } catch (const std::bad_alloc&) {
    if (noMemoryForFileManager) InstallLog::Code(LogLevel::Warning, noMemoryForFileManager);
    return nullptr;
  }
  try {
    return std::make_unique<AdminConfig>(std::move(path), RealFileApi());
  } catch (const std::bad_alloc&) {
    if (noMemoryWhileReading) InstallLog::Code(LogLevel::Warning, noMemoryWhileReading);
    return nullptr;
  }
}

bool SetAutoUpdateMode(int mode) {
  if (!IsAutoUpdateMode(mode)) return false;
  std::unique_ptr<AdminConfig> config = ReadSystemAdminConfig(AutoUpdateModeLog::kSetModeNoMemoryForFileManager,
                                                              AutoUpdateModeLog::kSetModeNoMemoryWhileReading);
  if (!config) return false;
  static_cast<void>(ApplyAutoUpdateMode(*config, mode));  // the mode was checked above: it applies
  return config->Save(RealFileApi());
}

bool IsSilentAutoUpdateEnabled() {
  // A mode set by Group Policy answers without pps.cfg.
  const GroupPolicy::Policy policy = GroupPolicy::Read(SystemRegistry());
  if (policy.autoUpdateMode) {
    InstallLog::CodeAndNumber(LogLevel::Info, ServiceSettingsLog::kModeFromGroupPolicy,
                              static_cast<int32_t>(*policy.autoUpdateMode));
    return *policy.autoUpdateMode == AutoUpdateMode::Silent;
  }
  std::unique_ptr<AdminConfig> config = ReadSystemAdminConfig(AutoUpdateModeLog::kQueryNoMemoryForFileManager,
                                                              AutoUpdateModeLog::kQueryNoMemoryWhileReading);
  if (!config) return false;
  const bool enabled = ParseConfigBool(config->GetValue(ConfigKey::kSilentAutoUpdateEnable));
  if (enabled) InstallLog::Code(LogLevel::Info, AutoUpdateModeLog::kSilentAutoUpdateEnabled);
  return enabled;
}
