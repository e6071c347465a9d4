#pragma once

#include "config/group_policy.h"
#include "server/player_version.h"

// Whether a player version lies under a target version prefix, whole components only.
[[nodiscard]] inline bool Matches(const VersionPrefix& prefix, const PlayerVersion& version) {
  return prefix.Matches(version.major, version.minor, version.buildMajor, version.buildMinor);
}
