// The companion's explanation of the next cycle, for each outcome of the cycle, against
// a server, a registry, a clock and file digests in memory: it changes nothing, and the
// real cycle run afterwards in the same setup does what it said.
#include "tools/diag/explain.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "platform/unicode.h"
#include "tools/diag/diag_text.h"
#include "common/player_keys.h"
#include "fakes/fake_cycle_actions.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_digester.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"

namespace {

// One day in the 100-nanosecond units of a Windows FILETIME: 86,400 seconds times 10,000,000.
// Dates in these tests are kNow minus multiples of it, so kNow - kDay / 2 is a check made half a
// day ago.
constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kNow = 134000000000000000ull;
// kNow as the registry stores a REG_QWORD (little-endian).
const std::string kNowBytes("\x00\x00\xe7\x3f\x4a\x10\xdc\x01", 8);
// The key that holds the cycle's own state: LastUpdateCheck, CheckFrequency and UpdateAttempts. A
// write the explanation reports below another key fails the test.
const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
// Paths on the document host, without scheme and host. FakeHttp is filled by path, and the cycle's
// 1630 and 1631 log entries carry the same form; the expected request URLs are built further down
// by putting the host in front.
const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";
const std::wstring kCurrentMajor = kSau + L"currentmajor.xml";
const std::wstring kVersion11 = kSau + L"11/xml/version.xml";
const std::wstring kPatch11 = kSau + L"11/xml/patch.xml";
// One digest in two places: it is what the digester gives for C:\player.dll and, in rows with a
// patch offer, the hash that patch.xml lists. Their equality is what makes the patch match; with
// an empty patch element nothing can match and the full installer is chosen.
const std::string kDigest(64, 'd');

using Lines = std::vector<std::wstring>;

// A value the cycle writes below kStateKey.
struct Write {
  // The type is the raw registry number, 4 for REG_DWORD and 11 for REG_QWORD, and the bytes are
  // the little-endian data. Comparing bytes and not numbers also pins the width of the value
  // written.
  std::wstring value;
  uint32_t type;
  std::string bytes;
  bool operator==(const Write& other) const {
    return value == other.value && type == other.type && bytes == other.bytes;
  }
};

// One case of the parameterized test: the setup of the fakes, then what both the explanation and
// the real cycle must show. Rows are initialized by position, so a field put in the middle shifts
// the values of every row. The fields after log have defaults, which lets a short row stop there;
// a new field is easiest to add at the end.
struct Row {
  const char* name;
  bool silent = true;
  bool disabled = false;
  // Written to LastUpdateCheck in every row. Zero makes the check due at kNow, which is what all
  // rows that get past the schedule use.
  uint64_t lastCheck = 0;
  // UpdateAttempts before the run; empty leaves the value out of the registry. With 6 the
  // installer still starts and the count becomes 7; with 7 the cycle stops at AttemptLimit. An
  // absent value counts as none, so the first start stores 1.
  std::optional<uint32_t> attempts;
  const wchar_t* pluginVersion = L"11.1.0.0";
  bool serverDown = false;
  // True makes patch.xml list the installed file's digest under the path p7. The same flag is the
  // expected value of the launch's patch member and of patchMatched in the real launch.
  bool patchOffer = false;
  Explain::Outcome outcome;
  // What the explanation says, written out.
  Lines requests;  // "https://docs.test" + path
  // Compared three times: with what an outer capture sees during the explanation, with the entries
  // the explanation returns, and with the log of the real cycle. One wording must fit all three.
  Lines log;       // "[level] message"
  // In the order in which the cycle makes them, since the vectors are compared element by element.
  // The explanation must list these as refused, and the real cycle must leave these bytes in the
  // registry.
  std::vector<Write> writes = {};
  // Null means that no installer is expected, in the explanation and in the real run alike. When
  // it is set, launchCommandLine must be set too, because both are compared in the same branch.
  const wchar_t* launchPath = nullptr;
  const wchar_t* launchCommandLine = nullptr;
  // The mode the cycle would switch to, empty for no switch. Just the AttemptLimit row expects
  // one: the mode becomes 1 when the attempts are used up.
  std::optional<int> mode = {};
  const char* versionBody = nullptr;     // version.xml's body in place of the good one
  const wchar_t* machineGuid = nullptr;  // MachineGuid in the 64-bit view
};

// Flattens captured entries to one string each, so that a level and its message are compared
// together and a failure prints readable text. Any level other than Error and Warning is shown as
// info.
Lines LogLines(const std::vector<std::pair<LogLevel, std::wstring>>& entries) {
  Lines lines;
  for (const auto& [level, message] : entries) {
    lines.push_back((level == LogLevel::Error     ? L"[error] "
                     : level == LogLevel::Warning ? L"[warning] "
                                                  : L"[info] ") +
                    message);
  }
  return lines;
}

// Builds one world of fakes for each row and keeps it for the whole test, so that the explanation
// and the real cycle run against the same server, registry, clock and digests. Anything the
// explanation changed would therefore show up in the state the real cycle starts from.
class DiagExplainTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const Row& row = GetParam();
    // Settings() is shared by the whole process, so its document host is saved here and put back
    // in TearDown; otherwise later tests would run with docs.test. The host is set there and in
    // settings_, the object handed to the cycle, so that both agree.
    savedDocumentHost_ = Settings().documentHost;
    Settings().documentHost = L"docs.test";
    settings_.documentHost = L"docs.test";
    settings_.silentAutoUpdateEnabled = row.silent;
    settings_.autoUpdateDisabled = row.disabled;
    // Major 11 leads the cycle to the documents below sau/11. No manifest is put on the server,
    // which is why each due check with a working server logs 1636 and goes on.
    server_.Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_.Put(kVersion11,
                "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                "<SAUConfig checkFrequency=\"2\"/></version>");
    // The same digest stands under hash32 and hash64, so the offer matches whichever of the two is
    // compared with the installed file.
    server_.Put(kPatch11, row.patchOffer ? "<patch><Plugin hash32=\"" + kDigest + "\" hash64=\"" + kDigest +
                                               "\" path=\"p7\"/></patch>"
                                         : std::string("<patch/>"));
    digests_.Put(L"C:\\player.dll", kDigest);
    // Must follow the Put of the good document above, which it replaces under the same path.
    if (row.versionBody) server_.Put(kVersion11, row.versionBody);
    // Makes sending fail for any request, not for one path. The cycle therefore stops at its first
    // request, the manifest, with error 12029.
    if (row.serverDown) server_.Fail(FakeHttp::Step::Send, FakeHttp::kCannotConnect);
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", row.pluginVersion);
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\player.dll");
    registry_.SetQword(kStateKey, L"LastUpdateCheck", row.lastCheck);
    if (row.attempts) registry_.SetDword(kStateKey, L"UpdateAttempts", *row.attempts);
    // The rollout number is computed from this value. Rows without a rollout leave it out, which
    // does not disturb them: an offer without a percentage goes to every machine.
    if (row.machineGuid)
      registry_.SetString(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", row.machineGuid, RegistryView::Bits64);
  }
  void TearDown() override { Settings().documentHost = savedDocumentHost_; }

  // Called once for the explanation and once for the real run. Both get the same fakes and even
  // the same recording actions, so an installer start or mode switch that slipped through the
  // explanation would land in launched_ and modes_.
  UpdateCycle::Platform RealCyclePlatform() { return {{server_, registry_, clock_, digests_}, actions_}; }

  std::wstring savedDocumentHost_;
  ServiceSettings settings_;
  FakeHttp server_;
  FakeRegistry registry_;
  FakeClock clock_{kNow};
  FakeDigester digests_;
  // Filled by the callbacks in actions_: the variant and whether a patch matched for each
  // installer start, and the mode of each switch. Both must stay empty until the real cycle has
  // run.
  std::vector<std::pair<PlayerType, bool>> launched_;
  std::vector<int> modes_;
  // Stands in for starting the installer and switching the mode. The first callback records the
  // launch, then calls installerStarting before it reports success, as a launch that really gets
  // under way would; the second records the mode and reports success.
  const FakeCycleActions actions_{[this](const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) {
                                    launched_.push_back({record.type, record.patchMatched});
                                    control.installerStarting();
                                    return true;
                                  },
                                  [this](int mode) {
                                    modes_.push_back(mode);
                                    return true;
                                  },
                                  [] { return 0u; }, nullptr};
};

// Runs each row in two phases over the same fakes. First the explanation is compared with the row
// and the fakes are checked for being untouched; then the real cycle runs and must give the log,
// requests, launch, mode and writes the explanation announced. The order matters: after the real
// cycle the registry is no longer in the state that was explained.
TEST_P(DiagExplainTest, ExplainsWithoutChangesWhatTheCycleThenDoes) {
  const Row& row = GetParam();
  // Taken before anything runs, to compare with afterwards. Both are optionals, so a value that
  // was absent must also still be absent.
  const auto lastCheck = registry_.Number(kStateKey, L"LastUpdateCheck");
  const auto attempts = registry_.Number(kStateKey, L"UpdateAttempts");

  Explain::Explanation explanation;
  {
    LogCapture outer;  // sees what the explanation's own capture saw, and nothing else
    // Runs inside its own scope so that the outer capture is gone before the real cycle's log is
    // captured further down.
    explanation = Explain::Run(settings_, RealCyclePlatform(), PlatformFacts{});
    EXPECT_EQ(LogLines(outer.Entries()), row.log);
  }
  EXPECT_EQ(explanation.outcome, row.outcome);
  // The schedule is asked only once the mode allows silent updating.
  EXPECT_EQ(explanation.checkDue, row.outcome == Explain::Outcome::ModeNotSilent
                                      ? std::nullopt
                                      : std::optional<bool>(row.outcome != Explain::Outcome::NotDue));
  // Whole URLs in the order asked. In the Current row, for example, patch.xml is missing from the
  // list, because no variant is out of date and there is nothing to patch.
  EXPECT_EQ(explanation.requests, row.requests);
  // One document record per request, also for those that failed or found nothing. An ASSERT, since
  // the checks in the loop would pass without looking at anything if the list were empty.
  ASSERT_EQ(explanation.documents.size(), row.requests.size());
  for (const UpdateCycle::DocumentRequest& d : explanation.documents) {
    // A missing document is still a response: the manifest's 404 counts as responded with error 0.
    // Only a failed connection gives responded false and a transport error.
    EXPECT_EQ(d.responded, !row.serverDown);
    EXPECT_EQ(d.error, row.serverDown ? FakeHttp::kCannotConnect : 0u);
  }
  EXPECT_EQ(LogLines(explanation.entries), row.log);
  std::vector<Write> refused;
  // The explanation lets the cycle try to write and notes each refused attempt with its type and
  // bytes. The path is checked here and dropped, so the rest can be compared with the row
  // directly.
  for (const Explain::RefusedWrite& write : explanation.refusedWrites) {
    EXPECT_EQ(write.path, kStateKey);
    refused.push_back({write.value, write.type, write.bytes});
  }
  EXPECT_EQ(refused, row.writes);
  if (row.launchPath) {
    // An ASSERT because the lines below read through the optional, which must not be done when it
    // is empty.
    ASSERT_TRUE(explanation.launch);
    EXPECT_EQ(explanation.launch->type, PlayerType::Plugin);
    EXPECT_EQ(explanation.launch->patch, row.patchOffer);
    EXPECT_EQ(explanation.launch->requestPath, row.launchPath);
    EXPECT_EQ(explanation.launch->commandLine, row.launchCommandLine);
    EXPECT_EQ(explanation.launch->serverVersion, L"");  // version.xml gives numbers, no text
  } else {
    EXPECT_FALSE(explanation.launch);
  }
  EXPECT_EQ(explanation.modeSwitchedTo, row.mode);
  // Exit code 1 is for the outcomes where the check could not be carried through or the attempts
  // ran out. Having nothing to do is a success: ModeNotSilent, NotDue and NothingToUpdate give 0,
  // as does InstallerWouldStart.
  const bool fails =
      row.outcome == Explain::Outcome::ManifestRefused || row.outcome == Explain::Outcome::CurrentMajorFailed ||
      row.outcome == Explain::Outcome::DocumentUnavailable || row.outcome == Explain::Outcome::AttemptLimit;
  EXPECT_EQ(Explain::ExitCode(explanation.outcome), fails ? 1 : 0);

  // Nothing changed.
  EXPECT_EQ(registry_.Calls(FakeRegistry::Call::SetValue), 0);
  // The counters are at zero although SetUp filled the registry: the fake's Set helpers are not
  // counted as calls, so a count here can only come from code under test. The value checks after
  // it cover the same promise from the side of the stored data.
  EXPECT_EQ(registry_.Calls(FakeRegistry::Call::CreateKey), 0);
  EXPECT_EQ(registry_.Calls(FakeRegistry::Call::DeleteValue), 0);
  EXPECT_EQ(registry_.Number(kStateKey, L"LastUpdateCheck"), lastCheck);
  EXPECT_EQ(registry_.Number(kStateKey, L"UpdateAttempts"), attempts);
  EXPECT_TRUE(launched_.empty());
  EXPECT_TRUE(modes_.empty());
  // The explanation does ask the server for real, once for each listed URL. Reading documents is
  // the one effect it has outside the process.
  EXPECT_EQ(server_.Requests().size(), row.requests.size());

  // The real cycle in the same setup does what was said.
  LogCapture capture;
  // From here on changes are expected. The clock has not moved and the registry is as it was, so
  // the cycle must take the same decisions again.
  UpdateCycle::Run(settings_, RealCyclePlatform());
  EXPECT_EQ(LogLines(capture.Entries()), row.log);
  // The fake server keeps counting across both runs, so the total is twice the row's list: 8
  // requests for a row that explains 4.
  EXPECT_EQ(server_.Requests().size(), 2 * row.requests.size());
  if (row.launchPath) {
    EXPECT_EQ(launched_, (std::vector<std::pair<PlayerType, bool>>{{PlayerType::Plugin, row.patchOffer}}));
  } else {
    EXPECT_TRUE(launched_.empty());
  }
  // In all rows but AttemptLimit this compares with an empty list, so an unexpected mode switch
  // fails too.
  EXPECT_EQ(modes_, row.mode ? std::vector<int>{*row.mode} : std::vector<int>{});
  for (const Write& write : row.writes) {
    const std::optional<FakeRegistry::Value> stored = registry_.Get(kStateKey, write.value);
    // Ends the test when the value was never written, before its bytes are read. The name is
    // converted to UTF-8 since the test output takes narrow strings.
    ASSERT_TRUE(stored) << Unicode::Utf8FromUtf16(write.value);
    EXPECT_EQ(stored->bytes, write.bytes) << Unicode::Utf8FromUtf16(write.value);
  }
}

// The service fetches its documents over https; the installer package is a different matter, see
// the http address in the report test below.
const std::wstring kDocs = L"https://docs.test" + kSau;
// The log of a cycle that makes no check. Every row's log starts with 1608 and ends with 1612;
// whatever a check does is logged between the two.
const Lines kNotChecked = {L"[info] 1608", L"[info] 1612"};
// Every due check asks for the tree's signed manifest first; these trees publish none
// (a 404, 1636) and this build does not require one.
const std::wstring kManifestUrl = kDocs + L"manifest.p7m";
// The documents read up to the patch check of an out-of-date Plugin 11.1.0.0.
const Lines kToPatchCheck = {kManifestUrl, kDocs + L"currentmajor.xml", kDocs + L"11/xml/version.xml",
                             kDocs + L"11/xml/patch.xml"};
// The stored time is exactly the fake clock's time, which is why fixed bytes will do. kNowBytes
// needs its explicit length of 8: it begins with zero bytes, and a string built from the literal
// alone would be empty.
const Write kCheckedNow{L"LastUpdateCheck", 11, kNowBytes};
// No version document read: the check frequency the cycle stores is its default, one day.
const Write kFrequencyOne{L"CheckFrequency", 4, std::string("\x01\x00\x00\x00", 4)};
// Rows hold bare pointers into these two strings, taken with c_str(), so the strings must outlive
// all tests; at namespace scope they do.
const std::wstring kFullPackage = kSau + L"11/install/install_all_win_pl_sgn.z";
// The folder p7 comes from the path attribute in patch.xml. The patch row also expects "-iv 11" on
// the command line where the full installer's rows expect "-iv 9".
const std::wstring kPatchPackage = kSau + L"11/install/patch/p7/patch_all_win_pl_sgn.z";
// Plugin 11.2.202.233 offered to half of the machines, and machines numbered 49 and 50
// for it (tests/host/rollout_test.cpp shows how the numbers are computed).
const char* const kHalfRollout =
    "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" rollout=\"50\"/>"
    "<SAUConfig checkFrequency=\"2\"/></version>";
// The two sides of the boundary at 50 percent: a machine is in the rollout when its number is
// below the percentage. 49 is below 50 and gets the update; 50 is not and is held back.
const wchar_t* const kNumber49 = L"00000000-0000-4000-8000-000000000044";
const wchar_t* const kNumber50 = L"00000000-0000-4000-8000-000000000028";

// A check that ends without an installer start stores the time and the frequency: 2 when
// version.xml was accepted, 1 when it was rejected or never read. A row that would start the
// installer stores only the raised UpdateAttempts and leaves LastUpdateCheck alone. A rejected
// version.xml ends the check before patch.xml is asked for, with its own warning code, and must
// come out as DocumentUnavailable, since "nothing to update" would hide a broken server. The
// lambda at the end makes each row's name part of the test name, so names must be unique and
// contain only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, DiagExplainTest,
    ::testing::Values(
        Row{"NotifyMode",
            false,
            false,
            0,
            {},
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::ModeNotSilent,
            {},
            kNotChecked},
        Row{"Disabled", true, true, 0, {}, L"11.1.0.0", false, false, Explain::Outcome::ModeNotSilent, {}, kNotChecked},
        Row{"NotDue",
            true,
            false,
            kNow - kDay / 2,
            {},
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::NotDue,
            {},
            kNotChecked},
        // The manifest, the first request, gets no response: nothing else is asked.
        Row{"ServerDown",
            true,
            false,
            0,
            {},
            L"11.1.0.0",
            true,
            false,
            Explain::Outcome::ManifestRefused,
            {kManifestUrl},
            {L"[info] 1608", L"[error] 1320 12029", L"[info] 1612"},
            {kCheckedNow, {L"CheckFrequency", 4, std::string("\x01\x00\x00\x00", 4)}}},
        Row{"Current",
            true,
            false,
            0,
            {},
            L"11.2.202.233",
            false,
            false,
            Explain::Outcome::NothingToUpdate,
            {kManifestUrl, kDocs + L"currentmajor.xml", kDocs + L"11/xml/version.xml"},
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[info] 1612"},
            {kCheckedNow, {L"CheckFrequency", 4, std::string("\x02\x00\x00\x00", 4)}}},
        Row{"AttemptLimit",
            true,
            false,
            0,
            7u,
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::AttemptLimit,
            kToPatchCheck,
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[info] 1632", L"[info] 1632", L"[info] 1630 " + kPatch11, L"[warning] 1447", L"[error] 1301",
             L"[info] 1612"},
            {kCheckedNow, {L"CheckFrequency", 4, std::string("\x02\x00\x00\x00", 4)}},
            nullptr,
            nullptr,
            1},
        Row{"FullInstaller",
            true,
            false,
            0,
            6u,
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::InstallerWouldStart,
            kToPatchCheck,
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[info] 1632", L"[info] 1632", L"[info] 1630 " + kPatch11, L"[warning] 1447", L"[info] 1632",
             L"[info] 1610", L"[info] 1612"},
            {{L"UpdateAttempts", 4, std::string("\x07\x00\x00\x00", 4)}},
            kFullPackage.c_str(),
            L"PluvoPlayerInstaller.exe -install -iv 9"},
        Row{"Patch",
            true,
            false,
            0,
            {},
            L"11.1.0.0",
            false,
            true,
            Explain::Outcome::InstallerWouldStart,
            kToPatchCheck,
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[info] 1632", L"[info] 1632", L"[info] 1630 " + kPatch11, L"[info] 1632", L"[info] 1610",
             L"[info] 1612"},
            {{L"UpdateAttempts", 4, std::string("\x01\x00\x00\x00", 4)}},
            kPatchPackage.c_str(),
            L"PluvoPlayerInstaller.exe -install -iv 11"},
        // An error page where version.xml should be: no "nothing to update".
        Row{"VersionDocumentIsAnErrorPage",
            true,
            false,
            0,
            {},
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::DocumentUnavailable,
            {kManifestUrl, kDocs + L"currentmajor.xml", kDocs + L"11/xml/version.xml"},
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[warning] 1411", L"[info] 1612"},
            {kCheckedNow, kFrequencyOne},
            nullptr,
            nullptr,
            {},
            "<html><body>404 Not Found</body></html>"},
        Row{"VersionDocumentIsNoXml",
            true,
            false,
            0,
            {},
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::DocumentUnavailable,
            {kManifestUrl, kDocs + L"currentmajor.xml", kDocs + L"11/xml/version.xml"},
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[warning] 1431", L"[info] 1612"},
            {kCheckedNow, kFrequencyOne},
            nullptr,
            nullptr,
            {},
            "Not Found"},
        Row{"HeldBackByARollout",
            true,
            false,
            0,
            {},
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::NothingToUpdate,
            {kManifestUrl, kDocs + L"currentmajor.xml", kDocs + L"11/xml/version.xml"},
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[info] 1634 50 50", L"[info] 1634 50 50", L"[info] 1612"},
            {kCheckedNow, {L"CheckFrequency", 4, std::string("\x02\x00\x00\x00", 4)}},
            nullptr,
            nullptr,
            {},
            kHalfRollout,
            kNumber50},
        Row{"InTheRollout",
            true,
            false,
            0,
            {},
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::InstallerWouldStart,
            kToPatchCheck,
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[info] 1632", L"[info] 1632", L"[info] 1630 " + kPatch11, L"[warning] 1447", L"[info] 1632",
             L"[info] 1610", L"[info] 1612"},
            {{L"UpdateAttempts", 4, std::string("\x01\x00\x00\x00", 4)}},
            kFullPackage.c_str(),
            L"PluvoPlayerInstaller.exe -install -iv 9",
            {},
            kHalfRollout,
            kNumber49},
        // A "minVer" that is no version rejects the document as well.
        Row{"MinVerIsNoVersion",
            true,
            false,
            0,
            {},
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::DocumentUnavailable,
            {kManifestUrl, kDocs + L"currentmajor.xml", kDocs + L"11/xml/version.xml"},
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[warning] 1452", L"[info] 1612"},
            {kCheckedNow, kFrequencyOne},
            nullptr,
            nullptr,
            {},
            "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" minVer=\"10.2\"/>"
            "<SAUConfig checkFrequency=\"2\"/></version>"},
        // A percentage that is none rejects the document: no "nothing to update".
        Row{"RolloutIsNoPercentage",
            true,
            false,
            0,
            {},
            L"11.1.0.0",
            false,
            false,
            Explain::Outcome::DocumentUnavailable,
            {kManifestUrl, kDocs + L"currentmajor.xml", kDocs + L"11/xml/version.xml"},
            {L"[info] 1608", L"[info] 1636", L"[info] 1631 " + kSau + L"currentmajor.xml", L"[info] 1630 " + kVersion11,
             L"[warning] 1453", L"[info] 1612"},
            {kCheckedNow, kFrequencyOne},
            nullptr,
            nullptr,
            {},
            "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" rollout=\"5.0\"/>"
            "<SAUConfig checkFrequency=\"2\"/></version>",
            kNumber50}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Formats a hand-made explanation, with no cycle behind it, so the wording is tested apart from
// the decisions. The places supply what the explanation lacks: the download host, the temporary
// folder and the installer's path.
TEST(DiagExplainReport, NamesTheVariantThePackageAndThePaths) {
  Explain::Explanation e;
  e.outcome = Explain::Outcome::InstallerWouldStart;
  // By position: variant, patch or full, request path, command line, offered version, rollback,
  // and the installed version a rollback starts from. The last is empty here because this is an
  // ordinary update.
  e.launch = Explain::Launch{PlayerType::Plugin,
                             true,
                             L"/pub/p/install/patch/p7/patch_all_win_pl_sgn.z",
                             L"PluvoPlayerInstaller.exe -install -iv 11",
                             L"11.2.202.233",
                             false,
                             L""};
  const Explain::LaunchPlaces places{L"dl.example", L"C:\\Temp\\", L"C:\\Windows\\PluvoPlayerInstaller.exe"};
  const std::wstring text = Explain::FormatText(e, places);
  EXPECT_NE(text.find(L"Update Plugin to 11.2.202.233 with the patch"), std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  // The package address is put together from the download host of the places and the launch's
  // request path, with http as the scheme.
  EXPECT_NE(text.find(L"http://dl.example/pub/p/install/patch/p7/patch_all_win_pl_sgn.z"), std::wstring::npos);
  EXPECT_NE(text.find(L"C:\\Windows\\PluvoPlayerInstaller.exe"), std::wstring::npos);
  const std::wstring json = Explain::FormatJson(e, places);
  EXPECT_NE(json.find(L"\"package\":\"patch\""), std::wstring::npos) << Unicode::Utf8FromUtf16(json);
  EXPECT_NE(json.find(L"\"tempFolder\":\"C:\\\\Temp\\\\\""), std::wstring::npos);
}

// A decision of a Group Policy target is named with the policy value that made it.
TEST(DiagExplainReport, NamesTheGroupPolicyTargetThatDecided) {
  const Explain::LaunchPlaces places{L"dl.example", L"C:\\Temp\\", L"C:\\Windows\\PluvoPlayerInstaller.exe"};
  Explain::Explanation held;
  held.outcome = Explain::Outcome::NothingToUpdate;
  // The outcome alone is NothingToUpdate, as for a machine that is current. The verdict selects
  // the sentence about Group Policy, and targetHeld supplies the variant, the prefix and the
  // offered version in it.
  held.verdict = CycleVerdict::Kind::HeldByTarget;
  held.targetHeld = CycleRecord::TargetHeld{PlayerType::Plugin, false, L"11.2", L"11.3.0.1"};
  const std::wstring text = Explain::FormatText(held, places);
  EXPECT_NE(text.find(L"No update: Plugin 11.3.0.1 is offered, but Group Policy's TargetVersionPrefix_Plugin 11.2 "
                      L"does not take it; the schedule would move on."),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  EXPECT_NE(Explain::FormatJson(held, places)
                .find(L"\"targetHeld\":{\"variant\":\"Plugin\",\"above\":false,\"prefix\":\"11.2\",\"offered\":"
                      L"\"11.3.0.1\"}"),
            std::wstring::npos);

  Explain::Explanation rollback;
  rollback.outcome = Explain::Outcome::InstallerWouldStart;
  rollback.launch = Explain::Launch{PlayerType::Pepper,
                                    false,
                                    L"/pub/10/install/install_all_win_pep_sgn.z",
                                    L"PluvoPlayerInstaller.exe -install -iv 9",
                                    L"10.3.183.90",
                                    true,
                                    L"11.2.202.228"};
  EXPECT_NE(Explain::FormatText(rollback, places)
                .find(L"Roll Pepper back by Group Policy from 11.2.202.228 to 10.3.183.90 with the full installer"),
            std::wstring::npos);
  EXPECT_NE(Explain::FormatJson(rollback, places).find(L"\"rollback\":true"), std::wstring::npos);
}

// Takes four hand-made document records through the text and the JSON: no response, a body cut
// short, a complete fetch, and one without host and path. The last two members of each are the
// transport error and the bytes that arrived.
TEST(DiagExplainReport, SaysWhatBecameOfEachDocument) {
  Explain::Explanation e;
  e.outcome = Explain::Outcome::CurrentMajorFailed;
  e.checkDue = true;
  // The second record did get a response and 7 bytes, yet counts as failed because of its error;
  // the third has error 0 and is fetched. The fourth has no address to show: the JSON list checked
  // below closes directly after c.xml.
  e.documents = {{L"docs.test", L"/a.xml", true, false, 12029, 0},
                 {L"docs.test", L"/b.xml", true, true, 12002, 7},
                 {L"docs.test", L"/c.xml", true, true, 0, 9},
                 {L"", L"", false, false, 12007, 0}};
  const Explain::LaunchPlaces places{L"dl.example", L"C:\\Temp\\", L"C:\\Windows\\PluvoPlayerInstaller.exe"};
  // Plays the system's message lookup and knows only 12029. For 12002 it returns an empty text,
  // which makes the report fall back to its own wording, "the request timed out".
  const auto describe = [](uint32_t error) { return error == 12029 ? std::wstring(L"cannot connect") : L""; };
  const std::wstring text = Explain::FormatText(e, places, describe);
  EXPECT_NE(text.find(L"Documents:\r\n"
                      L"  https://docs.test/a.xml: failed: no response, error 12029 (ERROR_WINHTTP_CANNOT_CONNECT): "
                      L"cannot connect\r\n"
                      // Without a system text, the companion's own.
                      L"  https://docs.test/b.xml: failed: the body was cut short after 7 bytes, error 12002 "
                      L"(ERROR_WINHTTP_TIMEOUT): the request timed out\r\n"
                      L"  https://docs.test/c.xml: fetched, 9 bytes\r\n"),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  // The reason repeats the problem of a.xml, in the same words as in the document list, so that
  // the first lines of the report already say why the host could not be reached.
  EXPECT_NE(text.find(L"No update: the document host docs.test could not be reached (no response, error 12029 "
                      L"(ERROR_WINHTTP_CANNOT_CONNECT): cannot connect); the next check would be due in one day."),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  // No lookup is passed this time, so 12029 too gets the report's own text, "the connection to the
  // server could not be made", and not "cannot connect" as above.
  const std::wstring json = Explain::FormatJson(e, places);
  EXPECT_NE(json.find(L"\"checkDue\":true,"), std::wstring::npos) << Unicode::Utf8FromUtf16(json);
  EXPECT_NE(json.find(L"\"documents\":[{\"url\":\"https://docs.test/a.xml\",\"responded\":false,\"error\":12029,"
                      L"\"bytes\":0,\"httpStatus\":null,\"result\":\"failed\",\"problem\":\"no response, error 12029 "
                      L"(ERROR_WINHTTP_CANNOT_CONNECT): the connection to the server could not be made\","
                      L"\"notes\":[],\"binding\":\"unchecked\"},{\"url\":\"https://docs.test/"
                      L"b.xml\",\"responded\":true,\"error\":12002,"
                      L"\"bytes\":7,\"httpStatus\":null,\"result\":\"failed\""),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(json);
  EXPECT_NE(
      json.find(
          L"{\"url\":\"https://docs.test/c.xml\",\"responded\":true,\"error\":0,\"bytes\":9,"
          L"\"httpStatus\":null,\"result\":\"fetched\",\"problem\":\"\",\"notes\":[],\"binding\":\"unchecked\"}]"),
      std::wstring::npos)
      << Unicode::Utf8FromUtf16(json);
  EXPECT_NE(json.find(L"{\"outcome\":\"current-major-failed\",\"exitCode\":1,"), std::wstring::npos);
  // Three states must stay distinct in the JSON: true, false, and null for a schedule that was
  // never asked.
  e.checkDue.reset();
  EXPECT_NE(Explain::FormatJson(e, places).find(L"\"checkDue\":null,"), std::wstring::npos);
}

// Both documents arrived without a transport error, so only the readings show that version.xml was
// unusable. The report must then speak of a rejected document and must nowhere contain
// "nothing-to-update".
TEST(DiagExplainReport, AnErrorPageIsARejectedDocumentNotNothingToUpdate) {
  Explain::Explanation e;
  e.outcome = Explain::Outcome::DocumentUnavailable;
  e.checkDue = true;
  e.documents = {{L"docs.test", L"/sau/currentmajor.xml", true, true, 0, 60},
                 {L"docs.test", L"/sau/11/xml/version.xml", true, true, 0, 41}};
  // One document is read once for each variant, here with two results. The rejection for Plugin
  // decides the result of the whole document; the missing offer for ActiveX is no failure and
  // appears as a note below it.
  e.readings = {{L"/sau/11/xml/version.xml", PlayerType::Plugin, {DocumentVerdict::Kind::Rejected, 1411, 0}},
                {L"/sau/11/xml/version.xml", PlayerType::ActiveX, {DocumentVerdict::Kind::NoOffer, 1437, 0}}};
  const Explain::LaunchPlaces places{L"dl.example", L"C:\\Temp\\", L"C:\\Windows\\PluvoPlayerInstaller.exe"};
  const std::wstring text = Explain::FormatText(e, places);
  // Finding the text backwards from position 0 succeeds only at the very start, so this checks
  // that the report begins with the outcome and its reason.
  EXPECT_EQ(text.rfind(L"Next update cycle: document-unavailable\r\nNo update: version.xml was rejected (version.xml: "
                       L"no \"version\" element; 41 bytes arrived (the HTTP status is not recorded: an error page such "
                       L"as a 404 reads as a rejected document)), so the installed variants",
                       0),
            0u)
      << Unicode::Utf8FromUtf16(text);
  EXPECT_NE(text.find(L"  https://docs.test/sau/currentmajor.xml: fetched, 60 bytes\r\n"
                      L"  https://docs.test/sau/11/xml/version.xml: rejected: version.xml: no \"version\" element; 41 "
                      L"bytes arrived"),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  EXPECT_NE(text.find(L"    note: version.xml: no element for the variant in \"version\"\r\n"), std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  EXPECT_EQ(text.find(L"nothing-to-update"), std::wstring::npos);
  const std::wstring json = Explain::FormatJson(e, places);
  EXPECT_NE(json.find(L"\"result\":\"rejected\",\"problem\":\"version.xml: no \\\"version\\\" element;"),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(json);
  EXPECT_NE(json.find(L"{\"outcome\":\"document-unavailable\",\"exitCode\":1,"), std::wstring::npos);
}

// --as-if-due: the schedule reads as due, the check is explained, and still nothing is
// written.
TEST(DiagExplainAsIfDue, ExplainsTheCheckAStartAfterUpdateNowWouldMake) {
  const std::wstring savedHost = Settings().documentHost;
  Settings().documentHost = L"docs.test";
  FakeHttp server;
  server.Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
  server.Put(kVersion11,
             "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
             "<SAUConfig checkFrequency=\"2\"/></version>");
  server.Put(kPatch11, "<patch/>");
  FakeRegistry registry;
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", L"11.1.0.0");
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\player.dll");
  // Recent enough to be not due, and no CheckFrequency is stored beside it. The same value is
  // expected unchanged at the end: the schedule is overridden for the explanation, not reset in
  // the registry.
  registry.SetQword(kStateKey, L"LastUpdateCheck", kNow - kDay / 2);  // checked half a day ago
  FakeClock clock{kNow};
  FakeDigester digests;
  digests.Put(L"C:\\player.dll", kDigest);
  // These callbacks only complete the platform; they report failure and record nothing. The
  // outcome InstallerWouldStart is reached without a successful launch.
  const FakeCycleActions actions{[](const PlayerUpdate&, const InstallerLaunch::LaunchControl&) { return false; },
                                 [](int) { return false; }, [] { return 0u; }, nullptr};
  const UpdateCycle::Platform platform{{server, registry, clock, digests}, actions};
  ServiceSettings settings;
  settings.silentAutoUpdateEnabled = true;
  settings.documentHost = L"docs.test";

  EXPECT_EQ(Explain::Run(settings, platform, PlatformFacts{}).outcome, Explain::Outcome::NotDue);
  EXPECT_TRUE(server.Requests().empty());
  // The last argument is what --as-if-due sets. Everything after the schedule then goes its normal
  // way, and checkDue reads true although the registry alone says otherwise.
  const Explain::Explanation due = Explain::Run(settings, platform, PlatformFacts{}, true);
  EXPECT_EQ(due.outcome, Explain::Outcome::InstallerWouldStart);
  EXPECT_EQ(due.checkDue, std::optional<bool>(true));
  EXPECT_EQ(server.Requests().size(), 4u);  // the manifest (none published), then the three documents
  EXPECT_EQ(registry.Calls(FakeRegistry::Call::SetValue), 0);
  EXPECT_EQ(registry.Calls(FakeRegistry::Call::CreateKey), 0);
  EXPECT_EQ(registry.Number(kStateKey, L"LastUpdateCheck"), std::optional<uint64_t>(kNow - kDay / 2));
  Settings().documentHost = savedHost;
}

// Where the machine stands in each offer rolled out to part of the machines, found with
// the MachineGuid the cycle reads, and shown in the report.
TEST(DiagExplainRollout, NamesTheMachinesNumberAndVerdictForEachPartialOffer) {
  const std::wstring savedHost = Settings().documentHost;
  Settings().documentHost = L"docs.test";
  FakeHttp server;
  server.Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
  server.Put(kPatch11, "<patch/>");
  FakeClock clock{kNow};
  FakeDigester digests;
  const FakeCycleActions actions{[](const PlayerUpdate&, const InstallerLaunch::LaunchControl&) { return false; },
                                 [](int) { return false; }, [] { return 0u; }, nullptr};
  ServiceSettings settings;
  settings.silentAutoUpdateEnabled = true;
  settings.documentHost = L"docs.test";
  // Builds one variant's element for version.xml. An empty rollout leaves the attribute out
  // altogether, which is not the same as writing it with an empty value.
  const auto offer = [](const char* name, const char* buildMinor, const char* rollout) {
    return std::string("<") + name + " major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"" + buildMinor + "\"" +
           (*rollout ? std::string(" rollout=\"") + rollout + "\"" : std::string()) + "/>";
  };
  // Hides the Row of the parameterized test inside this function. A null guid leaves MachineGuid
  // out of the registry.
  struct Row {
    const char* name;
    const wchar_t* guid;  // MachineGuid in the 64-bit view
    const wchar_t* pluginVersion;
    Explain::Outcome outcome;
    // Standings in the order ActiveX, Plugin, compared by index. A machine has a separate number
    // for each variant: the first guid gives 30 for ActiveX and 50 for Plugin, the second 38 and
    // 49. Without a guid there is no number, and the machine is outside each partial rollout.
    std::vector<Explain::RolloutStanding> rollouts;
    // The message carries the machine's number, or "none", and then the percentage. It is expected
    // only for an out-of-date variant: ActiveX is outside its 20 percent in all four cases but
    // current, so it leaves no entry.
    std::vector<std::wstring> heldBack;  // the cycle's 1634 entries
  } rows[] = {
      // ActiveX (30 for this machine) at 20%: held back, but up to date, so it decides
      // nothing; Plugin (50) at 50%: held back; Pepper to every machine: not listed.
      {"held back",
       kNumber50,
       L"11.1.0.0",
       Explain::Outcome::NothingToUpdate,
       {{PlayerType::ActiveX, L"11.2.202.233", 20, 30u, false}, {PlayerType::Plugin, L"11.2.202.233", 50, 50u, false}},
       {L"1634 50 50", L"1634 50 50"}},
      {"in the rollout",
       kNumber49,
       L"11.1.0.0",
       Explain::Outcome::InstallerWouldStart,
       {{PlayerType::ActiveX, L"11.2.202.233", 20, 38u, false}, {PlayerType::Plugin, L"11.2.202.233", 50, 49u, true}},
       {}},
      {"no MachineGuid",
       nullptr,
       L"11.1.0.0",
       Explain::Outcome::NothingToUpdate,
       {{PlayerType::ActiveX, L"11.2.202.233", 20, std::nullopt, false},
        {PlayerType::Plugin, L"11.2.202.233", 50, std::nullopt, false}},
       {L"1634 none 50", L"1634 none 50"}},
      // Up to date: the standing is shown all the same, and decided nothing.
      {"up to date",
       kNumber50,
       L"11.2.202.233",
       Explain::Outcome::NothingToUpdate,
       {{PlayerType::ActiveX, L"11.2.202.233", 20, 30u, false}, {PlayerType::Plugin, L"11.2.202.233", 50, 50u, false}},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Pepper's 100 percent is no partial offer, so it must be absent from the standings although
    // the attribute is there.
    server.Put(kVersion11, "<version>" + offer("ActiveX", "233", "20") + offer("Plugin", "233", "50") +
                               offer("Pepper", "233", "100") + "<SAUConfig checkFrequency=\"2\"/></version>");
    FakeRegistry registry;
    // All three variants are installed, but only Plugin's version varies. ActiveX and Pepper match
    // the offer, so the outcome depends on Plugin alone.
    for (PlayerType type : {PlayerType::ActiveX, PlayerType::Plugin, PlayerType::Pepper}) {
      registry.SetString(test::InstalledKeyOf(type), L"Version",
                         type == PlayerType::Plugin ? row.pluginVersion : L"11.2.202.233");
      registry.SetString(test::InstalledKeyOf(type), L"PlayerPath", L"C:\\player.dll");
    }
    if (row.guid)
      registry.SetString(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", row.guid, RegistryView::Bits64);
    const UpdateCycle::Platform platform{{server, registry, clock, digests}, actions};
    const Explain::Explanation e = Explain::Run(settings, platform, PlatformFacts{});
    EXPECT_EQ(e.outcome, row.outcome);
    // The loop below indexes both lists by the same position, so a differing length must end the
    // test first.
    ASSERT_EQ(e.rollouts.size(), row.rollouts.size());
    for (size_t i = 0; i < row.rollouts.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(e.rollouts[i].type, row.rollouts[i].type);
      EXPECT_EQ(e.rollouts[i].offered, row.rollouts[i].offered);
      EXPECT_EQ(e.rollouts[i].percent, row.rollouts[i].percent);
      EXPECT_EQ(e.rollouts[i].number, row.rollouts[i].number);
      EXPECT_EQ(e.rollouts[i].inRollout, row.rollouts[i].inRollout);
    }
    std::vector<std::wstring> heldBack;
    // Keeps the entries that begin with the code and a space; the space prevents a match with a
    // longer number that starts with the same digits.
    for (const auto& entry : e.entries)
      if (entry.second.rfind(L"1634 ", 0) == 0) heldBack.push_back(entry.second);
    EXPECT_EQ(heldBack, row.heldBack);
    EXPECT_EQ(registry.Calls(FakeRegistry::Call::SetValue), 0);
  }
  Settings().documentHost = savedHost;
}

// Covers the three forms a standing can take in the report: outside with a number, inside with a
// number, and outside because no number could be computed, which the JSON shows as null.
TEST(DiagExplainRollout, ReportsTheStandingInTextAndJson) {
  Explain::Explanation e;
  e.outcome = Explain::Outcome::NothingToUpdate;
  e.checkDue = true;
  e.rollouts = {{PlayerType::ActiveX, L"11.2.202.233", 20, 30u, false},
                {PlayerType::Plugin, L"11.2.202.233", 50, 49u, true},
                {PlayerType::Pepper, L"11.2.202.233", 0, std::nullopt, false}};
  // Together with the outcome NothingToUpdate this picks the sentence about the staged rollout. It
  // is set by hand here, since the formatter does not get it from a cycle in this test.
  e.verdict = CycleVerdict::Kind::HeldBack;
  e.entries = {{LogLevel::Info, L"1634 30 20"}};
  const Explain::LaunchPlaces places{L"dl.example", L"C:\\Temp\\", L"C:\\Windows\\PluvoPlayerInstaller.exe"};
  const std::wstring text = Explain::FormatText(e, places);
  EXPECT_EQ(
      text.rfind(L"Next update cycle: nothing-to-update\r\nNo update: this machine is held back from a staged "
                 L"rollout of an out-of-date variant (see \"Staged rollouts\"); the schedule would move on, and a "
                 L"later check updates the variant once the rollout includes this machine.\r\n",
                 0),
      0u)
      << Unicode::Utf8FromUtf16(text);
  EXPECT_NE(
      text.find(L"Staged rollouts:\r\n"
                L"  ActiveX 11.2.202.233 is offered to 20% of machines; this machine's number is 30: held back\r\n"
                L"  Plugin 11.2.202.233 is offered to 50% of machines; this machine's number is 49: in the "
                L"rollout\r\n"
                L"  Pepper 11.2.202.233 is offered to 0% of machines; this machine has no readable MachineGuid: "
                L"held back\r\n"),
      std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  // The raw entry is kept, and the report adds an explanation of the code after a colon.
  EXPECT_NE(text.find(L"  [info] 1634 30 20: the offer is rolled out"), std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  const std::wstring json = Explain::FormatJson(e, places);
  EXPECT_NE(json.find(L",\"rollouts\":[{\"variant\":\"ActiveX\",\"offered\":\"11.2.202.233\",\"percent\":20,"
                      L"\"number\":30,\"inRollout\":false,\"verdict\":\"held back\"},{\"variant\":\"Plugin\","
                      L"\"offered\":\"11.2.202.233\",\"percent\":50,\"number\":49,\"inRollout\":true,\"verdict\":"
                      L"\"in the rollout\"},{\"variant\":\"Pepper\",\"offered\":\"11.2.202.233\",\"percent\":0,"
                      L"\"number\":null,\"inRollout\":false,\"verdict\":\"held back\"}],"),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(json);

  // Without partial offers the text has no such section, the JSON an empty list.
  e.rollouts.clear();
  e.entries.clear();
  // The outcome stays the same; it is the verdict that turns the reason back into the plain "no
  // installed variant is out of date". Clearing the list by itself removes only the section.
  e.verdict = CycleVerdict::Kind::NothingToUpdate;
  EXPECT_EQ(Explain::FormatText(e, places).find(L"Staged rollouts"), std::wstring::npos);
  EXPECT_NE(Explain::FormatText(e, places).find(L"No update: no installed variant is out of date"), std::wstring::npos);
  EXPECT_NE(Explain::FormatJson(e, places).find(L",\"rollouts\":[],"), std::wstring::npos);
}

// --- Group Policy in the explanation ----------------------------------------------------

// When a Group Policy value decides, the reason names it rather than pps.cfg or the
// server's frequency. The settings are made as the service makes them: pps.cfg's flags,
// then the policy read from the registry over them.
TEST(DiagExplainPolicy, TheReasonNamesThePolicyValueThatDecided) {
  const std::wstring policyKey = GroupPolicy::kKeyPath;
  const struct Row {
    const char* name;
    bool silentInPpsCfg;
    // Empty means that the policy value is not set, which the JSON shows as null. That differs
    // from 0, a mode that is set: it permits silent updating even where pps.cfg says no, and is
    // shown as 0.
    std::optional<uint32_t> policyMode;
    std::optional<uint32_t> policyDays;
    // Stored as CheckFrequency, the days the server last sent. A policy frequency takes precedence
    // in both directions: 3 days hold back a check that 1 stored day would allow, and 1 day allows
    // one that 3 stored days would hold back.
    uint32_t storedDays;
    bool serverDown;
    Explain::Outcome outcome;
    // A part of the text that must occur, not the whole report. For the failed checks it starts in
    // the middle of the sentence, since only the end, which tells when the next check is due,
    // depends on the policy.
    const wchar_t* reason;
    const wchar_t* json;  // the policy's members of the JSON report
  } rows[] = {
      {"notify by policy over a silent pps.cfg", true, 1, std::nullopt, 1, false, Explain::Outcome::ModeNotSilent,
       L"Nothing: silent updating is not enabled (Group Policy AutoUpdateMode is 1 (notify); pps.cfg's flags do not "
       L"count).",
       L"\"policyAutoUpdateMode\":1,\"policyCheckFrequencyDays\":null,"},
      {"disabled by policy", true, 2, std::nullopt, 1, false, Explain::Outcome::ModeNotSilent,
       L"Nothing: auto-update is disabled (Group Policy AutoUpdateMode is 2 (disabled); pps.cfg's flags do not count).",
       L"\"policyAutoUpdateMode\":2,\"policyCheckFrequencyDays\":null,"},
      {"notify by pps.cfg", false, std::nullopt, std::nullopt, 1, false, Explain::Outcome::ModeNotSilent,
       L"Nothing: silent updating is not enabled (SilentAutoUpdateEnable in pps.cfg is not true; notify mode).",
       L"\"policyAutoUpdateMode\":null,\"policyCheckFrequencyDays\":null,"},
      // Checked two days ago: due by the server's one day, not by the policy's three.
      {"not due by the policy's frequency", true, std::nullopt, 3, 1, false, Explain::Outcome::NotDue,
       L"Nothing: no check is due yet (Group Policy CheckFrequencyDays is 3: LastUpdateCheck + 3 day(s) has not "
       L"passed, whatever CheckFrequency the server sent; --as-if-due explains the check itself).",
       L"\"policyAutoUpdateMode\":null,\"policyCheckFrequencyDays\":3,"},
      {"not due by the server's frequency", true, std::nullopt, std::nullopt, 3, false, Explain::Outcome::NotDue,
       L"Nothing: no check is due yet (LastUpdateCheck + CheckFrequency days has not passed; --as-if-due explains "
       L"the check itself).",
       L"\"policyAutoUpdateMode\":null,\"policyCheckFrequencyDays\":null,"},
      // Due by the policy's one day although the server's three have not passed; after
      // the failed check the policy's frequency again decides when the next is due.
      {"due by the policy's frequency, server down", false, 0, 1, 3, true, Explain::Outcome::ManifestRefused,
       L"; the next check would be due in 1 day (Group Policy CheckFrequencyDays is 1).",
       L"\"policyAutoUpdateMode\":0,\"policyCheckFrequencyDays\":1,"},
      {"server down without a policy frequency", true, std::nullopt, std::nullopt, 1, true,
       Explain::Outcome::ManifestRefused, L"; the next check would be due in one day.",
       L"\"policyAutoUpdateMode\":null,\"policyCheckFrequencyDays\":null,"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeHttp server;
    server.Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    if (row.serverDown) server.Fail(FakeHttp::Step::Send, FakeHttp::kCannotConnect);
    FakeRegistry registry;
    registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", L"11.1.0.0");
    // Two days ago lies between the frequencies used in the cases: with 1 day the check is due,
    // with 3 days it is not.
    registry.SetQword(kStateKey, L"LastUpdateCheck", kNow - 2 * kDay);
    registry.SetDword(kStateKey, L"CheckFrequency", row.storedDays);
    // Policy values go into the 64-bit view, and only when the case has them; an absent value must
    // be really absent, not zero.
    if (row.policyMode)
      registry.SetDword(policyKey, GroupPolicy::Value::kAutoUpdateMode, *row.policyMode, RegistryView::Bits64);
    if (row.policyDays)
      registry.SetDword(policyKey, GroupPolicy::Value::kCheckFrequencyDays, *row.policyDays, RegistryView::Bits64);
    FakeClock clock{kNow};
    FakeDigester digests;
    const FakeCycleActions actions{[](const PlayerUpdate&, const InstallerLaunch::LaunchControl&) { return false; },
                                   [](int) { return false; }, [] { return 0u; }, nullptr};
    const UpdateCycle::Platform platform{{server, registry, clock, digests}, actions};
    ServiceSettings settings;
    settings.documentHost = L"docs.test";
    settings.silentAutoUpdateEnabled = row.silentInPpsCfg;
    // The order is essential: pps.cfg's flag must be in the settings before the policy is applied
    // over it. The other way round the flag would overwrite the mode the policy had set.
    const GroupPolicy::Policy policy = GroupPolicy::Read(registry);
    ApplyGroupPolicy(policy, settings);

    // The policy's mode is passed along on its own, because the merged settings no longer tell
    // whether pps.cfg or the policy decided. The false keeps the real schedule, on which the
    // NotDue cases depend.
    const Explain::Explanation e =
        Explain::Run(settings, platform, PlatformFacts{}, false, nullptr, policy.autoUpdateMode);
    EXPECT_EQ(e.outcome, row.outcome);
    // Empty places are enough, since none of these cases reaches an installer start and there is
    // no package address or folder to show.
    const std::wstring text = Explain::FormatText(e, {});
    EXPECT_NE(text.find(row.reason), std::wstring::npos) << Unicode::Utf8FromUtf16(text);
    const std::wstring json = Explain::FormatJson(e, {});
    EXPECT_NE(json.find(row.json), std::wstring::npos) << Unicode::Utf8FromUtf16(json);
    EXPECT_EQ(registry.Calls(FakeRegistry::Call::SetValue), 0);
  }
}

}  // namespace
