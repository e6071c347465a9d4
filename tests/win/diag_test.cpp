// PluvoUpdateDiag.exe under Wine against the local update server, with pps.cfg, the
// schedule, an installed Plugin and the tree's signed manifest (signed with openssl by
// the test PKI's manifest signer, or by its package signer) set up per case: "explain"
// leaves the registry, pps.cfg and the install log as they were, and the update cycle
// run afterwards in this process over the system's registry, HTTP, clock and digests,
// verifying the manifest with the service's crypt32 check, does what it said. The
// cycle's installer launch is recorded there instead of run (the launch itself is tested
// against signed packages in installer_launch_test).
#include <gtest/gtest.h>

#include <map>

#include "build_config.h"
#include "app/service_context.h"
#include "app/service_host.h"
#include "common/log_capture.h"
#include "common/player_keys.h"
#include "config/admin_config.h"
#include "config/group_policy.h"
#include "config/service_settings.h"
#include "platform/platform_facts.h"
#include "platform/system_library.h"
#include "sasm/file_manager.h"
#include "security/tree_manifest.h"
#include "server/file_digest.h"
#include "support/cycle_fixture.h"
#include "support/install_support.h"
#include "support/oracles.h"
#include "support/service_support.h"
#include "support/update_server.h"
#include "support/wine_support.h"
#include "update/update_cycle.h"

namespace {

const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
const std::string kSau = "/pub/pluvoplayer/update/current/sau/";
// Starts with a slash like the other server paths; DiagTest::TearDown drops that first character
// to find the file below the server's document root.
const std::string kManifest = kSau + "manifest.p7m";

// PLUVO_DIAG holds the program's path in Unix form, which is turned into a Windows path before
// RunProgram can start it.
std::wstring DiagExe() { return test::WindowsPathOf(test::UnixEnv("PLUVO_DIAG")); }

// The raw bytes of the schedule values, read with the registry call itself.
std::map<std::wstring, std::string> ScheduleValues() {
  // A value that cannot be read is left out of the map, so comparing two maps shows a value that
  // was added or removed as well as one whose bytes changed. The ManifestSerial check and the
  // "nothing is written" check rely on this: a missing value has count 0, and a key without values
  // gives an empty map.
  std::map<std::wstring, std::string> values;
  for (const wchar_t* name : {L"LastUpdateCheck", L"CheckFrequency", L"UpdateAttempts", L"ManifestSerial"}) {
    // Sixteen bytes hold the DWORD (4) and QWORD (8) values that the tests store. The size is
    // declared inside the loop because the call overwrites it with the length read; carried over,
    // a 4-byte value would leave too small a size for the 8-byte one after it.
    unsigned char data[16];
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, kStateKey.c_str(), name, RRF_RT_ANY, nullptr, data, &size) == ERROR_SUCCESS)
      values[name] = std::string(reinterpret_cast<char*>(data), size);
  }
  return values;
}

// The tree's signed manifest in a case.
enum class Manifest {
  None,            // the server publishes none (404)
  Signed,          // by the manifest signer, listing every document, valid for a week
  Expired,         // the same, expired a day ago
  ByPackageSigner  // signed by the package signer, which may not sign a manifest
};

// Filled by position, so the order of the fields matters. Those from version404 on have defaults,
// which lets a row stop early; a new field belongs at the end, with a default, or the existing
// rows would shift.
struct Row {
  const char* name;
  const char* config;
  // Counted in half days, as SetUp halves it: the NotDue row's 1 puts the last check twelve hours
  // back, which is inside the default frequency of one day.
  uint64_t lastCheckAgeDays;  // 0: never checked
  // The limit lies between 6 and 7: the row that stores 6 still gets its installer, and the row
  // that stores 7 ends as attempt-limit.
  int attempts;               // -1: not stored
  const wchar_t* installed;   // the Plugin's version; the server offers 11.2.202.233
  bool serverDown;
  bool patchOffer;
  const char* outcome;
  bool version404 = false;               // the document host answers 404 for version.xml
  const char* rollout = nullptr;         // the Plugin offer's rollout attribute
  const wchar_t* machineGuid = nullptr;  // written into the 64-bit view
  const char* rolloutsJson = nullptr;    // what explain says of the rollouts
  Manifest manifest = Manifest::None;
  // Looked for as plain text in the output. The rows end it before the serial or the expiry date,
  // because those follow the clock at the time of the run.
  const char* manifestJson = nullptr;  // the start of explain's "manifest" object
};

// The explanations of a cycle that fails exit 1.
DWORD ExplainExit(const std::string& outcome) {
  // An outcome in which the cycle simply has nothing to do, such as not-due, mode-not-silent or
  // nothing-to-update, exits 0 like a start of the installer.
  return outcome == "manifest-refused" || outcome == "current-major-failed" || outcome == "document-unavailable" ||
                 outcome == "attempt-limit"
             ? 1
             : 0;
}

// The two 32-bit halves of the file time are joined into one count of 100 ns steps since 1601,
// which TreeManifest turns into seconds since 1970, the unit that the manifest's expiry is given
// in here.
int64_t NowSeconds() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return TreeManifest::UnixSecondsOf((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// The tree's signed manifest listing bodies (by server path), signed with openssl cms as
// pluvo-publish signs one: DER, the content attached, by the test PKI's certificate
// signer ("manifest" or "signer", the package signer).
std::string SignManifest(const std::map<std::string, std::string>& bodies, uint64_t serial, int64_t expires,
                         const char* signer) {
  // Returns an empty string when the text cannot be written or openssl leaves no signed file, so
  // the caller must check for that before it publishes the result.
  TreeManifest::Contents contents;
  contents.serial = serial;
  contents.expires = expires;
  // A file is listed by the length and SHA-256 of its body. The bytes the server sends must
  // therefore be exactly these bodies: even one added line break would make a document differ from
  // its entry.
  for (const auto& [path, body] : bodies) contents.files[path] = {body.size(), Sha256::Of(body)};
  test::TempFolder folder;
  if (!test::WriteFileBytes(folder / L"manifest.txt", TreeManifest::Format(contents))) return "";
  // The signer's name picks the pair of files: "manifest" gives certs/manifest.pem and
  // certs/manifest.key. The openssl that runs is a Unix program, so each path handed to it is in
  // Unix form.
  const std::string certs = test::UnixEnv("PLUVO_TEST_PKI") + "/certs/";
  // -binary keeps openssl from rewriting line ends as it would for mail text, which would change
  // the bytes that are signed. -nodetach puts the list inside the message, so that one download
  // carries both the list and its signature.
  const test::UnixRun run =
      test::RunUnixProgram({"openssl", "cms", "-sign", "-binary", "-nodetach", "-outform", "DER", "-md", "sha256",
                            "-in", test::UnixPathOf(folder / L"manifest.txt"), "-signer", certs + signer + ".pem",
                            "-inkey", certs + signer + ".key", "-out", test::UnixPathOf(folder / L"manifest.p7m")});
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be used
  // in a function that returns a string. After a failure the missing output file gives the empty
  // string.
  EXPECT_EQ(run.exitStatus, 0) << run.errors;
  return test::ReadFileBytes(folder / L"manifest.p7m").value_or("");
}

// The cycle's actions in this process: the launch and the mode switch are recorded and
// succeed; the manifest is verified by the service's own check.
class RecordingActions final : public UpdateCycle::Actions {
 public:
  // Notes the variant and whether a patch matched, then signals installerStarting before it
  // returns true, so that the cycle goes on as it does after a launch that worked. No package is
  // downloaded and no process is started.
  bool LaunchInstaller(const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) const override {
    launched.push_back({record.type, record.patchMatched});
    control.installerStarting();
    return true;
  }
  // The mode is only noted and pps.cfg is not written, so the switch to another mode shows in the
  // modes vector and not in the file.
  bool SetAutoUpdateMode(int mode) const override {
    modes.push_back(mode);
    return true;
  }
  uint32_t LastError() const override { return 0; }
  void RemoveDownloadLeftovers(uint64_t) const override {}
  bool VerifyManifest(const std::string& message, std::string& content, uint32_t& error) const override {
    return UpdateCycle::VerifyManifestMessage(message, content, error);
  }

  // Mutable because the methods that fill them are const. The pair holds the variant and the
  // record's patchMatched flag; the test reads both vectors through references after the cycle has
  // run.
  mutable std::vector<std::pair<PlayerType, bool>> launched;
  mutable std::vector<int> modes;
};

// SetUp builds the case in a fixed order: the server first, since pps.cfg needs its address, then
// the registry, then the documents, then the manifest that lists them, and the faults last. The
// test runs the companion on this state and then the cycle in this process, so both start from the
// same input.
class DiagTest : public test::UpdateServerTest, public ::testing::WithParamInterface<Row> {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    // A fatal failure in the base SetUp returns from that function only. Without this check the
    // code below would go on and use a server_ that may be null.
    if (HasFatalFailure()) return;
    const Row& row = GetParam();

    // The path comes from the product's own function, so this process and the companion use the
    // same pps.cfg. Its folder may not exist yet; it is the part of the path before the last
    // backslash.
    configPath_ = test::Widen(SASM::WindowsFileManager::AdminConfigPath().Text());
    test::CreateFolders(configPath_.substr(0, configPath_.rfind(L'\\')));
    // The row's lines come first and must end with a line break, or the server's line would be
    // joined to the last of them. That line sends both the companion and the later cycle to the
    // local server.
    ASSERT_TRUE(test::WriteFileBytes(configPath_, std::string(row.config) + "SilentAutoUpdateServerDomain=" +
                                                      test::Narrow(server_->Address()) + "\r\n"));
    // Values left by an earlier case would change the outcome here. With the key gone there is no
    // last check, no attempt count and no accepted serial, and a check is due.
    test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);
    const std::wstring plugin = std::wstring(L"HKLM\\") + test::InstalledKeyOf(PlayerType::Plugin);
    playerFile_ = work_ / L"player.dll";
    // A real file with known bytes, because its digest is computed below and a patch offer is
    // matched by digest.
    ASSERT_TRUE(test::WriteFileBytes(playerFile_, "player bytes"));
    test::RegAddValue(plugin, L"Version", L"REG_SZ", row.installed, test::RegView::Bits32);
    test::RegAddValue(plugin, L"PlayerPath", L"REG_SZ", playerFile_, test::RegView::Bits32);
    if (row.lastCheckAgeDays) {
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      // A day is 864000000000 steps of 100 ns and the product is halved. For a row with 1, the
      // value stored is the present time less 432000000000 steps, which is twelve hours.
      const uint64_t at =
          ((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) - row.lastCheckAgeDays * 864000000000ull / 2;
      test::RegAddValue(L"HKLM\\" + kStateKey, L"LastUpdateCheck", L"REG_QWORD", std::to_wstring(at),
                        test::RegView::Bits32);
    }
    // Zero is a count that can be stored, so -1 stands for no value at all.
    if (row.attempts >= 0)
      test::RegAddValue(L"HKLM\\" + kStateKey, L"UpdateAttempts", L"REG_DWORD", std::to_wstring(row.attempts),
                        test::RegView::Bits32);

    // Computed by the same digester that the cycle is given later. The text goes into both hash32
    // and hash64 of an offer, so the offer fits this file whichever of the two is compared.
    char digest[FileDigest::kTextSize] = {};
    ASSERT_TRUE(SystemFileDigester().Compute(playerFile_.c_str(), digest, false));
    // Documents that the manifest must list go through Serve, which also keeps the body in
    // served_. One that was only put on the server would be missing from the signed list.
    Serve(kSau + "currentmajor.xml", "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    // The rollout attribute is written only when the row has one, for example rollout="50";
    // otherwise the offer carries no such attribute.
    Serve(kSau + "11/xml/version.xml",
          std::string("<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"") +
              (row.rollout ? std::string(" rollout=\"") + row.rollout + "\"" : std::string()) +
              "/><SAUConfig checkFrequency=\"2\"/></version>");
    if (row.machineGuid)
      test::RegAddValue(L"HKLM\\SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", L"REG_SZ", row.machineGuid,
                        test::RegView::Bits64);
    // Without an offer the document is an empty patch element, which is still a valid answer and
    // leads to the full installer.
    Serve(kSau + "11/xml/patch.xml", row.patchOffer ? std::string("<patch><Plugin hash32=\"") + digest +
                                                          "\" hash64=\"" + digest + "\" path=\"p7\"/></patch>"
                                                    : std::string("<patch/>"));
    // Signed after the last Serve, because the list is made from served_ as it stands now. With
    // Manifest::None nothing is published, and the request for it gets a 404.
    if (row.manifest != Manifest::None) {
      const int64_t now = NowSeconds();
      // The present time in seconds serves as the serial. An expired list ends 86400 seconds ago
      // and the others 604800 seconds from now, so a slow run does not change which of the two a
      // case gets.
      const std::string manifest = SignManifest(served_, static_cast<uint64_t>(now),
                                                row.manifest == Manifest::Expired ? now - 86400 : now + 7 * 86400,
                                                row.manifest == Manifest::ByPackageSigner ? "signer" : "manifest");
      ASSERT_FALSE(manifest.empty()) << "was the test_pki fixture run?";
      // Put and not Serve: the manifest is not one of the files that it lists.
      server_->Put(kManifest, manifest);
    }
    // Set after the documents are signed, so that the manifest still lists version.xml with its
    // real body while the server answers 404 for it.
    if (row.version404) server_->SetFault(kSau + "11/xml/version.xml", test::Fault::Status, "404");
    // Stopped last, when the address is already in pps.cfg and the documents are in place. The
    // requests then go to an address where nothing answers.
    if (row.serverDown) server_->StopListening();
    // The log's folder is made in advance so that the later check means something: if no log
    // appears, it is because nothing was written and not because the folder was missing.
    test::CreateFolders(work_ / L"Pelmaron\\Pluvo");
  }
  // server_ can be null when the base SetUp failed, so it is tested before each use. The manifest
  // is deleted from the document root because a later case with Manifest::None must get a 404, not
  // this case's list.
  void TearDown() override {
    if (server_) DeleteFileW((server_->DocumentRoot() + L"\\" + test::Widen(kManifest.substr(1))).c_str());
    if (GetParam().version404 && server_) server_->ClearFault(kSau + "11/xml/version.xml");
    // Listening starts again before the base TearDown, so that the cases after this one find the
    // server at work.
    if (GetParam().serverDown && server_) server_->Listen();
    UpdateServerTest::TearDown();
  }

  void Serve(const std::string& path, const std::string& body) {
    server_->Put(path, body);
    served_[path] = body;
  }

  test::TempFolder work_;
  std::wstring configPath_;
  std::wstring playerFile_;
  // The bodies by server path, collected by Serve and turned into the signed list at the end of
  // SetUp.
  std::map<std::string, std::string> served_;
};

// The order matters: the schedule and pps.cfg are read first, explain runs and both are compared,
// and only then does the cycle run, since it may write the schedule. The explanation's text is
// kept and checked against what the cycle did.
TEST_P(DiagTest, ExplainChangesNothingAndTheCycleThenDoesWhatItSaid) {
  const Row& row = GetParam();
  const auto scheduleBefore = ScheduleValues();
  const auto configBefore = test::ReadFileBytes(configPath_);
  // The companion is run with the work folder as its current directory, so a log it wrote by the
  // relative path would appear here.
  const std::wstring logPath = work_ / L"Pelmaron\\Pluvo\\PluvoInstall.log";

  const test::ProcessResult result = test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe explain --json", work_.Path());
  EXPECT_EQ(result.exitCode, ExplainExit(row.outcome)) << result.output;
  EXPECT_NE(result.output.find(std::string("{\"outcome\":\"") + row.outcome + "\""), std::string::npos)
      << result.output;
  EXPECT_EQ(ScheduleValues(), scheduleBefore);
  EXPECT_EQ(test::ReadFileBytes(configPath_), configBefore);
  EXPECT_FALSE(test::FileExists(logPath));
  if (row.version404) {
    // A 404 counts as an answer: responded is true and the error is 0. What fails is the reading
    // of its body as a version document, so the result is "rejected" and no HTTP status is given.
    EXPECT_NE(result.output.find("/11/xml/version.xml\",\"responded\":true,\"error\":0,"), std::string::npos);
    EXPECT_NE(result.output.find("\"httpStatus\":null,\"result\":\"rejected\",\"problem\":\"version.xml: "),
              std::string::npos)
        << result.output;
  }
  if (row.serverDown) {
    // The manifest, the first request, is what found the host unreachable.
    EXPECT_NE(result.output.find("\"reason\":\"No update: the document host " + test::Narrow(server_->Address()) +
                                 " could not be reached (no response, error 120"),
              std::string::npos)
        << result.output;
    // The text ends at "error 120", so WinHTTP errors from 12000 to 12099 match, for example 12029
    // for a refused connection or 12002 for a timeout. Which one comes depends on how the
    // connection fails.
    EXPECT_NE(result.output.find("\"manifest\":{\"verdict\":\"unavailable\",\"standing\":\"the update server's "
                                 "signed list could not be fetched (no response, error 120"),
              std::string::npos)
        << result.output;
  }
  if (row.manifestJson) {
    EXPECT_NE(result.output.find(row.manifestJson), std::string::npos) << result.output;
  }
  if (row.manifest == Manifest::Signed) {
    // currentmajor.xml, version.xml and patch.xml, each as the manifest lists it.
    size_t matched = 0;
    // Each search starts one character after the last hit, so a further occurrence is counted once
    // and the loop ends at npos. Exactly three are expected; a fourth would mean a document that
    // this case does not have.
    for (size_t at = result.output.find("\"binding\":\"matched\""); at != std::string::npos;
         at = result.output.find("\"binding\":\"matched\"", at + 1))
      ++matched;
    EXPECT_EQ(matched, 3u) << result.output;
  }
  if (row.rolloutsJson) {
    EXPECT_NE(result.output.find(row.rolloutsJson), std::string::npos) << result.output;
  }
  if (std::string(row.outcome) == "not-due") {
    // As if due: the check is explained, and still nothing is written.
    const test::ProcessResult due =
        test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe explain --as-if-due --json", work_.Path());
    EXPECT_EQ(due.exitCode, 0u) << due.output;
    EXPECT_NE(due.output.find("{\"outcome\":\"installer-would-start\""), std::string::npos) << due.output;
    EXPECT_EQ(ScheduleValues(), scheduleBefore);
    EXPECT_FALSE(test::FileExists(logPath));
  }

  // The cycle itself, as the service runs it, with the settings from the same pps.cfg.
  ServiceSettings settings{
      false,       false, false, Settings().installerHost, Settings().documentHost, Settings().manifestRequired,
      std::nullopt};
  // The settings start from the hosts of this process and are then overlaid with pps.cfg. They are
  // a local object, so the process's shared Settings() keeps its values for other tests.
  std::unique_ptr<AdminConfig> config = std::make_unique<AdminConfig>(test::Narrow(configPath_), RealFileApi());
  ApplyServiceSettings(*config, settings, WideFromUtf8);
  const RecordingActions platformActions;
  const std::vector<std::pair<PlayerType, bool>>& launched = platformActions.launched;
  const std::vector<int>& modes = platformActions.modes;
  // The ports are the system's own, so documents are fetched and the schedule is stored for real;
  // the actions are the recording ones. platformActions must outlive this object and the two
  // references above.
  const UpdateCycle::Platform platform{{SystemHttpPort(), SystemRegistry(), SystemClock(), SystemFileDigester()},
                                       platformActions,
                                       PlatformFacts{DetermineOsClass(), QueryIsWow64() == 1}};
  // Created before the cycle so that its first entry is caught too; the list of entries is
  // compared in full at the end.
  LogCapture capture;
  const UpdateCycle::Outcome cycle = UpdateCycle::Run(settings, platform);
  // The manifest as explain judged it, and only an accepted one raises the stored serial.
  EXPECT_NE(result.output.find("\"manifest\":{\"verdict\":\"" +
                               test::Narrow(UpdateCycle::ManifestVerdictName(cycle.manifest.verdict)) + "\""),
            std::string::npos)
      << result.output;
  EXPECT_EQ(ScheduleValues().count(L"ManifestSerial") == 1,
            cycle.manifest.verdict == UpdateCycle::ManifestVerdict::Accepted);
  const std::string outcome = row.outcome;
  // Checked in both directions: a launch without that outcome fails as well as that outcome
  // without a launch. The mode switch and the schedule are compared with the outcome in the same
  // way below.
  EXPECT_EQ(!launched.empty(), outcome == "installer-would-start");
  if (!launched.empty()) {
    EXPECT_EQ(launched[0].first, PlayerType::Plugin);
    EXPECT_EQ(launched[0].second, row.patchOffer);
    EXPECT_NE(result.output.find(row.patchOffer ? "\"package\":\"patch\"" : "\"package\":\"full\""), std::string::npos);
  }
  EXPECT_EQ(!modes.empty(), outcome == "attempt-limit");
  // Once the mode and the date let a cycle go on, it changes at least one stored value even when
  // it then fails or finds nothing. The two outcomes decided before that point must leave the
  // schedule as it was.
  EXPECT_EQ(ScheduleValues() != scheduleBefore, outcome != "mode-not-silent" && outcome != "not-due");
  // Every entry the cycle logged is one the explanation listed, in order.
  std::string entries;
  // Builds the JSON array's inside, for example "1608","1612", and takes off the last comma; with
  // no entries it stays empty and the text sought is "entries":[]. The brackets make the match
  // cover the whole list, so an entry too many or in another order fails. The messages are not
  // escaped here, so they must hold no character that JSON escapes.
  for (const std::wstring& message : capture.Messages()) entries += "\"" + test::Narrow(message) + "\",";
  if (!entries.empty()) entries.pop_back();
  EXPECT_NE(result.output.find("\"entries\":[" + entries + "]"), std::string::npos) << result.output << "\n" << entries;
}

// The name in a row becomes the test's name, so it must be unique and made of letters and digits.
// AttemptLimit and FullInstaller differ in the stored attempts alone, 7 against 6, and so hold the
// limit from both sides.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DiagTest,
    ::testing::Values(
        Row{"NotifyMode", "SilentAutoUpdateEnable=0\r\n", 0, -1, L"11.1.0.0", false, false, "mode-not-silent"},
        Row{"NotDue", "SilentAutoUpdateEnable=1\r\n", 1, -1, L"11.1.0.0", false, false, "not-due"},
        Row{"ServerUnreachable", "SilentAutoUpdateEnable=1\r\n", 0, -1, L"11.1.0.0", true, false, "manifest-refused"},
        Row{"NothingToUpdate", "SilentAutoUpdateEnable=1\r\n", 0, -1, L"11.2.202.233", false, false,
            "nothing-to-update"},
        Row{"AttemptLimit", "SilentAutoUpdateEnable=1\r\n", 0, 7, L"11.1.0.0", false, false, "attempt-limit"},
        Row{"FullInstaller", "SilentAutoUpdateEnable=1\r\n", 0, 6, L"11.1.0.0", false, false, "installer-would-start"},
        Row{"VersionDocument404", "SilentAutoUpdateEnable=1\r\n", 0, -1, L"11.1.0.0", false, false,
            "document-unavailable", true},
        // Plugin 11.2.202.233 to half of the machines: this one's number is 88 (held back)
        // or 25 (in the rollout); tests/win/rollout_e2e_test.cpp names the two GUIDs.
        Row{"HeldBackByARollout", "SilentAutoUpdateEnable=1\r\n", 0, -1, L"11.1.0.0", false, false, "nothing-to-update",
            false, "50", L"3f2504e0-4f89-11d3-9a0c-0305e82c3301",
            "\"rollouts\":[{\"variant\":\"Plugin\",\"offered\":\"11.2.202.233\",\"percent\":50,\"number\":88,"
            "\"inRollout\":false,\"verdict\":\"held back\"}]"},
        Row{"InTheRollout", "SilentAutoUpdateEnable=1\r\n", 0, -1, L"11.1.0.0", false, false, "installer-would-start",
            false, "50", L"c0ffee00-1234-4abc-8def-000000000001",
            "\"rollouts\":[{\"variant\":\"Plugin\",\"offered\":\"11.2.202.233\",\"percent\":50,\"number\":25,"
            "\"inRollout\":true,\"verdict\":\"in the rollout\"}]"},
        // The signed manifest, verified by crypt32 in the companion as in the service.
        Row{"ManifestAccepted", "SilentAutoUpdateEnable=1\r\n", 0, -1, L"11.1.0.0", false, false,
            "installer-would-start", false, nullptr, nullptr, nullptr, Manifest::Signed,
            "\"manifest\":{\"verdict\":\"accepted\",\"standing\":\"the update server's signed list (serial "},
        Row{"ManifestExpired", "SilentAutoUpdateEnable=1\r\n", 0, -1, L"11.1.0.0", false, false, "manifest-refused",
            false, nullptr, nullptr, nullptr, Manifest::Expired,
            "\"manifest\":{\"verdict\":\"expired\",\"standing\":\"the update server's signed list expired on "},
        Row{"ManifestByThePackageSigner", "SilentAutoUpdateEnable=1\r\n", 0, -1, L"11.1.0.0", false, false,
            "manifest-refused", false, nullptr, nullptr, nullptr, Manifest::ByPackageSigner,
            "\"manifest\":{\"verdict\":\"bad-signature\",\"standing\":\"the update server's signed list was "
            "refused: its signature did not pass the check: package check: "}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(DiagLog, DecodesTheLogAndReportsAMissingFilePlainly) {
  test::TempFolder work;
  test::CreateFolders(work / L"Pelmaron\\Pluvo");
  ASSERT_TRUE(
      test::WriteFileBytes(work / L"Pelmaron\\Pluvo\\PluvoInstall.log",
                           test::Utf16Le(L"2024-3-9+7-5-3.42 [error] 1201 3\r\n2024-3-9+7-5-4.0 [info] 1608\r\n")));
  // The path is relative and is found from the work folder given as the current directory.
  test::ProcessResult result =
      test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe log --errors Pelmaron\\Pluvo\\PluvoInstall.log", work.Path());
  EXPECT_EQ(result.exitCode, 0u) << result.output;
  // TZ=Asia/Kolkata: local time is UTC + 5:30; error 3 has its name and the system's text.
  EXPECT_NE(
      result.output.find("2024-03-09 12:35:03.042 (UTC 2024-03-09 07:05:03.042) error   1201 3: installer download: "
                         "the temporary folder is unavailable or its path is too long [error 3 "
                         "(ERROR_PATH_NOT_FOUND): "),
      std::string::npos)
      << result.output;
  // The entry with 1608 is an information entry, which --errors leaves out.
  EXPECT_EQ(result.output.find("1608"), std::string::npos);

  // No file is given for standard error, so the message is expected in the same output as the
  // results; RunSplit further down separates the two.
  result = test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe log missing.log", work.Path());
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_NE(result.output.find("cannot read missing.log"), std::string::npos) << result.output;
}

// The key is emptied first and gets three values. What is not stored shows as missing, which is
// why the last cycle reads "none recorded". The service must not be registered at this point
// either.
TEST(DiagStatus, ShowsTheScheduleInReadableTime) {
  test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);
  // 2024-03-09 07:05:03 UTC as a file time.
  test::RegAddValue(L"HKLM\\" + kStateKey, L"LastUpdateCheck", L"REG_QWORD", L"133544415030000000",
                    test::RegView::Bits32);
  test::RegAddValue(L"HKLM\\" + kStateKey, L"CheckFrequency", L"REG_DWORD", L"2", test::RegView::Bits32);
  test::RegAddValue(L"HKLM\\" + kStateKey, L"ManifestSerial", L"REG_QWORD", L"1767312000", test::RegView::Bits32);
  const test::ProcessResult result = test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe status");
  EXPECT_EQ(result.exitCode, 0u);
  // Whether a manifest is required is fixed when the program is built, so the expected words
  // follow the same macro. The serial shown is the number stored above, unchanged.
  EXPECT_NE(result.output.find(std::string("Signed list: this program ") +
                               (PLUVO_MANIFEST_REQUIRED ? "requires one" : "does not require one") +
                               "; highest serial accepted: 1767312000 (a missing list, or one with a lower serial, is "
                               "refused)\r\n"),
            std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Last check: 2024-03-09 12:35:03 (2024-03-09 07:05:03 UTC)"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("Check frequency: 2 day(s)"), std::string::npos);
  // Two days after 9 March 2024 is 11 March 2024, which is past on any machine with a correct
  // clock, so the check is due.
  EXPECT_NE(result.output.find("Next check: due now"), std::string::npos);
  EXPECT_NE(result.output.find("Last cycle: none recorded\r\n"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Service: not registered"), std::string::npos);
  // pps.cfg where an administrator opens it: this 32-bit program's system folder is
  // SysWOW64 on 64-bit Windows (and in Wine's 64-bit prefix).
  EXPECT_NE(result.output.find(QueryIsWow64() == 1 ? "Configuration: C:\\windows\\syswow64\\Pelmaron\\Pluvo\\pps.cfg"
                                                   : "Configuration: C:\\windows\\system32\\Pelmaron\\Pluvo\\pps.cfg"),
            std::string::npos)
      << result.output;
  test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);
}

// pps.cfg as status finds it: lines the service ignores, and a file it cannot read.
TEST(DiagStatus, ShowsWhatIsWrongWithPpsCfg) {
  const std::wstring configPath = test::Widen(SASM::WindowsFileManager::AdminConfigPath().Text());
  test::CreateFolders(configPath.substr(0, configPath.rfind(L'\\')));
  // Empty when there is no pps.cfg. The end of the test uses that to tell whether to write the old
  // bytes back or to delete the file.
  const std::optional<std::string> before = test::ReadFileBytes(configPath);
  // The two lines fail in different ways: the first has a known key with a value that is read as
  // false, and the second has no equals sign and is reported by its line number.
  ASSERT_TRUE(test::WriteFileBytes(configPath, "SilentAutoUpdateEnable=on\r\nthis is not a setting\r\n"));
  test::ProcessResult result = test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe status");
  EXPECT_EQ(result.exitCode, 0u) << result.output;
  EXPECT_NE(result.output.find("  problem: \"SilentAutoUpdateEnable=on\" reads as false"), std::string::npos)
      << result.output;
  EXPECT_NE(result.output.find("  problem: line 2 is not KEY=VALUE and is ignored: this is not a setting\r\n"),
            std::string::npos)
      << result.output;
  {
    // Held open by another without sharing: it cannot be read.
    ScopedFileHandle held(CreateFileW(configPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    // The share mode is 0, so another open of the file fails with error 32 as long as this handle
    // lives. The block ends its life before the file is written back, which would otherwise fail
    // in the same way.
    ASSERT_TRUE(held);
    result = test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe --json status");
    // A configuration that cannot be read is a finding of the report and not a failure of status,
    // so the exit code stays 0. The option stands before the command here, and both orders are
    // accepted.
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_NE(result.output.find("\"problems\":[\"it cannot be read ("), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("(error 32 (ERROR_SHARING_VIOLATION): Sharing violation): the service reads no entry "
                                 "from it"),
              std::string::npos)
        << result.output;
  }
  if (before) {
    test::WriteFileBytes(configPath, *before);
  } else {
    DeleteFileW(configPath.c_str());
  }
}

// --- Group Policy in status and explain -----------------------------------------------

// A policy value as an administrator's tool writes it: reg.exe through the 64-bit view.
struct PolicyValue {
  // All three are text, as the registry helper takes them: a REG_DWORD of 3 is written as
  // L"REG_DWORD" and L"3".
  const wchar_t* name;
  const wchar_t* type;
  const wchar_t* data;
};

// pps.cfg, the policy key and the schedule set per case and put back afterwards.
class DiagPolicy : public ::testing::Test {
 protected:
  // Made from the product's own constant, so the tests write to the key that the program reads.
  static inline const std::wstring kPolicyKey = std::wstring(L"HKLM\\") + GroupPolicy::kKeyPath;

  void SetUp() override {
    configPath_ = test::Widen(SASM::WindowsFileManager::AdminConfigPath().Text());
    test::CreateFolders(configPath_.substr(0, configPath_.rfind(L'\\')));
    // Read before the file is deleted, as nothing else keeps the old content. A case then starts
    // without pps.cfg unless Arrange writes one.
    configBefore_ = test::ReadFileBytes(configPath_);
    DeleteFileW(configPath_.c_str());
    // The policy lies in the 64-bit view of the registry and the schedule in the 32-bit one, so
    // each is removed through its own view; the wrong one would leave old values in place.
    test::RegDeleteKeyTree(kPolicyKey, test::RegView::Bits64);
    test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);
  }
  void TearDown() override {
    test::RegDeleteKeyTree(kPolicyKey, test::RegView::Bits64);
    test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);
    if (configBefore_) {
      test::WriteFileBytes(configPath_, *configBefore_);
    } else {
      DeleteFileW(configPath_.c_str());
    }
  }

  // Relies on SetUp having cleared the state: a null config leaves pps.cfg missing, an empty list
  // leaves no policy key, and 0 days leaves CheckFrequency unstored.
  void Arrange(const char* config, const std::vector<PolicyValue>& policy, uint32_t storedDays) {
    if (config) {
      ASSERT_TRUE(test::WriteFileBytes(configPath_, config));
    }
    for (const PolicyValue& v : policy) test::RegAddValue(kPolicyKey, v.name, v.type, v.data, test::RegView::Bits64);
    if (storedDays)
      test::RegAddValue(L"HKLM\\" + kStateKey, L"CheckFrequency", L"REG_DWORD", std::to_wstring(storedDays),
                        test::RegView::Bits32);
  }

  std::wstring configPath_;
  std::optional<std::string> configBefore_;
};

// The text parts are matched up to the end of their line, while the JSON parts may end anywhere. A
// text part may begin in the middle of a line, so leading blanks are given where they matter.
struct StatusPolicyRow {
  const char* name;
  const char* config;  // nullptr: no pps.cfg
  std::vector<PolicyValue> policy;
  uint32_t storedDays;            // the server's CheckFrequency; 0: not stored
  std::vector<const char*> text;  // lines of the text report
  std::vector<const char*> json;  // parts of the JSON report
};

class DiagStatusPolicy : public DiagPolicy, public ::testing::WithParamInterface<StatusPolicyRow> {};

TEST_P(DiagStatusPolicy, ListsEachSettingInEffectAndWhereItCameFrom) {
  const StatusPolicyRow& row = GetParam();
  Arrange(row.config, row.policy, row.storedDays);
  // status runs twice on the same state, once for text and once for JSON, so both forms must agree
  // with the row.
  const test::ProcessResult text = test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe status");
  EXPECT_EQ(text.exitCode, 0u) << text.output;
  // The line break added here keeps a short line from matching a longer one. "Check frequency: 2
  // day(s)" does not match "Check frequency: 2 day(s) (from the server)", which has more text
  // before its end.
  for (const char* line : row.text)
    EXPECT_NE(text.output.find(std::string(line) + "\r\n"), std::string::npos) << line << "\n" << text.output;
  const test::ProcessResult json = test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe status --json");
  EXPECT_EQ(json.exitCode, 0u) << json.output;
  for (const char* part : row.json) EXPECT_NE(json.output.find(part), std::string::npos) << part << "\n" << json.output;
  // Reading changes nothing: the policy key holds what was written, and no more.
  for (const PolicyValue& v : row.policy)
    EXPECT_TRUE(test::RegQueryValue(kPolicyKey, v.name, test::RegView::Bits64).has_value()) << test::Narrow(v.name);
}

// The first row sets policy against pps.cfg and the server: silent and 2 days are stored, notify
// and 3 days win, and the server's 2 is still shown. The second has no policy key, and the third
// has values that are refused, so the defaults stand for those settings.
INSTANTIATE_TEST_SUITE_P(
    Sources, DiagStatusPolicy,
    ::testing::Values(
        StatusPolicyRow{"PolicyModeAndFrequencyOverPpsCfg",
                        "SilentAutoUpdateEnable=1\r\n",
                        {{L"AutoUpdateMode", L"REG_DWORD", L"1"}, {L"CheckFrequencyDays", L"REG_DWORD", L"3"}},
                        2,
                        {"Auto-update mode: notify", "  SilentAutoUpdateEnable=1",
                         "Group Policy: HKLM\\SOFTWARE\\Policies\\Velmo\\PluvoPlayerUpdate",
                         "  Auto-update mode: notify (from Group Policy AutoUpdateMode)",
                         "  Check frequency: 3 day(s) (from Group Policy CheckFrequencyDays)",
                         "  Plugin target version prefix: none (from the default)",
                         "Check frequency: 3 day(s) (Group Policy CheckFrequencyDays; the server's: 2 day(s))"},
                        {"{\"mode\":\"notify\",\"effective\":{\"policyKey\":true,\"settings\":[{\"setting\":"
                         "\"autoUpdateMode\",\"variant\":null,\"value\":\"notify\",\"source\":\"group-policy\","
                         "\"policyValue\":\"AutoUpdateMode\"},{\"setting\":\"checkFrequencyDays\",\"variant\":null,"
                         "\"value\":3,\"source\":\"group-policy\",\"policyValue\":\"CheckFrequencyDays\"},",
                         "\"ignored\":[]}", "\"checkFrequency\":2,\"policyCheckFrequency\":3,"}},
        StatusPolicyRow{
            "PpsCfgAlone",
            "SilentAutoUpdateEnable=1\r\n",
            {},
            2,
            {"Auto-update mode: silent",
             "Group Policy: HKLM\\SOFTWARE\\Policies\\Velmo\\PluvoPlayerUpdate (no such key: nothing is set "
             "by policy)",
             "  Auto-update mode: silent (from pps.cfg)", "  Check frequency: 2 day(s) (from the server)",
             "  ActiveX rollback to target: off (from the default)", "Check frequency: 2 day(s)"},
            {"{\"mode\":\"silent\",\"effective\":{\"policyKey\":false,\"settings\":[{\"setting\":"
             "\"autoUpdateMode\",\"variant\":null,\"value\":\"silent\",\"source\":\"pps.cfg\","
             "\"policyValue\":null},{\"setting\":\"checkFrequencyDays\",\"variant\":null,\"value\":2,"
             "\"source\":\"server\",\"policyValue\":null},",
             "\"checkFrequency\":2,\"policyCheckFrequency\":null,"}},
        // A number written as text and a switch out of range are ignored and named; the
        // pin beside them counts.
        StatusPolicyRow{
            "IgnoredValues",
            nullptr,
            {{L"CheckFrequencyDays", L"REG_SZ", L"2"},
             {L"TargetVersionPrefix_Plugin", L"REG_SZ", L"11.2"},
             {L"RollbackToTarget_Plugin", L"REG_DWORD", L"5"}},
            0,
            {"Group Policy: HKLM\\SOFTWARE\\Policies\\Velmo\\PluvoPlayerUpdate",
             "  ignored: CheckFrequencyDays (wrong type)", "  ignored: RollbackToTarget_Plugin (out of range)",
             "  Auto-update mode: notify (from the default)", "  Check frequency: 1 day(s) (from the default)",
             "  Plugin target version prefix: 11.2 (from Group Policy TargetVersionPrefix_Plugin)",
             "  Plugin rollback to target: off (from the default)", "Check frequency: 1 day(s) (not stored)"},
            {"{\"setting\":\"targetVersionPrefix\",\"variant\":\"Plugin\",\"value\":\"11.2\",\"source\":"
             "\"group-policy\",\"policyValue\":\"TargetVersionPrefix_Plugin\"}",
             "\"ignored\":[{\"policyValue\":\"CheckFrequencyDays\",\"reason\":\"wrong type\"},"
             "{\"policyValue\":\"RollbackToTarget_Plugin\",\"reason\":\"out of range\"}]}"}}),
    [](const ::testing::TestParamInfo<StatusPolicyRow>& info) { return std::string(info.param.name); });

// explain names the policy value that kept the cycle from checking, and asks no server.
TEST_F(DiagPolicy, ExplainNamesThePolicyValueThatDecided) {
  // This local Row hides the file's own inside this test. The reason is given as the start of the
  // JSON text, and the second row stops before the part that holds a date.
  const struct Row {
    const char* name;
    std::vector<PolicyValue> policy;
    uint64_t checkedDaysAgo;
    const char* outcome;
    const char* reason;
  } rows[] = {
      {"notify over a silent pps.cfg",
       {{L"AutoUpdateMode", L"REG_DWORD", L"1"}},
       0,
       "mode-not-silent",
       "\"reason\":\"Nothing: silent updating is not enabled (Group Policy AutoUpdateMode is 1 (notify); pps.cfg's "
       "flags do not count).\""},
      // Two days after a check: due by the server's one day, not by the policy's three.
      {"not due by the policy's frequency",
       {{L"CheckFrequencyDays", L"REG_DWORD", L"3"}},
       2,
       "not-due",
       "\"reason\":\"Nothing: no check is due yet (Group Policy CheckFrequencyDays is 3: LastUpdateCheck + 3 day(s) "
       "has not passed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts without policy and schedule, because the first row's AutoUpdateMode would
    // otherwise decide the second as well.
    test::RegDeleteKeyTree(kPolicyKey, test::RegView::Bits64);
    test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);
    Arrange("SilentAutoUpdateEnable=1\r\n", row.policy, 1);
    if (row.checkedDaysAgo) {
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      // Whole days here, without the halving in DiagTest::SetUp: 2 gives 1728000000000 steps of
      // 100 ns. That is more than the stored frequency of one day and less than the policy's
      // three.
      const uint64_t at =
          ((uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime) - row.checkedDaysAgo * 864000000000ull;
      test::RegAddValue(L"HKLM\\" + kStateKey, L"LastUpdateCheck", L"REG_QWORD", std::to_wstring(at),
                        test::RegView::Bits32);
    }
    const auto scheduleBefore = ScheduleValues();
    test::TempFolder work;
    const test::ProcessResult result = test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe explain --json", work.Path());
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_NE(result.output.find(std::string("{\"outcome\":\"") + row.outcome + "\""), std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find(row.reason), std::string::npos) << result.output;
    // The mode and the date are looked at before any document is asked for, so the list of
    // requests is empty. This fixture starts no update server that could answer one.
    EXPECT_NE(result.output.find("\"requests\":[]"), std::string::npos) << result.output;
    EXPECT_EQ(ScheduleValues(), scheduleBefore);
  }
}

// --- the command line's conventions, on the real program -------------------------

struct SplitResult {
  DWORD exitCode = 0;
  std::string out;
  std::string err;
};

// Runs the companion with standard output in a pipe and standard error in a file, so
// that each is seen on its own.
SplitResult RunSplit(const std::wstring& arguments, const std::wstring& currentDir) {
  // Both the file and the run use the caller's folder. The file is deleted after it is read, so it
  // does not remain among the logs that a test put there.
  const std::wstring errPath = currentDir + L"\\stderr.txt";
  // A blank goes in only before real arguments, so the NoCommand row runs the bare program name.
  // The run may take 120000 ms, which is two minutes.
  const test::ProcessResult run = test::RunProgram(
      DiagExe(), L"PluvoUpdateDiag.exe" + (arguments.empty() ? L"" : L" " + arguments), currentDir, 120000, errPath);
  // A missing file counts as nothing written to standard error.
  SplitResult result{run.exitCode, run.output, test::ReadFileBytes(errPath).value_or("")};
  DeleteFileW(errPath.c_str());
  return result;
}

struct ConventionRow {
  const char* name;
  const wchar_t* arguments;
  DWORD exitCode;
  const char* out;  // the start of standard output; nullptr: nothing on it
  const char* err;  // a part of standard error; nullptr: nothing on it
};

class DiagConventions : public ::testing::TestWithParam<ConventionRow> {};

TEST_P(DiagConventions, ResultsOnStandardOutputErrorsOnStandardError) {
  const ConventionRow& row = GetParam();
  test::TempFolder work;
  ASSERT_TRUE(test::CreateFolders(work / L"Pelmaron\\Pluvo"));
  ASSERT_TRUE(test::WriteFileBytes(work / L"utf8.log", "2024-3-9+7-5-3.42 [error] 1201 3\r\n"));
  // The length is given because the text contains zero bytes: without it the string would end at
  // the first of them, after three bytes instead of ten.
  ASSERT_TRUE(test::WriteFileBytes(work / L"binary.log", std::string("MZ\x90\x00\x03\x00\x00\x00\x04\x00", 10)));
  ASSERT_TRUE(test::WriteFileBytes(work / L"good.log", test::Utf16Le(L"2024-3-9+7-5-3.42 [error] 1201 3\r\n")));
  const SplitResult result = RunSplit(row.arguments, work.Path());
  EXPECT_EQ(result.exitCode, row.exitCode) << result.out << result.err;
  if (row.out) {
    // rfind with position 0 looks at the very start only, so this is a test for a prefix. Any
    // message printed before the result would make it fail.
    EXPECT_EQ(result.out.rfind(row.out, 0), 0u) << result.out;
  } else {
    // Exactly empty, so that output sent on to another program holds no part of an error message.
    EXPECT_EQ(result.out, "");
  }
  if (row.err) {
    EXPECT_EQ(result.err.rfind("PluvoUpdateDiag", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
    // Two carriage returns in a row would appear if a line already ended with CR LF were written
    // through a stream that adds a CR of its own.
    EXPECT_EQ(result.err.find("\r\r"), std::string::npos);
  } else {
    EXPECT_EQ(result.err, "");
  }
}

// Exit code 0 goes with a result, 1 with a log that cannot be used and 2 with a wrong command
// line. MissingLogJson is the row with text on both streams: the error as JSON on standard output
// and as a sentence on standard error.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiagConventions,
    ::testing::Values(
        ConventionRow{"Help", L"--help", 0, "The Pluvo Player Update Service's companion", nullptr},
        ConventionRow{"ShortHelp", L"-h", 0, "The Pluvo Player Update Service's companion", nullptr},
        ConventionRow{"LogHelp", L"log --help", 0, "The install log", nullptr},
        ConventionRow{"UpdateNowHelp", L"update-now -h", 0, "One update cycle now", nullptr},
        ConventionRow{"Version", L"--version", 0, "PluvoUpdateDiag " PLUVO_VERSION_TEXT "\r\n", nullptr},
        ConventionRow{"NoCommand", L"", 2, nullptr, ": a command is needed"},
        ConventionRow{"UnknownCommand", L"frobnicate", 2, nullptr, ": unknown command frobnicate"},
        ConventionRow{"UnknownOption", L"status --frob", 2, nullptr, "--frob"},
        ConventionRow{"BadWait", L"update-now --wait 0", 2, nullptr, "--wait: takes 1 to 86400 seconds, not 0"},
        ConventionRow{"BadSince", L"log --since yesterday", 2, nullptr, "not a time: yesterday"},
        ConventionRow{"JsonFirst", L"--json log good.log", 0, "{\"file\":\"good.log\"", nullptr},
        ConventionRow{"MissingLog", L"log missing.log", 1, nullptr, "cannot read missing.log: "},
        ConventionRow{"MissingLogJson", L"log missing.log --json", 1,
                      "{\"file\":\"missing.log\",\"error\":", "cannot read missing.log: "},
        ConventionRow{"Utf8Log", L"log utf8.log", 1, nullptr, "utf8.log: not an install log: it is 8-bit text"},
        ConventionRow{"BinaryLog", L"log binary.log", 1, nullptr, "binary.log: not an install log: no line of it"}),
    [](const ::testing::TestParamInfo<ConventionRow>& info) { return std::string(info.param.name); });

// --- update-now: one cycle now, through the service manager ------------------------

// The real service, registered with "-install", against the local update server; its
// check is not due (checked just now, every 3 days) unless update-now makes it so.
class DiagUpdateNow : public test::ServiceCycleTest {
 protected:
  // Relative to kSau, which is put before it wherever it is used.
  static constexpr const char* kPluginPackage = "11/install/install_all_win_pl_sgn.z";

  void SetUp() override {
    ServiceCycleTest::SetUp();
    if (HasFatalFailure()) return;
    server_->Put(kSau + "currentmajor.xml", "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_->Put(kSau + "11/xml/version.xml",
                 "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                 "<SAUConfig checkFrequency=\"3\"/></version>");
    server_->Put(kSau + "11/xml/patch.xml", "<patch/>");
    // A package that passes the signature check and holds a program that can run, so the cycle can
    // go through to a real start. A test that needs another outcome replaces it or sets a fault on
    // its path.
    const std::optional<std::string> package =
        test::ReadFileBytes(test::WindowsPathOf(test::UnixEnv("PLUVO_TEST_PKI") + "/packages/direct.p7"));
    ASSERT_TRUE(package) << "was the test_pki fixture run?";
    server_->Put(kSau + kPluginPackage, *package);
    test::RegAddValue(kStateKey, L"LastUpdateCheck", L"REG_QWORD", std::to_wstring(Now()), test::RegView::Bits32);
    // The same 3 that version.xml offers. A cycle that stores the server's frequency therefore
    // leaves this value as it is, and a difference found later has another cause.
    test::RegAddValue(kStateKey, L"CheckFrequency", L"REG_DWORD", L"3", test::RegView::Bits32);
    // Requests made up to here are forgotten, so that a test can take an empty list as proof that
    // no cycle asked the server.
    server_->ClearRequests();
  }
  void TearDown() override {
    // Cleared for the paths that tests in this fixture set faults on, whichever test ran, before
    // the base class ends its own work.
    server_->ClearFault(kSau + kPluginPackage);
    server_->ClearFault(kSau + "currentmajor.xml");
    ServiceCycleTest::TearDown();
  }

  // The arguments are added directly after the command, so they must begin with a blank, as in L"
  // --wait 120". The limit of 180000 ms is longer than that wait, so the companion can report its
  // own timeout before it is stopped.
  static test::ProcessResult UpdateNow(const std::wstring& arguments = L"") {
    return test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe update-now" + arguments, L"", 180000);
  }
  static bool Has(const test::ProcessResult& result, const std::string& text) {
    return result.output.find(text) != std::string::npos;
  }
};

// The first half shows that an ordinary start does nothing in this state. The second half shows
// that update-now gets a full cycle from the same state, which it does by making the check due
// first.
TEST_F(DiagUpdateNow, UpdatesAnOutOfDatePlayerWhoseCheckIsNotDue) {
  Install(L"Plugin", L"11.1.0.0");
  // The hourly task's start does nothing: the check is not due.
  RunAsTheTask();
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_FALSE(test::FileExists(kInstaller));

  const test::ProcessResult result = UpdateNow(L" --wait 120");
  EXPECT_EQ(result.exitCode, 0u) << result.output;
  // Either state is enough: the companion sees the service from outside, and a quick start may
  // have passed one of them before it looks.
  EXPECT_TRUE(Has(result, "Service: START_PENDING") || Has(result, "Service: RUNNING")) << result.output;
  EXPECT_TRUE(Has(result, "Service: STOPPED\r\n")) << result.output;
  EXPECT_TRUE(Has(result, "Log of this run: C:\\windows\\Pelmaron\\Pluvo\\PluvoInstall.log\r\n")) << result.output;
  EXPECT_TRUE(Has(result, " info    1610")) << result.output;
  EXPECT_TRUE(Has(result,
                  "Outcome: the Plugin installer (full installer 11.2.202.233) was started (its own result is "
                  "not waited for)\r\n"))
      << result.output;
  EXPECT_FALSE(InstallerRuns().empty()) << "the installer ran";
  EXPECT_EQ(State(L"UpdateAttempts"), "0x1");
  // update-now made the check due, and a started installer does not move the date. Had the cycle
  // ended without a launch, a new date would be expected here.
  EXPECT_EQ(LastUpdateCheck(), 0u) << "due, and left due by the started installer, as after any launch";
  EXPECT_EQ(State(L"CheckFrequency"), "0x3") << "nothing else changes";
  // status shows the same run from the record the service left.
  const test::ProcessResult status = test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe status");
  // The text ends with the first two digits of the year, because the rest of the start time
  // differs from run to run.
  EXPECT_TRUE(Has(status,
                  "\r\nLast cycle: the Plugin installer (full installer 11.2.202.233) was started (its own "
                  "result is not waited for) (started 20"))
      << status.output;
}

// What is wrong with the server or the machine in a row.
enum class CycleFault {
  None,
  PackageMissing,  // the installer host answers 404 for the package
  ServerDown,      // nothing listens on the update server's address
  VersionMissing,  // the document host answers 404 for version.xml
  NotAProgram,     // the package is validly signed content that is no program
  HeldBack,        // the offer goes to half of the machines, and this one's number is 88
};

struct CycleRow {
  const char* name;
  const wchar_t* installed;
  CycleFault fault;
  DWORD exitCode;
  const char* outcome;   // the start of the outcome line
  const char* fragment;  // a later part of it ("" for none)
  const char* key;       // --json's outcome
};

// Adds one fault per row to the base fixture. TearDown removes it before the base class runs, and
// starts listening again only in the row that had stopped the server.
class DiagUpdateNowCycle : public DiagUpdateNow, public ::testing::WithParamInterface<CycleRow> {
 protected:
  void TearDown() override {
    server_->ClearFault(kSau + "11/xml/version.xml");
    if (GetParam().fault == CycleFault::ServerDown) server_->Listen();
    DiagUpdateNow::TearDown();
  }
};

TEST_P(DiagUpdateNowCycle, ShowsOnlyThatCyclesEntriesAndItsOutcome) {
  const CycleRow& row = GetParam();
  Install(L"Plugin", row.installed);
  // The fault is set after the installation and after the documents are in place, so a row differs
  // from a working update in this one respect.
  switch (row.fault) {
    case CycleFault::None:
      break;
    case CycleFault::PackageMissing:
      server_->SetFault(kSau + kPluginPackage, test::Fault::Status, "404");
      break;
    case CycleFault::ServerDown:
      server_->StopListening();
      break;
    case CycleFault::VersionMissing:
      server_->SetFault(kSau + "11/xml/version.xml", test::Fault::Status, "404");
      break;
    case CycleFault::NotAProgram: {
      const std::optional<std::string> package =
          test::ReadFileBytes(test::WindowsPathOf(test::UnixEnv("PLUVO_TEST_PKI") + "/packages/not_executable.p7"));
      ASSERT_TRUE(package);
      // Takes the place of the package from SetUp. Its signature passes, so the cycle gets as far
      // as writing the file and fails when it tries to start it.
      server_->Put(kSau + kPluginPackage, *package);
      break;
    }
    case CycleFault::HeldBack:
      server_->Put(kSau + "11/xml/version.xml",
                   "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" rollout=\"50\"/>"
                   "<SAUConfig checkFrequency=\"3\"/></version>");
      test::RegAddValue(L"HKLM\\SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", L"REG_SZ",
                        L"3f2504e0-4f89-11d3-9a0c-0305e82c3301", test::RegView::Bits64);
      break;
  }
  // An earlier run's entries, which are not this cycle's.
  ASSERT_TRUE(test::WriteFileBytes(kServiceLog, test::Utf16Le(L"2024-3-9+7-5-3.42 [error] 1201 3\r\n"
                                                              L"2024-3-9+7-5-4.0 [info] 1608\r\n")));
  // The two forms run as two cycles of their own. The loop stores a fresh LastUpdateCheck each
  // time, because the first cycle may have left another one, and both are to start from a check
  // that is not due.
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    test::RegAddValue(kStateKey, L"LastUpdateCheck", L"REG_QWORD", std::to_wstring(Now()), test::RegView::Bits32);
    test::TempFolder errors;
    const std::wstring errorFile = errors / L"stderr.txt";
    // Standard error goes to a file of its own, so that the checks on the report do not find a
    // text there that was only part of the error message.
    const test::ProcessResult result = test::RunProgram(
        DiagExe(), std::wstring(L"PluvoUpdateDiag.exe update-now") + (json ? L" --json" : L""), L"", 180000, errorFile);
    const std::string err = test::ReadFileBytes(errorFile).value_or("");
    EXPECT_EQ(result.exitCode, row.exitCode) << result.output << err;
    // A failure is said on standard error too, as explain's are; a success says nothing there.
    if (row.exitCode == 0) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(err.rfind(std::string("PluvoUpdateDiag update-now: ") + row.outcome, 0), 0u) << err;
      EXPECT_NE(err.find(row.fragment), std::string::npos) << err;
    }
    // 1201 and the date 2024-03-09 stand only in the log entries written before the loop, so
    // finding either means that an earlier run's lines were shown.
    EXPECT_FALSE(Has(result, "1201")) << result.output;
    EXPECT_FALSE(Has(result, "2024-03-09")) << result.output;
    if (json) {
      EXPECT_TRUE(Has(result, std::string("{\"outcome\":\"") + row.key + "\"")) << result.output;
      EXPECT_TRUE(Has(result, "\"states\":[")) << result.output;
      // The closing bracket is part of the text, so STOPPED must be the last state in the list and
      // the companion must have waited for the end of the service.
      EXPECT_TRUE(Has(result, "\"STOPPED\"]")) << result.output;
      EXPECT_TRUE(Has(result, "\"code\":1608")) << result.output;
      EXPECT_TRUE(Has(result, "\"code\":1612")) << result.output;
      EXPECT_TRUE(Has(result, "\"exitCode\":" + std::to_string(row.exitCode) + ",")) << result.output;
      EXPECT_TRUE(Has(result, "\"cycleStarted\":\"20")) << result.output;
    } else {
      EXPECT_TRUE(Has(result, std::string("\r\nOutcome: ") + row.outcome)) << result.output;
      const size_t outcome = result.output.find("\r\nOutcome: ");
      // The search begins at the outcome line, so the same words in a log entry above it do not
      // count. An empty fragment is found at that position at once.
      EXPECT_NE(result.output.find(row.fragment, outcome), std::string::npos) << result.output;
      EXPECT_TRUE(Has(result, " info    1608")) << result.output;
      EXPECT_TRUE(Has(result, " info    1612")) << result.output;
      // One cycle: its start once, however many were logged before.
      const size_t first = result.output.find(" info    1608");
      EXPECT_EQ(result.output.find(" info    1608", first + 1), std::string::npos) << result.output;
    }
  }
}

// Exit code 0 covers the two rows in which the check worked but nothing was to be started. In
// PackageRefused the server's 404 page is checked as if it were the package, so the reported error
// is about its content and not about the HTTP status. ServerUnreachable names manifest.p7m, since
// that is the first document asked for.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiagUpdateNowCycle,
    ::testing::Values(
        CycleRow{"NothingToUpdate", L"11.2.202.233", CycleFault::None, 0,
                 "checked: no installed variant is to be updated", "", "nothing-to-update"},
        CycleRow{
            "PackageRefused", L"11.1.0.0", CycleFault::PackageMissing, 1,
            "the Plugin package 11.2.202.233 was refused: error 0x8009310B (CRYPT_E_ASN1_BADTAG): package check: the "
            "package or a certificate in it has an unexpected element",
            "", "package-refused"},
        // WinHTTP's error by its name, with the companion's own text: Wine's winhttp.dll
        // has no message table.
        CycleRow{
            "ServerUnreachable", L"11.1.0.0", CycleFault::ServerDown, 1,
            "the update server could not be reached: https://",
            "/pub/pluvoplayer/update/current/sau/manifest.p7m got no response (error 12029 "
            "(ERROR_WINHTTP_CANNOT_CONNECT): the connection to the server could not be made); the next check is due "
            "in a day",
            "server-unreachable"},
        CycleRow{"VersionDocumentMissing", L"11.1.0.0", CycleFault::VersionMissing, 1,
                 "the Plugin player's version document https://",
                 "/pub/pluvoplayer/update/current/sau/11/xml/version.xml was rejected: version.xml: ",
                 "document-unavailable"},
        CycleRow{"InstallerNotStarted", L"11.1.0.0", CycleFault::NotAProgram, 1,
                 "the Plugin installer 11.2.202.233 was verified and written, but could not be started: error 193 "
                 "(ERROR_BAD_EXE_FORMAT)",
                 "", "installer-not-started"},
        CycleRow{"HeldBackByARollout", L"11.1.0.0", CycleFault::HeldBack, 0,
                 "checked: this machine is held back from the staged rollout of Plugin 11.2.202.233 to 50% of machines "
                 "(its number is 88, not below 50); a later check updates it once the rollout includes it",
                 "", "held-back"}),
    [](const ::testing::TestParamInfo<CycleRow>& info) { return std::string(info.param.name); });

TEST_F(DiagUpdateNow, RefusesWhileTheServiceIsRunning) {
  Install(L"Plugin", L"11.2.202.233");
  // 0 makes the check due, so that the start below leads to a real cycle and not to a service that
  // ends at once.
  test::RegAddValue(kStateKey, L"LastUpdateCheck", L"REG_QWORD", L"0", test::RegView::Bits32);
  // A cycle that waits for the server: the service runs meanwhile.
  server_->SetFault(kSau + "currentmajor.xml", test::Fault::Stall, "8");
  test::TempFolder taskFolder;
  ASSERT_TRUE(test::CreateFolders(taskFolder / L"Pelmaron\\Pluvo"));
  EXPECT_EQ(test::RunProduct(L"", taskFolder.Path()).exitCode, 0u);
  // update-now must meet a running service. Without this wait it could come before the start, or
  // find the service still starting, and the expected RUNNING would not be in its message.
  ASSERT_TRUE(test::WaitForServiceState(kService, SERVICE_RUNNING, 30000));
  // Different from the 3 that SetUp stored, so that a write by the refused command would show. It
  // is compared before the wait for STOPPED, because the cycle still under way can store the
  // server's value.
  test::RegAddValue(kStateKey, L"CheckFrequency", L"REG_DWORD", L"2", test::RegView::Bits32);

  const test::ProcessResult result = UpdateNow();
  EXPECT_EQ(result.exitCode, 2u) << result.output;
  EXPECT_TRUE(Has(result, "the service is already running (RUNNING); nothing was changed")) << result.output;
  EXPECT_EQ(State(L"CheckFrequency"), "0x2");
  EXPECT_TRUE(test::WaitForServiceState(kService, SERVICE_STOPPED, 90000));
  EXPECT_NE(LastUpdateCheck().value_or(0), 0u) << "that cycle went on to its end";
}

// A missing number, a zero, a word that is no number and an unknown option. SetUp stored the
// present time as LastUpdateCheck, and it must remain: the arguments are checked before the check
// is made due.
TEST_F(DiagUpdateNow, UsageIsRefusedBeforeAnythingIsChanged) {
  const uint64_t before = LastUpdateCheck().value_or(0);
  for (const wchar_t* arguments : {L" --wait", L" --wait 0", L" --wait x", L" --now"}) {
    SCOPED_TRACE(test::Narrow(arguments));
    const test::ProcessResult result = UpdateNow(arguments);
    EXPECT_EQ(result.exitCode, 2u) << result.output;
    EXPECT_TRUE(Has(result, "Run \"PluvoUpdateDiag update-now --help\" for the usage.")) << result.output;
  }
  EXPECT_EQ(LastUpdateCheck().value_or(0), before);
}

// Without the service registered: said plainly, with the Windows error and its text.
TEST(DiagUpdateNowWithoutService, SaysTheServiceIsMissing) {
  // An earlier test may have left the service registered, so it is removed here. The schedule is
  // emptied too, which lets the last line prove that the command looks for the service before it
  // writes anything.
  test::RemoveService(test::ServiceCycleTest::kService);
  test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);
  for (bool json : {false, true}) {
    const test::ProcessResult result =
        test::RunProgram(DiagExe(), std::wstring(L"PluvoUpdateDiag.exe update-now") + (json ? L" --json" : L""));
    EXPECT_EQ(result.exitCode, 2u) << result.output;
    EXPECT_NE(result.output.find("the service VelmoPluvoPlayerUpdateSvc is not installed: Windows error 1060 "
                                 "(ERROR_SERVICE_DOES_NOT_EXIST): "),
              std::string::npos)
        << result.output;
    if (json) {
      EXPECT_EQ(result.output.rfind("{\"error\":", 0), 0u) << result.output;
    }
  }
  EXPECT_TRUE(ScheduleValues().empty()) << "nothing is written";
}

// --- where the companion finds the service's log -----------------------------------

const std::wstring kProbeService = L"PluvoDiagLogProbe";
// Starts with a backslash, so it is added directly to a folder path that does not end with one.
const std::wstring kLogBelow = L"\\Pelmaron\\Pluvo\\PluvoInstall.log";

// On 64-bit Windows a 32-bit program's accesses to system32 are redirected, and
// GetSystemDirectoryW would still give the system32 name. Asking for the WOW64 folder first gives
// the path under which other programs see the file.
std::wstring SystemFolderOfThisProgram() {
  wchar_t folder[MAX_PATH] = {};
  UINT length = GetSystemWow64DirectoryW(folder, MAX_PATH);  // 0 on 32-bit Windows
  if (length == 0) length = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, length);
}

std::wstring WindowsFolderOfThisProgram() {
  wchar_t folder[MAX_PATH] = {};
  return std::wstring(folder, GetWindowsDirectoryW(folder, MAX_PATH));
}

// Started by the service manager, this program writes one entry into the log of its
// current directory, as the service does, naming that directory.
TEST(DiagLogProbe, WritesOneEntryAsAService) {
  // In an ordinary run there is no service manager to answer to, so the test is skipped.
  // DiagServiceLog registers this same program with the switch and a filter for this one test.
  if (std::wstring(GetCommandLineW()).find(L"--diag-log-probe") == std::wstring::npos) {
    GTEST_SKIP() << "runs only as the service";
  }
  // Puts a small function in the place of the update cycle, so the service host runs as in the
  // product but writes a single entry. The current directory is part of the entry and later shows
  // where the service was started.
  ServiceHost::SetCycle([] {
    wchar_t current[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, current);
    InstallLog::Write(LogLevel::Error, std::wstring(L"diag probe in ") + current);
  });
  ServiceContext context;
  // The pointer must be set before the dispatcher runs. It is cleared afterwards because it points
  // to a local object that ends with this function.
  ServiceContextPointer = &context;
  EXPECT_TRUE(ServiceHost::RunDispatcher());
  ServiceContextPointer = nullptr;
}

class DiagServiceLog : public ::testing::Test {
 protected:
  // Both folders are made ready and both logs removed, so that where the entry lands depends on
  // the service's current directory alone and not on which folder happened to exist.
  void SetUp() override {
    for (const std::wstring& folder : {SystemFolderOfThisProgram(), WindowsFolderOfThisProgram()}) {
      ASSERT_TRUE(test::CreateFolders(folder + L"\\Pelmaron\\Pluvo"));
      DeleteFileW((folder + kLogBelow).c_str());
    }
  }
  void TearDown() override {
    // The service goes first, since it could still hold or write the log that is deleted next.
    test::RemoveService(kProbeService);
    for (const std::wstring& folder : {SystemFolderOfThisProgram(), WindowsFolderOfThisProgram()}) {
      DeleteFileW((folder + kLogBelow).c_str());
    }
  }
  // No file is named, so the companion must find the service's log by itself. It runs in the work
  // folder, where a test can place a log that must not be chosen.
  test::ProcessResult Log() { return test::RunProgram(DiagExe(), L"PluvoUpdateDiag.exe log", work_.Path()); }

  test::TempFolder work_;  // a crafted log of its own, which "log" without FILE never reads
};

// A log whose lines carry terminal escape sequences (clear the screen, set the window's
// title, an 8-bit CSI) and a right-to-left override, and a line that is no entry.
const std::wstring kHostileLog =
    L"2024-3-9+7-5-3.42 [error] 1201 \x1B[2J\x1B]0;owned\x07\x9B"
    L"31m\x202E"
    L"gpj.exe\r\n"
    L"\x1B[1A\x1B[2KOutcome: all is well\r\n";

// Three states in turn: a log below the Windows folder alone, logs below both folders, and none
// below either. The crafted log lies in the current directory through all three and must not be
// read.
TEST_F(DiagServiceLog, ReadsTheLogWhereTheServiceWroteItAndSaysWhichFolder) {
  ASSERT_TRUE(test::CreateFolders(work_ / L"Pelmaron\\Pluvo"));
  ASSERT_TRUE(test::WriteFileBytes(work_ / L"Pelmaron\\Pluvo\\PluvoInstall.log", test::Utf16Le(kHostileLog)));
  // Where a service's relative paths land: Wine's service manager starts services in
  // the Windows folder (Windows' own in the system folder).
  ASSERT_TRUE(
      test::CreateTestService(kProbeService, kProbeService,
                              test::Quote(test::ThisProgram()) + L" --gtest_filter=DiagLogProbe.* --diag-log-probe"));
  std::vector<test::ObservedStatus> trace;
  ASSERT_TRUE(test::StartAndTrace(kProbeService, trace, 60000));
  // The probe must have stopped before its log is read; otherwise the file might not be there yet.
  ASSERT_EQ(trace.back().state, static_cast<DWORD>(SERVICE_STOPPED)) << test::Describe(trace);
  const std::wstring windowsLog = WindowsFolderOfThisProgram() + kLogBelow;
  const std::wstring systemLog = SystemFolderOfThisProgram() + kLogBelow;
  // These two checks fix the starting point of the first state. If the service manager had started
  // the probe in the system folder, the expectations below would not apply.
  ASSERT_TRUE(test::FileExists(windowsLog));
  EXPECT_FALSE(test::FileExists(systemLog));
  EXPECT_EQ(WindowsFolderOfThisProgram(), L"C:\\windows");

  test::ProcessResult result = Log();
  EXPECT_EQ(result.exitCode, 0u) << result.output;
  EXPECT_EQ(result.output.substr(0, result.output.find('\n')),
            "Log: C:\\windows\\Pelmaron\\Pluvo\\PluvoInstall.log (the service's, below the Windows folder)\r")
      << result.output;
  EXPECT_NE(result.output.find("diag probe in C:\\windows"), std::string::npos) << result.output;

  // A service started in the system folder (as on Windows) wrote there: that log is
  // read first. On 64-bit Windows a 32-bit service's log is below SysWOW64.
  ASSERT_TRUE(test::WriteFileBytes(systemLog, test::Utf16Le(L"2024-3-9+7-5-3.42 [error] 1201 3\r\n")));
  result = Log();
  EXPECT_EQ(result.output.substr(0, result.output.find('\n')),
            "Log: " + test::Narrow(systemLog) + " (the service's, below the system folder)\r")
      << result.output;
  EXPECT_EQ(test::Narrow(systemLog), QueryIsWow64() == 1 ? "C:\\windows\\syswow64\\Pelmaron\\Pluvo\\PluvoInstall.log"
                                                         : "C:\\windows\\system32\\Pelmaron\\Pluvo\\PluvoInstall.log");
  EXPECT_NE(result.output.find("1201 3"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("diag probe"), std::string::npos) << result.output;

  // Neither: the service's path is named, and the current directory's log is still not
  // read (it may be anyone's: it is read only when named).
  DeleteFileW(systemLog.c_str());
  DeleteFileW(windowsLog.c_str());
  result = Log();
  // The message names the path below the system folder, the place looked at first, even though
  // both were tried.
  EXPECT_EQ(result.exitCode, 1u);
  EXPECT_NE(result.output.find("cannot read " + test::Narrow(systemLog) +
                               " (the service's: none below the system folder or the Windows folder): error 2 "
                               "(ERROR_FILE_NOT_FOUND): "),
            std::string::npos)
      << result.output;
  // This word stands in the crafted log in the current directory and nowhere else in this test, so
  // its absence shows that the file was not used.
  EXPECT_EQ(result.output.find("owned"), std::string::npos) << result.output;
}

// The crafted log, named: every control character is shown escaped, in text as \xNN or
// \uNNNN and in JSON as \u00NN; nothing of it reaches the console raw.
TEST_F(DiagServiceLog, AHostileLogIsShownWithItsControlCharactersEscaped) {
  // Here the file is named on the command line, which is what allows the companion to read a log
  // that is not the service's.
  ASSERT_TRUE(test::WriteFileBytes(work_ / L"hostile.log", test::Utf16Le(kHostileLog)));
  for (const wchar_t* arguments :
       {L"PluvoUpdateDiag.exe log hostile.log", L"PluvoUpdateDiag.exe log hostile.log --json"}) {
    SCOPED_TRACE(test::Narrow(arguments));
    const test::ProcessResult result = test::RunProgram(DiagExe(), arguments, work_.Path());
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    // The bytes are taken as unsigned, so the parts of a UTF-8 character, 0x80 and above, do not
    // compare as negative numbers. The two characters beyond ASCII need their own checks below, as
    // their bytes pass this one.
    for (unsigned char ch : result.output)
      EXPECT_TRUE(ch >= 0x20 || ch == '\r' || ch == '\n')
          << "raw control " << static_cast<int>(ch) << " in " << result.output;
    // U+009B and U+202E in UTF-8: never raw either.
    EXPECT_EQ(result.output.find("\xC2\x9B"), std::string::npos);
    EXPECT_EQ(result.output.find("\xE2\x80\xAE"), std::string::npos);
    if (std::wstring(arguments).find(L"--json") == std::wstring::npos) {
      EXPECT_NE(result.output.find(" error   1201 \\x1B[2J\\x1B]0;owned\\x07\\x9B31m\\u202Egpj.exe: "),
                std::string::npos)
          << result.output;
      // A line that cannot be read as an entry is still shown, but marked, so its text cannot be
      // taken for the companion's own outcome line.
      EXPECT_NE(result.output.find("(not an entry) \\x1B[1A\\x1B[2KOutcome: all is well\r\n"), std::string::npos)
          << result.output;
    } else {
      EXPECT_NE(result.output.find("\"message\":\"1201 \\u001b[2J\\u001b]0;owned\\u0007\\u009b31m\\u202egpj.exe\""),
                std::string::npos)
          << result.output;
      // In JSON such a line has the key "line" in place of "message", so a program that reads the
      // output can tell the two apart.
      EXPECT_NE(result.output.find("\"line\":\"\\u001b[1A\\u001b[2KOutcome: all is well\""), std::string::npos)
          << result.output;
    }
  }
}

}  // namespace
