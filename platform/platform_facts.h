#pragma once

#include <cstdint>

// The Windows generations OsClass tells apart.
namespace OsGeneration {
inline constexpr int32_t kUnknown = 0;          // not determined (a run with a switch)
inline constexpr int32_t kBeforeVista = 1;      // also every non-NT platform
inline constexpr int32_t kVistaOr7 = 2;         // 6.0 and 6.1
inline constexpr int32_t kWindows8OrLater = 3;  // above 6.1
}  // namespace OsGeneration

// Process-wide facts about the platform, set once when the service context is built
// and read-only afterwards. A run with a switch keeps the start values.
extern int32_t OsClass;  // an OsGeneration value
extern bool IsWow64;     // the 32-bit process runs on 64-bit Windows

// The generation for a version reported by GetVersionExA. Only the NT platform (2)
// counts: kWindows8OrLater above 6.1, kVistaOr7 for 6.0 and 6.1, kBeforeVista for
// everything else.
int32_t OsClassForVersion(uint32_t platformId, uint32_t major, uint32_t minor);
