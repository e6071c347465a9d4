#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/admin_config.h"
#include "config/service_settings.h"
#include "platform/clock.h"
#include "platform/registry_port.h"
#include "server/player_type.h"

// The state an administrator asks about: the configuration in effect, the schedule,
// the installed variants and the registrations. Everything is read; nothing changes.
namespace DiagStatus {

struct Variant {
  PlayerType type;
  bool installed = false;
  std::wstring version;      // dotted, "" when not installed
  std::wstring path32;       // "PlayerPath" in the 32-bit view
  std::wstring path64;       // the same in the 64-bit view
  bool releaseChannel = true;
};

struct Schedule {
  std::optional<uint64_t> lastUpdateCheck;  // nothing: not stored (reads as never)
  uint32_t checkFrequency = 1;
  bool checkFrequencyStored = false;
  std::optional<uint32_t> updateAttempts;
  uint64_t nextCheckDue = 0;  // file time after which a check is due
  bool checkDue = false;
};

// What the platform says about the registrations, gathered by the Windows side.
struct Registration {
  bool serviceRegistered = false;
  std::wstring serviceProblem;   // "" when it is registered as the installer leaves it
  std::wstring serviceBinary;
  bool taskRegistered = false;
  std::wstring taskProblem;
  std::wstring taskWhere;        // "Task Scheduler 2.0" or the .job file's path
};

struct Report {
  std::wstring configPath;
  bool configExists = false;
  std::vector<AdminConfigEntry> configEntries;
  ServiceSettings settings;
  std::wstring mode;  // "silent", "notify" or "disabled"
  Schedule schedule;
  std::vector<Variant> variants;
  Registration registration;
  uint64_t now = 0;
};

Schedule ReadSchedule(const RegistryPort& registry, const Clock& clock);
std::vector<Variant> ReadVariants(const RegistryPort& registry);
// "disabled" when auto-update is disabled, else "silent" or "notify".
std::wstring ModeName(const ServiceSettings& settings);

// localTime turns a UTC file time into local readable text ("" when it cannot).
using LocalText = std::wstring (*)(uint64_t fileTime);
std::wstring FormatText(const Report& report, LocalText localTime);
std::wstring FormatJson(const Report& report, LocalText localTime);

}  // namespace DiagStatus
