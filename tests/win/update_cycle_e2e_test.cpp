// The update cycle end to end: the real executable installed with "-install", started as
// the hourly task starts it (without arguments, so it has the service started), one
// cycle in Wine's service manager against the local update server, and its outcome read
// back from the registry (reg.exe), pps.cfg, the server's request log, the service's
// install log and what the test installer recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/group_policy.h"
#include "platform/scoped_handle.h"
#include "support/cycle_fixture.h"
#include "support/install_support.h"
#include "support/oracles.h"
#include "support/policy_key.h"
#include "support/service_support.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

const std::string kSau = "/pub/pluvoplayer/update/current/sau/";
const std::string kCurrentMajor = kSau + "currentmajor.xml";
const std::string kManifest = kSau + "manifest.p7m";  // the server publishes none
const std::string kVersion11 = kSau + "11/xml/version.xml";
const std::string kPatch11 = kSau + "11/xml/patch.xml";

using test::PkiFile;

// The entries of the service's temporary folder: it runs as this prefix's user, whose
// temporary folder this test shares.
std::vector<std::wstring> ServiceTempEntries() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  return test::FolderEntries(std::wstring(path, length));
}

// Builds one player element of "version.xml" that offers 11.2.202.<buildMinor>: Variant("Plugin",
// "233") offers the Plugin player 11.2.202.233. Only the last part differs between callers, so the
// expected results can name the other three as constants.
std::string Variant(const char* name, const char* buildMinor) {
  return std::string("<") + name + " major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"" + buildMinor + "\"/>";
}

class UpdateCycleEndToEnd : public test::ServiceCycleTest {
 protected:
  void SetUp() override {
    ServiceCycleTest::SetUp();
    // A fatal failure in the base SetUp only returns from that function; without this test the
    // code below would go on with a server that may not have been set up.
    if (HasFatalFailure()) return;
    server_->Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_->Put(kVersion11, "<version>" + Variant("ActiveX", "233") + Variant("Plugin", "233") +
                                 Variant("Pepper", "233") + "<SAUConfig checkFrequency=\"2\"/></version>");
    // No variant is listed, so updates take the full package unless a test puts an offer here.
    server_->Put(kPatch11, "<patch/>");
    // The three variants get the same package bytes, so a test tells which variant was fetched by
    // the requested path, not by the content.
    for (const char* variant : {"ax", "pl", "pep"})
      server_->Put(kSau + "11/install/install_all_win_" + variant + "_sgn.z", PkiFile("packages/direct.p7"));
    // Tests compare the request list as a whole or by index, so it has to start empty.
    server_->ClearRequests();
  }

  // Also runs after an ASSERT has ended a test early, so a stalled document or a closed listener
  // is undone here. Faults on package paths are not covered: a test that sets one clears it
  // itself.
  void TearDown() override {
    for (const std::string& path : {kCurrentMajor, kVersion11, kPatch11}) server_->ClearFault(path);
    server_->Listen();
    ServiceCycleTest::TearDown();
  }

  struct StoppedRun {
    bool stopSent = false;
    DWORD stoppedAfterMs = 0;  // from the stop's acceptance to STOPPED seen
    bool processEnded = false;
    DWORD endedAfterMs = 0;  // from the stop's acceptance to the service's process gone
    std::vector<test::ObservedStatus> trace;
  };

  // Starts the service and asks it to stop two seconds after the server received the
  // request for path, whose transfer then waits on a server that sends nothing more.
  StoppedRun StopWhileWaitingOn(const std::string& path) {
    StoppedRun run;
    DWORD stopSentAt = 0;
    ScopedKernelHandle process;
    EXPECT_TRUE(test::StartAndTrace(kService, run.trace, 120000, [&](const test::ObservedStatus& s) {
      if (s.state != SERVICE_RUNNING || stopSentAt) return;
      process.Reset(OpenProcess(SYNCHRONIZE, FALSE, test::ServiceProcessId(kService)));
      for (int waited = 0; waited < 30000; waited += 50) {
        const std::vector<std::string> paths = server_->RequestedPaths();
        if (!paths.empty() && paths.back() == path) break;
        Sleep(50);
      }
      Sleep(2000);
      DWORD error = 0;
      if (test::SendControl(kService, SERVICE_CONTROL_STOP, error)) stopSentAt = GetTickCount();
    }));
    run.stoppedAfterMs = GetTickCount() - stopSentAt;
    run.stopSent = stopSentAt != 0;
    // A process that outlived its STOPPED would still hold the transfer's thread.
    EXPECT_TRUE(process.IsValid());
    run.processEnded = process && WaitForSingleObject(process.Get(), 60000) == WAIT_OBJECT_0;
    run.endedAfterMs = GetTickCount() - stopSentAt;
    return run;
  }

  static bool Logged(const Entries& log, const std::wstring& entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
  }
  static std::string Describe(const Entries& log) {
    std::wstring all;
    for (const std::wstring& entry : log) all += entry + L"\n";
    return test::Narrow(all);
  }
};

TEST_F(UpdateCycleEndToEnd, NotifyModeDoesNothingBetweenStartAndEnd) {
  Install(L"Plugin", L"11.1.0.0");
  WriteConfig(false);
  RunAsTheTask();
  // Compares the cycle's whole log: 1608 opens it, 1612 closes it, and an entry between them would
  // fail the test.
  EXPECT_EQ(Cycle(), Entries({L"[info] 1608", L"[info] 1612"}));
  EXPECT_TRUE(server_->RequestedPaths().empty());
  // Neither schedule value is created, so the check stays due for a later run in silent mode.
  EXPECT_EQ(State(L"CheckFrequency"), std::nullopt);
  EXPECT_EQ(LastUpdateCheck(), std::nullopt);
  // The task's run was no service: it said why and had the service started.
  EXPECT_NE(std::find(taskLog_.begin(), taskLog_.end(), L"[info] 1619 1063"), taskLog_.end());
  EXPECT_NE(std::find(taskLog_.begin(), taskLog_.end(), L"[info] 1604"), taskLog_.end());
}

TEST_F(UpdateCycleEndToEnd, NotifyByGroupPolicyOverASilentPpsCfgDownloadsNothing) {
  const test::PolicyKey policy;
  policy.Add(GroupPolicy::Value::kAutoUpdateMode, L"REG_DWORD", L"1");
  Install(L"Plugin", L"11.1.0.0");  // an offer of 11.2.202.233 waits on the server
  WriteConfig(true);
  RunAsTheTask();
  EXPECT_EQ(Cycle(), Entries({L"[info] 1608", L"[info] 1612"}));
  // The file's flags are logged as read, then the policy's mode over them.
  const auto silentInFile = std::find(serviceLog_.begin(), serviceLog_.end(), L"[info] 1615");
  const auto byPolicy = std::find(serviceLog_.begin(), serviceLog_.end(), L"[info] 1641 1");
  EXPECT_NE(silentInFile, serviceLog_.end());
  EXPECT_NE(byPolicy, serviceLog_.end());
  EXPECT_LT(silentInFile, byPolicy);
  EXPECT_TRUE(server_->RequestedPaths().empty());
  EXPECT_FALSE(test::FileExists(kInstaller));
  EXPECT_EQ(InstallerRuns(), "");
  EXPECT_EQ(LastUpdateCheck(), std::nullopt);
}

// Same outdated player as in the other tests, but the last check is stored as just now with an
// interval of one day. The log is the same as in notify mode; the schedule is what stops this
// cycle.
TEST_F(UpdateCycleEndToEnd, CheckNotDueAsksTheServerNothing) {
  Install(L"Plugin", L"11.1.0.0");
  test::RegAddValue(kStateKey, L"LastUpdateCheck", L"REG_QWORD", std::to_wstring(Now()), RegView::Bits32);
  test::RegAddValue(kStateKey, L"CheckFrequency", L"REG_DWORD", L"1", RegView::Bits32);
  RunAsTheTask();
  EXPECT_EQ(Cycle(), Entries({L"[info] 1608", L"[info] 1612"}));
  EXPECT_TRUE(server_->RequestedPaths().empty());
  EXPECT_FALSE(test::FileExists(kInstaller));
}

TEST_F(UpdateCycleEndToEnd, UnreachableServerMovesTheScheduleOnByOneDay) {
  Install(L"Plugin", L"11.1.0.0");
  test::RegAddValue(kStateKey, L"CheckFrequency", L"REG_DWORD", L"3", RegView::Bits32);
  server_->StopListening();
  const uint64_t before = Now();
  RunAsTheTask();
  server_->Listen();
  // The signed manifest, asked for first, gets no answer: nothing else is asked.
  EXPECT_TRUE(CycleLogged(L"[error] 1320 12029"));
  EXPECT_EQ(State(L"CheckFrequency"), "0x1");
  EXPECT_GE(LastUpdateCheck().value_or(0), before);
  EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt);
}

TEST_F(UpdateCycleEndToEnd, NothingToUpdateStoresTheServersFrequencyAfterOneSharedRequest) {
  // Plugin and Pepper of generation 11 share one "version.xml".
  Install(L"Plugin", L"11.2.202.233");
  Install(L"Pepper", L"11.2.202.233");
  const uint64_t before = Now();
  RunAsTheTask();
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest, kCurrentMajor, kVersion11}));
  EXPECT_EQ(State(L"CheckFrequency"), "0x2");
  EXPECT_GE(LastUpdateCheck().value_or(0), before);
  EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt);
  EXPECT_FALSE(test::FileExists(kInstaller));
}

TEST_F(UpdateCycleEndToEnd, InstallerStartedLeavesTheScheduleForTheNextRun) {
  Install(L"Plugin", L"11.1.0.0");
  RunAsTheTask();
  EXPECT_TRUE(CycleLogged(L"[info] 1610"));
  const std::string runs = InstallerRuns();
  EXPECT_NE(runs.find("command line: PluvoPlayerInstaller.exe -install -iv 9\r\n"), std::string::npos) << runs;
  EXPECT_EQ(test::ReadFileBytes(kInstaller), PkiFile("content/installer.exe"));
  EXPECT_EQ(State(L"UpdateAttempts"), "0x1");
  EXPECT_EQ(LastUpdateCheck(), std::nullopt);
  EXPECT_EQ(State(L"CheckFrequency"), std::nullopt);
  const std::vector<test::ServerRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0].path, kManifest);
  EXPECT_EQ(requests[0].scheme, "https");
  EXPECT_EQ(requests[0].userAgent, "Get Pluvo Player version xml/1.0");
  EXPECT_EQ(requests[4].path, kSau + "11/install/install_all_win_pl_sgn.z");
  EXPECT_EQ(requests[4].scheme, "http");
  EXPECT_EQ(requests[4].userAgent, "Download Pluvo Player Installer/1.0");
}

TEST_F(UpdateCycleEndToEnd, InstallerThatFailsIsLoggedForItsVariantAndTheScheduleMovesOn) {
  struct Row {
    const wchar_t* variant;
    const char* package;
    const wchar_t* failure;
  } rows[] = {
      {L"ActiveX", "ax", L"[error] 1234 "}, {L"Plugin", "pl", L"[error] 1300 "}, {L"Pepper", "pep", L"[error] 1306 "}};
  for (const Row& row : rows) {
    SCOPED_TRACE(test::Narrow(row.variant));
    for (const wchar_t* variant : {L"ActiveX", L"Plugin", L"Pepper"})
      test::RegDeleteKeyTree(PlayerKey(variant), RegView::Bits32);
    test::RegDeleteKeyTree(kStateKey, RegView::Bits32);
    Install(row.variant, L"11.1.0.0");
    const std::string path = kSau + "11/install/install_all_win_" + row.package + "_sgn.z";
    server_->SetFault(path, test::Fault::Status, "404");
    RunAsTheTask();
    server_->ClearFault(path);
    // The error page is no signed message: its first byte is a tag that is not one.
    const std::wstring badTag = std::to_wstring(static_cast<int32_t>(CRYPT_E_ASN1_BADTAG));
    EXPECT_EQ(CycleEntryStartingWith(L"[error] 1217 "), L"[error] 1217 " + badTag);
    // The variant's failure carries the rejection's error, not one that the log's own
    // calls left behind (183 from opening the existing log).
    EXPECT_EQ(CycleEntryStartingWith(row.failure), row.failure + badTag);
    EXPECT_FALSE(test::FileExists(kInstaller));
    EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt) << "no installer was started: no attempt";
    EXPECT_EQ(State(L"CheckFrequency"), "0x2");
    EXPECT_TRUE(LastUpdateCheck().has_value());
  }
}

// The installer's own version is compared with the installed one, apart from the version that the
// document offers.
TEST_F(UpdateCycleEndToEnd, AnInstallerOlderThanTheInstalledPlayerIsRefusedAndIsNoAttempt) {
  // 11.2.202.228 installed, 11.2.202.233 offered, and the package carries an installer
  // of 11.2.202.100 (a replayed old release).
  Install(L"Plugin", L"11.2.202.228");
  server_->Put(kSau + "11/install/install_all_win_pl_sgn.z", PkiFile("packages/version_older.p7"));
  RunAsTheTask();
  // The entry names the package's version first and the installed version second.
  EXPECT_EQ(CycleEntryStartingWith(L"[error] 1202 "), L"[error] 1202 11.2.202.100 11.2.202.228");
  // 1638 is ERROR_PRODUCT_VERSION, the error under which the refusal reaches the variant's failure
  // entry.
  EXPECT_EQ(CycleEntryStartingWith(L"[error] 1300 "), L"[error] 1300 1638");
  EXPECT_FALSE(test::FileExists(kInstaller));
  EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt) << "no installer was started: no attempt";
  EXPECT_TRUE(LastUpdateCheck().has_value()) << "the schedule moves on as after any failed installer";

  // An installer of the installed version itself goes on.
  test::RegDeleteKeyTree(kStateKey, RegView::Bits32);
  server_->Put(kSau + "11/install/install_all_win_pl_sgn.z", PkiFile("packages/version_equal.p7"));
  RunAsTheTask();
  EXPECT_TRUE(CycleLogged(L"[info] 1610"));
  EXPECT_EQ(test::ReadFileBytes(kInstaller), PkiFile("content/version_equal.exe"));
}

// A stored count of 6 still permits a launch, which raises it to 7. A run that finds 7 launches
// nothing, logs 1301 and turns silent updating off.
TEST_F(UpdateCycleEndToEnd, SixthAttemptStillLaunchesTheSeventhSwitchesToNotify) {
  Install(L"Plugin", L"11.1.0.0");
  test::RegAddValue(kStateKey, L"UpdateAttempts", L"REG_DWORD", L"6", RegView::Bits32);
  RunAsTheTask();
  EXPECT_TRUE(CycleLogged(L"[info] 1610"));
  EXPECT_EQ(State(L"UpdateAttempts"), "0x7");
  EXPECT_FALSE(InstallerRuns().empty());

  // The update did not take effect: the next start checks again and stops trying.
  DeleteFileW(kInstaller.c_str());
  server_->ClearRequests();
  RunAsTheTask();
  EXPECT_TRUE(CycleLogged(L"[error] 1301"));
  // The first run's installer was deleted above, so a file here could only come from this run.
  EXPECT_FALSE(test::FileExists(kInstaller));
  // Giving up neither counts further nor resets the count.
  EXPECT_EQ(State(L"UpdateAttempts"), "0x7");
  EXPECT_TRUE(LastUpdateCheck().has_value());
  // A missing file becomes an empty text, in which both searches below fail.
  const std::string config = test::ReadFileBytes(kSystemConfig + L"\\pps.cfg").value_or("");
  EXPECT_NE(config.find("SilentAutoUpdateEnable=0"), std::string::npos) << config;
  // Updating as such stays enabled; only its silent form is switched off.
  EXPECT_NE(config.find("AutoUpdateDisable=0"), std::string::npos) << config;
}

TEST_F(UpdateCycleEndToEnd, AnErrorPageServedAsThePackageForEightDueChecksLeavesSilentUpdatingOn) {
  Install(L"Plugin", L"11.1.0.0");
  const std::string package = kSau + "11/install/install_all_win_pl_sgn.z";
  server_->SetFault(package, test::Fault::Status, "404");
  for (int check = 1; check <= 8; ++check) {
    SCOPED_TRACE(check);
    test::RegAddValue(kStateKey, L"LastUpdateCheck", L"REG_QWORD", L"0", RegView::Bits32);  // due
    const size_t before = test::LogEntries(kServiceLog).size();
    std::vector<test::ObservedStatus> trace;
    ASSERT_TRUE(test::StartAndTrace(kService, trace, 60000));
    const Entries log = test::LogEntries(kServiceLog);
    const Entries run(log.begin() + static_cast<std::ptrdiff_t>(std::min(before, log.size())), log.end());
    EXPECT_NE(
        std::find_if(run.begin(), run.end(), [](const std::wstring& e) { return e.rfind(L"[error] 1300 ", 0) == 0; }),
        run.end());
    EXPECT_EQ(std::find(run.begin(), run.end(), L"[error] 1301"), run.end());
    EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt);
  }
  server_->ClearFault(package);
  const std::string config = test::ReadFileBytes(kSystemConfig + L"\\pps.cfg").value_or("");
  EXPECT_NE(config.find("SilentAutoUpdateEnable=1"), std::string::npos) << config;
}

// Two variants are outdated, but a run stops at the first launch: ActiveX (1609) goes first, and
// Pepper (1621) has to wait for the next run.
TEST_F(UpdateCycleEndToEnd, OneVariantPerRunInUpdateOrder) {
  Install(L"ActiveX", L"11.1.0.0");
  Install(L"Pepper", L"11.1.0.0");
  RunAsTheTask();
  EXPECT_TRUE(CycleLogged(L"[info] 1609"));
  EXPECT_FALSE(CycleLogged(L"[info] 1621"));
  EXPECT_FALSE(InstallerRuns().empty());
  // The package is the last thing a launching cycle asks for, so the last request names the
  // variant.
  EXPECT_NE(server_->Requests().back().path.find("install_all_win_ax_sgn.z"), std::string::npos);

  // The ActiveX update took effect; the schedule was left, so the next start checks again.
  Install(L"ActiveX", L"11.2.202.233");
  DeleteFileW(kInstallerRuns.c_str());
  server_->ClearRequests();
  RunAsTheTask();
  EXPECT_TRUE(CycleLogged(L"[info] 1621"));
  EXPECT_NE(server_->Requests().back().path.find("install_all_win_pep_sgn.z"), std::string::npos);
  // The variants share one count: the ActiveX launch made it 1 and the Pepper launch 2, though the
  // first update took effect.
  EXPECT_EQ(State(L"UpdateAttempts"), "0x2");
}

TEST_F(UpdateCycleEndToEnd, MatchingPatchOfferInstallsThePatchPackage) {
  // The installed player files, in both registry views (this prefix is 64-bit).
  ASSERT_TRUE(test::WriteFileBytes(L"C:\\windows\\syswow64\\player32.dll", "the 32-bit player"));
  ASSERT_TRUE(test::WriteFileBytes(L"C:\\windows\\player64.dll", "the 64-bit player"));
  const std::string digest32 = test::Sha256sumOfUnixPath(test::UnixPathOf(L"C:\\windows\\syswow64\\player32.dll"));
  const std::string digest64 = test::Sha256sumOfUnixPath(test::UnixPathOf(L"C:\\windows\\player64.dll"));
  test::RegAddValue(PlayerKey(L"Plugin"), L"Version", L"REG_SZ", L"11.1.0.0", RegView::Bits32);
  test::RegAddValue(PlayerKey(L"Plugin"), L"PlayerPath", L"REG_SZ", L"C:\\windows\\syswow64\\player32.dll",
                    RegView::Bits32);
  test::RegAddValue(PlayerKey(L"Plugin"), L"PlayerPath", L"REG_SZ", L"C:\\windows\\player64.dll", RegView::Bits64);
  server_->Put(kPatch11,
               "<patch><Plugin hash32=\"" + digest32 + "\" hash64=\"" + digest64 + "\" path=\"p1\"/></patch>");
  const std::string patchPackage = kSau + "11/install/patch/p1/patch_all_win_pl_sgn.z";
  server_->Put(patchPackage, PkiFile("packages/direct.p7"));
  RunAsTheTask();
  EXPECT_TRUE(CycleLogged(L"[info] 1610"));
  EXPECT_EQ(server_->RequestedPaths().back(), patchPackage);
  const std::string runs = InstallerRuns();
  EXPECT_NE(runs.find("command line: PluvoPlayerInstaller.exe -install -iv 11\r\n"), std::string::npos) << runs;
}

TEST_F(UpdateCycleEndToEnd, StopDuringTheCheckEndsItsTransfersAndTheCycle) {
  Install(L"Plugin", L"11.2.202.233");
  server_->SetFault(kCurrentMajor, test::Fault::Stall, "3", 1);
  std::vector<test::ObservedStatus> trace;
  bool stopSent = false;
  ASSERT_TRUE(test::StartAndTrace(kService, trace, 60000, [&](const test::ObservedStatus& s) {
    DWORD error = 0;
    if (s.state == SERVICE_RUNNING && !stopSent) {
      // Once the server holds the request, the cycle is waiting for the stalled answer.
      for (int waited = 0; waited < 30000 && server_->RequestedPaths().size() < 2; waited += 20) Sleep(20);
      stopSent = test::SendControl(kService, SERVICE_CONTROL_STOP, error);
    }
  }));
  EXPECT_TRUE(stopSent);
  ASSERT_GE(trace.size(), 2u) << test::Describe(trace);
  EXPECT_EQ(trace[trace.size() - 2].state, static_cast<DWORD>(SERVICE_STOP_PENDING)) << test::Describe(trace);
  EXPECT_EQ(trace.back().state, static_cast<DWORD>(SERVICE_STOPPED));
  const Entries log = test::LogEntries(kServiceLog);
  const auto stop = std::find(log.begin(), log.end(), L"[info] 1623");
  // The fetch meets the stop at its next step: the response (1474) or a read (1471).
  const auto cancelled = std::find_if(log.begin(), log.end(), [](const std::wstring& e) {
    return e == L"[warning] 1474 12017" || e == L"[warning] 1471 12017";
  });
  const auto end = std::find(log.begin(), log.end(), L"[info] 1612");
  ASSERT_NE(stop, log.end());
  std::wstring all;
  for (const std::wstring& entry : log) all += entry + L"\n";
  ASSERT_NE(cancelled, log.end()) << "the document's fetch ended at the stop\n" << test::Narrow(all);
  ASSERT_NE(end, log.end());
  EXPECT_LT(stop - log.begin(), cancelled - log.begin());
  EXPECT_LT(cancelled - log.begin(), end - log.begin()) << "the cycle ran to its end after the stop";
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest, kCurrentMajor}))
      << "nothing more was asked";
  EXPECT_EQ(State(L"CheckFrequency"), "0x1") << "as after an unusable document";
}

TEST_F(UpdateCycleEndToEnd, StopDuringATrickledPackageEndsTheCycleAsAFailedDownloadWithinSeconds) {
  Install(L"Plugin", L"11.1.0.0");
  const std::string package = kSau + "11/install/install_all_win_pl_sgn.z";
  server_->SetFault(package, test::Fault::Trickle, "2");  // a byte every 2 s: hours for the package
  std::vector<test::ObservedStatus> trace;
  DWORD stopSentAt = 0;
  ASSERT_TRUE(test::StartAndTrace(kService, trace, 120000, [&](const test::ObservedStatus& s) {
    DWORD error = 0;
    if (s.state != SERVICE_RUNNING || stopSentAt) return;
    for (int waited = 0; waited < 30000; waited += 100) {
      const std::vector<std::string> paths = server_->RequestedPaths();
      if (!paths.empty() && paths.back() == package) break;
      Sleep(100);
    }
    Sleep(5000);  // a few bytes have arrived
    if (test::SendControl(kService, SERVICE_CONTROL_STOP, error)) stopSentAt = GetTickCount();
  }));
  const DWORD stoppedAt = GetTickCount();
  server_->ClearFault(package);
  ASSERT_NE(stopSentAt, 0u);
  EXPECT_EQ(trace.back().state, static_cast<DWORD>(SERVICE_STOPPED)) << test::Describe(trace);
  EXPECT_LT(stoppedAt - stopSentAt, 10000u) << "STOPPED follows within seconds";
  const Entries log = test::LogEntries(kServiceLog);
  std::wstring all;
  for (const std::wstring& entry : log) all += entry + L"\n";
  // The stop is met by the availability query or by the read after it, whichever is next.
  EXPECT_TRUE(std::find(log.begin(), log.end(), L"[error] 1209 12017") != log.end() ||
              std::find(log.begin(), log.end(), L"[error] 1211 12017") != log.end())
      << test::Narrow(all);
  EXPECT_NE(
      std::find_if(log.begin(), log.end(), [](const std::wstring& e) { return e.rfind(L"[error] 1300 ", 0) == 0; }),
      log.end());
  EXPECT_FALSE(test::FileExists(kInstaller));
  EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt);
  EXPECT_TRUE(LastUpdateCheck().has_value()) << "the schedule moves on as after a failed download";
}

// A server that took the request, sent the headers and part of the body, then nothing
// more: the stop ends the transfer waiting on it at once, not at the receive time-out.
TEST_F(UpdateCycleEndToEnd, StopDuringAPackageWhoseServerWentSilentStopsWithinFiveSeconds) {
  Install(L"Plugin", L"11.1.0.0");
  const std::string package = kSau + "11/install/install_all_win_pl_sgn.z";
  server_->SetFault(package, test::Fault::Pause, "1000");
  const std::vector<std::wstring> tempBefore = ServiceTempEntries();
  const StoppedRun run = StopWhileWaitingOn(package);
  server_->ClearFault(package);
  ASSERT_TRUE(run.stopSent);
  ASSERT_FALSE(run.trace.empty());
  EXPECT_EQ(run.trace.back().state, static_cast<DWORD>(SERVICE_STOPPED)) << test::Describe(run.trace);
  EXPECT_LT(run.stoppedAfterMs, 5000u) << "STOPPED within five seconds of the stop";
  EXPECT_TRUE(run.processEnded) << "the process ended, not held by the transfer given up";
  EXPECT_LT(run.endedAfterMs, 5000u);
  const Entries log = test::LogEntries(kServiceLog);
  // The transfer waits in its availability query; the read after one is met as well.
  EXPECT_TRUE(Logged(log, L"[error] 1209 12017") || Logged(log, L"[error] 1211 12017")) << Describe(log);
  EXPECT_NE(
      std::find_if(log.begin(), log.end(), [](const std::wstring& e) { return e.rfind(L"[error] 1300 ", 0) == 0; }),
      log.end());
  EXPECT_TRUE(Logged(log, L"[info] 1612")) << "the cycle ran to its end";
  EXPECT_EQ(ServiceTempEntries(), tempBefore) << "the download and its folder are gone";
  EXPECT_FALSE(test::FileExists(kInstaller));
  EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt);
}

TEST_F(UpdateCycleEndToEnd, StopDuringADocumentWhoseServerWentSilentStopsWithinFiveSeconds) {
  Install(L"Plugin", L"11.2.202.233");
  server_->SetFault(kCurrentMajor, test::Fault::Pause, "20");
  const std::vector<std::wstring> tempBefore = ServiceTempEntries();
  const StoppedRun run = StopWhileWaitingOn(kCurrentMajor);
  server_->ClearFault(kCurrentMajor);
  ASSERT_TRUE(run.stopSent);
  ASSERT_FALSE(run.trace.empty());
  EXPECT_EQ(run.trace.back().state, static_cast<DWORD>(SERVICE_STOPPED)) << test::Describe(run.trace);
  EXPECT_LT(run.stoppedAfterMs, 5000u) << "STOPPED within five seconds of the stop";
  EXPECT_TRUE(run.processEnded) << "the process ended, not held by the transfer given up";
  EXPECT_LT(run.endedAfterMs, 5000u);
  const Entries log = test::LogEntries(kServiceLog);
  // The document's availability query was waiting (1471); its pass's read fails too (1472).
  EXPECT_TRUE(Logged(log, L"[warning] 1471 12017")) << Describe(log);
  EXPECT_TRUE(Logged(log, L"[info] 1612")) << "the cycle ran to its end";
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest, kCurrentMajor}))
      << "nothing more was asked";
  EXPECT_EQ(State(L"CheckFrequency"), "0x1") << "as after an unusable document";
  EXPECT_EQ(ServiceTempEntries(), tempBefore);
}

}  // namespace
