/*
 * Gathers the updater's state and settings into plain structs and renders a filled Report as text
 * or JSON. ReadSchedule, ReadVariants and ReadManifestStanding take their facts from the registry
 * port they are given, MakeEffectiveSettings merges policy, pps.cfg and the stored frequency and
 * records where each value came from, and ConfigProblems explains what in pps.cfg has no effect or
 * an unexpected one. The formatters take no registry or clock, so a fact they print must already
 * be in the Report; they use the two callbacks for local time and system texts.
 */
#include "tools/diag/status.h"

#include <cwctype>

#include "config/auto_update_mode.h"
#include "log/install_log.h"
#include "server/player_inventory.h"
#include "tools/diag/cycle_verdict.h"
#include "tools/diag/diag_text.h"
#include "update/update_state.h"

namespace DiagStatus {
namespace {

using DiagText::VariantName;

// Local time comes first with UTC in parentheses; without a local time the UTC text stands alone.
std::wstring Time(uint64_t fileTime, const LocalTime& toLocal) {
  const Clock::Time utc = DiagText::TimeOfFileTime(fileTime);
  const std::wstring utcText = DiagText::FormatTime(utc) + L" UTC";
  const std::optional<Clock::Time> local = toLocal ? toLocal(utc) : std::nullopt;
  return local ? DiagText::FormatTime(*local) + L" (" + utcText + L")" : utcText;
}

// "\"lastUpdateCheck\":\"...Z\",\"lastUpdateCheckLocal\":\"...+01:00\"" (null without a time).
std::wstring JsonTime(const wchar_t* name, std::optional<uint64_t> fileTime, const LocalTime& toLocal) {
  // Writes one or two members with no comma before or after, so FormatJson has to place the commas
  // around the call. With the name "started", the second member is "startedLocal"; it is missing
  // when the time is null or cannot be turned into local time.
  const std::wstring key = L"\"" + std::wstring(name) + L"\":";
  if (!fileTime) return key + L"null";
  const Clock::Time utc = DiagText::TimeOfFileTime(*fileTime);
  std::wstring json = key + DiagText::JsonString(DiagText::IsoUtc(utc));
  const std::optional<Clock::Time> local = toLocal ? toLocal(utc) : std::nullopt;
  const std::wstring localIso = local ? DiagText::IsoLocal(*local, utc) : L"";
  if (!localIso.empty()) json += L",\"" + std::wstring(name) + L"Local\":" + DiagText::JsonString(localIso);
  return json;
}

// pps.cfg's bytes one per unit, as they are: the text output escapes them (DiagText::Shown),
// JSON strings escape them themselves.
std::wstring Narrowed(const std::string& bytes) {
  std::wstring text;
  // Going through unsigned char makes byte 0xE9 the unit 0x00E9 instead of a sign-extended value.
  // A UTF-8 character of two bytes therefore shows as two units.
  for (unsigned char ch : bytes) text.push_back(static_cast<wchar_t>(ch));
  return text;
}

// Folds A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string Lower(std::string text) {
  for (char& ch : text)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return text;
}

// Strips bytes 0x01 to 0x20 from both ends. A zero byte is not stripped, but ConfigProblems has
// cut the line at the first one before it calls this. Text made up of such blanks alone gives "".
std::string Trimmed(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) >= 0x01 &&
         static_cast<unsigned char>(text[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) >= 0x01 &&
         static_cast<unsigned char>(text[end - 1]) <= 0x20)
    --end;
  return text.substr(begin, end - begin);
}

// Caps the messages about lines that are not KEY=VALUE; the rest are summed up in one more
// message. Problems with keys and values are not capped.
constexpr size_t kMaxLinesShown = 5;

// What the machine would do with the update server's signed list, in one line.
std::wstring ManifestText(const ManifestStanding& m) {
  // highestAccepted has three states, and they must not be merged: empty means no list was
  // accepted yet, 0 means one was accepted but its serial is unreadable, and another value is the
  // serial itself. Treating 0 like empty would tell the reader that a missing list may be
  // tolerated when it is refused.
  const std::wstring build = m.requiredByBuild ? L"this program requires one" : L"this program does not require one";
  if (!m.highestAccepted) {
    return build + L"; highest serial accepted: none yet" +
           (m.requiredByBuild ? L" (a server without one is refused)"
                              : L" (a server without one is read without one; once one is accepted, a missing list "
                                L"is refused)");
  }
  if (*m.highestAccepted == 0)
    return build +
           L"; highest serial accepted: unknown: one was accepted, but its serial cannot be read (a missing "
           L"list is refused)";
  return build + L"; highest serial accepted: " + std::to_wstring(*m.highestAccepted) +
         L" (a missing list, or one with a lower serial, is refused)";
}

const wchar_t* Bool(bool value) { return value ? L"true" : L"false"; }

// The policy's per-variant arrays are read at PlayerIndex(type).
static_assert(kVariantCount == kPlayerTypeCount, "one Group Policy slot per variant");

// The presence of a key counts, not its value: AutoUpdateDisable=0 still makes pps.cfg the source
// of the mode, even if the mode comes out the same as the default.
bool HasModeFlag(const std::vector<AdminConfigEntry>& entries) {
  for (const AdminConfigEntry& e : entries)
    if (e.key == ConfigKey::kSilentAutoUpdateEnable || e.key == ConfigKey::kAutoUpdateDisable) return true;
  return false;
}

// The variant's name goes in front of the two per-variant settings. The switch has no default
// label, so a compiler can warn about a new enumerator; the return after it keeps the function
// defined for a value outside the enum.
std::wstring SettingName(const EffectiveSetting& setting) {
  const std::wstring variant = setting.variant ? VariantName(*setting.variant) + L" " : L"";
  switch (setting.name) {
    case EffectiveSetting::Name::AutoUpdateMode:
      return L"Auto-update mode";
    case EffectiveSetting::Name::CheckFrequency:
      return L"Check frequency";
    case EffectiveSetting::Name::TargetVersionPrefix:
      return variant + L"target version prefix";
    case EffectiveSetting::Name::RollbackToTarget:
      return variant + L"rollback to target";
  }
  return L"";
}

// These words are part of the JSON format, so renaming one breaks its readers. The variant is not
// in the key; FormatJson writes it as a separate member.
const wchar_t* SettingKey(EffectiveSetting::Name name) {
  switch (name) {
    case EffectiveSetting::Name::AutoUpdateMode:
      return L"autoUpdateMode";
    case EffectiveSetting::Name::CheckFrequency:
      return L"checkFrequencyDays";
    case EffectiveSetting::Name::TargetVersionPrefix:
      return L"targetVersionPrefix";
    case EffectiveSetting::Name::RollbackToTarget:
      return L"rollbackToTarget";
  }
  return L"";
}

// "none", the text, "2 day(s)", "on" or "off".
std::wstring ValueText(const EffectiveSetting& setting) {
  // get_if gives null for an alternative that is not held, so the order of the tests does not
  // matter. The empty alternative, which stands for a prefix no policy has set, falls through to
  // "none".
  if (const std::wstring* text = std::get_if<std::wstring>(&setting.value)) return *text;
  if (const uint32_t* days = std::get_if<uint32_t>(&setting.value)) return std::to_wstring(*days) + L" day(s)";
  if (const bool* on = std::get_if<bool>(&setting.value)) return *on ? L"on" : L"off";
  return L"none";
}

// Tests the same alternatives as ValueText but keeps their JSON types: days are a bare number
// without a unit, and a missing prefix is null, not the string "none".
std::wstring ValueJson(const EffectiveSetting& setting) {
  if (const std::wstring* text = std::get_if<std::wstring>(&setting.value)) return DiagText::JsonString(*text);
  if (const uint32_t* days = std::get_if<uint32_t>(&setting.value)) return std::to_wstring(*days);
  if (const bool* on = std::get_if<bool>(&setting.value)) return Bool(*on);
  return L"null";
}

// "from Group Policy AutoUpdateMode", "from pps.cfg", ...
std::wstring FromText(const EffectiveSetting& setting) {
  // MakeEffectiveSettings fills policyValue only together with the Group Policy source, so the
  // name of a policy value does not appear after another source.
  return std::wstring(L"from ") + SourceText(setting.source) +
         (setting.policyValue.empty() ? L"" : L" " + setting.policyValue);
}

}  // namespace

const wchar_t* SourceText(Source source) {
  switch (source) {
    case Source::GroupPolicy:
      return L"Group Policy";
    case Source::ConfigFile:
      return L"pps.cfg";
    case Source::Server:
      return L"the server";
    case Source::Default:
      return L"the default";
  }
  return L"the default";
}

// Fixed words for the JSON output, kept apart from SourceText so that the wording for people can
// change without breaking a program that reads the JSON.
const wchar_t* SourceKey(Source source) {
  switch (source) {
    case Source::GroupPolicy:
      return L"group-policy";
    case Source::ConfigFile:
      return L"pps.cfg";
    case Source::Server:
      return L"server";
    case Source::Default:
      return L"default";
  }
  return L"default";
}

// Builds the list in the order in which both formatters print it: mode, check frequency, then a
// prefix and a rollback setting for each variant. A setting nobody has set is still listed, with
// the default as its source.
EffectiveSettings MakeEffectiveSettings(const GroupPolicy::Policy& policy, const ServiceSettings& fromConfig,
                                        const std::vector<AdminConfigEntry>& configEntries,
                                        std::optional<uint32_t> storedCheckFrequency) {
  using Name = EffectiveSetting::Name;
  EffectiveSettings out;
  out.policyKeyPresent = policy.keyPresent;
  out.ignored = policy.ignored;
  // Policy is applied to a copy, so the caller's settings still show what pps.cfg alone gave.
  ServiceSettings effective = fromConfig;
  {
    // The service's rule; its entry (1641) belongs to a service run, not to this report.
    const InstallLog::ScopedSilence quiet;
    ApplyGroupPolicy(policy, effective);
  }
  // The mode's text comes from the merged settings, but its source has to be worked out
  // separately, because the merged result no longer tells who set it. Policy is tested first
  // because it wins over pps.cfg.
  EffectiveSetting mode{Name::AutoUpdateMode, std::nullopt, ModeName(effective), Source::Default, L""};
  if (policy.autoUpdateMode) {
    mode.source = Source::GroupPolicy;
    mode.policyValue = GroupPolicy::Value::kAutoUpdateMode;
  } else if (HasModeFlag(configEntries)) {
    mode.source = Source::ConfigFile;
  }
  out.settings.push_back(mode);

  // Policy comes before the stored frequency, and the built-in default remains when neither
  // exists. Both are clamped, so the value listed here can differ from the raw number in policy or
  // the registry.
  EffectiveSetting frequency{Name::CheckFrequency, std::nullopt, UpdateState::kDefaultCheckFrequency, Source::Default,
                             L""};
  // Reads the merged settings, not policy itself, so it relies on the ApplyGroupPolicy call above
  // having run.
  if (effective.policyCheckFrequencyDays) {
    frequency.value = UpdateState::ClampCheckFrequency(*effective.policyCheckFrequencyDays);
    frequency.source = Source::GroupPolicy;
    frequency.policyValue = GroupPolicy::Value::kCheckFrequencyDays;
  } else if (storedCheckFrequency) {
    frequency.value = UpdateState::ClampCheckFrequency(*storedCheckFrequency);
    frequency.source = Source::Server;
  }
  out.settings.push_back(frequency);

  for (PlayerType type : kPlayerTypes) {
    // One index serves the policy's values and the tables of value names, so the name reported
    // belongs to the slot that was read.
    const size_t variant = PlayerIndex(type);
    // The empty alternative, not an empty string, marks a prefix that is not set; ValueText and
    // ValueJson tell the two apart.
    EffectiveSetting prefix{Name::TargetVersionPrefix, type, std::monostate(), Source::Default, L""};
    if (const std::optional<VersionPrefix>& value = policy.targetPrefix[variant]) {
      prefix.value = value->Text();
      prefix.source = Source::GroupPolicy;
      prefix.policyValue = GroupPolicy::Value::kTargetPrefix[variant];
    }
    out.settings.push_back(prefix);
    EffectiveSetting rollback{Name::RollbackToTarget, type, false, Source::Default, L""};
    // Tests whether policy holds a value, not whether it is true: a rollback that policy turns off
    // reads the same as the default but is reported as coming from Group Policy.
    if (const std::optional<bool>& value = policy.rollback[variant]) {
      rollback.value = *value;
      rollback.source = Source::GroupPolicy;
      rollback.policyValue = GroupPolicy::Value::kRollback[variant];
    }
    out.settings.push_back(rollback);
  }
  return out;
}

Schedule ReadSchedule(const RegistryPort& registry, const Clock& clock, std::optional<uint32_t> policyCheckFrequency) {
  Schedule s;
  s.lastUpdateCheck = UpdateState::ReadLastUpdateCheck(registry);
  // The result goes into checkFrequencyStored, while checkFrequency itself is used in either case:
  // for the due time below and in both formatters. FormatText adds "(not stored)" when the flag is
  // false.
  s.checkFrequencyStored = UpdateState::ReadCheckFrequency(s.checkFrequency, registry);
  s.policyCheckFrequency = policyCheckFrequency;
  uint32_t attempts = 0;
  // updateAttempts stays empty when the read fails, which keeps "not stored" apart from a stored 0
  // in both outputs.
  if (UpdateState::ReadUpdateAttempts(attempts, registry)) s.updateAttempts = attempts;
  // The policy's frequency replaces the stored one here, as it does in the check below. With no
  // stored check the sum starts from 0, so the result is not a meaningful date; FormatJson writes
  // null in that case.
  s.nextCheckDue =
      UpdateState::NextCheckAt(s.lastUpdateCheck.value_or(0), policyCheckFrequency.value_or(s.checkFrequency));
  // The answer comes from the registry and the clock, not from a comparison with nextCheckDue, so
  // a change to one of the two calls does not carry over to the other.
  s.checkDue = UpdateState::IsCheckDue(registry, clock, policyCheckFrequency);
  return s;
}

// Gives an element for each player type, installed or not, in the order of kPlayerTypes, so the
// reports also name the variants that are absent.
std::vector<Variant> ReadVariants(const RegistryPort& registry) {
  std::vector<Variant> variants;
  for (PlayerType type : kPlayerTypes) {
    Variant v;
    v.type = type;
    v.installed = PlayerInventory::IsInstalled(type, registry);
    const PlayerVersion version = PlayerInventory::ReadInstalledVersion(type, registry);
    // An all-zero version counts as no version: the field stays empty, and FormatText prints "no
    // version" while FormatJson writes "".
    if (!version.IsZero()) v.version = version.Dotted();
    // The buffer's content is copied only after a successful read, so a failed one leaves path32
    // empty and the text output omits it. The 64-bit registry view is read into a buffer of its
    // own, so one path cannot be left over in the other.
    wchar_t path[PlayerInventory::kPlayerPathCapacity] = {};
    if (PlayerInventory::ReadPlayerPath(type, RegistryView::Bits32, path, registry)) v.path32 = path;
    wchar_t path64[PlayerInventory::kPlayerPathCapacity] = {};
    if (PlayerInventory::ReadPlayerPath(type, RegistryView::Bits64, path64, registry)) v.path64 = path64;
    v.releaseChannel = PlayerInventory::IsReleaseChannel(type, registry);
    variants.push_back(v);
  }
  return variants;
}

ManifestStanding ReadManifestStanding(const ServiceSettings& settings, const RegistryPort& registry) {
  // The two values fill the struct by position, so they have to stay in the order of its fields.
  return {settings.manifestRequired, UpdateState::ReadManifestSerial(registry)};
}

// Gives the path under which a 64-bit program finds a file that a 32-bit process reaches through
// the system folder, since Windows redirects such access to SysWOW64. With C:\Windows\System32 and
// C:\Windows\SysWOW64, "c:\windows\system32\a\pps.cfg" becomes "C:\Windows\SysWOW64\a\pps.cfg". A
// path elsewhere comes back unchanged, and an empty folder argument turns the mapping off.
std::wstring AdministratorPath(const std::wstring& path, const std::wstring& systemFolder,
                               const std::wstring& wow64Folder) {
  // The length test must come before path[systemFolder.size()] is read. Requiring a backslash
  // there keeps a folder such as System32Old from matching on its first letters.
  if (wow64Folder.empty() || systemFolder.empty() || path.size() <= systemFolder.size() ||
      path[systemFolder.size()] != L'\\')
    return path;
  // Compares without regard to case, as Windows does for file names; the length test above keeps
  // path[i] in range.
  for (size_t i = 0; i < systemFolder.size(); ++i)
    if (std::towlower(path[i]) != std::towlower(systemFolder[i])) return path;
  return wow64Folder + path.substr(systemFolder.size());
}

std::wstring ModeName(const ServiceSettings& settings) {
  // Disabling is tested first, so it wins when silent updating is switched on as well.
  if (settings.autoUpdateDisabled) return ModeWord(AutoUpdateMode::Disable);
  return ModeWord(SilentUpdatingOn(settings) ? AutoUpdateMode::Silent : AutoUpdateMode::Notify);
}

// Works in two passes: the raw text shows which lines are not entries, with their numbers, and the
// parsed entries show unknown keys, repeated keys and odd values. The messages carry pps.cfg's own
// bytes unescaped, so a caller that prints them has to escape them, as both formatters do.
std::vector<std::wstring> ConfigProblems(const std::optional<std::string>& bytes, const std::wstring& readError) {
  const wchar_t* const defaults =
      L"the service reads no entry from it and keeps the defaults (notify mode, the "
      L"built-in hosts)";
  std::vector<std::wstring> problems;
  // No bytes and no read error means the file does not exist, which is not a problem here;
  // FormatText reports it as missing instead.
  if (!bytes) {
    if (!readError.empty()) problems.push_back(L"it cannot be read (" + readError + L"): " + defaults);
    return problems;
  }
  const AdminConfigText parsed = ParseAdminConfigText(bytes->data(), bytes->size());
  // Nothing in the file takes effect in this case, so examining it line by line would only
  // mislead.
  if (!parsed.readable) {
    problems.push_back(std::wstring(L"it is not 8-bit KEY=VALUE text (16-bit text, binary data, or fewer than four "
                                    L"bytes): ") +
                       defaults + L"; the service never overwrites it");
    return problems;
  }
  // Lines that are not entries, numbered as an editor numbers them.
  std::string text = *bytes;
  // Trimmed does not strip the UTF-8 byte-order mark, so an otherwise empty first line would be
  // reported as not KEY=VALUE if it stayed.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  size_t lineNumber = 0, notEntries = 0;
  // pos may equal text.size() when the text ends in a line break; that last empty line is blank
  // and adds no message. The break further down ends the loop, since end is then the end of the
  // text.
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    ++lineNumber;
    std::string line = text.substr(pos, end - pos);
    // Without a zero byte, find gives npos and the line stays whole. What follows a zero byte is
    // not looked at.
    line = line.substr(0, line.find('\0'));
    const size_t equals = line.find('=');
    const bool blank = Trimmed(line).empty();
    // The test for a missing "=" has to stand first: npos + 1 wraps to 0, and the last test would
    // then look at the whole line. "KEY", "=x" and "KEY=" are reported; "A=B=C" is not, because
    // the first "=" splits it into two parts that are not blank.
    if (!blank && (equals == std::string::npos || Trimmed(line.substr(0, equals)).empty() ||
                   Trimmed(line.substr(equals + 1)).empty())) {
      // The counter goes on past the limit because the summary needs the total: eight such lines
      // give five messages and "3 more lines".
      if (++notEntries <= kMaxLinesShown) {
        // The first 60 bytes keep one message short when a line is very long; "..." marks the cut.
        std::wstring shown = Narrowed(line.substr(0, 60)) + (line.size() > 60 ? L"..." : L"");
        problems.push_back(L"line " + std::to_wstring(lineNumber) + L" is not KEY=VALUE and is ignored: " + shown);
      }
    }
    if (end == text.size()) break;
    // CR LF counts as one break, so the line numbers match an editor's. In "a\r\nb" end is 1 and
    // pos becomes 3; with a lone CR or LF it would move on by one.
    pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  if (notEntries > kMaxLinesShown)
    problems.push_back(std::to_wstring(notEntries - kMaxLinesShown) + L" more lines are not KEY=VALUE and are ignored");

  const char* const keys[] = {ConfigKey::kSilentAutoUpdateEnable, ConfigKey::kAutoUpdateDisable,
                              ConfigKey::kVerboseLogging, ConfigKey::kServerDomain};
  // Keys whose value is read as true or false. The server domain is left out, so its value is not
  // judged below.
  const char* const switches[] = {ConfigKey::kSilentAutoUpdateEnable, ConfigKey::kAutoUpdateDisable,
                                  ConfigKey::kVerboseLogging};
  for (size_t i = 0; i < parsed.entries.size(); ++i) {
    const AdminConfigEntry& e = parsed.entries[i];
    const char* known = nullptr;
    const char* otherCase = nullptr;
    // An exact match makes the key known; one that differs in the case of its letters alone is
    // kept as a hint, so AUTOUPDATEDISABLE is reported as ignored together with the spelling that
    // works.
    for (const char* key : keys) {
      if (e.key == key)
        known = key;
      else if (Lower(e.key) == Lower(key))
        otherCase = key;
    }
    if (!known) {
      problems.push_back(L"unknown key \"" + Narrowed(e.key) + L"\" is ignored" +
                         (otherCase ? L" (keys are case-sensitive: \"" + Narrowed(otherCase) + L"\"?)"
                                    : std::wstring(L" (the service reads SilentAutoUpdateEnable, AutoUpdateDisable, "
                                                   L"SilentAutoUpdateVerboseLogging, SilentAutoUpdateServerDomain)")));
      // Skips the test for repeats, so an unknown key given twice is reported as unknown both
      // times.
      continue;
    }
    bool first = true;
    for (size_t j = 0; j < i; ++j) first &= parsed.entries[j].key != e.key;
    if (!first) {
      // Looks for the earliest entry with this key, because its value is the one in force. A third
      // occurrence is therefore also set against the first, not the second.
      for (size_t j = 0; j < i; ++j) {
        if (parsed.entries[j].key != e.key) continue;
        problems.push_back(L"\"" + Narrowed(e.key) + L"\" is given more than once: the first value, \"" +
                           Narrowed(parsed.entries[j].value) + L"\", counts and \"" + Narrowed(e.value) +
                           L"\" is ignored");
        break;
      }
      // A repeated entry has no effect, so its value is not checked.
      continue;
    }
    for (const char* key : switches) {
      // A value that reads as true needs no remark. What remains reads as false, and the tests
      // below decide whether that could surprise the administrator.
      if (e.key != key || ParseConfigBool(e.value)) continue;
      const std::string value = Lower(e.value);
      // The plain words for false pass without a message, and so does a value that starts with a
      // digit, such as "0" or "2". Another word that reads as false is reported, since whoever
      // wrote it may have meant the opposite.
      if (value == "false" || value == "f" || value == "no" || value == "n" ||
          (!value.empty() && value[0] >= '0' && value[0] <= '9'))
        continue;
      problems.push_back(L"\"" + Narrowed(e.key) + L"=" + Narrowed(e.value) +
                         L"\" reads as false (true is 1, true or yes; false is 0, false or no)");
    }
  }
  return problems;
}

std::wstring FormatText(const Report& r, const LocalTime& localTime, const SystemText& systemText) {
  // What pps.cfg, the registry or the server gave is shown escaped: a control character
  // in it moves no cursor and ends no line.
  using DiagText::Shown;
  // Lines end in CR LF throughout, and the sections follow a fixed order. Fields that are empty or
  // absent get words of their own, so a missing value cannot be mistaken for a blank one.
  std::wstring t;
  t += L"Auto-update mode: " + r.mode + L"\r\n";
  t += L"Configuration: " + Shown(r.configPath) + (r.configExists ? L"" : L" (missing: defaults apply)") + L"\r\n";
  for (const AdminConfigEntry& e : r.configEntries)
    t += L"  " + Shown(Narrowed(e.key)) + L"=" + Shown(Narrowed(e.value)) + L"\r\n";
  for (const std::wstring& problem : r.configProblems) t += L"  problem: " + Shown(problem) + L"\r\n";
  const EffectiveSettings& effective = r.effective;
  t += L"Group Policy: HKLM\\" + std::wstring(GroupPolicy::kKeyPath) +
       (effective.policyKeyPresent ? L"" : L" (no such key: nothing is set by policy)") + L"\r\n";
  for (const GroupPolicy::Ignored& ignored : effective.ignored)
    t += L"  ignored: " + Shown(ignored.value) + L" (" + GroupPolicy::ReasonText(ignored.reason) + L")\r\n";
  t += L"Settings in effect:\r\n";
  for (const EffectiveSetting& setting : effective.settings)
    t += L"  " + SettingName(setting) + L": " + Shown(ValueText(setting)) + L" (" + FromText(setting) + L")\r\n";
  t += L"Verbose logging: " + std::wstring(r.settings.verboseLogging ? L"on" : L"off") + L"\r\n";
  t += L"Document host (HTTPS): " + Shown(r.settings.documentHost) + L"\r\n";
  t += L"Installer host (HTTP): " + Shown(r.settings.installerHost) + L"\r\n";
  t += L"Signed list: " + ManifestText(r.manifest) + L"\r\n";
  const Schedule& s = r.schedule;
  // A check time that is absent and one stored as 0 both mean never, but the text keeps them
  // apart, because 0 shows that the value does exist in the registry.
  t += L"Last check: " +
       (!s.lastUpdateCheck        ? std::wstring(L"never (not stored)")
        : *s.lastUpdateCheck == 0 ? std::wstring(L"never")
                                  : Time(*s.lastUpdateCheck, localTime)) +
       L"\r\n";
  const std::wstring stored = std::to_wstring(s.checkFrequency) + L" day(s)";
  // When policy sets the frequency, its number comes first and the server's is still shown beside
  // it, so the reader can see what would apply without the policy. The number is the unclamped
  // one; the clamped value is in the list of settings above.
  if (s.policyCheckFrequency)
    t += L"Check frequency: " + std::to_wstring(*s.policyCheckFrequency) + L" day(s) (Group Policy " +
         GroupPolicy::Value::kCheckFrequencyDays + L"; the server's: " +
         (s.checkFrequencyStored ? stored : std::wstring(L"not stored")) + L")\r\n";
  else
    t += L"Check frequency: " + stored + (s.checkFrequencyStored ? L"" : L" (not stored)") + L"\r\n";
  t += L"Update attempts: " +
       (s.updateAttempts ? std::to_wstring(*s.updateAttempts) : std::wstring(L"not stored (0)")) + L" of 7\r\n";
  // Covers both an absent time and a stored 0, the same test that FormatJson uses to write null.
  const bool neverChecked = s.lastUpdateCheck.value_or(0) == 0;
  t += L"Next check: " +
       std::wstring(s.checkDue ? (neverChecked ? L"due now (never checked)" : L"due now")
                               : L"due after " + Time(s.nextCheckDue, localTime)) +
       L"\r\n";
  t += L"Last cycle: " +
       (r.lastCycle ? Shown(CycleVerdict::Words(*r.lastCycle, systemText, r.settings.manifestRequired)) +
                          L" (started " + Time(r.lastCycle->startedAt, localTime) + L")"
                    : std::wstring(L"none recorded")) +
       L"\r\n";
  t += L"Installed variants:\r\n";
  for (const Variant& v : r.variants) {
    t += L"  " + std::wstring(VariantName(v.type)) + L": ";
    if (!v.installed) {
      t += L"not installed\r\n";
      continue;
    }
    t += (v.version.empty() ? std::wstring(L"no version") : Shown(v.version)) + L", " +
         (v.releaseChannel ? L"release" : L"beta") + L" channel";
    if (!v.path32.empty()) t += L", " + Shown(v.path32);
    if (!v.path64.empty()) t += L", 64-bit " + Shown(v.path64);
    t += L"\r\n";
  }
  const Registration& g = r.registration;
  // "registered, but " ends in a blank because serviceProblem is appended right after it; an empty
  // problem adds nothing. The first operand has to be made a std::wstring, as the conditional
  // yields a plain pointer.
  t += L"Service: " +
       std::wstring(!g.serviceRegistered       ? L"not registered"
                    : g.serviceProblem.empty() ? L"registered"
                                               : L"registered, but ") +
       Shown(g.serviceProblem) + (g.serviceBinary.empty() ? L"" : L" (" + Shown(g.serviceBinary) + L")") + L"\r\n";
  t += L"Scheduled task: " +
       std::wstring(!g.taskRegistered       ? L"not registered"
                    : g.taskProblem.empty() ? L"registered"
                                            : L"registered, but ") +
       Shown(g.taskProblem) + (g.taskWhere.empty() ? L"" : L" (" + Shown(g.taskWhere) + L")") + L"\r\n";
  return t;
}

// Builds one object by hand, with each opening bracket and its closing one often in different
// statements, so moving a section means moving both. JsonString escapes the text values, which is
// why Shown is not used here: the text would be escaped twice.
std::wstring FormatJson(const Report& r, const LocalTime& localTime, const SystemText& systemText) {
  using DiagText::JsonString;
  std::wstring j = L"{\"mode\":" + JsonString(r.mode);
  // Bool returns a pointer, and two pointers cannot be added, so one side has to be a
  // std::wstring; the same holds for the comma in the loops below.
  j += L",\"effective\":{\"policyKey\":" + std::wstring(Bool(r.effective.policyKeyPresent)) + L",\"settings\":[";
  for (size_t i = 0; i < r.effective.settings.size(); ++i) {
    const EffectiveSetting& setting = r.effective.settings[i];
    // The comma goes before each element except the first, so an empty list gives "[]". A null
    // variant marks a setting that applies to the whole service.
    j += std::wstring(i ? L"," : L"") + L"{\"setting\":" + JsonString(SettingKey(setting.name)) + L",\"variant\":" +
         (setting.variant ? JsonString(VariantName(*setting.variant)) : L"null") + L",\"value\":" + ValueJson(setting) +
         L",\"source\":" + JsonString(SourceKey(setting.source)) + L",\"policyValue\":" +
         (setting.policyValue.empty() ? L"null" : JsonString(setting.policyValue)) + L"}";
  }
  j += L"],\"ignored\":[";
  for (size_t i = 0; i < r.effective.ignored.size(); ++i)
    j += std::wstring(i ? L"," : L"") + L"{\"policyValue\":" + JsonString(r.effective.ignored[i].value) +
         L",\"reason\":" + JsonString(GroupPolicy::ReasonText(r.effective.ignored[i].reason)) + L"}";
  j += L"]}";
  j +=
      L",\"config\":{\"path\":" + JsonString(r.configPath) + L",\"exists\":" + Bool(r.configExists) + L",\"entries\":[";
  for (size_t i = 0; i < r.configEntries.size(); ++i)
    j += std::wstring(i ? L"," : L"") + L"{\"key\":" + JsonString(Narrowed(r.configEntries[i].key)) + L",\"value\":" +
         JsonString(Narrowed(r.configEntries[i].value)) + L"}";
  j += L"],\"problems\":[";
  for (size_t i = 0; i < r.configProblems.size(); ++i) j += (i ? L"," : L"") + JsonString(r.configProblems[i]);
  j += L"]},\"verboseLogging\":" + std::wstring(Bool(r.settings.verboseLogging));
  j += L",\"documentHost\":" + JsonString(r.settings.documentHost) + L",\"installerHost\":" +
       JsonString(r.settings.installerHost);
  const Schedule& s = r.schedule;
  j += L",\"schedule\":{";
  const bool neverChecked = s.lastUpdateCheck.value_or(0) == 0;
  // Both kinds of "never" give null here. The raw lastUpdateCheckFileTime that follows still tells
  // them apart: 0 when a zero is stored, null when nothing is.
  j += JsonTime(L"lastUpdateCheck", neverChecked ? std::nullopt : s.lastUpdateCheck, localTime);
  j += L",\"lastUpdateCheckFileTime\":" + (s.lastUpdateCheck ? std::to_wstring(*s.lastUpdateCheck) : L"null");
  j += L",\"checkFrequency\":" + std::to_wstring(s.checkFrequency);
  j += L",\"policyCheckFrequency\":" +
       (s.policyCheckFrequency ? std::to_wstring(*s.policyCheckFrequency) : std::wstring(L"null"));
  j += L",\"updateAttempts\":" + (s.updateAttempts ? std::to_wstring(*s.updateAttempts) : L"null");
  // nextCheckDue is null for a machine that has not checked yet, because the computed time would
  // start from 0; checkDue still gives the answer.
  j += L",\"checkDue\":" + std::wstring(Bool(s.checkDue)) + L"," +
       JsonTime(L"nextCheckDue", neverChecked ? std::nullopt : std::optional<uint64_t>(s.nextCheckDue), localTime) +
       L"}";
  j += L",\"lastCycle\":";
  if (r.lastCycle) {
    const std::string key = CycleVerdict::Key(CycleVerdict::Of(*r.lastCycle));
    // Widens the key one char at a time, which is correct as long as it is plain ASCII.
    j += L"{\"outcome\":" + JsonString(std::wstring(key.begin(), key.end())) + L",\"summary\":" +
         JsonString(CycleVerdict::Words(*r.lastCycle, systemText, r.settings.manifestRequired)) + L"," +
         JsonTime(L"started", r.lastCycle->startedAt, localTime) + L"}";
  } else {
    j += L"null";
  }
  // highestAccepted 0 together with acceptedBefore true is the case of the unreadable serial in
  // ManifestText; null goes with false.
  j += L",\"manifest\":{\"required\":" + std::wstring(Bool(r.manifest.Required())) + L",\"requiredByBuild\":" +
       Bool(r.manifest.requiredByBuild) + L",\"acceptedBefore\":" + Bool(r.manifest.highestAccepted.has_value()) +
       L",\"highestAccepted\":" +
       (r.manifest.highestAccepted ? std::to_wstring(*r.manifest.highestAccepted) : std::wstring(L"null")) + L"}";
  j += L",\"variants\":[";
  for (size_t i = 0; i < r.variants.size(); ++i) {
    const Variant& v = r.variants[i];
    // A version or path that was not found is an empty string here, not null, and a variant that
    // is not installed has the same members as the others.
    j += std::wstring(i ? L"," : L"") + L"{\"variant\":" + JsonString(VariantName(v.type)) + L",\"installed\":" +
         Bool(v.installed) + L",\"version\":" + JsonString(v.version) + L",\"path\":" + JsonString(v.path32) +
         L",\"path64\":" + JsonString(v.path64) + L",\"channel\":" +
         JsonString(v.releaseChannel ? L"release" : L"beta") + L"}";
  }
  const Registration& g = r.registration;
  // The leading "]" closes the variants array opened before the loop.
  j += L"],\"service\":{\"registered\":" + std::wstring(Bool(g.serviceRegistered)) + L",\"problem\":" +
       JsonString(g.serviceProblem) + L",\"binary\":" + JsonString(g.serviceBinary) + L"}";
  // The last "}}" closes the task and then the whole object, so a new top-level member has to be
  // added before it.
  j += L",\"task\":{\"registered\":" + std::wstring(Bool(g.taskRegistered)) + L",\"problem\":" +
       JsonString(g.taskProblem) + L",\"where\":" + JsonString(g.taskWhere) + L"}}";
  return j;
}

}  // namespace DiagStatus
