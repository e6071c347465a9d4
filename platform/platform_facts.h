#pragma once

#include <cstdint>

// The Windows generations PlatformFacts::osClass tells apart.
namespace OsGeneration {
inline constexpr int32_t kUnknown = 0;          // not determined (a run with a switch)
inline constexpr int32_t kBeforeVista = 1;      // also every non-NT platform
inline constexpr int32_t kVistaOr7 = 2;         // 6.0 and 6.1
inline constexpr int32_t kWindows8OrLater = 3;  // above 6.1
}  // namespace OsGeneration

// Facts about the machine the update decisions depend on. The service reads them once,
// when its context is built, and hands them down with its cycle's platform; a program
// that simulates or explains a machine gives the facts of that machine. The defaults
// are those of a run with a switch, which never asks.
struct PlatformFacts {
  int32_t osClass = OsGeneration::kUnknown;  // an OsGeneration value
  bool isWow64 = false;                      // the 32-bit process runs on 64-bit Windows
};

// The generation for a version reported by GetVersionExA. Only the NT platform (2)
// counts: kWindows8OrLater above 6.1, kVistaOr7 for 6.0 and 6.1, kBeforeVista for
// everything else.
int32_t OsClassForVersion(uint32_t platformId, uint32_t major, uint32_t minor);
