#include "server/player_type.h"

namespace {

struct PlayerTypeNames {
  PlayerType type;
  const char* elementName;
  const wchar_t* installedKey;
  const wchar_t* releaseTypeKey;
  const wchar_t* abbreviation;
  const wchar_t* installerPackage;
  const wchar_t* patchPackage;
};

// Initialisers are positional, so their order must follow the struct's fields. The installer
// column starts with "/" because it is appended directly to baseDir, while the patch column is a
// bare file name that SetPatchUrl puts after the patch folder.
constexpr PlayerTypeNames kNames[] = {
    {PlayerType::ActiveX, "ActiveX", L"Software\\Pelmarondi\\PluvoPlayerActiveX",
     L"Software\\Pelmarondi\\PluvoPlayerActiveXReleaseType", L"ax", L"/install/install_all_win_ax_sgn.z",
     L"patch_all_win_ax_sgn.z"},
    {PlayerType::Plugin, "Plugin", L"Software\\Pelmarondi\\PluvoPlayerPlugin",
     L"Software\\Pelmarondi\\PluvoPlayerPluginReleaseType", L"pl", L"/install/install_all_win_pl_sgn.z",
     L"patch_all_win_pl_sgn.z"},
    {PlayerType::Pepper, "Pepper", L"Software\\Pelmarondi\\PluvoPlayerPepper",
     L"Software\\Pelmarondi\\PluvoPlayerPepperReleaseType", L"pep", L"/install/install_all_win_pep_sgn.z",
     L"patch_all_win_pep_sgn.z"},
};

// Compares the stored type instead of indexing by it, so 0 or 4 finds no row rather than reading
// outside the table.
const PlayerTypeNames* Find(PlayerType type) {
  for (const PlayerTypeNames& names : kNames)
    if (names.type == type) return &names;
  return nullptr;
}

}  // namespace

// ParsePatchDocument treats a null name as an offer without an entry.
const char* PlayerTypeElementName(PlayerType type) {
  const PlayerTypeNames* names = Find(type);
  return names ? names->elementName : nullptr;
}

std::wstring PlayerTypeName(PlayerType type) {
  const char* name = PlayerTypeElementName(type);
  return name ? std::wstring(name, name + std::char_traits<char>::length(name)) : std::wstring();
}

const wchar_t* InstalledPlayerKey(PlayerType type) {
  const PlayerTypeNames* names = Find(type);
  return names ? names->installedKey : nullptr;
}

const wchar_t* ReleaseTypeKey(PlayerType type) {
  const PlayerTypeNames* names = Find(type);
  return names ? names->releaseTypeKey : nullptr;
}

const wchar_t* PackageAbbreviation(PlayerType type) {
  const PlayerTypeNames* names = Find(type);
  return names ? names->abbreviation : nullptr;
}

// The PlayerUpdate constructor turns a null result into empty text before joining it to baseDir.
const wchar_t* InstallerPackagePath(PlayerType type) {
  const PlayerTypeNames* names = Find(type);
  return names ? names->installerPackage : nullptr;
}

const wchar_t* PatchPackageName(PlayerType type) {
  const PlayerTypeNames* names = Find(type);
  return names ? names->patchPackage : nullptr;
}
