// The service runtime under Wine's real service manager. This test program registers
// itself as the service; started by the manager it runs ServiceProbe.RunsAsTheService,
// which hands the runtime a cycle of the test's choosing (one that returns at once, one
// that stays busy until the test releases it, one that runs out of memory).
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "app/service_context.h"
#include "app/service_host.h"
#include "log/install_log.h"
#include "support/install_support.h"
#include "support/service_support.h"
#include "support/wine_support.h"

namespace {

using test::ObservedStatus;

const std::wstring kService = L"VelmoPluvoPlayerUpdateSvc";
// The service's current directory is the Windows folder: its log is below it.
const std::wstring kServiceLogFolder = L"C:\\windows\\Pelmaron\\Pluvo";
const std::wstring kServiceLog = kServiceLogFolder + L"\\PluvoInstall.log";
const std::wstring kRelease = L"C:\\windows\\service-probe-release";

std::wstring ProbeMode() {
  const std::wstring line = GetCommandLineW();
  const std::wstring key = L"--probe-mode=";
  const size_t at = line.find(key);
  if (at == std::wstring::npos) return L"";
  const size_t end = line.find(L' ', at);
  return line.substr(at + key.size(), end == std::wstring::npos ? std::wstring::npos : end - at - key.size());
}

void BusyCycle() {
  InstallLog::Write(LogLevel::Info, L"probe cycle");
  for (int i = 0; i < 6000 && !test::FileExists(kRelease); ++i) Sleep(10);
  InstallLog::Write(LogLevel::Info, L"probe cycle ends");
}

TEST(ServiceProbe, RunsAsTheService) {
  const std::wstring mode = ProbeMode();
  if (mode.empty()) GTEST_SKIP() << "runs only as the service";
  InstallLog::SetVerbose(true);
  if (mode == L"busy") ServiceHost::SetCycle(BusyCycle);
  if (mode == L"oom") ServiceHost::SetCycle([] { throw std::bad_alloc(); });
  ServiceContext context;
  InstallLog::SetVerbose(true);  // pps.cfg may not say so
  ServiceContextPointer = &context;
  EXPECT_TRUE(ServiceHost::RunDispatcher());
  ServiceContextPointer = nullptr;
}

class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::CreateFolders(kServiceLogFolder));
    DeleteFileW(kServiceLog.c_str());
    DeleteFileW(kRelease.c_str());
  }
  void TearDown() override {
    test::WriteFileBytes(kRelease, "");
    test::RemoveService(kService);
    DeleteFileW(kRelease.c_str());
  }
  void Register(const wchar_t* mode) {
    test::RemoveService(kService);
    ASSERT_TRUE(test::CreateTestService(
        kService, kService, test::Quote(test::ThisProgram()) + L" --gtest_filter=ServiceProbe.* --probe-mode=" + mode));
  }
  static std::string Log() { return test::ReadFileBytes(kServiceLog).value_or(""); }
  static bool Logged(const std::wstring& entry) {
    return Log().find(test::Utf16Le(L" " + entry + L"\r\n")) != std::string::npos;
  }
};

TEST_F(ServiceHostTest, OneStartReportsRunningThenStoppedAfterTheCycle) {
  Register(L"busy");
  std::vector<ObservedStatus> trace;
  bool releasedWhileRunning = false;
  ASSERT_TRUE(test::StartAndTrace(kService, trace, 60000, [&](const ObservedStatus& s) {
    if (s.state == SERVICE_RUNNING && !releasedWhileRunning) {
      releasedWhileRunning = test::WriteFileBytes(kRelease, "");
    }
  }));
  ASSERT_TRUE(releasedWhileRunning) << test::Describe(trace);
  // What polling can see of START_PENDING (check point 1, 3000 ms, no controls),
  // RUNNING and STOPPED (check point 0, the stop control accepted), in this order.
  std::vector<ObservedStatus> expected = {{SERVICE_START_PENDING, 1, 3000, 0},
                                          {SERVICE_RUNNING, 0, 0, SERVICE_ACCEPT_STOP},
                                          {SERVICE_STOPPED, 0, 0, SERVICE_ACCEPT_STOP}};
  if (trace.front().state != SERVICE_START_PENDING) expected.erase(expected.begin());
  EXPECT_EQ(trace, expected) << test::Describe(trace);
  EXPECT_TRUE(Logged(L"probe cycle ends"));
  EXPECT_TRUE(Logged(L"1620")) << "the dispatcher returned after the stop";
}

TEST_F(ServiceHostTest, StopDuringTheCycleIsAcknowledgedAndTakesEffectWhenItEnds) {
  Register(L"busy");
  std::vector<ObservedStatus> trace;
  bool stopSent = false;
  bool released = false;
  ASSERT_TRUE(test::StartAndTrace(kService, trace, 60000, [&](const ObservedStatus& s) {
    DWORD error = 0;
    if (s.state == SERVICE_RUNNING && !stopSent) {
      // An interrogation is only logged; then the stop.
      EXPECT_TRUE(test::SendControl(kService, SERVICE_CONTROL_INTERROGATE, error)) << error;
      stopSent = test::SendControl(kService, SERVICE_CONTROL_STOP, error);
      EXPECT_TRUE(stopSent) << error;
    }
    if (s.state == SERVICE_STOP_PENDING && s.checkPoint == 3 && !released) {
      Sleep(300);  // the cycle goes on: still pending after a while
      released = test::WriteFileBytes(kRelease, "");
    }
  }));
  ASSERT_TRUE(released) << test::Describe(trace);
  // After RUNNING: STOP_PENDING (check point 2, then 3; polling may see only the
  // second), then STOPPED once the cycle has ended.
  ASSERT_GE(trace.size(), 3u) << test::Describe(trace);
  EXPECT_EQ(trace.back(), (ObservedStatus{SERVICE_STOPPED, 0, 0, SERVICE_ACCEPT_STOP}));
  const ObservedStatus& lastPending = trace[trace.size() - 2];
  EXPECT_EQ(lastPending, (ObservedStatus{SERVICE_STOP_PENDING, 3, 0, SERVICE_ACCEPT_STOP})) << test::Describe(trace);
  for (const ObservedStatus& s : trace)
    if (s.state == SERVICE_STOP_PENDING) {
      EXPECT_GE(s.checkPoint, 2u);
    }
  EXPECT_TRUE(Logged(L"1622 4"));
  EXPECT_TRUE(Logged(L"1622 1"));
  EXPECT_TRUE(Logged(L"1623"));
  const std::string log = Log();
  EXPECT_LT(log.find(test::Utf16Le(L" 1623\r\n")), log.find(test::Utf16Le(L" probe cycle ends\r\n")));
}

TEST_F(ServiceHostTest, CycleRunningOutOfMemoryStillStopsTheService) {
  Register(L"oom");
  std::vector<ObservedStatus> trace;
  ASSERT_TRUE(test::StartAndTrace(kService, trace));
  EXPECT_EQ(trace.back().state, static_cast<DWORD>(SERVICE_STOPPED)) << test::Describe(trace);
  EXPECT_TRUE(Logged(L"[error] 1307") || Log().find(test::Utf16Le(L"[error] 1307\r\n")) != std::string::npos)
      << test::Narrow(test::Widen(Log()));
  EXPECT_TRUE(Logged(L"1620"));
}

TEST(ServiceHostOutsideTheManager, DispatcherFailsAndSaysWhy) {
  test::TempFolder dir;
  ASSERT_TRUE(test::CreateFolders(dir / L"Pelmaron\\Pluvo"));
  // Run as a plain process: the dispatcher cannot connect (1063), after Wine's delay.
  test::ScopedCurrentDirectory cd(dir.Path());
  InstallLog::SetVerbose(true);
  EXPECT_FALSE(ServiceHost::RunDispatcher());
  InstallLog::SetVerbose(false);
  const std::string log = test::ReadFileBytes(dir / L"Pelmaron\\Pluvo\\PluvoInstall.log").value_or("");
  EXPECT_NE(log.find(test::Utf16Le(L"[info] 1618\r\n")), std::string::npos);
  EXPECT_NE(log.find(test::Utf16Le(L"[info] 1619 1063\r\n")), std::string::npos);
}

}  // namespace
