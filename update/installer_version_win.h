#pragma once

#include "update/installer_version.h"

namespace InstallerVersion {

// The languages of the calling thread and process (GetThreadLocale,
// GetUserDefaultLangID, GetSystemDefaultLangID), with which GetFileVersionInfoW of this
// thread would choose among a version resource's languages.
Locale ThisProcessLocale();

}  // namespace InstallerVersion
