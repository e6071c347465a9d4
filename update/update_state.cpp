#include "update/update_state.h"

namespace UpdateState {

uint32_t ClampCheckFrequency(uint32_t days) {
  if (days == 0) return kDefaultCheckFrequency;
  return days > kMaxCheckFrequency ? kMaxCheckFrequency : days;
}

bool IsDueAt(uint64_t now, uint64_t lastUpdateCheck, uint32_t frequencyDays) {
  // Unsigned and wrapping on purpose: a time near the top of the range wraps to a small
  // next-check time, which is then due at once.
  const uint64_t nextCheck = lastUpdateCheck + ClampCheckFrequency(frequencyDays) * kFileTimeUnitsPerDay;
  return nextCheck < now;
}

std::optional<uint64_t> LastUpdateCheckFromBytes(const unsigned char* bytes, size_t size) {
  if (size > 8) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

std::optional<uint32_t> NumberFromBytes(const unsigned char* bytes, size_t size) {
  if (size != 4) return std::nullopt;
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint32_t NextAttemptCount(std::optional<uint32_t> stored) { return stored ? *stored + 1u : 1u; }

}  // namespace UpdateState
