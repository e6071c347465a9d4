/*
 * Keeps an update schedule in the registry and decides from it whether a check is due. Reads take
 * raw bytes through a short-lived key and hand them to pure decoders, which reject sizes they
 * cannot use; the clamping and date arithmetic are pure functions too. Writes encode the number to
 * little-endian bytes first and then share one helper that creates the key. The registry is the
 * only state the functions share, so a due check sees whatever time and frequency were stored
 * last.
 */
#include "update/update_state.h"

namespace UpdateState {
namespace {

// The values live below HKEY_LOCAL_MACHINE in the process's own view (a 32-bit process
// on 64-bit Windows writes below Wow6432Node).

// The value's stored bytes, up to capacity; the registry type is not looked at.
template <size_t Capacity>
bool ReadRaw(const wchar_t* name, unsigned char (&bytes)[Capacity], uint32_t& size, const RegistryPort& registry) {
  std::unique_ptr<RegistryKey> key;
  if (registry.OpenKey(kKeyPath, RegistryView::Bits32, RegistryAccess::Read, key) != 0) return false;
  return Registry::ReadBytes(*key, name, bytes, Capacity, size);
}

std::optional<uint32_t> ReadNumber(const wchar_t* name, const RegistryPort& registry) {
  unsigned char bytes[4];
  uint32_t size = 0;
  if (!ReadRaw(name, bytes, size, registry)) return std::nullopt;
  return NumberFromBytes(bytes, size);
}

// Creates the key instead of opening it, so the first store works on a machine where the key does
// not exist yet.
bool WriteValue(const wchar_t* name, uint32_t type, const void* data, uint32_t size, const RegistryPort& registry) {
  std::unique_ptr<RegistryKey> key;
  if (registry.CreateKey(kKeyPath, RegistryView::Bits32, key) != 0) return false;
  return key->SetValue(name, type, data, size) == 0;
}

// Little-endian, as the registry stores REG_DWORD and REG_QWORD.
bool WriteNumber(const wchar_t* name, uint32_t value, const RegistryPort& registry) {
  // The lowest byte goes first: 0x01020304 is stored as 04 03 02 01, the order NumberFromBytes
  // reads back.
  const unsigned char data[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                 static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
  return WriteValue(name, RegistryType::kDword, data, sizeof data, registry);
}

// False also when the key or value was not there to delete, so a caller cannot take false to mean
// that the value still exists.
bool DeleteValue(const wchar_t* name, const RegistryPort& registry) {
  std::unique_ptr<RegistryKey> key;
  if (registry.OpenKey(kKeyPath, RegistryView::Bits32, RegistryAccess::SetValue, key) != 0) return false;
  return key->DeleteValue(name) == 0;
}

}  // namespace

bool IsCheckDue(const RegistryPort& registry, const Clock& clock, std::optional<uint32_t> frequencyDays) {
  return IsCheckDueAt(clock.NowFileTime(), registry, frequencyDays);
}

bool IsCheckDueAt(uint64_t now, const RegistryPort& registry, std::optional<uint32_t> frequencyDays) {
  // A time that cannot be read counts as 0, which puts the next check one to three days after the
  // file time epoch and so makes it due on any normally set clock.
  const uint64_t lastUpdateCheck = ReadLastUpdateCheck(registry).value_or(0);
  uint32_t frequency = kDefaultCheckFrequency;
  // A given frequency skips the registry read altogether, so the stored one then has no influence.
  if (frequencyDays)
    frequency = ClampCheckFrequency(*frequencyDays);
  else
    static_cast<void>(ReadCheckFrequency(frequency, registry));  // unreadable: the default stays
  return IsDueAt(now, lastUpdateCheck, frequency);
}

std::optional<uint64_t> ReadLastUpdateCheck(const RegistryPort& registry) {
  unsigned char bytes[8];
  uint32_t size = 0;
  if (!ReadRaw(kLastUpdateCheck, bytes, size, registry)) return std::nullopt;
  return LastUpdateCheckFromBytes(bytes, size);
}

bool StoreLastUpdateCheck(bool resetToZero, const RegistryPort& registry, const Clock& clock) {
  const uint64_t value = resetToZero ? 0 : clock.NowFileTime();
  unsigned char data[8];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(value >> (8 * i));
  return WriteValue(kLastUpdateCheck, RegistryType::kQword, data, sizeof data, registry);
}

bool ReadCheckFrequency(uint32_t& days, const RegistryPort& registry) {
  const std::optional<uint32_t> stored = ReadNumber(kCheckFrequency, registry);
  // The result tells whether a number was read, not whether it was in range: a stored 7 gives 3
  // days and true.
  days = ClampCheckFrequency(stored.value_or(kDefaultCheckFrequency));
  return stored.has_value();
}

bool StoreCheckFrequency(std::optional<uint32_t> days, const RegistryPort& registry) {
  return WriteNumber(kCheckFrequency, ClampCheckFrequency(days.value_or(kDefaultCheckFrequency)), registry);
}

bool ReadUpdateAttempts(uint32_t& count, const RegistryPort& registry) {
  const std::optional<uint32_t> stored = ReadNumber(kUpdateAttempts, registry);
  if (!stored) return false;
  count = *stored;
  return true;
}

bool StoreUpdateAttempts(uint32_t count, const RegistryPort& registry) {
  return WriteNumber(kUpdateAttempts, count, registry);
}

bool CountAttempt(const RegistryPort& registry) {
  return WriteNumber(kUpdateAttempts, NextAttemptCount(ReadNumber(kUpdateAttempts, registry)), registry);
}

// Queries the key directly instead of through ReadRaw, whose plain false could not tell a value
// that is absent from one that is present but unusable.
std::optional<uint64_t> ReadManifestSerial(const RegistryPort& registry) {
  std::unique_ptr<RegistryKey> key;
  if (registry.OpenKey(kKeyPath, RegistryView::Bits32, RegistryAccess::Read, key) != 0) return std::nullopt;
  unsigned char bytes[8] = {};
  // In: the room in the buffer. Out: the size of the stored value, checked below.
  uint32_t size = sizeof bytes;
  const uint32_t status = key->QueryValue(kManifestSerial, bytes, size);
  if (status == RegistryResult::kNotFound) return std::nullopt;
  // Unreadable or of another size: a manifest was accepted all the same.
  if (status != 0 || size != 8) return 0;
  uint64_t value = 0;
  for (size_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

// Writes the serial as given, without comparing it with the stored one; keeping it the highest is
// up to the caller.
bool StoreManifestSerial(uint64_t serial, const RegistryPort& registry) {
  unsigned char data[8];
  for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<unsigned char>(serial >> (8 * i));
  return WriteValue(kManifestSerial, RegistryType::kQword, data, sizeof data, registry);
}

bool DeleteUpdateAttempts(const RegistryPort& registry) { return DeleteValue(kUpdateAttempts, registry); }
bool DeleteLastUpdateCheck(const RegistryPort& registry) { return DeleteValue(kLastUpdateCheck, registry); }
bool DeleteCheckFrequency(const RegistryPort& registry) { return DeleteValue(kCheckFrequency, registry); }

// With 0 days the next check would fall on the last one, and a check would be due again as soon as
// the clock moved on.
uint32_t ClampCheckFrequency(uint32_t days) {
  if (days == 0) return kDefaultCheckFrequency;
  return days > kMaxCheckFrequency ? kMaxCheckFrequency : days;
}

// With last check 0 and 1 day, 864000000000 is not yet due and 864000000001 is. A last check later
// than now, as after the clock was set back, is not due until the clock has passed it by the full
// frequency, unless the sum wraps.
bool IsDueAt(uint64_t now, uint64_t lastUpdateCheck, uint32_t frequencyDays) {
  // Unsigned and wrapping on purpose: a time near the top of the range wraps to a small
  // next-check time, which is then due at once.
  return NextCheckAt(lastUpdateCheck, frequencyDays) < now;
}

uint64_t NextCheckAt(uint64_t lastUpdateCheck, uint32_t frequencyDays) {
  // The product is 64-bit because the day constant is, and the clamp holds it to 2,592,000,000,000
  // at most, so only the addition can wrap.
  return lastUpdateCheck + ClampCheckFrequency(frequencyDays) * kFileTimeUnitsPerDay;
}

std::optional<uint64_t> LastUpdateCheckFromBytes(const unsigned char* bytes, size_t size) {
  // More than 8 bytes would shift by 64 bits or more, which is undefined. No bytes at all give 0,
  // and 01 02 gives 513.
  if (size > 8) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

std::optional<uint32_t> NumberFromBytes(const unsigned char* bytes, size_t size) {
  if (size != 4) return std::nullopt;
  // The casts come before the shifts because a plain byte is promoted to signed int, where a top
  // byte of 0x80 or more would reach the sign bit.
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t NextAttemptCount(std::optional<uint32_t> stored) { return stored ? *stored + 1u : 1u; }

}  // namespace UpdateState
