/*
 * Turns the TOML text of a release description into a ReleaseDescription, or into one line that
 * says which field is at fault and why. ReadReleaseDescription is the way in: it refuses non-ASCII
 * bytes, lets toml++ parse, then hands the root table down from channel to directory to variant to
 * patch offer. Each reader refuses fields it doesn't know, checks its own values and passes a
 * dotted field name along for the messages. The first fault is thrown as a Fault and caught at the
 * top, so the readers between need no error returns. Rules that span several fields, such as a
 * loud version and its directory, are checked once the fields they compare have been read.
 */
#include "tools/publish/release_description.h"

#include <climits>
#include <set>
#include <sstream>

// toml++ checks its parser's invariants with TOML_ASSERT, and where NDEBUG is set it
// turns them into optimiser assumptions instead. Some malformed documents break one of
// them, so a broken invariant ends the reading of that document with an error here, in
// every build, rather than aborting the tool or running on in undefined behaviour.
namespace Publish {
// Thrown by the TOML_ASSERT below and caught in ReadReleaseDescription. It has to be declared
// before toml++ is included, since the library's inline code names it through the macro.
struct TomlInvariantBroken {};
}  // namespace Publish
#pragma push_macro("NDEBUG")
#undef NDEBUG
// Has to stand before the include, so that toml++ finds the macro defined. The type is named from
// the global namespace because the macro expands inside the library's own namespaces.
#define TOML_ASSERT(expr) ((expr) ? static_cast<void>(0) : throw ::Publish::TomlInvariantBroken{})
#include <toml++/toml.h>
#pragma pop_macro("NDEBUG")

#include "server/patch_document.h"
#include "server/player_update.h"

namespace Publish {
namespace {

// Wording for the message in ReadPatch only; the decision itself is
// PatchDocument::IsAcceptedPatchPath's, so a change of that rule needs a change of this text.
constexpr const char* kAcceptedPathRule = "letters, digits, \".\", \"-\" and \"_\" only, not empty, without \"..\"";

// Carries the first fault out of the nested readers.
struct Fault {
  // The whole line for the user, field name first, such as "release.major: missing".
  std::string message;
};

// Being noreturn, it lets callers use a pointer or optional right after the check that calls it,
// without an else branch.
[[noreturn]] void Fail(const std::string& field, const std::string& what) { throw Fault{field + ": " + what}; }

// Join("release", "major") gives "release.major"; a key of the root table has an empty parent and
// stands alone, without a leading dot.
std::string Join(const std::string& parent, const std::string& key) { return parent.empty() ? key : parent + "." + key; }

// Catches misspelt optional fields: without it a mistyped "min_version" would read as absent and
// the release would go out without that limit. A new field must be added to its reader's list here
// as well as read.
void RefuseUnknownKeys(const toml::table& table, const std::string& field, std::initializer_list<const char*> known) {
  for (const auto& [key, node] : table) {
    (void)node;
    bool found = false;
    for (const char* name : known) found = found || key.str() == name;
    if (!found) Fail(Join(field, std::string(key.str())), "unknown field");
  }
}

// The reference points into the parsed document, so it holds only as long as the root table in
// ReadReleaseDescription does.
const toml::table& RequireTable(const toml::node* node, const std::string& field) {
  if (!node) Fail(field, "missing");
  const toml::table* table = node->as_table();
  if (!table) Fail(field, "must be a table");
  return *table;
}

// Both bounds are inclusive. TOML integers are 64-bit, so the number is compared before the caller
// narrows it: 4294967296 for a 32-bit field is refused here instead of becoming 0 in the cast.
int64_t RequireInteger(const toml::table& table, const char* key, const std::string& parent, int64_t low, int64_t high) {
  const std::string field = Join(parent, key);
  const toml::node* node = table.get(key);
  if (!node) Fail(field, "missing");
  // Null for a float or a quoted number, so 1.0 and "1" are both refused.
  const auto* value = node->as_integer();
  if (!value) Fail(field, "must be an integer");
  const int64_t number = value->get();
  if (number < low || number > high) {
    Fail(field, std::to_string(number) + " is outside " + std::to_string(low) + " to " + std::to_string(high));
  }
  return number;
}

// Only an absent key gives nullopt; a key that is present with a wrong type or an unusable text is
// a fault.
std::optional<std::string> OptionalString(const toml::table& table, const char* key, const std::string& parent) {
  const toml::node* node = table.get(key);
  if (!node) return std::nullopt;
  const auto* value = node->as_string();
  if (!value) Fail(Join(parent, key), "must be a string");
  const std::string& text = value->get();
  // Refusing empty text lets an empty string in the results mean "not given", which ReadDigestSide
  // relies on.
  if (text.empty()) Fail(Join(parent, key), "must not be empty");
  // An ASCII document can still spell a zero byte with an escape. Readers that take c_str() would
  // stop at it and check a shorter text than the one stored.
  if (text.find('\0') != std::string::npos) Fail(Join(parent, key), "must not hold a zero byte");
  return text;
}

std::string RequireString(const toml::table& table, const char* key, const std::string& parent) {
  std::optional<std::string> text = OptionalString(table, key, parent);
  if (!text) Fail(Join(parent, key), "missing");
  return *text;
}

PlayerVersion RequireVersion(const std::string& text, const std::string& field) {
  PlayerVersion version;
  if (!ParseStrictVersion(text, version)) {
    Fail(field, "\"" + text + "\" is not a version of four decimal numbers (each at most 2147483647), such as 33.0.0.171");
  }
  return version;
}

// 32 bytes of digest make 64 digits; "A" to "F" are refused.
bool IsLowerHexDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The installed files' digest of one side (32-bit or 64-bit): given, or a file to
// digest, never both.
void ReadDigestSide(const toml::table& table, const std::string& field, const char* hashKey, const char* fileKey,
                    bool required, std::string& hash, std::string& file) {
  std::optional<std::string> givenHash = OptionalString(table, hashKey, field);
  std::optional<std::string> givenFile = OptionalString(table, fileKey, field);
  if (givenHash && givenFile) Fail(Join(field, hashKey), std::string("give either ") + hashKey + " or " + fileKey + ", not both");
  // With required false, as for the 64-bit side, neither key given is accepted and leaves both
  // results empty.
  if (!givenHash && !givenFile && required) Fail(Join(field, hashKey), std::string("missing (or give ") + fileKey + ")");
  if (givenHash && !IsLowerHexDigest(*givenHash)) {
    Fail(Join(field, hashKey),
         "must be a SHA-256 digest of 64 lower-case hexadecimal characters (the client never matches another form)");
  }
  // At most one of hash and file is non-empty from here on.
  hash = givenHash.value_or("");
  file = givenFile.value_or("");
}

PatchOffer ReadPatch(const toml::table& table, const std::string& field) {
  RefuseUnknownKeys(table, field, {"path", "package", "hash32", "hash64", "file32", "file64"});
  PatchOffer offer;
  offer.field = field;
  offer.path = RequireString(table, "path", field);
  if (!PatchDocument::IsAcceptedPatchPath(offer.path.c_str())) {
    Fail(Join(field, "path"), "\"" + offer.path + "\" is not a folder name the client accepts (" + kAcceptedPathRule + ")");
  }
  offer.package = RequireString(table, "package", field);
  ReadDigestSide(table, field, "hash32", "file32", true, offer.hash32, offer.file32);
  ReadDigestSide(table, field, "hash64", "file64", false, offer.hash64, offer.file64);
  return offer;
}

VariantRelease ReadVariant(const toml::table& table, PlayerType type, const std::string& field) {
  RefuseUnknownKeys(table, field, {"version", "min_version", "installer", "patch"});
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

  if (const toml::node* node = table.get("patch")) {
    const toml::array* offers = node->as_array();
    // A single [patch] table is refused here; only the double-bracket form or an inline array
    // gives an array node. An empty array passes and means no offers.
    if (!offers) Fail(Join(field, "patch"), "must be an array of tables ([[...patch]])");
    std::set<std::string> paths;
    for (size_t i = 0; i < offers->size(); ++i) {
      // Numbered from 0 in document order, so the second offer reads
      // "release.current.Plugin.patch[1]".
      const std::string offerField = Join(field, "patch") + "[" + std::to_string(i) + "]";
      const toml::table* offerTable = offers->get(i)->as_table();
      if (!offerTable) Fail(offerField, "must be a table");
      PatchOffer offer = ReadPatch(*offerTable, offerField);
      // The set belongs to one variant, so two variants may use the same path without a fault
      // here.
      if (!paths.insert(offer.path).second) {
        Fail(Join(offerField, "path"), "\"" + offer.path + "\" is already used by another offer of this variant");
      }
      variant.patches.push_back(std::move(offer));
    }
  }
  return variant;
}

std::vector<VariantRelease> ReadDirectory(const toml::table& table, const std::string& field) {
  // These spellings must agree with PlayerTypeElementName: a type missing from this list would be
  // refused as unknown before the loop could read it.
  RefuseUnknownKeys(table, field, {"ActiveX", "Plugin", "Pepper"});
  std::vector<VariantRelease> variants;
  // The result follows the order of kPlayerTypes, whatever the order in the document.
  for (PlayerType type : kPlayerTypes) {
    const char* name = PlayerTypeElementName(type);
    if (const toml::node* node = table.get(name)) {
      variants.push_back(ReadVariant(RequireTable(node, Join(field, name)), type, Join(field, name)));
    }
  }
  if (variants.empty()) Fail(field, "names no variant (ActiveX, Plugin or Pepper)");
  return variants;
}

// Whether a client at exactly the loud version of a channel of generation major is
// served from the loud version's own directory, by the service's own directory choice.
bool LoudDirectoryReached(int32_t major, const PlayerVersion& loud, bool beta) {
  // Builds the record of a client installed at loud, with major and loud in the slots of the
  // channel in question and zero and an empty version in the other's.
  const PlayerUpdate record(PlayerType::Plugin, beta ? 0 : major, beta ? major : 0, beta ? PlayerVersion{} : loud,
                            beta ? loud : PlayerVersion{}, loud, !beta);
  std::wstring expected = std::wstring(ServerPath::kPrefix) + loud.text + (beta ? ServerPath::kBetaSuffix : L"");
  return record.BaseDir() == expected;
}

ChannelRelease ReadChannel(const toml::table& root, const char* key) {
  const std::string field = key;
  const toml::table& table = RequireTable(root.get(key), field);
  RefuseUnknownKeys(table, field, {"major", "loud_version", "current", "previous", "loud"});
  ChannelRelease channel;
  channel.field = field;
  // The key alone decides the kind of channel, so callers must pass "release" or "beta" exactly.
  channel.beta = field == "beta";
  channel.major = static_cast<int32_t>(RequireInteger(table, "major", field, 1, INT32_MAX));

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

  // Absent directories are skipped here; the checks after the loop decide which of them the
  // channel may go without.
  for (DirectoryRole role : kDirectoryRoles) {
    const char* name = DirectoryRoleName(role);
    const toml::node* node = table.get(name);
    if (!node) continue;
    channel.directories[role] = ReadDirectory(RequireTable(node, Join(field, name)), Join(field, name));
  }

  if (!channel.directories.count(DirectoryRole::Current)) {
    Fail(Join(field, "current"), "missing: every installed client of generation " + std::to_string(channel.major) +
                                     " (and any two or more generations behind) reads this directory");
  }
  // For major 1 the previous generation would be 0.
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
    // The lookup can't add an empty entry, since a loud version without its directory was refused
    // above.
    for (const VariantRelease& variant : channel.directories[DirectoryRole::Loud]) {
      if (PlayerVersion::Compare(variant.version, channel.loudVersion) <= 0) {
        Fail(Join(variant.field, "version"), "not newer than " + Join(field, "loud_version") + " " + *loudText +
                                                 ": the clients at it would never be updated");
      }
    }
  }
  return channel;
}

}  // namespace

// These names are also the TOML keys ReadChannel looks up, so they must match its list of known
// fields.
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

// Takes exactly four numbers parted by single dots, without signs, spaces or leading zeros.
// version is written only on success.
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
    // Stopping after 11 digits keeps value far below the 64-bit limit. Nothing is lost by it: 11
    // digits either exceed INT32_MAX or begin with a zero, and both are refused below.
    while (position < text.size() && text[position] >= '0' && text[position] <= '9' && position - start < 11) {
      value = value * 10 + static_cast<uint64_t>(text[position] - '0');
      ++position;
    }
    const size_t digits = position - start;
    // "0" passes, while "", "00", "07" and "2147483648" fail.
    if (digits == 0 || value > INT32_MAX || (digits > 1 && text[start] == '0')) return false;
    numbers[i] = static_cast<uint32_t>(value);
  }
  // Refuses what follows the fourth number, as in "33.0.0.171.1" or a trailing space.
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

// On false, description may already hold the fields read before the fault, so callers should use
// it only on true.
bool ReadReleaseDescription(const std::string& text, ReleaseDescription& description, std::string& error) {
  // toml++ 3.3 reaches an unreachable point on some non-ASCII text; every value a
  // description holds is ASCII, so other bytes are refused before it reads anything.
  size_t line = 1;
  // Read as unsigned char, since a plain char may be signed and would then never reach 0x80.
  for (unsigned char c : text) {
    if (c == '\n') ++line;
    if (c >= 0x80) {
      error = "line " + std::to_string(line) + ": only ASCII text is accepted";
      return false;
    }
  }
  try {
    // Declared outside the inner try because the readers below keep references into it.
    toml::table root;
    try {
      root = toml::parse(text);
    } catch (const toml::parse_error& e) {
      std::ostringstream message;
      message << "line " << e.source().begin.line << ": " << e.description();
      error = message.str();
      return false;
    } catch (const TomlInvariantBroken&) {
      error = "not a TOML document the reader can follow";
      return false;
    }
    RefuseUnknownKeys(root, "", {"check_frequency", "release", "beta"});
    description.checkFrequency = static_cast<uint32_t>(RequireInteger(root, "check_frequency", "", 0, UINT32_MAX));
    // Both channels are required: an absent one reaches RequireTable as null and fails as
    // "missing".
    description.release = ReadChannel(root, "release");
    description.beta = ReadChannel(root, "beta");
    return true;
  } catch (const Fault& fault) {
    error = fault.message;
    return false;
  }
}

}  // namespace Publish
