#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/clock.h"
#include "platform/registry_port.h"

// The schedule the service keeps under HKEY_LOCAL_MACHINE\"SOFTWARE\Pelmarondi\PluvoPlayer"
// in the process's own registry view: "LastUpdateCheck" (file time of the last completed
// check, 0 = never), "CheckFrequency" (days between checks, 1 to 3) and "UpdateAttempts"
// (installers launched since the counter was last reset). Every operation opens the key,
// does one read, write or delete and closes it; nothing is cached and nothing is logged:
// results are reported only through the boolean. A missing key or value, or one of the
// wrong size, reads as its default (0, 1, nothing).

namespace UpdateState {

// The key of the schedule values, below HKEY_LOCAL_MACHINE, and the values' names: every
// program that reads or simulates the schedule spells them through these.
inline constexpr const wchar_t* kKeyPath = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
inline constexpr const wchar_t* kLastUpdateCheck = L"LastUpdateCheck";
inline constexpr const wchar_t* kCheckFrequency = L"CheckFrequency";
inline constexpr const wchar_t* kUpdateAttempts = L"UpdateAttempts";
inline constexpr const wchar_t* kManifestSerial = L"ManifestSerial";

constexpr uint64_t kFileTimeUnitsPerDay = 864000000000ull;  // 100-ns units
constexpr uint32_t kDefaultCheckFrequency = 1;
constexpr uint32_t kMaxCheckFrequency = 3;

// True when a check is due now. frequencyDays, when set (by Group Policy), replaces the
// stored "CheckFrequency" (clamped to 1 to 3 all the same).
[[nodiscard]] bool IsCheckDue(const RegistryPort& registry, const Clock& clock,
                              std::optional<uint32_t> frequencyDays = std::nullopt);
// The same against the given current file time.
[[nodiscard]] bool IsCheckDueAt(uint64_t now, const RegistryPort& registry,
                                std::optional<uint32_t> frequencyDays = std::nullopt);

// The stored "LastUpdateCheck"; nothing when it is missing or too long (IsCheckDue then
// reads it as 0, never).
std::optional<uint64_t> ReadLastUpdateCheck(const RegistryPort& registry);

// Writes the current time, or 0 with resetToZero, as REG_QWORD.
[[nodiscard]] bool StoreLastUpdateCheck(bool resetToZero, const RegistryPort& registry, const Clock& clock);

// days is always set, clamped to 1 to 3; 1 and false when nothing could be read.
[[nodiscard]] bool ReadCheckFrequency(uint32_t& days, const RegistryPort& registry);
// Writes days clamped to 1 to 3, or 1 without days, as REG_DWORD.
[[nodiscard]] bool StoreCheckFrequency(std::optional<uint32_t> days, const RegistryPort& registry);

// count is left as the caller set it when nothing could be read.
[[nodiscard]] bool ReadUpdateAttempts(uint32_t& count, const RegistryPort& registry);
[[nodiscard]] bool StoreUpdateAttempts(uint32_t count, const RegistryPort& registry);
// Writes the stored count plus one (wrapping to 0 after 4,294,967,295), or 1 when the
// count could not be read. True when the new count was written.
[[nodiscard]] bool CountAttempt(const RegistryPort& registry);

// "ManifestSerial" (REG_QWORD): the highest serial of a signed manifest this machine
// accepted. Nothing when none was; a value of another size reads as 0 (one was accepted,
// its serial unknown), as does one that cannot be read. No switch deletes or resets it.
std::optional<uint64_t> ReadManifestSerial(const RegistryPort& registry);
[[nodiscard]] bool StoreManifestSerial(uint64_t serial, const RegistryPort& registry);

[[nodiscard]] bool DeleteUpdateAttempts(const RegistryPort& registry);
[[nodiscard]] bool DeleteLastUpdateCheck(const RegistryPort& registry);
[[nodiscard]] bool DeleteCheckFrequency(const RegistryPort& registry);

// The rules behind the operations, without the registry.

// 0 becomes 1, anything above 3 becomes 3.
uint32_t ClampCheckFrequency(uint32_t days);

// Due when NextCheckAt is strictly earlier than now.
[[nodiscard]] bool IsDueAt(uint64_t now, uint64_t lastUpdateCheck, uint32_t frequencyDays);
// lastUpdateCheck + frequency days (modulo 2^64), the frequency clamped first.
uint64_t NextCheckAt(uint64_t lastUpdateCheck, uint32_t frequencyDays);

// The stored bytes of "LastUpdateCheck" (little-endian, up to 8; a shorter value fills
// the low-order bytes). Nothing for a longer value.
std::optional<uint64_t> LastUpdateCheckFromBytes(const unsigned char* bytes, size_t size);
// The stored bytes of "CheckFrequency" or "UpdateAttempts": exactly 4, little-endian.
std::optional<uint32_t> NumberFromBytes(const unsigned char* bytes, size_t size);

// The count CountAttempt writes for what reading "UpdateAttempts" gave.
uint32_t NextAttemptCount(std::optional<uint32_t> stored);

}  // namespace UpdateState
