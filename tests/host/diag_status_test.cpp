// The companion's status report: what it says about pps.cfg, the settings in effect and
// where each came from, and its times in text and JSON.
#include "tools/diag/status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "build_config.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_registry.h"
#include "host/support/temp_path.h"
#include "host/support/utf8_converter.h"
#include "tools/diag/diag_text.h"
#include "update/update_state.h"

namespace {

// Casts each wide character to one byte, so ASCII alone comes through unchanged. That is enough
// for the reports compared here, whose expected parts are ASCII.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct ConfigRow {
  const char* name;
  // No value means that no bytes were read. With an empty readError the file is simply missing,
  // which is no problem to report; with a text in readError it exists but could not be read.
  std::optional<std::string> bytes;
  const wchar_t* readError;
  std::vector<const wchar_t*> problems;  // each a part of one problem, in order
};

class DiagStatusConfig : public ::testing::TestWithParam<ConfigRow> {};

TEST_P(DiagStatusConfig, SaysWhatTheServiceWouldNotTakeAsMeant) {
  const ConfigRow& row = GetParam();
  // Works on the bytes and the error text alone, so the rows need no file.
  const std::vector<std::wstring> problems = DiagStatus::ConfigProblems(row.bytes, row.readError);
  std::string all;
  for (const std::wstring& p : problems) all += Narrow(p) + "\n";
  // Stops the test on a different count, because the loop below uses one index for both lists. The
  // joined text is shown on failure so that all the problems can be seen at once.
  ASSERT_EQ(problems.size(), row.problems.size()) << all;
  for (size_t i = 0; i < problems.size(); ++i) EXPECT_NE(problems[i].find(row.problems[i]), std::wstring::npos) << all;
}

// The rows cover what is accepted in silence and what is reported. Rows with NUL bytes give the
// string's length, or it would end at the first NUL. At most five bad lines are named one by one
// and the rest are counted: seven bad lines give five problems and then "2 more lines". For a key
// given twice the first value counts. Each name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiagStatusConfig,
    ::testing::Values(
        ConfigRow{
            "Good", std::string("SilentAutoUpdateEnable=1\r\nSilentAutoUpdateServerDomain=127.0.0.5\r\n\r\n"), L"", {}},
        ConfigRow{"WordsForTrueAndFalse",
                  std::string("SilentAutoUpdateEnable=yes\nAutoUpdateDisable=no\n"
                              "SilentAutoUpdateVerboseLogging=0\n"),
                  L"",
                  {}},
        ConfigRow{"Missing", std::nullopt, L"", {}},
        ConfigRow{"Unreadable",
                  std::nullopt,
                  L"Access denied, 0x00000005",
                  {L"it cannot be read (Access denied, 0x00000005): the service reads no entry from it"}},
        ConfigRow{"Utf16",
                  std::string("\xFF\xFES\0=\0"
                              "1\0",
                              8),
                  L"",
                  {L"it is not 8-bit KEY=VALUE text"}},
        ConfigRow{"Binary",
                  std::string("\x7F"
                              "ELF\0\0\0\x01\x02",
                              9),
                  L"",
                  {L"it is not 8-bit KEY=VALUE text"}},
        ConfigRow{
            "GarbageLines",
            std::string("hello world\r\nSilentAutoUpdateEnable=1\r\n=5\r\nAutoUpdateDisable=\r\n"),
            L"",
            {L"line 1 is not KEY=VALUE and is ignored: hello world", L"line 3 is not KEY=VALUE and is ignored: =5",
             L"line 4 is not KEY=VALUE and is ignored: AutoUpdateDisable="}},
        ConfigRow{"ManyGarbageLines",
                  std::string("a\nb\nc\nd\ne\nf\ng\n"),
                  L"",
                  {L"line 1 ", L"line 2 ", L"line 3 ", L"line 4 ", L"line 5 ", L"2 more lines are not KEY=VALUE"}},
        // As they are: the text output escapes them, JSON strings escape them themselves.
        ConfigRow{"ControlBytesKeptForTheOutput", std::string("bad\x1b[2Jline\n"), L"", {L"ignored: bad\x1b[2Jline"}},
        ConfigRow{"UnknownKey",
                  std::string("SilentAutoUpdate=1\n"),
                  L"",
                  {L"unknown key \"SilentAutoUpdate\" is ignored (the service reads SilentAutoUpdateEnable"}},
        ConfigRow{"KeyInAnotherCase",
                  std::string("silentautoupdateenable=1\n"),
                  L"",
                  {L"(keys are case-sensitive: \"SilentAutoUpdateEnable\"?)"}},
        ConfigRow{"GivenTwice",
                  std::string("SilentAutoUpdateEnable=1\nSilentAutoUpdateEnable=0\n"),
                  L"",
                  {L"\"SilentAutoUpdateEnable\" is given more than once: the first value, \"1\", counts and \"0\" is "
                   L"ignored"}},
        ConfigRow{"OnReadsAsFalse",
                  std::string("SilentAutoUpdateEnable=on\n"),
                  L"",
                  {L"\"SilentAutoUpdateEnable=on\" reads as false"}}),
    [](const ::testing::TestParamInfo<ConfigRow>& info) { return std::string(info.param.name); });

// UTC + 5:30, as the Wine tests' time zone.
std::optional<Clock::Time> Kolkata(const Clock::Time& utc) {
  // Adds the offset in file time units of 100 nanoseconds: 330 minutes are 19800 seconds, or
  // 198000000000 units. Going through file time carries over into the next day where needed, and
  // 07:05:03 UTC becomes 12:35:03.
  return DiagText::TimeOfFileTime(*DiagText::FileTimeOf(utc) + (5 * 60 + 30) * 60 * 10000000ull);
}

TEST(DiagStatusTimes, NeverForAnEmptyScheduleAndIsoTimesWithTheirZone) {
  DiagStatus::Report report;
  report.schedule.checkDue = true;
  // A missing value and a stored 0 must read the same: no check has taken place.
  for (const std::optional<uint64_t> never : {std::optional<uint64_t>(), std::optional<uint64_t>(0)}) {
    report.schedule.lastUpdateCheck = never;
    // A date that would print as 1601-01-02 if it were formatted. The searches for "1601" below
    // prove that it is left out of both outputs when there was no earlier check.
    report.schedule.nextCheckDue = 864000000000ull;  // a day after 1601-01-01
    const std::string text = Narrow(DiagStatus::FormatText(report, Kolkata));
    EXPECT_NE(text.find("Last check: never"), std::string::npos) << text;
    EXPECT_NE(text.find("Next check: due now (never checked)"), std::string::npos) << text;
    const std::string json = Narrow(DiagStatus::FormatJson(report, Kolkata));
    EXPECT_NE(json.find("\"lastUpdateCheck\":null,"), std::string::npos) << json;
    // The closing brace is part of the search, so no local or file time member may follow the
    // null.
    EXPECT_NE(json.find("\"nextCheckDue\":null}"), std::string::npos) << json;
    EXPECT_EQ(text.find("1601"), std::string::npos) << text;
    EXPECT_EQ(json.find("1601"), std::string::npos) << json;
  }
  // 2024-03-09 07:05:03 UTC, every 2 days.
  report.schedule.lastUpdateCheck = 133544415030000000ull;
  // One day is 24 * 3600 * 10000000 = 864000000000 units, so this is the same time of day two days
  // later.
  report.schedule.nextCheckDue = 133544415030000000ull + 2 * 864000000000ull;
  report.schedule.checkDue = false;
  std::string text = Narrow(DiagStatus::FormatText(report, Kolkata));
  // With a converter the text gives local time first and UTC in brackets.
  EXPECT_NE(text.find("Last check: 2024-03-09 12:35:03 (2024-03-09 07:05:03 UTC)"), std::string::npos) << text;
  EXPECT_NE(text.find("Next check: due after 2024-03-11 12:35:03 (2024-03-11 07:05:03 UTC)"), std::string::npos);
  std::string json = Narrow(DiagStatus::FormatJson(report, Kolkata));
  // The local form carries its offset, which is worked out from the two times: 12:35:03 less
  // 07:05:03 is +05:30.
  EXPECT_NE(
      json.find("\"lastUpdateCheck\":\"2024-03-09T07:05:03Z\",\"lastUpdateCheckLocal\":\"2024-03-09T12:35:03+05:30\""),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("\"nextCheckDue\":\"2024-03-11T07:05:03Z\",\"nextCheckDueLocal\":\"2024-03-11T12:35:03+05:30\""),
            std::string::npos)
      << json;
  // Without local time: UTC only.
  json = Narrow(DiagStatus::FormatJson(report, nullptr));
  // The file time member follows the UTC one directly, which shows that the local member is left
  // out, not written as null.
  EXPECT_NE(json.find("\"lastUpdateCheck\":\"2024-03-09T07:05:03Z\",\"lastUpdateCheckFileTime\""), std::string::npos)
      << json;
  report.configProblems = {L"line 1 is not KEY=VALUE and is ignored: x"};
  text = Narrow(DiagStatus::FormatText(report, nullptr));
  EXPECT_NE(text.find("  problem: line 1 is not KEY=VALUE and is ignored: x\r\n"), std::string::npos) << text;
  json = Narrow(DiagStatus::FormatJson(report, nullptr));
  EXPECT_NE(json.find("\"problems\":[\"line 1 is not KEY=VALUE and is ignored: x\"]"), std::string::npos) << json;
}

// The signed list as the machine holds it: the build's choice and "ManifestSerial",
// read from the registry, said in text and JSON.
TEST(DiagStatusManifest, SaysWhetherAServerWithoutASignedListIsRefused) {
  // Where the accepted serial is stored. The lambdas below capture this string by reference, so it
  // has to outlive the rows.
  const std::wstring stateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
  const struct Row {
    const char* name;
    // The build's choice alone. The "required" of the JSON is wider: it is also true once a list
    // has been accepted, as the third and fourth rows show.
    bool requiredByBuild;
    std::function<void(FakeRegistry&)> arrange;
    const char* text;  // the line after "Signed list: "
    // highestAccepted has two forms without a usable serial: null when none was accepted, and 0
    // when one was accepted but its stored value cannot be read.
    const char* json;
  } rows[] = {
      {"none accepted, not required", false, [](FakeRegistry&) {},
       "this program does not require one; highest serial accepted: none yet (a server without one is read without "
       "one; once one is accepted, a missing list is refused)",
       "\"manifest\":{\"required\":false,\"requiredByBuild\":false,\"acceptedBefore\":false,\"highestAccepted\":null}"},
      {"none accepted, required by the build", true, [](FakeRegistry&) {},
       "this program requires one; highest serial accepted: none yet (a server without one is refused)",
       "\"manifest\":{\"required\":true,\"requiredByBuild\":true,\"acceptedBefore\":false,\"highestAccepted\":null}"},
      {"one accepted", false, [&stateKey](FakeRegistry& r) { r.SetQword(stateKey, L"ManifestSerial", 1767312000); },
       "this program does not require one; highest serial accepted: 1767312000 (a missing list, or one with a lower "
       "serial, is refused)",
       "\"manifest\":{\"required\":true,\"requiredByBuild\":false,\"acceptedBefore\":true,"
       "\"highestAccepted\":1767312000}"},
      // A value of another size: one was accepted, which still makes one required.
      {"serial unreadable", false, [&stateKey](FakeRegistry& r) { r.SetDword(stateKey, L"ManifestSerial", 7); },
       "this program does not require one; highest serial accepted: unknown: one was accepted, but its serial cannot "
       "be read (a missing list is refused)",
       "\"manifest\":{\"required\":true,\"requiredByBuild\":false,\"acceptedBefore\":true,\"highestAccepted\":0}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new registry for each row, so that a serial stored by one row cannot make a list required
    // in the next.
    FakeRegistry registry;
    row.arrange(registry);
    ServiceSettings settings;
    settings.manifestRequired = row.requiredByBuild;
    DiagStatus::Report report;
    report.manifest = DiagStatus::ReadManifestStanding(settings, registry);
    const std::string text = Narrow(DiagStatus::FormatText(report, nullptr));
    // The line ends on both sides make this a match of the whole line, so extra words at its end
    // would fail the test.
    EXPECT_NE(text.find(std::string("\r\nSigned list: ") + row.text + "\r\n"), std::string::npos) << text;
    const std::string json = Narrow(DiagStatus::FormatJson(report, nullptr));
    EXPECT_NE(json.find(std::string(",") + row.json + ","), std::string::npos) << json;
    // Reading the standing for a report must leave the machine as it was, so no value may be
    // written.
    EXPECT_EQ(registry.Calls(FakeRegistry::Call::SetValue), 0);
  }
}

// --- the settings in effect ----------------------------------------------------------

const std::wstring kPolicyKey = GroupPolicy::kKeyPath;
// Positions in GroupPolicy's tables of value names, which hold one name per variant.
constexpr size_t kActiveX = PlayerIndex(PlayerType::ActiveX);
constexpr size_t kPlugin = PlayerIndex(PlayerType::Plugin);
constexpr size_t kPepper = PlayerIndex(PlayerType::Pepper);
namespace Value = GroupPolicy::Value;
using DiagStatus::Source;
using Name = DiagStatus::EffectiveSetting::Name;

// What the service's own loading makes of pps.cfg's bytes (ApplyServiceSettings).
struct FromConfig {
  // The state before pps.cfg is applied: flags off and the hosts the build was made with. The
  // values are matched to ServiceSettings' members by position, so a member added or moved there
  // has to be followed here.
  ServiceSettings settings{false, false, false, PLUVO_INSTALLER_HOST_W, PLUVO_DOCUMENT_HOST_W, false, std::nullopt};
  // Kept beside the settings because these cannot tell a key that is absent from one that is set
  // to false. The source of the mode depends on that difference.
  std::vector<AdminConfigEntry> entries;
};
// Takes the bytes through a real file and the service's own loading, so the tests see the same
// reading of keys and values as the service.
FromConfig ReadConfig(const std::string& bytes) {
  const std::filesystem::path path = UniqueTempPath("diag_status_effective.cfg");
  // Binary mode keeps the line ends as given. The stream is a temporary that ends with this
  // statement, so the file is written out and closed before AdminConfig opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  const AdminConfig config(path.string(), RealFileApi());
  // The file can go here because the settings and entries used below come from the object that has
  // already been constructed, not from the path.
  std::filesystem::remove(path);
  FromConfig from;
  ApplyServiceSettings(config, from.settings, TestWideFromUtf8);
  from.entries = config.Entries();
  return from;
}

// The list as the companion makes it on a machine: pps.cfg, the policy read from the
// registry's 64-bit view, the server's frequency stored in the schedule.
DiagStatus::EffectiveSettings EffectiveOf(const std::string& config, const FakeRegistry& registry) {
  const FromConfig from = ReadConfig(config);
  const DiagStatus::Schedule schedule = DiagStatus::ReadSchedule(registry, FakeClock());
  // The stored frequency is passed on only if there is one. Without that test the schedule's
  // default of one day would be listed as coming from the server.
  return DiagStatus::MakeEffectiveSettings(
      GroupPolicy::Read(registry), from.settings, from.entries,
      schedule.checkFrequencyStored ? std::optional(schedule.checkFrequency) : std::nullopt);
}

// Returns a pointer into the list, so the list must be a named object that outlives it; nullptr
// means no such setting. Without a variant it matches the settings that belong to the whole
// machine, since an empty optional equals just another empty one.
const DiagStatus::EffectiveSetting* Find(const DiagStatus::EffectiveSettings& list, Name name,
                                         std::optional<PlayerType> variant = std::nullopt) {
  for (const DiagStatus::EffectiveSetting& s : list.settings)
    if (s.name == name && s.variant == variant) return &s;
  return nullptr;
}

struct EffectiveRow {
  const char* name;
  // The bytes of pps.cfg. An empty string still makes a file, one with no entries.
  std::string config;
  // Puts the policy and the stored frequency into an empty registry before the list is made.
  std::function<void(FakeRegistry&)> arrange;
  const wchar_t* mode;
  Source modeSource;
  uint32_t days;
  Source daysSource;
  std::map<PlayerType, std::wstring> prefixes;  // set by the policy; every other variant has none
  std::map<PlayerType, bool> rollbacks;         // set by the policy; every other variant is off
  std::vector<std::wstring> ignored;            // "NAME: REASON"
};

// GoogleTest finds this by the argument's type and uses it to name the row. Without it a struct it
// cannot print would appear as raw bytes.
void PrintTo(const EffectiveRow& row, std::ostream* os) { *os << row.name; }

class DiagStatusEffective : public ::testing::TestWithParam<EffectiveRow> {};

TEST_P(DiagStatusEffective, EachSettingHasItsValueAndWhereItCameFrom) {
  const EffectiveRow& row = GetParam();
  FakeRegistry registry;
  row.arrange(registry);
  const DiagStatus::EffectiveSettings list = EffectiveOf(row.config, registry);
  // The mode and the frequency apply to the machine, the prefix and the rollback to each variant:
  // 2 + 2 * 3 = 8 settings. All are listed, whether set or not.
  ASSERT_EQ(list.settings.size(), 2 + 2 * kPlayerTypeCount);

  const DiagStatus::EffectiveSetting* mode = Find(list, Name::AutoUpdateMode);
  ASSERT_NE(mode, nullptr);
  // The value is a std::variant whose type depends on the setting: text for the mode and a prefix,
  // a number for the days, a bool for a rollback. std::get throws on another type, which fails the
  // test.
  EXPECT_EQ(std::get<std::wstring>(mode->value), row.mode);
  EXPECT_EQ(mode->source, row.modeSource);
  // The policy's value name is filled in only when the policy decided the setting; for the other
  // sources it is empty.
  EXPECT_EQ(mode->policyValue, row.modeSource == Source::GroupPolicy ? Value::kAutoUpdateMode : L"");
  const DiagStatus::EffectiveSetting* frequency = Find(list, Name::CheckFrequency);
  ASSERT_NE(frequency, nullptr);
  EXPECT_EQ(std::get<uint32_t>(frequency->value), row.days);
  EXPECT_EQ(frequency->source, row.daysSource);
  EXPECT_EQ(frequency->policyValue, row.daysSource == Source::GroupPolicy ? Value::kCheckFrequencyDays : L"");

  // Written out here, not taken from GroupPolicy's tables, so that a changed name there fails this
  // test. Administrators' policies depend on these names.
  const std::map<PlayerType, std::pair<const wchar_t*, const wchar_t*>> names = {
      {PlayerType::ActiveX, {L"TargetVersionPrefix_ActiveX", L"RollbackToTarget_ActiveX"}},
      {PlayerType::Plugin, {L"TargetVersionPrefix_Plugin", L"RollbackToTarget_Plugin"}},
      {PlayerType::Pepper, {L"TargetVersionPrefix_Pepper", L"RollbackToTarget_Pepper"}}};
  for (PlayerType type : kPlayerTypes) {
    SCOPED_TRACE(static_cast<int>(type));
    const DiagStatus::EffectiveSetting* prefix = Find(list, Name::TargetVersionPrefix, type);
    const DiagStatus::EffectiveSetting* rollback = Find(list, Name::RollbackToTarget, type);
    ASSERT_NE(prefix, nullptr);
    ASSERT_NE(rollback, nullptr);
    const auto pinned = row.prefixes.find(type);
    if (pinned == row.prefixes.end()) {
      // A variant without a pin holds no value at all, which is not the same as an empty prefix.
      EXPECT_TRUE(std::holds_alternative<std::monostate>(prefix->value));
      EXPECT_EQ(prefix->source, Source::Default);
      EXPECT_EQ(prefix->policyValue, L"");
    } else {
      EXPECT_EQ(std::get<std::wstring>(prefix->value), pinned->second);
      EXPECT_EQ(prefix->source, Source::GroupPolicy);
      EXPECT_EQ(prefix->policyValue, names.at(type).first);
    }
    // The map has three cases: absent is off by default, false is off because the policy says so,
    // and true is on. The first two have the same value, so the source has to tell them apart.
    const auto rolled = row.rollbacks.find(type);
    EXPECT_EQ(std::get<bool>(rollback->value), rolled != row.rollbacks.end() && rolled->second);
    EXPECT_EQ(rollback->source, rolled == row.rollbacks.end() ? Source::Default : Source::GroupPolicy);
    EXPECT_EQ(rollback->policyValue, rolled == row.rollbacks.end() ? L"" : names.at(type).second);
  }
  std::vector<std::wstring> ignored;
  for (const GroupPolicy::Ignored& i : list.ignored)
    ignored.push_back(i.value + L": " + GroupPolicy::ReasonText(i.reason));
  // Compares whole vectors, so the order counts as well: mode, frequency, then the prefixes by
  // variant, then the rollbacks.
  EXPECT_EQ(ignored, row.ignored);
}

// Stores the value that ReadSchedule takes as the server's frequency. No registry view is named
// here, while the policy rows name the 64-bit one.
void StoreFrequency(FakeRegistry& r, uint32_t days) {
  r.SetDword(L"SOFTWARE\\Pelmarondi\\PluvoPlayer", L"CheckFrequency", days);
}

// The rows walk down the order of sources. For the mode, the policy goes before pps.cfg and that
// before the default; for the frequency, the policy goes before the server's stored value and that
// before the default. In the policy 0 is silent, 1 is notify and 2 is disabled, while 3 is out of
// range. Where pps.cfg sets both flags, disabled wins over silent.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiagStatusEffective,
    ::testing::Values(
        EffectiveRow{
            "NothingSet", "", [](FakeRegistry&) {}, L"notify", Source::Default, 1, Source::Default, {}, {}, {}},
        // A file with only other keys leaves the mode at its default.
        EffectiveRow{"PpsCfgWithoutModeFlags",
                     "SilentAutoUpdateVerboseLogging=1\n",
                     [](FakeRegistry&) {},
                     L"notify",
                     Source::Default,
                     1,
                     Source::Default,
                     {},
                     {},
                     {}},
        EffectiveRow{"PpsCfgSilentAndTheServersFrequency",
                     "SilentAutoUpdateEnable=1\n",
                     [](FakeRegistry& r) { StoreFrequency(r, 2); },
                     L"silent",
                     Source::ConfigFile,
                     2,
                     Source::Server,
                     {},
                     {},
                     {}},
        EffectiveRow{"PpsCfgDisabledBesideSilent",
                     "SilentAutoUpdateEnable=1\nAutoUpdateDisable=1\n",
                     [](FakeRegistry&) {},
                     L"disabled",
                     Source::ConfigFile,
                     1,
                     Source::Default,
                     {},
                     {},
                     {}},
        // "SilentAutoUpdateEnable=0" is still the file deciding, not the default.
        EffectiveRow{"PpsCfgNotify",
                     "SilentAutoUpdateEnable=0\n",
                     [](FakeRegistry&) {},
                     L"notify",
                     Source::ConfigFile,
                     1,
                     Source::Default,
                     {},
                     {},
                     {}},
        // A stored frequency above the range is clamped as the schedule reads it.
        EffectiveRow{"StoredFrequencyClamped",
                     "",
                     [](FakeRegistry& r) { StoreFrequency(r, 9); },
                     L"notify",
                     Source::Default,
                     3,
                     Source::Server,
                     {},
                     {},
                     {}},
        EffectiveRow{"PolicyNotifyOverSilentPpsCfg",
                     "SilentAutoUpdateEnable=1\n",
                     [](FakeRegistry& r) {
                       // Both settings have a lower source with another value, silent in pps.cfg
                       // and 2 days from the server, so the result shows that the policy wins and
                       // does not merely fill a gap.
                       r.SetDword(kPolicyKey, Value::kAutoUpdateMode, 1, RegistryView::Bits64);
                       r.SetDword(kPolicyKey, Value::kCheckFrequencyDays, 3, RegistryView::Bits64);
                       StoreFrequency(r, 2);
                     },
                     L"notify",
                     Source::GroupPolicy,
                     3,
                     Source::GroupPolicy,
                     {},
                     {},
                     {}},
        EffectiveRow{"PolicySilentOverDisabledPpsCfg",
                     "AutoUpdateDisable=1\n",
                     [](FakeRegistry& r) { r.SetDword(kPolicyKey, Value::kAutoUpdateMode, 0, RegistryView::Bits64); },
                     L"silent",
                     Source::GroupPolicy,
                     1,
                     Source::Default,
                     {},
                     {},
                     {}},
        EffectiveRow{"PolicyDisabledWithoutPpsCfg",
                     "",
                     [](FakeRegistry& r) { r.SetDword(kPolicyKey, Value::kAutoUpdateMode, 2, RegistryView::Bits64); },
                     L"disabled",
                     Source::GroupPolicy,
                     1,
                     Source::Default,
                     {},
                     {},
                     {}},
        EffectiveRow{"PinsAndRollbackSwitches",
                     "",
                     [](FakeRegistry& r) {
                       r.SetString(kPolicyKey, Value::kTargetPrefix[kPlugin], L"11.2", RegistryView::Bits64);
                       r.SetString(kPolicyKey, Value::kTargetPrefix[kPepper], L"32", RegistryView::Bits64);
                       // Plugin has both a pin and the switch. Pepper has a pin without the
                       // switch, and ActiveX the switch without a pin, so the two are read
                       // independently.
                       r.SetDword(kPolicyKey, Value::kRollback[kPlugin], 1, RegistryView::Bits64);
                       // An explicit 0 has the same effect as no value, but the list must name the
                       // policy as its source.
                       r.SetDword(kPolicyKey, Value::kRollback[kActiveX], 0, RegistryView::Bits64);
                     },
                     L"notify",
                     Source::Default,
                     1,
                     Source::Default,
                     {{PlayerType::Plugin, L"11.2"}, {PlayerType::Pepper, L"32"}},
                     {{PlayerType::Plugin, true}, {PlayerType::ActiveX, false}},
                     {}},
        // Ignored values count for nothing: the next source down decides, and each is
        // listed with why.
        EffectiveRow{"IgnoredValuesFallThrough",
                     "SilentAutoUpdateEnable=1\n",
                     [](FakeRegistry& r) {
                       r.SetDword(kPolicyKey, Value::kAutoUpdateMode, 3, RegistryView::Bits64);
                       // The right number in the wrong registry type is ignored, not converted.
                       // The server's value below is also 2, so it is the expected source that
                       // shows which of the two was used.
                       r.SetString(kPolicyKey, Value::kCheckFrequencyDays, L"2", RegistryView::Bits64);
                       // A prefix may not end in a dot. This one and the empty one below are both
                       // ignored, but with different reasons.
                       r.SetString(kPolicyKey, Value::kTargetPrefix[kActiveX], L"11.20.", RegistryView::Bits64);
                       r.SetString(kPolicyKey, Value::kTargetPrefix[kPepper], L"", RegistryView::Bits64);
                       // The switch takes 0 or 1. A 2 is not read as true but ignored, and the
                       // rollback stays off by default.
                       r.SetDword(kPolicyKey, Value::kRollback[kPepper], 2, RegistryView::Bits64);
                       StoreFrequency(r, 2);
                     },
                     L"silent",
                     Source::ConfigFile,
                     2,
                     Source::Server,
                     {},
                     {},
                     {L"AutoUpdateMode: out of range", L"CheckFrequencyDays: wrong type",
                      L"TargetVersionPrefix_ActiveX: malformed prefix", L"TargetVersionPrefix_Pepper: empty",
                      L"RollbackToTarget_Pepper: out of range"}},
        // The policy key through the 32-bit view only is no policy: it is read through the
        // 64-bit view.
        EffectiveRow{"PolicyIn32BitViewOnly",
                     "SilentAutoUpdateEnable=1\n",
                     [](FakeRegistry& r) { r.SetDword(kPolicyKey, Value::kAutoUpdateMode, 2, RegistryView::Bits32); },
                     L"silent",
                     Source::ConfigFile,
                     1,
                     Source::Default,
                     {},
                     {},
                     {}}),
    [](const ::testing::TestParamInfo<EffectiveRow>& info) { return std::string(info.param.name); });

// The list in text and JSON, each line and member as an administrator and a tool read it.
TEST(DiagStatusEffectiveOutput, TextAndJsonNameTheValueAndItsSource) {
  FakeRegistry registry;
  registry.SetDword(kPolicyKey, Value::kAutoUpdateMode, 1, RegistryView::Bits64);
  // 0 days is out of range, so the same run shows an ignored value in the policy's part of the
  // report and the server's 2 days in effect below it.
  registry.SetDword(kPolicyKey, Value::kCheckFrequencyDays, 0, RegistryView::Bits64);
  registry.SetString(kPolicyKey, Value::kTargetPrefix[kPlugin], L"11.2", RegistryView::Bits64);
  registry.SetDword(kPolicyKey, Value::kRollback[kPlugin], 1, RegistryView::Bits64);
  StoreFrequency(registry, 2);
  DiagStatus::Report report;
  report.effective = EffectiveOf("SilentAutoUpdateEnable=1\n", registry);
  const std::string text = Narrow(DiagStatus::FormatText(report, nullptr));
  // One search for the whole block, so the order of the lines matters and nothing may stand
  // between them. The ignored values come before the settings that resulted.
  EXPECT_NE(text.find("\r\nGroup Policy: HKLM\\SOFTWARE\\Policies\\Velmo\\PluvoPlayerUpdate\r\n"
                      "  ignored: CheckFrequencyDays (out of range)\r\n"
                      "Settings in effect:\r\n"
                      "  Auto-update mode: notify (from Group Policy AutoUpdateMode)\r\n"
                      "  Check frequency: 2 day(s) (from the server)\r\n"
                      "  ActiveX target version prefix: none (from the default)\r\n"
                      "  ActiveX rollback to target: off (from the default)\r\n"
                      "  Plugin target version prefix: 11.2 (from Group Policy TargetVersionPrefix_Plugin)\r\n"
                      "  Plugin rollback to target: on (from Group Policy RollbackToTarget_Plugin)\r\n"
                      "  Pepper target version prefix: none (from the default)\r\n"
                      "  Pepper rollback to target: off (from the default)\r\n"),
            std::string::npos)
      << text;
  const std::string json = Narrow(DiagStatus::FormatJson(report, nullptr));
  // Values keep their JSON types: the mode is a string, the days a number, the rollback a bool and
  // a missing prefix null. policyValue is null unless the policy decided. The empty "mode" at the
  // start is the report's own field, which this test does not fill.
  EXPECT_NE(
      json.find(
          "{\"mode\":\"\",\"effective\":{\"policyKey\":true,\"settings\":["
          "{\"setting\":\"autoUpdateMode\",\"variant\":null,\"value\":\"notify\",\"source\":\"group-policy\","
          "\"policyValue\":\"AutoUpdateMode\"},"
          "{\"setting\":\"checkFrequencyDays\",\"variant\":null,\"value\":2,\"source\":\"server\",\"policyValue\":null}"
          ","
          "{\"setting\":\"targetVersionPrefix\",\"variant\":\"ActiveX\",\"value\":null,\"source\":\"default\","
          "\"policyValue\":null},"
          "{\"setting\":\"rollbackToTarget\",\"variant\":\"ActiveX\",\"value\":false,\"source\":\"default\","
          "\"policyValue\":null},"
          "{\"setting\":\"targetVersionPrefix\",\"variant\":\"Plugin\",\"value\":\"11.2\",\"source\":\"group-policy\","
          "\"policyValue\":\"TargetVersionPrefix_Plugin\"},"
          "{\"setting\":\"rollbackToTarget\",\"variant\":\"Plugin\",\"value\":true,\"source\":\"group-policy\","
          "\"policyValue\":\"RollbackToTarget_Plugin\"},"
          "{\"setting\":\"targetVersionPrefix\",\"variant\":\"Pepper\",\"value\":null,\"source\":\"default\","
          "\"policyValue\":null},"
          "{\"setting\":\"rollbackToTarget\",\"variant\":\"Pepper\",\"value\":false,\"source\":\"default\","
          "\"policyValue\":null}],"
          "\"ignored\":[{\"policyValue\":\"CheckFrequencyDays\",\"reason\":\"out of range\"}]},"),
      std::string::npos)
      << json;

  // Without the key: said so, and JSON says it too.
  report.effective = EffectiveOf("SilentAutoUpdateEnable=1\n", FakeRegistry());
  // With no policy key the mode falls back to the silent of pps.cfg. The text must say that the
  // key is missing, so that this is not mistaken for a key without usable values.
  EXPECT_NE(Narrow(DiagStatus::FormatText(report, nullptr))
                .find("\r\nGroup Policy: HKLM\\SOFTWARE\\Policies\\Velmo\\PluvoPlayerUpdate (no such key: nothing is "
                      "set by policy)\r\nSettings in effect:\r\n  Auto-update mode: silent (from pps.cfg)\r\n"),
            std::string::npos);
  EXPECT_NE(Narrow(DiagStatus::FormatJson(report, nullptr)).find("\"effective\":{\"policyKey\":false,"),
            std::string::npos);
}

// The policy's frequency decides when the next check is due, as in the service's cycle;
// the server's stays shown as stored.
TEST(DiagStatusSchedule, ThePolicysFrequencyDecidesTheNextCheck) {
  // One day in file time units of 100 nanoseconds.
  constexpr uint64_t kDay = 864000000000ull;
  const uint64_t last = 133544415030000000ull;  // 2024-03-09 07:05:03 UTC
  FakeRegistry registry;
  registry.SetQword(L"SOFTWARE\\Pelmarondi\\PluvoPlayer", L"LastUpdateCheck", last);
  StoreFrequency(registry, 1);
  // Two days lie between the frequencies of the two rows: past the server's one day and short of
  // the policy's three. The same clock therefore gives a different answer in each row.
  const FakeClock clock(last + 2 * kDay);  // two days on: due by the server's one day
  const struct Row {
    const char* name;
    std::optional<uint32_t> policyDays;
    bool due;
    uint64_t next;
    const char* line;
    // checkFrequency stays at the stored 1 in both rows, and the policy's number has a member of
    // its own, so a reader of the JSON can see both.
    const char* json;
  } rows[] = {
      {"the server's", std::nullopt, true, last + kDay, "Check frequency: 1 day(s)\r\n",
       "\"checkFrequency\":1,\"policyCheckFrequency\":null,"},
      {"the policy's", 3, false, last + 3 * kDay,
       "Check frequency: 3 day(s) (Group Policy CheckFrequencyDays; the server's: 1 day(s))\r\n",
       "\"checkFrequency\":1,\"policyCheckFrequency\":3,"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DiagStatus::Report report;
    report.schedule = DiagStatus::ReadSchedule(registry, clock, row.policyDays);
    EXPECT_EQ(report.schedule.checkDue, row.due);
    // Holds the report to the rule in UpdateState, given the same registry, clock and policy. If
    // the two drifted apart, the companion would announce a check at another time than UpdateState
    // allows.
    EXPECT_EQ(report.schedule.checkDue, UpdateState::IsCheckDue(registry, clock, row.policyDays));
    // Counted from the last check, not from now: the first row's time is already a day past, the
    // second's a day ahead.
    EXPECT_EQ(report.schedule.nextCheckDue, row.next);
    const std::string text = Narrow(DiagStatus::FormatText(report, nullptr));
    EXPECT_NE(text.find(row.line), std::string::npos) << text;
    const std::string json = Narrow(DiagStatus::FormatJson(report, nullptr));
    EXPECT_NE(json.find(row.json), std::string::npos) << json;
  }
}

TEST(DiagText, IsoTimesCarryTheirOffset) {
  const Clock::Time utc{2024, 3, 9, 7, 5, 3, 42};
  EXPECT_EQ(DiagText::IsoUtc(utc), L"2024-03-09T07:05:03Z");
  // The flag adds the milliseconds with three digits, so 42 becomes .042. Without it they are
  // dropped.
  EXPECT_EQ(DiagText::IsoUtc(utc, true), L"2024-03-09T07:05:03.042Z");
  EXPECT_EQ(DiagText::IsoLocal(Clock::Time{2024, 3, 9, 12, 35, 3, 42}, utc, true), L"2024-03-09T12:35:03.042+05:30");
  // The local date is a day earlier, so the offset has to come from the whole times: 23:05 to
  // 07:05 the next day is 8 hours, hence -08:00. The two also differ by 42 milliseconds, which
  // must not shift the offset by a minute.
  EXPECT_EQ(DiagText::IsoLocal(Clock::Time{2024, 3, 8, 23, 5, 3, 0}, utc), L"2024-03-08T23:05:03-08:00");
  // A local time equal to UTC is still written as an offset, +00:00, and not as the Z that marks
  // the UTC form.
  EXPECT_EQ(DiagText::IsoLocal(utc, utc), L"2024-03-09T07:05:03+00:00");
}

}  // namespace
