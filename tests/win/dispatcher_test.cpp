// The executable's command line, run for real under Wine.
#include <gtest/gtest.h>

#include <string>

#include "app/service_controller.h"
#include "support/install_support.h"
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

TEST_F(Dispatcher, ExecutablePathMustFitMaxPathWithItsTerminator) {
  // argv[0] is whatever the caller puts first on the command line. 259 characters fit in
  // the 260-unit buffer with the terminator; 260 is the first length refused.
  struct Row {
    size_t length;
    bool accepted;
  } rows[] = {{259, true}, {260, false}, {300, false}};
  for (const Row& row : rows) {
    std::wstring path = L"C:\\";
    path += std::wstring(row.length - path.size() - 4, L'b');
    path += L".exe";
    ASSERT_EQ(path.size(), row.length);
    DeleteFileW(LogPath().c_str());
    const test::ProcessResult r =
        test::RunProgram(test::ProductExe(), L"\"" + path + L"\" -isSAUEnabled", dir_.Path());
    const std::string log = test::ReadFileBytes(LogPath()).value_or("");
    if (row.accepted) {
      EXPECT_EQ(r.exitCode, 0u) << row.length;
      EXPECT_EQ(log, "") << row.length;
    } else {
      EXPECT_EQ(r.exitCode, 0xFFFFFFFFu) << row.length;
      EXPECT_NE(log.find(test::Utf16Le(L" [error] 1239 206\r\n")), std::string::npos) << row.length;
    }
  }
}

TEST_F(Dispatcher, PathOfExactlyMaxPathMinusOneIsAcceptedAndRegistered) {
  // 259 characters fit in the 260-unit buffer with the terminator.
  std::wstring path = L"C:\\";
  path += std::wstring(259 - path.size() - 4, L'b');
  path += L".exe";
  ASSERT_EQ(path.size(), 259u);
  const test::ProcessResult r = test::RunProgram(test::ProductExe(), L"\"" + path + L"\" -install", dir_.Path());
  EXPECT_EQ(r.exitCode, 0u);
  const std::optional<test::ServiceRegistration> registration = test::QueryRegistration(kServiceName);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->binaryPath, L"\"" + path + L"\"");
  for (const std::wstring& entry : test::LogEntries(LogPath()))
    EXPECT_EQ(entry.find(L"1239"), std::wstring::npos) << test::Narrow(entry);
  test::RemoveService(kServiceName);
}

}  // namespace
