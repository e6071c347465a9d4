/*
 * Reads a release description in TOML and refuses one that the clients could not use as written.
 * ReadReleaseDescription hands the text to ReadChecked, which goes down from channel to directory
 * to variant to patch offer; on the way each level is given the path of its field, so that a fault
 * can name its place. Fail does not return: the first fault ends the whole reading as an
 * exception, which ReadChecked turns into the error text. RolloutAt and ScheduleStandings work on
 * a description already read, for a time the caller chooses.
 */
#include "tools/publish/description/release_description.h"

#include <climits>
#include <map>
#include <set>
#include <vector>

#include <toml.hpp>

#include "server/file_digest.h"
#include "server/patch_document.h"
#include "server/player_update.h"
#include "server/rollout.h"
#include "tools/publish/description/toml_reading.h"
#include "tools/publish/text/text_escape.h"
#include "update/update_state.h"

namespace Publish {
namespace {

using Value = TomlValue;
using Toml::Fail;
using Toml::Fault;
using Toml::Get;
using Toml::Join;
using Toml::Table;

// Wording for the message only. PatchDocument::IsAcceptedPatchPath decides, so a change to its
// rule has to be repeated here.
constexpr const char* kAcceptedPathRule = "letters, digits, \".\", \"-\" and \"_\" only, not empty, without \"..\"";

void RefuseUnknownKeys(const Table& table, const std::string& field, std::initializer_list<const char*> known) {
  Toml::RefuseUnknownKeys(table, field, known, "unknown field");
}

// Takes Get's result as it is, null included, so callers need no check of their own. The table
// returned is part of the parsed document and lives only as long as that does.
const Table& RequireTable(const Value* node, const std::string& field) {
  if (!node) Fail(field, "missing");
  if (!node->is_table()) Fail(field, "must be a table");
  return node->as_table();
}

// Both limits are allowed values. For major, with limits 1 and INT32_MAX, 0 fails with "0 is
// outside 1 to 2147483647"; unit is added after the upper limit and brings its own leading space.
int64_t RequireInteger(const Table& table, const char* key, const std::string& parent, int64_t low, int64_t high,
                       const char* unit = "") {
  const std::string field = Join(parent, key);
  const Value* node = Get(table, key);
  if (!node) Fail(field, "missing");
  if (!node->is_integer()) Fail(field, "must be an integer");
  const int64_t number = node->as_integer();
  if (number < low || number > high) {
    // As written: the parser gives the nearest 64-bit limit for a number beyond them.
    const std::string written = Toml::WrittenText(*node);
    // Without the written text the parsed number is shown instead.
    Fail(field, (written.empty() ? std::to_string(number) : written) + " is outside " + std::to_string(low) + " to " +
                    std::to_string(high) + unit);
  }
  return number;
}

// Nothing means that the key is absent; a key given as "" is a fault. Callers can therefore use ""
// for "not given", as ReadDigestSide does.
std::optional<std::string> OptionalString(const Table& table, const char* key, const std::string& parent) {
  const Value* node = Get(table, key);
  if (!node) return std::nullopt;
  if (!node->is_string()) Fail(Join(parent, key), "must be a string");
  const std::string& text = node->as_string().str;
  if (text.empty()) Fail(Join(parent, key), "must not be empty");
  // A TOML string can hold a zero byte through an escape. The path and version checks read
  // c_str(), which ends at the first one, so they would judge only the part before it while the
  // whole string was kept.
  if (text.find('\0') != std::string::npos) Fail(Join(parent, key), "must not hold a zero byte");
  return text;
}

std::string RequireString(const Table& table, const char* key, const std::string& parent) {
  std::optional<std::string> text = OptionalString(table, key, parent);
  if (!text) Fail(Join(parent, key), "missing");
  return *text;
}

PlayerVersion RequireVersion(const std::string& text, const std::string& field) {
  PlayerVersion version;
  if (!ParseStrictVersion(text, version)) {
    Fail(field,
         "\"" + text + "\" is not a version of four decimal numbers (each at most 2147483647), such as 33.0.0.171");
  }
  return version;
}

// The installed files' digest of one side (32-bit or 64-bit): given, or a file to
// digest, never both.
void ReadDigestSide(const Table& table, const std::string& field, const char* hashKey, const char* fileKey,
                    bool required, std::string& hash, std::string& file) {
  std::optional<std::string> givenHash = OptionalString(table, hashKey, field);
  std::optional<std::string> givenFile = OptionalString(table, fileKey, field);
  if (givenHash && givenFile)
    Fail(Join(field, hashKey), std::string("give either ") + hashKey + " or " + fileKey + ", not both");
  // A side that is not required may lack both keys and then leaves both results empty.
  if (!givenHash && !givenFile && required)
    Fail(Join(field, hashKey), std::string("missing (or give ") + fileKey + ")");
  if (givenHash && !FileDigest::IsDigestText(*givenHash)) {
    Fail(Join(field, hashKey),
         "must be a SHA-256 digest of 64 lower-case hexadecimal characters (the client never matches another form)");
  }
  // At most one of the two is non-empty from here on. A file is only named at this point; its
  // digest is not computed here.
  hash = givenHash.value_or("");
  file = givenFile.value_or("");
}

PatchOffer ReadPatch(const Table& table, const std::string& field) {
  RefuseUnknownKeys(table, field, {"path", "package", "hash32", "hash64", "file32", "file64"});
  PatchOffer offer;
  offer.field = field;
  offer.path = RequireString(table, "path", field);
  if (!PatchDocument::IsAcceptedPatchPath(offer.path.c_str())) {
    Fail(Join(field, "path"),
         "\"" + offer.path + "\" is not a folder name the client accepts (" + kAcceptedPathRule + ")");
  }
  offer.package = RequireString(table, "package", field);
  // The 32-bit side must be given, the 64-bit side may be left out.
  ReadDigestSide(table, field, "hash32", "file32", true, offer.hash32, offer.file32);
  ReadDigestSide(table, field, "hash64", "file64", false, offer.hash64, offer.file64);
  return offer;
}

VariantRelease ReadVariant(const Table& table, PlayerType type, const std::string& field) {
  RefuseUnknownKeys(table, field, {"version", "min_version", "installer", "patch", "rollout"});
  VariantRelease variant;
  variant.field = field;
  variant.type = type;
  variant.version = RequireVersion(RequireString(table, "version", field), Join(field, "version"));
  if (variant.version.IsZero()) Fail(Join(field, "version"), "the zero version means \"not installed\" to the client");
  if (std::optional<std::string> text = OptionalString(table, "min_version", field)) {
    variant.minVersion = RequireVersion(*text, Join(field, "min_version"));
    if (PlayerVersion::Compare(variant.minVersion, variant.version) >= 0) {
      Fail(Join(field, "min_version"), "not older than version " + *OptionalString(table, "version", field) +
                                           ": no installed version would ever be updated");
    }
  }
  variant.installer = RequireString(table, "installer", field);
  // A staged rollout: the service offers the version to this percentage of machines,
  // fixed or stepping up on a schedule.
  if (const Value* node = Get(table, "rollout")) {
    // An array fills schedule and an integer fills rollout, so one variant never gets both from
    // the file. RolloutAt relies on an empty schedule to mean that the fixed percentage applies.
    if (node->is_array()) {
      variant.schedule = ReadRolloutSchedule(*node, Join(field, "rollout"));
    } else if (!node->is_integer()) {
      Fail(Join(field, "rollout"),
           "must be an integer, a whole percent of machines from 0 to 100 (such as rollout = "
           "25), or a schedule of steps (such as rollout = [{ from = 2027-03-02T09:00:00Z, "
           "percent = 1 }, { from = 2027-03-03T09:00:00Z, percent = 10 }])");
    } else {
      variant.rollout = static_cast<uint32_t>(RequireInteger(table, "rollout", field, 0, Rollout::kAll, " percent"));
    }
  }

  if (const Value* node = Get(table, "patch")) {
    if (!node->is_array()) Fail(Join(field, "patch"), "must be an array of tables ([[...patch]])");
    const Value::array_type& offers = node->as_array();
    // Paths must differ within one variant only; the set starts empty for each variant, so two
    // variants may use the same path.
    std::set<std::string> paths;
    for (size_t i = 0; i < offers.size(); ++i) {
      // The index counts from 0: a fault in the second offer names patch[1].
      const std::string offerField = Join(field, "patch") + "[" + std::to_string(i) + "]";
      if (!offers[i].is_table()) Fail(offerField, "must be a table");
      PatchOffer offer = ReadPatch(offers[i].as_table(), offerField);
      if (!paths.insert(offer.path).second) {
        Fail(Join(offerField, "path"), "\"" + offer.path + "\" is already used by another offer of this variant");
      }
      variant.patches.push_back(std::move(offer));
    }
  }
  return variant;
}

// The variants come out in the order of kPlayerTypes, whatever their order in the file. The names
// in the list of known keys must match PlayerTypeElementName: a type added to kPlayerTypes but not
// to the list would be refused as unknown before it is read.
std::vector<VariantRelease> ReadDirectory(const Table& table, const std::string& field) {
  RefuseUnknownKeys(table, field, {"ActiveX", "Plugin", "Pepper"});
  std::vector<VariantRelease> variants;
  for (PlayerType type : kPlayerTypes) {
    const char* name = PlayerTypeElementName(type);
    if (const Value* node = Get(table, name)) {
      variants.push_back(ReadVariant(RequireTable(node, Join(field, name)), type, Join(field, name)));
    }
  }
  if (variants.empty()) Fail(field, "names no variant (ActiveX, Plugin or Pepper)");
  return variants;
}

// Whether a client at exactly the loud version of a channel of generation major is
// served from the loud version's own directory, by the service's own directory choice.
bool LoudDirectoryReached(int32_t major, const PlayerVersion& loud, bool beta) {
  // The channel's generation and loud version go into either the release or the beta arguments,
  // and the other pair stays zero. Asking BaseDir itself, rather than repeating its rule here,
  // keeps this check in step with the client.
  const PlayerUpdate record(PlayerType::Plugin, beta ? 0 : major, beta ? major : 0, beta ? PlayerVersion{} : loud,
                            beta ? loud : PlayerVersion{}, loud, !beta);
  std::wstring expected = std::wstring(ServerPath::kPrefix) + loud.text + (beta ? ServerPath::kBetaSuffix : L"");
  return record.BaseDir() == expected;
}

// Reads the channel's keys first and then checks them against each other, since whether a
// directory is needed or allowed depends on major and loud_version.
ChannelRelease ReadChannel(const Table& root, const char* key) {
  const std::string field = key;
  const Table& table = RequireTable(Get(root, key), field);
  RefuseUnknownKeys(table, field, {"major", "loud_version", "current", "previous", "loud"});
  ChannelRelease channel;
  channel.field = field;
  channel.beta = field == "beta";
  // The upper limit makes the cast to int32_t exact.
  channel.major = static_cast<int32_t>(RequireInteger(table, "major", field, 1, INT32_MAX));

  // The text is kept as an optional because the checks below ask whether the key was given at all,
  // and quote it as written.
  const std::optional<std::string> loudText = OptionalString(table, "loud_version", field);
  if (loudText) {
    channel.loudVersion = RequireVersion(*loudText, Join(field, "loud_version"));
    if (!LoudDirectoryReached(channel.major, channel.loudVersion, channel.beta)) {
      Fail(Join(field, "loud_version"), *loudText + " never gets a directory of its own with major " +
                                            std::to_string(channel.major) +
                                            ": the client serves it from its generation's directory (a loud version "
                                            "needs a major above 0 and at most one below the channel's)");
    }
  }

  // A role that is absent gets no entry in the map, so count() below tells whether its directory
  // was given.
  for (DirectoryRole role : kDirectoryRoles) {
    const char* name = DirectoryRoleName(role);
    const Value* node = Get(table, name);
    if (!node) continue;
    channel.directories[role] = ReadDirectory(RequireTable(node, Join(field, name)), Join(field, name));
  }

  if (!channel.directories.count(DirectoryRole::Current)) {
    Fail(Join(field, "current"), "missing: every installed client of generation " + std::to_string(channel.major) +
                                     " (and any two or more generations behind) reads this directory");
  }
  if (channel.directories.count(DirectoryRole::Previous) && channel.major < 2) {
    Fail(Join(field, "previous"), "there is no generation before major 1");
  }
  // loud_version and the loud directory must come together; this check and the next refuse either
  // one alone.
  if (loudText && !channel.directories.count(DirectoryRole::Loud)) {
    Fail(Join(field, "loud"), "missing: " + Join(field, "loud_version") + " sends the clients at " + *loudText +
                                  " to a directory of their own");
  }
  if (!loudText && channel.directories.count(DirectoryRole::Loud)) {
    Fail(Join(field, "loud_version"), "missing: " + Join(field, "loud") + " is read only by clients at that version");
  }
  if (loudText) {
    // operator[] would add an empty directory for an absent role; the check above has made sure
    // that the loud one exists.
    for (const VariantRelease& variant : channel.directories[DirectoryRole::Loud]) {
      // Strictly newer is needed: a loud directory that offers the loud version itself would give
      // its clients nothing to update to.
      if (PlayerVersion::Compare(variant.version, channel.loudVersion) <= 0) {
        Fail(Join(variant.field, "version"), "not newer than " + Join(field, "loud_version") + " " + *loudText +
                                                 ": the clients at it would never be updated");
      }
    }
  }
  return channel;
}

// Fills description step by step, so after false it can hold part of the file, such as the check
// frequency when the release channel is at fault. Use it only after true.
bool ReadChecked(const std::string& text, ReleaseDescription& description, std::string& error) {
  try {
    Value root;
    if (!ParseTomlText(text, "description", root, error)) return false;
    const Table& table = root.as_table();
    RefuseUnknownKeys(table, "", {"check_frequency", "release", "beta"});
    // Days between checks: the service stores at most UpdateState::kMaxCheckFrequency and
    // takes 0 for its default, so only what it keeps as written is accepted.
    description.checkFrequency = static_cast<uint32_t>(
        RequireInteger(table, "check_frequency", "", 1, UpdateState::kMaxCheckFrequency, " days"));
    description.release = ReadChannel(table, "release");
    if (Get(table, "beta")) {
      description.beta = ReadChannel(table, "beta");
    } else {
      // Without a beta channel of its own, beta clients are offered what release
      // clients are: the same generation, loud version and directories below "beta".
      description.beta = description.release;
      // Only the channel's own name and beta flag change. The copied variants keep the field paths
      // they had under release, which is how ScheduleStandings recognises them as the same
      // entries.
      description.beta.field = "beta";
      description.beta.beta = true;
    }
    return true;
  } catch (const Fault& fault) {
    error = fault.message;
    return false;
  }
}

}  // namespace

// These names are also the keys ReadChannel looks up, so they must agree with its list of known
// keys.
const char* DirectoryRoleName(DirectoryRole role) {
  switch (role) {
    case DirectoryRole::Current:
      return "current";
    case DirectoryRole::Previous:
      return "previous";
    case DirectoryRole::Loud:
      return "loud";
  }
  return "";
}

// A schedule decides over the fixed percentage, which is returned only when there are no steps.
std::optional<uint32_t> RolloutAt(const VariantRelease& variant, int64_t at) {
  if (!variant.schedule.empty()) return PercentInForce(variant.schedule, at);
  return variant.rollout;
}

std::vector<std::string> ScheduleStandings(const ReleaseDescription& description, int64_t at) {
  std::vector<std::string> lines;
  // Holds the field paths already listed. A beta channel copied from release carries the same
  // paths, so each of its schedules is listed once; a beta channel read from its own table has
  // paths of its own and is listed separately.
  std::set<std::string> said;
  for (const ChannelRelease* channel : {&description.release, &description.beta}) {
    for (const auto& [role, variants] : channel->directories) {
      for (const VariantRelease& variant : variants) {
        if (variant.schedule.empty() || !said.insert(variant.field).second) continue;
        lines.push_back(variant.field + ": rollout " + ScheduleStanding(variant.schedule, at));
      }
    }
  }
  return lines;
}

bool ParseStrictVersion(const std::string& text, PlayerVersion& version) {
  uint32_t numbers[4] = {};
  size_t position = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (position >= text.size() || text[position] != '.') return false;
      ++position;
    }
    const size_t start = position;
    uint64_t value = 0;
    // Stopping after 11 digits keeps value far below the 64-bit limit, however long the run.
    // INT32_MAX has 10 digits, so a run of 11 is refused below either as too large or for its
    // leading zero.
    while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 11) {
      value = value * 10 + static_cast<uint64_t>(text[position] - '0');
      ++position;
    }
    const size_t digits = position - start;
    // A single "0" is a valid number; only longer runs may not begin with 0.
    if (digits == 0 || value > INT32_MAX || (digits > 1 && text[start] == '0')) return false;
    numbers[i] = static_cast<uint32_t>(value);
  }
  if (position != text.size()) return false;
  PlayerVersion parsed;
  if (!PlayerVersion::Parse(text.c_str(), parsed)) return false;
  // The service's reading must give the same numbers.
  if (parsed.major != numbers[0] || parsed.minor != numbers[1] || parsed.buildMajor != numbers[2] ||
      parsed.buildMinor != numbers[3]) {
    return false;
  }
  version = std::move(parsed);
  return true;
}

bool ReadReleaseDescription(const std::string& text, ReleaseDescription& description, std::string& error) {
  std::string fault;
  const bool read = ReadChecked(text, description, fault);
  // Faults quote text from the file, which can hold control characters, so the message passes
  // through PrintableText before a caller shows it. On success error is left as it was.
  if (!read) error = PrintableText(fault);
  return read;
}

}  // namespace Publish
