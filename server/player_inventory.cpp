#include "server/player_inventory.h"

namespace PlayerInventory {
namespace {

constexpr size_t kVersionCapacity = 1024;  // 2048 bytes: 1023 units and the terminator

std::unique_ptr<RegistryKey> OpenKey(const wchar_t* path, RegistryView view, const RegistryPort& registry) {
  std::unique_ptr<RegistryKey> key;
  registry.OpenKey(path, view, RegistryAccess::Read, key);
  return key;
}

// A 4-byte number; a shorter value fills the low-order bytes.
bool ReadNumber(RegistryKey& key, const wchar_t* name, uint32_t& number) {
  unsigned char bytes[4];
  uint32_t size = 0;
  if (!Registry::ReadBytes(key, name, bytes, sizeof bytes, size)) return false;
  number = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return true;
}

bool IsWideSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// wcstoul in base 10 on one field: white space, a sign, digits up to the first other
// character. A negative number wraps as unsigned; beyond 32 bits the result is the
// largest value, as the runtime's wcstoul reports it.
uint32_t FieldNumber(const std::wstring& text, size_t begin, size_t end) {
  size_t p = begin;
  while (p < end && IsWideSpace(text[p])) ++p;
  bool negative = false;
  if (p < end && (text[p] == L'+' || text[p] == L'-')) negative = text[p++] == L'-';
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; p < end && text[p] >= L'0' && text[p] <= L'9'; ++p) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[p] - L'0');
    if (magnitude > UINT32_MAX) {
      overflow = true;
      magnitude = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

}  // namespace

PlayerVersion VersionFromRegistryText(const std::wstring& text) {
  uint32_t fields[4] = {0, 0, 0, 0};
  size_t begin = 0;
  for (int index = 0;; ++index) {
    if (index == 4) return PlayerVersion();  // a fifth field: not a version
    const size_t dot = text.find(L'.', begin);
    const size_t end = dot == std::wstring::npos ? text.size() : dot;
    fields[index] = FieldNumber(text, begin, end);
    if (dot == std::wstring::npos) break;
    begin = dot + 1;
  }
  PlayerVersion version;
  version.major = fields[0];
  version.minor = fields[1];
  version.buildMajor = fields[2];
  version.buildMinor = fields[3];
  return version;
}

bool IsReleaseChannel(PlayerType type, const RegistryPort& registry) {
  const wchar_t* path = ReleaseTypeKey(type);
  if (!path) return true;
  const std::unique_ptr<RegistryKey> key = OpenKey(path, RegistryView::Bits32, registry);
  if (!key) return true;
  uint32_t release = 1;
  return !(ReadNumber(*key, L"Release", release) && release == 0);
}

PlayerVersion ReadInstalledVersion(PlayerType type, const RegistryPort& registry) {
  const wchar_t* path = InstalledPlayerKey(type);
  if (!path) return PlayerVersion();
  const std::unique_ptr<RegistryKey> key = OpenKey(path, RegistryView::Bits32, registry);
  if (!key) return PlayerVersion();
  wchar_t text[kVersionCapacity] = {};
  if (!Registry::ReadString(*key, L"Version", text, kVersionCapacity)) return PlayerVersion();
  uint32_t scriptDebugger = 0;
  if (ReadNumber(*key, L"isScriptDebugger", scriptDebugger) && scriptDebugger != 0) return PlayerVersion();
  return VersionFromRegistryText(text);
}

bool ReadPlayerPath(PlayerType type, RegistryView view, wchar_t (&path)[kPlayerPathCapacity],
                    const RegistryPort& registry) {
  const wchar_t* keyPath = InstalledPlayerKey(IsKnownPlayerType(type) ? type : PlayerType::Pepper);
  const std::unique_ptr<RegistryKey> key = OpenKey(keyPath, view, registry);
  if (!key) return false;
  // A missing value, or one too long for the buffer, leaves the path empty.
  static_cast<void>(Registry::ReadString(*key, L"PlayerPath", path, kPlayerPathCapacity));
  return true;
}

bool IsInstalled(PlayerType type, const RegistryPort& registry) {
  wchar_t scratch[kPlayerPathCapacity] = {};
  return ReadPlayerPath(type, RegistryView::Bits32, scratch, registry);
}

}  // namespace PlayerInventory
