// A staged rollout seen from two machines: the same server tree, whose Plugin offer is
// rolled out to half of the machines, and the real service in two prefixes of their own
// (two ctest entries, one test each), each with a MachineGuid of its own written with
// reg.exe into the 64-bit view, where Windows and Wine keep it. The other machine's GUID
// lies in the 32-bit view of each prefix: a service that read that view would take the
// other machine's decision.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "server/rollout.h"
#include "support/cycle_fixture.h"
#include "support/install_support.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

const std::string kSau = "/pub/pluvoplayer/update/current/sau/";
const std::string kCurrentMajor = kSau + "currentmajor.xml";
const std::string kManifest = kSau + "manifest.p7m";  // the server publishes none
const std::string kVersion11 = kSau + "11/xml/version.xml";
const std::string kPatch11 = kSau + "11/xml/patch.xml";
const std::string kPluginPackage = kSau + "11/install/install_all_win_pl_sgn.z";
const std::wstring kCryptography = L"HKLM\\SOFTWARE\\Microsoft\\Cryptography";

// The machines and their numbers for Plugin 11.2.202.233, computed apart from this code:
//   python3 -c "import hashlib; d = hashlib.sha256(b'GUID:Plugin:11.2.202.233').digest();
//   print(int.from_bytes(d[:8], 'big') % 100)"
const std::wstring kInRollout = L"c0ffee00-1234-4abc-8def-000000000001";  // 25
const std::wstring kHeldBack = L"3f2504e0-4f89-11d3-9a0c-0305e82c3301";   // 88
const PlayerVersion kOffered{11, 2, 202, 233, L""};

using test::PkiFile;

class StagedRolloutEndToEnd : public test::ServiceCycleTest {
 protected:
  void SetUp() override {
    ServiceCycleTest::SetUp();
    if (HasFatalFailure()) return;
    server_->Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_->Put(kVersion11,
                 "<version><ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                 "<Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" rollout=\"50\"/>"
                 "<Pepper major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                 "<SAUConfig checkFrequency=\"2\"/></version>");
    server_->Put(kPatch11, "<patch/>");
    server_->Put(kPluginPackage, PkiFile("packages/direct.p7"));
    server_->ClearRequests();
    Install(L"Plugin", L"11.1.0.0");
  }

  // This prefix's machine: its GUID where Windows keeps it, the other's in the view of
  // 32-bit programs.
  void BeTheMachine(const std::wstring& guid, const std::wstring& other) {
    test::RegAddValue(kCryptography, L"MachineGuid", L"REG_SZ", guid, RegView::Bits64);
    test::RegAddValue(kCryptography, L"MachineGuid", L"REG_SZ", other, RegView::Bits32);
    ASSERT_EQ(test::RegQueryValue(kCryptography, L"MachineGuid", RegView::Bits64), test::Narrow(guid));
    ASSERT_EQ(test::RegQueryValue(kCryptography, L"MachineGuid", RegView::Bits32), test::Narrow(other));
  }
};

TEST_F(StagedRolloutEndToEnd, MachineInTheRolloutStartsTheInstaller) {
  ASSERT_EQ(Rollout::MachineNumber(kInRollout, PlayerType::Plugin, kOffered), 25u);
  ASSERT_EQ(Rollout::MachineNumber(kHeldBack, PlayerType::Plugin, kOffered), 88u);
  BeTheMachine(kInRollout, kHeldBack);
  RunAsTheTask();
  EXPECT_EQ(CycleEntryStartingWith(L"[info] 1634"), L"");
  EXPECT_TRUE(CycleLogged(L"[info] 1632"));
  EXPECT_TRUE(CycleLogged(L"[info] 1610"));
  const std::string runs = InstallerRuns();
  EXPECT_NE(runs.find("command line: PluvoPlayerInstaller.exe -install -iv 9\r\n"), std::string::npos) << runs;
  EXPECT_EQ(server_->RequestedPaths(),
            std::vector<std::string>({kManifest, kCurrentMajor, kVersion11, kPatch11, kPluginPackage}));
  EXPECT_EQ(State(L"UpdateAttempts"), "0x1");
  EXPECT_EQ(LastUpdateCheck(), std::nullopt);
}

TEST_F(StagedRolloutEndToEnd, HeldBackMachineStartsNothingAndMovesItsScheduleOn) {
  ASSERT_EQ(Rollout::MachineNumber(kHeldBack, PlayerType::Plugin, kOffered), 88u);
  BeTheMachine(kHeldBack, kInRollout);
  const uint64_t before = Now();
  RunAsTheTask();
  // Asked once before the patch phase, which it does not reach, and once for the launch.
  EXPECT_EQ(Cycle(), Entries({L"[info] 1608", L"[info] 1636", L"[info] 1631 " + test::Widen(kCurrentMajor),
                              L"[info] 1630 " + test::Widen(kVersion11), L"[info] 1634 88 50", L"[info] 1634 88 50",
                              L"[info] 1612"}));
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest, kCurrentMajor, kVersion11}));
  EXPECT_FALSE(test::FileExists(kInstaller));
  // As after a check with nothing to update: checked now, at the server's frequency.
  EXPECT_GE(LastUpdateCheck().value_or(0), before);
  EXPECT_EQ(State(L"CheckFrequency"), "0x2");
  EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt);
}

}  // namespace
