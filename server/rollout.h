#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry_port.h"
#include "server/player_type.h"
#include "server/player_version.h"

// Staged rollouts: a "version.xml" may offer its version to a percentage of machines
// only. Each machine has a stable number from 0 to 99 per variant and offered version,
// so a different group of machines goes first in each release, and a machine is in the
// rollout when its number is below the percentage.
namespace Rollout {

// info, detail "NUMBER PERCENT" ("none PERCENT" without a readable MachineGuid): the
// machine is held back from the variant's offer in this check.
inline constexpr int kLogHeldBack = 1634;

inline constexpr const wchar_t* kMachineKey = L"SOFTWARE\\Microsoft\\Cryptography";
inline constexpr const wchar_t* kMachineGuidValue = L"MachineGuid";
inline constexpr size_t kMaxMachineGuidLength = 64;
inline constexpr uint32_t kAll = 100;

// "MachineGuid" below kMachineKey in the 64-bit view (the same key as the 32-bit one on
// 32-bit Windows). Nothing when the value is missing or unreadable, empty, longer than
// kMaxMachineGuidLength, or holds anything but printable ASCII.
std::optional<std::wstring> ReadMachineGuid(const RegistryPort& registry);

// True when text can stand as a MachineGuid: 1 to kMaxMachineGuidLength printable
// ASCII characters.
[[nodiscard]] bool IsMachineGuid(const std::wstring& text);

// The machine's number, 0 to 99: the SHA-256 of the ASCII bytes of
// "MACHINEGUID:VARIANT:VERSION" (the MachineGuid as stored, the variant's element name
// "ActiveX", "Plugin" or "Pepper", the offered version's four numbers dotted), its first
// eight bytes read as a big-endian number, modulo 100. machineGuid must pass
// IsMachineGuid.
uint32_t MachineNumber(const std::wstring& machineGuid, PlayerType type, const PlayerVersion& offered);

struct Verdict {
  std::optional<uint32_t> number;  // nothing without a MachineGuid, or when not needed
  bool inRollout = true;
};

// Whether the machine takes the offer: always without a percentage or at 100 and above
// (no number computed); below 100 when its number is below the percentage, never
// without a MachineGuid.
Verdict Decide(const std::optional<std::wstring>& machineGuid, PlayerType type, const PlayerVersion& offered,
               std::optional<uint32_t> percent);

// "rollout" as a document writes it: 1 to 3 decimal digits, no sign, blank or point,
// at most 100; leading zeros count for nothing ("050" is 50, "0100" has four digits and
// is refused). Nothing for any other text.
std::optional<uint32_t> ParsePercent(const char* text);

}  // namespace Rollout
