#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The player variant. Every per-variant loop runs in the order of kPlayerTypes, which is
// also the order in which out-of-date variants are updated. Values outside 1 to 3 can
// occur (they are plain 32-bit numbers); the helpers below answer nullptr for them.
enum class PlayerType : int32_t { ActiveX = 1, Plugin = 2, Pepper = 3 };

inline constexpr PlayerType kPlayerTypes[] = {PlayerType::ActiveX, PlayerType::Plugin, PlayerType::Pepper};
inline constexpr size_t kPlayerTypeCount = sizeof(kPlayerTypes) / sizeof(kPlayerTypes[0]);

// The position of a known type in kPlayerTypes, and so in every per-variant array.
inline constexpr size_t PlayerIndex(PlayerType type) { return static_cast<size_t>(type) - 1; }

[[nodiscard]] inline bool IsKnownPlayerType(PlayerType type) {
  return type == PlayerType::ActiveX || type == PlayerType::Plugin || type == PlayerType::Pepper;
}

// "ActiveX", "Plugin", "Pepper": the element names of the server documents.
const char* PlayerTypeElementName(PlayerType type);
// The same name as wide text, "" for a value outside 1 to 3.
std::wstring PlayerTypeName(PlayerType type);

// Below HKEY_LOCAL_MACHINE, written by the players' installers:
// "Software\Pelmarondi\PluvoPlayerActiveX" and so on.
const wchar_t* InstalledPlayerKey(PlayerType type);
// "Software\Pelmarondi\PluvoPlayerActiveXReleaseType" and so on.
const wchar_t* ReleaseTypeKey(PlayerType type);

// "ax", "pl", "pep": the abbreviation in the package file names.
const wchar_t* PackageAbbreviation(PlayerType type);

// "/install/install_all_win_ax_sgn.z" and so on: the full installer package below the
// variant's server directory.
const wchar_t* InstallerPackagePath(PlayerType type);
// "patch_all_win_ax_sgn.z" and so on: the patch package's file name.
const wchar_t* PatchPackageName(PlayerType type);
