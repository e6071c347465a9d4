#include "tools/publish/forecast/forecast_fleet.h"

#include <cmath>
#include <cstdio>

#include "platform/civil_date.h"
#include "security/tree_manifest.h"
#include "server/player_inventory.h"
#include "server/file_digest.h"
#include "tools/publish/description/release_description.h"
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

constexpr uint64_t kFileTimeUnitsPerSecond = 10'000'000;
// 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochDays = 134774;

void RefuseUnknownKeys(const Table& table, const std::string& field, std::initializer_list<const char*> known) {
  Toml::RefuseUnknownKeys(table, field, known, "unknown key");
}

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

int64_t Integer(const Table& table, const char* key, const std::string& parent, int64_t low, int64_t high,
                int64_t otherwise, const char* unit = "") {
  const Value* node = Get(table, key);
  if (!node) return otherwise;
  const std::string field = Join(parent, key);
  if (!node->is_integer()) Fail(field, "must be an integer");
  const int64_t number = node->as_integer();
  if (number < low || number > high) {
    Fail(field, std::to_string(number) + " is outside " + std::to_string(low) + " to " + std::to_string(high) + unit);
  }
  return number;
}

// A number written as an integer or a float, finite.
double Real(const Value& node, const std::string& field) {
  if (node.is_integer()) return static_cast<double>(node.as_integer());
  if (!node.is_floating()) Fail(field, "must be a number");
  const double value = node.as_floating();
  if (!std::isfinite(value)) Fail(field, "must be a finite number");
  return value;
}

double RealIn(const Table& table, const char* key, const std::string& parent, double low, double high, double otherwise,
              const char* what) {
  const Value* node = Get(table, key);
  if (!node) return otherwise;
  const std::string field = Join(parent, key);
  const double value = Real(*node, field);
  if (value < low || value > high)
    Fail(field, Number(value) + " is outside " + Number(low) + " to " + Number(high) + what);
  return value;
}

bool Boolean(const Table& table, const char* key, const std::string& parent, bool otherwise) {
  const Value* node = Get(table, key);
  if (!node) return otherwise;
  if (!node->is_boolean()) Fail(Join(parent, key), "must be true or false");
  return node->as_boolean();
}

std::string String(const Value& node, const std::string& field) {
  if (!node.is_string()) Fail(field, "must be a string");
  const std::string& text = node.as_string().str;
  if (text.empty()) Fail(field, "must not be empty");
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) Fail(field, "must be one line of printable text");
  }
  return text;
}

const Table& TableOf(const Value& node, const std::string& field) {
  if (!node.is_table()) Fail(field, "must be a table");
  return node.as_table();
}

bool VariantOf(const std::string& name, PlayerType& type) {
  for (PlayerType candidate : kPlayerTypes) {
    if (name == PlayerTypeElementName(candidate)) {
      type = candidate;
      return true;
    }
  }
  return false;
}

// A table keyed by variant name; every key must be one.
template <typename Read>
void ForEachVariant(const Table& table, const std::string& field, Read read) {
  for (const auto& [key, node] : table) {
    PlayerType type;
    if (!VariantOf(key, type)) Fail(Join(field, key), "unknown variant (ActiveX, Plugin or Pepper)");
    read(type, node, Join(field, key));
  }
}

uint64_t Published(const Value* node) {
  const std::string field = "published";
  if (!node) Fail(field, "missing (the time the tree goes live, such as 2027-03-02T09:00:00Z)");
  if (node->is_local_datetime()) Fail(field, "needs its offset from UTC (Z, or such as +01:00)");
  if (!node->is_offset_datetime()) Fail(field, "must be a date and time with its offset, such as 2027-03-02T09:00:00Z");
  const toml::offset_datetime& when = node->as_offset_datetime();
  const int year = when.date.year;
  if (year < 2000 || year > 2200) Fail(field, "the year " + std::to_string(year) + " is outside 2000 to 2200");
  const int64_t days = CivilDate::DaysFromCivil(year, when.date.month + 1, when.date.day) + kUnixEpochDays;
  const int64_t seconds = days * 86400 + when.time.hour * 3600 + when.time.minute * 60 + when.time.second -
                          (when.offset.hour * 3600 + when.offset.minute * 60);
  return static_cast<uint64_t>(seconds) * kFileTimeUnitsPerSecond;
}

// Either one share for every hour or 24, each 0 to 1.
std::array<double, 24> Hours(const Value& node, const std::string& field) {
  std::array<double, 24> hours{};
  const char* expected = "must be one share from 0 to 1 for every hour, or a list of 24 (local hours 0 to 23)";
  if (!node.is_array()) {
    const double share = Real(node, field);
    if (share < 0 || share > 1) Fail(field, expected);
    hours.fill(share);
    return hours;
  }
  const Value::array_type& list = node.as_array();
  if (list.size() != 24) Fail(field, std::string(expected) + "; it holds " + std::to_string(list.size()));
  for (size_t i = 0; i < 24; ++i) {
    const std::string item = field + "[" + std::to_string(i) + "]";
    hours[i] = Real(list[i], item);
    if (hours[i] < 0 || hours[i] > 1) Fail(item, Number(hours[i]) + " is outside 0 to 1");
  }
  return hours;
}

int32_t UtcOffsetMinutes(const Table& table, const std::string& parent) {
  const Value* node = Get(table, "utc_offset");
  if (!node) return 0;
  const std::string field = Join(parent, "utc_offset");
  const double hours = Real(*node, field);
  if (hours < -12 || hours > 14 || std::fmod(hours * 4, 1) != 0) {
    Fail(field, Number(hours) + " is not an offset in hours from -12 to 14 in quarter hours (such as 1, -5 or 5.5)");
  }
  return static_cast<int32_t>(std::lround(hours * 60));
}

void ReadDigests(const Value& node, const std::string& field, FleetGroup& group) {
  ForEachVariant(TableOf(node, field), field, [&group](PlayerType type, const Value& value, const std::string& item) {
    if (!group.installed[VariantIndex(type)]) Fail(item, "the group has no such variant installed");
    const std::string text = String(value, item);
    const size_t comma = text.find(',');
    const std::string hash32 = text.substr(0, comma);
    const std::string hash64 = comma == std::string::npos ? "" : text.substr(comma + 1);
    if (!FileDigest::IsDigestText(hash32) || (comma != std::string::npos && !FileDigest::IsDigestText(hash64))) {
      Fail(item,
           "must be \"HASH32\" or \"HASH32,HASH64\", each the SHA-256 of the installed player file in 64 "
           "lower-case hexadecimal characters, as sha256sum prints it (HASH64: 64-bit Windows)");
    }
    group.digest32[VariantIndex(type)] = hash32;
    group.digest64[VariantIndex(type)] = hash64;
  });
}

// The group's Group Policy values: a whole number is a REG_DWORD, a string a REG_SZ, as
// an administrator would set them; read by the service's reader, and any value it would
// ignore is refused, naming the group and the value.
void ReadPolicy(const Value& node, const std::string& field, FleetGroup& group) {
  const std::string named = "group \"" + group.name + "\": ";
  std::vector<std::string> written;  // each value's key as the file writes it
  for (const auto& [key, value] : TableOf(node, field)) {
    written.push_back(key);
    const std::string item = Join(field, key);
    bool number = false;
    const wchar_t* name = PolicyValueName(key, number);
    if (!name) Fail(item, "unknown policy value (" + PolicyValueNames() + ")");
    for (const PolicyValue& other : group.policy) {
      if (other.name == name) Fail(item, named + AsciiText(name) + " is given twice (the registry ignores case)");
    }
    if (value.is_integer()) {
      const int64_t integer = value.as_integer();
      if (integer < 0 || integer > static_cast<int64_t>(UINT32_MAX)) {
        Fail(item, named + std::to_string(integer) + " does not fit a REG_DWORD (0 to 4294967295)");
      }
      group.policy.push_back(DwordPolicyValue(name, static_cast<uint32_t>(integer)));
    } else if (value.is_string()) {
      group.policy.push_back(TextPolicyValue(name, value.as_string().str));
    } else {
      Fail(item, "must be a whole number (a REG_DWORD) or a string (a REG_SZ)");
    }
  }
  ServiceSettings settings;
  settings.silentAutoUpdateEnabled = true;
  const MachinePolicy machine = ReadMachinePolicy(group.policy, settings);
  if (!machine.policy.ignored.empty()) {
    const GroupPolicy::Ignored& ignored = machine.policy.ignored.front();
    std::string key = AsciiText(ignored.value);
    for (size_t i = 0; i < group.policy.size(); ++i) {
      if (group.policy[i].name == ignored.value) key = written[i];
    }
    Fail(Join(field, key), named + "the service would ignore it: " + IgnoredReason(ignored));
  }
}

// An installed version: the "Version" text of the player's registry key, four decimal
// numbers, read as the service reads it there (PlayerInventory::VersionFromRegistryText),
// so that every version a machine can hold can be given; a number the service's reader
// cannot hold is refused rather than read as the largest it can.
PlayerVersion InstalledVersion(const std::string& text, const std::string& field) {
  const std::string expected = "\"" + text +
                               "\" is not a version of four decimal numbers (each at most 4294967295, not all 0), "
                               "such as 32.0.0.100";
  size_t fields = 1, digits = 0;
  uint64_t number = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '.') {
      if (digits == 0) Fail(field, expected);
      if (i < text.size()) ++fields;
      digits = 0;
      number = 0;
      continue;
    }
    if (text[i] < '0' || text[i] > '9') Fail(field, expected);
    ++digits;
    number = number * 10 + static_cast<uint64_t>(text[i] - '0');
    if (number > UINT32_MAX) {
      size_t end = i;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
      const size_t begin = i + 1 - digits;
      Fail(field, "\"" + text + "\": the number " + text.substr(begin, end - begin) +
                      " is too large for the service to read (each number at most 4294967295)");
    }
  }
  if (fields != 4) Fail(field, expected);
  PlayerVersion version = PlayerInventory::VersionFromRegistryText(std::wstring(text.begin(), text.end()));
  if (version.IsZero()) Fail(field, expected);
  return version;
}

FleetGroup ReadGroup(const Table& table, size_t index) {
  const std::string field = "group[" + std::to_string(index) + "]";
  RefuseUnknownKeys(
      table, field,
      {"name", "machines", "windows", "beta", "installed", "digests", "utc_offset", "hours", "weekend_hours",
       "check_frequency", "last_check_spread", "never_checked", "without_machine_guid", "policy"});
  FleetGroup group;
  group.field = field;
  const Value* name = Get(table, "name");
  group.name = name ? String(*name, Join(field, "name")) : "group " + std::to_string(index + 1);
  if (!Get(table, "machines")) Fail(Join(field, "machines"), "missing (how many machines the group holds)");
  group.machines =
      static_cast<uint64_t>(Integer(table, "machines", field, 1, static_cast<int64_t>(kMaxFleetMachines), 0));
  if (const Value* windows = Get(table, "windows")) {
    const std::string text = windows->is_integer()  ? std::to_string(windows->as_integer())
                             : windows->is_string() ? windows->as_string().str
                                                    : "";
    if (text != "7" && text != "8") {
      Fail(Join(field, "windows"),
           "must be \"7\" (Windows 7 and earlier) or \"8\" (Windows 8 and later, where the "
           "service leaves ActiveX alone)");
    }
    group.windows8 = text == "8";
  }
  group.beta = Boolean(table, "beta", field, false);

  const Value* installed = Get(table, "installed");
  if (!installed)
    Fail(Join(field, "installed"), "missing (the installed versions, such as { Plugin = \"32.0.0.100\" })");
  ForEachVariant(TableOf(*installed, Join(field, "installed")), Join(field, "installed"),
                 [&group](PlayerType type, const Value& value, const std::string& item) {
                   group.installed[VariantIndex(type)] = InstalledVersion(String(value, item), item);
                 });
  if (const Value* digests = Get(table, "digests")) ReadDigests(*digests, Join(field, "digests"), group);

  group.utcOffsetMinutes = UtcOffsetMinutes(table, field);
  group.hours.fill(1);
  if (const Value* hours = Get(table, "hours")) group.hours = Hours(*hours, Join(field, "hours"));
  group.weekendHours = group.hours;
  if (const Value* hours = Get(table, "weekend_hours"))
    group.weekendHours = Hours(*hours, Join(field, "weekend_hours"));

  if (Get(table, "check_frequency")) {
    group.checkFrequency =
        static_cast<uint32_t>(Integer(table, "check_frequency", field, 1, UpdateState::kMaxCheckFrequency, 1, " days"));
  }
  if (Get(table, "last_check_spread")) {
    group.lastCheckSpreadDays = RealIn(table, "last_check_spread", field, 0, 30, 0, " days");
  }
  group.neverChecked = RealIn(table, "never_checked", field, 0, 1, 0, " (a share)");
  group.withoutMachineGuid = RealIn(table, "without_machine_guid", field, 0, 1, 0, " (a share)");
  if (const Value* policy = Get(table, "policy")) ReadPolicy(*policy, Join(field, "policy"), group);
  return group;
}

void ReadChecked(const Table& root, Fleet& fleet) {
  RefuseUnknownKeys(
      root, "",
      {"published", "days", "seed", "sample", "installer_success", "installer_resets_schedule", "rollout", "group"});
  fleet.published = Published(Get(root, "published"));
  fleet.days = static_cast<uint32_t>(Integer(root, "days", "", 1, kMaxDays, 14));
  fleet.seed = static_cast<uint64_t>(Integer(root, "seed", "", 0, INT64_MAX, 1));
  if (Get(root, "sample")) fleet.sample = static_cast<uint64_t>(Integer(root, "sample", "", 1, kMaxSample, 1));
  fleet.installerSuccess = RealIn(root, "installer_success", "", 0, 1, 1, " (a share)");
  fleet.installerResetsSchedule = Boolean(root, "installer_resets_schedule", "", true);
  if (const Value* rollout = Get(root, "rollout")) {
    ForEachVariant(TableOf(*rollout, "rollout"), "rollout",
                   [&fleet](PlayerType type, const Value& value, const std::string& item) {
                     if (value.is_array()) {
                       fleet.rolloutSchedule[VariantIndex(type)] = ReadRolloutSchedule(value, item);
                       return;
                     }
                     if (!value.is_integer()) {
                       Fail(item,
                            "must be a whole percent from 0 to 100, or a schedule such as "
                            "[{ from = 2027-03-02T09:00:00Z, percent = 1 }, { from = 2027-03-03T09:00:00Z, "
                            "percent = 10 }]");
                     }
                     const int64_t percent = value.as_integer();
                     if (percent < 0 || percent > 100) Fail(item, std::to_string(percent) + " is outside 0 to 100");
                     fleet.rollout[VariantIndex(type)] = static_cast<uint32_t>(percent);
                   });
  }

  const Value* groups = Get(root, "group");
  if (!groups) Fail("group", "missing (one [[group]] table per kind of machine)");
  if (!groups->is_array()) Fail("group", "must be an array of tables ([[group]])");
  const Value::array_type& list = groups->as_array();
  if (list.empty()) Fail("group", "names no group");
  if (list.size() > kMaxGroups)
    Fail("group", std::to_string(list.size()) + " groups; at most " + std::to_string(kMaxGroups));
  uint64_t total = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string field = "group[" + std::to_string(i) + "]";
    fleet.groups.push_back(ReadGroup(TableOf(list[i], field), i));
    const FleetGroup& added = fleet.groups.back();
    for (size_t j = 0; j + 1 < fleet.groups.size(); ++j) {
      if (fleet.groups[j].name == added.name) {
        Fail(Join(field, "name"), "\"" + added.name + "\" is the name of " + fleet.groups[j].field +
                                      " too (each group needs a name of its own, for the results)");
      }
    }
    total += added.machines;
    if (total > kMaxFleetMachines) {
      Fail(Join(field, "machines"), "the groups hold more than " + std::to_string(kMaxFleetMachines) + " machines");
    }
  }
  if (fleet.sample && *fleet.sample > total) {
    Fail("sample", std::to_string(*fleet.sample) + " is more than the " + std::to_string(total) +
                       " machines of the groups (without sample every machine is simulated, up to 100000)");
  }
}

}  // namespace

bool ReadFleet(const std::string& text, Fleet& fleet, std::string& error) {
  fleet = Fleet();
  std::string fault;
  try {
    Value root;
    if (ParseTomlText(text, "fleet", root, fault)) {
      ReadChecked(root.as_table(), fleet);
      return true;
    }
  } catch (const Fault& caught) {
    fault = caught.message;
  } catch (const std::exception& caught) {
    fault = std::string("cannot be read: ") + caught.what();
  }
  error = PrintableText(fault);
  return false;
}

std::string IsoTime(uint64_t fileTime) { return TreeManifest::FormatTime(TreeManifest::UnixSecondsOf(fileTime)); }

}  // namespace Publish
