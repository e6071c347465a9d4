// The executable's command line, run for real under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/service_controller.h"
#include "build_config.h"
#include "support/install_support.h"
#include "support/long_path_run.h"
#include "support/update_server.h"
#include "support/wine_support.h"

namespace {

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::CreateFolders(dir_ / L"Pelmaron\\Pluvo")); }
  std::wstring LogPath() const { return dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log"; }

  test::TempFolder dir_;
};

// Arguments that are no switch do nothing: exit code 0 and, since a switch run writes
// only errors, no log entry.
TEST_F(Dispatcher, UnknownArgumentsDoNothing) {
  const wchar_t* arguments[] = {L"-Install", L"-install2",     L"-ISSAUENABLED", L"\"-install \"",
                                L"/install", L"anything else", L"\"\""};
  for (const wchar_t* argument : arguments) {
    const test::ProcessResult r = test::RunProduct(argument, dir_.Path());
    EXPECT_EQ(r.exitCode, 0u) << test::Narrow(argument);
    EXPECT_EQ(r.output, "") << test::Narrow(argument);
  }
  EXPECT_FALSE(test::FileExists(LogPath())) << "info entries need verbose logging";
  EXPECT_EQ(test::OpenServiceError(kServiceName), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// "--version" prints the program's name and version and touches nothing else.
TEST_F(Dispatcher, VersionPrintsTheVersionAndDoesNothingElse) {
  const test::ProcessResult r = test::RunProduct(L"--version", dir_.Path());
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(r.output, "PluvoPlayerUpdateService " PLUVO_VERSION_TEXT "\r\n");  // text mode
  EXPECT_FALSE(test::FileExists(LogPath()));
  EXPECT_EQ(test::OpenServiceError(kServiceName), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(Dispatcher, OnlyTheFirstArgumentCounts) {
  EXPECT_EQ(test::RunProduct(L"-install -uninstall", dir_.Path()).exitCode, 0u);
  EXPECT_EQ(test::OpenServiceError(kServiceName), 0u) << "-install ran, the second argument did not";
  EXPECT_EQ(test::RunProduct(L"-uninstall -install", dir_.Path()).exitCode, 0u);
  EXPECT_EQ(test::OpenServiceError(kServiceName), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(Dispatcher, RunWithoutSwitchAsksForTheServiceAndEndsWithZero) {
  // Not started by the service manager (the service runtime is not built yet, so no run
  // is): the service is asked to start, and here it is not registered.
  const test::ProcessResult r = test::RunProduct(L"", dir_.Path());
  EXPECT_EQ(r.exitCode, 0u);
  EXPECT_EQ(test::LogEntries(LogPath()), (std::vector<std::wstring>{L"[error] 1222 1060"}));
}

// The registered path is the running executable's, as the system loaded it, whatever
// the caller put first on the command line: here text that names no file at all.
TEST_F(Dispatcher, TheFirstArgumentPlaysNoPartInTheRegisteredPath) {
  test::RemoveService(kServiceName);
  const test::ProcessResult r =
      test::RunProgram(test::ProductExe(), L"\"C:\\nowhere\\Other.exe\" -install", dir_.Path());
  EXPECT_EQ(r.exitCode, 0u);
  const std::optional<test::ServiceRegistration> registration = test::QueryRegistration(kServiceName);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->binaryPath, L"\"" + test::ProductExe() + L"\"");
  test::RemoveService(kServiceName);
}

// "PluvoPlayerUpdateService -install" typed in another folder, the program found on the
// PATH: the service and the task name the real file, not the current folder.
TEST_F(Dispatcher, InstallStartedByItsBareNameFromThePathRegistersTheRealPath) {
  test::RemoveService(kServiceName);
  test::TaskServiceDouble taskService;
  const std::wstring exe = test::ProductExe();
  const std::wstring folder = exe.substr(0, exe.rfind(L'\\'));
  const test::ScopedEnvironmentVariable path(L"PATH");
  wchar_t saved[4096] = {};
  GetEnvironmentVariableW(L"PATH", saved, 4096);
  SetEnvironmentVariableW(L"PATH", (folder + L";" + saved).c_str());
  const test::ProcessResult r = test::RunProcess(L"PluvoPlayerUpdateService -install", dir_.Path());
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  const std::optional<test::ServiceRegistration> registration = test::QueryRegistration(kServiceName);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->binaryPath, L"\"" + exe + L"\"");
  EXPECT_EQ(taskService.Store()[L"action1.path"], exe);
  EXPECT_FALSE(test::FileExists(dir_ / L"PluvoPlayerUpdateService")) << "the test itself is sound";
  test::RemoveService(kServiceName);
}

TEST_F(Dispatcher, ExecutablePathMustFitMaxPathWithItsTerminator) {
  // 259 characters fit in the 260-unit buffer with the terminator; 260 is the first
  // length refused, with 1239 and ERROR_FILENAME_EXCED_RANGE, and the run ends with -1.
  struct Row {
    size_t length;
    bool accepted;
  } rows[] = {{259, true}, {260, false}, {300, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    test::TempFolder base;
    DeleteFileW(LogPath().c_str());
    const test::LongPathRun run = test::RunCopyWithPathLength(base, row.length, dir_.Path(), L"-isSAUEnabled");
    const std::vector<std::wstring> log = test::LogEntries(LogPath());
    if (row.accepted) {
      EXPECT_EQ(run.exitStatus, 0);
      EXPECT_EQ(log, std::vector<std::wstring>{});
    } else {
      EXPECT_EQ(run.exitStatus, 255);
      EXPECT_EQ(log, (std::vector<std::wstring>{L"[error] 1239 206"}));
    }
  }
}

TEST_F(Dispatcher, PathOfExactlyMaxPathMinusOneIsAcceptedAndRegistered) {
  // 259 characters fit in the 260-unit buffer with the terminator; CreateProcessW starts
  // such a program.
  test::RemoveService(kServiceName);
  test::TempFolder base;
  std::wstring folder = base.Path() + L"\\";
  const std::wstring name = L"PluvoPlayerUpdateService.exe";
  folder += std::wstring(259 - folder.size() - name.size() - 1, L'q');
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
  const std::wstring path = folder + L"\\" + name;
  ASSERT_EQ(path.size(), 259u);
  ASSERT_TRUE(CopyFileW(test::ProductExe().c_str(), path.c_str(), FALSE)) << GetLastError();
  const test::ProcessResult r = test::RunProgram(path, L"PluvoPlayerUpdateService -install", dir_.Path());
  EXPECT_EQ(r.exitCode, 0u);
  const std::optional<test::ServiceRegistration> registration = test::QueryRegistration(kServiceName);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->binaryPath, L"\"" + path + L"\"");
  for (const std::wstring& entry : test::LogEntries(LogPath()))
    EXPECT_EQ(entry.find(L"1239"), std::wstring::npos) << test::Narrow(entry);
  test::RemoveService(kServiceName);
}

}  // namespace
