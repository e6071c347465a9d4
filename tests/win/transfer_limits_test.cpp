// The bounds every transfer is held to, and the stop that ends one whose server has gone
// silent, over the real WinHTTP of Wine against the local update server: a document (any
// body the fetcher reads, the signed manifest's included) whole within its deadline, a
// package at its pace. The bounds are set short through the HTTP port, so that a case
// takes seconds: the test's port hands the real one other limits than the code asked
// for. That the code asks for the documented values is checked against the real cycle
// (cycle_environment_test).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log_capture.h"
#include "config/service_settings.h"
#include "platform/registry_port.h"
#include "platform/winhttp_api.h"
#include "server/http_fetcher.h"
#include "support/update_server.h"
#include "support/wine_support.h"
#include "update/installer_launch.h"

namespace {

using test::Fault;
using Messages = std::vector<std::wstring>;

const std::string kPath = "/pub/pluvoplayer/update/current/sau/11/xml/version.xml";
const std::wstring kWidePath = L"/pub/pluvoplayer/update/current/sau/11/xml/version.xml";
const std::string kDocument =
    "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
    "<SAUConfig checkFrequency=\"24\"/></version>\n";
// No signed package: these transfers end before the package is checked, or reach the
// check only to show that the transfer ended whole.
const std::string kPackage(12000, 'p');

// The real WinHTTP port (with the stop check given), every request held to the limits
// given instead of those the code asked for.
class LimitedPort final : public HttpPort {
 public:
  explicit LimitedPort(const TransferLimits& limits, std::function<bool()> stop = nullptr)
      : limits_(limits), real_(RealWinHttpApi(), std::move(stop)) {}
  std::unique_ptr<HttpExchange> NewExchange() const override {
    return std::make_unique<Exchange>(real_.NewExchange(), limits_);
  }

 private:
  class Exchange final : public HttpExchange {
   public:
    Exchange(std::unique_ptr<HttpExchange> inner, const TransferLimits& limits)
        : inner_(std::move(inner)), limits_(limits) {}
    bool OpenSession(const std::wstring& userAgent) override { return inner_->OpenSession(userAgent); }
    bool Connect(const std::wstring& host, uint16_t port) override { return inner_->Connect(host, port); }
    bool OpenRequest(const std::wstring& path, bool secure, const TransferLimits&) override {
      return inner_->OpenRequest(path, secure, limits_);
    }
    bool Send() override { return inner_->Send(); }
    bool ReceiveResponse() override { return inner_->ReceiveResponse(); }
    bool QueryStatus(uint32_t& status) override { return inner_->QueryStatus(status); }
    bool QueryDataAvailable(uint32_t& available) override { return inner_->QueryDataAvailable(available); }
    bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
      return inner_->ReadData(buffer, capacity, read);
    }
    void Close() override { inner_->Close(); }
    uint32_t LastError() const override { return inner_->LastError(); }

   private:
    std::unique_ptr<HttpExchange> inner_;
    const TransferLimits limits_;
  };

  const TransferLimits limits_;
  const WinHttpPort real_;
};

// A stop raised from another thread after a delay, as the service's control handler
// raises it; the tick count of the moment is kept.
class StopLater {
 public:
  explicit StopLater(DWORD delayMs)
      : thread_([this, delayMs] {
          Sleep(delayMs);
          raisedAt_ = GetTickCount();
          raised_ = true;
        }) {}
  ~StopLater() {
    if (thread_.joinable()) thread_.join();
  }
  std::function<bool()> Check() {
    return [this] { return raised_.load(); };
  }
  DWORD RaisedAt() {
    if (thread_.joinable()) thread_.join();
    return raisedAt_;
  }

 private:
  std::atomic<bool> raised_{false};
  DWORD raisedAt_ = 0;
  std::thread thread_;
};

PlayerUpdate FullOffer() {
  PlayerUpdate update(PlayerType::Plugin, 11, 11, PlayerVersion(), PlayerVersion(), PlayerVersion(), true);
  EXPECT_TRUE(update.SetPatchUrl(L"11.2.202.233"));
  return update;
}

// Each test with a current directory and a temporary folder (TMP) of its own, so that
// what a download leaves behind shows; both hosts are the server.
class TransferLimitsTest : public test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::CreateFolders(service_));
    ASSERT_TRUE(test::CreateFolders(temp_));
    SetEnvironmentVariableW(L"TMP", temp_.c_str());
    currentDirectory_ = std::make_unique<test::ScopedCurrentDirectory>(service_);
    server_->Put(kPath, kDocument);
    server_->ClearFault(kPath);
    server_->Put(PackagePath(), kPackage);
    server_->ClearFault(PackagePath());
    server_->ClearRequests();
  }
  void TearDown() override {
    currentDirectory_.reset();
    UpdateServerTest::TearDown();
  }

  std::string PackagePath() const { return test::Narrow(InstallerLaunch::RequestPath(offer_)); }
  std::vector<std::wstring> LeftInTemp() const { return test::FolderEntries(temp_); }

  test::ScopedEnvironmentVariable savedTemp_{L"TMP"};
  test::TempFolder work_;
  const std::wstring service_ = work_ / L"service";
  const std::wstring temp_ = work_ / L"temp";
  std::unique_ptr<test::ScopedCurrentDirectory> currentDirectory_;
  const PlayerUpdate offer_ = FullOffer();
};

// The log entries after the fetch's "1630 PATH" of a document cut short by error: the
// query that was waiting fails (1404), and the read of its pass after it (1406); or the
// read fails first, then the next pass's query and read.
bool CutShortWith(const Messages& messages, DWORD error) {
  const std::wstring e = L" " + std::to_wstring(error);
  if (messages.empty() || messages[0] != L"1630 " + kWidePath) return false;
  const Messages rest(messages.begin() + 1, messages.end());
  return rest == Messages({L"1404" + e, L"1406" + e}) || rest == Messages({L"1406" + e, L"1404" + e, L"1406" + e});
}

struct DocumentCase {
  const char* name;
  Fault fault;
  std::string arg;
  TransferLimits limits;
  bool whole;  // the whole document arrives; otherwise the fetch ends with the time-out
};

class DocumentLimitTest : public TransferLimitsTest, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(DocumentLimitTest, ADocumentPastItsBoundEndsAsAFailedReadWithTheTimeOut) {
  const DocumentCase& c = GetParam();
  server_->SetFault(kPath, c.fault, c.arg);
  const LimitedPort http(c.limits);
  LogCapture log;
  std::string body;
  const DWORD started = GetTickCount();
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, http)) << "a response arrived";
  const DWORD took = GetTickCount() - started;
  if (c.whole) {
    EXPECT_EQ(body, kDocument);
    EXPECT_EQ(log.Messages(), Messages({L"1630 " + kWidePath}));
    return;
  }
  EXPECT_LT(body.size(), kDocument.size());
  EXPECT_EQ(kDocument.compare(0, body.size(), body), 0) << "what came is kept";
  EXPECT_TRUE(CutShortWith(log.Messages(), ERROR_WINHTTP_TIMEOUT))
      << test::Narrow(log.Messages().empty() ? L"" : log.Messages().back());
  // Never before the bound: the tick count of the fetch's request comes after started.
  EXPECT_GE(took, c.limits.wholeWithinMs ? c.limits.wholeWithinMs : c.limits.paceWindowMs);
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentLimitTest,
                         ::testing::Values(
                             // Four pieces 200 ms apart.
                             DocumentCase{"ChunkedWithinItsDeadline", Fault::Chunked, "4", {5000, 0, 0}, true},
                             // A byte every 100 ms: 13 s for the document.
                             DocumentCase{"TrickledPastItsDeadline", Fault::Trickle, "0.1", {1500, 0, 0}, false},
                             // 20 bytes, then nothing: WinHTTP's own receive time-out would wait a minute.
                             DocumentCase{"SilentPastItsDeadline", Fault::Pause, "20", {1500, 0, 0}, false},
                             // The pace applies to any body: 16 bytes a second is kept by the chunks, not by
                             // the trickle (10 bytes a second).
                             DocumentCase{"ChunkedAtItsPace", Fault::Chunked, "4", {0, 16, 1000}, true},
                             DocumentCase{"TrickledBelowItsPace", Fault::Trickle, "0.1", {0, 16, 1000}, false}),
                         [](const ::testing::TestParamInfo<DocumentCase>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(TransferLimitsTest, TheSignedManifestsFetchEndsAtItsDeadlineWithWhatCame) {
  server_->SetFault(kPath, Fault::Pause, "20");
  const LimitedPort http({1500, 0, 0});
  const HttpFetcher::StatusFetch fetch =
      HttpFetcher::FetchWithStatus(kWidePath, 1 << 20, Settings().documentHost, http);
  EXPECT_TRUE(fetch.responded);
  EXPECT_EQ(fetch.status, 200u);
  EXPECT_EQ(fetch.error, static_cast<uint32_t>(ERROR_WINHTTP_TIMEOUT));
  EXPECT_EQ(fetch.body, kDocument.substr(0, 20));
  EXPECT_FALSE(fetch.tooLarge);
}

struct PackageCase {
  const char* name;
  Fault fault;
  std::string arg;
  TransferLimits limits;
  bool whole;  // the transfer ends whole (and the download goes on to its check)
};

class PackageLimitTest : public TransferLimitsTest, public ::testing::WithParamInterface<PackageCase> {};

TEST_P(PackageLimitTest, APackageBelowItsPaceEndsAsAFailedDownloadAndLeavesNothing) {
  const PackageCase& c = GetParam();
  server_->SetFault(PackagePath(), c.fault, c.arg);
  const LimitedPort http(c.limits);
  LogCapture log;
  const DWORD started = GetTickCount();
  EXPECT_FALSE(DownloadInstaller(&offer_, Settings().installerHost, http, SystemRegistry()));
  const DWORD took = GetTickCount() - started;
  const Messages messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u) << test::Narrow(messages.back());
  EXPECT_EQ(messages[0], L"1600");
  if (c.whole) {
    EXPECT_EQ(messages[1].rfind(L"1217 ", 0), 0u) << "the whole body was checked: " << test::Narrow(messages[1]);
  } else {
    // The step that was waiting fails: the availability query, or the read after it.
    const std::wstring timeout = L" " + std::to_wstring(ERROR_WINHTTP_TIMEOUT);
    EXPECT_TRUE(messages[1] == L"1209" + timeout || messages[1] == L"1211" + timeout) << test::Narrow(messages[1]);
    EXPECT_GE(took, c.limits.paceWindowMs) << "never before the window has passed";
  }
  EXPECT_TRUE(LeftInTemp().empty()) << "the download and its folder are removed";
  EXPECT_FALSE(test::FileExists(service_ + L"\\" + InstallerLaunch::kInstallerFileName));
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageLimitTest,
                         ::testing::Values(
                             // 1000 bytes, then nothing; the first 64 KiB are due within the window.
                             PackageCase{"SilentBelowItsPace", Fault::Pause, "1000", {0, 64u << 10, 1500}, false},
                             // 20 bytes a second against 1 KiB a second.
                             PackageCase{"TrickledBelowItsPace", Fault::Trickle, "0.05", {0, 1024, 1000}, false},
                             // Five pieces of 2400 bytes 200 ms apart keep 1 KiB every 500 ms.
                             PackageCase{"ChunkedAtItsPace", Fault::Chunked, "5", {0, 1024, 500}, true},
                             PackageCase{"AtFullSpeed", Fault::None, "", {0, 1024, 500}, true}),
                         [](const ::testing::TestParamInfo<PackageCase>& info) {
                           return std::string(info.param.name);
                         });

// The product's own bounds, with a stop: the server holds the connection and sends
// nothing more, so only the stop can end the transfer before the receive time-out.
TEST_F(TransferLimitsTest, AStopEndsADocumentWhoseServerHasGoneSilentAtOnce) {
  server_->SetFault(kPath, Fault::Pause, "20");
  StopLater stop(1500);
  const WinHttpPort http(RealWinHttpApi(), stop.Check());
  LogCapture log;
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, http));
  const DWORD ended = GetTickCount();
  EXPECT_LT(ended - stop.RaisedAt(), 5000u);
  EXPECT_EQ(body, kDocument.substr(0, 20));
  EXPECT_TRUE(CutShortWith(log.Messages(), ERROR_WINHTTP_OPERATION_CANCELLED))
      << test::Narrow(log.Messages().empty() ? L"" : log.Messages().back());
}

TEST_F(TransferLimitsTest, AStopEndsAPackageWhoseServerHasGoneSilentAtOnceAndLeavesNothing) {
  server_->SetFault(PackagePath(), Fault::Pause, "1000");
  StopLater stop(1500);
  const WinHttpPort http(RealWinHttpApi(), stop.Check());
  LogCapture log;
  EXPECT_FALSE(DownloadInstaller(&offer_, Settings().installerHost, http, SystemRegistry()));
  const DWORD ended = GetTickCount();
  EXPECT_LT(ended - stop.RaisedAt(), 5000u);
  const Messages messages = log.Messages();
  ASSERT_EQ(messages.size(), 2u);
  const std::wstring cancelled = L" " + std::to_wstring(ERROR_WINHTTP_OPERATION_CANCELLED);
  EXPECT_TRUE(messages[1] == L"1209" + cancelled || messages[1] == L"1211" + cancelled) << test::Narrow(messages[1]);
  EXPECT_TRUE(LeftInTemp().empty());
}

// --- what WinHTTP still does with a request the exchange gave up ----------------------

// Every notification of the requests' status callbacks, in order, noted before the
// exchange's own callback gets it.
struct Noted {
  HINTERNET handle;
  DWORD status;
  DWORD tick;
};
std::vector<Noted> g_noted;
CRITICAL_SECTION g_notedLock;
WINHTTP_STATUS_CALLBACK g_exchangeCallback = nullptr;

void CALLBACK NoteStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  EnterCriticalSection(&g_notedLock);
  g_noted.push_back({handle, status, GetTickCount()});
  LeaveCriticalSection(&g_notedLock);
  g_exchangeCallback(handle, context, status, info, length);
}

// The real calls, with a receive time-out of two seconds (so that Wine finishes a given-up
// query soon) and the status callback above in front of the exchange's.
class NotingApi : public WinHttpApi {
 public:
  BOOL SetTimeouts(HINTERNET handle, int resolve, int connect, int send, int) const override {
    return WinHttpApi::SetTimeouts(handle, resolve, connect, send, 2000);
  }
  WINHTTP_STATUS_CALLBACK SetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback,
                                            DWORD notifications) const override {
    g_exchangeCallback = callback;
    return WinHttpApi::SetStatusCallback(handle, NoteStatus, notifications);
  }
};

TEST_F(TransferLimitsTest, AQueryGivenUpAtTheStopCompletesLaterIntoTheExchangesOwnState) {
  InitializeCriticalSection(&g_notedLock);
  g_noted.clear();
  server_->SetFault(kPath, Fault::Pause, "20");
  const NotingApi api;
  StopLater stop(500);
  const WinHttpPort http(api, stop.Check());
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, http));
  const DWORD returned = GetTickCount();
  Sleep(3500);  // past the two-second receive time-out of the query given up
  EnterCriticalSection(&g_notedLock);
  const std::vector<Noted> noted = g_noted;
  LeaveCriticalSection(&g_notedLock);
  DeleteCriticalSection(&g_notedLock);

  ASSERT_FALSE(noted.empty());
  // The request's last notification is its handle closing: the exchange's state goes
  // then, after whatever WinHTTP completed of the query (Windows cancels it; Wine ends
  // it at its receive time-out, after the fetch has returned).
  EXPECT_EQ(noted.back().status, static_cast<DWORD>(WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING));
  size_t closings = 0;
  for (const Noted& n : noted) closings += n.status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING;
  EXPECT_EQ(closings, 1u);
  ASSERT_GE(noted.size(), 2u);
  const Noted& completion = noted[noted.size() - 2];
  EXPECT_EQ(completion.status, static_cast<DWORD>(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR));
  EXPECT_EQ(completion.handle, noted.back().handle);
  std::printf("the given-up query completed %ld ms after the fetch returned\n",
              static_cast<long>(completion.tick - returned));
}

}  // namespace
