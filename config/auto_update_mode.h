#pragma once

#include <memory>

#include "config/admin_config.h"

// The auto-update mode, kept in pps.cfg as two keys, and the keys this program knows.
enum class AutoUpdateMode : int { Silent = 0, Notify = 1, Disable = 2 };

// "silent", "notify", "disabled": the mode's word wherever it is shown.
const wchar_t* ModeWord(AutoUpdateMode mode);

// True for the numbers of the modes above, 0 to 2.
[[nodiscard]] inline bool IsAutoUpdateMode(int mode) {
  return mode >= static_cast<int>(AutoUpdateMode::Silent) && mode <= static_cast<int>(AutoUpdateMode::Disable);
}

namespace ConfigKey {
constexpr const char* kSilentAutoUpdateEnable = "SilentAutoUpdateEnable";
constexpr const char* kAutoUpdateDisable = "AutoUpdateDisable";
constexpr const char* kVerboseLogging = "SilentAutoUpdateVerboseLogging";
constexpr const char* kServerDomain = "SilentAutoUpdateServerDomain";
}  // namespace ConfigKey

namespace AutoUpdateModeLog {
constexpr int kSetModeNoMemoryForFileManager = 1418;  // warning
constexpr int kSetModeNoMemoryWhileReading = 1428;    // warning
constexpr int kQueryNoMemoryForFileManager = 1419;    // warning
constexpr int kQueryNoMemoryWhileReading = 1429;      // warning
constexpr int kSilentAutoUpdateEnabled = 1607;        // info
}  // namespace AutoUpdateModeLog

// Sets "SilentAutoUpdateEnable", then "AutoUpdateDisable", to the mode's values (first
// entry of each key changed, a missing key appended). False, with nothing changed,
// for a number other than 0, 1 or 2.
[[nodiscard]] bool ApplyAutoUpdateMode(AdminConfig& config, int mode);

// Writes the mode into the system's pps.cfg; true when the file was saved. A missing
// folder is not created.
[[nodiscard]] bool SetAutoUpdateMode(int mode);

// Whether the mode is silent: the mode Group Policy sets when it sets one (with 1641),
// otherwise the truth of "SilentAutoUpdateEnable" in the system's pps.cfg
// ("AutoUpdateDisable" plays no part); false when the file cannot be read.
[[nodiscard]] bool IsSilentAutoUpdateEnabled();

// The system's pps.cfg, read for one operation. Null when memory runs out: then the
// warning noMemoryForFileManager or noMemoryWhileReading is logged (0: nothing).
std::unique_ptr<AdminConfig> ReadSystemAdminConfig(int noMemoryForFileManager, int noMemoryWhileReading);
