#include "update/cycle_events.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/auto_update_mode.h"

namespace CycleEvents {
// How gtest shows a report.
void PrintTo(const Report& report, std::ostream* out) {
  const char* kinds[] = {"CycleError", "InstallerStarted", "NotifyMode", "RollbackByPolicy"};
  *out << kinds[static_cast<int>(report.kind)] << "{" << report.code << ", " << ::testing::PrintToString(report.text)
       << ", " << ::testing::PrintToString(report.variant) << ", " << ::testing::PrintToString(report.from) << ", "
       << ::testing::PrintToString(report.to) << "}";
}
}  // namespace CycleEvents

namespace {

using CycleEvents::EventReports;
using CycleEvents::Kind;
using CycleEvents::LogEntry;
using CycleEvents::Report;
using UpdateCycle::Decision;

Report Error(int code, const std::wstring& text) {
  Report report;
  report.code = code;
  report.text = text;
  return report;
}

Report Launch(Kind kind, const std::wstring& variant, const std::wstring& from, const std::wstring& to) {
  Report report;
  report.kind = kind;
  report.variant = variant;
  report.from = from;
  report.to = to;
  return report;
}

Report Notify() {
  Report report;
  report.kind = Kind::NotifyMode;
  return report;
}

UpdateCycle::Launched Launched(PlayerType type, const std::wstring& from, bool rollback) {
  UpdateCycle::Launched launched;
  launched.type = type;
  launched.installedVersion = from;
  launched.rollback = rollback;
  launched.installerStarting = true;
  return launched;
}

// An offer of a version a document gave as numbers: its text is empty, as is the launch's.
UpdateCycle::Offer Offer(PlayerType type, uint32_t minor, uint32_t buildMajor, uint32_t buildMinor) {
  UpdateCycle::Offer offer;
  offer.type = type;
  offer.serverVersion.major = 11;
  offer.serverVersion.minor = minor;
  offer.serverVersion.buildMajor = buildMajor;
  offer.serverVersion.buildMinor = buildMinor;
  return offer;
}

// The offers of a cycle that compared every variant: the launched one's is found by its type.
const std::vector<UpdateCycle::Offer> kOffers = {Offer(PlayerType::ActiveX, 2, 202, 233),
                                                 Offer(PlayerType::Plugin, 2, 202, 235),
                                                 Offer(PlayerType::Pepper, 3, 0, 1)};

// Each decision with the entries such a cycle logs, and what is reported of it: the
// error entries in order, then the decision's own report.
TEST(CycleEvents, EachDecisionReportsItsErrorEntriesThenWhatItDid) {
  struct Row {
    const char* name;
    Decision decision;
    std::optional<UpdateCycle::Launched> launched;
    std::optional<int> modeWritten;
    std::vector<LogEntry> entries;
    EventReports expected;
  };
  const std::vector<LogEntry> quiet = {{LogLevel::Info, L"1608"}, {LogLevel::Info, L"1612"}};
  const Row rows[] = {
      {"mode not silent", Decision::ModeNotSilent, std::nullopt, std::nullopt, quiet, {}},
      {"not due", Decision::NotDue, std::nullopt, std::nullopt, quiet, {}},
      {"nothing to update: warnings are not reported",
       Decision::NothingToUpdate,
       std::nullopt,
       std::nullopt,
       {{LogLevel::Info, L"1608"}, {LogLevel::Warning, L"1403 12029"}, {LogLevel::Info, L"1612"}},
       {}},
      {"manifest refused",
       Decision::ManifestRefused,
       std::nullopt,
       std::nullopt,
       {{LogLevel::Info, L"1608"}, {LogLevel::Error, L"1470 -2146893818"}, {LogLevel::Info, L"1612"}},
       {Error(1470, L"-2146893818")}},
      {"current major failed: two errors in the order logged",
       Decision::CurrentMajorFailed,
       std::nullopt,
       std::nullopt,
       {{LogLevel::Error, L"1403 12029"}, {LogLevel::Warning, L"1404"}, {LogLevel::Error, L"1217 /pub/a b.xml"}},
       {Error(1403, L"12029"), Error(1217, L"/pub/a b.xml")}},
      {"installer started",
       Decision::InstallerStarted,
       Launched(PlayerType::Plugin, L"11.1.0.0", false),
       std::nullopt,
       {{LogLevel::Info, L"1608"}, {LogLevel::Info, L"1610"}, {LogLevel::Info, L"1612"}},
       {Launch(Kind::InstallerStarted, L"Plugin", L"11.1.0.0", L"11.2.202.235")}},
      {"installer started after an error of another variant's document",
       Decision::InstallerStarted,
       Launched(PlayerType::Pepper, L"11.2.202.228", false),
       std::nullopt,
       {{LogLevel::Error, L"1210 /pub/pluvoplayer/update/current/sau/11/xml/version.xml"}, {LogLevel::Info, L"1621"}},
       {Error(1210, L"/pub/pluvoplayer/update/current/sau/11/xml/version.xml"),
        Launch(Kind::InstallerStarted, L"Pepper", L"11.2.202.228", L"11.3.0.1")}},
      {"rollback by policy instead of installer started",
       Decision::InstallerStarted,
       Launched(PlayerType::ActiveX, L"11.3.0.1", true),
       std::nullopt,
       {{LogLevel::Info, L"1609"}},
       {Launch(Kind::RollbackByPolicy, L"ActiveX", L"11.3.0.1", L"11.2.202.233")}},
      {"installer failed: its errors, no start",
       Decision::InstallerFailed,
       Launched(PlayerType::Plugin, L"11.1.0.0", false),
       std::nullopt,
       {{LogLevel::Error, L"1217 -2146881269"}, {LogLevel::Error, L"1300 -2146881269"}},
       {Error(1217, L"-2146881269"), Error(1300, L"-2146881269")}},
      {"installer failed on a rollback: no rollback is reported",
       Decision::InstallerFailed,
       Launched(PlayerType::ActiveX, L"11.3.0.1", true),
       std::nullopt,
       {{LogLevel::Error, L"1234 2"}},
       {Error(1234, L"2")}},
      {"attempt limit: its error, then notify mode",
       Decision::AttemptLimit,
       std::nullopt,
       static_cast<int>(AutoUpdateMode::Notify),
       {{LogLevel::Info, L"1608"}, {LogLevel::Error, L"1301"}, {LogLevel::Info, L"1612"}},
       {Error(1301, L""), Notify()}},
      {"attempt limit without a mode written",
       Decision::AttemptLimit,
       std::nullopt,
       std::nullopt,
       {{LogLevel::Error, L"1301"}},
       {Error(1301, L"")}},
      {"a mode written other than notify is not notify mode",
       Decision::AttemptLimit,
       std::nullopt,
       static_cast<int>(AutoUpdateMode::Disable),
       {},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateCycle::Outcome outcome;
    outcome.decision = row.decision;
    outcome.launched = row.launched;
    outcome.modeWritten = row.modeWritten;
    outcome.offers = kOffers;
    EXPECT_EQ(CycleEvents::Of(outcome, row.entries), row.expected);
  }
}

// A cycle that logs more errors than are reported keeps the first ones, and the
// decision's report comes after them all the same.
TEST(CycleEvents, ErrorsPastTheBoundAreLeftOutButTheStartIsStillReported) {
  std::vector<LogEntry> entries;
  EventReports expected;
  for (int i = 0; i < static_cast<int>(CycleEvents::kMaxErrorReports) + 3; ++i) {
    entries.push_back({LogLevel::Error, L"1403 " + std::to_wstring(i)});
    if (i < static_cast<int>(CycleEvents::kMaxErrorReports)) expected.push_back(Error(1403, std::to_wstring(i)));
  }
  UpdateCycle::Outcome outcome;
  outcome.decision = Decision::InstallerStarted;
  outcome.launched = Launched(PlayerType::Plugin, L"11.1.0.0", false);
  outcome.offers = kOffers;
  expected.push_back(Launch(Kind::InstallerStarted, L"Plugin", L"11.1.0.0", L"11.2.202.235"));
  EXPECT_EQ(CycleEvents::Of(outcome, entries), expected);

  // Exactly at the bound nothing is left out.
  entries.resize(CycleEvents::kMaxErrorReports);
  expected.pop_back();
  outcome.decision = Decision::CurrentMajorFailed;
  EXPECT_EQ(CycleEvents::Of(outcome, entries), expected);
}

// The split of a message into the code and the text of event 1000, at the edges of what
// counts as a leading code.
TEST(CycleEvents, SplitTakesTheLeadingCodeAndKeepsAnyOtherMessageWhole) {
  struct Row {
    const wchar_t* message;
    int code;
    const wchar_t* text;
  };
  const Row rows[] = {
      {L"1300 1638", 1300, L"1638"},
      {L"1301", 1301, L""},
      {L"1403 ", 1403, L""},
      {L"1202 11.2.202.100 11.2.202.228", 1202, L"11.2.202.100 11.2.202.228"},
      {L"1217  two blanks", 1217, L" two blanks"},
      {L"1300 -2146881269", 1300, L"-2146881269"},
      {L"2147483647 x", INT_MAX, L"x"},
      {L"0", 0, L""},
      // Not a leading code: kept whole, code 0.
      {L"", 0, L""},
      {L"abc", 0, L"abc"},
      {L" 1300", 0, L" 1300"},
      {L"-5 x", 0, L"-5 x"},
      {L"12a b", 0, L"12a b"},
      {L"1300\t1638", 0, L"1300\t1638"},
      {L"2147483648 x", 0, L"2147483648 x"},
      {L"99999999999999999999999", 0, L"99999999999999999999999"},
  };
  for (const Row& row : rows) {
    const CycleEvents::CodeAndText split = CycleEvents::Split(row.message);
    EXPECT_EQ(split.code, row.code) << testing::PrintToString(std::wstring(row.message));
    EXPECT_EQ(split.text, row.text) << testing::PrintToString(std::wstring(row.message));
  }
}

}  // namespace
