// Document fetches over the real WinHTTP of Wine against the local update server.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../common/log_capture.h"
#include "config/service_settings.h"
#include "platform/winhttp_api.h"
#include "server/http_fetcher.h"
#include "support/short_timeouts.h"
#include "support/update_server.h"
#include "support/wine_support.h"

namespace {

using namespace std::string_literals;
using test::Fault;
using Messages = std::vector<std::wstring>;

// The same path in two widths: the server's files, faults and request log are keyed by the narrow
// one, while HttpFetcher::Get and its log entries use the wide one. Both have to be changed
// together.
const std::string kPath = "/pub/pluvoplayer/update/current/sau/11/xml/version.xml";
const std::wstring kWidePath = L"/pub/pluvoplayer/update/current/sau/11/xml/version.xml";
const std::string kDocument =
    "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
    "<SAUConfig checkFrequency=\"24\"/></version>\n";

// Puts the server into a known state for each test: the whole document, no fault on its path and
// an empty request list. Tests then set their own fault, and may count requests from zero.
class HttpFetcherTest : public test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be asked for
    // here before server_ is used.
    if (HasFatalFailure()) return;
    server_->Put(kPath, kDocument);
    server_->ClearFault(kPath);
    server_->ClearRequests();
  }
};

TEST_F(HttpFetcherTest, FetchesTheDocumentOverTlsWithItsUserAgent) {
  LogCapture log;
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, SystemHttpPort()));
  EXPECT_EQ(body, kDocument);
  EXPECT_EQ(log.Messages(), Messages({L"1630 " + kWidePath}));

  const std::vector<test::ServerRequest> requests = server_->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kPath);
  EXPECT_EQ(requests[0].userAgent, "Get Pluvo Player version xml/1.0");
  EXPECT_EQ(requests[0].host, test::Narrow(server_->Address()));  // port 443 is not written
  EXPECT_EQ(requests[0].scheme, "https");
}

// Get adds to the string it is given and does not clear it, so a caller that reuses a string has
// to empty it first.
TEST_F(HttpFetcherTest, AppendsToWhatTheBodyHeld) {
  std::string body = "kept:";
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, SystemHttpPort()));
  EXPECT_EQ(body, "kept:" + kDocument);
}

// The meaning of arg depends on the fault: the status code, the number of chunks, the offset of
// the zero byte, or the number of bytes sent before the connection drops. For Fault::Status,
// expected is only a piece of the page; for the others it is the whole body.
struct BodyCase {
  const char* name;
  std::string document;  // the file the server holds
  Fault fault;
  std::string arg;
  std::string expected;  // the body the fetch returns
};

class HttpFetcherBodyTest : public HttpFetcherTest, public ::testing::WithParamInterface<BodyCase> {};

// Get's result says that a response arrived, not that it was a good one: a 404, a 500, an empty
// body and a connection dropped after 20 bytes all return true and log nothing but 1630. Judging
// the content is left to whoever reads the body.
TEST_P(HttpFetcherBodyTest, ResponseArrivesAsTheBody) {
  const BodyCase& c = GetParam();
  server_->Put(kPath, c.document);
  server_->SetFault(kPath, c.fault, c.arg);
  LogCapture log;
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, SystemHttpPort()));
  // The error page is the server's own text, so only its beginning and the status line inside it
  // are compared. The document put on the path must not appear in its place.
  if (c.fault == Fault::Status) {
    EXPECT_EQ(body.rfind("<!DOCTYPE html>", 0), 0u) << body;
    EXPECT_NE(body.find(c.expected), std::string::npos) << body;
  } else {
    EXPECT_EQ(body, c.expected);
  }
  // None of these is a fault of the fetch.
  EXPECT_EQ(log.Messages(), Messages({L"1630 " + kWidePath}));
  // Exactly one request: not even an error status or a dropped connection makes the fetch ask
  // again.
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kPath}));
}

// Short enough to come in one read pass, so a zero byte cuts everything after it: at offset 5
// "01234" remains, at offset 0 nothing.
const std::string kTwelve = "0123456789ab";

// In the zero byte case the s suffix keeps the embedded zeros, at which a plain literal would end
// when made into a string. The literal is split after "0123\0" because the digits that follow
// would otherwise be read as part of the octal escape. The names become parts of gtest's test
// names, so they have to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Bodies, HttpFetcherBodyTest,
    ::testing::Values(BodyCase{"NotFoundPage", kDocument, Fault::Status, "404", "404 Not Found"},
                      BodyCase{"ServerErrorPage", kDocument, Fault::Status, "500", "500 Internal Server Error"},
                      BodyCase{"Empty", kDocument, Fault::Empty, "", ""},
                      BodyCase{"ChunksInOrder", kDocument, Fault::Chunked, "4", kDocument},
                      // Each chunk is one read pass: the zero byte cuts only the rest of its own.
                      // Three chunks of ten bytes.
                      BodyCase{"ZeroByteCutsItsChunk",
                               "0123\0"
                               "56789"
                               "ABCD\0"
                               "FGHIJ"
                               "wxyz!!!!!!"s,
                               Fault::Chunked, "3",
                               "0123"
                               "ABCD"
                               "wxyz!!!!!!"},
                      BodyCase{"ZeroByteInTheBody", kTwelve, Fault::Nul, "5", "01234"},
                      BodyCase{"ZeroByteFirst", kTwelve, Fault::Nul, "0", ""},
                      BodyCase{"DroppedMidBody", kDocument, Fault::Drop, "20", kDocument.substr(0, 20)},
                      BodyCase{"ShortStall", kDocument, Fault::Stall, "1", kDocument}),
    [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

// NotedTimeouts keeps the values the port sets. The first three are compared with the program's
// constants and follow a change of these; the receive and response time-outs are compared with a
// written-out minute, so changing either means changing this test too.
TEST_F(HttpFetcherTest, TheProgramsOwnTimeOutsAreTheOnesSet) {
  const test::NotedTimeouts api;
  const WinHttpPort http(api);
  LogCapture log;
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, http));
  EXPECT_EQ(api.resolveMs.load(), WinHttpTimeouts::kResolveMs);
  EXPECT_EQ(api.connectMs.load(), WinHttpTimeouts::kConnectMs);
  EXPECT_EQ(api.sendMs.load(), WinHttpTimeouts::kSendMs);
  EXPECT_EQ(api.receiveMs.load(), 60000);
  EXPECT_EQ(api.responseMs.load(), 60000);
}

TEST_F(HttpFetcherTest, TimeWithoutDataEndsTheReadsWithTheTimeOut) {
  // 20 bytes of the document, then nothing; the server would hold the connection for
  // ten minutes. The receive time-out shortened to 3 s (the program's own is a minute:
  // the test above).
  server_->SetFault(kPath, Fault::Pause, "20");
  const test::ShortTimeoutsApi api(3000);
  const WinHttpPort http(api);
  // The unsigned difference of two tick counts stays right even if the counter wraps around
  // between them.
  const DWORD started = GetTickCount();
  LogCapture log;
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, http)) << "a response arrived";
  const DWORD took = GetTickCount() - started;
  EXPECT_EQ(body, kDocument.substr(0, 20));
  // Windows reports the time-out as ERROR_WINHTTP_TIMEOUT (12002), Wine as the socket's
  // WSAETIMEDOUT (10060).
  const Messages messages = log.Messages();
  EXPECT_TRUE(messages == Messages({L"1630 " + kWidePath, L"1404 12002"}) ||
              messages == Messages({L"1630 " + kWidePath, L"1404 10060"}))
      << (messages.empty() ? std::string() : test::Narrow(messages.back()));
  // The lower bound leaves 100 ms for the coarse tick counter. The upper one lies well below the
  // program's own minute and the server's ten, so a shortened time-out that did not take effect
  // would be noticed.
  EXPECT_GE(took, 2900u);
  EXPECT_LT(took, 30000u);
}

// The body comes in small pieces, and the stop is raised after 4 seconds. Get must then return
// soon, still with true because a response had arrived, and keep what was read so far: 2 to 6
// bytes that are the beginning of the document.
TEST_F(HttpFetcherTest, AStopEndsTheReadsAtTheNextPiece) {
  server_->SetFault(kPath, Fault::Trickle, "1");
  // Atomic because the helper thread writes it while the port's callback reads it on the test's
  // thread.
  std::atomic<bool> stop{false};
  const WinHttpPort http(RealWinHttpApi(), [&stop] { return stop.load(); });
  std::thread controlHandler([&stop] {
    Sleep(4000);
    stop = true;
  });
  const DWORD started = GetTickCount();
  LogCapture log;
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, http));
  // The thread holds a reference to stop and must have ended before stop goes out of scope;
  // destroying a thread that was not joined would also terminate the process. The check before
  // this line is therefore a non-fatal one, which cannot leave the test early.
  controlHandler.join();
  EXPECT_LT(GetTickCount() - started, 8000u);
  EXPECT_GE(body.size(), 2u);
  EXPECT_LE(body.size(), 6u);
  EXPECT_EQ(kDocument.compare(0, body.size(), body), 0);
  // The stop fails the next read (1406, which does not end the loop) or the next
  // availability query (1404, which does; the pass's read after it fails as well).
  const Messages messages = log.Messages();
  // The shortest valid log is 1630 followed by two entries; the fatal check guards the index and
  // the range below.
  ASSERT_GE(messages.size(), 3u);
  EXPECT_EQ(messages[0], L"1630 " + kWidePath);
  const Messages rest(messages.begin() + 1, messages.end());
  // 12017 is ERROR_WINHTTP_OPERATION_CANCELLED. If the stop is first seen by an availability
  // query, that query and the read of the same pass fail: 1404, 1406. If a read sees it first, the
  // loop makes one more pass, which gives 1406, 1404, 1406.
  EXPECT_TRUE(rest == Messages({L"1404 12017", L"1406 12017"}) ||
              rest == Messages({L"1406 12017", L"1404 12017", L"1406 12017"}))
      << test::Narrow(rest.back());
}

// WinHTTP connects only when the request is sent, so opening the session, the connection and the
// request succeeds and the first failure is 1403. 12029 is ERROR_WINHTTP_CANNOT_CONNECT; the
// missing response then adds 1407 and 1408, and the result is false.
TEST_F(HttpFetcherTest, UnreachableHostEndsWithoutResponse) {
  server_->StopListening();
  LogCapture log;
  std::string body;
  const bool fetched = HttpFetcher::Get(body, kWidePath, Settings().documentHost, SystemHttpPort());
  // Listening resumes before the checks, so the server is back whatever they find.
  server_->Listen();
  EXPECT_FALSE(fetched);
  EXPECT_EQ(body, "");
  EXPECT_EQ(log.Messages(), Messages({L"1630 " + kWidePath, L"1403 12029", L"1407 12029", L"1408"}));
}

TEST_F(HttpFetcherTest, GoesToTheConfiguredDocumentHost) {
  // A second server stands for the host the administrator configured; the first one
  // must see nothing.
  test::UpdateServer configured;
  ASSERT_TRUE(configured.Running());
  configured.Put(kPath, "configured host");
  std::string body;
  // The host is passed explicitly here. The other tests pass Settings().documentHost, which leads
  // to server_.
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, configured.Address(), SystemHttpPort()));
  EXPECT_EQ(body, "configured host");
  EXPECT_EQ(configured.RequestedPaths(), std::vector<std::string>({kPath}));
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(HttpFetcherTest, BodyOfTensOfMegabytesArrivesWhole) {
  std::string large(40u << 20, '\0');
  // Letters only, since a zero byte would cut its pass. The i / 4093 term breaks the 26-letter
  // cycle: at i = 4093 the sum is 28652, which gives 'a' where 7 * i alone would give 'z'. A piece
  // lost, doubled or swapped therefore shows up in the comparison, not only in the size.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  server_->Put(kPath, large);
  LogCapture log;
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, SystemHttpPort()));
  EXPECT_EQ(body.size(), large.size());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two strings of 40 MB.
  EXPECT_TRUE(body == large);
  EXPECT_EQ(log.Messages(), Messages({L"1630 " + kWidePath}));
}

// --- One WinHTTP call fails; the others run for real. -----------------------------

enum class Call { None, Open, Connect, OpenRequest, Send, Receive, Query, Read };

// The real WinHTTP calls, but the one named fails with the error (a read only once), and
// every handle the real calls handed out is kept.
class InjectingApi : public WinHttpApi {
 public:
  // The error is what GetLastError returns after the injected failure. With Call::None nothing is
  // injected and the object only records handles.
  InjectingApi(Call failing, DWORD error) : failing_(failing), error_(error) {}

  HINTERNET Open(const wchar_t* agent, DWORD access, const wchar_t* proxy, const wchar_t* bypass,
                 DWORD flags) const override {
    // An injected failure does not reach the real call, so no handle comes into being. The number
    // recorded thus tells how far the fetch got: none if Open fails, one for Connect, two for
    // OpenRequest, three for any later step.
    return Fails(Call::Open) ? nullptr : Opened(WinHttpApi::Open(agent, access, proxy, bypass, flags));
  }
  HINTERNET Connect(HINTERNET session, const wchar_t* host, INTERNET_PORT port, DWORD reserved) const override {
    return Fails(Call::Connect) ? nullptr : Opened(WinHttpApi::Connect(session, host, port, reserved));
  }
  HINTERNET OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* object, const wchar_t* version,
                        const wchar_t* referrer, const wchar_t** accept, DWORD flags) const override {
    return Fails(Call::OpenRequest)
               ? nullptr
               : Opened(WinHttpApi::OpenRequest(connection, verb, object, version, referrer, accept, flags));
  }
  BOOL SendRequest(HINTERNET request, const wchar_t* headers, DWORD headersLength, void* optional, DWORD optionalLength,
                   DWORD totalLength, DWORD_PTR context) const override {
    return Fails(Call::Send) ? FALSE
                             : WinHttpApi::SendRequest(request, headers, headersLength, optional, optionalLength,
                                                       totalLength, context);
  }
  BOOL ReceiveResponse(HINTERNET request, void* reserved) const override {
    return Fails(Call::Receive) ? FALSE : WinHttpApi::ReceiveResponse(request, reserved);
  }
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available) const override {
    // On an injected failure the caller's count is left as it was, so the caller cannot rely on it
    // having been set to zero.
    return Fails(Call::Query) ? FALSE : WinHttpApi::QueryDataAvailable(request, available);
  }
  BOOL ReadData(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) const override {
    return Fails(Call::Read) ? FALSE : WinHttpApi::ReadData(request, buffer, toRead, read);
  }

  // Every handle the real calls handed out.
  const std::vector<HINTERNET>& OpenedHandles() const { return opened_; }

 private:
  // Decides whether this call is the one to fail and, if so, sets the last error right before
  // returning, so that nothing in between can overwrite it. Apart from the read, the chosen call
  // fails each time it is made.
  bool Fails(Call call) const {
    if (failing_ != call) return false;
    // A failed read does not end the fetch loop and the unread bytes stay available, so a read
    // that failed every time would keep the loop going without end.
    if (call == Call::Read) failing_ = Call::None;  // a read fails once
    SetLastError(error_);
    return true;
  }
  // Null results are not recorded, and nothing else is done for them, so the last error of a real
  // call that failed reaches the caller unchanged.
  HINTERNET Opened(HINTERNET handle) const {
    if (handle) opened_.push_back(handle);
    return handle;
  }

  // Mutable because the WinHttpApi methods overridden here are const, while the single read
  // failure and the list of handles change during the calls.
  mutable Call failing_;
  DWORD error_;
  mutable std::vector<HINTERNET> opened_;
};

// A closed WinHTTP handle is unknown to WinHTTP afterwards.
bool IsClosed(HINTERNET handle) {
  DWORD value = 0, size = sizeof value;
  // Clears an older ERROR_INVALID_HANDLE, which could otherwise be taken for the query's own. Both
  // conditions are needed: a query that fails for another reason does not show that the handle is
  // closed.
  SetLastError(0);
  return !WinHttpQueryOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &value, &size) &&
         GetLastError() == ERROR_INVALID_HANDLE;
}

// The result is Get's return value and handlesOpened counts the session, the connection and the
// request as far as each was really opened. The error is the number the log entries must carry.
struct FailureCase {
  const char* name;
  Call failing;
  DWORD error;
  bool result;
  size_t handlesOpened;
  Messages expected;  // after "1630 PATH" where that comes
  std::string body;
};

class HttpFetcherFailureTest : public HttpFetcherTest, public ::testing::WithParamInterface<FailureCase> {};

// Runs one fetch with a single failing call and checks the result, the body, the complete log and
// that no handle stays open, whichever step failed.
TEST_P(HttpFetcherFailureTest, WritesTheCodesOfTheFailedStepAndOfEveryLaterOne) {
  const FailureCase& c = GetParam();
  const InjectingApi api(c.failing, c.error);
  LogCapture log;
  std::string body;
  EXPECT_EQ(HttpFetcher::Get(body, kWidePath, Settings().documentHost, WinHttpPort(api)), c.result);
  EXPECT_EQ(body, c.body);
  Messages expected = c.expected;
  // 1630 comes after the session is opened, so when Open fails its 1400 precedes it: the order is
  // 1400, 1630, 1401 and so on. In the other cases, also with an empty list, 1630 is the first
  // entry.
  expected.insert(expected.begin() + (c.failing == Call::Open ? 1 : 0), L"1630 " + kWidePath);
  EXPECT_EQ(log.Messages(), expected);

  EXPECT_EQ(api.OpenedHandles().size(), c.handlesOpened);
  // The temporary port is gone since the end of the Get statement, so the handles must be closed
  // by now on the failure paths as well as after success.
  for (HINTERNET handle : api.OpenedHandles()) EXPECT_TRUE(IsClosed(handle)) << handle;
}

const std::string kWhole = kDocument;

// A failure before the response is followed by the codes of the later steps with the same error: a
// failed Open gives 1400 to 1403 and 1407, all with 8, then 1408 without a number. Once a response
// has arrived the result is true whatever happens to the body: a failing availability query ends
// the reads with an empty one, while a single failing read costs nothing but its log entry.
INSTANTIATE_TEST_SUITE_P(
    OneCallFails, HttpFetcherFailureTest,
    ::testing::Values(FailureCase{"SessionCannotBeOpened",
                                  Call::Open,
                                  ERROR_NOT_ENOUGH_MEMORY,
                                  false,
                                  0,
                                  {L"1400 8", L"1401 8", L"1402 8", L"1403 8", L"1407 8", L"1408"},
                                  ""},
                      FailureCase{"ConnectFails",
                                  Call::Connect,
                                  12005,
                                  false,
                                  1,
                                  {L"1401 12005", L"1402 12005", L"1403 12005", L"1407 12005", L"1408"},
                                  ""},
                      FailureCase{"RequestCannotBeOpened",
                                  Call::OpenRequest,
                                  12004,
                                  false,
                                  2,
                                  {L"1402 12004", L"1403 12004", L"1407 12004", L"1408"},
                                  ""},
                      FailureCase{
                          "SendFails", Call::Send, 12002, false, 3, {L"1403 12002", L"1407 12002", L"1408"}, ""},
                      FailureCase{"NoResponse", Call::Receive, 12152, false, 3, {L"1407 12152", L"1408"}, ""},
                      FailureCase{"AvailabilityQueryFails", Call::Query, 12030, true, 3, {L"1404 12030"}, ""},
                      // The bytes stay available, so the next pass reads them.
                      FailureCase{"ReadFailsOnce", Call::Read, 12030, true, 3, {L"1406 12030"}, kWhole},
                      FailureCase{"NothingFails", Call::None, 0, true, 3, {}, kWhole}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// --- Memory running out while the body grows. --------------------------------------

size_t g_bodyLimit = 0;  // the body cannot grow beyond this
// LimitedAppend and LimitedBuffer work on these two globals, which keep their values from one test
// to the next. A test that passes the functions has to set both first.
int g_buffersLeft = 0;   // read buffers that can still be had

// The size is checked before anything is added, so on bad_alloc the body keeps exactly what it
// held. A body of exactly g_bodyLimit bytes still fits.
void LimitedAppend(std::string& body, const char* bytes, size_t count) {
  if (body.size() + count > g_bodyLimit) throw std::bad_alloc();
  body.append(bytes, count);
}

std::unique_ptr<char[]> LimitedBuffer(size_t count) {
  // The count is tested before it is lowered: with 1 left one buffer is handed out and the second
  // request throws, with 0 the first one does.
  if (g_buffersLeft-- <= 0) throw std::bad_alloc();
  // One zeroed byte more than asked for, so that even a read of the full count is followed by a
  // terminating zero.
  return std::unique_ptr<char[]>(new char[count + 1]());
}

TEST_F(HttpFetcherTest, BodyOutgrowingMemoryEndsTheReadsButNotTheFetch) {
  // Two full passes fit, the third does not.
  const std::string large(100000, 'x');
  server_->Put(kPath, large);
  // 32768 of the document's 100000 bytes. The buffers are plentiful, so it is the append that runs
  // out.
  g_bodyLimit = 2 * 16384;
  g_buffersLeft = 1000;
  LogCapture log;
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, SystemHttpPort(),
                               HttpFetcher::FetchMemory{LimitedBuffer, LimitedAppend}));
  // A pass may bring less than a full buffer, so the exact length at which the append fails is not
  // fixed. What must hold is that the body is not empty, stays within the limit and is an
  // unaltered beginning of the document.
  EXPECT_LE(body.size(), g_bodyLimit);
  EXPECT_GT(body.size(), 0u);
  EXPECT_EQ(body, large.substr(0, body.size()));
  EXPECT_EQ(log.Messages(), Messages({L"1630 " + kWidePath, L"1405"}));
}

TEST_F(HttpFetcherTest, ReadBufferThatCannotBeHadEndsTheReads) {
  // The body's limit is out of reach here, so the missing buffer is the only failure. It ends the
  // reads with the same 1405 as a failed append, and the fetch still counts as successful.
  g_bodyLimit = 1u << 30;
  g_buffersLeft = 0;
  LogCapture log;
  std::string body;
  EXPECT_TRUE(HttpFetcher::Get(body, kWidePath, Settings().documentHost, SystemHttpPort(),
                               HttpFetcher::FetchMemory{LimitedBuffer, LimitedAppend}));
  EXPECT_EQ(body, "");
  EXPECT_EQ(log.Messages(), Messages({L"1630 " + kWidePath, L"1405"}));
}

// --- "currentmajor.xml": the same fetch with codes of its own, then its reader. --------

const std::string kCurrentMajorPath = "/pub/pluvoplayer/update/current/sau/currentmajor.xml";
// The wide twin of kCurrentMajorPath, needed for the log entries; both must name the same
// document.
const std::wstring kWideCurrentMajorPath = L"/pub/pluvoplayer/update/current/sau/currentmajor.xml";

// Adds the second document to the server. The base SetUp clears the fault of kPath only, so a
// fault set on this path by an earlier test is cleared here.
class CurrentMajorFetchTest : public HttpFetcherTest {
 protected:
  void SetUp() override {
    HttpFetcherTest::SetUp();
    server_->Put(kCurrentMajorPath, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_->ClearFault(kCurrentMajorPath);
  }
  // Runs fetch and reader in one go, filling records_ and checkFrequency_, and returns whether the
  // reader accepted the document. The defaults use the real WinHTTP and the ordinary heap; a test
  // replaces just the part it wants to fail.
  bool Fetch(const WinHttpApi& api = RealWinHttpApi(),
             const HttpFetcher::FetchMemory& memory = HttpFetcher::HeapFetchMemory()) {
    return HttpFetcher::GetCurrentMajor(records_, checkFrequency_, Settings().documentHost, WinHttpPort(api), memory,
                                        CurrentMajorDocument::InstalledRecords(SystemRegistry()))
        .Accepted();
  }
  bool AllSlotsEmpty() const { return !activeX_ && !plugin_ && !pepper_ && !checkFrequency_; }

  PlayerRecords records_;
  // Names for the three slots of records_, not copies, so they show what Fetch stored. Members are
  // initialized in the order of their declaration, so records_ has to stay above them.
  std::unique_ptr<PlayerUpdate>& activeX_ = records_[PlayerIndex(PlayerType::ActiveX)];
  std::unique_ptr<PlayerUpdate>& plugin_ = records_[PlayerIndex(PlayerType::Plugin)];
  std::unique_ptr<PlayerUpdate>& pepper_ = records_[PlayerIndex(PlayerType::Pepper)];
  std::optional<int32_t> checkFrequency_;
};

TEST_F(CurrentMajorFetchTest, AcceptedDocumentFillsTheSlots) {
  LogCapture log;
  ASSERT_TRUE(Fetch());
  EXPECT_EQ(log.Messages(), Messages({L"1631 " + kWideCurrentMajorPath}));
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kCurrentMajorPath}));
  // Fatal, because the pointers and the optional are dereferenced below.
  ASSERT_TRUE(activeX_ && plugin_ && pepper_ && checkFrequency_);
  EXPECT_EQ(plugin_->major, 11);
  EXPECT_EQ(pepper_->majorBeta, 12);
  // The document names no check frequency, yet after it is accepted the frequency is set, to 1.
  EXPECT_EQ(*checkFrequency_, 1);
}

// The codes differ from those of the plain fetch but follow the same steps: 1470, 1474 and 1475
// stand where 1403, 1407 and 1408 do there. The reader's 1476 is missing, since without a response
// there is nothing to parse.
TEST_F(CurrentMajorFetchTest, UnreachableHostIsNotParsed) {
  server_->StopListening();
  LogCapture log;
  const bool fetched = Fetch();
  server_->Listen();
  EXPECT_FALSE(fetched);
  EXPECT_TRUE(AllSlotsEmpty());
  EXPECT_EQ(log.Messages(), Messages({L"1631 " + kWideCurrentMajorPath, L"1470 12029", L"1474 12029", L"1475"}));
}

TEST_F(CurrentMajorFetchTest, SessionThatCannotBeOpened) {
  const InjectingApi api(Call::Open, ERROR_NOT_ENOUGH_MEMORY);
  LogCapture log;
  EXPECT_FALSE(Fetch(api));
  EXPECT_TRUE(AllSlotsEmpty());
  // As in the plain fetch, the failed session is logged before the entry with the path, and each
  // later step repeats the error 8.
  EXPECT_EQ(log.Messages(), Messages({L"1467 8", L"1631 " + kWideCurrentMajorPath, L"1468 8", L"1469 8", L"1470 8",
                                      L"1474 8", L"1475"}));
}

// The 404 page counts as a response, so it goes to the reader like any document. It is the reader
// that turns it down, leaving all slots and the frequency unset.
TEST_F(CurrentMajorFetchTest, ErrorPageIsRejectedByTheReader) {
  server_->SetFault(kCurrentMajorPath, Fault::Status, "404");
  LogCapture log;
  EXPECT_FALSE(Fetch());
  EXPECT_TRUE(AllSlotsEmpty());
  const std::vector<std::wstring> codes = log.Codes();
  ASSERT_EQ(codes.size(), 3u);
  EXPECT_EQ(codes[0], L"1631");
  EXPECT_EQ(codes[1], L"1458");  // a well-formed page without a "version" element
  EXPECT_EQ(codes[2], L"1476");
}

TEST_F(CurrentMajorFetchTest, BodyOutgrowingMemoryIsHandedToTheReaderWhichRejectsIt) {
  // The document arrives in two chunks; the second does not fit any more.
  server_->SetFault(kCurrentMajorPath, Fault::Chunked, "2");
  g_bodyLimit = 40;  // the first chunk (29 bytes) fits
  g_buffersLeft = 1000;
  LogCapture log;
  // Running out of memory is logged as 1473 but does not stop the document's path: the shortened
  // body still goes to the reader, which finds it incomplete (1457) and rejects it (1476). Nothing
  // from the part that did arrive may end up in the slots.
  EXPECT_FALSE(Fetch(RealWinHttpApi(), HttpFetcher::FetchMemory{LimitedBuffer, LimitedAppend}));
  EXPECT_TRUE(AllSlotsEmpty());
  EXPECT_EQ(log.Codes(), std::vector<std::wstring>({L"1631", L"1473", L"1457", L"1476"}));
}

}  // namespace
