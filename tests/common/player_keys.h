#pragma once

// The players' registry keys below HKEY_LOCAL_MACHINE, spelled out as the players'
// installers write them, so that a mistyped key in the code under test is caught
// rather than written and read back consistently.
#include "server/player_type.h"

namespace test {

inline const wchar_t* InstalledKeyOf(PlayerType type) {
  switch (type) {
    case PlayerType::ActiveX:
      return L"Software\\Pelmarondi\\PluvoPlayerActiveX";
    case PlayerType::Plugin:
      return L"Software\\Pelmarondi\\PluvoPlayerPlugin";
    case PlayerType::Pepper:
      return L"Software\\Pelmarondi\\PluvoPlayerPepper";
  }
  return L"";
}

inline const wchar_t* ReleaseTypeKeyOf(PlayerType type) {
  switch (type) {
    case PlayerType::ActiveX:
      return L"Software\\Pelmarondi\\PluvoPlayerActiveXReleaseType";
    case PlayerType::Plugin:
      return L"Software\\Pelmarondi\\PluvoPlayerPluginReleaseType";
    case PlayerType::Pepper:
      return L"Software\\Pelmarondi\\PluvoPlayerPepperReleaseType";
  }
  return L"";
}

}  // namespace test
