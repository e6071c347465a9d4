// The leftover sweep against a local user who races it, and a download killed with the
// service, under Wine with the real service (installed with "-install") and file system.
// A Linux helper (tests/win/tools/link_swapper.py) swaps empty download folders of the
// service's temporary folder for symbolic links to victim folders elsewhere while the
// service starts again and again: a link Wine opens as its target, the worst a link can
// do. Victims hold a "ppi.tmp" (what a sweep that deletes by name would delete) or
// nothing (what a removal that follows a link would remove).
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "support/cycle_fixture.h"
#include "support/install_support.h"
#include "support/service_support.h"
#include "support/wine_support.h"
#include "update/installer_launch_win.h"

namespace {

using test::RegView;

const std::wstring kVictims = L"C:\\victims";

using test::FolderEntries;

std::wstring TempFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  std::wstring folder(path, length);
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

std::wstring Guid(int i) {
  wchar_t text[40];
  swprintf(text, 40, L"{%08X-0000-4000-8000-00000000DEAD}", 0x5EEB0000 + i);
  return text;
}

size_t Count(const test::ServiceCycleTest::Entries& log, const std::wstring& prefix) {
  return static_cast<size_t>(
      std::count_if(log.begin(), log.end(), [&](const std::wstring& e) { return e.rfind(prefix, 0) == 0; }));
}

class LeftoverSweep : public test::ServiceCycleTest {
 protected:
  void SetUp() override {
    ServiceCycleTest::SetUp();
    if (HasFatalFailure()) return;
    temp_ = TempFolder();
    ASSERT_TRUE(test::CreateFolders(temp_));
  }
  void TearDown() override {
    test::RemoveTree(kVictims);
    ServiceCycleTest::TearDown();
  }
  std::wstring temp_;
};

TEST_F(LeftoverSweep, ARacingSwapForLinksDeletesNothingOutsideTheTemporaryFolder) {
  WriteConfig(false);  // the sweep runs in every mode; nothing else is needed here
  constexpr int kNames = 8;
  std::vector<std::wstring> names;
  for (int i = 0; i < kNames; ++i) {
    names.push_back(Guid(i));
    ASSERT_TRUE(test::CreateFolders(temp_ + L"\\" + names.back()));
    const std::wstring victim = kVictims + L"\\" + names.back();
    ASSERT_TRUE(test::CreateFolders(victim));
    if (i % 2 == 0) {
      ASSERT_TRUE(test::WriteFileBytes(victim + L"\\ppi.tmp", "the victim's file"));
    }
  }
  Sleep(100);  // the leftovers are older than the runs below

  test::TempFolder control;
  const std::wstring stop = control / L"stop";
  std::wstring line = L"python3 " +
                      test::Quote(test::Widen(test::UnixEnv("PLUVO_SOURCE_DIR") + "/tests/win/tools/link_swapper.py")) +
                      L" --temp " + test::Quote(test::Widen(test::UnixPathOf(temp_))) + L" --victims " +
                      test::Quote(test::Widen(test::UnixPathOf(kVictims))) + L" --stop " +
                      test::Quote(test::Widen(test::UnixPathOf(control.Path()))) + L"/stop --lifetime 600";
  for (const std::wstring& name : names) line += L" " + name;
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(
      CreateProcessW(L"/usr/bin/python3", &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
      << GetLastError();
  ScopedKernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
  for (int waited = 0; waited < 20000 && !test::FileExists(control / L"swapper.started"); waited += 50) Sleep(50);
  ASSERT_TRUE(test::FileExists(control / L"swapper.started")) << "the swapper did not start";

  // The service's sweep at each start, and the sweep of this process in between, each
  // racing the swapper; bounded by the number of rounds.
  const size_t logBefore = test::LogEntries(kServiceLog).size();
  int removedHere = 0;
  for (int round = 0; round < 25; ++round) {
    std::vector<test::ObservedStatus> trace;
    ASSERT_TRUE(test::StartAndTrace(kService, trace, 60000)) << round;
    for (int i = 0; i < 20; ++i) removedHere += RemoveDownloadLeftovers(ServiceCycleTest::Now());
  }
  ASSERT_TRUE(test::WriteFileBytes(stop, ""));
  for (int waited = 0; waited < 20000 && !test::FileExists(stop + L".done"); waited += 50) Sleep(50);
  const std::optional<std::string> swaps = test::ReadFileBytes(stop + L".done");
  ASSERT_TRUE(swaps.has_value()) << "the swapper did not end";
  RecordProperty("Swaps", swaps->substr(0, swaps->find('\n')));

  // Every victim is as it was.
  for (int i = 0; i < kNames; ++i) {
    SCOPED_TRACE(test::Narrow(names[i]));
    const std::wstring victim = kVictims + L"\\" + names[i];
    ASSERT_TRUE(GetFileAttributesW(victim.c_str()) != INVALID_FILE_ATTRIBUTES) << "the victim folder was removed";
    if (i % 2 == 0) {
      EXPECT_EQ(test::ReadFileBytes(victim + L"\\ppi.tmp"), std::optional<std::string>("the victim's file"));
    } else {
      EXPECT_TRUE(FolderEntries(victim).empty());
    }
  }
  // The race was real: the sweeps did remove folders while the names were being swapped.
  const Entries log = test::LogEntries(kServiceLog);
  const Entries run(log.begin() + static_cast<std::ptrdiff_t>(std::min(logBefore, log.size())), log.end());
  EXPECT_GT(Count(run, L"[info] 1640 "), 0u) << "the service removed no leftover";
  EXPECT_GT(removedHere, 0);
  RecordProperty("RemovedByTheService", static_cast<int>(Count(run, L"[info] 1640 ")));
  RecordProperty("RemovedHere", removedHere);
  for (const std::wstring& name : names) test::RemoveTree(temp_ + L"\\" + name);
}

// Last in this program: Wine shows a service whose process was killed as running.
TEST_F(LeftoverSweep, AServiceKilledMidTransferLeavesNoFile) {
  Install(L"Plugin", L"11.1.0.0");
  const std::string sau = "/pub/pluvoplayer/update/current/sau/";
  server_->Put(sau + "currentmajor.xml", "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
  server_->Put(sau + "11/xml/version.xml",
               "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
               "<SAUConfig checkFrequency=\"1\"/></version>");
  server_->Put(sau + "11/xml/patch.xml", "<patch/>");
  const std::string package = sau + "11/install/install_all_win_pl_sgn.z";
  server_->Put(package, std::string(3 * InstallerLaunch::kPieceSize, 'P'));
  server_->SetFault(package, test::Fault::Chunked, "200");  // 40 s
  const std::vector<std::wstring> before = FolderEntries(temp_);
  ASSERT_TRUE(test::StartTestService(kService));

  // Wait until the download has written a piece, then kill the service's process.
  std::wstring download;
  for (int waited = 0; waited < 40000 && download.empty(); waited += 100) {
    for (const std::wstring& entry : FolderEntries(temp_)) {
      WIN32_FIND_DATAW found = {};
      ScopedFindHandle file(FindFirstFileW((temp_ + L"\\" + entry + L"\\ppi.tmp").c_str(), &found));
      if (file && found.nFileSizeLow >= InstallerLaunch::kPieceSize) download = entry;
    }
    Sleep(100);
  }
  ASSERT_FALSE(download.empty()) << "the service never wrote a piece";
  const DWORD pid = test::ServiceProcessId(kService);
  ASSERT_NE(pid, 0u);
  ScopedKernelHandle service(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  ASSERT_TRUE(service);
  ASSERT_TRUE(TerminateProcess(service.Get(), 9));
  WaitForSingleObject(service.Get(), 10000);
  server_->ClearFault(package);
  Sleep(200);
  EXPECT_EQ(FolderEntries(temp_ + L"\\" + download), std::vector<std::wstring>{})
      << "the system deleted the download with the process";
  RemoveDirectoryW((temp_ + L"\\" + download).c_str());
  EXPECT_EQ(FolderEntries(temp_), before);
}

}  // namespace
