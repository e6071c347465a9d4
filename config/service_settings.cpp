/*
 * Holds the process-wide settings record and fills it from two sources in turn: the values of
 * pps.cfg, then Group Policy values over them. Both steps write into the record they are given, so
 * the policy has to come second; in the opposite order the file's two mode flags would overwrite
 * the policy's mode. The policy step leaves the hosts and verbose logging alone.
 */
#include "config/service_settings.h"

#include "build_config.h"
#include "config/admin_config.h"
#include "config/auto_update_mode.h"
#include "log/install_log.h"

ServiceSettings& Settings() {
  // Values go by position, so their order must match the members of ServiceSettings. policyTargets
  // is left out and keeps its default.
  static ServiceSettings settings{
      false, false, false, PLUVO_INSTALLER_HOST_W, PLUVO_DOCUMENT_HOST_W, PLUVO_MANIFEST_REQUIRED != 0, std::nullopt};
  return settings;
}

namespace {

void ApplyServerDomain(const std::string& domain, ServiceSettings& settings, Utf8ToWide convert) {
  uint32_t error = 0;
  if (!convert(domain, settings.installerHost, error))
    InstallLog::CodeAndError(LogLevel::Error, ServiceSettingsLog::kInstallerHostNotConverted, error);
  if (!convert(domain, settings.documentHost, error))
    InstallLog::CodeAndError(LogLevel::Error, ServiceSettingsLog::kDocumentHostNotConverted, error);
  // Neither host may stay empty: if the conversion leaves no text, the built-in name returns and
  // no configured entry is logged.
  if (settings.installerHost.empty())
    settings.installerHost = PLUVO_INSTALLER_HOST_W;
  else
    InstallLog::CodeAndText(LogLevel::Info, ServiceSettingsLog::kInstallerHostConfigured, settings.installerHost);
  if (settings.documentHost.empty())
    settings.documentHost = PLUVO_DOCUMENT_HOST_W;
  else
    InstallLog::CodeAndText(LogLevel::Info, ServiceSettingsLog::kDocumentHostConfigured, settings.documentHost);
}

}  // namespace

void ApplyServiceSettings(const AdminConfig& config, ServiceSettings& settings, Utf8ToWide convert) {
  if (ParseConfigBool(config.GetValue(ConfigKey::kVerboseLogging))) {
    settings.verboseLogging = true;
    InstallLog::SetVerbose(true);
  }

  // Blanks around the domain are gone already (pps.cfg values are trimmed), and a
  // blank domain is no entry at all.
  const std::string domain = config.GetValue(ConfigKey::kServerDomain);
  if (!domain.empty()) ApplyServerDomain(domain, settings, convert);

  // Unlike verbose logging, both mode flags are assigned either way, so a key that reads as false
  // clears an earlier true.
  settings.autoUpdateDisabled = ParseConfigBool(config.GetValue(ConfigKey::kAutoUpdateDisable));
  InstallLog::Code(LogLevel::Info, settings.autoUpdateDisabled ? ServiceSettingsLog::kAutoUpdateDisabled
                                                               : ServiceSettingsLog::kAutoUpdateNotDisabled);
  settings.silentAutoUpdateEnabled = ParseConfigBool(config.GetValue(ConfigKey::kSilentAutoUpdateEnable));
  InstallLog::Code(LogLevel::Info, settings.silentAutoUpdateEnabled ? ServiceSettingsLog::kSilentAutoUpdateEnabled
                                                                    : ServiceSettingsLog::kSilentAutoUpdateNotEnabled);
}

void ApplyGroupPolicy(const GroupPolicy::Policy& policy, ServiceSettings& settings) {
  if (policy.autoUpdateMode) {
    const AutoUpdateMode mode = *policy.autoUpdateMode;
    // Both flags are rewritten together, so nothing of the file's mode survives: with both set in
    // pps.cfg, a policy of notify leaves both false.
    settings.silentAutoUpdateEnabled = mode == AutoUpdateMode::Silent;
    settings.autoUpdateDisabled = mode == AutoUpdateMode::Disable;
    InstallLog::CodeAndNumber(LogLevel::Info, ServiceSettingsLog::kModeFromGroupPolicy, static_cast<int32_t>(mode));
  }
  if (policy.checkFrequencyDays) settings.policyCheckFrequencyDays = policy.checkFrequencyDays;
  for (size_t variant = 0; variant < kVariantCount; ++variant) {
    // Prefix and rollback are taken independently, so a rollback value can be stored for a variant
    // without a prefix.
    if (policy.targetPrefix[variant]) settings.policyTargets[variant].prefix = policy.targetPrefix[variant];
    if (policy.rollback[variant]) settings.policyTargets[variant].rollback = *policy.rollback[variant];
  }
}
