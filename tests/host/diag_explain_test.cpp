// The companion's explanation of the next cycle, for each outcome of the cycle, against
// a server, a registry, a clock and file digests in memory: it changes nothing, and the
// real cycle run afterwards in the same setup does what it said.
#include "tools/diag/explain.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "tools/diag/diag_text.h"
#include "common/player_keys.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_digester.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"

namespace {

constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kNow = 134000000000000000ull;
const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";
const std::wstring kCurrentMajor = kSau + L"currentmajor.xml";
const std::wstring kVersion11 = kSau + L"11/xml/version.xml";
const std::wstring kPatch11 = kSau + L"11/xml/patch.xml";
const std::string kDigest(64, 'd');

struct Row {
  const char* name;
  bool silent = true;
  bool disabled = false;
  uint64_t lastCheck = 0;
  std::optional<uint32_t> attempts;
  const wchar_t* pluginVersion = L"11.1.0.0";
  bool serverDown = false;
  bool patchOffer = false;
  Explain::Outcome outcome;
};

class DiagExplainTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    const Row& row = GetParam();
    settings_.silentAutoUpdateEnabled = row.silent;
    settings_.autoUpdateDisabled = row.disabled;
    server_.Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_.Put(kVersion11,
                "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                "<SAUConfig checkFrequency=\"2\"/></version>");
    server_.Put(kPatch11, row.patchOffer ? "<patch><Plugin hash32=\"" + kDigest + "\" hash64=\"" + kDigest +
                                               "\" path=\"p7\"/></patch>"
                                         : std::string("<patch/>"));
    digests_.Put(L"C:\\player.dll", kDigest);
    if (row.serverDown) server_.Fail(FakeHttp::Step::Send, FakeHttp::kCannotConnect);
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", row.pluginVersion);
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\player.dll");
    registry_.SetQword(kStateKey, L"LastUpdateCheck", row.lastCheck);
    if (row.attempts) registry_.SetDword(kStateKey, L"UpdateAttempts", *row.attempts);
  }

  UpdateCycle::Platform RealCyclePlatform() {
    return {server_, registry_, clock_, digests_,
            [this](const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) {
              launched_.push_back({record.type, record.patchMatched});
              control.installerStarting();
              return true;
            },
            [this](int mode) {
              modes_.push_back(mode);
              return true;
            },
            [] { return 0u; }};
  }

  ServiceSettings settings_;
  FakeHttp server_;
  FakeRegistry registry_;
  FakeClock clock_{kNow};
  FakeDigester digests_;
  std::vector<std::pair<PlayerType, bool>> launched_;
  std::vector<int> modes_;
};

TEST_P(DiagExplainTest, ExplainsWithoutChangesWhatTheCycleThenDoes) {
  const Row& row = GetParam();
  const auto lastCheck = registry_.Number(kStateKey, L"LastUpdateCheck");
  const auto attempts = registry_.Number(kStateKey, L"UpdateAttempts");

  Explain::Explanation explanation;
  {
    LogCapture outer;  // the explanation's own capture must not leak into another observer
    explanation = Explain::Run(settings_, RealCyclePlatform());
    EXPECT_TRUE(outer.Messages().empty());
  }
  EXPECT_EQ(explanation.outcome, row.outcome);
  EXPECT_EQ(registry_.Calls(FakeRegistry::Call::SetValue), 0);
  EXPECT_EQ(registry_.Calls(FakeRegistry::Call::CreateKey), 0);
  EXPECT_EQ(registry_.Calls(FakeRegistry::Call::DeleteValue), 0);
  EXPECT_EQ(registry_.Number(kStateKey, L"LastUpdateCheck"), lastCheck);
  EXPECT_EQ(registry_.Number(kStateKey, L"UpdateAttempts"), attempts);
  EXPECT_TRUE(launched_.empty());
  EXPECT_TRUE(modes_.empty());

  const size_t requestsOfExplanation = server_.Requests().size();
  EXPECT_EQ(explanation.requests.size(), requestsOfExplanation);
  LogCapture capture;
  UpdateCycle::Run(settings_, RealCyclePlatform());
  EXPECT_EQ(capture.Entries(), explanation.entries);
  EXPECT_EQ(server_.Requests().size(), 2 * requestsOfExplanation);
  if (explanation.launch) {
    ASSERT_EQ(launched_.size(), 1u);
    EXPECT_EQ(launched_[0].first, explanation.launch->type);
    EXPECT_EQ(launched_[0].second, explanation.launch->patch);
  } else {
    EXPECT_TRUE(launched_.empty());
  }
  EXPECT_EQ(modes_.empty(), !explanation.modeSwitchedTo);
  // What the explanation says would be written is what the cycle wrote.
  for (const Explain::RefusedWrite& write : explanation.refusedWrites) {
    if (write.value.empty() || write.value[0] == L'-') continue;
    const std::optional<FakeRegistry::Value> stored = registry_.Get(write.path, write.value);
    ASSERT_TRUE(stored) << DiagText::Utf8(write.value);
    if (write.value != L"LastUpdateCheck") {
      EXPECT_EQ(stored->bytes, write.bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DiagExplainTest,
    ::testing::Values(Row{"NotifyMode", false, false, 0, {}, L"11.1.0.0", false, false, Explain::Outcome::ModeNotSilent},
                      Row{"Disabled", true, true, 0, {}, L"11.1.0.0", false, false, Explain::Outcome::ModeNotSilent},
                      Row{"NotDue", true, false, kNow - kDay / 2, {}, L"11.1.0.0", false, false, Explain::Outcome::NotDue},
                      Row{"ServerDown", true, false, 0, {}, L"11.1.0.0", true, false,
                          Explain::Outcome::CurrentMajorFailed},
                      Row{"Current", true, false, 0, {}, L"11.2.202.233", false, false,
                          Explain::Outcome::NothingToUpdate},
                      Row{"AttemptLimit", true, false, 0, 7u, L"11.1.0.0", false, false, Explain::Outcome::AttemptLimit},
                      Row{"FullInstaller", true, false, 0, 6u, L"11.1.0.0", false, false,
                          Explain::Outcome::InstallerWouldStart},
                      Row{"Patch", true, false, 0, {}, L"11.1.0.0", false, true, Explain::Outcome::InstallerWouldStart}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(DiagExplainReport, NamesTheVariantThePackageAndThePaths) {
  Explain::Explanation e;
  e.outcome = Explain::Outcome::InstallerWouldStart;
  e.launch = Explain::Launch{PlayerType::Plugin, true, L"/pub/p/install/patch/p7/patch_all_win_pl_sgn.z",
                             L"PluvoPlayerInstaller.exe -install -iv 11", L"11.2.202.233"};
  const Explain::LaunchPlaces places{L"dl.example", L"C:\\Temp\\", L"C:\\Windows\\PluvoPlayerInstaller.exe"};
  const std::wstring text = Explain::FormatText(e, places);
  EXPECT_NE(text.find(L"Update Plugin to 11.2.202.233 with the patch"), std::wstring::npos) << DiagText::Utf8(text);
  EXPECT_NE(text.find(L"http://dl.example/pub/p/install/patch/p7/patch_all_win_pl_sgn.z"), std::wstring::npos);
  EXPECT_NE(text.find(L"C:\\Windows\\PluvoPlayerInstaller.exe"), std::wstring::npos);
  const std::wstring json = Explain::FormatJson(e, places);
  EXPECT_NE(json.find(L"\"package\":\"patch\""), std::wstring::npos) << DiagText::Utf8(json);
  EXPECT_NE(json.find(L"\"tempFolder\":\"C:\\\\Temp\\\\\""), std::wstring::npos);
}

}  // namespace
