#pragma once

#include <string>

#include "config/group_policy.h"
#include "config/service_settings.h"
#include "server/player_type.h"
#include "server/player_version.h"

static_assert(kVariantCount == kPlayerTypeCount, "one Group Policy target per variant");

// Whether a player version lies under a target version prefix, whole components only.
[[nodiscard]] inline bool Matches(const VersionPrefix& prefix, const PlayerVersion& version) {
  return prefix.Matches(version.major, version.minor, version.buildMajor, version.buildMinor);
}

// -1, 0 or +1: the version's first prefix.Count() numbers against the prefix's, in order
// ("11.3.0.1" is above "11.2", "11.2.9.9" is under it: 0, "10.9" is below "11").
[[nodiscard]] int CompareWithPrefix(const PlayerVersion& version, const VersionPrefix& prefix);

// The server directory of the prefix's generation: its first component in decimal.
[[nodiscard]] std::wstring GenerationDirectory(const VersionPrefix& prefix);

// The variant's Group Policy target among the settings'.
[[nodiscard]] inline const VersionTarget& TargetOf(const ServiceSettings& settings, PlayerType type) {
  return settings.policyTargets[PlayerIndex(type)];
}
