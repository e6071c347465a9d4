// The update cycle's outcomes against a server, a registry, a clock and file digests in
// memory, with the installer launch and the mode switch recorded.
#include "update/update_cycle.h"

#include <gtest/gtest.h>

#include <new>

#include "common/log_capture.h"
#include "common/player_keys.h"
#include "fakes/fake_cycle_actions.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_digester.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "config/group_policy.h"
#include "config/service_settings.h"
#include "platform/platform_facts.h"
#include "server/current_major.h"
#include "server/version_document.h"
#include "update/cycle_record.h"

#include <tuple>

namespace {

using Messages = std::vector<std::wstring>;
// A day in units of 100 nanoseconds: 86,400 seconds times 10,000,000.
constexpr uint64_t kDay = 864000000000ull;
// The instant the fake clock is set to, in the same units as kDay, so a test places an earlier
// check by subtraction, such as kNow - 2 * kDay.
constexpr uint64_t kNow = 134000000000000000ull;
const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";
const std::wstring kCurrentMajor = kSau + L"currentmajor.xml";
const std::wstring kManifest = kSau + L"manifest.p7m";  // the tree publishes none
const std::wstring kVersion11 = kSau + L"11/xml/version.xml";
const std::wstring kPatch11 = kSau + L"11/xml/patch.xml";

std::string Variant(const char* name, const char* buildMinor) {
  return std::string("<") + name + " major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"" + buildMinor + "\"/>";
}

using UpdateCycle::Decision;
using Document = std::tuple<std::wstring, bool, uint32_t>;  // path, responded, error

// The documents of an outcome, as path, whether a response arrived, and the error.
const std::wstring kDocumentHost = L"docs.example.test";  // the settings' document host

// Reduces the requests to tuples that compare in one EXPECT_EQ. Host and secure flag are checked
// on the way instead of being returned, so a test that compares documents also checks that they
// came over a secure connection from the configured host.
std::vector<Document> Documents(const UpdateCycle::Outcome& outcome) {
  std::vector<Document> documents;
  for (const UpdateCycle::DocumentRequest& d : outcome.documents) {
    EXPECT_EQ(d.host, kDocumentHost) << "the host of the settings the cycle was handed";
    EXPECT_TRUE(d.secure);
    documents.emplace_back(d.path, d.responded, d.error);
  }
  return documents;
}

// Holds the fakes and the records of what the cycle asked for. A test arranges registry, server
// and flags, calls Run, then reads outcome_, log_ and the records. Run replaces outcome_ and log_
// but appends to the vectors, and the fakes keep their state, so a test that loops has to clear
// what it compares.
class UpdateCycleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.silentAutoUpdateEnabled = true;
    settings_.documentHost = kDocumentHost;
    server_.Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_.Put(kVersion11, "<version>" + Variant("ActiveX", "233") + Variant("Plugin", "233") +
                                Variant("Pepper", "233") + "<SAUConfig checkFrequency=\"2\"/></version>");
    server_.Put(kPatch11, "<patch/>");
  }

  // Writes to the registry's default view. Every variant gets the same player path, which is the
  // name under which a test registers the file's digest; a player file in the 64-bit view has to
  // be added by the test.
  void Install(PlayerType type, const wchar_t* version) {
    registry_.SetString(test::InstalledKeyOf(type), L"Version", version);
    registry_.SetString(test::InstalledKeyOf(type), L"PlayerPath", L"C:\\player.dll");
  }

  // Runs one cycle; the log is kept in log_.
  void Run() {
    const FakeCycleActions platformActions{
        [this](const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) {
          // Recorded before the result is decided, so a launch that fails is listed as well. The
          // vectors grow in step: entry i of each belongs to the same launch.
          launched_.push_back(record.type);
          launchedWithPatch_.push_back(record.patchMatched);
          launchedFrom_.push_back(control.installerHost);
          launchedRollbackTo_.push_back(control.rollbackTarget ? control.rollbackTarget->Text() : L"");
          // A launch that fails in its download, verification or
          // write never gets to the installer process.
          if (reachesInstaller_) control.installerStarting();
          // Independent of reachesInstaller_. With the installer reached and false returned, the
          // launch failed but its attempt has already been counted; with the installer not
          // reached, a failure leaves the count alone.
          return launchResult_;
        },
        [this](int mode) {
          // Noted before the write's success is known: modes_ holds what the cycle asked for,
          // while outcome_.modeWritten tells whether it took effect.
          modes_.push_back(mode);
          return modeWriteSucceeds_;
        },
        [] { return 12029u; }, [this](uint64_t olderThan) { leftoverCalls_.push_back(olderThan); }};
    // The platform is put together anew for each run around the same fakes, so a second Run finds
    // the registry values the first one stored, and the server's request list goes on growing.
    UpdateCycle::Platform platform{{server_, registry_, clock_, digests_}, platformActions, facts_};
    // Has to exist before the cycle starts, or the first entry, 1608, would be missed.
    LogCapture capture;
    outcome_ = UpdateCycle::Run(settings_, platform);
    log_ = capture.Messages();
  }

  // An absent value gives nullopt, which lets a test tell "not written" from a stored 0.
  std::optional<uint64_t> State(const wchar_t* name) const { return registry_.Number(kStateKey, name); }

  ServiceSettings settings_;
  PlatformFacts facts_;
  FakeHttp server_;
  FakeRegistry registry_;
  FakeClock clock_{kNow};
  FakeDigester digests_;
  bool launchResult_ = true;
  // Decides whether the fake launch calls installerStarting, the moment at which the cycle counts
  // an update attempt.
  bool reachesInstaller_ = true;
  bool modeWriteSucceeds_ = true;
  std::vector<PlayerType> launched_;
  std::vector<bool> launchedWithPatch_;
  std::vector<std::wstring> launchedFrom_;        // the installer host each launch was handed
  std::vector<std::wstring> launchedRollbackTo_;  // each launch's rollback target, "" for none
  std::vector<int> modes_;
  std::vector<uint64_t> leftoverCalls_;
  Messages log_;
  UpdateCycle::Outcome outcome_;
};

TEST_F(UpdateCycleTest, NotSilentOrNotDueDoesNothingBetweenStartAndEnd) {
  struct Row {
    const char* name;
    bool silent, disabled;
    uint64_t lastCheck;
  } rows[] = {{"notify mode", false, false, 0}, {"disabled", true, true, 0}, {"not due", true, false, kNow - kDay / 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new registry per row keeps the installed versions and stored state of one row out of the
    // next.
    FakeRegistry fresh;
    registry_ = std::move(fresh);
    Install(PlayerType::Plugin, L"11.1.0.0");
    registry_.SetQword(kStateKey, L"LastUpdateCheck", row.lastCheck);
    settings_.silentAutoUpdateEnabled = row.silent;
    settings_.autoUpdateDisabled = row.disabled;
    leftoverCalls_.clear();
    Run();
    EXPECT_EQ(log_, Messages({L"1608", L"1612"}));
    EXPECT_EQ(outcome_.decision, row.silent && !row.disabled ? Decision::NotDue : Decision::ModeNotSilent);
    // The mode is decided before the schedule: in a mode that is not silent the question of being
    // due is not asked, which shows as nullopt and not as false.
    EXPECT_EQ(outcome_.checkDue, row.silent && !row.disabled ? std::optional<bool>(false) : std::nullopt);
    EXPECT_TRUE(outcome_.documents.empty());
    EXPECT_FALSE(outcome_.launched);
    EXPECT_FALSE(outcome_.modeWritten);
    // Leftovers of earlier runs are removed in every mode, those older than this run.
    EXPECT_EQ(leftoverCalls_, std::vector<uint64_t>{kNow});
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(State(L"LastUpdateCheck"), row.lastCheck);
    // The cycle ended before a check, so it stored no frequency, just as it left LastUpdateCheck
    // at the row's value.
    EXPECT_EQ(State(L"CheckFrequency"), std::nullopt);
  }
}

TEST_F(UpdateCycleTest, UnreachableServerMovesTheScheduleOnByOneDay) {
  Install(PlayerType::Plugin, L"11.1.0.0");
  // A longer stored interval, to show that the failure replaces it: without the reset to 1 the
  // next try would wait three days.
  registry_.SetDword(kStateKey, L"CheckFrequency", 3);
  server_.Fail(FakeHttp::Step::Send, FakeHttp::kCannotConnect);
  Run();
  // The signed manifest is asked for first: without an answer nothing else is.
  EXPECT_EQ(log_, Messages({L"1608", L"1320 12029", L"1612"}));
  EXPECT_EQ(State(L"LastUpdateCheck"), kNow);
  EXPECT_EQ(State(L"CheckFrequency"), 1u);
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(outcome_.decision, Decision::ManifestRefused);
  // No answer at all is what ends the run here. A server that answers without having a manifest,
  // as in the other tests, lets the cycle continue.
  EXPECT_EQ(outcome_.manifest.verdict, UpdateCycle::ManifestVerdict::Unavailable);
  EXPECT_EQ(outcome_.checkDue, true);
  EXPECT_EQ(Documents(outcome_), std::vector<Document>({{kManifest, false, FakeHttp::kCannotConnect}}));
  EXPECT_FALSE(outcome_.launched);
}

TEST_F(UpdateCycleTest, NothingToUpdateStoresTheServersFrequency) {
  Install(PlayerType::Plugin, L"11.2.202.233");
  Run();
  EXPECT_EQ(server_.RequestedPaths(), std::vector<std::wstring>({kManifest, kCurrentMajor, kVersion11}));
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(State(L"LastUpdateCheck"), kNow);
  // The 2 comes from checkFrequency in version.xml.
  EXPECT_EQ(State(L"CheckFrequency"), 2u);
  EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt);
  EXPECT_EQ(log_, Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1612"}));
  EXPECT_EQ(outcome_.decision, Decision::NothingToUpdate);
  EXPECT_EQ(Documents(outcome_),
            std::vector<Document>({{kManifest, true, 0}, {kCurrentMajor, true, 0}, {kVersion11, true, 0}}));
  EXPECT_FALSE(outcome_.launched);
  EXPECT_FALSE(outcome_.modeWritten);
}

TEST_F(UpdateCycleTest, InstallerStartedLeavesTheScheduleAndCountsTheAttempt) {
  Install(PlayerType::ActiveX, L"11.1.0.0");
  Install(PlayerType::Pepper, L"11.1.0.0");
  // Two days without a stored frequency is enough to be due, and the odd value makes it visible
  // below that a started installer leaves it untouched.
  registry_.SetQword(kStateKey, L"LastUpdateCheck", kNow - 2 * kDay);
  registry_.SetDword(kStateKey, L"UpdateAttempts", 6);
  settings_.installerHost = L"packages.example.test";
  Run();
  // Only the first out-of-date variant, ActiveX, this run, from the cycle's installer host.
  EXPECT_EQ(launched_, std::vector<PlayerType>({PlayerType::ActiveX}));
  EXPECT_EQ(launchedWithPatch_, std::vector<bool>({false}));
  EXPECT_EQ(launchedFrom_, std::vector<std::wstring>({L"packages.example.test"}));
  // The stored 6 plus this launch. The count is raised when the installer is about to start, not
  // when the player is seen to be up to date.
  EXPECT_EQ(State(L"UpdateAttempts"), 7u);
  // Left as it was, so the next run is due at once and can see whether the installer did its work.
  // Moving it on would delay that by the check interval.
  EXPECT_EQ(State(L"LastUpdateCheck"), kNow - 2 * kDay);
  EXPECT_EQ(State(L"CheckFrequency"), std::nullopt);
  // ActiveX and Pepper are each found out of date when asked: once before the patch
  // phase (ActiveX answers first), in the patch phase for both, and at the launch.
  EXPECT_EQ(log_, Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1632", L"1632",
                            L"1630 " + kPatch11, L"1447", L"1632", L"1447", L"1632", L"1609", L"1612"}));
  EXPECT_EQ(server_.RequestedPaths(), std::vector<std::wstring>({kManifest, kCurrentMajor, kVersion11, kPatch11}));
  EXPECT_EQ(outcome_.decision, Decision::InstallerStarted);
  ASSERT_TRUE(outcome_.launched);
  EXPECT_EQ(outcome_.launched->type, PlayerType::ActiveX);
  EXPECT_FALSE(outcome_.launched->patch);
  // The package comes from the directory of the current major, and its name carries the variant:
  // "ax" here, "pl" for Plugin.
  EXPECT_EQ(outcome_.launched->packagePath, kSau + L"11/install/install_all_win_ax_sgn.z");
  EXPECT_EQ(outcome_.launched->error, 0u);
  EXPECT_EQ(Documents(outcome_),
            std::vector<Document>(
                {{kManifest, true, 0}, {kCurrentMajor, true, 0}, {kVersion11, true, 0}, {kPatch11, true, 0}}));
}

TEST_F(UpdateCycleTest, InstallerFailedWritesTheVariantsCodeAndMovesTheScheduleOn) {
  struct Row {
    const char* name;
    PlayerType type;
    bool reachesInstaller;  // the installer process was about to be created
    const wchar_t* failure;
    std::optional<uint64_t> attempts;
  } rows[] = {{"ActiveX download", PlayerType::ActiveX, false, L"1234 12029", std::nullopt},
              {"Plugin download", PlayerType::Plugin, false, L"1300 12029", std::nullopt},
              {"Pepper download", PlayerType::Pepper, false, L"1306 12029", std::nullopt},
              {"Plugin process", PlayerType::Plugin, true, L"1300 12029", 1u}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeRegistry fresh;
    registry_ = std::move(fresh);
    // The records are not reset by Run, so without this the second row would see two launches.
    launched_.clear();
    Install(row.type, L"11.1.0.0");
    launchResult_ = false;
    reachesInstaller_ = row.reachesInstaller;
    Run();
    EXPECT_EQ(launched_, std::vector<PlayerType>({row.type}));
    EXPECT_EQ(log_, Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1632", L"1632",
                              L"1630 " + kPatch11, L"1447", L"1632", row.failure, L"1612"}));
    EXPECT_EQ(outcome_.decision, Decision::InstallerFailed);
    ASSERT_TRUE(outcome_.launched);
    EXPECT_EQ(outcome_.launched->type, row.type);
    EXPECT_EQ(outcome_.launched->error, 12029u);
    EXPECT_EQ(State(L"UpdateAttempts"), row.attempts);
    // Unlike a started installer, a failed one moves the schedule on, with or without a counted
    // attempt: the next try comes after the server's 2 days and not at the next run.
    EXPECT_EQ(State(L"LastUpdateCheck"), kNow);
    EXPECT_EQ(State(L"CheckFrequency"), 2u);
  }
}

TEST_F(UpdateCycleTest, FailedDownloadsNeverSwitchSilentUpdatingOff) {
  // An error page served as the package at every due check: each is a failed download,
  // none an attempt, and the limit of seven is never reached.
  Install(PlayerType::Plugin, L"11.1.0.0");
  // One below the limit: if a failed download counted, the first check would bring the count to 7
  // and the second would switch the mode instead of launching.
  registry_.SetDword(kStateKey, L"UpdateAttempts", 6);
  launchResult_ = false;
  reachesInstaller_ = false;
  for (int check = 1; check <= 8; ++check) {
    SCOPED_TRACE(check);
    // The failure in the previous round set this to kNow with a frequency of 2. Three days back
    // makes the check due again; otherwise the loop would run cycles that do nothing.
    registry_.SetQword(kStateKey, L"LastUpdateCheck", kNow - 3 * kDay);  // due again
    Run();
    // launched_ is not cleared in the loop, so its size equals the number of checks that got as
    // far as a launch.
    EXPECT_EQ(launched_.size(), static_cast<size_t>(check));
    EXPECT_EQ(std::find(log_.begin(), log_.end(), L"1301"), log_.end());
    EXPECT_EQ(State(L"UpdateAttempts"), 6u);
  }
  EXPECT_TRUE(modes_.empty());

  // Installers that start and do not bring the player up to date still count.
  reachesInstaller_ = true;
  launchResult_ = true;
  // The eighth failed check moved the schedule on, so it has to be set back once more before the
  // run that starts an installer.
  registry_.SetQword(kStateKey, L"LastUpdateCheck", kNow - 3 * kDay);
  Run();
  EXPECT_EQ(State(L"UpdateAttempts"), 7u);
  Run();  // the schedule was left: due at once
  // With the count at 7 the documents are still read, and 1301 stands where the launch would have
  // asked for the variant again with 1632.
  EXPECT_EQ(log_, Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1632", L"1632",
                            L"1630 " + kPatch11, L"1447", L"1301", L"1612"}));
  EXPECT_EQ(modes_, std::vector<int>({1}));
}

TEST_F(UpdateCycleTest, EachPlayerFileIsHashedOncePerCycleWhateverTheOffers) {
  struct Row {
    const char* name;
    bool wow64;
    bool offersMatch32;               // the 1,999 offers before the matching one list the 32-bit digest
    // On 32-bit Windows the 64-bit path is in the registry but its file is not hashed. On 64-bit
    // Windows the 1,999 earlier offers match the 32-bit digest and fail on the 64-bit one, so both
    // digests are needed from the first offer on.
    std::vector<std::wstring> asked;  // the digests computed
  } rows[] = {{"32-bit Windows", false, false, {L"0:C:\\player.dll"}},
              {"64-bit Windows", true, true, {L"0:C:\\player.dll", L"1:C:\\player64.dll"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    facts_.isWow64 = row.wow64;
    FakeRegistry fresh;
    registry_ = std::move(fresh);
    // A new digester empties the list of digests asked for, which would otherwise carry the first
    // row's entry into the second.
    FakeDigester digests;
    digests_ = digests;
    Install(PlayerType::Plugin, L"11.1.0.0");
    // Install filled in the default view alone; this adds the path of the 64-bit player next to
    // it.
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\player64.dll",
                        RegistryView::Bits64);
    const std::string digest32(64, 'a'), digest64(64, 'b');
    digests_.Put(L"C:\\player.dll", digest32);
    digests_.Put(L"C:\\player64.dll", digest64);
    // 2,000 offers, of which only the last matches both files.
    const std::string other(64, 'c');
    std::string patch;
    for (int i = 0; i < 1999; ++i)
      patch += "<patch><Plugin hash32=\"" + (row.offersMatch32 ? digest32 : other) + "\" hash64=\"" + other +
               "\" path=\"p" + std::to_string(i) + "\"/></patch>";
    patch += "<patch><Plugin hash32=\"" + digest32 + "\" hash64=\"" + digest64 + "\" path=\"last\"/></patch>";
    server_.Put(kPatch11, patch);
    launchedWithPatch_.clear();
    Run();
    // One entry per file, although the 32-bit digest was compared with 2,000 offers. The expected
    // entries start with 0 for the 32-bit file and 1 for the 64-bit one.
    EXPECT_EQ(digests_.Asked(), row.asked);
    // The matching offer is the last in the document, so a launch with a patch also shows that the
    // search did not give up early.
    EXPECT_EQ(launchedWithPatch_, std::vector<bool>({true}));
  }
}

TEST_F(UpdateCycleTest, AFailedDigestIsNotRetriedForEveryOffer) {
  Install(PlayerType::Plugin, L"11.1.0.0");  // no digest known for its file: it fails
  std::string patch;
  for (int i = 0; i < 50; ++i)
    patch += "<patch><Plugin hash32=\"" + std::string(64, 'a') + "\" hash64=\"x\" path=\"p\"/></patch>";
  server_.Put(kPatch11, patch);
  Run();
  // The digester lists failed requests too. A single entry for 50 offers means the failure is
  // remembered like a result.
  EXPECT_EQ(digests_.Asked().size(), 1u);
  // Without a digest no offer can match, and the cycle falls back to a launch without a patch.
  EXPECT_EQ(launchedWithPatch_, std::vector<bool>({false}));
}

TEST_F(UpdateCycleTest, AttemptLimitSwitchesToNotifyWithoutLaunching) {
  // The limit applies even when the player is up to date: the count of 7 alone is enough to switch
  // the mode.
  for (bool outOfDate : {true, false}) {
    SCOPED_TRACE(outOfDate ? "out of date" : "up to date");
    FakeRegistry fresh;
    registry_ = std::move(fresh);
    modes_.clear();
    Install(PlayerType::Plugin, outOfDate ? L"11.1.0.0" : L"11.2.202.233");
    registry_.SetDword(kStateKey, L"UpdateAttempts", 7);
    Run();
    EXPECT_TRUE(launched_.empty());
    EXPECT_EQ(modes_, std::vector<int>({1}));
    // The documents are read all the same; the limit is met before the launch.
    EXPECT_EQ(log_, outOfDate ? Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1632",
                                          L"1632", L"1630 " + kPatch11, L"1447", L"1301", L"1612"})
                              : Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1301",
                                          L"1612"}));
    // The count stays at 7 after the switch, since no installer was started and nothing resets it
    // here.
    EXPECT_EQ(State(L"UpdateAttempts"), 7u);
    // The schedule moves on as after other finished checks, in contrast to a started installer.
    EXPECT_EQ(State(L"LastUpdateCheck"), kNow);
    EXPECT_EQ(outcome_.decision, Decision::AttemptLimit);
    EXPECT_EQ(outcome_.modeWritten, 1);
    EXPECT_FALSE(outcome_.launched);
  }
}

TEST_F(UpdateCycleTest, AModeThatCouldNotBeWrittenIsNotReportedAsWritten) {
  Install(PlayerType::Plugin, L"11.2.202.233");
  registry_.SetDword(kStateKey, L"UpdateAttempts", 7);
  modeWriteSucceeds_ = false;
  Run();
  EXPECT_EQ(modes_, std::vector<int>({1}));
  // The decision records why the run ended and is the same whether or not the write succeeded;
  // modeWritten alone shows the failed write.
  EXPECT_EQ(outcome_.decision, Decision::AttemptLimit);
  EXPECT_FALSE(outcome_.modeWritten);
}

TEST_F(UpdateCycleTest, MatchingPatchOfferIsHandedToTheLaunch) {
  Install(PlayerType::Plugin, L"11.1.0.0");
  const std::string digest(64, 'd');
  // The offer's path, "p7", becomes a directory in the package path expected below, and the
  // package name changes from "install" to "patch".
  server_.Put(kPatch11, "<patch><Plugin hash32=\"" + digest + "\" hash64=\"" + digest + "\" path=\"p7\"/></patch>");
  digests_.Put(L"C:\\player.dll", digest);
  Run();
  EXPECT_EQ(launched_, std::vector<PlayerType>({PlayerType::Plugin}));
  EXPECT_EQ(launchedWithPatch_, std::vector<bool>({true}));
  ASSERT_TRUE(outcome_.launched);
  EXPECT_TRUE(outcome_.launched->patch);
  EXPECT_EQ(outcome_.launched->packagePath, kSau + L"11/install/patch/p7/patch_all_win_pl_sgn.z");
}

TEST_F(UpdateCycleTest, RunningOutOfMemoryLeavesTheCycleWithoutItsEnd) {
  Install(PlayerType::Plugin, L"11.1.0.0");
  // The launch is where memory runs out, by which time the documents have been read. The actions
  // are separate from those in Run because Run's launch does not throw.
  const FakeCycleActions platformActions{
      [](const PlayerUpdate&, const InstallerLaunch::LaunchControl&) -> bool { throw std::bad_alloc(); },
      [](int) { return true; },
      [] { return 0u; },
      {}};
  UpdateCycle::Platform platform{{server_, registry_, clock_, digests_}, platformActions};
  LogCapture log;
  EXPECT_THROW(UpdateCycle::Run(settings_, platform), std::bad_alloc);
  // The end entry 1612 belongs to a cycle that came to its end; an exception passes through
  // without it.
  EXPECT_NE(log.Messages().back(), L"1612");
  // Every registry key the cycle had opened must be closed while the exception unwinds.
  EXPECT_EQ(registry_.OpenKeys(), 0);
}

// MachineGuids with known numbers (tests/host/rollout_test.cpp shows how to compute
// them): for Plugin 11.2.202.233 49 and 50; the second is 30 for ActiveX 11.2.202.233.
const std::wstring kPluginNumber49 = L"00000000-0000-4000-8000-000000000044";
// A machine takes part in a rollout when its number is below the percentage, so at 50 percent this
// one is just outside and the one numbered 49 just inside.
const std::wstring kPluginNumber50 = L"00000000-0000-4000-8000-000000000028";
const std::wstring kCryptographyKey = L"SOFTWARE\\Microsoft\\Cryptography";

// Adds staged rollouts to the fixture: Offer replaces the version document from SetUp, and
// SetMachineGuid decides the machine's number. A test that replaces the registry must set the guid
// again afterwards.
class StagedRolloutCycleTest : public UpdateCycleTest {
 protected:
  // version.xml with a rollout attribute on the named variants.
  void Offer(const std::string& activeXRollout, const std::string& pluginRollout) {
    // An empty rollout leaves the attribute out, which offers the version to every machine.
    const auto element = [](const char* name, const std::string& rollout) {
      return std::string("<") + name + " major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"" +
             (rollout.empty() ? "" : " rollout=\"" + rollout + "\"") + "/>";
    };
    server_.Put(kVersion11, "<version>" + element("ActiveX", activeXRollout) + element("Plugin", pluginRollout) +
                                element("Pepper", "") + "<SAUConfig checkFrequency=\"2\"/></version>");
  }
  // Writes to the 64-bit view, where the cycle looks for the guid; a value in the 32-bit view is
  // not taken.
  void SetMachineGuid(const std::wstring& guid) {
    registry_.SetString(kCryptographyKey, L"MachineGuid", guid, RegistryView::Bits64);
  }
};

TEST_F(StagedRolloutCycleTest, AHeldBackMachineEndsAsIfNothingWereToUpdate) {
  Install(PlayerType::Plugin, L"11.1.0.0");
  SetMachineGuid(kPluginNumber50);
  registry_.SetDword(kStateKey, L"UpdateAttempts", 3);
  // The machine's number for Plugin is 50 and 50 is not below 50, so the offer is held back by the
  // narrowest margin.
  Offer("", "50");
  Run();
  EXPECT_EQ(outcome_.decision, Decision::NothingToUpdate);
  EXPECT_TRUE(launched_.empty());
  EXPECT_FALSE(outcome_.launched);
  // Asked before the patch phase, which it does not reach, and for the launch.
  EXPECT_EQ(log_, Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1634 50 50",
                            L"1634 50 50", L"1612"}));
  EXPECT_EQ(server_.RequestedPaths(), std::vector<std::wstring>({kManifest, kCurrentMajor, kVersion11}));
  // The schedule moves on as after a check that found nothing; the attempts stay.
  EXPECT_EQ(State(L"LastUpdateCheck"), kNow);
  EXPECT_EQ(State(L"CheckFrequency"), 2u);
  EXPECT_EQ(State(L"UpdateAttempts"), 3u);
}

TEST_F(StagedRolloutCycleTest, AMachineInTheRolloutUpdates) {
  // The number is 49, which is below 50 and below 100; the empty string offers the version without
  // a rollout attribute.
  for (const char* rollout : {"50", "100", ""}) {
    SCOPED_TRACE(rollout);
    FakeRegistry fresh;
    registry_ = std::move(fresh);
    launched_.clear();
    Install(PlayerType::Plugin, L"11.1.0.0");
    SetMachineGuid(kPluginNumber49);
    Offer("", rollout);
    Run();
    EXPECT_EQ(outcome_.decision, Decision::InstallerStarted);
    EXPECT_EQ(launched_, std::vector<PlayerType>({PlayerType::Plugin}));
    EXPECT_EQ(log_, Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1632", L"1632",
                              L"1630 " + kPatch11, L"1447", L"1632", L"1610", L"1612"}));
    EXPECT_EQ(State(L"UpdateAttempts"), 1u);
    // An installer was started, so the schedule is left alone, and in a new registry that means it
    // is still absent.
    EXPECT_EQ(State(L"LastUpdateCheck"), std::nullopt);
  }
}

TEST_F(StagedRolloutCycleTest, WithoutAMachineGuidOnlyAnOfferToEveryMachineUpdates) {
  Install(PlayerType::Plugin, L"11.1.0.0");
  registry_.SetString(kCryptographyKey, L"MachineGuid", kPluginNumber49, RegistryView::Bits32);  // not the machine's
  // 99 is the largest percentage that still leaves someone out. Without a guid the machine has no
  // number to compare, so it is held back even here, and the log shows "none" in the number's
  // place.
  Offer("", "99");
  Run();
  EXPECT_EQ(outcome_.decision, Decision::NothingToUpdate);
  EXPECT_TRUE(launched_.empty());
  EXPECT_EQ(log_, Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1634 none 99",
                            L"1634 none 99", L"1612"}));
  EXPECT_EQ(State(L"LastUpdateCheck"), kNow);
  EXPECT_EQ(State(L"CheckFrequency"), 2u);
}

TEST_F(StagedRolloutCycleTest, AHeldBackVariantLeavesTheNextOneInUpdateOrderToUpdate) {
  // ActiveX comes first in update order and is held back (its number 30 is not below
  // 20); Plugin, offered to every machine, is updated in its place.
  Install(PlayerType::ActiveX, L"11.1.0.0");
  Install(PlayerType::Plugin, L"11.1.0.0");
  SetMachineGuid(kPluginNumber50);
  Offer("20", "");
  Run();
  EXPECT_EQ(outcome_.decision, Decision::InstallerStarted);
  EXPECT_EQ(launched_, std::vector<PlayerType>({PlayerType::Plugin}));
  ASSERT_TRUE(outcome_.launched);
  EXPECT_EQ(outcome_.launched->type, PlayerType::Plugin);
  // Three passes over the variants show in the log: the first check, the patch phase and the
  // launch. In each, ActiveX is held back with 1634 30 20 before Plugin answers 1632. ActiveX gets
  // no 1447, since no patch is sought for it.
  EXPECT_EQ(log_,
            Messages({L"1608", L"1636", L"1631 " + kCurrentMajor, L"1630 " + kVersion11, L"1634 30 20", L"1632",
                      L"1634 30 20", L"1632", L"1630 " + kPatch11, L"1447", L"1634 30 20", L"1632", L"1610", L"1612"}));
}

}  // namespace

namespace {

using UpdateCycle::Standing;
using Kind = DocumentVerdict::Kind;

// The outcome says where each variant stood and what the readers made of each document,
// as values: the companion, lint and the fuzz oracle read them instead of the log.
TEST_F(StagedRolloutCycleTest, TheOutcomeGivesEachVariantsStandingAndEachDocumentsVerdict) {
  // The extra text goes into the element unchanged, so it must bring its own leading space, as in
  // " rollout=\"50\"".
  const auto element = [](const char* name, const std::string& extra) {
    return std::string("<") + name + " major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"" + extra + "/>";
  };
  const std::string frequency = "<SAUConfig checkFrequency=\"2\"/></version>";
  struct Reading {
    std::wstring path;
    Kind kind;
    int code;
  };
  struct Row {
    const char* name;
    const wchar_t* activeX;  // installed versions; nullptr: not installed
    const wchar_t* plugin;
    std::string currentMajor;
    std::string version;
    // In the order of PlayerIndex: ActiveX, Plugin, Pepper. Pepper is not installed in any row.
    Standing standings[3];
    std::optional<uint32_t> number;  // Plugin's, when held back
    uint32_t percent;
    // One entry per reading, not per download: version.xml is read once for each installed
    // variant, so the first row lists it twice. A variant without an element there gives NoOffer
    // and counts as up to date, while a rejected document leaves it uncompared.
    std::vector<Reading> readings;
  } rows[] = {
      {"up to date, out of date, not installed",
       L"11.2.202.233",
       L"11.1.0.0",
       "<version><Player major=\"11\" majorBeta=\"12\"/></version>",
       "<version>" + element("ActiveX", "") + element("Plugin", "") + frequency,
       {Standing::UpToDate, Standing::OutOfDate, Standing::NotInstalled},
       std::nullopt,
       0,
       {{kCurrentMajor, Kind::Accepted, 0},
        {kVersion11, Kind::Accepted, 0},
        {kVersion11, Kind::Accepted, 0},
        {kPatch11, Kind::Accepted, 0}}},
      {"held back with its number and percentage",
       nullptr,
       L"11.1.0.0",
       "<version><Player major=\"11\" majorBeta=\"12\"/></version>",
       "<version>" + element("Plugin", " rollout=\"50\"") + frequency,
       {Standing::NotInstalled, Standing::HeldBack, Standing::NotInstalled},
       50u,
       50,
       {{kCurrentMajor, Kind::Accepted, 0}, {kVersion11, Kind::Accepted, 0}}},
      {"too old for a silent update; no offer for ActiveX",
       L"11.1.0.0",
       L"11.1.0.0",
       "<version><Player major=\"11\" majorBeta=\"12\"/></version>",
       "<version>" + element("Plugin", " minVer=\"11.1.5.0\"") + frequency,
       {Standing::UpToDate, Standing::TooOld, Standing::NotInstalled},
       std::nullopt,
       0,
       {{kCurrentMajor, Kind::Accepted, 0},
        {kVersion11, Kind::NoOffer, VersionDocument::kLogNoVariantElement},
        {kVersion11, Kind::Accepted, 0}}},
      {"a rejected version document leaves the variant uncompared",
       nullptr,
       L"11.1.0.0",
       "<version><Player major=\"11\" majorBeta=\"12\"/></version>",
       "<version>" + element("Plugin", " rollout=\"101\"") + frequency,
       {Standing::NotInstalled, Standing::Uncompared, Standing::NotInstalled},
       std::nullopt,
       0,
       {{kCurrentMajor, Kind::Accepted, 0}, {kVersion11, Kind::Rejected, VersionDocument::kLogBadRollout}}},
      {"a rejected current-major document checks no variant",
       nullptr,
       L"11.1.0.0",
       "<version/>",
       "<version>" + element("Plugin", "") + frequency,
       {Standing::NotChecked, Standing::NotChecked, Standing::NotChecked},
       std::nullopt,
       0,
       {{kCurrentMajor, Kind::Rejected, CurrentMajorDocument::kLogNoPlayerElement}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Has to come before the guid and the installs, which would be lost with the old registry.
    registry_ = FakeRegistry();
    SetMachineGuid(kPluginNumber50);
    if (row.activeX) Install(PlayerType::ActiveX, row.activeX);
    if (row.plugin) Install(PlayerType::Plugin, row.plugin);
    server_.Put(kCurrentMajor, row.currentMajor);
    server_.Put(kVersion11, row.version);
    Run();
    for (PlayerType type : kPlayerTypes) {
      const UpdateCycle::VariantStanding& standing = outcome_.variants[PlayerIndex(type)];
      EXPECT_EQ(standing.standing, row.standings[PlayerIndex(type)]) << UpdateCycle::StandingName(standing.standing);
      const bool heldBack = standing.standing == Standing::HeldBack;
      // The number and percentage are filled in for a variant that was held back and stay at
      // nullopt and 0 otherwise, so a reader must look at the standing first.
      EXPECT_EQ(standing.number, heldBack ? row.number : std::nullopt);
      EXPECT_EQ(standing.percent, heldBack ? row.percent : 0u);
    }
    // Stops the row if the counts differ, because the loop below indexes both lists.
    ASSERT_EQ(outcome_.readings.size(), row.readings.size());
    for (size_t i = 0; i < row.readings.size(); ++i) {
      EXPECT_EQ(outcome_.readings[i].path, row.readings[i].path) << i;
      EXPECT_EQ(outcome_.readings[i].verdict.kind, row.readings[i].kind) << i;
      EXPECT_EQ(outcome_.readings[i].verdict.code, row.readings[i].code) << i;
      // The current-major document concerns no single variant; readings of version.xml and
      // patch.xml name the one they were made for.
      EXPECT_EQ(outcome_.readings[i].variant.has_value(), outcome_.readings[i].path != kCurrentMajor) << i;
    }
  }
}

// No check, no standing and no reading.
TEST_F(UpdateCycleTest, ACycleThatChecksNothingHasNoStandingsNorReadings) {
  Install(PlayerType::Plugin, L"11.1.0.0");
  // Plugin is installed and out of date, yet nothing is compared: a mode that is not silent ends
  // the cycle before the variants are looked at.
  settings_.silentAutoUpdateEnabled = false;
  Run();
  for (const UpdateCycle::VariantStanding& standing : outcome_.variants)
    EXPECT_EQ(standing.standing, Standing::NotChecked);
  EXPECT_TRUE(outcome_.readings.empty());
}

// The policy key is written into the cycle's registry (64-bit view) over pps.cfg's flags
// and the stored frequency; the settings the service would start with decide the run.
TEST_F(UpdateCycleTest, GroupPolicyModeAndFrequencyOverPpsCfg) {
  namespace V = GroupPolicy::Value;
  struct Value {
    const wchar_t* name;
    // A REG_SZ holding a usable number shows that the type is what gets it refused: "1" as a
    // frequency would make the check due, yet the stored 3 holds.
    bool asString;  // REG_SZ instead of REG_DWORD: the wrong type
    uint32_t number;
  };
  struct Row {
    const char* name;
    bool ppsSilent, ppsDisabled;
    std::vector<Value> policy;  // empty: no policy key at all
    uint32_t storedFrequency;   // 0: none stored
    Decision decision;
    Messages policyLog;  // what taking the policy logged
  };
  // The last check was two days ago and the installed version is current, so the decision shows
  // which setting won: a frequency of 1 leads to a check that finds nothing, 3 to NotDue, and
  // notify or disabled to ModeNotSilent. No row can reach a launch.
  const Row rows[] = {
      {"no key, pps.cfg silent", true, false, {}, 0, Decision::NothingToUpdate, {}},
      {"no key, pps.cfg notify", false, false, {}, 0, Decision::ModeNotSilent, {}},
      {"no key, stored frequency 3 not yet over", true, false, {}, 3, Decision::NotDue, {}},
      {"silent over pps.cfg notify",
       false,
       false,
       {{V::kAutoUpdateMode, false, 0}},
       0,
       Decision::NothingToUpdate,
       {L"1641 0"}},
      {"silent over pps.cfg disabled",
       true,
       true,
       {{V::kAutoUpdateMode, false, 0}},
       0,
       Decision::NothingToUpdate,
       {L"1641 0"}},
      {"notify over pps.cfg silent",
       true,
       false,
       {{V::kAutoUpdateMode, false, 1}},
       0,
       Decision::ModeNotSilent,
       {L"1641 1"}},
      {"disabled over pps.cfg silent",
       true,
       false,
       {{V::kAutoUpdateMode, false, 2}},
       0,
       Decision::ModeNotSilent,
       {L"1641 2"}},
      {"mode of the wrong type: pps.cfg silent holds",
       true,
       false,
       {{V::kAutoUpdateMode, true, 1}},
       0,
       Decision::NothingToUpdate,
       {L"1480 AutoUpdateMode: wrong type"}},
      {"mode out of range: pps.cfg notify holds",
       false,
       false,
       {{V::kAutoUpdateMode, false, 3}},
       0,
       Decision::ModeNotSilent,
       {L"1480 AutoUpdateMode: out of range"}},
      {"frequency 1 over a stored 3",
       true,
       false,
       {{V::kCheckFrequencyDays, false, 1}},
       3,
       Decision::NothingToUpdate,
       {}},
      {"frequency 3 over a stored 1", true, false, {{V::kCheckFrequencyDays, false, 3}}, 1, Decision::NotDue, {}},
      {"frequency 3 with none stored", true, false, {{V::kCheckFrequencyDays, false, 3}}, 0, Decision::NotDue, {}},
      {"frequency of the wrong type: the stored 3 holds",
       true,
       false,
       {{V::kCheckFrequencyDays, true, 1}},
       3,
       Decision::NotDue,
       {L"1480 CheckFrequencyDays: wrong type"}},
      {"notify and frequency 1 over silent and a stored 3",
       true,
       false,
       {{V::kAutoUpdateMode, false, 1}, {V::kCheckFrequencyDays, false, 1}},
       3,
       Decision::ModeNotSilent,
       {L"1641 1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeRegistry fresh;
    registry_ = std::move(fresh);
    Install(PlayerType::Plugin, L"11.2.202.233");
    registry_.SetQword(kStateKey, L"LastUpdateCheck", kNow - 2 * kDay);  // due only at a frequency of 1
    if (row.storedFrequency) registry_.SetDword(kStateKey, L"CheckFrequency", row.storedFrequency);
    for (const Value& value : row.policy) {
      if (value.asString)
        registry_.SetString(GroupPolicy::kKeyPath, value.name, std::to_wstring(value.number), RegistryView::Bits64);
      else
        registry_.SetDword(GroupPolicy::kKeyPath, value.name, value.number, RegistryView::Bits64);
    }
    // The policy is written over these settings, so they start afresh in each row; otherwise a
    // mode from the row before would remain. The reset clears the document host too, which is why
    // it is set again.
    settings_ = ServiceSettings{};
    settings_.documentHost = kDocumentHost;
    settings_.silentAutoUpdateEnabled = row.ppsSilent;
    settings_.autoUpdateDisabled = row.ppsDisabled;
    {
      LogCapture capture;
      // Runs after the policy values are in the registry and before the cycle, which gets the
      // finished settings. The capture of its own keeps these entries out of log_.
      ApplyGroupPolicy(GroupPolicy::Read(registry_), settings_);
      EXPECT_EQ(capture.Messages(), row.policyLog);
    }
    // The server's request list spans all rows, so a check shows as growth over this count.
    const size_t requestsBefore = server_.Requests().size();
    Run();
    EXPECT_EQ(outcome_.decision, row.decision);
    const bool checked = row.decision == Decision::NothingToUpdate;
    EXPECT_EQ(server_.Requests().size() == requestsBefore, !checked);
    // Only a check that took place moves the time to kNow; a run stopped by mode or schedule
    // leaves it two days back.
    EXPECT_EQ(State(L"LastUpdateCheck"), checked ? kNow : kNow - 2 * kDay);
    EXPECT_TRUE(launched_.empty());
  }
}

// The variant's target by Group Policy: the directory read, the offer held back or taken,
// and a rollback handed to the launch with its target.
TEST_F(UpdateCycleTest, GroupPolicyTargetPinsAndRollsBack) {
  // The target's major picks the directory: with the prefix "10" the cycle reads these documents
  // instead of those under 11, which currentmajor.xml names.
  const std::wstring kVersion10 = kSau + L"10/xml/version.xml";
  const std::wstring kPatch10 = kSau + L"10/xml/patch.xml";
  using S = UpdateCycle::Standing;
  struct Row {
    const char* name;
    const wchar_t* prefix;  // nullptr: none; written as REG_SZ
    bool prefixAsDword;     // the wrong type instead
    bool rollback;
    const wchar_t* installed;
    Decision decision;
    S standing;
    // The patch document follows the version document when the variant is out of date. A rollback
    // does without it and takes the full package.
    std::vector<std::wstring> requested;  // after the manifest and currentmajor.xml
    std::wstring packagePath;             // "" without a launch
    std::wstring rollbackTo;              // the launch's rollback target
    std::wstring policyEntry;             // the decision's own entry ("" for none)
  };
  const Row rows[] = {
      {"offer under the prefix",
       L"11.2",
       false,
       false,
       L"11.2.202.228",
       Decision::InstallerStarted,
       S::OutOfDate,
       {kVersion11, kPatch11},
       kSau + L"11/install/install_all_win_pl_sgn.z",
       L"",
       L"1632"},
      {"offer of another minor held back",
       L"11.1",
       false,
       false,
       L"11.1.0.0",
       Decision::NothingToUpdate,
       S::HeldByTarget,
       {kVersion11},
       L"",
       L"",
       L"1642 11.1 11.2.202.233"},
      {"two behind, pinned to the generation between",
       L"10",
       false,
       false,
       L"9.0.280.0",
       Decision::InstallerStarted,
       S::OutOfDate,
       {kVersion10, kPatch10},
       kSau + L"10/install/install_all_win_pl_sgn.z",
       L"",
       L"1632"},
      {"above the target, rollback on",
       L"10",
       false,
       true,
       L"11.2.202.228",
       Decision::InstallerStarted,
       S::Rollback,
       {kVersion10},
       kSau + L"10/install/install_all_win_pl_sgn.z",
       L"10",
       L"1644 10 11.2.202.228 10.3.183.90"},
      {"above the target, rollback off",
       L"10",
       false,
       false,
       L"11.2.202.228",
       Decision::NothingToUpdate,
       S::AboveTarget,
       {kVersion10},
       L"",
       L"",
       L"1643 10 11.2.202.228"},
      {"a prefix of the wrong type is no target",
       L"10",
       true,
       true,
       L"11.2.202.228",
       Decision::InstallerStarted,
       S::OutOfDate,
       {kVersion11, kPatch11},
       kSau + L"11/install/install_all_win_pl_sgn.z",
       L"",
       L"1632"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeRegistry fresh;
    registry_ = std::move(fresh);
    server_.Put(kVersion10,
                "<version><Plugin major=\"10\" minor=\"3\" buildMajor=\"183\" buildMinor=\"90\"/>"
                "<SAUConfig checkFrequency=\"1\"/></version>");
    server_.Put(kPatch10, "<patch/>");
    Install(PlayerType::Plugin, row.installed);
    // Prefix and rollback are separate policy values for each variant, looked up by the variant's
    // index.
    const std::wstring prefixName = GroupPolicy::Value::kTargetPrefix[PlayerIndex(PlayerType::Plugin)];
    // Stores the number 10, the same digits as the text prefix, so the type is the only thing
    // wrong. It is then as if no target were set, and the rollback value beside it has no effect.
    if (row.prefixAsDword)
      registry_.SetDword(GroupPolicy::kKeyPath, prefixName, 10, RegistryView::Bits64);
    else if (row.prefix)
      registry_.SetString(GroupPolicy::kKeyPath, prefixName, row.prefix, RegistryView::Bits64);
    // Written only when on, so the rows with rollback off also cover an absent value.
    if (row.rollback)
      registry_.SetDword(GroupPolicy::kKeyPath, GroupPolicy::Value::kRollback[PlayerIndex(PlayerType::Plugin)], 1,
                         RegistryView::Bits64);
    settings_ = ServiceSettings{};
    settings_.documentHost = kDocumentHost;
    settings_.silentAutoUpdateEnabled = true;
    {
      LogCapture quiet;
      // The policy's own entries are captured and dropped, so the search for policyEntry below
      // sees the cycle's log alone.
      ApplyGroupPolicy(GroupPolicy::Read(registry_), settings_);
    }
    launched_.clear();
    launchedRollbackTo_.clear();
    const size_t before = server_.RequestedPaths().size();
    Run();
    std::vector<std::wstring> requested = server_.RequestedPaths();
    // Drops the requests of earlier rows and the first two of this run, the manifest and
    // currentmajor.xml. In the second row, 4 requests came before and 3 are new: of 7 the first 6
    // go, and 11/xml/version.xml is left.
    requested.erase(requested.begin(), requested.begin() + static_cast<std::ptrdiff_t>(before) + 2);
    EXPECT_EQ(requested, row.requested);
    EXPECT_EQ(outcome_.decision, row.decision);
    EXPECT_EQ(outcome_.variants[PlayerIndex(PlayerType::Plugin)].standing, row.standing);
    EXPECT_NE(std::find(log_.begin(), log_.end(), row.policyEntry), log_.end());
    // Held back or left above the target: the schedule moves on as after nothing to update.
    EXPECT_EQ(State(L"LastUpdateCheck"), row.packagePath.empty() ? std::optional<uint64_t>(kNow) : std::nullopt);
    // The companion's record names the target that kept the variant where it was.
    const std::optional<CycleRecord::TargetHeld> held = CycleRecord::Of(outcome_, 0).targetHeld;
    const bool kept = row.standing == S::HeldByTarget || row.standing == S::AboveTarget;
    // Must hold before the record is read below, since held is empty for a variant that was
    // updated or rolled back.
    ASSERT_EQ(held.has_value(), kept);
    if (kept) {
      EXPECT_EQ(held->above, row.standing == S::AboveTarget);
      // The prefix is kept as the policy spelled it, "11.1" or "10", not filled up to four
      // numbers.
      EXPECT_EQ(held->prefix, row.prefix);
    }
    // An empty package path marks a row without a launch, for which outcome_.launched has no value
    // to look into.
    if (row.packagePath.empty()) {
      EXPECT_TRUE(launched_.empty());
      continue;
    }
    ASSERT_TRUE(outcome_.launched);
    EXPECT_EQ(outcome_.launched->packagePath, row.packagePath);
    EXPECT_EQ(outcome_.launched->rollback, !row.rollbackTo.empty());
    EXPECT_EQ(outcome_.launched->installedVersion, row.installed);
    // An ordinary update hands over no target, recorded as an empty string, even when a prefix is
    // set; only the rollback row expects "10".
    EXPECT_EQ(launchedRollbackTo_, std::vector<std::wstring>({row.rollbackTo}));
  }
}

}  // namespace
