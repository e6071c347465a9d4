// The install log under a flood of entries from a real update cycle's readers: a
// "patch.xml" of offers without the variants' entries, served by the local update server
// and read for all three installed variants with verbose logging on, writes one warning
// per offer and variant. The log and its old file stay within their bound. The flood
// crosses a bound of 64 KiB, set for the test, several times over; that the service
// holds its log to the product's own bound is InstallLogOfTheService's (install_log_test).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "config/service_settings.h"
#include "log/install_log.h"
#include "server/patch_document.h"
#include "server/player_type.h"
#include "server/player_update.h"
#include "server/server_documents.h"
#include "support/update_server.h"
#include "support/wine_support.h"

namespace {

const std::string kDir11 = "/pub/pluvoplayer/update/current/sau/11";

// The log's bound while it lives; the product's own afterwards.
class ScopedLogBound {
 public:
  explicit ScopedLogBound(unsigned long bytes) { InstallLog::SetMaxFileBytes(bytes); }
  ~ScopedLogBound() { InstallLog::SetMaxFileBytes(InstallLog::kMaxFileBytes); }
  ScopedLogBound(const ScopedLogBound&) = delete;
  ScopedLogBound& operator=(const ScopedLogBound&) = delete;
};

std::wstring InstalledKey(PlayerType type) { return std::wstring(L"HKLM\\") + InstalledPlayerKey(type); }

// The number of whole warning 1447 entries the UTF-16LE bytes hold; fails when any
// byte belongs to no such entry.
size_t WholeNoEntryWarnings(const std::string& bytes) {
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::string text;
  text.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) text.push_back(bytes[i + 1] == '\0' ? bytes[i] : '?');
  const std::string tail = " [warning] 1447\r\n";
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    const size_t end = text.find(tail, pos);
    const bool timestamp = end != std::string::npos && end > pos && text.find_first_not_of("0123456789-+.", pos) == end;
    if (!timestamp) {
      ADD_FAILURE() << "not a whole entry at " << pos << ": " << text.substr(pos, 60);
      return count;
    }
    pos = end + tail.size();
  }
  return count;
}

class InstallLogFloodTest : public test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::CreateFolders(workDir_ / L"Pelmaron\\Pluvo"));
    for (PlayerType type : kPlayerTypes)
      test::RegAddValue(InstalledKey(type), L"Version", L"REG_SZ", L"11.1.0.0", test::RegView::Bits32);
  }
  void TearDown() override {
    for (PlayerType type : kPlayerTypes) test::RegDeleteKeyTree(InstalledKey(type), test::RegView::Bits32);
    UpdateServerTest::TearDown();
  }

  test::TempFolder workDir_;  // current directory of the cycle, with the log's folder
};

TEST_F(InstallLogFloodTest, PatchDocumentFloodKeepsTheLogBounded) {
  PlayerRecords records;
  for (PlayerType type : kPlayerTypes)
    records[PlayerIndex(type)] =
        std::make_unique<PlayerUpdate>(type, 11, 12, PlayerVersion{}, PlayerVersion{}, SystemRegistry());
  std::optional<int32_t> checkFrequency = 1;
  server_->Put(kDir11 + "/xml/version.xml",
               "<version><ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
               "<Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"234\"/>"
               "<Pepper major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"235\"/>"
               "<SAUConfig checkFrequency=\"24\"/></version>");
  LoadVersionDocuments(records, checkFrequency, Settings().documentHost, SystemHttpPort(), SystemRegistry());
  for (const auto& record : records) ASSERT_TRUE(record->NeedsUpdate(SystemRegistry(), PlatformFacts{}));

  constexpr unsigned long kBound = 64 * 1024;
  // A warning entry takes 66 to 80 bytes: the three variants' warnings fill the bound
  // seven times at least.
  constexpr size_t kOffers = 7 * kBound / (3 * 66);
  std::string flood = "<patch/>";
  for (size_t i = 0; i < kOffers; ++i) flood += "<a/>";
  server_->Put(kDir11 + "/xml/patch.xml", flood);
  server_->ClearRequests();
  size_t warnings = 0;
  {
    test::ScopedCurrentDirectory cd(workDir_.Path());
    LogCapture log;
    const ScopedLogBound bound(kBound);
    InstallLog::AllowSwitchToOldLog(true);  // as in the service, the only process that switches
    LoadPatchDocuments(records, Settings().documentHost, SystemHttpPort(), SystemRegistry(), SystemFileDigester(),
                       PlatformFacts{});
    InstallLog::AllowSwitchToOldLog(false);
    for (const auto& [level, message] : log.Entries()) {
      if (message == L"1447") {
        ++warnings;
      } else {
        EXPECT_EQ(level, LogLevel::Info) << test::Narrow(message) << ": no other warning or error";
      }
    }
  }
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>{kDir11 + "/xml/patch.xml"});
  EXPECT_EQ(warnings, 3 * (kOffers + 1)) << "one per offer and variant, the first \"patch\" included";
  for (const auto& record : records) {
    EXPECT_FALSE(record->patchMatched);
    EXPECT_TRUE(record->PatchUrl().empty());
  }

  // Seven bounds' worth of entries or more went through the log; the last two files'
  // worth remain.
  const std::string log = test::ReadFileBytes(workDir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log").value_or("");
  const std::string old = test::ReadFileBytes(workDir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log.old").value_or("");
  EXPECT_LE(log.size(), kBound);
  EXPECT_LE(old.size(), kBound);
  EXPECT_GT(old.size() + 100, kBound) << "the old file was full when the log switched";
  const size_t kept = WholeNoEntryWarnings(old) + WholeNoEntryWarnings(log);
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, warnings);
}

}  // namespace
