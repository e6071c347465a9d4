#include "sasm/file_manager.h"

namespace SASM {

uint64_t SecondsTo100ns(uint64_t seconds) {
  constexpr uint64_t kPerSecond = 10000000;
  return seconds > UINT64_MAX / kPerSecond ? UINT64_MAX : seconds * kPerSecond;
}

bool IsInAgeWindow(uint64_t now, uint64_t lastWrite, uint64_t minAge, uint64_t maxAge) {
  if (lastWrite > now) return false;  // from the future: stays, whatever the bounds
  const uint64_t age = now - lastWrite;
  return minAge < age && age < maxAge;
}

}  // namespace SASM
