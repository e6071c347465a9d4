// The document loader end to end: installed players in the prefix's registry, the
// documents on the local update server, the real WinHTTP in between.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../common/log_capture.h"
#include "config/service_settings.h"
#include "platform/platform_facts.h"
#include "server/player_type.h"
#include "server/player_update.h"
#include "server/server_documents.h"
#include "common/player_keys.h"
#include "support/update_server.h"
#include "support/wine_support.h"

namespace {

using test::Fault;
using Paths = std::vector<std::string>;

// The documents lie in one directory per major version, so the variants of one generation share a
// path and those of different generations do not.
const std::string kDir11 = "/pub/pluvoplayer/update/current/sau/11";
const std::string kDir12 = "/pub/pluvoplayer/update/current/sau/12";
const std::string kVersion11 = kDir11 + "/xml/version.xml";
const std::string kVersion12 = kDir12 + "/xml/version.xml";
const std::string kPatch11 = kDir11 + "/xml/patch.xml";

// The check frequency is text and goes in unchecked. A document without "SAUConfig" cannot be made
// here; the test that needs one writes it out by hand.
std::string VersionDocument(const std::string& variants, const std::string& checkFrequency) {
  return "<version>" + variants + "<SAUConfig checkFrequency=\"" + checkFrequency + "\"/></version>";
}
// Variant("Plugin", "12", "0", "0", "7") gives a Plugin element for version 12.0.0.7.
std::string Variant(const char* name, const char* major, const char* minor, const char* buildMajor,
                    const char* buildMinor) {
  return std::string("<") + name + " major=\"" + major + "\" minor=\"" + minor + "\" buildMajor=\"" + buildMajor +
         "\" buildMinor=\"" + buildMinor + "\"/>";
}
// The three versions differ only in buildMinor, 233, 234 and 235, so that number alone shows
// whether a record was filled from its own element.
const std::string kAllVariants11 = Variant("ActiveX", "11", "2", "202", "233") +
                                   Variant("Plugin", "11", "2", "202", "234") +
                                   Variant("Pepper", "11", "2", "202", "235");

std::wstring InstalledKey(PlayerType type) { return std::wstring(L"HKLM\\") + test::InstalledKeyOf(type); }

class ServerDocumentsTest : public test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function. Without this check the
    // lines below would go on to use a server that may not be there.
    if (HasFatalFailure()) return;
    // A key left in the prefix would make a variant count as installed and add requests that a
    // test does not expect.
    for (PlayerType type : kPlayerTypes) test::RegDeleteKeyTree(InstalledKey(type), test::RegView::Bits32);
    server_->ClearRequests();
  }
  void TearDown() override {
    for (PlayerType type : kPlayerTypes) test::RegDeleteKeyTree(InstalledKey(type), test::RegView::Bits32);
    // A fault set with count 0 does not run out by itself, so it is cleared here, while server_
    // can still be used, before the base class tears down.
    for (const std::string& path : {kVersion11, kVersion12, kPatch11}) server_->ClearFault(path);
    UpdateServerTest::TearDown();
  }

  // Has to come before MakeRecords, whose records are built from what the registry holds at that
  // moment.
  static void Install(PlayerType type, const std::wstring& version) {
    test::RegAddValue(InstalledKey(type), L"Version", L"REG_SZ", version, test::RegView::Bits32);
  }

  // The records "currentmajor.xml" with major 11 (and majorBeta 12) produces for what
  // is installed now.
  void MakeRecords() {
    for (PlayerType type : kPlayerTypes)
      Slot(type) = std::make_unique<PlayerUpdate>(type, 11, 12, PlayerVersion{}, PlayerVersion{}, SystemRegistry());
    checkFrequency_ = 1;
  }
  void LoadVersions() {
    LoadVersionDocuments(records_, checkFrequency_, Settings().documentHost, SystemHttpPort(), SystemRegistry());
  }
  void LoadPatches() {
    LoadPatchDocuments(records_, Settings().documentHost, SystemHttpPort(), SystemRegistry(), SystemFileDigester(),
                       PlatformFacts{});
  }

  std::unique_ptr<PlayerUpdate>& Slot(PlayerType type) { return records_[PlayerIndex(type)]; }
  uint32_t ServerBuildMinor(PlayerType type) { return Slot(type)->serverVersion.buildMinor; }

  PlayerRecords records_;
  std::unique_ptr<PlayerUpdate>& activeX_ = Slot(PlayerType::ActiveX);
  std::unique_ptr<PlayerUpdate>& plugin_ = Slot(PlayerType::Plugin);
  std::unique_ptr<PlayerUpdate>& pepper_ = Slot(PlayerType::Pepper);
  std::optional<int32_t> checkFrequency_;
};

// How the shared "version.xml" of ActiveX and Plugin answers.
struct SharedPathCase {
  const char* name;
  Fault fault;
  std::string arg;
  // How many requests the fault meets: 1 spoils only the first, 0 all of them.
  int count;
  // The paths expected at the server, in order and with repeats.
  Paths requests;
  bool activeXAccepted;
  bool pluginAccepted;
};

class ServerDocumentsSharedPathTest : public ServerDocumentsTest,
                                      public ::testing::WithParamInterface<SharedPathCase> {};

TEST_P(ServerDocumentsSharedPathTest, PathIsRequestedAgainOnlyAfterAnEmptyBody) {
  const SharedPathCase& c = GetParam();
  Install(PlayerType::ActiveX, L"11.1.0.0");
  Install(PlayerType::Plugin, L"11.1.0.0");
  MakeRecords();
  ASSERT_EQ(activeX_->VersionXmlPath(), plugin_->VersionXmlPath());
  server_->Put(kVersion11, VersionDocument(kAllVariants11, "24"));
  server_->SetFault(kVersion11, c.fault, c.arg, c.count);

  LoadVersions();
  EXPECT_EQ(server_->RequestedPaths(), c.requests);
  EXPECT_EQ(ServerBuildMinor(PlayerType::ActiveX), c.activeXAccepted ? 233u : 0u);
  EXPECT_EQ(ServerBuildMinor(PlayerType::Plugin), c.pluginAccepted ? 234u : 0u);
  // Pepper is not installed: never requested, never read.
  EXPECT_TRUE(pepper_->serverVersion.IsZero());
  EXPECT_EQ(*checkFrequency_, c.activeXAccepted || c.pluginAccepted ? 24 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ServerDocumentsSharedPathTest,
    ::testing::Values(SharedPathCase{"BodyDelivered", Fault::None, "", 0, {kVersion11}, true, true},
                      SharedPathCase{"EmptyBodyFirst", Fault::Empty, "", 1, {kVersion11, kVersion11}, false, true},
                      SharedPathCase{
                          "DroppedBeforeTheBody", Fault::Drop, "0", 1, {kVersion11, kVersion11}, false, true},
                      SharedPathCase{"EmptyBodyEachTime", Fault::Empty, "", 0, {kVersion11, kVersion11}, false, false},
                      // An error page is a body: it is read (and rejected) for both, and not fetched again.
                      SharedPathCase{"ErrorPage", Fault::Status, "404", 0, {kVersion11}, false, false}),
    [](const ::testing::TestParamInfo<SharedPathCase>& info) { return std::string(info.param.name); });

TEST_F(ServerDocumentsTest, UnreachableServerLeavesEveryRecordUnread) {
  Install(PlayerType::Plugin, L"11.1.0.0");
  MakeRecords();
  server_->StopListening();
  LogCapture log;
  LoadVersions();
  server_->Listen();
  EXPECT_TRUE(plugin_->serverVersion.IsZero());
  EXPECT_EQ(*checkFrequency_, 1);
  const std::vector<std::wstring> codes = log.Codes();
  ASSERT_GE(codes.size(), 4u);
  EXPECT_EQ(std::vector<std::wstring>(codes.begin(), codes.begin() + 4),
            std::vector<std::wstring>({L"1630", L"1403", L"1407", L"1408"}));
}

TEST_F(ServerDocumentsTest, OnlyInstalledVariantsAreRequestedEachFromItsDirectory) {
  // Plugin of generation 12 is served from 12, Pepper of 11 from 11; ActiveX is absent,
  // so nothing asks for its document (which would be 11's too).
  Install(PlayerType::Plugin, L"12.0.0.1");
  Install(PlayerType::Pepper, L"11.1.0.0");
  MakeRecords();
  server_->Put(kVersion11, VersionDocument(kAllVariants11, "24"));
  server_->Put(kVersion12, VersionDocument(Variant("Plugin", "12", "0", "0", "7"), "48"));

  LoadVersions();
  EXPECT_EQ(server_->RequestedPaths(), Paths({kVersion12, kVersion11}));
  EXPECT_TRUE(activeX_->serverVersion.IsZero());
  EXPECT_EQ(plugin_->serverVersion.major, 12u);
  EXPECT_EQ(ServerBuildMinor(PlayerType::Plugin), 7u);
  EXPECT_EQ(ServerBuildMinor(PlayerType::Pepper), 235u);
  // Pepper came last: its document's value remains.
  EXPECT_EQ(*checkFrequency_, 24);
}

TEST_F(ServerDocumentsTest, CheckFrequencyIsTheLastAcceptedDocumentsValue) {
  Install(PlayerType::Plugin, L"11.1.0.0");
  Install(PlayerType::Pepper, L"12.0.0.1");
  MakeRecords();
  server_->Put(kVersion11, VersionDocument(kAllVariants11, "24"));
  // Pepper's document lacks "SAUConfig" and is rejected: Plugin's value stays.
  server_->Put(kVersion12, "<version>" + Variant("Pepper", "12", "0", "0", "9") + "</version>");

  LogCapture log;
  LoadVersions();
  EXPECT_EQ(server_->RequestedPaths(), Paths({kVersion11, kVersion12}));
  EXPECT_EQ(ServerBuildMinor(PlayerType::Plugin), 234u);
  EXPECT_TRUE(pepper_->serverVersion.IsZero());
  EXPECT_EQ(*checkFrequency_, 24);
  EXPECT_EQ(log.Codes(), std::vector<std::wstring>({L"1630", L"1630", L"1439"}));
}

TEST_F(ServerDocumentsTest, PatchPhaseAsksOnlyForVariantsThatNeedAnUpdate) {
  // The server offers 11.2.202.23x: Plugin (older) and Pepper (older) need it, ActiveX
  // is up to date. Plugin and Pepper share the patch document.
  Install(PlayerType::ActiveX, L"11.2.202.233");
  Install(PlayerType::Plugin, L"11.1.0.0");
  Install(PlayerType::Pepper, L"11.2.202.200");
  MakeRecords();
  server_->Put(kVersion11, VersionDocument(kAllVariants11, "24"));
  server_->Put(kPatch11, "<patch><Plugin hash32=\"" + std::string(64, 'a') + "\" hash64=\"" + std::string(64, 'b') +
                             "\" path=\"11.1.0.0\"/><Pepper hash32=\"" + std::string(64, 'c') + "\" hash64=\"" +
                             std::string(64, 'd') + "\" path=\"11.2.202.200\"/></patch>");
  LoadVersions();
  server_->ClearRequests();

  LoadPatches();
  EXPECT_EQ(server_->RequestedPaths(), Paths({kPatch11}));
  // Both read the one body; neither has a player file, so nothing matches.
  EXPECT_EQ(plugin_->PatchUrl(), test::Widen(kDir11 + "/install/patch/11.1.0.0/patch_all_win_pl_sgn.z"));
  EXPECT_EQ(pepper_->PatchUrl(), test::Widen(kDir11 + "/install/patch/11.2.202.200/patch_all_win_pep_sgn.z"));
  EXPECT_FALSE(plugin_->patchMatched);
  EXPECT_TRUE(activeX_->PatchUrl().empty());
}

TEST_F(ServerDocumentsTest, PatchPhaseWithNothingToUpdateRequestsNothing) {
  Install(PlayerType::Plugin, L"11.2.202.234");
  MakeRecords();
  server_->Put(kVersion11, VersionDocument(kAllVariants11, "24"));
  LoadVersions();
  server_->ClearRequests();
  LoadPatches();
  EXPECT_TRUE(server_->Requests().empty());
}

}  // namespace
