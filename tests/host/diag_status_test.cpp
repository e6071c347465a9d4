// The companion's status report: what it says about pps.cfg, and its times in text and
// JSON.
#include "tools/diag/status.h"

#include <gtest/gtest.h>

#include <functional>

#include "fakes/fake_registry.h"
#include "tools/diag/diag_text.h"

namespace {

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

struct ConfigRow {
  const char* name;
  std::optional<std::string> bytes;
  const wchar_t* readError;
  std::vector<const wchar_t*> problems;  // each a part of one problem, in order
};

class DiagStatusConfig : public ::testing::TestWithParam<ConfigRow> {};

TEST_P(DiagStatusConfig, SaysWhatTheServiceWouldNotTakeAsMeant) {
  const ConfigRow& row = GetParam();
  const std::vector<std::wstring> problems = DiagStatus::ConfigProblems(row.bytes, row.readError);
  std::string all;
  for (const std::wstring& p : problems) all += Narrow(p) + "\n";
  ASSERT_EQ(problems.size(), row.problems.size()) << all;
  for (size_t i = 0; i < problems.size(); ++i) EXPECT_NE(problems[i].find(row.problems[i]), std::wstring::npos) << all;
}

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
  return DiagText::TimeOfFileTime(*DiagText::FileTimeOf(utc) + (5 * 60 + 30) * 60 * 10000000ull);
}

TEST(DiagStatusTimes, NeverForAnEmptyScheduleAndIsoTimesWithTheirZone) {
  DiagStatus::Report report;
  report.schedule.checkDue = true;
  for (const std::optional<uint64_t> never : {std::optional<uint64_t>(), std::optional<uint64_t>(0)}) {
    report.schedule.lastUpdateCheck = never;
    report.schedule.nextCheckDue = 864000000000ull;  // a day after 1601-01-01
    const std::string text = Narrow(DiagStatus::FormatText(report, Kolkata));
    EXPECT_NE(text.find("Last check: never"), std::string::npos) << text;
    EXPECT_NE(text.find("Next check: due now (never checked)"), std::string::npos) << text;
    const std::string json = Narrow(DiagStatus::FormatJson(report, Kolkata));
    EXPECT_NE(json.find("\"lastUpdateCheck\":null,"), std::string::npos) << json;
    EXPECT_NE(json.find("\"nextCheckDue\":null}"), std::string::npos) << json;
    EXPECT_EQ(text.find("1601"), std::string::npos) << text;
    EXPECT_EQ(json.find("1601"), std::string::npos) << json;
  }
  // 2024-03-09 07:05:03 UTC, every 2 days.
  report.schedule.lastUpdateCheck = 133544415030000000ull;
  report.schedule.nextCheckDue = 133544415030000000ull + 2 * 864000000000ull;
  report.schedule.checkDue = false;
  std::string text = Narrow(DiagStatus::FormatText(report, Kolkata));
  EXPECT_NE(text.find("Last check: 2024-03-09 12:35:03 (2024-03-09 07:05:03 UTC)"), std::string::npos) << text;
  EXPECT_NE(text.find("Next check: due after 2024-03-11 12:35:03 (2024-03-11 07:05:03 UTC)"), std::string::npos);
  std::string json = Narrow(DiagStatus::FormatJson(report, Kolkata));
  EXPECT_NE(
      json.find("\"lastUpdateCheck\":\"2024-03-09T07:05:03Z\",\"lastUpdateCheckLocal\":\"2024-03-09T12:35:03+05:30\""),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("\"nextCheckDue\":\"2024-03-11T07:05:03Z\",\"nextCheckDueLocal\":\"2024-03-11T12:35:03+05:30\""),
            std::string::npos)
      << json;
  // Without local time: UTC only.
  json = Narrow(DiagStatus::FormatJson(report, nullptr));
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
  const std::wstring stateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
  const struct Row {
    const char* name;
    bool requiredByBuild;
    std::function<void(FakeRegistry&)> arrange;
    const char* text;  // the line after "Signed list: "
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
    FakeRegistry registry;
    row.arrange(registry);
    ServiceSettings settings;
    settings.manifestRequired = row.requiredByBuild;
    DiagStatus::Report report;
    report.manifest = DiagStatus::ReadManifestStanding(settings, registry);
    const std::string text = Narrow(DiagStatus::FormatText(report, nullptr));
    EXPECT_NE(text.find(std::string("\r\nSigned list: ") + row.text + "\r\n"), std::string::npos) << text;
    const std::string json = Narrow(DiagStatus::FormatJson(report, nullptr));
    EXPECT_NE(json.find(std::string(",") + row.json + ","), std::string::npos) << json;
    EXPECT_EQ(registry.Calls(FakeRegistry::Call::SetValue), 0);
  }
}

TEST(DiagText, IsoTimesCarryTheirOffset) {
  const Clock::Time utc{2024, 3, 9, 7, 5, 3, 42};
  EXPECT_EQ(DiagText::IsoUtc(utc), L"2024-03-09T07:05:03Z");
  EXPECT_EQ(DiagText::IsoUtc(utc, true), L"2024-03-09T07:05:03.042Z");
  EXPECT_EQ(DiagText::IsoLocal(Clock::Time{2024, 3, 9, 12, 35, 3, 42}, utc, true), L"2024-03-09T12:35:03.042+05:30");
  EXPECT_EQ(DiagText::IsoLocal(Clock::Time{2024, 3, 8, 23, 5, 3, 0}, utc), L"2024-03-08T23:05:03-08:00");
  EXPECT_EQ(DiagText::IsoLocal(utc, utc), L"2024-03-09T07:05:03+00:00");
}

}  // namespace
