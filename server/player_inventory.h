#pragma once

#include <cstddef>
#include <string>

#include "platform/registry_port.h"
#include "server/player_type.h"
#include "server/player_version.h"

// What the players' installers recorded in HKEY_LOCAL_MACHINE about each installed
// variant. Read only, re-read on every call, nothing cached. A missing key or value, or
// a failed read, is no error: it reads as the release channel, as not installed, as the
// zero version or as an empty path. Nothing is logged.
namespace PlayerInventory {

constexpr size_t kPlayerPathCapacity = 260;  // UTF-16 units including the terminator

// False only when the variant's release-type key holds "Release" = 0 (beta channel).
[[nodiscard]] bool IsReleaseChannel(PlayerType type, const RegistryPort& registry);

// "Version" of the installed-player key in the 32-bit view (text empty); the zero
// version when the type is unknown, the key or "Version" cannot be read, or
// "isScriptDebugger" is non-zero.
PlayerVersion ReadInstalledVersion(PlayerType type, const RegistryPort& registry);

// Reads "PlayerPath" of the installed-player key in the given view into path, which
// the caller has filled with zeros. True when the key could be opened: path then holds
// the value, terminated, or stays empty when the value is missing or does not fit.
// False, path untouched, when the key cannot be opened. Unknown types read Pepper's key.
[[nodiscard]] bool ReadPlayerPath(PlayerType type, RegistryView view, wchar_t (&path)[kPlayerPathCapacity],
                                  const RegistryPort& registry);

// True exactly when the installed-player key exists in the 32-bit view.
[[nodiscard]] bool IsInstalled(PlayerType type, const RegistryPort& registry);

// The registry form of a version: split at each "." and read every field with wcstoul
// in base 10 (leading white space and a sign accepted, a field without digits gives 0);
// missing fields stay 0, a fifth field makes the whole result the zero version.
PlayerVersion VersionFromRegistryText(const std::wstring& text);

}  // namespace PlayerInventory
