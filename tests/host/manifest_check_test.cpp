// The cycle's first step against a server in memory: the tree's signed manifest, when
// it is needed, each way it can be refused (with its entry and the schedule moving on
// as after a failed document), the highest serial kept, and every document held
// against an accepted manifest. The signature itself is the fake actions' stand-in
// (the real check runs under Wine); everything else is the service's own code.
#include "update/manifest_check.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/log_capture.h"
#include "common/player_keys.h"
#include "config/service_settings.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_cycle_actions.h"
#include "fakes/fake_digester.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "security/tree_manifest.h"

namespace {

using Messages = std::vector<std::wstring>;
using UpdateCycle::Binding;
using UpdateCycle::Decision;
using UpdateCycle::ManifestVerdict;

// Counted in 100-nanosecond steps from 1601: 134000000000000000 / 10000000 = 13400000000 seconds,
// less the 11644473600 between 1601 and 1970, gives kNowSeconds. The two must change together,
// since expiry times are set from one and the clock from the other.
constexpr uint64_t kNow = 134000000000000000ull;  // 2025-08-18T14:13:20Z
constexpr int64_t kNowSeconds = 1755526400;
const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";
const std::wstring kManifest = kSau + L"manifest.p7m";
const std::wstring kCurrentMajor = kSau + L"currentmajor.xml";
const std::wstring kVersion11 = kSau + L"11/xml/version.xml";
const std::wstring kPatch11 = kSau + L"11/xml/patch.xml";
const std::wstring kPackage = kSau + L"11/install/install_all_win_pl_sgn.z";

// Narrows character by character, which holds for ASCII paths such as those above; the manifest's
// entries are keyed by narrow strings.
std::string Ascii(const std::wstring& path) { return std::string(path.begin(), path.end()); }

bool Contains(const Messages& log, const std::wstring& message) {
  return std::find(log.begin(), log.end(), message) != log.end();
}

// Holds the fake machine and server, and what the last Run left behind. A test adjusts contents_,
// calls Publish if a manifest is to be there, then Run, and reads outcome_, log_ and the registry.
class ManifestCheckTest : public ::testing::Test {
 public:
  // The table tests also call this by hand for each row, after replacing the fakes, so it must set
  // up everything a cycle needs by itself. It publishes no manifest.
  void SetUp() override {
    settings_.silentAutoUpdateEnabled = true;
    Serve(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    Serve(kVersion11,
          "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
          "<SAUConfig checkFrequency=\"2\"/></version>");
    Serve(kPatch11, "<patch/>");
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", L"11.1.0.0");
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\player.dll");
    contents_.serial = 500;
    contents_.expires = kNowSeconds + 7 * 86400;
    // Listed but not served: the launch callback in Run fetches nothing, so size and hash need not
    // describe a real package.
    contents_.files[Ascii(kPackage)] = {4096, Sha256::Of("package")};
  }

  // Serves a document and lists it in the manifest to come.
  void Serve(const std::wstring& path, const std::string& body) {
    // A later server_.Put on the same path changes the body but not its entry, which is how a test
    // makes a document differ from the manifest.
    server_.Put(path, body);
    contents_.files[Ascii(path)] = {body.size(), Sha256::Of(body)};
  }
  // Formats contents_ as it stands now; a change made afterwards reaches the server with the next
  // Publish.
  void Publish() { server_.Put(kManifest, FakeCycleActions::Signed(TreeManifest::Format(contents_))); }

  // Runs one whole cycle and replaces outcome_ and log_. launched_ keeps growing, so a test that
  // runs several rows clears it itself.
  void Run() {
    const FakeCycleActions actions{
        [this](const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) {
          launched_.push_back(record.type);
          // Keeps the serial the launch was handed, or nothing if the cycle went on without a
          // manifest.
          launchManifest_ = control.manifest ? std::optional<uint64_t>(control.manifest->serial) : std::nullopt;
          control.installerStarting();
          return true;
        },
        nullptr, [] { return 0u; }, nullptr};
    UpdateCycle::Platform platform{{server_, registry_, clock_, digests_}, actions};
    // Made before the cycle so that its messages are caught, and local so that log_ holds this
    // run's alone.
    LogCapture capture;
    outcome_ = UpdateCycle::Run(settings_, platform);
    log_ = capture.Messages();
  }

  std::optional<uint64_t> State(const wchar_t* name) const { return registry_.Number(kStateKey, name); }

  // Refused: only the manifest was asked for, nothing launched, the schedule moved on by a day.
  void ExpectRefused(ManifestVerdict verdict, const std::wstring& entry) {
    EXPECT_EQ(outcome_.manifest.verdict, verdict);
    EXPECT_EQ(outcome_.decision, Decision::ManifestRefused);
    EXPECT_TRUE(Contains(log_, entry)) << testing::PrintToString(log_);
    // The whole request list is compared, so the server must be fresh for each refusal; a second
    // path would mean a document was read after the manifest was turned down.
    EXPECT_EQ(server_.RequestedPaths(), std::vector<std::wstring>{kManifest});
    EXPECT_TRUE(launched_.empty());
    EXPECT_EQ(State(L"LastUpdateCheck"), kNow);
    // One day, not the 2 that version.xml asks for, because that document was never fetched.
    EXPECT_EQ(State(L"CheckFrequency"), 1u);
    EXPECT_EQ(State(L"UpdateAttempts"), std::nullopt);
  }

  ServiceSettings settings_;
  FakeHttp server_;
  FakeRegistry registry_;
  // Stands still between runs, so times stored by a cycle compare equal to kNow.
  FakeClock clock_{kNow};
  FakeDigester digests_;
  TreeManifest::Contents contents_;
  std::vector<PlayerType> launched_;
  std::optional<uint64_t> launchManifest_;
  Messages log_;
  UpdateCycle::Outcome outcome_;
};

TEST_F(ManifestCheckTest, WithoutOneAndNoneRequiredTheTreeIsReadAsBefore) {
  Run();
  EXPECT_EQ(outcome_.manifest.verdict, ManifestVerdict::Absent);
  EXPECT_FALSE(outcome_.manifest.required);
  EXPECT_EQ(outcome_.manifest.httpStatus, 404u);
  EXPECT_EQ(outcome_.decision, Decision::InstallerStarted);
  EXPECT_EQ(log_.at(1), L"1636");
  EXPECT_EQ(server_.RequestedPaths(), (std::vector<std::wstring>{kManifest, kCurrentMajor, kVersion11, kPatch11}));
  EXPECT_EQ(outcome_.documents.at(1).binding, Binding::Unchecked);
  EXPECT_EQ(launchManifest_, std::nullopt);
  // With no serial stored, the next cycle may again do without a manifest; a stored one would turn
  // the same 404 into Missing.
  EXPECT_EQ(State(L"ManifestSerial"), std::nullopt);
}

TEST_F(ManifestCheckTest, AnAcceptedManifestBindsEveryDocumentAndThePackage) {
  Publish();
  Run();
  EXPECT_EQ(outcome_.manifest.verdict, ManifestVerdict::Accepted);
  EXPECT_EQ(outcome_.manifest.serial, 500u);
  EXPECT_EQ(outcome_.decision, Decision::InstallerStarted);
  // The serial, then the expiry: 1755526400 + 7 * 86400 = 1756131200, a week after kNow to the
  // second.
  EXPECT_TRUE(Contains(log_, L"1635 500 2025-08-25T14:13:20Z")) << testing::PrintToString(log_);
  ASSERT_EQ(outcome_.documents.size(), 4u);
  EXPECT_EQ(outcome_.documents[0].binding, Binding::Unchecked);  // the manifest itself
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(outcome_.documents[i].binding, Binding::Matched) << i;
  EXPECT_EQ(launchManifest_, 500u);
  EXPECT_EQ(State(L"ManifestSerial"), 500u);
}

TEST_F(ManifestCheckTest, EachWayAManifestIsRefused) {
  const struct Row {
    const char* name;
    // Run after SetUp has filled the fakes, so a row states just its difference. A row that
    // neither calls Publish nor puts a body itself leaves the manifest's path answering 404.
    std::function<void(ManifestCheckTest&)> arrange;
    ManifestVerdict verdict;
    std::wstring entry;
  } rows[] = {
      {"required by the build, none published", [](ManifestCheckTest& t) { t.settings_.manifestRequired = true; },
       ManifestVerdict::Missing, L"1323 0"},
      {"one was accepted before, none published",
       [](ManifestCheckTest& t) { t.registry_.SetQword(kStateKey, L"ManifestSerial", 400); }, ManifestVerdict::Missing,
       L"1323 400"},
      {"a stored serial of the wrong size still counts",
       [](ManifestCheckTest& t) { t.registry_.SetDword(kStateKey, L"ManifestSerial", 1); }, ManifestVerdict::Missing,
       L"1323 0"},
      {"an error status", [](ManifestCheckTest& t) { t.server_.PutStatus(kManifest, 500, "oops"); },
       ManifestVerdict::Unavailable, L"1321 500"},
      {"no response", [](ManifestCheckTest& t) { t.server_.Fail(FakeHttp::Step::Send, FakeHttp::kCannotConnect); },
       ManifestVerdict::Unavailable, L"1320 12029"},
      {"the body cut short",
       [](ManifestCheckTest& t) {
         // The manifest has to be there for the failure to strike while its body is being read.
         t.Publish();
         t.server_.Fail(FakeHttp::Step::ReadData, 12002);
       },
       ManifestVerdict::Unavailable, L"1320 12002"},
      {"past the size limit",
       [](ManifestCheckTest& t) { t.server_.Put(kManifest, std::string(TreeManifest::kMaxSignedBytes + 1, 'x')); },
       ManifestVerdict::Unavailable, L"1322 16777216"},
      {"not signed", [](ManifestCheckTest& t) { t.server_.Put(kManifest, TreeManifest::Format(t.contents_)); },
       ManifestVerdict::BadSignature, L"1324 -2146869232"},
      {"not a manifest", [](ManifestCheckTest& t) { t.server_.Put(kManifest, FakeCycleActions::Signed("<html/>")); },
       ManifestVerdict::Malformed, L"1325 line 1: does not end with a line feed"},
      {"expired beyond the skew",
       [](ManifestCheckTest& t) {
         // One second past the 300 allowed: 14:13:20 less 5:01 is the 14:08:19 in the entry,
         // followed by the current time.
         t.contents_.expires = kNowSeconds - 301;
         t.Publish();
       },
       ManifestVerdict::Expired, L"1326 2025-08-18T14:08:19Z 2025-08-18T14:13:20Z"},
      {"older than one accepted",
       [](ManifestCheckTest& t) {
         // One above the 500 on offer; the entry gives the offered serial first, then the stored
         // one.
         t.registry_.SetQword(kStateKey, L"ManifestSerial", 501);
         t.Publish();
       },
       ManifestVerdict::RolledBack, L"1327 500 501"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManifestCheckTest& t = *this;
    t.server_ = FakeHttp();
    t.registry_ = FakeRegistry();
    // SetUp does not touch this flag, so the first row's true would otherwise carry over into the
    // rest.
    t.settings_.manifestRequired = false;
    t.launched_.clear();
    t.SetUp();
    row.arrange(t);
    // Read after arrange, as some rows store a serial of their own; a refusal must leave whatever
    // was there.
    const std::optional<uint64_t> serialBefore = State(L"ManifestSerial");
    Run();
    ExpectRefused(row.verdict, row.entry);
    EXPECT_EQ(State(L"ManifestSerial"), serialBefore);
  }
}

TEST_F(ManifestCheckTest, TheHighestSerialIsKeptAndAnExpiredListWithinTheSkewStillCounts) {
  // Exactly 300 seconds past expiry is still accepted, where 301 is refused in the table above.
  contents_.expires = kNowSeconds - 300;
  Publish();
  // Equal to the serial offered: the same manifest may come again, and just a lower one counts as
  // rolled back.
  registry_.SetQword(kStateKey, L"ManifestSerial", 500);
  Run();
  EXPECT_EQ(outcome_.manifest.verdict, ManifestVerdict::Accepted);  // the same list again, at the skew's edge
  EXPECT_EQ(State(L"ManifestSerial"), 500u);

  contents_.serial = 9000;
  contents_.expires = kNowSeconds + 60;
  Publish();
  // Clears the time of the first check so that the second cycle is due although the clock has not
  // moved.
  registry_.SetQword(kStateKey, L"LastUpdateCheck", 0);
  Run();
  // The outcome reports the serial stored before this run, while the registry already holds the
  // new 9000.
  EXPECT_EQ(outcome_.manifest.highestAccepted, 500u);
  EXPECT_EQ(State(L"ManifestSerial"), 9000u);
}

TEST_F(ManifestCheckTest, ADocumentThatDiffersFromItsEntryIsNeverRead) {
  const struct Row {
    const char* name;
    std::function<void(ManifestCheckTest&)> change;
    Binding binding;
    std::wstring entry;
    Decision decision;
  } rows[] = {
      {"one byte of version.xml changed",
       [](ManifestCheckTest& t) {
         // 233 becomes 234, so the length stays as listed and the hash alone gives the change
         // away.
         t.server_.Put(kVersion11,
                       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"234\"/>"
                       "<SAUConfig checkFrequency=\"2\"/></version>");
       },
       Binding::Mismatch, L"1329 " + kVersion11, Decision::NothingToUpdate},
      {"version.xml padded past its size",
       [](ManifestCheckTest& t) {
         // The listed document followed by spaces: it would still parse the same, but its body
         // outgrows the size in its entry.
         t.server_.Put(kVersion11,
                       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                       "<SAUConfig checkFrequency=\"2\"/></version>" +
                           std::string(100000, ' '));
       },
       Binding::Mismatch, L"1329 " + kVersion11, Decision::NothingToUpdate},
      {"currentmajor.xml not listed", [](ManifestCheckTest& t) { t.contents_.files.erase(Ascii(kCurrentMajor)); },
       Binding::NotListed, L"1328 " + kCurrentMajor, Decision::CurrentMajorFailed},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ManifestCheckTest& t = *this;
    t.server_ = FakeHttp();
    t.registry_ = FakeRegistry();
    t.launched_.clear();
    t.contents_ = TreeManifest::Contents();
    t.SetUp();
    row.change(t);
    // Must follow the row's change, or the entry erased by the last row would still be in the
    // signed list.
    t.Publish();
    // Set on the new FakeHttp, after the old one was replaced. With version.xml listed at 114
    // bytes, pieces of 1000 keep the bytes read under the 2000 checked below, far from the 100114
    // served.
    t.server_.SetPieceSize(1000);
    Run();
    EXPECT_EQ(outcome_.manifest.verdict, ManifestVerdict::Accepted);
    EXPECT_EQ(outcome_.decision, row.decision);
    EXPECT_TRUE(Contains(log_, row.entry)) << testing::PrintToString(log_);
    EXPECT_TRUE(launched_.empty());
    const auto refused =
        std::find_if(outcome_.documents.begin(), outcome_.documents.end(),
                     [&row](const UpdateCycle::DocumentRequest& d) { return d.binding == row.binding; });
    ASSERT_NE(refused, outcome_.documents.end());
    // The entry is a code, a space and the path, so what follows the first space must name the
    // refused document.
    EXPECT_EQ(row.entry.substr(row.entry.find(L' ') + 1), refused->path);
    // Nothing past the listed size and one piece is read of a body that is too long.
    EXPECT_LE(refused->bodyBytes, 2000u);
    EXPECT_EQ(State(L"LastUpdateCheck"), kNow);
  }
}

TEST_F(ManifestCheckTest, APatchDocumentNotListedLeavesTheFullInstaller) {
  // Unlike currentmajor.xml, a missing patch entry does not end the cycle: the document is refused
  // and logged, and the launch goes ahead without a patch.
  contents_.files.erase(Ascii(kPatch11));
  Publish();
  Run();
  EXPECT_EQ(outcome_.decision, Decision::InstallerStarted);
  EXPECT_TRUE(Contains(log_, L"1328 " + kPatch11));
  ASSERT_TRUE(outcome_.launched);
  EXPECT_FALSE(outcome_.launched->patch);
}

}  // namespace
