// The executable's command line, run for real under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/service_controller.h"
#include "support/install_support.h"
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
  const wchar_t* arguments[] = {L"-Install", L"-install2", L"-ISSAUENABLED", L"\"-install \"",
                                L"/install", L"anything else", L"\"\""};
  for (const wchar_t* argument : arguments) {
    const test::ProcessResult r = test::RunProduct(argument, dir_.Path());
    EXPECT_EQ(r.exitCode, 0u) << test::Narrow(argument);
    EXPECT_EQ(r.output, "") << test::Narrow(argument);
  }
  EXPECT_FALSE(test::FileExists(LogPath())) << "info entries need verbose logging";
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

// A copy of the executable whose full path has the given length, made and started from
// Linux with Wine's loader (CreateProcessW cannot start a program whose path is 260
// characters or more; the loader can). "-isSAUEnabled" exits with 0 here when it runs.
struct LongPathRun {
  std::wstring windowsPath;
  int exitStatus = -1;  // the 8 bits Linux keeps: 255 for -1
};
LongPathRun RunCopyWithPathLength(const test::TempFolder& base, size_t length, const std::wstring& logFolder) {
  LongPathRun run;
  const std::wstring name = L"PluvoPlayerUpdateService.exe";
  std::wstring windowsFolder = base.Path();
  std::string unixFolder = test::UnixPathOf(base.Path());
  // Folders of at most 100 characters until the file's path has the length.
  while (windowsFolder.size() + 1 + name.size() < length) {
    const size_t part = std::min<size_t>(100, length - windowsFolder.size() - 2 - name.size());
    if (part == 0) break;
    windowsFolder += L"\\" + std::wstring(part, L'p');
    unixFolder += "/" + std::string(part, 'p');
  }
  run.windowsPath = windowsFolder + L"\\" + name;
  EXPECT_EQ(run.windowsPath.size(), length);
  const std::string unixExe = unixFolder + "/" + test::Narrow(name);
  // Wine does not wait for a Linux process: the script leaves the exit status in a file.
  const std::wstring statusFile = base / L"status.txt";
  const std::string script = "mkdir -p '" + unixFolder + "' && cp '" + test::UnixPathOf(test::ProductExe()) + "' '" +
                             unixExe + "' && cd '" + test::UnixPathOf(logFolder) + "' && wine '" + unixExe +
                             "' -isSAUEnabled </dev/null >/dev/null 2>&1; echo $? >'" +
                             test::UnixPathOf(base.Path()) + "/status.tmp' && mv '" + test::UnixPathOf(base.Path()) +
                             "/status.tmp' '" + test::UnixPathOf(statusFile) + "'";
  std::wstring line = L"sh -c \"" + test::Widen(script) + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
    ADD_FAILURE() << "cannot start /bin/sh: " << GetLastError();
    return run;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  for (int waited = 0; waited < 60000 && !test::FileExists(statusFile); waited += 50) Sleep(50);
  const std::optional<std::string> status = test::ReadFileBytes(statusFile);
  EXPECT_TRUE(status) << "the run did not end within a minute";
  if (status) run.exitStatus = std::atoi(status->c_str());
  return run;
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
    const LongPathRun run = RunCopyWithPathLength(base, row.length, dir_.Path());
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
