#include "update/installer_version_win.h"

#include "platform/win.h"

namespace InstallerVersion {

Locale ThisProcessLocale() {
  Locale locale;
  locale.thread = LANGIDFROMLCID(GetThreadLocale());
  locale.user = GetUserDefaultLangID();
  locale.system = GetSystemDefaultLangID();
  return locale;
}

}  // namespace InstallerVersion
