#include "server/player_update.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "platform/platform_facts.h"

namespace {

PlayerVersion V(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return PlayerVersion{a, b, c, d, L""}; }

PlayerVersion Parsed(const char* text) {
  PlayerVersion v;
  EXPECT_TRUE(PlayerVersion::Parse(text, v)) << text;
  return v;
}

const std::wstring kPrefix = L"/pub/pluvoplayer/update/current/sau/";

TEST(PlayerUpdateConstruction, ServerDirectoryChoice) {
  const PlayerVersion none;
  struct Row {
    const char* name;
    PlayerType type;
    int32_t major, majorBeta;
    PlayerVersion loudVer, loudVerBeta, installed;
    bool release;
    std::wstring baseDir;
  } rows[] = {
      {"not installed: current generation", PlayerType::Plugin, 11, 0, none, none, none, true, kPrefix + L"11"},
      {"one behind stays in its generation", PlayerType::ActiveX, 11, 0, Parsed("10.3.181.14"), none,
       V(10, 3, 183, 90), true, kPrefix + L"10"},
      {"two behind: current generation", PlayerType::ActiveX, 11, 0, none, none, V(9, 0, 280, 0), true,
       kPrefix + L"11"},
      {"at the threshold: its text", PlayerType::Plugin, 11, 0, Parsed("10.3.183.90"), none, V(10, 3, 183, 90), true,
       kPrefix + L"10.3.183.90"},
      {"threshold text as written", PlayerType::Plugin, 11, 0, Parsed("10.03.183.090"), none, V(10, 3, 183, 90), true,
       kPrefix + L"10.03.183.090"},
      {"beta channel: majorBeta, loudVerBeta", PlayerType::Plugin, 11, 12, Parsed("10.3.183.90"),
       Parsed("11.1.102.55"), V(11, 1, 102, 55), false, kPrefix + L"11.1.102.55/beta"},
      {"beta ignores loudVer", PlayerType::Plugin, 11, 11, Parsed("10.3.183.90"), none, V(10, 3, 183, 90), false,
       kPrefix + L"10/beta"},
      {"beta not installed", PlayerType::Pepper, 11, 12, none, none, none, false, kPrefix + L"12/beta"},
      {"not installed, major 1", PlayerType::Plugin, 1, 0, none, none, none, true, kPrefix + L"0"},
      {"newer than the server", PlayerType::Pepper, 11, 0, none, none, V(12, 0, 0, 1), true, kPrefix + L"12"},
      {"negative major", PlayerType::Plugin, -5, 0, none, none, none, true, kPrefix + L"0"},
      {"difference wraps as 32-bit signed", PlayerType::Plugin, INT32_MIN, 0, none, none, V(1, 0, 0, 0), true,
       kPrefix + L"-2147483648"},
      {"installed major above the signed range", PlayerType::Plugin, 11, 0, none, none, V(0x80000001u, 0, 0, 0), true,
       kPrefix + L"-2147483647"},
      {"unsafe threshold text is not a directory", PlayerType::Plugin, 11, 0, Parsed("10.3.183.90/../../x"), none,
       V(10, 3, 183, 90), true, kPrefix + L"10"},
      {"threshold text not kept (invalid UTF-8)", PlayerType::Plugin, 11, 0, Parsed("10.3.183.90\xFF"), none,
       V(10, 3, 183, 90), true, kPrefix + L"10"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PlayerUpdate u(r.type, r.major, r.majorBeta, r.loudVer, r.loudVerBeta, r.installed, r.release);
    EXPECT_EQ(u.BaseDir(), r.baseDir);
    EXPECT_EQ(u.VersionXmlPath(), r.baseDir + L"/xml/version.xml");
    EXPECT_EQ(u.PatchXmlPath(), r.baseDir + L"/xml/patch.xml");
  }
}

TEST(PlayerUpdateConstruction, InstallerPathsAndStartValues) {
  const PlayerVersion none;
  const PlayerUpdate plugin(PlayerType::Plugin, 11, 12, none, none, none, true);
  EXPECT_EQ(plugin.VersionXmlPath(), L"/pub/pluvoplayer/update/current/sau/11/xml/version.xml");
  EXPECT_EQ(plugin.InstallerPath(), L"/pub/pluvoplayer/update/current/sau/11/install/install_all_win_pl_sgn.z");
  EXPECT_EQ(PlayerUpdate(PlayerType::ActiveX, 11, 12, none, none, none, true).InstallerPath(),
            L"/pub/pluvoplayer/update/current/sau/11/install/install_all_win_ax_sgn.z");
  const PlayerUpdate pepperBeta(PlayerType::Pepper, 11, 11, none, none, V(10, 0, 0, 0), false);
  EXPECT_EQ(pepperBeta.InstallerPath(), L"/pub/pluvoplayer/update/current/sau/10/beta/install/install_all_win_pep_sgn.z");
  const PlayerUpdate pluginBeta(PlayerType::Plugin, 10, 11, none, none, V(9, 0, 280, 0), false);
  EXPECT_EQ(pluginBeta.PatchXmlPath(), L"/pub/pluvoplayer/update/current/sau/11/beta/xml/patch.xml");

  EXPECT_TRUE(plugin.serverVersion.IsZero());
  EXPECT_TRUE(plugin.minVersion.IsZero());
  EXPECT_TRUE(plugin.hash32.empty());
  EXPECT_TRUE(plugin.hash64.empty());
  EXPECT_TRUE(plugin.PatchUrl().empty());
  EXPECT_FALSE(plugin.patchMatched);
  EXPECT_EQ(plugin.major, 11);
  EXPECT_EQ(plugin.majorBeta, 12);
}

TEST(PlayerUpdateSetPatchUrl, ComposesBelowTheVariantsDirectory) {
  const PlayerVersion none;
  PlayerUpdate pepper(PlayerType::Pepper, 11, 0, none, none, none, true);
  EXPECT_TRUE(pepper.SetPatchUrl(L"10.3.183.90"));
  EXPECT_EQ(pepper.PatchUrl(),
            L"/pub/pluvoplayer/update/current/sau/11/install/patch/10.3.183.90/patch_all_win_pep_sgn.z");
  PlayerUpdate axBeta(PlayerType::ActiveX, 11, 12, none, none, none, false);
  EXPECT_TRUE(axBeta.SetPatchUrl(L"p1"));
  EXPECT_EQ(axBeta.PatchUrl(), L"/pub/pluvoplayer/update/current/sau/12/beta/install/patch/p1/patch_all_win_ax_sgn.z");
}

TEST(PlayerUpdateSetPatchUrl, PathsFromTheDocumentThatAreNotOneSegmentAreRefused) {
  const PlayerVersion none;
  for (const wchar_t* path : {L"", L".", L"..", L"../../../11", L"a/b", L"a\\b", L"x?y=1", L"x#y", L"%2e%2e", L"a b",
                              L"a\r\nHost: other", L"caf\u00E9"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(path)));
    PlayerUpdate u(PlayerType::Plugin, 11, 0, none, none, none, true);
    ASSERT_TRUE(u.SetPatchUrl(L"ok"));
    EXPECT_FALSE(u.SetPatchUrl(path));
    EXPECT_TRUE(u.PatchUrl().empty());
  }
}

class NeedsUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override { savedOsClass_ = OsClass; }
  void TearDown() override { OsClass = savedOsClass_; }

 private:
  int32_t savedOsClass_ = 0;
};

TEST_F(NeedsUpdateTest, DecisionAndLogCodes) {
  struct Row {
    const char* name;
    PlayerType type;
    int32_t osClass;
    PlayerVersion server, installed, minimum;
    bool expected;
    std::vector<std::wstring> log;
  } rows[] = {
      {"newer offer", PlayerType::Plugin, 2, V(11, 2, 202, 233), V(11, 2, 202, 228), V(11, 0, 0, 0), true, {L"1632"}},
      {"server older", PlayerType::Plugin, 2, V(11, 2, 202, 228), V(11, 2, 202, 233), V(11, 0, 0, 0), false, {}},
      {"same version", PlayerType::Pepper, 2, V(11, 2, 202, 228), V(11, 2, 202, 228), V(0, 0, 0, 0), false, {}},
      {"too old for a silent update", PlayerType::Plugin, 2, V(11, 2, 202, 233), V(10, 3, 183, 90), V(11, 0, 0, 0),
       false, {L"1633"}},
      {"installed equal to the minimum", PlayerType::Plugin, 2, V(11, 2, 202, 233), V(11, 0, 0, 0), V(11, 0, 0, 0),
       true, {L"1632"}},
      {"no minimum", PlayerType::Pepper, 1, V(11, 2, 202, 233), V(0, 0, 0, 1), V(0, 0, 0, 0), true, {L"1632"}},
      {"not installed", PlayerType::Plugin, 2, V(11, 2, 202, 233), V(0, 0, 0, 0), V(0, 0, 0, 0), false, {}},
      {"no server version yet", PlayerType::Plugin, 2, V(0, 0, 0, 0), V(11, 2, 202, 228), V(0, 0, 0, 0), false, {}},
      {"ActiveX before Windows 8", PlayerType::ActiveX, 2, V(11, 2, 202, 233), V(11, 2, 202, 228), V(0, 0, 0, 0),
       true, {L"1632"}},
      {"ActiveX on Windows 8", PlayerType::ActiveX, 3, V(11, 2, 202, 233), V(11, 2, 202, 228), V(0, 0, 0, 0), false,
       {}},
      {"Plugin on Windows 8", PlayerType::Plugin, 3, V(11, 2, 202, 233), V(11, 2, 202, 228), V(0, 0, 0, 0), true,
       {L"1632"}},
      {"unsigned comparison", PlayerType::Plugin, 2, V(0x80000000u, 0, 0, 0), V(11, 0, 0, 0), V(0, 0, 0, 0), true,
       {L"1632"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    OsClass = r.osClass;
    PlayerUpdate u(r.type, 11, 11, PlayerVersion(), PlayerVersion(), r.installed, true);
    u.serverVersion = r.server;
    u.minVersion = r.minimum;
    LogCapture log;
    EXPECT_EQ(u.NeedsUpdateFrom(r.installed, std::nullopt), r.expected);
    EXPECT_EQ(log.Messages(), r.log);
    for (const auto& entry : log.Entries()) EXPECT_EQ(entry.first, LogLevel::Info);
  }
}

}  // namespace
