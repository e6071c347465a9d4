#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "config/group_policy.h"

class AdminConfig;

// A variant's target by Group Policy ("TargetVersionPrefix_<variant>" and
// "RollbackToTarget_<variant>"): only offers under prefix are taken, from the directory of
// the prefix's generation; with rollback, an installed version above the target is taken
// back to the target's offer. No prefix: no target, and rollback means nothing.
struct VersionTarget {
  std::optional<VersionPrefix> prefix;
  bool rollback = false;
};

// Settings of the service process, loaded once when the service context is built and
// read-only afterwards. A run with a switch never loads them and keeps these defaults.
struct ServiceSettings {
  bool verboseLogging = false;  // info and warning entries reach the install log
  bool autoUpdateDisabled = false;
  bool silentAutoUpdateEnabled = false;
  std::wstring installerHost;  // host of the installer packages (HTTP)
  std::wstring documentHost;   // host of the XML documents (HTTPS)
  // Every check needs the tree's signed manifest; otherwise (the default) a server that
  // publishes none is read without one until this machine has accepted a manifest once.
  // Fixed when the program is built (PLUVO_MANIFEST), never taken from pps.cfg.
  bool manifestRequired = false;
  // Days between checks set by Group Policy ("CheckFrequencyDays", 1 to 3); it replaces
  // the frequency the server sent. Nothing without such a policy value.
  std::optional<uint32_t> policyCheckFrequencyDays;
  // Each variant's target by Group Policy, in update order; none by default.
  std::array<VersionTarget, kVariantCount> policyTargets{};
};

// Whether the cycle may update silently: pps.cfg enables silent updating and does not
// disable auto-update.
[[nodiscard]] inline bool SilentUpdatingOn(const ServiceSettings& settings) {
  return settings.silentAutoUpdateEnabled && !settings.autoUpdateDisabled;
}

// The process-wide record; the hosts start as the built-in names.
ServiceSettings& Settings();

namespace ServiceSettingsLog {
constexpr int kInstallerHostNotConverted = 1237;   // error, Windows error code
constexpr int kDocumentHostNotConverted = 1238;    // error, Windows error code
constexpr int kInstallerHostConfigured = 1628;     // info, the host
constexpr int kDocumentHostConfigured = 1629;      // info, the host
constexpr int kAutoUpdateDisabled = 1613;          // info
constexpr int kAutoUpdateNotDisabled = 1614;       // info
constexpr int kSilentAutoUpdateEnabled = 1615;     // info
constexpr int kSilentAutoUpdateNotEnabled = 1616;  // info
constexpr int kModeFromGroupPolicy = 1641;         // info, the mode's number (0 to 2)
}  // namespace ServiceSettingsLog

// Takes the four keys of pps.cfg into settings, in this order: verbose logging (only
// ever switched on, in settings and in the install log, and first, so the entries
// after it reach the log), the server
// domain (when one is configured it replaces both hosts, with 1628 and 1629), then
// the two mode flags with 1613/1614 and 1615/1616.
// convert turns the domain into UTF-16 (WideFromUtf8 in the program).
using Utf8ToWide = bool (*)(const std::string& utf8, std::wstring& wide, uint32_t& error);
void ApplyServiceSettings(const AdminConfig& config, ServiceSettings& settings, Utf8ToWide convert);

// Takes the policy's auto-update mode over both flags of pps.cfg (0 silent: enabled and
// not disabled, 1 notify: neither, 2 disabled: disabled and not enabled), with 1641, and
// its check frequency into policyCheckFrequencyDays, and each variant's target prefix and
// rollback switch into policyTargets. A value the policy does not hold leaves the
// settings as they are.
void ApplyGroupPolicy(const GroupPolicy::Policy& policy, ServiceSettings& settings);

// Reads the system's pps.cfg into Settings(), then the Group Policy over it. False only when memory runs out before
// the file has been read; Settings() is then unchanged and nothing is logged.
[[nodiscard]] bool LoadServiceSettings();

// UTF-8 to UTF-16 through the platform, malformed bytes replaced rather than refused.
// On failure, error is the platform's error code and wide is unchanged (Windows build).
[[nodiscard]] bool WideFromUtf8(const std::string& utf8, std::wstring& wide, uint32_t& error);
