// The companion's explanation of the tree's signed manifest, for each way the cycle can
// stand with it, against a server, a registry and a clock in memory: the standing in
// plain words, the reason, the JSON object, the documents the accepted list refused, and
// the real cycle run afterwards in the same setup deciding and logging the same. The
// signature is the fake actions' stand-in (FakeCycleActions::Signed; the crypt32 check
// runs under Wine in tests/win/diag_test.cpp); everything else is the program's own code.
#include <gtest/gtest.h>

#include "codes/log_codes.h"
#include "common/log_capture.h"
#include "common/player_keys.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_cycle_actions.h"
#include "fakes/fake_digester.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "platform/unicode.h"
#include "security/signature_verifier.h"
#include "security/tree_manifest.h"
#include "tools/diag/diag_text.h"
#include "tools/diag/explain.h"

namespace {

using UpdateCycle::ManifestVerdict;

constexpr uint64_t kNow = 134000000000000000ull;  // 2025-08-18T14:13:20Z
constexpr int64_t kNowSeconds = 1755526400;
const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";
const std::wstring kManifest = kSau + L"manifest.p7m";
const std::wstring kCurrentMajor = kSau + L"currentmajor.xml";
const std::wstring kVersion11 = kSau + L"11/xml/version.xml";
const std::wstring kPatch11 = kSau + L"11/xml/patch.xml";
const std::wstring kDocs = L"https://docs.test";
constexpr uint32_t kTimeout = 12002;

std::string Ascii(const std::wstring& path) { return std::string(path.begin(), path.end()); }

// The fake actions' signature scheme as a verifier the explanation takes.
const FakeCycleActions kSignatureScheme{nullptr, nullptr, nullptr, nullptr};
bool SchemeVerifies(const std::string& message, std::string& content, uint32_t& error) {
  return kSignatureScheme.VerifyManifest(message, content, error);
}
// A signer whose chain has a certificate out of its validity.
bool ChainExpired(const std::string&, std::string&, uint32_t& error) {
  error = SignatureVerifier::kErrorOutsideValidity;
  return false;
}

// The real cycle's actions with the same verifier: the launch is recorded and succeeds.
class VerifyingActions final : public UpdateCycle::Actions {
 public:
  explicit VerifyingActions(Explain::ManifestVerifier verify) : verify_(verify) {}
  bool LaunchInstaller(const PlayerUpdate&, const InstallerLaunch::LaunchControl& control) const override {
    control.installerStarting();
    return true;
  }
  bool SetAutoUpdateMode(int) const override { return true; }
  uint32_t LastError() const override { return 0; }
  void RemoveDownloadLeftovers(uint64_t) const override {}
  bool VerifyManifest(const std::string& message, std::string& content, uint32_t& error) const override {
    if (verify_) return verify_(message, content, error);
    error = Explain::kErrorNoManifestVerifier;
    return false;
  }

 private:
  Explain::ManifestVerifier verify_;
};

std::wstring Describe(uint32_t error) {
  switch (error) {
    case FakeHttp::kCannotConnect:
      return L"cannot connect";
    case kTimeout:
      return L"timed out";
    case FakeCycleActions::kBadSignature:
      return L"the digital signature did not verify";
    default:
      return L"";
  }
}

class ManifestExplainTest;

struct Row {
  const char* name;
  void (*arrange)(ManifestExplainTest&);
  Explain::ManifestVerifier verify;
  ManifestVerdict verdict;
  Explain::Outcome outcome;
  const wchar_t* reason;                  // the second line of the text
  const wchar_t* standing;                // after "Signed list (URL): "
  const wchar_t* json;                    // the "manifest" object
  const wchar_t* document = nullptr;      // a line of the Documents section, after the host
  const wchar_t* documentJson = nullptr;  // a part of that document's JSON
};

// "{rule}" in an expected text: the package check's words for the rule ChainExpired
// breaks (codes/log_codes.cpp), as the companion shows them.
std::wstring WithRule(const wchar_t* expected) {
  std::wstring text = expected;
  const std::wstring rule = LogCodes::PackageCheckError(SignatureVerifier::kErrorOutsideValidity);
  for (size_t at = text.find(L"{rule}"); at != std::wstring::npos; at = text.find(L"{rule}", at + rule.size()))
    text.replace(at, 6, rule);
  return text;
}

// gtest prints a row by its name.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class ManifestExplainTest : public ::testing::TestWithParam<Row> {
 public:
  void SetUp() override {
    savedDocumentHost_ = Settings().documentHost;
    Settings().documentHost = L"docs.test";
    settings_.documentHost = L"docs.test";
    settings_.silentAutoUpdateEnabled = true;
    Serve(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    Serve(kVersion11,
          "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
          "<SAUConfig checkFrequency=\"2\"/></version>");
    Serve(kPatch11, "<patch/>");
    // Up to date: an accepted or absent list leads to nothing to update.
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", L"11.2.202.233");
    registry_.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\player.dll");
    registry_.SetQword(kStateKey, L"LastUpdateCheck", 0);
    contents_.serial = 500;
    contents_.expires = kNowSeconds + 7 * 86400;  // 2025-08-25T14:13:20Z
  }
  void TearDown() override { Settings().documentHost = savedDocumentHost_; }

  void Serve(const std::wstring& path, const std::string& body) {
    server_.Put(path, body);
    contents_.files[Ascii(path)] = {body.size(), Sha256::Of(body)};
  }
  void Publish() { server_.Put(kManifest, FakeCycleActions::Signed(TreeManifest::Format(contents_))); }

  std::wstring savedDocumentHost_;
  ServiceSettings settings_;
  FakeHttp server_;
  FakeRegistry registry_;
  FakeClock clock_{kNow};
  FakeDigester digests_;
  TreeManifest::Contents contents_;
};

TEST_P(ManifestExplainTest, SaysHowTheCycleStandsWithTheSignedList) {
  const Row& row = GetParam();
  row.arrange(*this);
  const auto serialBefore = registry_.Get(kStateKey, L"ManifestSerial");

  const Explain::Explanation e =
      Explain::Run(settings_, {server_, registry_, clock_, digests_}, PlatformFacts{}, false, row.verify);
  EXPECT_EQ(e.manifest.verdict, row.verdict);
  EXPECT_EQ(e.outcome, row.outcome);
  EXPECT_EQ(Explain::ExitCode(e.outcome), row.outcome == Explain::Outcome::NothingToUpdate ? 0 : 1);
  EXPECT_EQ(registry_.Calls(FakeRegistry::Call::SetValue), 0);
  EXPECT_EQ(registry_.Get(kStateKey, L"ManifestSerial").has_value(), serialBefore.has_value());

  const Explain::LaunchPlaces places{L"dl.test", L"C:\\Temp\\", L"C:\\windows\\PluvoPlayerInstaller.exe"};
  const std::wstring manifestUrl = kDocs + kManifest;
  const std::wstring text = Explain::FormatText(e, places, Describe);
  EXPECT_EQ(text.rfind(L"Next update cycle: " + std::wstring(Explain::OutcomeName(row.outcome)) + L"\r\n" +
                           WithRule(row.reason) + L"\r\nSigned list (" + manifestUrl + L"): " + WithRule(row.standing) +
                           L"\r\n",
                       0),
            0u)
      << Unicode::Utf8FromUtf16(text);
  // The manifest has its own line, never one among the documents.
  EXPECT_EQ(text.find(L"  " + manifestUrl + L":"), std::wstring::npos) << Unicode::Utf8FromUtf16(text);
  const std::wstring json = Explain::FormatJson(e, places, Describe);
  EXPECT_NE(json.find(L",\"manifest\":" + WithRule(row.json) + L",\"requests\":[\"" + manifestUrl + L"\""),
            std::wstring::npos)
      << Unicode::Utf8FromUtf16(json);
  EXPECT_EQ(json.find(L"{\"url\":\"" + manifestUrl), std::wstring::npos) << Unicode::Utf8FromUtf16(json);
  if (row.document) {
    EXPECT_NE(text.find(L"  " + kDocs + row.document + L"\r\n"), std::wstring::npos) << Unicode::Utf8FromUtf16(text);
    EXPECT_NE(json.find(row.documentJson), std::wstring::npos) << Unicode::Utf8FromUtf16(json);
  }

  // The real cycle in the same setup decides and logs the same.
  const VerifyingActions actions(row.verify);
  LogCapture capture;
  const UpdateCycle::Outcome cycle = UpdateCycle::Run(settings_, {{server_, registry_, clock_, digests_}, actions});
  EXPECT_EQ(cycle.manifest.verdict, row.verdict);
  EXPECT_EQ(
      std::wstring(UpdateCycle::DecisionName(cycle.decision)),
      row.outcome == Explain::Outcome::DocumentUnavailable ? L"nothing-to-update" : Explain::OutcomeName(row.outcome));
  EXPECT_EQ(capture.Entries(), e.entries);
  if (row.verdict == ManifestVerdict::Accepted) {
    EXPECT_EQ(registry_.Number(kStateKey, L"ManifestSerial"), 500u);
  }
}

#define STANDING(verdict) L"{\"verdict\":\"" verdict L"\",\"standing\":\""
#define URL L"\",\"url\":\"https://docs.test/pub/pluvoplayer/update/current/sau/manifest.p7m\","
const wchar_t* const kUpToDate =
    L"No update: no installed variant is out of date (or may be updated silently); the schedule would move on.";

INSTANTIATE_TEST_SUITE_P(
    Verdicts, ManifestExplainTest,
    ::testing::Values(
        Row{"Accepted", [](ManifestExplainTest& t) { t.Publish(); }, SchemeVerifies, ManifestVerdict::Accepted,
            Explain::Outcome::NothingToUpdate, kUpToDate,
            L"the update server's signed list (serial 500, valid until 2025-08-25 14:13:20 UTC) was verified: every "
            L"document and the package are checked against it",
            STANDING(
                L"accepted") L"the update server's signed list (serial 500, valid until 2025-08-25 14:13:20 UTC) "
                             L"was verified: every document and the package are checked against "
                             L"i"
                             L"t" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                             L"\"serial\":500,"
                             L"\"expires\":\"2025-08-25T14:13:20Z\",\"httpStatus\":200,\"error\":null,\"fault\":null}",
            L"/pub/pluvoplayer/update/current/sau/11/xml/version.xml: fetched, 114 bytes",
            L"\"result\":\"fetched\",\"problem\":\"\",\"notes\":[],\"binding\":\"matched\"}"},
        Row{"Absent", [](ManifestExplainTest&) {}, SchemeVerifies, ManifestVerdict::Absent,
            Explain::Outcome::NothingToUpdate, kUpToDate,
            L"the update server publishes no signed list; the documents are trusted as far as TLS goes",
            STANDING(L"absent") L"the update server publishes no signed list; the documents are trusted as far as TLS "
                                L"goe"
                                L"s" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                                L"\"serial\":null,\"expires\":null,"
                                L"\"httpStatus\":404,\"error\":null,\"fault\":null}",
            L"/pub/pluvoplayer/update/current/sau/currentmajor.xml: fetched, 54 bytes", L"\"binding\":\"unchecked\"}"},
        Row{"MissingRequiredByTheBuild", [](ManifestExplainTest& t) { t.settings_.manifestRequired = true; },
            SchemeVerifies, ManifestVerdict::Missing, Explain::Outcome::ManifestRefused,
            L"No update: the server publishes no signed list and this program requires one; the next check would be "
            L"due in one day.",
            L"the server publishes no signed list and this program requires one",
            STANDING(L"missing") L"the server publishes no signed list and this program requires "
                                 L"on"
                                 L"e" URL L"\"required\":true,\"requiredByBuild\":true,\"highestAccepted\":null,"
                                 L"\"serial\":null,\"expires\":null,"
                                 L"\"httpStatus\":404,\"error\":null,\"fault\":null}"},
        Row{"MissingAfterOneWasAccepted",
            [](ManifestExplainTest& t) { t.registry_.SetQword(kStateKey, L"ManifestSerial", 42); }, SchemeVerifies,
            ManifestVerdict::Missing, Explain::Outcome::ManifestRefused,
            L"No update: the server publishes no signed list; one was accepted here before (serial 42), so a server "
            L"without one is refused; the next check would be due in one day.",
            L"the server publishes no signed list; one was accepted here before (serial 42), so a server without one "
            L"is refused",
            STANDING(L"missing") L"the server publishes no signed list; one was accepted here before (serial 42), so a "
                                 L"server without one is "
                                 L"refuse"
                                 L"d" URL L"\"required\":true,\"requiredByBuild\":false,\"highestAccepted\":42,"
                                 L"\"serial\":null,\"expires\":null,"
                                 L"\"httpStatus\":404,\"error\":null,\"fault\":null}"},
        Row{"SignatureFails",
            [](ManifestExplainTest& t) { t.server_.Put(kManifest, TreeManifest::Format(t.contents_)); }, SchemeVerifies,
            ManifestVerdict::BadSignature, Explain::Outcome::ManifestRefused,
            L"No update: the update server's signed list was refused: its signature did not pass the check: error "
            L"0x80096010 (TRUST_E_BAD_DIGEST): the digital signature did not verify; the next check would be due in "
            L"one day.",
            L"the update server's signed list was refused: its signature did not pass the check: error 0x80096010 "
            L"(TRUST_E_BAD_DIGEST): the digital signature did not verify",
            STANDING(L"bad-signature") L"the update server's signed list was refused: its signature did not pass the "
                                       L"check: error 0x80096010 (TRUST_E_BAD_DIGEST): the digital signature did not "
                                       L"verif"
                                       L"y" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":"
                                       L"null,\"serial\":null,\"expires\":null,"
                                       L"\"httpStatus\":200,\"error\":2148098064,\"fault\":null}"},
        // The package check's rule, in its own words.
        Row{"SignersChainExpired", [](ManifestExplainTest& t) { t.Publish(); }, ChainExpired,
            ManifestVerdict::BadSignature, Explain::Outcome::ManifestRefused,
            L"No update: the update server's signed list was refused: its signature did not pass the check: {rule}; "
            L"the next check would be due in one day.",
            L"the update server's signed list was refused: its signature did not pass the check: {rule}",
            STANDING(L"bad-signature") L"the update server's signed list was refused: its signature did not pass the "
                                       L"check: "
                                       L"{rule"
                                       L"}" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":"
                                       L"null,\"serial\":null,\"expires\":null,"
                                       L"\"httpStatus\":200,\"error\":2148204801,\"fault\":null}"},
        Row{"NoVerifier", [](ManifestExplainTest& t) { t.Publish(); }, nullptr, ManifestVerdict::BadSignature,
            Explain::Outcome::ManifestRefused,
            L"No update: the update server's signed list was refused: its signature did not pass the check: error "
            L"0x80090005 (NTE_BAD_DATA): this companion has no signature check; the next check would be due in one "
            L"day.",
            L"the update server's signed list was refused: its signature did not pass the check: error 0x80090005 "
            L"(NTE_BAD_DATA): this companion has no signature check",
            STANDING(L"bad-signature") L"the update server's signed list was refused: its signature did not pass the "
                                       L"check: error 0x80090005 (NTE_BAD_DATA): this companion has no signature "
                                       L"chec"
                                       L"k" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":"
                                       L"null,\"serial\":null,\"expires\":null,"
                                       L"\"httpStatus\":200,\"error\":2148073477,\"fault\":null}"},
        Row{"Malformed",
            [](ManifestExplainTest& t) {
              t.server_.Put(kManifest, FakeCycleActions::Signed("pluvo-manifest 2\nserial 500\n"));
            },
            SchemeVerifies, ManifestVerdict::Malformed, Explain::Outcome::ManifestRefused,
            L"No update: the signed list is malformed: line 1: is not \"pluvo-manifest 1\"; the next check would be "
            L"due in one day.",
            L"the signed list is malformed: line 1: is not \"pluvo-manifest 1\"",
            STANDING(L"malformed") L"the signed list is malformed: line 1: is not \\\"pluvo-manifest "
                                   L"1\\"
                                   L"\"" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                                   L"\"serial\":null,\"expires\":null,"
                                   L"\"httpStatus\":200,\"error\":null,\"fault\":\"line 1: is not \\\"pluvo-manifest "
                                   L"1\\\"\"}"},
        Row{"Expired",
            [](ManifestExplainTest& t) {
              t.contents_.expires = kNowSeconds - 3600;
              t.Publish();
            },
            SchemeVerifies, ManifestVerdict::Expired, Explain::Outcome::ManifestRefused,
            L"No update: the update server's signed list expired on 2025-08-18 13:13:20 UTC: this machine will not "
            L"update until it is refreshed; the next check would be due in one day.",
            L"the update server's signed list expired on 2025-08-18 13:13:20 UTC: this machine will not update until "
            L"it is refreshed",
            STANDING(
                L"expired") L"the update server's signed list expired on 2025-08-18 13:13:20 UTC: this machine "
                            L"will not update until it is "
                            L"refreshe"
                            L"d" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                            L"\"serial\":500,"
                            L"\"expires\":\"2025-08-18T13:13:20Z\",\"httpStatus\":200,\"error\":null,\"fault\":null}"},
        Row{"RolledBack",
            [](ManifestExplainTest& t) {
              t.registry_.SetQword(kStateKey, L"ManifestSerial", 501);
              t.Publish();
            },
            SchemeVerifies, ManifestVerdict::RolledBack, Explain::Outcome::ManifestRefused,
            L"No update: the list is older than one this machine already accepted (serial 500 against 501); the next "
            L"check would be due in one day.",
            L"the list is older than one this machine already accepted (serial 500 against 501)",
            STANDING(L"rolled-back") L"the list is older than one this machine already accepted (serial 500 against "
                                     L"501"
                                     L")" URL L"\"required\":true,\"requiredByBuild\":false,\"highestAccepted\":501,"
                                     L"\"serial\":500,"
                                     L"\"expires\":\"2025-08-25T14:13:20Z\",\"httpStatus\":200,\"error\":null,"
                                     L"\"fault\":null}"},
        // No response to the first request: the host itself is named, with the error.
        Row{"Unreachable",
            [](ManifestExplainTest& t) { t.server_.Fail(FakeHttp::Step::Send, FakeHttp::kCannotConnect); },
            SchemeVerifies, ManifestVerdict::Unavailable, Explain::Outcome::ManifestRefused,
            L"No update: the document host docs.test could not be reached (no response, error 12029 "
            L"(ERROR_WINHTTP_CANNOT_CONNECT): cannot connect); the next check would be due in one day.",
            L"the update server's signed list could not be fetched (no response, error 12029 "
            L"(ERROR_WINHTTP_CANNOT_CONNECT): cannot connect)",
            STANDING(L"unavailable") L"the update server's signed list could not be fetched (no response, error "
                                     L"12029 (ERROR_WINHTTP_CANNOT_CONNECT): cannot "
                                     L"connect"
                                     L")" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                                     L"\"serial\":null,\"expires\":null,"
                                     L"\"httpStatus\":null,\"error\":12029,\"fault\":null}"},
        Row{"CutShort",
            [](ManifestExplainTest& t) {
              t.Publish();
              t.server_.Fail(FakeHttp::Step::QueryDataAvailable, kTimeout);
            },
            SchemeVerifies, ManifestVerdict::Unavailable, Explain::Outcome::ManifestRefused,
            L"No update: the update server's signed list could not be fetched (the body was cut short after 0 bytes, "
            L"error 12002 (ERROR_WINHTTP_TIMEOUT): timed out); the next check would be due in one day.",
            L"the update server's signed list could not be fetched (the body was cut short after 0 bytes, error "
            L"12002 (ERROR_WINHTTP_TIMEOUT): timed out)",
            STANDING(L"unavailable") L"the update server's signed list could not be fetched (the body was cut short "
                                     L"after 0 bytes, error 12002 (ERROR_WINHTTP_TIMEOUT): timed "
                                     L"out"
                                     L")" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                                     L"\"serial\":null,\"expires\":null,"
                                     L"\"httpStatus\":200,\"error\":12002,\"fault\":null}"},
        Row{"ServerError", [](ManifestExplainTest& t) { t.server_.PutStatus(kManifest, 500, "<html>oops</html>"); },
            SchemeVerifies, ManifestVerdict::Unavailable, Explain::Outcome::ManifestRefused,
            L"No update: the update server answered its signed list's request with HTTP status 500 (neither the list "
            L"nor a 404); the next check would be due in one day.",
            L"the update server answered its signed list's request with HTTP status 500 (neither the list nor a 404)",
            STANDING(L"unavailable") L"the update server answered its signed list's request with HTTP status 500 "
                                     L"(neither the list nor a "
                                     L"404"
                                     L")" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                                     L"\"serial\":null,\"expires\":null,"
                                     L"\"httpStatus\":500,\"error\":null,\"fault\":null}"},
        Row{"TooLarge",
            [](ManifestExplainTest& t) {
              t.server_.SetPieceSize(1 << 20);
              t.server_.Put(kManifest, std::string(TreeManifest::kMaxSignedBytes + 1, 'x'));
            },
            SchemeVerifies, ManifestVerdict::Unavailable, Explain::Outcome::ManifestRefused,
            L"No update: the update server's signed list is larger than 16777216 bytes and was refused unread; the "
            L"next check would be due in one day.",
            L"the update server's signed list is larger than 16777216 bytes and was refused unread",
            STANDING(L"unavailable") L"the update server's signed list is larger than 16777216 bytes and was refused "
                                     L"unrea"
                                     L"d" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                                     L"\"serial\":null,\"expires\":null,"
                                     L"\"httpStatus\":200,\"error\":null,\"fault\":null}"},
        // Accepted, but it does not list version.xml: refused before it is asked for, so
        // the installed Plugin could not be compared.
        Row{"DocumentNotListed",
            [](ManifestExplainTest& t) {
              t.contents_.files.erase(Ascii(kVersion11));
              t.Publish();
            },
            SchemeVerifies, ManifestVerdict::Accepted, Explain::Outcome::DocumentUnavailable,
            L"No update: version.xml was rejected (not in the signed list), so the installed variants it describes "
            L"could not be compared with the server's; the schedule would move on as after a check.",
            L"the update server's signed list (serial 500, valid until 2025-08-25 14:13:20 UTC) was verified: every "
            L"document and the package are checked against it",
            STANDING(
                L"accepted") L"the update server's signed list (serial 500, valid until 2025-08-25 14:13:20 UTC) "
                             L"was verified: every document and the package are checked against "
                             L"i"
                             L"t" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                             L"\"serial\":500,"
                             L"\"expires\":\"2025-08-25T14:13:20Z\",\"httpStatus\":200,\"error\":null,\"fault\":null}",
            L"/pub/pluvoplayer/update/current/sau/11/xml/version.xml: rejected: not in the signed list",
            L"{\"url\":\"https://docs.test/pub/pluvoplayer/update/current/sau/11/xml/version.xml\",\"responded\":false,"
            L"\"error\":0,\"bytes\":0,\"httpStatus\":null,\"result\":\"rejected\",\"problem\":\"not in the signed "
            L"list\",\"notes\":[],\"binding\":\"not-listed\"}"},
        Row{"DocumentDiffers",
            [](ManifestExplainTest& t) {
              t.contents_.files[Ascii(kCurrentMajor)].sha256 = Sha256::Of("another currentmajor.xml");
              t.Publish();
            },
            SchemeVerifies, ManifestVerdict::Accepted, Explain::Outcome::CurrentMajorFailed,
            L"No update: the current-major document was rejected (differs from its entry in the signed list); the "
            L"next check would be due in one day.",
            L"the update server's signed list (serial 500, valid until 2025-08-25 14:13:20 UTC) was verified: every "
            L"document and the package are checked against it",
            STANDING(
                L"accepted") L"the update server's signed list (serial 500, valid until 2025-08-25 14:13:20 UTC) "
                             L"was verified: every document and the package are checked against "
                             L"i"
                             L"t" URL L"\"required\":false,\"requiredByBuild\":false,\"highestAccepted\":null,"
                             L"\"serial\":500,"
                             L"\"expires\":\"2025-08-25T14:13:20Z\",\"httpStatus\":200,\"error\":null,\"fault\":null}",
            L"/pub/pluvoplayer/update/current/sau/currentmajor.xml: rejected: differs from its entry in the signed "
            L"list",
            L"\"result\":\"rejected\",\"problem\":\"differs from its entry in the signed list\",\"notes\":[],"
            L"\"binding\":\"mismatch\"}"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

#undef STANDING
#undef URL

// An accepted list's serial is one of the writes the explanation refuses, shown as the
// number it is, and the cycle's complaint that it could not store it is not one the real
// cycle would log.
TEST_F(ManifestExplainTest, TheSerialItWouldStoreIsShownAndNotReportedAsAFailure) {
  Publish();
  const Explain::Explanation e =
      Explain::Run(settings_, {server_, registry_, clock_, digests_}, PlatformFacts{}, false, SchemeVerifies);
  ASSERT_EQ(e.manifest.verdict, ManifestVerdict::Accepted);
  const std::wstring text = Explain::FormatText(e, {L"dl.test", L"C:\\Temp\\", L"C:\\x.exe"});
  EXPECT_NE(text.find(L"  HKLM\\" + kStateKey + L" ManifestSerial = 500\r\n"), std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  EXPECT_NE(text.find(L"  HKLM\\" + kStateKey + L" LastUpdateCheck = 2025-08-18 14:13:20 UTC\r\n"), std::wstring::npos)
      << Unicode::Utf8FromUtf16(text);
  for (const auto& entry : e.entries) EXPECT_NE(entry.second, L"1459");
  EXPECT_FALSE(registry_.Get(kStateKey, L"ManifestSerial").has_value());
}

}  // namespace
