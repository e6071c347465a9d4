#include "config/auto_update_mode.h"

const wchar_t* ModeWord(AutoUpdateMode mode) {
  switch (mode) {
    case AutoUpdateMode::Silent:
      return L"silent";
    case AutoUpdateMode::Notify:
      return L"notify";
    case AutoUpdateMode::Disable:
      return L"disabled";
  }
  return L"disabled";
}

bool ApplyAutoUpdateMode(AdminConfig& config, int mode) {
  struct Values {
    const char* silentAutoUpdateEnable;
    const char* autoUpdateDisable;
  };
  static const Values kModes[] = {{"1", "0"}, {"0", "0"}, {"0", "1"}};  // Silent, Notify, Disable
  if (!IsAutoUpdateMode(mode)) return false;
  config.SetValue(ConfigKey::kSilentAutoUpdateEnable, kModes[mode].silentAutoUpdateEnable);
  config.SetValue(ConfigKey::kAutoUpdateDisable, kModes[mode].autoUpdateDisable);
  return true;
}
