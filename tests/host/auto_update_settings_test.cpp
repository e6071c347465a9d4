#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/log_capture.h"
#include "config/admin_config.h"
#include "config/auto_update_mode.h"
#include "config/service_settings.h"
#include "host/support/temp_path.h"
#include "host/support/utf8_converter.h"

namespace {

AdminConfig ConfigOf(const std::string& content) {
  const std::filesystem::path path = UniqueTempPath(
      "auto_update_settings_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  std::ofstream(path, std::ios::binary) << content;
  AdminConfig config(path.string(), RealFileApi());
  std::filesystem::remove(path);
  return config;
}

// Gives back what is on disk after the mode was applied, and reports through applied whether the
// mode was taken.
std::string SavedBytes(const std::string& content, int mode, bool& applied) {
  const std::filesystem::path path = UniqueTempPath("auto_update_mode_test.cfg");
  std::ofstream(path, std::ios::binary) << content;
  AdminConfig config(path.string(), RealFileApi());
  applied = ApplyAutoUpdateMode(config, mode);
  // A refused mode is not saved, so the bytes read back are then the input itself, with its bare
  // \n line ends.
  if (applied) {
    EXPECT_TRUE(config.Save(RealFileApi()));
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Windows does not delete a file that this stream still holds open.
  in.close();
  std::filesystem::remove(path);
  return bytes;
}

// Mode 0 gives silent 1 and disable 0, mode 1 gives 0 and 0, mode 2 gives 0 and 1. Keys already in
// the file keep their place and missing ones go to the end. Saving also normalises the text: "More
// = y\n" comes back as "More=y\r\n".
TEST(ApplyAutoUpdateMode, ModeTable) {
  struct Row {
    const char* name;
    std::string before;
    int mode;
    std::string after;
  } rows[] = {
      {"silent appends both keys in order after other keys", "Other=x\nMore = y\n", 0,
       "Other=x\r\nMore=y\r\nSilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n"},
      {"notify", "AutoUpdateDisable=1\nSilentAutoUpdateEnable=1\n", 1,
       "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=0\r\n"},
      {"disable changes the first entries, later duplicates stay",
       "SilentAutoUpdateEnable=1\nSilentAutoUpdateEnable=yes\nkeep=caf\xC3\xA9\n", 2,
       "SilentAutoUpdateEnable=0\r\nSilentAutoUpdateEnable=yes\r\nkeep=caf\xC3\xA9\r\nAutoUpdateDisable=1\r\n"},
      {"empty file", "", 0, "SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n"},
  };
  for (const Row& r : rows) {
    bool applied = false;
    EXPECT_EQ(SavedBytes(r.before, r.mode, applied), r.after) << r.name;
    EXPECT_TRUE(applied) << r.name;
  }
  // The values just outside 0 to 2 and one far away. Here applied starts as true, so the check for
  // false shows that the call really wrote it.
  for (int mode : {-1, 3, 1000}) {
    bool applied = true;
    EXPECT_EQ(SavedBytes("a=1\n", mode, applied), "a=1\n") << mode;
    EXPECT_FALSE(applied) << mode;
  }
}

class ApplyServiceSettingsTest : public ::testing::Test {
 protected:
  ServiceSettings settings_{false, false, false, PLUVO_INSTALLER_HOST_W, PLUVO_DOCUMENT_HOST_W, false, std::nullopt};
};

// On the process-wide record, since that is what the log's level test reads.
TEST(ApplyServiceSettings, VerboseFirstThenDomainThenModeFlags) {
  const ServiceSettings saved = Settings();
  {
    LogCapture log(false);  // verbose logging starts off: the file switches it on
    ApplyServiceSettings(ConfigOf("SilentAutoUpdateServerDomain =  updates.example.test \t\n"
                                  "SilentAutoUpdateEnable=Yes\nAutoUpdateDisable=0\n"
                                  "SilentAutoUpdateVerboseLogging=1\n"),
                         Settings(), TestWideFromUtf8);
    EXPECT_TRUE(Settings().verboseLogging);
    EXPECT_TRUE(InstallLog::IsVerbose());
    EXPECT_EQ(Settings().installerHost, L"updates.example.test");
    EXPECT_EQ(Settings().documentHost, L"updates.example.test");
    EXPECT_FALSE(Settings().autoUpdateDisabled);
    EXPECT_TRUE(Settings().silentAutoUpdateEnabled);
    EXPECT_EQ(log.Messages(), (std::vector<std::wstring>{L"1628 updates.example.test", L"1629 updates.example.test",
                                                         L"1614", L"1615"}));
  }
  Settings() = saved;
}

TEST_F(ApplyServiceSettingsTest, FlagsAndDomains) {
  struct Row {
    const char* name;
    std::string file;
    std::wstring host;  // both hosts afterwards; empty: the built-in ones
    std::vector<std::wstring> log;
  } rows[] = {
      {"nothing configured", "", L"", {L"1614", L"1616"}},
      {"blank domain", "SilentAutoUpdateServerDomain=   \n", L"", {L"1614", L"1616"}},
      {"both flags true", "AutoUpdateDisable=TRUE\nSilentAutoUpdateEnable=1\n", L"", {L"1613", L"1615"}},
      {"first entry counts", "SilentAutoUpdateEnable=0\nSilentAutoUpdateEnable=1\n", L"", {L"1614", L"1616"}},
      {"non-ASCII domain",
       "SilentAutoUpdateServerDomain=p\xC3\xA9lmaron.test\n",
       L"p\u00E9lmaron.test",
       {L"1628 p\u00E9lmaron.test", L"1629 p\u00E9lmaron.test", L"1614", L"1616"}},
      {"malformed byte replaced",
       "SilentAutoUpdateServerDomain=a\xFF"
       "b\n",
       L"a\uFFFDb",
       {L"1628 a\uFFFDb", L"1629 a\uFFFDb", L"1614", L"1616"}},
  };
  for (const Row& r : rows) {
    ServiceSettings settings = settings_;
    {
      // Without the key the log's verbose switch stays as it was: off.
      ServiceSettings quiet = settings_;
      LogCapture off(false);
      ApplyServiceSettings(ConfigOf(r.file), quiet, TestWideFromUtf8);
      EXPECT_FALSE(quiet.verboseLogging) << r.name;
      EXPECT_FALSE(InstallLog::IsVerbose()) << r.name;
    }
    LogCapture log;
    ApplyServiceSettings(ConfigOf(r.file), settings, TestWideFromUtf8);
    const std::wstring installer = r.host.empty() ? PLUVO_INSTALLER_HOST_W : r.host;
    const std::wstring document = r.host.empty() ? PLUVO_DOCUMENT_HOST_W : r.host;
    EXPECT_EQ(settings.installerHost, installer) << r.name;
    EXPECT_EQ(settings.documentHost, document) << r.name;
    EXPECT_EQ(log.Messages(), r.log) << r.name;
  }
}

TEST_F(ApplyServiceSettingsTest, VerboseLoggingIsNeverSwitchedOff) {
  settings_.verboseLogging = true;
  LogCapture log(true);
  ApplyServiceSettings(ConfigOf("SilentAutoUpdateVerboseLogging=0\n"), settings_, TestWideFromUtf8);
  EXPECT_TRUE(settings_.verboseLogging);
  EXPECT_TRUE(InstallLog::IsVerbose()) << "a false value does not switch the log's verbose entries off";
}

}  // namespace
