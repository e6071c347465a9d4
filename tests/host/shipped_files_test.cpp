// The files the packages ship beside the programs, read as a user of them would: the
// man page's examples by pluvo-publish's own readers, the Windows zip's sample pps.cfg
// by the service's reader and the companion's checks, and the zip's copy of the
// companion's help against the help the companion prints.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/admin_config.h"
#include "config/service_settings.h"
#include "host/support/utf8_converter.h"
#include "tools/diag/arguments.h"
#include "tools/diag/status.h"
#include "tools/publish/description/release_description.h"
#include "tools/publish/forecast/forecast_fleet.h"

namespace {

const std::string kSource = PLUVO_SOURCE_DIR;

std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(kSource + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(ShippedExamples, ReleaseDescriptionIsReadAsDocumented) {
  Publish::ReleaseDescription description;
  std::string error;
  ASSERT_TRUE(
      Publish::ReadReleaseDescription(ReadSourceFile("tools/publish/examples/release.toml"), description, error))
      << error;
  EXPECT_EQ(description.checkFrequency, 1u);
  EXPECT_EQ(description.release.major, 33);
  EXPECT_EQ(description.beta.major, 34);
  EXPECT_FALSE(description.release.loudVersion.IsZero());
  // Every directory of the release channel; the current one with a fixed rollout and
  // a patch offer for both kinds of Windows, and a ramp.
  std::map<Publish::DirectoryRole, std::vector<Publish::VariantRelease>>& directories = description.release.directories;
  EXPECT_EQ(directories[Publish::DirectoryRole::Previous].size(), 1u);
  EXPECT_EQ(directories[Publish::DirectoryRole::Loud].size(), 1u);
  const std::vector<Publish::VariantRelease>& current = directories[Publish::DirectoryRole::Current];
  ASSERT_EQ(current.size(), 2u);
  EXPECT_EQ(current[0].type, PlayerType::Plugin);
  EXPECT_EQ(current[0].rollout, std::optional<uint32_t>(25));
  ASSERT_EQ(current[0].patches.size(), 1u);
  EXPECT_FALSE(current[0].patches[0].file32.empty());
  EXPECT_FALSE(current[0].patches[0].file64.empty());
  EXPECT_EQ(current[1].type, PlayerType::Pepper);
  ASSERT_EQ(current[1].schedule.size(), 4u);
  EXPECT_EQ(current[1].schedule.back().percent, 100u);
}

TEST(ShippedExamples, FleetIsReadAsDocumented) {
  Publish::Fleet fleet;
  std::string error;
  ASSERT_TRUE(Publish::ReadFleet(ReadSourceFile("tools/publish/examples/fleet.toml"), fleet, error)) << error;
  EXPECT_EQ(Publish::IsoTime(fleet.published), "2027-03-02T09:00:00Z");
  EXPECT_EQ(fleet.days, 14u);
  ASSERT_EQ(fleet.groups.size(), 2u);
  EXPECT_EQ(fleet.groups[0].name, "offices, Windows 7");
  EXPECT_EQ(fleet.groups[0].utcOffsetMinutes, 60);
  EXPECT_DOUBLE_EQ(fleet.groups[0].hours[9], 0.9);
  EXPECT_DOUBLE_EQ(fleet.groups[0].weekendHours[9], 0.1);
  EXPECT_EQ(fleet.rollout[Publish::VariantIndex(PlayerType::Plugin)], std::optional<uint32_t>(10));
  // The digest sub-table belongs to the second group, after its other keys.
  EXPECT_TRUE(fleet.groups[1].windows8);
  EXPECT_EQ(fleet.groups[1].digest32[Publish::VariantIndex(PlayerType::Plugin)].size(), 64u);
  EXPECT_DOUBLE_EQ(fleet.groups[1].hours[0], 0.3);
  ASSERT_EQ(fleet.groups[1].policy.size(), 1u);
  EXPECT_EQ(fleet.groups[1].policy[0].name, GroupPolicy::Value::kTargetPrefix[PlayerIndex(PlayerType::Pepper)]);
  EXPECT_EQ(fleet.groups[1].policy[0].type, RegistryType::kString);
}

// The sample switches silent updating on and is, to the companion, a file without a
// problem: a line the service would not read as meant (a comment, a misspelt key)
// shows here.
TEST(ShippedPpsCfg, SwitchesSilentUpdatingOnWithoutProblems) {
  const std::string lf = ReadSourceFile("packaging/windows/pps.cfg");
  std::string crlf;  // as the zip holds it
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  for (const std::string& bytes : {lf, crlf}) {
    const AdminConfigText text = ParseAdminConfigText(bytes.data(), bytes.size());
    ASSERT_TRUE(text.readable);
    EXPECT_EQ(text.entries.size(), 3u);
    for (const std::wstring& problem : DiagStatus::ConfigProblems(bytes, L"")) {
      ADD_FAILURE() << std::string(problem.begin(), problem.end());
    }
  }
  const std::string path = kSource + "/packaging/windows/pps.cfg";
  ServiceSettings settings;
  ApplyServiceSettings(AdminConfig(path, RealFileApi()), settings, TestWideFromUtf8);
  EXPECT_TRUE(SilentUpdatingOn(settings));
  EXPECT_FALSE(settings.verboseLogging);
}

// The zip's help file is what the companion prints for --help and for each command's
// --help, in that order, each after the command line that prints it.
TEST(ShippedDiagHelp, IsTheCompanionsHelp) {
  std::string expected;
  for (const char* line : {"--help", "log --help", "status --help", "explain --help", "update-now --help"}) {
    std::vector<std::string> words{"PluvoUpdateDiag"};
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    const DiagArguments::Parsed parsed = DiagArguments::Parse(words, "0.0.0");
    ASSERT_TRUE(parsed.stop && parsed.exitCode == 0 && !parsed.out.empty()) << line;
    if (!expected.empty()) expected += "\n";
    expected += std::string("> PluvoUpdateDiag ") + line + "\n\n" + parsed.out;
  }
  EXPECT_EQ(ReadSourceFile("packaging/windows/PluvoUpdateDiag-help.txt"), expected)
      << "packaging/windows/PluvoUpdateDiag-help.txt is to hold, as the companion now prints it:\n"
      << expected;
}

}  // namespace
