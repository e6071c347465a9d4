/*
 * Answers each inventory question by opening the variant's key under HKEY_LOCAL_MACHINE, reading
 * one or two values and letting the scoped key go on return. OpenKey picks the registry view, and
 * a key that does not open ends the query with its default answer. No state is kept between calls,
 * so two calls can see different registry contents.
 */
#include "server/player_inventory.h"

#include <cstring>

#include "platform/registry_api.h"
#include "platform/scoped_handle.h"

namespace PlayerInventory {
namespace {

constexpr size_t kVersionCapacity = 1024;  // 2048 bytes: 1023 units and the terminator

ScopedRegKey OpenKey(const wchar_t* path, RegistryView view, const RegistryApi& api) {
  ScopedRegKey key;
  // Bits32 adds no flag and so gets the process's default view; only Bits64 asks for a view
  // explicitly.
  const REGSAM access = KEY_READ | (view == RegistryView::Bits64 ? KEY_WOW64_64KEY : 0);
  if (api.openKey(HKEY_LOCAL_MACHINE, path, 0, access, key.Receive()) != ERROR_SUCCESS) key.Release();
  return key;
}

// A 4-byte number; a shorter value fills the low-order bytes.
bool ReadNumber(HKEY key, const wchar_t* name, uint32_t& number, const RegistryApi& api) {
  unsigned char bytes[4];
  DWORD size = 0;
  if (!Registry::ReadBytes(key, name, bytes, sizeof bytes, size, api)) return false;
  // Low byte first: 01 00 00 00 reads as 1.
  number = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

}  // namespace

bool IsReleaseChannel(PlayerType type, const RegistryApi& api) {
  const wchar_t* path = ReleaseTypeKey(type);
  if (!path) return true;
  const ScopedRegKey key = OpenKey(path, RegistryView::Bits32, api);
  if (!key) return true;
  uint32_t release = 1;
  // A failed read short-circuits to true, so only a stored 0 selects beta.
  return !(ReadNumber(key.Get(), L"Release", release, api) && release == 0);
}

PlayerVersion ReadInstalledVersion(PlayerType type, const RegistryApi& api) {
  const wchar_t* path = InstalledPlayerKey(type);
  if (!path) return PlayerVersion();
  const ScopedRegKey key = OpenKey(path, RegistryView::Bits32, api);
  if (!key) return PlayerVersion();
  wchar_t text[kVersionCapacity] = {};
  if (!Registry::ReadString(key.Get(), L"Version", text, kVersionCapacity, api)) return PlayerVersion();
  uint32_t scriptDebugger = 0;
  // A missing "isScriptDebugger" counts as an ordinary player, and "Version" text such as
  // "11.2.202" then yields 11, 2, 202, 0.
  if (ReadNumber(key.Get(), L"isScriptDebugger", scriptDebugger, api) && scriptDebugger != 0) return PlayerVersion();
  return VersionFromRegistryText(text);
}

bool ReadPlayerPath(PlayerType type, RegistryView view, wchar_t (&path)[kPlayerPathCapacity], const RegistryApi& api) {
  // The substitution keeps keyPath from being null, which InstalledPlayerKey returns for unknown
  // types.
  const wchar_t* keyPath = InstalledPlayerKey(IsKnownPlayerType(type) ? type : PlayerType::Pepper);
  const ScopedRegKey key = OpenKey(keyPath, view, api);
  if (!key) return false;
  // A missing value, or one too long for the buffer, leaves the path empty.
  Registry::ReadString(key.Get(), L"PlayerPath", path, kPlayerPathCapacity, api);
  // Success means the key opened; IsInstalled relies on this, whatever "PlayerPath" holds.
  return true;
}

bool IsInstalled(PlayerType type, const RegistryApi& api) {
  wchar_t scratch[kPlayerPathCapacity] = {};
  return ReadPlayerPath(type, RegistryView::Bits32, scratch, api);
}

}  // namespace PlayerInventory
