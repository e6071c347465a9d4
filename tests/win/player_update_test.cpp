// The update record's registry reads against the prefix's registry: what the
// constructor and PlayerUpdate::NeedsUpdate see of the installed players.
#include "server/player_update.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "platform/platform_facts.h"
#include "platform/registry_api.h"
#include "common/player_keys.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

std::wstring Key(PlayerType type) { return std::wstring(L"HKLM\\") + test::InstalledKeyOf(type); }
std::wstring ReleaseKey(PlayerType type) { return std::wstring(L"HKLM\\") + test::ReleaseTypeKeyOf(type); }
// Creates the variant's key if needed, so calling this also makes the player count as installed.
void SetVersion(PlayerType type, const std::wstring& version) {
  test::RegAddValue(Key(type), L"Version", L"REG_SZ", version, RegView::Bits32);
}

// Uses EXPECT because an ASSERT cannot be used in a function that returns a value. After a failed
// parse the test continues with whatever v holds.
PlayerVersion Parsed(const char* text) {
  PlayerVersion v;
  EXPECT_TRUE(PlayerVersion::Parse(text, v)) << text;
  return v;
}

// The real registry, counting the keys it opens.
class CountingRegistryApi : public RegistryApi {
 public:
  // Counts the attempt before passing it on, so failed opens count too. The method is const in the
  // base class, which is why the counter is mutable.
  LSTATUS OpenKey(HKEY root, const wchar_t* path, DWORD options, REGSAM rights, HKEY* key) const override {
    ++openKeyCalls;
    return RegistryApi::OpenKey(root, path, options, rights, key);
  }
  mutable int openKeyCalls = 0;
};

class PlayerUpdateRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // Clearing the 32-bit view is enough, because the tests of this fixture write nowhere else.
  static void Clean() { test::RegDeleteKeyTree(L"HKLM\\Software\\Pelmarondi", RegView::Bits32); }

  static constexpr PlatformFacts kWindows7{OsGeneration::kVistaOr7, false};
  static constexpr PlatformFacts kWindows8{OsGeneration::kWindows8OrLater, false};
};

// The steps build on each other's registry state, and each constructs a new record because the
// constructor does the reading. An installed version equal to the loud version of its channel
// selects a directory named after that full version; otherwise the major number does, 11 for
// release and 12 for beta.
TEST_F(PlayerUpdateRegistryTest, ConstructorReadsVersionAndChannel) {
  const PlayerVersion loud = Parsed("10.3.183.90");
  const PlayerVersion loudBeta = Parsed("11.1.102.55");
  const std::wstring prefix = L"/pub/pluvoplayer/update/current/sau/";

  EXPECT_EQ(PlayerUpdate(PlayerType::Plugin, 11, 12, loud, loudBeta, SystemRegistry()).VersionXmlPath(),
            prefix + L"11/xml/version.xml");  // not installed

  SetVersion(PlayerType::Plugin, L"10.3.183.90");
  EXPECT_EQ(PlayerUpdate(PlayerType::Plugin, 11, 12, loud, loudBeta, SystemRegistry()).BaseDir(),
            prefix + L"10.3.183.90");

  test::RegAddValue(ReleaseKey(PlayerType::Plugin), L"Release", L"REG_DWORD", L"0", RegView::Bits32);
  EXPECT_EQ(PlayerUpdate(PlayerType::Plugin, 11, 12, loud, loudBeta, SystemRegistry()).PatchXmlPath(),
            prefix + L"12/beta/xml/patch.xml");
  SetVersion(PlayerType::Plugin, L"11.1.102.55");
  EXPECT_EQ(PlayerUpdate(PlayerType::Plugin, 11, 12, loud, loudBeta, SystemRegistry()).InstallerPath(),
            prefix + L"11.1.102.55/beta/install/install_all_win_pl_sgn.z");

  // A script-debugger build counts as not installed for the directory choice.
  SetVersion(PlayerType::ActiveX, L"10.3.183.90");
  test::RegAddValue(Key(PlayerType::ActiveX), L"isScriptDebugger", L"REG_DWORD", L"1", RegView::Bits32);
  EXPECT_EQ(PlayerUpdate(PlayerType::ActiveX, 11, 12, loud, loudBeta, SystemRegistry()).BaseDir(), prefix + L"11");
}

// The record is constructed before Pepper has a key, so later answers can only come from reading
// the registry again.
TEST_F(PlayerUpdateRegistryTest, NeedsUpdateReadsTheInstalledVersionAgain) {
  PlayerUpdate pepper(PlayerType::Pepper, 11, 11, PlayerVersion(), PlayerVersion(), SystemRegistry());
  pepper.serverVersion = Parsed("11.2.202.233");
  pepper.minVersion = Parsed("11.0.0.0");

  LogCapture log;
  // Installed (a key with "PlayerPath") but no "Version": nothing to update, no log.
  test::RegAddValue(Key(PlayerType::Pepper), L"PlayerPath", L"REG_SZ", L"C:\\pep.dll", RegView::Bits32);
  EXPECT_FALSE(pepper.NeedsUpdate(SystemRegistry(), kWindows7));
  EXPECT_TRUE(log.Messages().empty());

  SetVersion(PlayerType::Pepper, L"11.2.202.228");
  EXPECT_TRUE(pepper.NeedsUpdate(SystemRegistry(), kWindows7));
  SetVersion(PlayerType::Pepper, L"10.3.183.90");
  EXPECT_FALSE(pepper.NeedsUpdate(SystemRegistry(), kWindows7));
  test::RegAddValue(Key(PlayerType::Pepper), L"isScriptDebugger", L"REG_DWORD", L"1", RegView::Bits32);
  EXPECT_FALSE(pepper.NeedsUpdate(SystemRegistry(), kWindows7));
  // Four calls, two messages: 1632 for the update that is due, 1633 for the version below the
  // minimum. The missing version and the script debugger log nothing.
  EXPECT_EQ(log.Messages(), (std::vector<std::wstring>{L"1632", L"1633"}));
}

TEST_F(PlayerUpdateRegistryTest, ActiveXOnWindows8IsDecidedWithoutTheRegistry) {
  SetVersion(PlayerType::ActiveX, L"11.2.202.228");
  // Constructed with SystemRegistry, so the constructor's own reads do not reach the counter.
  PlayerUpdate activeX(PlayerType::ActiveX, 11, 11, PlayerVersion(), PlayerVersion(), SystemRegistry());
  activeX.serverVersion = Parsed("11.2.202.233");
  CountingRegistryApi counting;

  LogCapture log;
  EXPECT_FALSE(activeX.NeedsUpdate(WindowsRegistry(counting), kWindows8));
  EXPECT_EQ(counting.openKeyCalls, 0);
  // Same record and registry, only the platform differs. This shows that an update was available
  // and that the counter works, which gives the zero above its meaning.
  EXPECT_TRUE(activeX.NeedsUpdate(WindowsRegistry(counting), kWindows7));
  EXPECT_GT(counting.openKeyCalls, 0);
  EXPECT_EQ(log.Messages(), (std::vector<std::wstring>{L"1632"}));
}

}  // namespace
