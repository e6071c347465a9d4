#include "platform/platform_facts.h"

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

TEST(OsClassForVersion, ByPlatformAndVersion) {
  struct Row {
    uint32_t platform, major, minor;
    int32_t osClass;
  } rows[] = {
      {2, 5, 1, 1},  {2, 5, 2, 1},  {2, 6, 0, 2}, {2, 6, 1, 2}, {2, 6, 2, 3},
      {2, 6, 3, 3},  {2, 10, 0, 3}, {2, 4, 0, 1}, {1, 6, 2, 1},  // Windows 9x is never NT
      {0, 10, 0, 1},
  };
  for (const Row& r : rows)
    EXPECT_EQ(OsClassForVersion(r.platform, r.major, r.minor), r.osClass)
        << r.platform << " " << r.major << "." << r.minor;
}

// With the program name alone the service runs, but an empty first argument is Unknown. Case, a
// trailing blank or a different prefix also make it Unknown, and later arguments are ignored.
TEST(ParseCommand, OnlyTheExactFirstArgumentCounts) {
  struct Row {
    std::vector<const wchar_t*> args;
    Command command;
  } rows[] = {
      {{L"p.exe"}, Command::RunService},
      {{L"p.exe", L"-install"}, Command::Install},
      {{L"p.exe", L"-install", L"-uninstall"}, Command::Install},
      {{L"p.exe", L"-uninstall"}, Command::Uninstall},
      {{L"p.exe", L"-deleteTask"}, Command::DeleteTask},
      {{L"p.exe", L"-createDefaultTask"}, Command::CreateDefaultTask},
      {{L"p.exe", L"-setSilentAutoUpdate"}, Command::SetSilentAutoUpdate},
      {{L"p.exe", L"-setNotifyAutoUpdate"}, Command::SetNotifyAutoUpdate},
      {{L"p.exe", L"-setDisableAutoUpdate"}, Command::SetDisableAutoUpdate},
      {{L"p.exe", L"-isSAUEnabled"}, Command::IsSilentAutoUpdateEnabled},
      {{L"p.exe", L"--version"}, Command::PrintVersion},
      {{L"p.exe", L"-version"}, Command::Unknown},
      {{L"p.exe", L"--Version"}, Command::Unknown},
      {{L"p.exe", L"-Install"}, Command::Unknown},
      {{L"p.exe", L"-issauenabled"}, Command::Unknown},
      {{L"p.exe", L"-install "}, Command::Unknown},
      {{L"p.exe", L"-installx"}, Command::Unknown},
      {{L"p.exe", L"/install"}, Command::Unknown},
      {{L"p.exe", L""}, Command::Unknown},
      {{L"p.exe", L"x", L"-install"}, Command::Unknown},
  };
  for (const Row& r : rows) {
    // The array has no null at its end, so ParseCommand must go by the count.
    EXPECT_EQ(ParseCommand(static_cast<int>(r.args.size()), r.args.data()), r.command)
        << (r.args.size() > 1 ? std::wstring(r.args[1]).size() : 0);
  }
}

}  // namespace
