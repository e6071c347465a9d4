// The service registration against Wine's real service manager: the controller's
// operations in this process (one call of the manager made to fail through the facade
// where the real manager cannot be made to), and "-install", "-uninstall" and the run
// without a switch of the real executable, read back as an administrator would see them.
#include "app/service_controller.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "platform/scoped_handle.h"
#include "platform/service_manager_api.h"
#include "support/fail_nth.h"
#include "support/install_support.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

// The description tests compare with this text, both as the manager returns it and, narrowed, as
// the registry holds it. They pass only while the resource lookup yields English, so a test that
// switches the thread's locale has to put it back.
const std::wstring kEnglishDescription =
    L"This service keeps your Velmo Pluvo Player installation up to date with the latest enhancements and security "
    L"fixes.";
// Commands::Key() reads here what the Commands tests register under kServiceName. The last part of
// the path has to be that same name, or the lookups find nothing.
const std::wstring kServiceKey = L"HKLM\\System\\CurrentControlSet\\Services\\VelmoPluvoPlayerUpdateSvc";

// The service manager's calls that a test refuses.
enum class ServiceCall { None, OpenManager, Control, ChangeConfig, ChangeConfig2 };

// The real service manager, but every call of the one named fails with ERROR_ACCESS_DENIED.
class RefusingServiceManagerApi : public ServiceManagerApi {
 public:
  // ServiceCall::None matches none of the overrides, so with it every call reaches the real
  // manager. The rows of the failure table that want a genuine error, such as 1060 for a missing
  // service, pass it.
  explicit RefusingServiceManagerApi(ServiceCall call) : call_(call) {}

  SC_HANDLE OpenManager(const wchar_t* machine, const wchar_t* database, DWORD access) const override {
    return Pass(ServiceCall::OpenManager, SC_HANDLE{},
                [&] { return ServiceManagerApi::OpenManager(machine, database, access); });
  }
  BOOL Control(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) const override {
    return Pass(ServiceCall::Control, BOOL{FALSE},
                [&] { return ServiceManagerApi::Control(service, control, status); });
  }
  BOOL ChangeConfig(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                    const wchar_t* binaryPath, const wchar_t* loadOrderGroup, DWORD* tagId, const wchar_t* dependencies,
                    const wchar_t* account, const wchar_t* password, const wchar_t* displayName) const override {
    return Pass(ServiceCall::ChangeConfig, BOOL{FALSE}, [&] {
      return ServiceManagerApi::ChangeConfig(service, serviceType, startType, errorControl, binaryPath, loadOrderGroup,
                                             tagId, dependencies, account, password, displayName);
    });
  }
  BOOL ChangeConfig2(SC_HANDLE service, DWORD infoLevel, void* info) const override {
    return Pass(ServiceCall::ChangeConfig2, BOOL{FALSE},
                [&] { return ServiceManagerApi::ChangeConfig2(service, infoLevel, info); });
  }

 private:
  // R is deduced from the failure value as well as fixing the return type, which is why
  // OpenManager passes SC_HANDLE{}: a bare nullptr would make R std::nullptr_t, and the real
  // handle does not convert to that. The real call travels as a callable, so for a call of another
  // kind it simply runs, and for the refused kind nth_ decides.
  template <typename R, typename Real>
  R Pass(ServiceCall call, R failure, Real real) const {
    return call == call_ ? nth_.Fail(failure, real) : real();
  }

  ServiceCall call_;
  // Refusal begins with the first matching call and lasts, so an operation that repeated the call
  // would not get through the second time. ERROR_ACCESS_DENIED is the 5 that ends the expected
  // entries of the refused rows.
  test::NthCall nth_{1, ERROR_ACCESS_DENIED, test::Repeat::FromThenOn};
};

// The entries of the registration codes only: "-install" also registers the task,
// whose codes Wine's scheduler adds (see the task tests).
std::vector<std::wstring> ServiceEntries(const std::vector<std::wstring>& entries) {
  std::vector<std::wstring> kept;
  for (const std::wstring& entry : entries) {
    // In "[error] 1226 1062" the first space is at index 7, so the number is read from index 8,
    // and stoi stops at the next space with 1226. The level prefix is therefore needed: without
    // it, "1223 1056" would be read as 1056. Text other than a number after the first space makes
    // stoi throw.
    const size_t space = entry.find(L' ');
    const int code = std::stoi(entry.substr(space + 1));
    // The tests below show who logs what: 1219 to 1232 are failures of Create, Start, Stop, Delete
    // and SetDescription, 1302 is one of Exists, and 1303, 1304 and 1427 belong to Reconfigure.
    // 1603 to 1606 report a service created, started, stopped and deleted. A new service code must
    // be added here, or the checks that use this filter will not see it.
    const bool service = (code >= 1219 && code <= 1232) || code == 1302 || code == 1303 || code == 1304 ||
                         code == 1427 || (code >= 1603 && code <= 1606);
    if (service) kept.push_back(entry);
  }
  return kept;
}

std::vector<std::wstring> ServiceMessages(const LogCapture& log) {
  std::vector<std::wstring> entries;
  for (const auto& [level, message] : log.Entries())
    entries.push_back((level == LogLevel::Error     ? L"[error] "
                       : level == LogLevel::Warning ? L"[warning] "
                                                    : L"[info] ") +
                      message);
  return ServiceEntries(entries);
}

using Entries = std::vector<std::wstring>;

// In-process operations on services of their own names.
class ServiceOperations : public ::testing::Test {
 protected:
  // gtest runs this after a failed ASSERT too, so a test that breaks off does not leave its
  // service registered. It also runs when the test has already deleted the service.
  void TearDown() override { test::RemoveService(name_); }

  // The path is given without quotes, and the tests expect the registration to have them. The
  // display name contains name_ because the manager refuses a display name that another service
  // holds, with error 1078.
  ServiceController Controller(const ServiceManagerApi& api = RealServiceManagerApi(),
                               const std::wstring& path = L"C:\\Program Files\\Pluvo\\PluvoPlayerUpdateService.exe") {
    return ServiceController(path, name_, L"Pluvo Test Service " + name_, api);
  }
  // The operation under test left no handle to the service open.
  void ExpectAllHandlesClosed() {
    // Windows keeps a deleted service until its last handle is closed. Once the helper has deleted
    // it and closed its own handle, a service that can still be found means that the operation
    // left one open. The service is gone after this check, so it belongs at the end of a test.
    ASSERT_TRUE(test::DeleteAndCloseOwnHandle(name_));
    EXPECT_EQ(test::OpenServiceError(name_), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST))
        << "a handle to the service is still open";
  }

  // Tick count and fixture address together keep names apart from test to test, so that a service
  // still waiting for its deletion does not block the next one. A tick count of 5000 and a
  // remainder of 42 give PluvoTestSvc5000x42.
  const std::wstring name_ = L"PluvoTestSvc" + std::to_wstring(GetTickCount()) + L"x" +
                             std::to_wstring(reinterpret_cast<uintptr_t>(this) % 10007);
};

TEST_F(ServiceOperations, CreateRegistersAnOwnProcessDemandStartServiceAsLocalSystem) {
  LogCapture log;
  const ServiceController controller = Controller();
  ASSERT_TRUE(controller.Create());
  // One entry for the whole operation: setting the description is part of Create but logs nothing
  // when it succeeds.
  EXPECT_EQ(log.Messages(), (Entries{L"1603"}));
  const auto registration = test::QueryRegistration(name_);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(registration->startType, static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(registration->errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(registration->binaryPath, L"\"C:\\Program Files\\Pluvo\\PluvoPlayerUpdateService.exe\"");
  EXPECT_EQ(registration->account, L"LocalSystem");
  EXPECT_EQ(registration->displayName, controller.DisplayName);
  EXPECT_EQ(registration->description, kEnglishDescription);
  EXPECT_EQ(registration->loadOrderGroup, L"");
  EXPECT_EQ(registration->dependencies, L"");
  ExpectAllHandlesClosed();
}

TEST_F(ServiceOperations, TheDescriptionFollowsTheLanguageOfTheResourceLookup) {
  ASSERT_TRUE(Controller().Create());
  // Both descriptions are gathered first and checked only after the locale has been restored,
  // since the other tests in this process expect the English text.
  const LCID saved = GetThreadLocale();
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT));
  const bool german = Controller().SetDescription();
  // If the query fails, the empty default registration stands in, so the comparison below fails in
  // the normal way instead of reading an empty optional while the locale is still changed.
  const std::wstring germanText = test::QueryRegistration(name_).value_or(test::ServiceRegistration()).description;
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN), SORT_DEFAULT));
  const bool spanish = Controller().SetDescription();
  const std::wstring spanishText = test::QueryRegistration(name_).value_or(test::ServiceRegistration()).description;
  SetThreadLocale(saved);
  EXPECT_TRUE(german);
  EXPECT_TRUE(spanish);
  EXPECT_EQ(germanText,
            L"Mit diesem Dienst ist Ihre Pluvo Player-Installation immer aktuell und verwendet die neuesten "
            L"Verbesserungen und Sicherheits-Fixes.");
  // The Spanish text joins the words of the product name with no-break spaces, so a search with
  // ordinary spaces would not match.
  EXPECT_NE(spanishText.find(L"de Velmo\u00a0Pluvo\u00a0Player con"), std::wstring::npos);
  ExpectAllHandlesClosed();
}

TEST_F(ServiceOperations, ExistsWithoutEntryAndReconfigureKeepsTheStartType) {
  LogCapture log;
  EXPECT_FALSE(Controller().Exists());
  EXPECT_TRUE(log.Messages().empty()) << "a missing service is no failure";

  // Automatic start is chosen because it differs from the demand start that Create registers. If
  // Reconfigure wrote a start type of its own, the check on startType below would show it.
  ASSERT_TRUE(test::CreateTestService(name_, L"Old Name", L"C:\\old\\place.exe", SERVICE_AUTO_START));
  EXPECT_TRUE(Controller().Exists());
  log.Clear();
  const ServiceController moved = Controller(RealServiceManagerApi(), L"C:\\New Place\\PluvoPlayerUpdateService.exe");
  ASSERT_TRUE(moved.Reconfigure());
  EXPECT_TRUE(log.Messages().empty());
  const auto registration = test::QueryRegistration(name_);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->binaryPath, L"\"C:\\New Place\\PluvoPlayerUpdateService.exe\"");
  EXPECT_EQ(registration->displayName, moved.DisplayName);
  EXPECT_EQ(registration->description, kEnglishDescription);
  EXPECT_EQ(registration->startType, static_cast<DWORD>(SERVICE_AUTO_START)) << "the start type is left alone";
  EXPECT_EQ(registration->type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
  EXPECT_EQ(registration->account, L"LocalSystem");
  ExpectAllHandlesClosed();
}

// Every operation's failures with their codes: the manager refusing (through the
// facade), the service missing, and the call itself failing for real where Wine's
// manager can be brought to it.
TEST_F(ServiceOperations, EveryFailureIsLoggedWithItsCodeAndTheErrorOfTheFailedCall) {
  enum Setup { Nothing, Registered, MarkedForDeletion };
  struct Row {
    const char* name;
    Setup setup;
    ServiceCall refused;
    bool (*operation)(const ServiceController&);
    Entries expected;
  } rows[] = {
      {"Exists, manager refused",
       Registered,
       ServiceCall::OpenManager,
       [](const ServiceController& c) { return c.Exists(); },
       {L"[error] 1302 5"}},
      {"Create, manager refused",
       Nothing,
       ServiceCall::OpenManager,
       [](const ServiceController& c) { return c.Create(); },
       {L"[error] 1219 5"}},
      {"Create, name taken",
       Registered,
       ServiceCall::None,
       [](const ServiceController& c) { return c.Create(); },
       {L"[error] 1220 1073"}},
      {"Create, description refused",
       Nothing,
       ServiceCall::ChangeConfig2,
       [](const ServiceController& c) { return c.Create(); },
       {L"[info] 1603", L"[error] 1232 5"}},
      {"Start, manager refused",
       Registered,
       ServiceCall::OpenManager,
       [](const ServiceController& c) { return c.Start(); },
       {L"[error] 1221 5"}},
      {"Start, no service",
       Nothing,
       ServiceCall::None,
       [](const ServiceController& c) { return c.Start(); },
       {L"[error] 1222 1060"}},
      {"Start, program missing",
       Registered,
       ServiceCall::None,
       [](const ServiceController& c) { return c.Start(); },
       {L"[error] 1223 2"}},
      {"Stop, manager refused",
       Registered,
       ServiceCall::OpenManager,
       [](const ServiceController& c) { return c.Stop(); },
       {L"[error] 1224 5"}},
      {"Stop, no service",
       Nothing,
       ServiceCall::None,
       [](const ServiceController& c) { return c.Stop(); },
       {L"[error] 1225 1060"}},
      {"Stop, not running",
       Registered,
       ServiceCall::None,
       [](const ServiceController& c) { return c.Stop(); },
       {L"[error] 1226 1062"}},
      {"Delete, manager refused",
       Registered,
       ServiceCall::OpenManager,
       [](const ServiceController& c) { return c.Delete(); },
       {L"[error] 1227 5"}},
      {"Delete, no service",
       Nothing,
       ServiceCall::None,
       [](const ServiceController& c) { return c.Delete(); },
       {L"[error] 1228 1060"}},
      {"Delete, already marked",
       MarkedForDeletion,
       ServiceCall::None,
       [](const ServiceController& c) { return c.Delete(); },
       {L"[error] 1229 1072"}},
      {"SetDescription, manager refused",
       Registered,
       ServiceCall::OpenManager,
       [](const ServiceController& c) { return c.SetDescription(); },
       {L"[error] 1230 5"}},
      {"SetDescription, no service",
       Nothing,
       ServiceCall::None,
       [](const ServiceController& c) { return c.SetDescription(); },
       {L"[error] 1231 1060"}},
      {"SetDescription, refused",
       Registered,
       ServiceCall::ChangeConfig2,
       [](const ServiceController& c) { return c.SetDescription(); },
       {L"[error] 1232 5"}},
      {"Reconfigure, manager refused",
       Registered,
       ServiceCall::OpenManager,
       [](const ServiceController& c) { return c.Reconfigure(); },
       {L"[error] 1303 5"}},
      {"Reconfigure, no service",
       Nothing,
       ServiceCall::None,
       [](const ServiceController& c) { return c.Reconfigure(); },
       {L"[error] 1304 1060"}},
      {"Reconfigure, refused",
       Registered,
       ServiceCall::ChangeConfig,
       [](const ServiceController& c) { return c.Reconfigure(); },
       {L"[warning] 1427 5"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.setup != Nothing) {
      ASSERT_TRUE(test::CreateTestService(name_, L"Pluvo Test Service " + name_, L"C:\\missing.exe"));
    }
    const RefusingServiceManagerApi api(r.refused);
    LogCapture log;
    bool result = true;
    if (r.setup == MarkedForDeletion) {
      // Held open by the test, the marked service stays visible.
      const ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
      const ScopedServiceHandle held(OpenServiceW(manager.Get(), name_.c_str(), SERVICE_ALL_ACCESS));
      ASSERT_TRUE(DeleteService(held.Get()));
      result = r.operation(Controller(api));
    } else {
      result = r.operation(Controller(api));
    }
    EXPECT_FALSE(result);
    EXPECT_EQ(ServiceMessages(log), r.expected);
    if (test::OpenServiceError(name_) == 0) ExpectAllHandlesClosed();
    EXPECT_EQ(test::OpenServiceError(name_), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  }
}

TEST_F(ServiceOperations, ADisplayNameTakenByAnotherServiceIsTheWarningOfTheRealManager) {
  const std::wstring other = name_ + L"Other";
  ASSERT_TRUE(test::CreateTestService(other, L"Taken Display Name", L"C:\\other.exe"));
  ASSERT_TRUE(test::CreateTestService(name_, L"Mine", L"C:\\mine.exe"));
  LogCapture log;
  // Built directly because Controller() derives a display name of its own, which would not
  // collide.
  const ServiceController controller(L"C:\\new.exe", name_, L"Taken Display Name", RealServiceManagerApi());
  EXPECT_FALSE(controller.Reconfigure());
  EXPECT_EQ(ServiceMessages(log), (Entries{L"[warning] 1427 1078"}));
  // The new path and the taken display name are refused together, so the old path is still
  // registered.
  EXPECT_EQ(test::QueryRegistration(name_).value_or(test::ServiceRegistration()).binaryPath, L"C:\\mine.exe");
  // TearDown removes only name_, so this second service needs its own removal.
  test::RemoveService(other);
}

TEST_F(ServiceOperations, StartStopAndDeleteOfARunningService) {
  ASSERT_TRUE(test::CreateTestService(name_, L"Runs Until Stopped", test::TestServiceProgram()));
  // Its path is not the program registered above. Start, Stop and Delete find the service by name,
  // and the manager runs the registered program.
  const ServiceController controller = Controller();
  LogCapture log;
  ASSERT_TRUE(controller.Start());
  EXPECT_EQ(log.Messages(), (Entries{L"1604"}));
  // Start succeeds before the service is necessarily running. Waiting here makes the second Start
  // meet a running service, error 1056, and lets the stop reach one that can accept it.
  ASSERT_TRUE(test::WaitForServiceState(name_, SERVICE_RUNNING));
  log.Clear();
  EXPECT_FALSE(controller.Start());
  EXPECT_EQ(log.Messages(), (Entries{L"1223 1056"}));

  log.Clear();
  ASSERT_TRUE(controller.Stop());
  ASSERT_TRUE(controller.Delete()) << "marked while it is still stopping";
  EXPECT_EQ(log.Messages(), (Entries{L"1605", L"1606"}));
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
  // 32. After ten seconds the loop gives up and the check below reports the failure.
  const DWORD start = GetTickCount();
  while (test::OpenServiceError(name_) != ERROR_SERVICE_DOES_NOT_EXIST && GetTickCount() - start < 10000) Sleep(10);
  EXPECT_EQ(test::OpenServiceError(name_), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST))
      << "gone once stopped, so no handle was left open";
}

TEST_F(ServiceOperations, InstallOverAStoppedServiceReconfiguresItAfterTheFailedStop) {
  ASSERT_TRUE(test::CreateTestService(name_, L"Old Name", L"\"C:\\Old Folder\\PluvoPlayerUpdateService.exe\""));
  LogCapture log;
  static_cast<void>(
      Controller(RealServiceManagerApi(), L"C:\\New Folder\\PluvoPlayerUpdateService.exe").UpdateRegistration());
  EXPECT_EQ(ServiceMessages(log), (Entries{L"[error] 1226 1062"}));
  const auto registration = test::QueryRegistration(name_);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->binaryPath, L"\"C:\\New Folder\\PluvoPlayerUpdateService.exe\"");
  EXPECT_EQ(registration->displayName, L"Pluvo Test Service " + name_);
  EXPECT_EQ(registration->description, kEnglishDescription);
  ExpectAllHandlesClosed();
}

TEST_F(ServiceOperations, InstallLeavesTheRegistrationWhenTheStopFailsForAnotherReason) {
  ASSERT_TRUE(test::CreateTestService(name_, L"Old Name", L"C:\\old.exe"));
  // The service is stopped, so the real manager would answer 1062, which the installation
  // tolerates. Refusing the control gives 5 instead, and the operation then returns false before
  // it touches the registration.
  const RefusingServiceManagerApi api(ServiceCall::Control);
  LogCapture log;
  EXPECT_FALSE(Controller(api, L"C:\\new.exe").UpdateRegistration());
  EXPECT_EQ(ServiceMessages(log), (Entries{L"[error] 1226 5"}));
  const auto registration = test::QueryRegistration(name_);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->binaryPath, L"C:\\old.exe");
  EXPECT_EQ(registration->displayName, L"Old Name");
  EXPECT_EQ(registration->description, L"");
  ExpectAllHandlesClosed();
}

TEST_F(ServiceOperations, InstallOverARunningServiceStopsItAndReplacesItsRegistration) {
  ASSERT_TRUE(test::CreateTestService(name_, L"Old Name", test::TestServiceProgram(), SERVICE_AUTO_START));
  ASSERT_TRUE(test::StartTestService(name_));
  LogCapture log;
  static_cast<void>(Controller(RealServiceManagerApi(), L"C:\\New\\PluvoPlayerUpdateService.exe").UpdateRegistration());
  EXPECT_EQ(ServiceMessages(log), (Entries{L"[info] 1605"}));
  EXPECT_TRUE(test::WaitForServiceState(name_, SERVICE_STOPPED));
  const auto registration = test::QueryRegistration(name_);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->binaryPath, L"\"C:\\New\\PluvoPlayerUpdateService.exe\"");
  EXPECT_EQ(registration->displayName, L"Pluvo Test Service " + name_);
  EXPECT_EQ(registration->description, kEnglishDescription);
  EXPECT_EQ(registration->startType, static_cast<DWORD>(SERVICE_AUTO_START));
  ExpectAllHandlesClosed();
}

// The real executable run as an installer runs it, in this prefix.
class Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    // These tests use the product's fixed service name, unlike the ones above, so a service left
    // by an earlier run has to go first.
    test::RemoveService(kServiceName);
    ASSERT_TRUE(test::CreateFolders(dir_ / L"Pelmaron\\Pluvo"));
  }
  void TearDown() override {
    test::RemoveService(kServiceName);
    // The configuration lies in the system folder, outside dir_, and so is not removed with it.
    // Left behind, its verbose setting would put info entries into the logs that later tests
    // expect to be empty.
    DeleteFileW(ConfigFile().c_str());
  }

  test::ProcessResult Run(const std::wstring& arguments, const std::wstring& program = test::ProductExe()) {
    std::wstring line = test::Quote(program);
    if (!arguments.empty()) line += L" " + arguments;
    // The process runs in dir_, which is why its log turns up under the Pelmaron\Pluvo folder that
    // SetUp creates there.
    return test::RunProcess(line, dir_.Path());
  }
  std::vector<std::wstring> Log() const { return test::LogEntries(dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log"); }
  std::vector<std::wstring> ServiceLog() const { return ServiceEntries(Log()); }
  // Entries pile up over the runs of one test, so a test that wants those of the last run alone
  // clears the log before it.
  void ClearLog() { DeleteFileW((dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log").c_str()); }
  static std::wstring ConfigFile() {
    wchar_t folder[MAX_PATH] = {};
    SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder);
    return std::wstring(folder) + L"\\Pelmaron\\Pluvo\\pps.cfg";
  }
  // A value that is not there gives nullopt, which fails a comparison with text and is what the
  // uninstall test expects once the key is gone.
  std::optional<std::string> Key(const std::wstring& value) const {
    return test::RegQueryValue(kServiceKey, value, RegView::Bits64);
  }
  // The registration as reg.exe shows the service's key.
  void ExpectRegisteredFor(const std::wstring& program) {
    EXPECT_EQ(Key(L"ImagePath"), "\"" + test::Narrow(program) + "\"");
    // reg.exe prints numbers in hex: 0x10 is an own-process service, 0x3 demand start and 0x1
    // normal error control.
    EXPECT_EQ(Key(L"Type"), "0x10");
    EXPECT_EQ(Key(L"Start"), "0x3");
    EXPECT_EQ(Key(L"ErrorControl"), "0x1");
    EXPECT_EQ(Key(L"ObjectName"), "LocalSystem");
    EXPECT_EQ(Key(L"DisplayName"), "Velmo Pluvo Player Update Service");
    EXPECT_EQ(Key(L"Description"), test::Narrow(kEnglishDescription));
  }

  test::TempFolder dir_;
};

TEST_F(Commands, InstallRegistersTheServiceAndASecondInstallKeepsIt) {
  EXPECT_EQ(Run(L"-install").exitCode, 0u);
  ExpectRegisteredFor(test::ProductExe());
  EXPECT_EQ(ServiceLog(), Entries{}) << "only errors reach the log of a switch run";
  EXPECT_EQ(Run(L"-install").exitCode, 0u);
  ExpectRegisteredFor(test::ProductExe());
  // The log was not cleared in between, so this covers both runs. The single entry is the second
  // run's stop of a service that was never started; the first run found no service to stop.
  EXPECT_EQ(ServiceLog(), (Entries{L"[error] 1226 1062"}));
}

TEST_F(Commands, AReinstallFromAnotherFolderMovesTheStoppedServiceThere) {
  EXPECT_EQ(Run(L"-install").exitCode, 0u);
  const std::wstring folder = L"C:\\Program Files (x86)\\Pluvo Player Update";
  ASSERT_TRUE(test::CreateFolders(folder));
  const std::wstring moved = folder + L"\\PluvoPlayerUpdateService.exe";
  ASSERT_TRUE(CopyFileW(test::ProductExe().c_str(), moved.c_str(), FALSE));
  ClearLog();
  EXPECT_EQ(Run(L"-install", moved).exitCode, 0u);
  ExpectRegisteredFor(moved);
  EXPECT_EQ(ServiceLog(), (Entries{L"[error] 1226 1062"}));
  test::RemoveTree(folder);
}

TEST_F(Commands, InstallStopsARunningServiceAndReplacesPathAndDisplayName) {
  ASSERT_TRUE(test::CreateTestService(kServiceName, L"Old Display Name", test::TestServiceProgram()));
  ASSERT_TRUE(test::StartTestService(kServiceName));
  EXPECT_EQ(Run(L"-install").exitCode, 0u);
  EXPECT_TRUE(test::WaitForServiceState(kServiceName, SERVICE_STOPPED));
  // The demand start expected here comes from the registration made by CreateTestService, since
  // reconfiguring keeps the start type.
  ExpectRegisteredFor(test::ProductExe());
  EXPECT_EQ(ServiceLog(), Entries{});
}

TEST_F(Commands, WithoutItsTextTheDescriptionIsMissingLocalization) {
  test::TempFolder copyDir;
  const std::wstring copy = test::ProductWithoutTexts(copyDir.Path(), {120});
  // A missing text does not fail the installation: the exit code is 0 and the placeholder is
  // registered in its place.
  EXPECT_EQ(Run(L"-install", copy).exitCode, 0u);
  EXPECT_EQ(Key(L"Description"), "MISSING LOCALIZATION");
  EXPECT_EQ(Key(L"ImagePath"), "\"" + test::Narrow(copy) + "\"");
  // copyDir is destroyed when the body ends, before TearDown runs, so the service whose program
  // lies in it is removed first.
  test::RemoveService(kServiceName);
}

TEST_F(Commands, UninstallWithoutTheServiceAsksNothingMoreAndLogsNothing) {
  EXPECT_EQ(Run(L"-uninstall").exitCode, 0u);
  // The unfiltered log is compared, so an entry from the task's side of the uninstall would fail
  // this too.
  EXPECT_EQ(Log(), Entries{});
}

TEST_F(Commands, UninstallRemovesTheStoppedServiceAndASecondOneIsHarmless) {
  EXPECT_EQ(Run(L"-install").exitCode, 0u);
  ClearLog();
  EXPECT_EQ(Run(L"-uninstall").exitCode, 0u);
  EXPECT_EQ(test::OpenServiceError(kServiceName), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(Key(L"ImagePath"), std::nullopt);
  EXPECT_EQ(ServiceLog(), (Entries{L"[error] 1226 1062"})) << "the stop is tried whatever the state";
  ClearLog();
  EXPECT_EQ(Run(L"-uninstall").exitCode, 0u);
  EXPECT_EQ(Log(), Entries{});
}

TEST_F(Commands, UninstallStopsAndRemovesARunningService) {
  ASSERT_TRUE(test::CreateTestService(kServiceName, L"Velmo Pluvo Player Update Service", test::TestServiceProgram()));
  ASSERT_TRUE(test::StartTestService(kServiceName));
  EXPECT_EQ(Run(L"-uninstall").exitCode, 0u);
  // The command can finish while the service is still stopping, and a service marked for deletion
  // goes only after that, hence the wait of up to ten seconds.
  const DWORD start = GetTickCount();
  while (test::OpenServiceError(kServiceName) != ERROR_SERVICE_DOES_NOT_EXIST && GetTickCount() - start < 10000)
    Sleep(10);
  EXPECT_EQ(test::OpenServiceError(kServiceName), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(ServiceLog(), Entries{});
}

TEST_F(Commands, ARunWithoutASwitchHasTheServiceStarted) {
  ASSERT_TRUE(test::CreateTestService(kServiceName, L"Velmo Pluvo Player Update Service", test::TestServiceProgram()));
  // Cutting at the last backslash removes "\pps.cfg" and leaves the folder, which must exist
  // before the file can be written.
  ASSERT_TRUE(test::CreateFolders(ConfigFile().substr(0, ConfigFile().rfind(L'\\'))));
  // Verbose logging lets the info entry 1604 into the file. Without it only errors are written,
  // and a successful start would leave nothing to check.
  ASSERT_TRUE(test::WriteFileBytes(ConfigFile(), "SilentAutoUpdateVerboseLogging=1\r\n"));
  EXPECT_EQ(Run(L"").exitCode, 0u);
  EXPECT_TRUE(test::WaitForServiceState(kServiceName, SERVICE_RUNNING));
  EXPECT_EQ(ServiceLog(), (Entries{L"[info] 1604"}));
}

TEST_F(Commands, ARunWithoutASwitchAndWithoutTheServiceLogsTheMissingService) {
  // The exit code is 0 here as well as after a successful start, so the log alone tells the two
  // apart. No configuration is needed, because errors are written without verbose logging.
  EXPECT_EQ(Run(L"").exitCode, 0u);
  EXPECT_EQ(Log(), (Entries{L"[error] 1222 1060"}));
}

}  // namespace
