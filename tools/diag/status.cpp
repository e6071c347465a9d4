#include "tools/diag/status.h"

#include "server/player_inventory.h"
#include "tools/diag/diag_text.h"
#include "update/update_state.h"

namespace DiagStatus {
namespace {

using DiagText::VariantName;

std::wstring Time(uint64_t fileTime, LocalText localTime) {
  const std::wstring utc = DiagText::FormatTime(DiagText::TimeOfFileTime(fileTime)) + L" UTC";
  const std::wstring local = localTime ? localTime(fileTime) : L"";
  return local.empty() ? utc : local + L" (" + utc + L")";
}

std::wstring Narrowed(const std::string& bytes) {
  std::wstring text;
  for (unsigned char ch : bytes) text.push_back(static_cast<wchar_t>(ch));  // pps.cfg bytes shown one per unit
  return text;
}

const wchar_t* Bool(bool value) { return value ? L"true" : L"false"; }

}  // namespace

Schedule ReadSchedule(const RegistryPort& registry, const Clock& clock) {
  Schedule s;
  s.lastUpdateCheck = UpdateState::ReadLastUpdateCheck(registry);
  s.checkFrequencyStored = UpdateState::ReadCheckFrequency(s.checkFrequency, registry);
  uint32_t attempts = 0;
  if (UpdateState::ReadUpdateAttempts(attempts, registry)) s.updateAttempts = attempts;
  s.nextCheckDue = UpdateState::NextCheckAt(s.lastUpdateCheck.value_or(0), s.checkFrequency);
  s.checkDue = UpdateState::IsCheckDue(registry, clock);
  return s;
}

std::vector<Variant> ReadVariants(const RegistryPort& registry) {
  std::vector<Variant> variants;
  for (PlayerType type : kPlayerTypes) {
    Variant v;
    v.type = type;
    v.installed = PlayerInventory::IsInstalled(type, registry);
    const PlayerVersion version = PlayerInventory::ReadInstalledVersion(type, registry);
    if (!version.IsZero()) v.version = version.Dotted();
    wchar_t path[PlayerInventory::kPlayerPathCapacity] = {};
    if (PlayerInventory::ReadPlayerPath(type, RegistryView::Bits32, path, registry)) v.path32 = path;
    wchar_t path64[PlayerInventory::kPlayerPathCapacity] = {};
    if (PlayerInventory::ReadPlayerPath(type, RegistryView::Bits64, path64, registry)) v.path64 = path64;
    v.releaseChannel = PlayerInventory::IsReleaseChannel(type, registry);
    variants.push_back(v);
  }
  return variants;
}

std::wstring ModeName(const ServiceSettings& settings) {
  if (settings.autoUpdateDisabled) return L"disabled";
  return settings.silentAutoUpdateEnabled ? L"silent" : L"notify";
}

std::wstring FormatText(const Report& r, LocalText localTime) {
  std::wstring t;
  t += L"Auto-update mode: " + r.mode + L"\r\n";
  t += L"Configuration: " + r.configPath + (r.configExists ? L"" : L" (missing: defaults apply)") + L"\r\n";
  for (const AdminConfigEntry& e : r.configEntries) t += L"  " + Narrowed(e.key) + L"=" + Narrowed(e.value) + L"\r\n";
  t += L"Verbose logging: " + std::wstring(r.settings.verboseLogging ? L"on" : L"off") + L"\r\n";
  t += L"Document host (HTTPS): " + r.settings.documentHost + L"\r\n";
  t += L"Installer host (HTTP): " + r.settings.installerHost + L"\r\n";
  const Schedule& s = r.schedule;
  t += L"Last check: " +
       (!s.lastUpdateCheck ? std::wstring(L"never (not stored)")
                           : *s.lastUpdateCheck == 0 ? std::wstring(L"never") : Time(*s.lastUpdateCheck, localTime)) +
       L"\r\n";
  t += L"Check frequency: " + std::to_wstring(s.checkFrequency) + L" day(s)" +
       (s.checkFrequencyStored ? L"" : L" (not stored)") + L"\r\n";
  t += L"Update attempts: " + (s.updateAttempts ? std::to_wstring(*s.updateAttempts) : std::wstring(L"not stored (0)")) +
       L" of 7\r\n";
  t += L"Next check: " + std::wstring(s.checkDue ? L"due now" : L"due after " + Time(s.nextCheckDue, localTime)) + L"\r\n";
  t += L"Installed variants:\r\n";
  for (const Variant& v : r.variants) {
    t += L"  " + std::wstring(VariantName(v.type)) + L": ";
    if (!v.installed) {
      t += L"not installed\r\n";
      continue;
    }
    t += (v.version.empty() ? std::wstring(L"no version") : v.version) + L", " +
         (v.releaseChannel ? L"release" : L"beta") + L" channel";
    if (!v.path32.empty()) t += L", " + v.path32;
    if (!v.path64.empty()) t += L", 64-bit " + v.path64;
    t += L"\r\n";
  }
  const Registration& g = r.registration;
  t += L"Service: " + std::wstring(!g.serviceRegistered ? L"not registered" : g.serviceProblem.empty() ? L"registered" : L"registered, but ") +
       g.serviceProblem + (g.serviceBinary.empty() ? L"" : L" (" + g.serviceBinary + L")") + L"\r\n";
  t += L"Scheduled task: " + std::wstring(!g.taskRegistered ? L"not registered" : g.taskProblem.empty() ? L"registered" : L"registered, but ") +
       g.taskProblem + (g.taskWhere.empty() ? L"" : L" (" + g.taskWhere + L")") + L"\r\n";
  return t;
}

std::wstring FormatJson(const Report& r, LocalText localTime) {
  using DiagText::JsonString;
  std::wstring j = L"{\"mode\":" + JsonString(r.mode);
  j += L",\"config\":{\"path\":" + JsonString(r.configPath) + L",\"exists\":" + Bool(r.configExists) + L",\"entries\":[";
  for (size_t i = 0; i < r.configEntries.size(); ++i)
    j += std::wstring(i ? L"," : L"") + L"{\"key\":" + JsonString(Narrowed(r.configEntries[i].key)) + L",\"value\":" +
         JsonString(Narrowed(r.configEntries[i].value)) + L"}";
  j += L"]},\"verboseLogging\":" + std::wstring(Bool(r.settings.verboseLogging));
  j += L",\"documentHost\":" + JsonString(r.settings.documentHost) + L",\"installerHost\":" +
       JsonString(r.settings.installerHost);
  const Schedule& s = r.schedule;
  j += L",\"schedule\":{";
  j += L"\"lastUpdateCheck\":" + (s.lastUpdateCheck ? JsonString(Time(*s.lastUpdateCheck, localTime)) : L"null");
  j += L",\"lastUpdateCheckFileTime\":" + (s.lastUpdateCheck ? std::to_wstring(*s.lastUpdateCheck) : L"null");
  j += L",\"checkFrequency\":" + std::to_wstring(s.checkFrequency);
  j += L",\"updateAttempts\":" + (s.updateAttempts ? std::to_wstring(*s.updateAttempts) : L"null");
  j += L",\"checkDue\":" + std::wstring(Bool(s.checkDue)) + L",\"nextCheckDue\":" + JsonString(Time(s.nextCheckDue, localTime)) + L"}";
  j += L",\"variants\":[";
  for (size_t i = 0; i < r.variants.size(); ++i) {
    const Variant& v = r.variants[i];
    j += std::wstring(i ? L"," : L"") + L"{\"variant\":" + JsonString(VariantName(v.type)) + L",\"installed\":" +
         Bool(v.installed) + L",\"version\":" + JsonString(v.version) + L",\"path\":" + JsonString(v.path32) +
         L",\"path64\":" + JsonString(v.path64) + L",\"channel\":" + JsonString(v.releaseChannel ? L"release" : L"beta") + L"}";
  }
  const Registration& g = r.registration;
  j += L"],\"service\":{\"registered\":" + std::wstring(Bool(g.serviceRegistered)) + L",\"problem\":" +
       JsonString(g.serviceProblem) + L",\"binary\":" + JsonString(g.serviceBinary) + L"}";
  j += L",\"task\":{\"registered\":" + std::wstring(Bool(g.taskRegistered)) + L",\"problem\":" + JsonString(g.taskProblem) +
       L",\"where\":" + JsonString(g.taskWhere) + L"}}";
  return j;
}

}  // namespace DiagStatus
