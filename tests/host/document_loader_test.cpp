// The document fetch and the per-variant loader against a server, a registry and file
// digests in memory.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "common/player_keys.h"
#include "config/service_settings.h"
#include "fakes/fake_digester.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "server/http_fetcher.h"
#include "server/server_documents.h"

namespace {

using Messages = std::vector<std::wstring>;
using Step = FakeHttp::Step;

const std::wstring kHost = L"docs.example.test";
const std::wstring kPath = L"/pub/pluvoplayer/update/current/sau/11/xml/version.xml";
const std::wstring kPatchPath = L"/pub/pluvoplayer/update/current/sau/11/xml/patch.xml";
const std::wstring kCurrentMajor = L"/pub/pluvoplayer/update/current/sau/currentmajor.xml";
// The two differ, so a mix-up of the 32-bit and the 64-bit digest cannot go unnoticed.
const std::string kDigest32(64, 'a');
const std::string kDigest64(64, 'b');

TEST(DocumentFetch, GetsOverTlsOnPort443WithItsUserAgentAndClosesTheExchange) {
  FakeHttp server;
  server.Put(kPath, "<version/>");
  server.SetPieceSize(3);
  LogCapture log;
  std::string body = "kept:";
  EXPECT_TRUE(HttpFetcher::Get(body, kPath, kHost, server));
  EXPECT_EQ(body, "kept:<version/>");
  EXPECT_EQ(log.Messages(), Messages({L"1630 " + kPath}));
  ASSERT_EQ(server.Requests().size(), 1u);
  const FakeHttp::Request& r = server.Requests()[0];
  EXPECT_EQ(r.userAgent, L"Get Pluvo Player version xml/1.0");
  EXPECT_EQ(r.host, kHost) << "the host it was handed";
  EXPECT_EQ(r.port, 443);
  EXPECT_TRUE(r.secure);
  EXPECT_EQ(r.closes, 1);
}

TEST(DocumentFetch, AFailedStepWritesItsCodeAndTheCodesOfEveryLaterStep) {
  struct Row {
    const char* name;
    Step failing;
    bool result;
    Messages log;  // "P" stands for "1630 PATH"
  } rows[] = {
      {"session", Step::OpenSession, false, {L"1400 8", L"P", L"1401 8", L"1402 8", L"1403 8", L"1407 8", L"1408"}},
      {"connect", Step::Connect, false, {L"P", L"1401 8", L"1402 8", L"1403 8", L"1407 8", L"1408"}},
      {"request", Step::OpenRequest, false, {L"P", L"1402 8", L"1403 8", L"1407 8", L"1408"}},
      {"send", Step::Send, false, {L"P", L"1403 8", L"1407 8", L"1408"}},
      {"receive", Step::ReceiveResponse, false, {L"P", L"1407 8", L"1408"}},
      {"query: the loop ends, the response counts", Step::QueryDataAvailable, true, {L"P", L"1404 8"}},
      {"read: the loop goes on until nothing is left", Step::ReadData, true, {L"P", L"1406 8"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeHttp server;
    server.Put(kPath, "");  // an empty body: one read pass
    server.Fail(row.failing, 8);
    LogCapture log;
    std::string body;
    EXPECT_EQ(HttpFetcher::Get(body, kPath, kHost, server), row.result);
    Messages expected = row.log;
    for (std::wstring& m : expected)
      if (m == L"P") m = L"1630 " + kPath;
    EXPECT_EQ(log.Messages(), expected);
    EXPECT_EQ(body, "");
    EXPECT_EQ(server.Requests()[0].closes, 1);  // closed once, also after a failed step
  }
}

TEST(DocumentFetch, EachPieceKeepsOnlyWhatComesBeforeItsFirstZeroByte) {
  FakeHttp server;
  server.Put(kPath, std::string("ab\0cdEF\0g", 9));
  server.SetPieceSize(3);  // "ab\0" "cdE" "F\0g"
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kPath, kHost, server));
  EXPECT_EQ(body, "abcdEF");
}

class DocumentLoader : public ::testing::Test {
 protected:
  void Install(PlayerType type, const std::wstring& version) {
    registry_.SetString(test::InstalledKeyOf(type), L"Version", version);
    registry_.SetString(test::InstalledKeyOf(type), L"PlayerPath", std::wstring(L"C:\\player") + L"32");
    registry_.SetString(test::InstalledKeyOf(type), L"PlayerPath", std::wstring(L"C:\\player") + L"64",
                        RegistryView::Bits64);
  }
  bool FetchCurrentMajor() {
    return HttpFetcher::GetCurrentMajor(records_, frequency_, kHost, server_, HttpFetcher::HeapFetchMemory(),
                                        CurrentMajorDocument::InstalledRecords(registry_))
        .Accepted();
  }
  void LoadVersions() { LoadVersionDocuments(records_, frequency_, kHost, server_, registry_); }
  void LoadPatches() { LoadPatchDocuments(records_, kHost, server_, registry_, digests_, PlatformFacts{}); }

  FakeHttp server_;
  FakeRegistry registry_;
  FakeDigester digests_;
  PlayerRecords records_;
  std::unique_ptr<PlayerUpdate>& activeX_ = records_[PlayerIndex(PlayerType::ActiveX)];
  std::unique_ptr<PlayerUpdate>& plugin_ = records_[PlayerIndex(PlayerType::Plugin)];
  std::unique_ptr<PlayerUpdate>& pepper_ = records_[PlayerIndex(PlayerType::Pepper)];
  std::optional<int32_t> frequency_;
};

TEST_F(DocumentLoader, VersionThenPatchPhaseForTheInstalledVariants) {
  Install(PlayerType::ActiveX, L"11.1.0.0");
  Install(PlayerType::Plugin, L"11.1.0.0");
  server_.Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
  server_.Put(kPath,
              "<version><ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
              "<Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"234\"/>"
              "<SAUConfig checkFrequency=\"2\"/></version>");
  server_.Put(kPatchPath, "<patch><ActiveX hash32=\"" + kDigest32 + "\" hash64=\"" + kDigest64 +
                              "\" path=\"p1\"/><Plugin hash32=\"" + std::string(64, 'c') + "\" hash64=\"" + kDigest64 +
                              "\" path=\"p2\"/></patch>");
  digests_.Put(L"C:\\player32", kDigest32);
  digests_.Put(L"C:\\player64", kDigest64);

  ASSERT_TRUE(FetchCurrentMajor());
  EXPECT_EQ(activeX_->VersionXmlPath(), kPath) << "read from the registry: generation 11 is installed";
  LoadVersions();
  EXPECT_EQ(plugin_->serverVersion.buildMinor, 234u);
  EXPECT_EQ(*frequency_, 2);
  LoadPatches();

  // One request per path, Pepper (not installed) never asked for.
  EXPECT_EQ(server_.RequestedPaths(), std::vector<std::wstring>({kCurrentMajor, kPath, kPatchPath}));
  EXPECT_TRUE(activeX_->patchMatched);
  EXPECT_EQ(activeX_->PatchUrl(), L"/pub/pluvoplayer/update/current/sau/11/install/patch/p1/patch_all_win_ax_sgn.z");
  EXPECT_FALSE(plugin_->patchMatched) << "its 32-bit digest differs";
  EXPECT_TRUE(pepper_->serverVersion.IsZero());
  EXPECT_EQ(registry_.OpenKeys(), 0);
}

TEST_F(DocumentLoader, PatchPhaseRereadsTheInstalledVersion) {
  Install(PlayerType::Plugin, L"11.1.0.0");
  server_.Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
  server_.Put(kPath, "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"0\" buildMinor=\"0\"/></version>");
  ASSERT_TRUE(FetchCurrentMajor());
  LoadVersions();
  Install(PlayerType::Plugin, L"11.2.0.0");  // updated meanwhile
  LoadPatches();
  EXPECT_EQ(server_.RequestedPaths(), std::vector<std::wstring>({kCurrentMajor, kPath}));
}

}  // namespace
