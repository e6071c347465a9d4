/*
 * Does the schedule's reads, writes and deletes directly with Windows registry calls, made through
 * the RegistryApi that is passed in, and takes the time from the system clock. Key handles live in
 * scoped objects for the length of one operation, and a key that could not be opened tests false,
 * which ends the operation with a default or false. Decoding, clamping and the due test are left
 * to the rules declared in the header.
 */
#include "update/update_state.h"

#include "platform/registry_api.h"
#include "platform/scoped_handle.h"

namespace UpdateState {
namespace {

constexpr const wchar_t* kKeyPath = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
constexpr const wchar_t* kLastUpdateCheck = L"LastUpdateCheck";
constexpr const wchar_t* kCheckFrequency = L"CheckFrequency";
constexpr const wchar_t* kUpdateAttempts = L"UpdateAttempts";

// No view flag: the process's own view (a 32-bit process on 64-bit Windows writes below
// Wow6432Node).
ScopedRegKey OpenKey(REGSAM access, const RegistryApi& api) {
  ScopedRegKey key;
  // A failed open has to return a key that tests false, because the callers check it before they
  // use the handle.
  if (api.openKey(HKEY_LOCAL_MACHINE, kKeyPath, 0, access, key.Receive()) != ERROR_SUCCESS) key.Release();
  return key;
}

ScopedRegKey CreateKey(const RegistryApi& api) {
  ScopedRegKey key;
  // An existing key is opened and a missing one created. The handle may set values but not read
  // them, and the key survives a restart.
  if (api.createKey(HKEY_LOCAL_MACHINE, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr,
                    key.Receive(), nullptr) != ERROR_SUCCESS)
    key.Release();
  return key;
}

// The value's stored bytes, up to capacity; the registry type is not looked at.
template <size_t Capacity>
bool ReadRaw(const wchar_t* name, unsigned char (&bytes)[Capacity], DWORD& size, const RegistryApi& api) {
  const ScopedRegKey key = OpenKey(KEY_READ, api);
  return key && Registry::ReadBytes(key.Get(), name, bytes, Capacity, size, api);
}

std::optional<uint32_t> ReadNumber(const wchar_t* name, const RegistryApi& api) {
  unsigned char bytes[4];
  DWORD size = 0;
  if (!ReadRaw(name, bytes, size, api)) return std::nullopt;
  return NumberFromBytes(bytes, size);
}

// A missing value and one that is too long both become 0, so the schedule counts as never checked.
uint64_t ReadLastUpdateCheck(const RegistryApi& api) {
  unsigned char bytes[8];
  DWORD size = 0;
  if (!ReadRaw(kLastUpdateCheck, bytes, size, api)) return 0;
  return LastUpdateCheckFromBytes(bytes, size).value_or(0);
}

bool WriteValue(const wchar_t* name, DWORD type, const void* data, DWORD size, const RegistryApi& api) {
  const ScopedRegKey key = CreateKey(api);
  return key && api.setValue(key.Get(), name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

bool WriteNumber(const wchar_t* name, uint32_t value, const RegistryApi& api) {
  // The number is stored in the machine's byte order, which is little-endian on Windows, as
  // NumberFromBytes expects.
  const DWORD data = value;
  return WriteValue(name, REG_DWORD, &data, sizeof data, api);
}

bool DeleteValue(const wchar_t* name, const RegistryApi& api) {
  // Opens without creating, so deleting from a missing key returns false and leaves nothing
  // behind.
  const ScopedRegKey key = OpenKey(KEY_SET_VALUE, api);
  return key && api.deleteValue(key.Get(), name) == ERROR_SUCCESS;
}

uint64_t CurrentFileTime() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined. High
  // 1 and low 5 give 4,294,967,301.
  return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

}  // namespace

bool IsCheckDue(const RegistryApi& api) { return IsCheckDueAt(CurrentFileTime(), api); }

bool IsCheckDueAt(uint64_t now, const RegistryApi& api) {
  const uint64_t lastUpdateCheck = ReadLastUpdateCheck(api);
  uint32_t frequency = kDefaultCheckFrequency;
  ReadCheckFrequency(frequency, api);
  // With a last check on day 10 and a frequency of 2, this turns true just after day 12.
  return IsDueAt(now, lastUpdateCheck, frequency);
}

bool StoreLastUpdateCheck(bool resetToZero, const RegistryApi& api) {
  const uint64_t value = resetToZero ? 0 : CurrentFileTime();
  return WriteValue(kLastUpdateCheck, REG_QWORD, &value, sizeof value, api);
}

bool ReadCheckFrequency(uint32_t& days, const RegistryApi& api) {
  const std::optional<uint32_t> stored = ReadNumber(kCheckFrequency, api);
  // A stored 0 gives 1 and true, while a missing value gives 1 and false.
  days = ClampCheckFrequency(stored.value_or(kDefaultCheckFrequency));
  return stored.has_value();
}

bool StoreCheckFrequency(std::optional<uint32_t> days, const RegistryApi& api) {
  return WriteNumber(kCheckFrequency, ClampCheckFrequency(days.value_or(kDefaultCheckFrequency)), api);
}

bool ReadUpdateAttempts(uint32_t& count, const RegistryApi& api) {
  const std::optional<uint32_t> stored = ReadNumber(kUpdateAttempts, api);
  // Leaves count alone, so the caller has to test the result before relying on it.
  if (!stored) return false;
  count = *stored;
  return true;
}

bool StoreUpdateAttempts(uint32_t count, const RegistryApi& api) { return WriteNumber(kUpdateAttempts, count, api); }

bool CountAttempt(const RegistryApi& api) {
  // The read and the write open the key separately. If the read fails for whatever reason,
  // counting starts again at 1.
  return WriteNumber(kUpdateAttempts, NextAttemptCount(ReadNumber(kUpdateAttempts, api)), api);
}

bool DeleteUpdateAttempts(const RegistryApi& api) { return DeleteValue(kUpdateAttempts, api); }
bool DeleteLastUpdateCheck(const RegistryApi& api) { return DeleteValue(kLastUpdateCheck, api); }
bool DeleteCheckFrequency(const RegistryApi& api) { return DeleteValue(kCheckFrequency, api); }

}  // namespace UpdateState
