#pragma once

#include <cstdint>

// Process-wide facts about the platform, set once when the service context is built
// and read-only afterwards. A run with a switch keeps the start values 0 and false.
extern int32_t OsClass;  // Windows generation: 1 (before Vista), 2 (Vista, 7), 3 (8 and later)
extern bool IsWow64;     // the 32-bit process runs on 64-bit Windows

// The generation for a version reported by GetVersionExA. Only the NT platform (2)
// counts: 3 above 6.1, 2 for 6.0 and 6.1, 1 for everything else.
int32_t OsClassForVersion(uint32_t platformId, uint32_t major, uint32_t minor);
