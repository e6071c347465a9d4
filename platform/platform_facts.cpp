#include "platform/platform_facts.h"

int32_t OsClass = 0;
bool IsWow64 = false;

int32_t OsClassForVersion(uint32_t platformId, uint32_t major, uint32_t minor) {
  constexpr uint32_t kPlatformNt = 2;
  if (platformId != kPlatformNt) return 1;
  if (major > 6 || (major == 6 && minor > 1)) return 3;
  if (major == 6) return 2;
  return 1;
}
