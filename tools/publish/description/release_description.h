#pragma once

// The release description a publisher writes (TOML): what the update server offers on
// each channel, per server directory and variant. ReadReleaseDescription checks
// everything that can be checked without the files it names; the tree builder reads
// those.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "server/player_type.h"
#include "server/player_version.h"
#include "tools/publish/description/rollout_schedule.h"

namespace Publish {

// One patch offer of a variant: the installed player files it applies to (their
// digests, or the files to digest), the folder below "install/patch/" and the package.
struct PatchOffer {
  std::string field;    // "release.current.Plugin.patch[0]", for messages
  std::string path;     // folder name, a plain path segment
  std::string package;  // signed package file, relative to the description
  std::string hash32;   // 64 lower-case hexadecimal characters, or empty when file32 names the file
  std::string hash64;   // the same; both empty: the offer never matches on 64-bit Windows
  std::string file32;   // installed 32-bit player file to digest
  std::string file64;
};

struct VariantRelease {
  std::string field;  // "release.current.Plugin"
  PlayerType type = PlayerType::ActiveX;
  PlayerVersion version;     // offered version (text as written)
  PlayerVersion minVersion;  // zero: every older installed version
  std::string installer;     // signed package file, relative to the description
  std::vector<PatchOffer> patches;
  // Percent of machines offered the version (version.xml "rollout"); nothing: every
  // machine, and no attribute is written. With a schedule, nothing here: the step in
  // force when the tree is built gives the percentage (RolloutAt).
  std::optional<uint32_t> rollout;
  RolloutSchedule schedule;  // empty: no schedule
};

// The percentage the variant's version.xml gives at `at` (seconds since 1970 UTC): the
// schedule's step in force then (0 before its first step), else the fixed rollout, else
// nothing (every machine, no attribute).
std::optional<uint32_t> RolloutAt(const VariantRelease& variant, int64_t at);

// The server directories of one channel a description can fill.
enum class DirectoryRole { Current, Previous, Loud };
inline constexpr DirectoryRole kDirectoryRoles[] = {DirectoryRole::Current, DirectoryRole::Previous,
                                                    DirectoryRole::Loud};
// "current", "previous", "loud": the description's table names.
const char* DirectoryRoleName(DirectoryRole role);

struct ChannelRelease {
  std::string field;  // "release" or "beta"
  bool beta = false;
  int32_t major = 0;          // the generation this channel offers
  PlayerVersion loudVersion;  // zero when absent
  // Per role, the variants of that directory in the order of kPlayerTypes.
  std::map<DirectoryRole, std::vector<VariantRelease>> directories;
};

struct ReleaseDescription {
  uint32_t checkFrequency = 0;
  ChannelRelease release;
  ChannelRelease beta;  // without a [beta] table, the release channel's offer
};

// One line per variant on a schedule, in the order of the tree's directories:
// "release.current.Plugin: rollout 10% since ... (step 2 of 4; next ...)"
// (ScheduleStanding at `at`). A channel that copies the release's tables says nothing
// more than the release's lines.
std::vector<std::string> ScheduleStandings(const ReleaseDescription& description, int64_t at);

// Parses and checks the description text. On failure returns false with error set to
// one line that starts with the field at fault ("release.current.Plugin.version: ...")
// or the line of a syntax fault ("line 3: ..."), its control characters and other
// bytes outside printable ASCII escaped; description is then unspecified. Arrays and
// inline tables nested more than 32 deep and keys of more than 32 dotted parts are
// refused before parsing. Never throws.
bool ReadReleaseDescription(const std::string& text, ReleaseDescription& description, std::string& error);

// Strict dotted version: exactly four decimal numbers, each at most 2147483647 (the
// service reads "minVer" and loud versions with atoi), no signs, blanks or leading
// zeros, and short enough for the service's version text.
bool ParseStrictVersion(const std::string& text, PlayerVersion& version);

}  // namespace Publish
