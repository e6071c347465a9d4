#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/admin_config.h"
#include "config/group_policy.h"
#include "config/service_settings.h"
#include "platform/clock.h"
#include "platform/registry_port.h"
#include "server/player_type.h"
#include "update/cycle_record.h"

// The state an administrator asks about: the configuration in effect, the schedule,
// the installed variants and the registrations. Everything is read; nothing changes.
namespace DiagStatus {

struct Variant {
  PlayerType type;
  bool installed = false;
  std::wstring version;  // dotted, "" when not installed
  std::wstring path32;   // "PlayerPath" in the 32-bit view
  std::wstring path64;   // the same in the 64-bit view
  bool releaseChannel = true;
};

struct Schedule {
  std::optional<uint64_t> lastUpdateCheck;  // nothing: not stored (reads as never)
  uint32_t checkFrequency = 1;              // the stored "CheckFrequency" the server sent (1 when not stored)
  bool checkFrequencyStored = false;
  // Group Policy's "CheckFrequencyDays", which replaces checkFrequency where the service
  // decides whether a check is due; nothing without such a value.
  std::optional<uint32_t> policyCheckFrequency;
  std::optional<uint32_t> updateAttempts;
  uint64_t nextCheckDue = 0;  // file time after which a check is due, by the frequency in effect
  bool checkDue = false;
};

// Where a setting in effect comes from.
enum class Source { GroupPolicy, ConfigFile, Server, Default };
// "Group Policy", "pps.cfg", "the server", "the default".
const wchar_t* SourceText(Source source);
// The same in JSON: "group-policy", "pps.cfg", "server", "default".
const wchar_t* SourceKey(Source source);

// One setting that decides what the service does, its value in effect and where it
// came from.
struct EffectiveSetting {
  enum class Name { AutoUpdateMode, CheckFrequency, TargetVersionPrefix, RollbackToTarget };
  Name name = Name::AutoUpdateMode;
  std::optional<PlayerType> variant;  // the prefix's and the rollback switch's
  // The mode's word ("silent", "notify", "disabled"), the days between checks, the
  // prefix as written (nothing: none), the rollback switch.
  std::variant<std::monostate, std::wstring, uint32_t, bool> value;
  Source source = Source::Default;
  std::wstring policyValue;  // the Group Policy value's name when source is GroupPolicy
};

struct EffectiveSettings {
  bool policyKeyPresent = false;
  // The mode, the check frequency, then for each variant (kPlayerTypes' order) its target
  // version prefix and its rollback switch.
  std::vector<EffectiveSetting> settings;
  std::vector<GroupPolicy::Ignored> ignored;  // the policy's values not taken, and why
};

// The settings in effect, by the service's own rules: pps.cfg's flags (fromConfig, what
// ApplyServiceSettings made of the file) with the policy over them (ApplyGroupPolicy);
// the policy's check frequency, else the server's stored one (storedCheckFrequency,
// nothing when none is stored), else the default; the prefixes and rollback switches from
// the policy only, else none and off. The mode comes from pps.cfg when the policy sets
// none and one of its two flags is among configEntries.
EffectiveSettings MakeEffectiveSettings(const GroupPolicy::Policy& policy, const ServiceSettings& fromConfig,
                                        const std::vector<AdminConfigEntry>& configEntries,
                                        std::optional<uint32_t> storedCheckFrequency);

// What the platform says about the registrations, gathered by the Windows side.
struct Registration {
  bool serviceRegistered = false;
  std::wstring serviceProblem;  // "" when it is registered as the installer leaves it
  std::wstring serviceBinary;
  bool taskRegistered = false;
  std::wstring taskProblem;
  std::wstring taskWhere;  // "Task Scheduler 2.0" or the .job file's path
};

// Where this machine stands with the update server's signed list, from what it holds
// (no network): the build's choice and the highest serial accepted ("ManifestSerial").
struct ManifestStanding {
  bool requiredByBuild = false;
  std::optional<uint64_t> highestAccepted;  // nothing: none accepted yet; 0: one was, its serial unreadable
  // A server that publishes none is refused: the build requires one, or one was accepted.
  bool Required() const { return requiredByBuild || highestAccepted.has_value(); }
};

struct Report {
  std::wstring configPath;  // as an administrator opens it (AdministratorPath)
  bool configExists = false;
  std::vector<AdminConfigEntry> configEntries;
  std::vector<std::wstring> configProblems;  // ConfigProblems of the file
  ServiceSettings settings;
  std::wstring mode;  // "silent", "notify" or "disabled"
  EffectiveSettings effective;
  Schedule schedule;
  ManifestStanding manifest;
  std::vector<Variant> variants;
  Registration registration;
  // The service's last cycle as it recorded it (update/cycle_record.h); nothing when no
  // cycle recorded one.
  std::optional<CycleRecord::Record> lastCycle;
  uint64_t now = 0;
};

// path as an administrator opens it: on 64-bit Windows a 32-bit program's accesses to the
// system folder land in SysWOW64, so a path below systemFolder ("C:\Windows\system32",
// any case) is shown below wow64Folder instead; the same path where wow64Folder is ""
// (32-bit Windows) or the path lies elsewhere.
std::wstring AdministratorPath(const std::wstring& path, const std::wstring& systemFolder,
                               const std::wstring& wow64Folder);

// policyCheckFrequency: the settings' (Group Policy's) frequency, which decides over the
// stored one as in the service's cycle.
Schedule ReadSchedule(const RegistryPort& registry, const Clock& clock,
                      std::optional<uint32_t> policyCheckFrequency = std::nullopt);
std::vector<Variant> ReadVariants(const RegistryPort& registry);
ManifestStanding ReadManifestStanding(const ServiceSettings& settings, const RegistryPort& registry);
// "disabled" when auto-update is disabled, else "silent" or "notify".
std::wstring ModeName(const ServiceSettings& settings);

// What in pps.cfg the service would not take as the administrator meant it: a file that
// cannot be read or is not 8-bit key=value text (the service then reads no entry and
// keeps the defaults), lines that are not KEY=VALUE, keys the service does not read
// (a key in another case among them), a key given twice with different values, and a
// switch whose value reads as false although it is no word for false. bytes: the
// file's content; nothing when it could not be read, readError then saying why ("" when
// the file does not exist, which is no problem).
std::vector<std::wstring> ConfigProblems(const std::optional<std::string>& bytes, const std::wstring& readError);

// toLocal turns a UTC time into local time (nothing when it cannot).
using LocalTime = std::function<std::optional<Clock::Time>(const Clock::Time& utc)>;
// systemText gives the system's text of a Windows error ("" when none).
using SystemText = std::function<std::wstring(uint32_t error)>;
// Times as "LOCAL (UTC ... UTC)"; "never" for a check that was never made.
std::wstring FormatText(const Report& report, const LocalTime& toLocal, const SystemText& systemText = nullptr);
// Times in ISO 8601 with their zone ("...Z", and "...Local" fields with the offset);
// null for a check that was never made.
std::wstring FormatJson(const Report& report, const LocalTime& toLocal, const SystemText& systemText = nullptr);

}  // namespace DiagStatus
