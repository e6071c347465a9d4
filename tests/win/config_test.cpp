// pps.cfg below the prefix's system folder, changed and read by the real executable's
// switches and by the service settings loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log_capture.h"
#include "config/admin_config.h"
#include "config/auto_update_mode.h"
#include "config/service_settings.h"
#include "platform/scoped_handle.h"
#include "sasm/file_manager.h"
#include "support/oracles.h"
#include "support/update_server.h"
#include "support/wine_support.h"
#include <sddl.h>
#include <shlobj.h>

namespace {

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  return folder;
}

class AdminConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RemoveTree(folder_);
    ASSERT_TRUE(test::CreateFolders(folder_));
    ASSERT_TRUE(test::CreateFolders(workDir_ / L"Pelmaron\\Pluvo"));
  }
  void TearDown() override { test::RemoveTree(folder_); }

  void Remove() { DeleteFileW(file_.c_str()); }
  void Write(const std::string& bytes) { ASSERT_TRUE(test::WriteFileBytes(file_, bytes)); }
  // The file as this 32-bit program sees it, checked against the prefix's disk: a
  // 32-bit process's system32 is the prefix's syswow64.
  std::optional<std::string> Read() const {
    const std::optional<std::string> seen = test::ReadFileBytes(file_);
    EXPECT_EQ(test::ReadFileBytes(onDisk_), seen) << "the program's view and the prefix's syswow64 differ";
    EXPECT_FALSE(test::FileExists(realSystem32_)) << "written to the 64-bit system folder";
    return seen;
  }
  std::string Log() const { return test::ReadFileBytes(workDir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log").value_or(""); }
  test::ProcessResult Run(const std::wstring& arguments) { return test::RunProduct(arguments, workDir_.Path()); }

  const std::wstring folder_ = SystemFolder() + L"\\Pelmaron\\Pluvo";
  const std::wstring file_ = folder_ + L"\\pps.cfg";
  const std::wstring onDisk_ =
      test::WindowsPathOf(test::UnixEnv("WINEPREFIX") + "/drive_c/windows/syswow64/Pelmaron/Pluvo/pps.cfg");
  const std::wstring realSystem32_ =
      test::WindowsPathOf(test::UnixEnv("WINEPREFIX") + "/drive_c/windows/system32/Pelmaron/Pluvo/pps.cfg");
  test::TempFolder workDir_;  // current directory of the runs, with the log's folder
};

TEST_F(AdminConfigFile, TheProgramUsesTheSystemFolderOfA32BitProcess) {
  ASSERT_FALSE(test::UnixEnv("WINEPREFIX").empty());
  EXPECT_STREQ(SASM::WindowsFileManager::AdminConfigPath().Text(), test::Narrow(file_).c_str());
  Write("a=1\n");
  EXPECT_EQ(test::ReadFileBytes(onDisk_), std::optional<std::string>("a=1\n"));
}

TEST_F(AdminConfigFile, ModeSwitchesRewriteTheFile) {
  struct Row {
    const char* name;
    const wchar_t* argument;
    std::optional<std::string> before;  // nothing: no file
    std::string after;
  } rows[] = {
      {"silent appends both keys after the others, in order", L"-setSilentAutoUpdate",
       std::string("\xEF\xBB\xBF"
                   "# heading\nOther = caf\xC3\xA9 \rNext=a=b\n"),
       "Other=caf\xC3\xA9\r\nNext=a=b\r\nSilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n"},
      {"disable changes the first entries only", L"-setDisableAutoUpdate",
       std::string("SilentAutoUpdateEnable=1\r\nx=1\r\nSilentAutoUpdateEnable=1 \r\nAutoUpdateDisable=no\r\n"
                   "AutoUpdateDisable=0\r\nx=1\r\n"),
       "SilentAutoUpdateEnable=0\r\nx=1\r\nAutoUpdateDisable=1\r\nAutoUpdateDisable=0\r\n"},
      {"notify", L"-setNotifyAutoUpdate", std::string("AutoUpdateDisable=1\nSilentAutoUpdateEnable=1\n"),
       "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=0\r\n"},
      {"a missing file is created", L"-setSilentAutoUpdate", std::nullopt,
       "SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n"},
  };
  for (const Row& r : rows) {
    Remove();
    if (r.before) Write(*r.before);
    const test::ProcessResult result = Run(r.argument);
    EXPECT_EQ(result.exitCode, 0u) << r.name;
    EXPECT_EQ(Read(), std::optional<std::string>(r.after)) << r.name;
  }
  EXPECT_EQ(Log(), "") << "a switch run writes only errors";
}

TEST_F(AdminConfigFile, MissingFolderIsNotCreated) {
  test::RemoveTree(SystemFolder() + L"\\Pelmaron");
  ASSERT_FALSE(test::FileExists(SystemFolder() + L"\\Pelmaron"));
  EXPECT_EQ(Run(L"-setSilentAutoUpdate").exitCode, 0u);
  EXPECT_FALSE(test::FileExists(SystemFolder() + L"\\Pelmaron"));
}

TEST_F(AdminConfigFile, FileThatCouldNotBeReadIsLeftAsItWas) {
  const std::string contents[] = {std::string("\xFF\xFE"
                                              "A\0=\0"
                                              "1\0",
                                              8),
                                  "a=b"};
  for (const std::string& content : contents) {
    Write(content);
    EXPECT_EQ(Run(L"-setDisableAutoUpdate").exitCode, 0u);
    EXPECT_EQ(Read(), std::optional<std::string>(content));
  }
}

// A file saved as UTF-16 by an editor that writes no mark gives no entries, yet holds
// the administrator's settings: the switch leaves it alone. A file of comments alone
// holds nothing to lose and is rewritten.
TEST_F(AdminConfigFile, Utf16FileWithoutMarkIsLeftAsItWas) {
  const std::string utf16 = test::Utf16Le(L"AutoUpdateDisable=1\r\nSilentAutoUpdateEnable=0\r\nkeep=me\r\n");
  Write(utf16);
  EXPECT_EQ(Run(L"-setSilentAutoUpdate").exitCode, 0u);
  EXPECT_EQ(Read(), std::optional<std::string>(utf16));

  Write("# auto-update settings\r\n\r\n");
  EXPECT_EQ(Run(L"-setSilentAutoUpdate").exitCode, 0u);
  EXPECT_EQ(Read(), std::optional<std::string>("SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n"));
}

// Held so that it can be written but not read: a rewrite would write what it never
// read, so it is refused.
TEST_F(AdminConfigFile, FileThatCannotBeOpenedForReadingIsLeftAlone) {
  Write("SilentAutoUpdateEnable=0\nkeep=me\n");
  {
    ScopedFileHandle held(
        CreateFileW(file_.c_str(), GENERIC_READ, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.IsValid());
    EXPECT_EQ(Run(L"-setSilentAutoUpdate").exitCode, 0u);
    EXPECT_FALSE(SetAutoUpdateMode(static_cast<int>(AutoUpdateMode::Silent)));
  }
  EXPECT_EQ(Read(), std::optional<std::string>("SilentAutoUpdateEnable=0\nkeep=me\n"));
}

TEST_F(AdminConfigFile, ModeNumberOutsideTheTableChangesNothing) {
  Write("a=1\n");
  for (int mode : {-1, 3}) EXPECT_FALSE(SetAutoUpdateMode(mode)) << mode;
  EXPECT_EQ(Read(), std::optional<std::string>("a=1\n"));
  EXPECT_TRUE(SetAutoUpdateMode(static_cast<int>(AutoUpdateMode::Disable)));
  EXPECT_EQ(Read(), std::optional<std::string>("a=1\r\nSilentAutoUpdateEnable=0\r\nAutoUpdateDisable=1\r\n"));
}

TEST_F(AdminConfigFile, IsSAUEnabledExitCode) {
  struct Row {
    const char* name;
    std::optional<std::string> content;
    DWORD exitCode;
  } rows[] = {
      {"yes", std::string("SilentAutoUpdateEnable=yes\n"), 1001},
      {"with auto-update disabled too", std::string("SilentAutoUpdateEnable=1\nAutoUpdateDisable=1\n"), 1001},
      {"a leading number", std::string("SilentAutoUpdateEnable = 5 minutes\n"), 1001},
      {"zero", std::string("SilentAutoUpdateEnable=0\n"), 0},
      {"first entry counts", std::string("SilentAutoUpdateEnable=0\nSilentAutoUpdateEnable=1\n"), 0},
      {"absent", std::string("AutoUpdateDisable=0\n"), 0},
      {"16-bit file",
       std::string("\xFF\xFE"
                   "S\0=\0"
                   "1\0",
                   8),
       0},
      {"no file", std::nullopt, 0},
  };
  for (const Row& r : rows) {
    Remove();
    if (r.content) Write(*r.content);
    EXPECT_EQ(Run(L"-isSAUEnabled").exitCode, r.exitCode) << r.name;
  }
  EXPECT_EQ(Log(), "") << "1607 is an info entry";
}

TEST_F(AdminConfigFile, ModeSwitchesRoundTripThroughTheQuery) {
  EXPECT_EQ(Run(L"-setSilentAutoUpdate").exitCode, 0u);
  EXPECT_EQ(Run(L"-isSAUEnabled").exitCode, 1001u);
  EXPECT_EQ(Run(L"-setNotifyAutoUpdate").exitCode, 0u);
  EXPECT_EQ(Run(L"-isSAUEnabled").exitCode, 0u);
}

TEST_F(AdminConfigFile, LoadServiceSettingsReadsTheSystemFile) {
  Write(
      "SilentAutoUpdateVerboseLogging=yes\r\nSilentAutoUpdateServerDomain = \t127.0.0.9 \r\n"
      "AutoUpdateDisable=1\r\nSilentAutoUpdateEnable=TRUE\r\n");
  const ServiceSettings saved = Settings();
  {
    LogCapture log(false);
    ASSERT_TRUE(LoadServiceSettings());
    EXPECT_TRUE(Settings().verboseLogging);
    EXPECT_TRUE(Settings().autoUpdateDisabled);
    EXPECT_TRUE(Settings().silentAutoUpdateEnabled);
    EXPECT_EQ(Settings().installerHost, L"127.0.0.9");
    EXPECT_EQ(Settings().documentHost, L"127.0.0.9");
    EXPECT_EQ(log.Messages(), (std::vector<std::wstring>{L"1628 127.0.0.9", L"1629 127.0.0.9", L"1613", L"1615"}));
  }
  Settings() = saved;
}

// A run without a switch builds the service context, which loads the settings: with
// verbose logging on in pps.cfg their info entries reach the log file.
TEST_F(AdminConfigFile, ServiceContextLoadsTheSettings) {
  Write(
      "SilentAutoUpdateVerboseLogging=1\nSilentAutoUpdateServerDomain=updates.example.test\n"
      "SilentAutoUpdateEnable=1\n");
  EXPECT_EQ(Run(L"").exitCode, 0u);
  const std::string log = Log();
  for (const wchar_t* entry : {L" [info] 1628 updates.example.test\r\n", L" [info] 1629 updates.example.test\r\n",
                               L" [info] 1614\r\n", L" [info] 1615\r\n"})
    EXPECT_NE(log.find(test::Utf16Le(entry)), std::string::npos) << test::Narrow(entry);
  EXPECT_EQ(log.find(test::Utf16Le(L"1233")), std::string::npos);
}

// The file's access list in the security descriptor language, as GetFileSecurityW reads it.
std::wstring AccessList(const std::wstring& path) {
  DWORD needed = 0;
  GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed);
  if (needed == 0 || !GetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, buffer.data(), needed, &needed))
    return L"<unreadable: " + std::to_wstring(GetLastError()) + L">";
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &text, nullptr))
    return L"<no text>";
  const std::wstring list = text;
  LocalFree(text);
  return list;
}

bool SetAccessList(const std::wstring& path, const wchar_t* list) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(list, SDDL_REVISION_1, &descriptor, nullptr)) return false;
  const bool set = SetFileSecurityW(path.c_str(), DACL_SECURITY_INFORMATION, descriptor) != FALSE;
  LocalFree(descriptor);
  return set;
}

// An administrator took everyone else's access to pps.cfg away; the switches and the
// cycle's own mode change keep it so. Wine keeps an access list as far as the file's Unix
// mode carries it (measured: a list of SYSTEM and Administrators reads back as SYSTEM
// and the owner, both with full access, the mode becomes 0770; a new file in the
// folder grants Everyone read access), which is what is compared here.
TEST_F(AdminConfigFile, AModeSwitchKeepsTheFilesAccessList) {
  Remove();
  EXPECT_EQ(Run(L"-setNotifyAutoUpdate").exitCode, 0u);
  const std::wstring inherited = AccessList(file_);
  ASSERT_NE(inherited.find(L";;;WD)"), std::wstring::npos) << test::Narrow(inherited);
  ASSERT_TRUE(SetAccessList(file_, L"D:P(A;;FA;;;SY)(A;;FA;;;BA)"));
  const std::wstring restricted = AccessList(file_);
  ASSERT_EQ(restricted.find(L";;;WD)"), std::wstring::npos) << test::Narrow(restricted);

  EXPECT_EQ(Run(L"-setSilentAutoUpdate").exitCode, 0u);
  EXPECT_EQ(Read(), std::optional<std::string>("SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n"));
  EXPECT_EQ(AccessList(file_), restricted) << test::Narrow(AccessList(file_));
  EXPECT_TRUE(SetAutoUpdateMode(static_cast<int>(AutoUpdateMode::Disable)));
  EXPECT_EQ(Read(), std::optional<std::string>("SilentAutoUpdateEnable=0\r\nAutoUpdateDisable=1\r\n"));
  EXPECT_EQ(AccessList(file_), restricted) << test::Narrow(AccessList(file_));
}

// What a save killed between writing and putting its file in place leaves is removed by
// the next save once its process has ended; a running save's file stays, and so does
// whatever is there under such a name but is not a plain file of its own: a hard link
// (Wine shows the second link), a folder. A symbolic link to a file is that file for
// Wine 8; whatever happens to the link, its target stays.
TEST_F(AdminConfigFile, ASwitchRemovesWhatSavesOfEndedProcessesLeft) {
  Write("SilentAutoUpdateEnable=0\r\n");
  const std::wstring victim = workDir_ / L"victim";
  ASSERT_TRUE(test::WriteFileBytes(victim, "victim's own bytes"));
  constexpr uint32_t kEnded = 0x00fffff0;  // no process has that number
  const auto beside = [&](uint32_t process, unsigned attempt) {
    return test::Widen(AdminConfigReplacementName(test::Narrow(file_), process, attempt));
  };
  ASSERT_TRUE(test::WriteFileBytes(beside(kEnded, 0), "left by an ended save"));
  ASSERT_TRUE(test::WriteFileBytes(beside(kEnded, 15), "left by an ended save"));
  ASSERT_TRUE(test::WriteFileBytes(beside(GetCurrentProcessId(), 0), "this process runs"));
  ASSERT_TRUE(test::CreateFolders(beside(kEnded, 3)));
  for (const auto& [attempt, option] : {std::pair<unsigned, std::string>{1, "-s"}, {2, ""}}) {
    std::vector<std::string> ln = {"ln"};
    if (!option.empty()) ln.push_back(option);
    ln.push_back(test::UnixPathOf(victim));
    ln.push_back(test::UnixPathOf(beside(kEnded, attempt)));
    const test::UnixRun run = test::RunUnixProgram(ln);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
  }

  EXPECT_EQ(Run(L"-setSilentAutoUpdate").exitCode, 0u);
  EXPECT_EQ(Read(), std::optional<std::string>("SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n"));
  EXPECT_FALSE(test::FileExists(beside(kEnded, 0)));
  EXPECT_FALSE(test::FileExists(beside(kEnded, 15)));
  EXPECT_EQ(test::ReadFileBytes(beside(GetCurrentProcessId(), 0)), std::optional<std::string>("this process runs"));
  EXPECT_TRUE(test::FileExists(beside(kEnded, 2))) << "a hard link stays";
  EXPECT_TRUE(test::FileExists(beside(kEnded, 3))) << "a folder stays";
  EXPECT_EQ(test::ReadFileBytes(victim), std::optional<std::string>("victim's own bytes"));
  RecordProperty("SymbolicLinkRemoved", test::FileExists(beside(kEnded, 1)) ? "no" : "yes");
}

}  // namespace
