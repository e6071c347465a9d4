#include "server/player_update.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "common/player_keys.h"
#include "fakes/fake_registry.h"
#include "platform/platform_facts.h"

namespace {

// Leaves the text empty, so it suits installed and offered versions. A threshold whose text should
// become a directory name has to come from Parsed instead.
PlayerVersion V(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return PlayerVersion{a, b, c, d, L""}; }

// Uses EXPECT rather than ASSERT because a fatal assertion cannot be used in a function that
// returns a value; after a failed parse the caller gets the default version and the test goes on.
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
      {"one behind stays in its generation", PlayerType::ActiveX, 11, 0, Parsed("10.3.181.14"), none, V(10, 3, 183, 90),
       true, kPrefix + L"10"},
      {"two behind: current generation", PlayerType::ActiveX, 11, 0, none, none, V(9, 0, 280, 0), true,
       kPrefix + L"11"},
      {"at the threshold: its text", PlayerType::Plugin, 11, 0, Parsed("10.3.183.90"), none, V(10, 3, 183, 90), true,
       kPrefix + L"10.3.183.90"},
      {"threshold text as written", PlayerType::Plugin, 11, 0, Parsed("10.03.183.090"), none, V(10, 3, 183, 90), true,
       kPrefix + L"10.03.183.090"},
      {"beta channel: majorBeta, loudVerBeta", PlayerType::Plugin, 11, 12, Parsed("10.3.183.90"), Parsed("11.1.102.55"),
       V(11, 1, 102, 55), false, kPrefix + L"11.1.102.55/beta"},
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
  EXPECT_EQ(pepperBeta.InstallerPath(),
            L"/pub/pluvoplayer/update/current/sau/10/beta/install/install_all_win_pep_sgn.z");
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

// The argument becomes one path segment between "install/patch/" and a file name that depends on
// the player type. The base directory, including "/beta", is the one chosen at construction.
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

// The segment comes from a downloaded document and is placed in a request path. Dots or slashes
// could climb to another directory, "?" and "#" would end the path early, "%2e" is an encoded dot,
// and a line break could start another header line.
TEST(PlayerUpdateSetPatchUrl, PathsFromTheDocumentThatAreNotOneSegmentAreRefused) {
  const PlayerVersion none;
  for (const wchar_t* path : {L"", L".", L"..", L"../../../11", L"a/b", L"a\\b", L"x?y=1", L"x#y", L"%2e%2e", L"a b",
                              L"a\r\nHost: other", L"caf\u00E9"}) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(path)));
    PlayerUpdate u(PlayerType::Plugin, 11, 0, none, none, none, true);
    // A valid URL is set first so that the check for an empty one means something: a refused path
    // must also discard the earlier URL, not merely leave the initial empty value.
    ASSERT_TRUE(u.SetPatchUrl(L"ok"));
    EXPECT_FALSE(u.SetPatchUrl(path));
    EXPECT_TRUE(u.PatchUrl().empty());
  }
}

// The decision for the machine whose facts it is handed.
class NeedsUpdateTest : public ::testing::Test {};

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
      {"too old for a silent update",
       PlayerType::Plugin,
       2,
       V(11, 2, 202, 233),
       V(10, 3, 183, 90),
       V(11, 0, 0, 0),
       false,
       {L"1633"}},
      {"installed equal to the minimum",
       PlayerType::Plugin,
       2,
       V(11, 2, 202, 233),
       V(11, 0, 0, 0),
       V(11, 0, 0, 0),
       true,
       {L"1632"}},
      {"no minimum", PlayerType::Pepper, 1, V(11, 2, 202, 233), V(0, 0, 0, 1), V(0, 0, 0, 0), true, {L"1632"}},
      {"not installed", PlayerType::Plugin, 2, V(11, 2, 202, 233), V(0, 0, 0, 0), V(0, 0, 0, 0), false, {}},
      {"no server version yet", PlayerType::Plugin, 2, V(0, 0, 0, 0), V(11, 2, 202, 228), V(0, 0, 0, 0), false, {}},
      {"ActiveX before Windows 8",
       PlayerType::ActiveX,
       2,
       V(11, 2, 202, 233),
       V(11, 2, 202, 228),
       V(0, 0, 0, 0),
       true,
       {L"1632"}},
      {"ActiveX on Windows 8",
       PlayerType::ActiveX,
       3,
       V(11, 2, 202, 233),
       V(11, 2, 202, 228),
       V(0, 0, 0, 0),
       false,
       {}},
      {"Plugin on Windows 8",
       PlayerType::Plugin,
       3,
       V(11, 2, 202, 233),
       V(11, 2, 202, 228),
       V(0, 0, 0, 0),
       true,
       {L"1632"}},
      {"unsigned comparison",
       PlayerType::Plugin,
       2,
       V(0x80000000u, 0, 0, 0),
       V(11, 0, 0, 0),
       V(0, 0, 0, 0),
       true,
       {L"1632"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PlatformFacts facts{r.osClass, false};
    PlayerUpdate u(r.type, 11, 11, PlayerVersion(), PlayerVersion(), r.installed, true);
    u.serverVersion = r.server;
    u.minVersion = r.minimum;
    LogCapture log;
    EXPECT_EQ(u.NeedsUpdateFrom(r.installed, std::nullopt, facts), r.expected);
    EXPECT_EQ(log.Messages(), r.log);
    for (const auto& entry : log.Entries()) EXPECT_EQ(entry.first, LogLevel::Info);
  }
}

// MachineGuids whose numbers for Plugin 11.2.202.233 are known (tests/host/rollout_test.cpp
// shows how to compute them): the number is the second part of the name.
const std::wstring kGuid0 = L"00000000-0000-4000-8000-000000000237";
// The trailing digits of a GUID are not its number: this one ends in 023 and its number is 1.
const std::wstring kGuid1 = L"00000000-0000-4000-8000-000000000023";
// 49 and 50 lie on either side of a 50 percent rollout, since a machine is admitted when its
// number is below the percentage.
const std::wstring kGuid49 = L"00000000-0000-4000-8000-000000000044";
const std::wstring kGuid50 = L"00000000-0000-4000-8000-000000000028";
const std::wstring kGuid98 = L"00000000-0000-4000-8000-000000000017";
const std::wstring kGuid99 = L"00000000-0000-4000-8000-000000000189";

TEST_F(NeedsUpdateTest, StagedRolloutDecisionAndLogEntries) {
  const PlayerVersion offered = V(11, 2, 202, 233);
  const PlayerVersion outOfDate = V(11, 1, 0, 0);
  const std::optional<std::wstring> none;
  struct Row {
    const char* name;
    std::optional<uint32_t> rollout;
    std::optional<std::wstring> guid;
    bool expected;
    std::vector<std::wstring> log;
    PlayerVersion installed;
    PlayerVersion minimum = {};
    PlayerType type = PlayerType::Plugin;
    int32_t osClass = 2;
  } rows[] = {
      {"no rollout: every machine", std::nullopt, kGuid99, true, {L"1632"}, outOfDate},
      {"no rollout, no GUID", std::nullopt, none, true, {L"1632"}, outOfDate},
      {"100: every machine", 100u, kGuid99, true, {L"1632"}, outOfDate},
      {"100, no GUID", 100u, none, true, {L"1632"}, outOfDate},
      {"99, number below", 99u, kGuid98, true, {L"1632"}, outOfDate},
      {"99, number at", 99u, kGuid99, false, {L"1634 99 99"}, outOfDate},
      {"99, no GUID", 99u, none, false, {L"1634 none 99"}, outOfDate},
      {"50, number below", 50u, kGuid49, true, {L"1632"}, outOfDate},
      {"50, number at", 50u, kGuid50, false, {L"1634 50 50"}, outOfDate},
      {"50, number above", 50u, kGuid98, false, {L"1634 98 50"}, outOfDate},
      {"50, lowest number", 50u, kGuid0, true, {L"1632"}, outOfDate},
      {"50, no GUID", 50u, none, false, {L"1634 none 50"}, outOfDate},
      {"50, an empty GUID", 50u, std::wstring(), false, {L"1634 none 50"}, outOfDate},
      {"1, number below", 1u, kGuid0, true, {L"1632"}, outOfDate},
      {"1, number at", 1u, kGuid1, false, {L"1634 1 1"}, outOfDate},
      {"0: no machine, even number 0", 0u, kGuid0, false, {L"1634 0 0"}, outOfDate},
      {"0, no GUID", 0u, none, false, {L"1634 none 0"}, outOfDate},
      // The rollout decides only for a machine that the offer would otherwise update.
      {"50, already at the offer", 50u, kGuid98, false, {}, offered},
      {"50, newer than the offer", 50u, none, false, {}, V(11, 3, 0, 0)},
      {"50, not installed", 50u, none, false, {}, V(0, 0, 0, 0)},
      {"50, older than minVer", 50u, kGuid98, false, {L"1633"}, outOfDate, V(11, 2, 0, 0)},
      {"50, ActiveX on Windows 8", 50u, none, false, {}, outOfDate, {}, PlayerType::ActiveX, 3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PlatformFacts facts{r.osClass, false};
    PlayerUpdate u(r.type, 11, 11, PlayerVersion(), PlayerVersion(), r.installed, true);
    u.serverVersion = offered;
    u.minVersion = r.minimum;
    u.rollout = r.rollout;
    LogCapture log;
    EXPECT_EQ(u.NeedsUpdateFrom(r.installed, r.guid, facts), r.expected);
    EXPECT_EQ(log.Messages(), r.log);
    for (const auto& entry : log.Entries()) EXPECT_EQ(entry.first, LogLevel::Info);
  }
}

// Passes every call to a FakeRegistry and notes each key opened for reading.
class OpenedKeys : public RegistryPort {
 public:
  // Keeps a reference, so the FakeRegistry must outlive this object.
  explicit OpenedKeys(const FakeRegistry& inner) : inner_(inner) {}
  uint32_t OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                   std::unique_ptr<RegistryKey>& key) const override {
    // Noted before the call is passed on, so an attempt to open a key that does not exist counts
    // too.
    opened_.emplace_back(path, view);
    return inner_.OpenKey(path, view, access, key);
  }
  uint32_t CreateKey(const wchar_t* path, RegistryView view, std::unique_ptr<RegistryKey>& key) const override {
    return inner_.CreateKey(path, view, key);
  }
  // Returns the views in the order of opening, repeats included, so a second read of the same key
  // would show up in a comparison.
  std::vector<RegistryView> ViewsOf(const std::wstring& path) const {
    std::vector<RegistryView> views;
    for (const auto& entry : opened_)
      if (entry.first == path) views.push_back(entry.second);
    return views;
  }

 private:
  const FakeRegistry& inner_;
  // Mutable because OpenKey is const in the interface, yet has to add to the record.
  mutable std::vector<std::pair<std::wstring, RegistryView>> opened_;
};

TEST_F(NeedsUpdateTest, ReadsTheMachineGuidOnlyForARolloutBelowEveryMachine) {
  const std::wstring cryptography = L"SOFTWARE\\Microsoft\\Cryptography";
  const PlatformFacts facts{OsGeneration::kVistaOr7, false};
  struct Row {
    const char* name;
    std::optional<uint32_t> rollout;
    std::optional<std::wstring> guid64, guid32;  // MachineGuid in each view
    bool expected;
    std::vector<std::wstring> log;
    bool readsGuid;
  } rows[] = {
      {"no rollout", std::nullopt, kGuid98, std::nullopt, true, {L"1632"}, false},
      {"100", 100u, kGuid98, std::nullopt, true, {L"1632"}, false},
      {"50, in the 64-bit view, below", 50u, kGuid49, std::nullopt, true, {L"1632"}, true},
      {"50, in the 64-bit view, at", 50u, kGuid50, std::nullopt, false, {L"1634 50 50"}, true},
      {"50, the 64-bit view wins", 50u, kGuid98, kGuid0, false, {L"1634 98 50"}, true},
      {"50, only in the 32-bit view: none", 50u, std::nullopt, kGuid0, false, {L"1634 none 50"}, true},
      {"0", 0u, kGuid0, std::nullopt, false, {L"1634 0 0"}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeRegistry registry;
    registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", L"11.1.0.0");
    if (r.guid64) registry.SetString(cryptography, L"MachineGuid", *r.guid64, RegistryView::Bits64);
    if (r.guid32) registry.SetString(cryptography, L"MachineGuid", *r.guid32, RegistryView::Bits32);
    const OpenedKeys recording(registry);
    PlayerUpdate u(PlayerType::Plugin, 11, 11, PlayerVersion(), PlayerVersion(), V(11, 1, 0, 0), true);
    u.serverVersion = V(11, 2, 202, 233);
    u.rollout = r.rollout;
    LogCapture log;
    EXPECT_EQ(u.NeedsUpdate(recording, facts), r.expected);
    EXPECT_EQ(log.Messages(), r.log);
    EXPECT_EQ(recording.ViewsOf(cryptography),
              r.readsGuid ? std::vector<RegistryView>{RegistryView::Bits64} : std::vector<RegistryView>{});
    EXPECT_EQ(registry.OpenKeys(), 0);
  }
}

VersionTarget Pin(const wchar_t* prefix, bool rollback = false) {
  return VersionTarget{VersionPrefix::Parse(prefix), rollback};
}

TEST(PlayerUpdatePinned, ServerDirectoryOfThePrefixsGeneration) {
  const PlayerVersion none;
  struct Row {
    const char* name;
    VersionTarget pin;
    int32_t major;
    PlayerVersion loudVer, installed;
    bool release;
    std::wstring baseDir;
  } rows[] = {
      {"two behind, pinned to the generation between", Pin(L"10"), 11, none, V(9, 0, 280, 0), true, kPrefix + L"10"},
      {"pinned to its own generation", Pin(L"11.2"), 12, none, V(11, 2, 202, 228), true, kPrefix + L"11"},
      {"newer than the pin: the pin's directory", Pin(L"11", true), 12, none, V(12, 0, 0, 1), true, kPrefix + L"11"},
      {"not installed: the pin's directory", Pin(L"32.0.0.465"), 11, none, none, true, kPrefix + L"32"},
      {"at the threshold of the pin's generation", Pin(L"10"), 11, Parsed("10.3.183.90"), V(10, 3, 183, 90), true,
       kPrefix + L"10.3.183.90"},
      {"at a threshold of another generation", Pin(L"11"), 12, Parsed("10.3.183.90"), V(10, 3, 183, 90), true,
       kPrefix + L"11"},
      {"beta keeps its suffix", Pin(L"11"), 12, none, V(11, 1, 0, 0), false, kPrefix + L"11/beta"},
      {"the largest generation a prefix names", Pin(L"4294967295"), 11, none, V(11, 0, 0, 0), true,
       kPrefix + L"4294967295"},
      {"rollback alone is no target", VersionTarget{std::nullopt, true}, 11, none, V(9, 0, 280, 0), true,
       kPrefix + L"11"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PlayerUpdate u(PlayerType::Plugin, r.major, r.major, r.loudVer, PlayerVersion(), r.installed, r.release,
                         r.pin);
    EXPECT_EQ(u.BaseDir(), r.baseDir);
    EXPECT_EQ(u.InstallerPath(), r.baseDir + L"/install/install_all_win_pl_sgn.z");
  }
}

TEST(PlayerUpdatePinned, StandingAndLogEntries) {
  using S = PlayerUpdate::Standing;
  struct Row {
    const char* name;
    VersionTarget pin;
    PlayerVersion offered, installed;
    S standing;
    std::vector<std::wstring> log;
  } rows[] = {
      {"offer under the prefix", Pin(L"11.2"), V(11, 2, 202, 235), V(11, 2, 202, 228), S::Needed, {L"1632"}},
      {"offer of the next minor is held",
       Pin(L"11.2"),
       V(11, 3, 300, 1),
       V(11, 2, 202, 228),
       S::HeldByTarget,
       {L"1642 11.2 11.3.300.1"}},
      {"whole components: 11.2 is not 11.20",
       Pin(L"11.2"),
       V(11, 20, 1, 1),
       V(11, 2, 202, 228),
       S::HeldByTarget,
       {L"1642 11.2 11.20.1.1"}},
      {"a full version pins exactly",
       Pin(L"11.2.202.233"),
       V(11, 2, 202, 233),
       V(11, 2, 202, 228),
       S::Needed,
       {L"1632"}},
      {"below the pin, an offer under it is taken",
       Pin(L"11"),
       V(11, 9, 0, 0),
       V(10, 3, 183, 90),
       S::Needed,
       {L"1632"}},
      {"at the target and nothing newer", Pin(L"11.2"), V(11, 2, 202, 228), V(11, 2, 202, 228), S::NoNewerOffer, {}},
      {"above the target, rollback off",
       Pin(L"11.2"),
       V(11, 2, 202, 233),
       V(11, 3, 0, 1),
       S::AboveTarget,
       {L"1643 11.2 11.3.0.1"}},
      {"above the target, rollback on",
       Pin(L"11.2", true),
       V(11, 2, 202, 233),
       V(11, 3, 0, 1),
       S::Rollback,
       {L"1644 11.2 11.3.0.1 11.2.202.233"}},
      {"rollback across generations",
       Pin(L"11", true),
       V(11, 9, 9, 9),
       V(12, 0, 0, 1),
       S::Rollback,
       {L"1644 11 12.0.0.1 11.9.9.9"}},
      {"rollback needs an offer under the prefix",
       Pin(L"11.2", true),
       V(11, 3, 0, 0),
       V(11, 4, 0, 0),
       S::AboveTarget,
       {L"1643 11.2 11.4.0.0"}},
      {"no accepted offer: nothing said", Pin(L"11.2", true), V(0, 0, 0, 0), V(11, 4, 0, 0), S::NoNewerOffer, {}},
      {"not installed", Pin(L"11.2", true), V(11, 2, 0, 0), V(0, 0, 0, 0), S::NoNewerOffer, {}},
  };
  const PlatformFacts facts{2, false};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PlayerUpdate u(PlayerType::Pepper, 11, 11, PlayerVersion(), PlayerVersion(), r.installed, true, r.pin);
    u.serverVersion = r.offered;
    EXPECT_EQ(u.AssessFrom(r.installed, std::nullopt, facts).standing, r.standing);
    LogCapture log;
    const bool taken = u.NeedsUpdateFrom(r.installed, std::nullopt, facts);
    EXPECT_EQ(taken, r.standing == S::Needed || r.standing == S::Rollback);
    EXPECT_EQ(log.Messages(), r.log);
  }
}

TEST(PlayerUpdatePinned, ARollbackWaitsForItsRolloutLikeAnyOffer) {
  PlayerUpdate u(PlayerType::Plugin, 11, 11, PlayerVersion(), PlayerVersion(), V(11, 3, 0, 1), true,
                 Pin(L"11.2", true));
  u.serverVersion = V(11, 2, 202, 233);
  u.rollout = 50;
  const PlatformFacts facts{2, false};
  EXPECT_EQ(u.AssessFrom(V(11, 3, 0, 1), kGuid49, facts).standing, PlayerUpdate::Standing::Rollback);
  EXPECT_EQ(u.AssessFrom(V(11, 3, 0, 1), kGuid50, facts).standing, PlayerUpdate::Standing::HeldBack);
}

}  // namespace
