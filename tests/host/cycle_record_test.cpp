// The cycle record: what the service stores of each cycle's outcome for the companion,
// made from real cycles over the host fakes, its text read back, and what a reader
// refuses.
#include "update/cycle_record.h"

#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "common/player_keys.h"
#include "config/service_settings.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_cycle_actions.h"
#include "fakes/fake_digester.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "server/version_document.h"
#include "update/update_state.h"

namespace {

using UpdateCycle::Binding;
using UpdateCycle::Decision;
using UpdateCycle::ManifestVerdict;

constexpr uint64_t kNow = 134000000000000000ull;
const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";
const std::wstring kCurrentMajor = kSau + L"currentmajor.xml";
const std::wstring kVersion11 = kSau + L"11/xml/version.xml";
constexpr const wchar_t* kHeldBackGuid = L"3f2504e0-4f89-11d3-9a0c-0305e82c3301";  // Plugin 11.2.202.233: 88

enum class Launch { Starts, RefusedBeforeTheProcess, ProcessNotCreated };

struct Row {
  const char* name;
  const wchar_t* installed;  // the Plugin's version
  const char* rollout;       // the Plugin offer's rollout attribute, or nullptr
  bool serverDown;
  bool versionMissing;   // the version document answers 404
  bool noPluginElement;  // the version document offers other variants only
  Launch launch;
  uint32_t launchError;
  Decision decision;
  // What the record says beyond the decision.
  bool exchange;  // an exchange is named
  bool uncompared;
  bool heldBack;
  bool installerStarting;
};

class CycleRecordOf : public ::testing::TestWithParam<Row> {
 protected:
  UpdateCycle::Outcome RunCycle() {
    const Row& row = GetParam();
    ServiceSettings settings;
    settings.silentAutoUpdateEnabled = true;
    settings.documentHost = L"docs.example.test";
    server_.Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_.Put(kVersion11,
                std::string("<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"") +
                    (row.rollout ? std::string(" rollout=\"") + row.rollout + "\"" : "") +
                    "/><SAUConfig checkFrequency=\"2\"/></version>");
    server_.Put(kSau + L"11/xml/patch.xml", "<patch/>");
    if (row.versionMissing) server_.Remove(kVersion11);
    if (row.noPluginElement)
      server_.Put(kVersion11,
                  "<version><Pepper major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                  "<SAUConfig checkFrequency=\"2\"/></version>");
    if (row.serverDown) server_.Fail(FakeHttp::Step::Send, FakeHttp::kCannotConnect);
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", row.installed);
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\player.dll");
    registry_.SetString(L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", kHeldBackGuid, RegistryView::Bits64);
    const FakeCycleActions actions{[&row](const PlayerUpdate&, const InstallerLaunch::LaunchControl& control) {
                                     if (row.launch == Launch::RefusedBeforeTheProcess) return false;
                                     control.installerStarting();
                                     return row.launch == Launch::Starts;
                                   },
                                   nullptr, [&row] { return row.launchError; }, nullptr};
    const UpdateCycle::Platform platform{{server_, registry_, clock_, digests_}, actions};
    LogCapture capture;
    return UpdateCycle::Run(settings, platform);
  }

  FakeHttp server_;
  FakeRegistry registry_;
  FakeClock clock_{kNow};
  FakeDigester digests_;
};

TEST_P(CycleRecordOf, SaysHowTheCycleEndedAndReadsBackAsWritten) {
  const Row& row = GetParam();
  const UpdateCycle::Outcome outcome = RunCycle();
  const CycleRecord::Record record = CycleRecord::Of(outcome, kNow);
  EXPECT_EQ(record.startedAt, kNow);
  EXPECT_EQ(record.decision, row.decision);
  EXPECT_EQ(record.exchange.has_value(), row.exchange);
  EXPECT_EQ(record.uncompared.has_value(), row.uncompared);
  EXPECT_EQ(record.heldBack.has_value(), row.heldBack);
  EXPECT_EQ(record.launched && record.launched->installerStarting, row.installerStarting);
  if (row.serverDown) {
    EXPECT_EQ(record.manifest.verdict, ManifestVerdict::Unavailable);
    EXPECT_EQ(record.manifest.error, FakeHttp::kCannotConnect);
    EXPECT_EQ(record.manifest.httpStatus, 0u);
    // The manifest's request, the first, found the host unreachable.
    EXPECT_EQ(record.exchange->path, L"/pub/pluvoplayer/update/current/sau/manifest.p7m");
    EXPECT_FALSE(record.exchange->responded);
    EXPECT_EQ(record.exchange->error, FakeHttp::kCannotConnect);
  }
  if (row.versionMissing) {
    // The 404 page arrived, and the reader refused it for the installed Plugin.
    EXPECT_EQ(record.uncompared, PlayerType::Plugin);
    EXPECT_EQ(record.uncomparedFault, VersionDocument::kLogNoVersionElement);  // the fake's 404 page
    EXPECT_EQ(record.exchange->path, kVersion11);
    EXPECT_EQ(record.exchange->host, L"docs.example.test");
    EXPECT_TRUE(record.exchange->responded);
    EXPECT_EQ(record.exchange->error, 0u);
    EXPECT_EQ(record.exchange->binding, Binding::Unchecked);
  }
  if (row.heldBack) {
    EXPECT_EQ(record.heldBack->type, PlayerType::Plugin);
    EXPECT_EQ(record.heldBack->offered, L"11.2.202.233");
    EXPECT_EQ(record.heldBack->number, 88u);
    EXPECT_EQ(record.heldBack->percent, 50u);
  }
  if (record.launched) {
    EXPECT_EQ(record.launched->type, PlayerType::Plugin);
    EXPECT_EQ(record.launched->error, row.launch == Launch::Starts ? 0u : row.launchError);
    EXPECT_EQ(record.launchedOffer, L"11.2.202.233");
  }

  const std::wstring text = CycleRecord::Format(record);
  for (wchar_t c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<unsigned>(c);
  EXPECT_EQ(CycleRecord::Parse(text), record) << std::string(text.begin(), text.end());
  ASSERT_TRUE(CycleRecord::Store(record, registry_));
  EXPECT_EQ(CycleRecord::Read(registry_), record);
}

INSTANTIATE_TEST_SUITE_P(
    Cycles, CycleRecordOf,
    ::testing::Values(Row{"ServerUnreachable", L"11.1.0.0", nullptr, true, false, false, Launch::Starts, 0,
                          Decision::ManifestRefused, true, false, false, false},
                      Row{"VersionDocumentMissing", L"11.1.0.0", nullptr, false, true, false, Launch::Starts, 0,
                          Decision::NothingToUpdate, true, true, false, false},
                      Row{"NothingToUpdate", L"11.2.202.233", nullptr, false, false, false, Launch::Starts, 0,
                          Decision::NothingToUpdate, false, false, false, false},
                      Row{"HeldBackByARollout", L"11.1.0.0", "50", false, false, false, Launch::Starts, 0,
                          Decision::NothingToUpdate, false, false, true, false},
                      // A document without the installed variant's element offers it nothing: it is no
                      // failure to compare.
                      Row{"VersionDocumentWithoutThePlugin", L"11.1.0.0", nullptr, false, false, true, Launch::Starts,
                          0, Decision::NothingToUpdate, false, false, false, false},
                      // A current variant is not held back, whatever the rollout.
                      Row{"CurrentInARollout", L"11.2.202.233", "50", false, false, false, Launch::Starts, 0,
                          Decision::NothingToUpdate, false, false, false, false},
                      Row{"InstallerStarted", L"11.1.0.0", nullptr, false, false, false, Launch::Starts, 0,
                          Decision::InstallerStarted, false, false, false, true},
                      Row{"PackageRefused", L"11.1.0.0", nullptr, false, false, false, Launch::RefusedBeforeTheProcess,
                          0x8009310B, Decision::InstallerFailed, false, false, false, false},
                      Row{"InstallerNotStarted", L"11.1.0.0", nullptr, false, false, false, Launch::ProcessNotCreated,
                          193, Decision::InstallerFailed, false, false, false, true}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// Every field set, texts with what must be escaped.
CycleRecord::Record Full() {
  CycleRecord::Record r;
  r.startedAt = UINT64_MAX;
  r.decision = Decision::InstallerFailed;
  r.manifest.verdict = ManifestVerdict::Expired;
  r.manifest.error = UINT32_MAX;
  r.manifest.httpStatus = 200;
  r.manifest.serial = 1767312000;
  r.manifest.expires = INT64_MIN;
  r.manifest.highestAccepted = 41;
  r.manifest.required = true;
  r.manifestBytes = 1234;
  r.exchange = CycleRecord::Exchange{L"h\xE9st \x1B[2J", L"/a b/%41=\x263A", true, 12152, 7, Binding::Mismatch, 1457};
  r.uncompared = PlayerType::Pepper;
  r.launched = UpdateCycle::Launched{PlayerType::ActiveX, true, L"/p?q", L"11.2\n", 193, true, L"11.2.202.233", true};
  r.launchedOffer = L"11.2.0.0";
  r.heldBack = CycleRecord::HeldBack{PlayerType::Plugin, L"11.2.202.233", std::nullopt, 0};
  r.targetHeld = CycleRecord::TargetHeld{PlayerType::Pepper, true, L"11.2", L"11.2.202.233"};
  r.modeWritten = -1;
  return r;
}

TEST(CycleRecordText, EveryFieldAndEscapedTextsReadBack) {
  const CycleRecord::Record full = Full();
  const std::wstring text = CycleRecord::Format(full);
  EXPECT_EQ(text.find(L' ', text.find(L"xhost=")), text.find(L" xpath=")) << "a blank in a text is escaped";
  EXPECT_NE(text.find(L"xhost=h%E9st%20%1B%5B2J "), std::wstring::npos);
  EXPECT_NE(text.find(L"xpath=/a%20b/%2541%3D%u263A "), std::wstring::npos);
  EXPECT_NE(text.find(L"hnumber=none"), std::wstring::npos);
  EXPECT_EQ(CycleRecord::Parse(text), full);
  EXPECT_EQ(CycleRecord::Parse(L"v=1 started=0 decision=not-due manifest=not-asked")->decision, Decision::NotDue);
}

// The current-major document's rejection is kept with its reader's code; a record written
// before the code was kept reads as one whose code is unknown.
TEST(CycleRecordText, TheCurrentMajorDocumentsFaultIsKeptAndOldRecordsStillRead) {
  const std::wstring exchange = L" xhost=docs xpath=/c xresponded=1 xerror=0 xbytes=9 xbinding=unchecked";
  const std::wstring base = L"v=1 started=5 decision=current-major-failed manifest=not-asked" + exchange;
  const std::optional<CycleRecord::Record> old = CycleRecord::Parse(base);
  ASSERT_TRUE(old && old->exchange);
  EXPECT_EQ(old->exchange->fault, 0);
  const std::optional<CycleRecord::Record> kept = CycleRecord::Parse(base + L" xfault=1464");
  ASSERT_TRUE(kept && kept->exchange);
  EXPECT_EQ(kept->exchange->fault, 1464);
  EXPECT_EQ(CycleRecord::Format(*kept), base + L" xfault=1464");
  EXPECT_EQ(CycleRecord::Format(*old), base) << "an unknown fault is not written";
  for (const std::wstring& refused :
       {std::wstring(L"v=1 started=5 decision=current-major-failed manifest=not-asked xfault=1464"),
        base + L" xfault=0", base + L" xfault=x"})
    EXPECT_FALSE(CycleRecord::Parse(refused)) << std::string(refused.begin(), refused.end());
}

TEST(CycleRecordText, FieldsOfALaterVersionAreSkipped) {
  const std::optional<CycleRecord::Record> r =
      CycleRecord::Parse(L"v=1 started=5 decision=nothing-to-update manifest=not-asked later=some%20thing");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->startedAt, 5u);
}

TEST(CycleRecordText, RefusesWhatItDoesNotWrite) {
  const std::wstring base = L"v=1 started=5 decision=nothing-to-update manifest=not-asked";
  const struct {
    const char* name;
    std::wstring text;
  } rows[] = {
      {"empty", L""},
      {"no version", L"started=5 decision=nothing-to-update manifest=not-asked"},
      {"another version", L"v=2 started=5 decision=nothing-to-update manifest=not-asked"},
      {"version not first", L"started=5 v=1 decision=nothing-to-update manifest=not-asked"},
      {"no start", L"v=1 decision=nothing-to-update manifest=not-asked"},
      {"unknown decision", L"v=1 started=5 decision=updated manifest=not-asked"},
      {"field twice", base + L" started=6"},
      {"two blanks", L"v=1  started=5 decision=nothing-to-update manifest=not-asked"},
      {"trailing blank", base + L" "},
      {"empty value", base + L" mode="},
      {"upper-case name", base + L" Mode=1"},
      {"leading zero", L"v=1 started=05 decision=nothing-to-update manifest=not-asked"},
      {"past 64 bits", L"v=1 started=18446744073709551616 decision=nothing-to-update manifest=not-asked"},
      {"minus zero", base + L" mode=-0"},
      {"manifest fields without a verdict", base + L" merror=0 mstatus=0 mserial=0 mexpires=0 mhighest=0 "
                                                   L"mrequired=0 mbytes=0"},
      {"a verdict without its fields", L"v=1 started=5 decision=nothing-to-update manifest=absent"},
      {"part of a group", base + L" hvariant=Plugin hoffered=1 hpercent=50"},
      {"part of the target group", base + L" tvariant=Plugin tabove=0 tprefix=11"},
      {"rollback without a launch", base + L" lrollback=1"},
      {"unknown variant", base + L" uncompared=Flash"},
      {"flag other than 0 or 1", base + L" lvariant=Plugin lpatch=2 lpath=/p lversion=1 lerror=0 lstarting=0 loffer="},
      {"lower-case escape", base + L" xhost=a%1b xpath=/ xresponded=1 xerror=0 xbytes=0 xbinding=unchecked"},
      {"escaped safe character", base + L" xhost=%41 xpath=/ xresponded=1 xerror=0 xbytes=0 xbinding=unchecked"},
      {"cut escape", base + L" xhost=a%1 xpath=/ xresponded=1 xerror=0 xbytes=0 xbinding=unchecked"},
      {"raw control", base + L" xhost=a\x1B xpath=/ xresponded=1 xerror=0 xbytes=0 xbinding=unchecked"},
      {"too long", base + L" later=" + std::wstring(CycleRecord::kMaxTextLength, L'a')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(CycleRecord::Parse(row.text));
  }
}

TEST(CycleRecordStore, WhatCannotBeReadBackIsNotStoredAndTheFailureIsLogged) {
  FakeRegistry registry;
  CycleRecord::Record r = Full();
  r.exchange->host = std::wstring(CycleRecord::kMaxTextLength, L' ');  // each blank takes three characters
  LogCapture capture;
  EXPECT_FALSE(CycleRecord::Store(r, registry));
  EXPECT_EQ(capture.Messages(), std::vector<std::wstring>({L"1460 206"}));
  EXPECT_FALSE(CycleRecord::Read(registry));

  registry.Fail(FakeRegistry::Call::SetValue, 5);
  EXPECT_FALSE(CycleRecord::Store(Full(), registry));
  EXPECT_EQ(capture.Messages().back(), L"1460 5");
}

TEST(CycleRecordStore, AValueThatIsNoRecordReadsAsNone) {
  FakeRegistry registry;
  EXPECT_FALSE(CycleRecord::Read(registry));
  registry.SetString(kStateKey, CycleRecord::kValueName, L"installer-started");
  EXPECT_FALSE(CycleRecord::Read(registry));
  registry.SetDword(kStateKey, CycleRecord::kValueName, 1);
  EXPECT_FALSE(CycleRecord::Read(registry));
  // Beside the schedule, in the same key.
  ASSERT_TRUE(CycleRecord::Store(Full(), registry));
  EXPECT_TRUE(registry.Get(UpdateState::kKeyPath, CycleRecord::kValueName));
}

}  // namespace

namespace {

// A rejected current-major document: the record names its exchange with the code the
// reader refused it with, from the cycle's reading.
TEST(CycleRecordOfOutcome, ARejectedCurrentMajorDocumentKeepsItsReadersCode) {
  UpdateCycle::Outcome outcome;
  outcome.decision = Decision::CurrentMajorFailed;
  outcome.checkDue = true;
  outcome.manifest.verdict = ManifestVerdict::Absent;
  UpdateCycle::DocumentRequest manifest, currentMajor;
  manifest.host = currentMajor.host = L"docs.example.test";
  manifest.path = kSau + L"manifest.p7m";
  manifest.responded = currentMajor.responded = true;
  currentMajor.path = kCurrentMajor;
  currentMajor.bodyBytes = 10;
  outcome.documents = {manifest, currentMajor};
  outcome.readings = {{kCurrentMajor, std::nullopt, {DocumentVerdict::Kind::Rejected, 1464, 0}}};
  const CycleRecord::Record record = CycleRecord::Of(outcome, kNow);
  ASSERT_TRUE(record.exchange);
  EXPECT_EQ(record.exchange->path, kCurrentMajor);
  EXPECT_EQ(record.exchange->fault, 1464);
  EXPECT_EQ(CycleRecord::Parse(CycleRecord::Format(record)), record);
  // Without a reading (no body arrived) no code is known.
  outcome.readings.clear();
  EXPECT_EQ(CycleRecord::Of(outcome, kNow).exchange->fault, 0);
}

}  // namespace
