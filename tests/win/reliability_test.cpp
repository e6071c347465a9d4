// What a process killed at the wrong moment, a full drive and administrators working in
// parallel leave behind, under Wine with the real program, file system and WinHTTP.
// Drive S: is a small tmpfs of this test's prefix (scripts/wine-test.sh with
// PLUVO_SMALL_DRIVE_MB), so the drive really fills up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/log_capture.h"
#include "config/admin_config.h"
#include "config/service_settings.h"
#include "platform/scoped_handle.h"
#include "sasm/file_manager.h"
#include "support/update_server.h"
#include "support/wine_support.h"
#include "update/installer_launch_win.h"

namespace {

// The launch's control toward the test's update server (the fixture's installer host).
InstallerLaunch::LaunchControl ToServer() {
  InstallerLaunch::LaunchControl control;
  control.installerHost = Settings().installerHost;
  return control;
}

using namespace InstallerLaunch;

const std::wstring kSmallDrive = L"S:\\";

using test::FolderEntries;

// A started process the test may kill or wait for.
struct Child {
  ScopedKernelHandle process, thread;
};

Child Start(const std::wstring& program, const std::wstring& arguments, const std::wstring& currentDir) {
  std::wstring line = test::Quote(program) + L" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(program.c_str(), &line[0], nullptr, nullptr, FALSE, 0, nullptr, currentDir.c_str(), &startup,
                      &info)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return {};
  }
  return {ScopedKernelHandle(info.hProcess), ScopedKernelHandle(info.hThread)};
}

DWORD WaitForExit(const Child& child, DWORD timeoutMs = 120000) {
  if (!child.process) return 0xFFFFFFFF;
  if (WaitForSingleObject(child.process.Get(), timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(child.process.Get(), 1);
    ADD_FAILURE() << "a child process did not end";
  }
  DWORD code = 0;
  GetExitCodeProcess(child.process.Get(), &code);
  return code;
}

bool SmallDrivePresent() { return GetDriveTypeW(kSmallDrive.c_str()) != DRIVE_NO_ROOT_DIR; }

// Fills the drive of folder with one file until a write is refused; its path.
std::wstring FillDrive(const std::wstring& folder) {
  const std::wstring filler = folder + L"\\filler";
  ScopedFileHandle file(CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  EXPECT_TRUE(file);
  const std::string block(64 * 1024, 'f');
  for (DWORD written = 1; written > 0;) {
    if (!WriteFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &written, nullptr)) break;
  }
  for (DWORD written = 1; written > 0;) {
    if (!WriteFile(file.Get(), block.data(), 1, &written, nullptr)) break;
  }
  return filler;
}

// --- pps.cfg -----------------------------------------------------------------------------

class AdminConfigReplacement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::CreateFolders(workDir_ / L"Pelmaron\\Pluvo"));
    ASSERT_TRUE(test::CreateFolders(folder_));
  }
  void TearDown() override { test::RemoveTree(folder_); }

  // The whole file as a mode switch writes it, SilentAutoUpdateEnable and
  // AutoUpdateDisable first, then filler lines of other keys.
  static std::string Version(const char* silent, const char* disable, int fillerLines) {
    std::string text = std::string("SilentAutoUpdateEnable=") + silent + "\r\nAutoUpdateDisable=" + disable + "\r\n";
    for (int i = 0; i < fillerLines; ++i)
      text += "Setting" + std::to_string(i) + "=kept as it was, line " + std::to_string(i) + "\r\n";
    return text;
  }
  std::vector<std::wstring> Beside() const {
    std::vector<std::wstring> names = FolderEntries(folder_);
    names.erase(std::remove(names.begin(), names.end(), L"pps.cfg"), names.end());
    return names;
  }

  const std::string path_ = SASM::WindowsFileManager::AdminConfigPath().Text();
  const std::wstring file_ = test::Widen(path_);
  const std::wstring folder_ = file_.substr(0, file_.rfind(L'\\'));
  test::TempFolder workDir_;
};

TEST_F(AdminConfigReplacement, ASwitchKilledAtAnyPointLeavesTheOldOrTheNewFile) {
  const std::string before = Version("0", "0", 150000);  // about 6 MB: a save takes a while
  const std::string after = Version("1", "0", 150000);
  ASSERT_TRUE(test::WriteFileBytes(file_, before));
  const DWORD started = GetTickCount();
  EXPECT_EQ(WaitForExit(Start(test::ProductExe(), L"-setSilentAutoUpdate", workDir_.Path())), 0u);
  const DWORD whole = std::max<DWORD>(GetTickCount() - started, 30);
  ASSERT_EQ(test::ReadFileBytes(file_), std::optional<std::string>(after));

  int old = 0, updated = 0, leftovers = 0;
  constexpr int kKills = 30;
  // From at once to twice a whole run: the last kills come after the save is done.
  const auto Delay = [whole](int i) { return whole * 2 * i / kKills; };
  for (int i = 0; i < kKills; ++i) {
    ASSERT_TRUE(test::WriteFileBytes(file_, before));
    Child child = Start(test::ProductExe(), L"-setSilentAutoUpdate", workDir_.Path());
    Sleep(Delay(i));
    TerminateProcess(child.process.Get(), 9);
    WaitForExit(child);
    const std::optional<std::string> seen = test::ReadFileBytes(file_);
    ASSERT_TRUE(seen.has_value()) << "no pps.cfg after a kill at " << Delay(i) << " ms";
    if (*seen == before)
      ++old;
    else if (*seen == after)
      ++updated;
    else
      FAIL() << "a kill at " << Delay(i) << " ms left " << seen->size() << " other bytes";
    // A replacement the killed save did not put in place yet: only its own name.
    for (const std::wstring& name : Beside()) {
      EXPECT_EQ(name.rfind(L"pps.cfg.", 0), 0u) << test::Narrow(name);
      DeleteFileW((folder_ + L"\\" + name).c_str());
      ++leftovers;
    }
  }
  EXPECT_GT(old, 0);
  EXPECT_GT(updated, 0) << "a whole run took " << whole << " ms";
  RecordProperty("KilledBeforeTheReplacement", old);
  RecordProperty("ReplacementsLeftByKills", leftovers);
}

TEST(AdminConfigFullDrive, ASaveOntoAFullDriveFailsAndKeepsTheOldFile) {
  ASSERT_TRUE(SmallDrivePresent()) << "drive S: is missing: run as root (scripts/wine-test.sh mounts it)";
  const std::wstring folder = kSmallDrive + L"config";
  ASSERT_TRUE(test::CreateFolders(folder));
  const std::wstring file = folder + L"\\pps.cfg";
  const std::string old = "SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n";
  ASSERT_TRUE(test::WriteFileBytes(file, old));
  const std::wstring filler = FillDrive(folder);

  AdminConfig config(test::Narrow(file), RealFileApi());
  config.SetValue("SilentAutoUpdateEnable", "0");
  config.SetValue("Padding", std::string(200000, 'p'));  // more than the stream's buffer
  EXPECT_FALSE(config.Save(RealFileApi()));
  EXPECT_EQ(test::ReadFileBytes(file), std::optional<std::string>(old));
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::wstring>{L"filler", L"pps.cfg"}));

  // A small change fits in the stream's buffer: the flush to the disk is what fails.
  AdminConfig small(test::Narrow(file), RealFileApi());
  small.SetValue("SilentAutoUpdateEnable", "0");
  EXPECT_FALSE(small.Save(RealFileApi()));
  EXPECT_EQ(test::ReadFileBytes(file), std::optional<std::string>(old));
  EXPECT_EQ(FolderEntries(folder), (std::vector<std::wstring>{L"filler", L"pps.cfg"}));

  ASSERT_TRUE(DeleteFileW(filler.c_str()));
  EXPECT_TRUE(config.Save(RealFileApi()));
  EXPECT_EQ(test::ReadFileBytes(file)->substr(0, 26), "SilentAutoUpdateEnable=0\r\n");
  test::RemoveTree(folder);
}

TEST_F(AdminConfigReplacement, ParallelSwitchesAndReadersSeeWholeVersions) {
  constexpr int kFiller = 3000;
  const std::set<std::string> versions = {Version("1", "0", kFiller), Version("0", "0", kFiller),
                                          Version("0", "1", kFiller)};
  ASSERT_TRUE(test::WriteFileBytes(file_, Version("0", "0", kFiller)));

  // Readers in this process: every reading yields the entries of one whole version.
  std::atomic<bool> stop{false};
  std::atomic<int> readings{0}, torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        const AdminConfig config(path_, RealFileApi());
        if (!versions.count(AdminConfigBytes(config.Entries()))) ++torn;
        ++readings;
      }
    });
  }
  // Switches, and the program's own readers (-isSAUEnabled), all at once.
  const wchar_t* switches[] = {L"-setSilentAutoUpdate", L"-setNotifyAutoUpdate", L"-setDisableAutoUpdate"};
  // 130 runs, every fourth a query: 98 switches and 32 queries.
  constexpr int kRuns = 130;
  std::vector<Child> children;
  std::vector<bool> isQuery;
  for (int i = 0; i < kRuns; ++i) {
    const bool query = i % 4 == 3;
    children.push_back(Start(test::ProductExe(), query ? L"-isSAUEnabled" : switches[i % 3], workDir_.Path()));
    isQuery.push_back(query);
  }
  int switchesDone = 0;
  int queriesAnswered = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const DWORD code = WaitForExit(children[i]);
    if (isQuery[i]) {
      EXPECT_TRUE(code == 0 || code == 1001) << code;
      queriesAnswered += code == 0 || code == 1001;
    } else {
      EXPECT_EQ(code, 0u) << "run " << i;
      switchesDone += code == 0;
    }
  }
  // Every switch saved its version and every query read one.
  EXPECT_EQ(switchesDone, 98);
  EXPECT_EQ(queriesAnswered, 32);
  stop = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << readings.load() << " readings";
  EXPECT_GT(readings.load(), 0);
  const std::optional<std::string> parallelEnd = test::ReadFileBytes(file_);
  EXPECT_TRUE(parallelEnd && versions.count(*parallelEnd));
  EXPECT_EQ(Beside(), std::vector<std::wstring>{});

  EXPECT_EQ(WaitForExit(Start(test::ProductExe(), L"-setDisableAutoUpdate", workDir_.Path())), 0u);
  EXPECT_EQ(test::ReadFileBytes(file_), std::optional<std::string>(Version("0", "1", kFiller)));
}

// --- downloads ---------------------------------------------------------------------------

PlayerUpdate FullInstallerRecord() {
  PlayerUpdate update(PlayerType::Plugin, 11, 11, PlayerVersion(), PlayerVersion(), PlayerVersion(), true);
  update.patchMatched = false;
  return update;
}

// Run as a child by DiedDownload: streams the package into the TMP it inherited until
// it is killed.
TEST(DownloadChild, Streams) {
  const std::wstring line = GetCommandLineW();
  const std::wstring key = L"--download-from=";
  const size_t at = line.find(key);
  if (at == std::wstring::npos) GTEST_SKIP() << "runs only as the child of a download test";
  Settings().installerHost = line.substr(at + key.size(), line.find(L' ', at) - at - key.size());
  const PlayerUpdate record = FullInstallerRecord();
  static_cast<void>(DownloadInstaller(&record, Settings().installerHost, SystemHttpPort(), SystemRegistry()));
}

class DownloadTest : public test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    if (HasFatalFailure()) return;
    service_ = work_ / L"service";
    ASSERT_TRUE(test::CreateFolders(service_));
    currentDirectory_ = std::make_unique<test::ScopedCurrentDirectory>(service_);
  }
  void TearDown() override {
    currentDirectory_.reset();
    UpdateServerTest::TearDown();
  }
  void UseTemp(const std::wstring& folder) {
    ASSERT_TRUE(test::CreateFolders(folder));
    SetEnvironmentVariableW(L"TMP", folder.c_str());
  }
  std::string RequestedPath() const { return test::Narrow(RequestPath(record_)); }

  const PlayerUpdate record_ = FullInstallerRecord();
  test::TempFolder work_;
  std::wstring service_;

 private:
  test::ScopedEnvironmentVariable tmp_{L"TMP"};
  std::unique_ptr<test::ScopedCurrentDirectory> currentDirectory_;
};

TEST_F(DownloadTest, APackageLargerThanTheFreeSpaceEndsWith1212AndLeavesNothing) {
  ASSERT_TRUE(SmallDrivePresent()) << "drive S: is missing: run as root (scripts/wine-test.sh mounts it)";
  const std::wstring temp = kSmallDrive + L"temp";
  UseTemp(temp);
  server_->Put(RequestedPath(), std::string(12 * 1024 * 1024, 'P'));  // the drive holds 8 MiB
  LogCapture log;
  EXPECT_FALSE(LaunchInstaller(&record_, SystemHttpPort(), SystemRegistry(), ToServer()));
  const std::vector<std::wstring> codes = log.Codes();
  const std::vector<std::wstring> messages = log.Messages();
  // The drive full at a write (112), or a write that took only part of a piece (29).
  EXPECT_TRUE(std::find(messages.begin(), messages.end(), L"1212 112") != messages.end() ||
              std::find(messages.begin(), messages.end(), L"1212 29") != messages.end())
      << test::Narrow(messages.empty() ? L"" : messages.back());
  EXPECT_EQ(std::count(codes.begin(), codes.end(), L"1414") + std::count(codes.begin(), codes.end(), L"1415"), 0);
  EXPECT_EQ(FolderEntries(temp), std::vector<std::wstring>{});
  EXPECT_FALSE(test::FileExists(service_ + L"\\" + kInstallerFileName));
  ULARGE_INTEGER free = {};
  ASSERT_TRUE(GetDiskFreeSpaceExW(kSmallDrive.c_str(), &free, nullptr, nullptr));
  EXPECT_GT(free.QuadPart, 7u * 1024 * 1024) << "the partial download still takes the space";
  test::RemoveTree(temp);
}

// A download that has written at least one piece (of a mebibyte) of its file.
bool HoldsPartialDownload(const std::wstring& folder, std::wstring& name) {
  for (const std::wstring& entry : FolderEntries(folder)) {
    // The download holds its file shared only for deletion: its size is all there is to see.
    WIN32_FIND_DATAW found = {};
    ScopedFindHandle file(FindFirstFileW((folder + L"\\" + entry + L"\\ppi.tmp").c_str(), &found));
    if (file && found.nFileSizeLow >= kPieceSize) {
      name = entry;
      return true;
    }
  }
  return false;
}

TEST_F(DownloadTest, ADownloadKilledMidwayLeavesNoFileAndTheNextRunRemovesItsFolderAndNothingElse) {
  const std::wstring temp = work_ / L"temp";
  UseTemp(temp);
  server_->Put(RequestedPath(), std::string(3 * kPieceSize, 'P'));
  server_->SetFault(RequestedPath(), test::Fault::Chunked, "200");  // 40 s
  Child child =
      Start(test::ThisProgram(), L"--gtest_filter=DownloadChild.* --download-from=" + server_->Address(), service_);
  std::wstring died;
  for (int waited = 0; waited < 30000 && !HoldsPartialDownload(temp, died); waited += 50) Sleep(50);
  TerminateProcess(child.process.Get(), 9);
  WaitForExit(child);
  server_->ClearFault(RequestedPath());
  ASSERT_FALSE(died.empty()) << "the child never streamed";
  EXPECT_TRUE(IsDownloadFolderName(died)) << test::Narrow(died);
  EXPECT_EQ(FolderEntries(temp + L"\\" + died), std::vector<std::wstring>{})
      << "the system deleted the download file with the process";

  // What must stay: look-alikes that hold something, or other names, or a file.
  const auto make = [&](const std::wstring& folder, const std::vector<std::wstring>& files) {
    ASSERT_TRUE(test::CreateFolders(temp + L"\\" + folder));
    for (const std::wstring& file : files) ASSERT_TRUE(test::WriteFileBytes(temp + L"\\" + folder + L"\\" + file, "x"));
  };
  make(L"PPI1a2b.tmp", {});  // a leftover of a run without a GUID name
  make(L"{01234567-89AB-CDEF-0123-456789ABCDEF}", {L"ppi.tmp", L"notes.txt"});
  make(L"{11234567-89AB-CDEF-0123-456789ABCDEF}", {});
  make(L"{51234567-89AB-CDEF-0123-456789ABCDEF}", {L"ppi.tmp"});  // an older program's leftover
  make(L"not-a-download", {});
  make(L"{21234567-89AB-CDEF-0123-456789ABCDEF}", {L"other.tmp"});
  ASSERT_TRUE(test::WriteFileBytes(temp + L"\\{31234567-89AB-CDEF-0123-456789ABCDEF}", "a file"));
  Sleep(50);
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  Sleep(50);
  make(L"{41234567-89AB-CDEF-0123-456789ABCDEF}", {L"ppi.tmp"});  // younger than this run

  LogCapture log;
  EXPECT_EQ(RemoveDownloadLeftovers((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime), 3);
  std::vector<std::wstring> messages = log.Messages();
  std::sort(messages.begin(), messages.end());
  std::vector<std::wstring> expected = {L"1640 " + died, L"1640 PPI1a2b.tmp",
                                        L"1640 {11234567-89AB-CDEF-0123-456789ABCDEF}"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(messages, expected);
  EXPECT_EQ(FolderEntries(temp),
            (std::vector<std::wstring>{
                L"not-a-download", L"{01234567-89AB-CDEF-0123-456789ABCDEF}", L"{21234567-89AB-CDEF-0123-456789ABCDEF}",
                L"{31234567-89AB-CDEF-0123-456789ABCDEF}", L"{41234567-89AB-CDEF-0123-456789ABCDEF}",
                L"{51234567-89AB-CDEF-0123-456789ABCDEF}"}));
  EXPECT_EQ(FolderEntries(temp + L"\\{51234567-89AB-CDEF-0123-456789ABCDEF}"), std::vector<std::wstring>{L"ppi.tmp"})
      << "no file is ever deleted by its name";
  // The next download runs normally beside what is left.
  server_->Put(RequestedPath(), "not a package");
  EXPECT_FALSE(DownloadInstaller(&record_, Settings().installerHost, SystemHttpPort(), SystemRegistry()));
  EXPECT_EQ(FolderEntries(temp).size(), 6u);
}

}  // namespace
