// Group Policy end to end: policy values written with reg.exe into the 64-bit view, as an
// administrator's tools write them, then one run of the real installed service as the
// hourly task starts it, against the local update server's tree of generations 11 and 10.
// Each row is read back from the service's log (the settings' policy entries and the
// cycle's decision entries), the server's request log, what the test installer recorded
// and the schedule state.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "config/group_policy.h"
#include "server/player_type.h"
#include "support/cycle_fixture.h"
#include "support/policy_key.h"
#include "support/wine_support.h"

namespace {

using test::RegView;
using Entries = test::ServiceCycleTest::Entries;
namespace V = GroupPolicy::Value;
constexpr size_t kPlugin = PlayerIndex(PlayerType::Plugin);

const std::string kSau = "/pub/pluvoplayer/update/current/sau/";
const std::string kManifest = kSau + "manifest.p7m";  // the server publishes none
const std::string kCurrentMajor = kSau + "currentmajor.xml";
const std::string kVersion11 = kSau + "11/xml/version.xml";
const std::string kPatch11 = kSau + "11/xml/patch.xml";
const std::string kPackage11 = kSau + "11/install/install_all_win_pl_sgn.z";
const std::string kVersion10 = kSau + "10/xml/version.xml";
const std::string kPatch10 = kSau + "10/xml/patch.xml";
const std::string kPackage10 = kSau + "10/install/install_all_win_pl_sgn.z";

// The test installer's version lines: generation 11's package carries 11.2.202.100
// (older than the 11.2.202.233 offered), generation 10's 10.3.183.90 (the one offered).
const char* const kInstaller11 = "11,2,202,100";
const char* const kInstaller10 = "10,3,183,90";

// File time units in 36 hours: a check that long ago is due after one day, not after three.
constexpr uint64_t kThirtySixHours = 36ull * 3600 * 10000000;

struct PolicyValue {
  const wchar_t* name;
  const wchar_t* type;
  const wchar_t* data;
};

// LastUpdateCheck after the run: as it was before (none, or the one written), or now.
enum class Schedule { Untouched, MovedOn };

struct Row {
  const char* name;
  std::vector<PolicyValue> policy;  // none: no policy key at all
  bool silentPpsCfg;                // pps.cfg's mode: silent, or notify
  const wchar_t* installed;         // the Plugin's version
  bool checkedLately;               // stored: CheckFrequency 3, LastUpdateCheck 36 hours ago
  Entries policyEntries;            // the run's 1641 and 1480 entries, in order
  Entries decisions;                // the cycle's entries of kDecisionCodes, in order
  std::vector<std::string> requested;
  const char* installerVersion;  // the started installer's version line; nullptr: none started
  Schedule schedule;
  std::optional<std::string> frequency;  // CheckFrequency afterwards, as reg.exe prints it
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// What a request list of a due check starts with.
std::vector<std::string> Checked(std::vector<std::string> documents) {
  documents.insert(documents.begin(), {kManifest, kCurrentMajor});
  return documents;
}

// The codes of the cycle's decisions about the Plugin: update needed, too old, held back
// by the rollout, held by or above the target, rollback, installer refused as older or
// not under the target, each variant's start and the Plugin's failure.
const wchar_t* const kDecisionCodes[] = {L"1632", L"1633", L"1634", L"1642", L"1643", L"1644",
                                         L"1202", L"1204", L"1609", L"1610", L"1621", L"1300"};

// The code of a log entry ("[info] 1642 11.1 ..." gives "1642").
std::wstring CodeOf(const std::wstring& entry) {
  const size_t start = entry.find(L"] ");
  if (start == std::wstring::npos) return L"";
  const size_t end = entry.find(L' ', start + 2);
  return entry.substr(start + 2, end == std::wstring::npos ? std::wstring::npos : end - start - 2);
}

Entries WithCodes(const Entries& log, std::initializer_list<const wchar_t*> codes) {
  Entries kept;
  for (const std::wstring& entry : log)
    if (std::find(codes.begin(), codes.end(), CodeOf(entry)) != codes.end()) kept.push_back(entry);
  return kept;
}

// The cycle's decision entries, each once: the cycle asks a variant's record whether it
// needs updating at each step (documents, patch, launch), and the record logs its answer
// each time, so an entry repeated right after itself is the one decision.
Entries Decisions(const Entries& cycle) {
  Entries kept;
  for (const std::wstring& entry : cycle) {
    if (std::find(std::begin(kDecisionCodes), std::end(kDecisionCodes), CodeOf(entry)) == std::end(kDecisionCodes))
      continue;
    if (kept.empty() || kept.back() != entry) kept.push_back(entry);
  }
  return kept;
}

std::string Describe(const Entries& log) {
  std::wstring all;
  for (const std::wstring& entry : log) all += entry + L"\n";
  return test::Narrow(all);
}

const Row kRows[] = {
    // The modes over pps.cfg, and pps.cfg alone.
    {"PpsCfgAloneSilent",
     {},
     true,
     L"11.1.0.0",
     false,
     {},
     {L"[info] 1632", L"[info] 1610"},
     Checked({kVersion11, kPatch11, kPackage11}),
     kInstaller11,
     Schedule::Untouched,
     std::nullopt},
    {"PpsCfgAloneNotify", {}, false, L"11.1.0.0", false, {}, {}, {}, nullptr, Schedule::Untouched, std::nullopt},
    {"SilentByPolicyOverANotifyPpsCfg",
     {{V::kAutoUpdateMode, L"REG_DWORD", L"0"}},
     false,
     L"11.1.0.0",
     false,
     {L"[info] 1641 0"},
     {L"[info] 1632", L"[info] 1610"},
     Checked({kVersion11, kPatch11, kPackage11}),
     kInstaller11,
     Schedule::Untouched,
     std::nullopt},
    {"NotifyByPolicyOverASilentPpsCfg",
     {{V::kAutoUpdateMode, L"REG_DWORD", L"1"}},
     true,
     L"11.1.0.0",
     false,
     {L"[info] 1641 1"},
     {},
     {},
     nullptr,
     Schedule::Untouched,
     std::nullopt},
    {"DisabledByPolicyOverASilentPpsCfg",
     {{V::kAutoUpdateMode, L"REG_DWORD", L"2"}},
     true,
     L"11.1.0.0",
     false,
     {L"[info] 1641 2"},
     {},
     {},
     nullptr,
     Schedule::Untouched,
     std::nullopt},

    // The check frequency: the policy's replaces the stored one the server sent, and the
    // server's is stored again after the check.
    {"StoredFrequencyOfThreeDaysIsNotDueAfter36Hours",
     {},
     true,
     L"11.2.202.233",
     true,
     {},
     {},
     {},
     nullptr,
     Schedule::Untouched,
     "0x3"},
    {"PolicyFrequencyOfOneDayMakesTheCheckDue",
     {{V::kCheckFrequencyDays, L"REG_DWORD", L"1"}},
     true,
     L"11.2.202.233",
     true,
     {},
     {},
     Checked({kVersion11}),
     nullptr,
     Schedule::MovedOn,
     "0x2"},

    // Pins: the offer of 11.2.202.233 held back by another minor, taken under its own, and a
    // generation's prefix reading that generation's directory (9 is two generations
    // behind 11: without the pin it reads 11's, the row after).
    {"PinToAnotherMinorHoldsTheOfferBack",
     {{V::kTargetPrefix[kPlugin], L"REG_SZ", L"11.1"}},
     true,
     L"11.1.0.0",
     false,
     {},
     {L"[info] 1642 11.1 11.2.202.233"},
     Checked({kVersion11}),
     nullptr,
     Schedule::MovedOn,
     "0x2"},
    {"PinToTheOffersMinorTakesIt",
     {{V::kTargetPrefix[kPlugin], L"REG_SZ", L"11.2"}},
     true,
     L"11.1.0.0",
     false,
     {},
     {L"[info] 1632", L"[info] 1610"},
     Checked({kVersion11, kPatch11, kPackage11}),
     kInstaller11,
     Schedule::Untouched,
     std::nullopt},
    {"PinToAGenerationReadsItsDirectory",
     {{V::kTargetPrefix[kPlugin], L"REG_SZ", L"10"}},
     true,
     L"9.0.280.0",
     false,
     {},
     {L"[info] 1632", L"[info] 1610"},
     Checked({kVersion10, kPatch10, kPackage10}),
     kInstaller10,
     Schedule::Untouched,
     std::nullopt},
    {"TwoGenerationsBehindWithoutAPinReadsTheCurrentOne",
     {},
     true,
     L"9.0.280.0",
     false,
     {},
     {L"[info] 1632", L"[info] 1610"},
     Checked({kVersion11, kPatch11, kPackage11}),
     kInstaller11,
     Schedule::Untouched,
     std::nullopt},

    // Rollback: above the target, the target's full installer with the switch, nothing
    // without it; an installer that does not carry a version under the target is refused.
    {"RollbackWithTheSwitchStartsTheTargetsInstaller",
     {{V::kTargetPrefix[kPlugin], L"REG_SZ", L"10"}, {V::kRollback[kPlugin], L"REG_DWORD", L"1"}},
     true,
     L"11.2.202.228",
     false,
     {},
     {L"[info] 1644 10 11.2.202.228 10.3.183.90", L"[info] 1610"},
     Checked({kVersion10, kPackage10}),
     kInstaller10,
     Schedule::Untouched,
     std::nullopt},
    {"RollbackWithoutTheSwitchStartsNothing",
     {{V::kTargetPrefix[kPlugin], L"REG_SZ", L"10"}},
     true,
     L"11.2.202.228",
     false,
     {},
     {L"[info] 1643 10 11.2.202.228"},
     Checked({kVersion10}),
     nullptr,
     Schedule::MovedOn,
     "0x2"},
    {"RollbackSwitchedOffStartsNothing",
     {{V::kTargetPrefix[kPlugin], L"REG_SZ", L"10"}, {V::kRollback[kPlugin], L"REG_DWORD", L"0"}},
     true,
     L"11.2.202.228",
     false,
     {},
     {L"[info] 1643 10 11.2.202.228"},
     Checked({kVersion10}),
     nullptr,
     Schedule::MovedOn,
     "0x2"},
    {"RollbackRefusesAnInstallerNotUnderTheTarget",
     {{V::kTargetPrefix[kPlugin], L"REG_SZ", L"11.2.202.233"}, {V::kRollback[kPlugin], L"REG_DWORD", L"1"}},
     true,
     L"11.3.0.1",
     false,
     {},
     {L"[info] 1644 11.2.202.233 11.3.0.1 11.2.202.233", L"[error] 1204 11.2.202.100 11.2.202.233",
      L"[error] 1300 1638"},
     Checked({kVersion11, kPackage11}),
     nullptr,
     Schedule::MovedOn,
     "0x2"},

    // Values the service ignores, with a warning naming each: everything goes on as
    // without them, and a value beside them still applies.
    {"ModeOfTheWrongTypeLeavesPpsCfgsSilentMode",
     {{V::kAutoUpdateMode, L"REG_SZ", L"1"}},
     true,
     L"11.1.0.0",
     false,
     {L"[warning] 1480 AutoUpdateMode: wrong type"},
     {L"[info] 1632", L"[info] 1610"},
     Checked({kVersion11, kPatch11, kPackage11}),
     kInstaller11,
     Schedule::Untouched,
     std::nullopt},
    {"ModeOutOfRangeLeavesPpsCfgsNotifyMode",
     {{V::kAutoUpdateMode, L"REG_DWORD", L"3"}},
     false,
     L"11.1.0.0",
     false,
     {L"[warning] 1480 AutoUpdateMode: out of range"},
     {},
     {},
     nullptr,
     Schedule::Untouched,
     std::nullopt},
    {"FrequencyOutOfRangeLeavesTheStoredOne",
     {{V::kCheckFrequencyDays, L"REG_DWORD", L"0"}},
     true,
     L"11.2.202.233",
     true,
     {L"[warning] 1480 CheckFrequencyDays: out of range"},
     {},
     {},
     nullptr,
     Schedule::Untouched,
     "0x3"},
    {"EmptyPrefixIsNoPin",
     {{V::kTargetPrefix[kPlugin], L"REG_SZ", L""}},
     true,
     L"11.1.0.0",
     false,
     {L"[warning] 1480 TargetVersionPrefix_Plugin: empty"},
     {L"[info] 1632", L"[info] 1610"},
     Checked({kVersion11, kPatch11, kPackage11}),
     kInstaller11,
     Schedule::Untouched,
     std::nullopt},
    {"PrefixOfTheWrongTypeIsNoPinAndTheSwitchAloneRollsNothingBack",
     {{V::kTargetPrefix[kPlugin], L"REG_DWORD", L"10"}, {V::kRollback[kPlugin], L"REG_DWORD", L"1"}},
     true,
     L"11.1.0.0",
     false,
     {L"[warning] 1480 TargetVersionPrefix_Plugin: wrong type"},
     {L"[info] 1632", L"[info] 1610"},
     Checked({kVersion11, kPatch11, kPackage11}),
     kInstaller11,
     Schedule::Untouched,
     std::nullopt},
    {"SwitchOutOfRangeIsNoRollbackWhileThePinHolds",
     {{V::kTargetPrefix[kPlugin], L"REG_SZ", L"10"}, {V::kRollback[kPlugin], L"REG_DWORD", L"2"}},
     true,
     L"11.2.202.228",
     false,
     {L"[warning] 1480 RollbackToTarget_Plugin: out of range"},
     {L"[info] 1643 10 11.2.202.228"},
     Checked({kVersion10}),
     nullptr,
     Schedule::MovedOn,
     "0x2"},
    {"EveryIgnoredValueIsNamedAndTheValidOneApplies",
     {{V::kAutoUpdateMode, L"REG_QWORD", L"1"},
      {V::kCheckFrequencyDays, L"REG_DWORD", L"4"},
      {V::kTargetPrefix[kPlugin], L"REG_SZ", L"11.1"},
      {V::kRollback[kPlugin], L"REG_SZ", L"1"}},
     true,
     L"11.1.0.0",
     false,
     {L"[warning] 1480 AutoUpdateMode: wrong type", L"[warning] 1480 CheckFrequencyDays: out of range",
      L"[warning] 1480 RollbackToTarget_Plugin: wrong type"},
     {L"[info] 1642 11.1 11.2.202.233"},
     Checked({kVersion11}),
     nullptr,
     Schedule::MovedOn,
     "0x2"},
};

class GroupPolicyEndToEnd : public test::ServiceCycleTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    ServiceCycleTest::SetUp();
    if (HasFatalFailure()) return;
    // Generation 11 is current; 10 is the generation before, with a directory of its own.
    server_->Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_->Put(kVersion11,
                 "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                 "<SAUConfig checkFrequency=\"2\"/></version>");
    server_->Put(kPatch11, "<patch/>");
    server_->Put(kPackage11, test::PkiFile("packages/version_older.p7"));
    server_->Put(kVersion10,
                 "<version><Plugin major=\"10\" minor=\"3\" buildMajor=\"183\" buildMinor=\"90\"/>"
                 "<SAUConfig checkFrequency=\"2\"/></version>");
    server_->Put(kPatch10, "<patch/>");
    server_->Put(kPackage10, test::PkiFile("packages/version_generation10.p7"));
    server_->ClearRequests();
  }
};

TEST_P(GroupPolicyEndToEnd, OneRunOfTheService) {
  const Row& row = GetParam();
  std::optional<test::PolicyKey> policy;
  if (!row.policy.empty()) policy.emplace();
  for (const PolicyValue& value : row.policy) policy->Add(value.name, value.type, value.data);
  WriteConfig(row.silentPpsCfg);
  Install(L"Plugin", row.installed);
  std::optional<uint64_t> lastCheck;
  if (row.checkedLately) {
    lastCheck = Now() - kThirtySixHours;
    test::RegAddValue(kStateKey, L"LastUpdateCheck", L"REG_QWORD", std::to_wstring(*lastCheck), RegView::Bits32);
    test::RegAddValue(kStateKey, L"CheckFrequency", L"REG_DWORD", L"3", RegView::Bits32);
  }
  const uint64_t before = Now();
  RunAsTheTask();

  // The settings are read before the cycle starts: the policy's entries lie there.
  const auto start = std::find(serviceLog_.begin(), serviceLog_.end(), L"[info] 1608");
  ASSERT_NE(start, serviceLog_.end()) << Describe(serviceLog_);
  EXPECT_EQ(WithCodes(Entries(serviceLog_.begin(), start), {L"1641", L"1480"}), row.policyEntries)
      << Describe(serviceLog_);
  EXPECT_EQ(WithCodes(Entries(start, serviceLog_.end()), {L"1641", L"1480"}), Entries());
  EXPECT_EQ(Decisions(Cycle()), row.decisions) << Describe(serviceLog_);
  EXPECT_EQ(server_->RequestedPaths(), row.requested);

  if (row.installerVersion) {
    const std::string runs = InstallerRuns();
    EXPECT_NE(runs.find(std::string("version: ") + row.installerVersion + "\r\n"), std::string::npos) << runs;
    EXPECT_EQ(State(L"UpdateAttempts"), "0x1");
  } else {
    EXPECT_FALSE(test::FileExists(kInstaller));
    EXPECT_FALSE(test::FileExists(kInstallerRuns));
    EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt);
  }
  if (row.schedule == Schedule::MovedOn)
    EXPECT_GE(LastUpdateCheck().value_or(0), before);
  else
    EXPECT_EQ(LastUpdateCheck(), lastCheck);
  EXPECT_EQ(State(L"CheckFrequency"), row.frequency);
}

INSTANTIATE_TEST_SUITE_P(Rows, GroupPolicyEndToEnd, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
