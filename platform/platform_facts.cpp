#include "platform/platform_facts.h"

int32_t OsClassForVersion(uint32_t platformId, uint32_t major, uint32_t minor) {
  constexpr uint32_t kPlatformNt = 2;
  if (platformId != kPlatformNt) return OsGeneration::kBeforeVista;
  // 6.2 and 10.0 end here, while 6.1 goes on to the next test.
  if (major > 6 || (major == 6 && minor > 1)) return OsGeneration::kWindows8OrLater;
  if (major == 6) return OsGeneration::kVistaOr7;
  return OsGeneration::kBeforeVista;
}
