#include "server/version_pin.h"

int CompareWithPrefix(const PlayerVersion& version, const VersionPrefix& prefix) {
  const uint32_t numbers[VersionPrefix::kMaxComponents] = {version.major, version.minor, version.buildMajor,
                                                           version.buildMinor};
  for (size_t i = 0; i < prefix.Count(); ++i) {
    if (numbers[i] != prefix.Component(i)) return numbers[i] < prefix.Component(i) ? -1 : 1;
  }
  return 0;
}

std::wstring GenerationDirectory(const VersionPrefix& prefix) { return std::to_wstring(prefix.Component(0)); }
