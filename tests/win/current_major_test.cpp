// currentmajor.xml read with the service's record factory: each record's constructor
// reads the installed version and the channel from the registry of the Wine prefix.
#include "server/current_major.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

void Clean() { test::RegDeleteKeyTree(L"HKLM\\Software\\Pelmarondi", RegView::Bits32); }

TEST(CurrentMajorDocument, RecordsReadTheInstalledPlayersFromTheRegistry) {
  Clean();
  test::RegAddValue(L"HKLM\\Software\\Pelmarondi\\PluvoPlayerPlugin", L"Version", L"REG_SZ", L"10.3.183.90",
                    RegView::Bits32);
  test::RegAddValue(L"HKLM\\Software\\Pelmarondi\\PluvoPlayerPepperReleaseType", L"Release", L"REG_DWORD", L"0",
                    RegView::Bits32);
  PlayerRecords records;
  std::optional<int32_t> frequency;
  LogCapture log;
  ASSERT_TRUE(
      ParseCurrentMajorDocument("<version><Player major=\"11\" majorBeta=\"12\" loudVer=\"10.3.183.90\"/></version>",
                                records, frequency, CurrentMajorDocument::InstalledRecords(SystemRegistry())));
  const std::unique_ptr<PlayerUpdate>& activeX = records[PlayerIndex(PlayerType::ActiveX)];
  const std::unique_ptr<PlayerUpdate>& plugin = records[PlayerIndex(PlayerType::Plugin)];
  const std::unique_ptr<PlayerUpdate>& pepper = records[PlayerIndex(PlayerType::Pepper)];
  EXPECT_TRUE(log.Messages().empty());
  const std::wstring prefix = L"/pub/pluvoplayer/update/current/sau/";
  EXPECT_EQ(activeX->VersionXmlPath(), prefix + L"11/xml/version.xml");          // not installed
  EXPECT_EQ(plugin->VersionXmlPath(), prefix + L"10.3.183.90/xml/version.xml");  // at the loud version
  EXPECT_EQ(pepper->PatchXmlPath(), prefix + L"12/beta/xml/patch.xml");          // beta channel
  EXPECT_EQ(*frequency, 1);
  Clean();
}

}  // namespace
