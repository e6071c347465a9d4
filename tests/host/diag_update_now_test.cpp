#include "tools/diag/update_now.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "server/version_document.h"
#include "update/installer_version.h"

namespace {

using UpdateCycle::Binding;
using UpdateCycle::Decision;
using UpdateCycle::ManifestVerdict;

constexpr uint64_t kStarted = 133544415030000000ull;  // 2024-03-09 07:05:03 UTC
constexpr uint64_t kSecond = 10000000ull;
const std::wstring kHost = L"127.0.0.5";
const std::wstring kVersion11 = L"/pub/pluvoplayer/update/current/sau/11/xml/version.xml";

// The system's texts of this test: one for an access error, none for WinHTTP's (as Wine).
std::wstring SystemText(uint32_t error) { return error == 5 ? L"Access denied." : L""; }

CycleRecord::Record Base(Decision decision) {
  CycleRecord::Record r;
  r.startedAt = kStarted;
  r.decision = decision;
  r.manifest.verdict = ManifestVerdict::Absent;
  r.manifest.httpStatus = 404;
  return r;
}

CycleRecord::Record Launched(Decision decision, uint32_t error, bool installerStarting) {
  CycleRecord::Record r = Base(decision);
  r.launched = UpdateCycle::Launched{PlayerType::Plugin, false, L"/p.z", L"", error, installerStarting, L"", false};
  r.launchedOffer = L"11.2.202.233";
  return r;
}

struct JudgeRow {
  const char* name;
  std::function<CycleRecord::Record()> record;
  int exitCode;
  const char* key;
  const wchar_t* text;  // the whole line
};

class UpdateNowJudge : public ::testing::TestWithParam<JudgeRow> {};

TEST_P(UpdateNowJudge, TakesTheOutcomeFromTheCycleRecord) {
  const JudgeRow& row = GetParam();
  const UpdateNow::Outcome outcome =
      UpdateNow::Judge(row.record(), kStarted - kSecond, kStarted + 60 * kSecond, SystemText, false);
  EXPECT_EQ(outcome.exitCode, row.exitCode);
  EXPECT_EQ(outcome.key, row.key);
  EXPECT_EQ(outcome.text, row.text);
}

const JudgeRow kJudgeRows[] = {
    {"ServerUnreachable",
     [] {
       CycleRecord::Record r = Base(Decision::ManifestRefused);
       r.manifest = UpdateCycle::ManifestCheck{ManifestVerdict::Unavailable, 12029, 0, "", 0, 0, 0, false};
       r.exchange = CycleRecord::Exchange{
           kHost, L"/pub/pluvoplayer/update/current/sau/manifest.p7m", false, 12029, 0, Binding::Unchecked};
       return r;
     },
     1, "server-unreachable",
     L"the update server could not be reached: https://127.0.0.5/pub/pluvoplayer/update/current/sau/manifest.p7m got "
     L"no response (error 12029 (ERROR_WINHTTP_CANNOT_CONNECT): the connection to the server could not be made); the "
     L"next check is due in a day"},
    {"ManifestRefused",
     [] {
       CycleRecord::Record r = Base(Decision::ManifestRefused);
       r.manifest = UpdateCycle::ManifestCheck{ManifestVerdict::RolledBack, 0, 200, "", 41, 0, 42, true};
       return r;
     },
     1, "manifest-refused",
     L"the update server's signed list was refused: the list is older than one this machine already accepted "
     L"(serial 41 against 42); the next check is due in a day"},
    {"CurrentMajorRejected",
     [] {
       CycleRecord::Record r = Base(Decision::CurrentMajorFailed);
       r.exchange = CycleRecord::Exchange{kHost, L"/c.xml", true, 0, 9, Binding::Unchecked};
       return r;
     },
     1, "current-major-failed",
     L"the current-major document https://127.0.0.5/c.xml was rejected: its 9 bytes arrived and were refused (the log "
     L"says why; an error page such as a 404 reads as a rejected document); the next check is due in a day"},
    {"CurrentMajorRejectedWithItsFault",
     [] {
       CycleRecord::Record r = Base(Decision::CurrentMajorFailed);
       r.exchange = CycleRecord::Exchange{kHost, L"/c.xml", true, 0, 9, Binding::Unchecked, 1464};
       return r;
     },
     1, "current-major-failed",
     L"the current-major document https://127.0.0.5/c.xml was rejected: currentmajor.xml: no \"Player\" element in "
     L"\"version\" (9 bytes arrived; an error page such as a 404 reads as a rejected document); the next check is due "
     L"in a day"},
    {"CurrentMajorWithoutAResponse",
     [] {
       CycleRecord::Record r = Base(Decision::CurrentMajorFailed);
       r.exchange = CycleRecord::Exchange{kHost, L"/c.xml", false, 12002, 0, Binding::Unchecked};
       return r;
     },
     1, "server-unreachable",
     L"the update server could not be reached: https://127.0.0.5/c.xml got no response (error 12002 "
     L"(ERROR_WINHTTP_TIMEOUT): the request timed out); the next check is due in a day"},
    {"VersionDocumentMissing",
     [] {
       CycleRecord::Record r = Base(Decision::NothingToUpdate);
       r.uncompared = PlayerType::Plugin;
       r.uncomparedFault = VersionDocument::kLogMalformed;
       r.exchange = CycleRecord::Exchange{kHost, kVersion11, true, 0, 162, Binding::Unchecked};
       return r;
     },
     1, "document-unavailable",
     L"the Plugin player's version document https://127.0.0.5/pub/pluvoplayer/update/current/sau/11/xml/version.xml "
     L"was rejected: version.xml: the body is not well-formed XML or is nested too deep (162 bytes arrived; an error "
     L"page such as a 404 reads as a rejected document); the installed player was not compared with the server's "
     L"offer, and the schedule moved on as after a check"},
    {"VersionDocumentNotInTheSignedList",
     [] {
       CycleRecord::Record r = Base(Decision::NothingToUpdate);
       r.uncompared = PlayerType::Pepper;
       r.exchange = CycleRecord::Exchange{kHost, kVersion11, false, 0x80092004, 0, Binding::NotListed};
       return r;
     },
     1, "document-unavailable",
     L"the Pepper player's version document https://127.0.0.5/pub/pluvoplayer/update/current/sau/11/xml/version.xml "
     L"was refused: it is not in the signed list; the installed player was not compared with the server's offer, and "
     L"the schedule moved on as after a check"},
    {"AttemptLimit",
     [] {
       CycleRecord::Record r = Base(Decision::AttemptLimit);
       r.modeWritten = 1;
       return r;
     },
     1, "attempt-limit",
     L"\"UpdateAttempts\" reached its limit: silent updating was switched off (notify mode written into pps.cfg)"},
    {"AttemptLimitModeNotWritten", [] { return Base(Decision::AttemptLimit); }, 1, "attempt-limit",
     L"\"UpdateAttempts\" reached its limit, but switching silent updating off failed: notify mode could not be "
     L"written into pps.cfg (the log says why); the next check tries again"},
    {"NotifyMode", [] { return Base(Decision::ModeNotSilent); }, 1, "mode-not-silent",
     L"no check was made: pps.cfg does not switch silent updating on, or disables auto-update"},
    {"NotDue", [] { return Base(Decision::NotDue); }, 1, "not-due",
     L"no check was made: the schedule said none was due (\"LastUpdateCheck\" was written again after it was reset)"},
    {"NothingToUpdate", [] { return Base(Decision::NothingToUpdate); }, 0, "nothing-to-update",
     L"checked: no installed variant is to be updated"},
    {"HeldBack",
     [] {
       CycleRecord::Record r = Base(Decision::NothingToUpdate);
       r.heldBack = CycleRecord::HeldBack{PlayerType::Plugin, L"11.2.202.233", 88, 50};
       return r;
     },
     0, "held-back",
     L"checked: this machine is held back from the staged rollout of Plugin 11.2.202.233 to 50% of machines (its "
     L"number is 88, not below 50); a later check updates it once the rollout includes it"},
    {"HeldBackWithoutAMachineGuid",
     [] {
       CycleRecord::Record r = Base(Decision::NothingToUpdate);
       r.heldBack = CycleRecord::HeldBack{PlayerType::Pepper, L"11.2.202.233", std::nullopt, 20};
       return r;
     },
     0, "held-back",
     L"checked: this machine is held back from the staged rollout of Pepper 11.2.202.233 to 20% of machines (it has "
     L"no readable MachineGuid); a later check updates it once the rollout includes it"},
    {"InstallerStarted", [] { return Launched(Decision::InstallerStarted, 0, true); }, 0, "installer-started",
     L"the Plugin installer (full installer 11.2.202.233) was started (its own result is not waited for)"},
    {"PackageNotDownloaded", [] { return Launched(Decision::InstallerFailed, 12030, false); }, 1, "package-unavailable",
     L"the Plugin package 11.2.202.233 could not be downloaded or written: error 12030 "
     L"(ERROR_WINHTTP_CONNECTION_ERROR): the connection to the server was reset or ended; the schedule moved on as "
     L"after a check"},
    {"PackageWriteDenied", [] { return Launched(Decision::InstallerFailed, 5, false); }, 1, "package-unavailable",
     L"the Plugin package 11.2.202.233 could not be downloaded or written: error 5 (ERROR_ACCESS_DENIED): Access "
     L"denied; the schedule moved on as after a check"},
    {"PackageRefused", [] { return Launched(Decision::InstallerFailed, 0x8009310B, false); }, 1, "package-refused",
     L"the Plugin package 11.2.202.233 was refused: error 0x8009310B (CRYPT_E_ASN1_BADTAG): package check: the "
     L"package or a certificate in it has an unexpected element (for example an error page instead of a package)"},
    {"OlderInstallerRefused",
     [] { return Launched(Decision::InstallerFailed, InstallerVersion::kErrorOlderThanInstalled, false); }, 1,
     "package-refused",
     L"the Plugin package 11.2.202.233 was refused: its verified installer is older than the installed player (error "
     L"1638 (ERROR_PRODUCT_VERSION))"},
    {"HeldByTheTargetPrefix",
     [] {
       CycleRecord::Record r = Base(Decision::NothingToUpdate);
       r.targetHeld = CycleRecord::TargetHeld{PlayerType::Plugin, false, L"11.2", L"11.3.0.1"};
       return r;
     },
     0, "held-by-target",
     L"checked: Plugin 11.3.0.1 is offered, but Group Policy's TargetVersionPrefix_Plugin 11.2 does not take it; the "
     L"schedule moved on as after a check with nothing to update"},
    {"AboveTheTargetPrefix",
     [] {
       CycleRecord::Record r = Base(Decision::NothingToUpdate);
       r.targetHeld = CycleRecord::TargetHeld{PlayerType::Pepper, true, L"10", L"11.2.202.233"};
       return r;
     },
     0, "held-by-target",
     L"checked: the installed Pepper player is above Group Policy's TargetVersionPrefix_Pepper 10 and was left as it "
     L"is (RollbackToTarget_Pepper is off, or the offer 11.2.202.233 does not lie under the prefix)"},
    {"RollbackStarted",
     [] {
       CycleRecord::Record r = Launched(Decision::InstallerStarted, 0, true);
       r.launched->rollback = true;
       r.launched->installedVersion = L"12.0.0.1";
       return r;
     },
     0, "installer-started",
     L"the Plugin installer (full installer 11.2.202.233) was started (its own result is not waited for): a rollback "
     L"by Group Policy from the installed 12.0.0.1"},
    {"RollbackInstallerNotTheTarget",
     [] {
       CycleRecord::Record r = Launched(Decision::InstallerFailed, InstallerVersion::kErrorOlderThanInstalled, false);
       r.launched->rollback = true;
       return r;
     },
     1, "package-refused",
     L"the Plugin package 11.2.202.233 of a rollback by Group Policy was refused: its verified installer does not "
     L"carry a version under the target prefix (error 1638 (ERROR_PRODUCT_VERSION))"},
    {"InstallerNotStarted", [] { return Launched(Decision::InstallerFailed, 193, true); }, 1, "installer-not-started",
     L"the Plugin installer 11.2.202.233 was verified and written, but could not be started: error 193 "
     L"(ERROR_BAD_EXE_FORMAT)"},
};

INSTANTIATE_TEST_SUITE_P(Rows, UpdateNowJudge, ::testing::ValuesIn(kJudgeRows),
                         [](const ::testing::TestParamInfo<JudgeRow>& info) { return std::string(info.param.name); });

// Only a record of a cycle that started once the service was started, and before it was
// seen stopped, is this run's.
TEST(UpdateNow, ARecordOfAnotherRunIsNotThisRunsOutcome) {
  const CycleRecord::Record record = Base(Decision::NothingToUpdate);
  struct Row {
    const char* name;
    std::optional<CycleRecord::Record> record;
    uint64_t startedAfter, stoppedBy;
    const char* key;
  } rows[] = {
      {"none", std::nullopt, kStarted, kStarted, "no-record"},
      {"an earlier run's", record, kStarted + 1, kStarted + kSecond, "no-record"},
      {"a later run's", record, kStarted - kSecond, kStarted - 1, "no-record"},
      {"started at the start", record, kStarted, kStarted, "nothing-to-update"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const UpdateNow::Outcome outcome = UpdateNow::Judge(row.record, row.startedAfter, row.stoppedBy, nullptr, false);
    EXPECT_EQ(outcome.key, row.key);
    EXPECT_EQ(outcome.exitCode, std::string(row.key) == "no-record" ? 1 : 0);
    if (std::string(row.key) == "no-record") {
      EXPECT_EQ(outcome.text.rfind(L"the service stopped without recording this run's outcome", 0), 0u);
    }
  }
}

TEST(UpdateNow, TheRunsPartOfTheLogIsWhatWasAppended) {
  // The number is the log's size in bytes before the run: of six bytes, those from offset 4 on are
  // new.
  EXPECT_EQ(UpdateNow::Appended("abcdef", 4), "ef");
  EXPECT_EQ(UpdateNow::Appended("abcdef", 6), "");
  EXPECT_EQ(UpdateNow::Appended("ab", 4), "ab") << "a log replaced by a shorter one is all new";
}

TEST(UpdateNow, StateNames) {
  EXPECT_EQ(UpdateNow::StateName(1), L"STOPPED");
  EXPECT_EQ(UpdateNow::StateName(4), L"RUNNING");
  // A number without a name is shown as its digits.
  EXPECT_EQ(UpdateNow::StateName(99), L"99");
}

}  // namespace
