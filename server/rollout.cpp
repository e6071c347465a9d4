#include "server/rollout.h"

#include "security/sha256.h"

namespace Rollout {

bool IsMachineGuid(const std::wstring& text) {
  if (text.empty() || text.size() > kMaxMachineGuidLength) return false;
  for (wchar_t c : text) {
    // The range starts above the space (0x20), so a GUID with a blank inside or at its end is
    // refused.
    if (c < 0x21 || c > 0x7E) return false;
  }
  return true;
}

std::optional<std::wstring> ReadMachineGuid(const RegistryPort& registry) {
  std::unique_ptr<RegistryKey> key;
  if (registry.OpenKey(kMachineKey, RegistryView::Bits64, RegistryAccess::Read, key) != 0) return std::nullopt;
  wchar_t buffer[kMaxMachineGuidLength + 1] = {};
  if (!Registry::ReadString(*key, kMachineGuidValue, buffer, kMaxMachineGuidLength + 1)) return std::nullopt;
  std::wstring guid(buffer);
  if (!IsMachineGuid(guid)) return std::nullopt;
  return guid;
}

uint32_t MachineNumber(const std::wstring& machineGuid, PlayerType type, const PlayerVersion& offered) {
  std::string bytes;
  for (wchar_t c : machineGuid) bytes += static_cast<char>(c & 0x7F);
  const char* variant = PlayerTypeElementName(type);
  bytes += ':';
  bytes += variant ? variant : "";
  bytes += ':';
  for (wchar_t c : offered.Dotted()) bytes += static_cast<char>(c);
  const Sha256::Digest digest = Sha256::Of(bytes);
  uint64_t leading = 0;
  // Shifting byte by byte puts digest[0] in the top bits whatever the platform's byte order.
  for (int i = 0; i < 8; ++i) leading = leading << 8 | digest[i];
  return static_cast<uint32_t>(leading % 100);
}

Verdict Decide(const std::optional<std::wstring>& machineGuid, PlayerType type, const PlayerVersion& offered,
               std::optional<uint32_t> percent) {
  Verdict verdict;
  // Returns before the GUID is looked at, so a machine without one still takes an unstaged offer.
  if (!percent || *percent >= kAll) return verdict;
  if (!machineGuid || !IsMachineGuid(*machineGuid)) {
    verdict.inRollout = false;
    return verdict;
  }
  verdict.number = MachineNumber(*machineGuid, type, offered);
  // Strictly below: 0 admits no machine, 25 admits numbers 0 to 24, and raising the percentage for
  // the same version only adds machines.
  verdict.inRollout = *verdict.number < *percent;
  return verdict;
}

std::optional<uint32_t> ParsePercent(const char* text) {
  if (!text || !*text) return std::nullopt;
  uint32_t value = 0;
  size_t digits = 0;
  for (const char* p = text; *p; ++p) {
    // The digit count is tested before value grows, so value never exceeds 999 and cannot
    // overflow.
    if (*p < '0' || *p > '9' || ++digits > 3) return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  }
  if (value > kAll) return std::nullopt;
  return value;
}

}  // namespace Rollout
