#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/http_port.h"
#include "platform/win.h"
#include <winhttp.h>

#include "platform/system_calls.h"

// The WinHTTP calls the program makes, each forwarding to winhttp.dll (loaded from the
// system folder on first use). A test derives from it and overrides one member to make
// exactly that call fail with a chosen error while the others talk to a real server;
// what it counts or decides is kept in members of its own. Handles are always closed
// through the real WinHttpCloseHandle. The session is asynchronous, so QueryDataAvailable
// and ReadData are called without a count (null): the count arrives through the status
// callback, as does every completion of SendRequest, ReceiveResponse, QueryDataAvailable
// and ReadData.
class WinHttpApi {
 public:
  virtual ~WinHttpApi() = default;
  virtual HINTERNET Open(const wchar_t* agent, DWORD accessType, const wchar_t* proxy, const wchar_t* proxyBypass,
                         DWORD flags) const;
  virtual HINTERNET Connect(HINTERNET session, const wchar_t* server, INTERNET_PORT port, DWORD reserved) const;
  virtual HINTERNET OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* object,
                                const wchar_t* version, const wchar_t* referrer, const wchar_t** acceptTypes,
                                DWORD flags) const;
  virtual BOOL SendRequest(HINTERNET request, const wchar_t* headers, DWORD headersLength, void* optional,
                           DWORD optionalLength, DWORD totalLength, DWORD_PTR context) const;
  virtual BOOL ReceiveResponse(HINTERNET request, void* reserved) const;
  virtual BOOL QueryDataAvailable(HINTERNET request, DWORD* available) const;
  virtual BOOL ReadData(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) const;
  virtual BOOL SetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive) const;
  virtual BOOL SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) const;
  virtual BOOL QueryHeaders(HINTERNET request, DWORD infoLevel, const wchar_t* name, void* buffer, DWORD* length,
                            DWORD* index) const;
  virtual WINHTTP_STATUS_CALLBACK SetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback,
                                                    DWORD notifications) const;
};

namespace WinHttpTimeouts {
// A transfer that receives nothing for this long ends: the waiting call (the response,
// an availability query or a read) fails with ERROR_WINHTTP_TIMEOUT. Name resolution
// and the connection are bounded by the same time, sending a request by WinHTTP's own
// default.
inline constexpr int kResolveMs = 60000;
inline constexpr int kConnectMs = 60000;
inline constexpr int kSendMs = 30000;
inline constexpr int kReceiveMs = 60000;
// How often a waiting step asks whether the stop was requested.
inline constexpr unsigned kStopPollMs = 50;
}  // namespace WinHttpTimeouts

// The facade of the real calls.
const WinHttpApi& RealWinHttpApi();

// HttpPort over WinHTTP: an asynchronous session with the default proxy setting and the
// time-outs of WinHttpTimeouts (a session whose time-outs cannot be set is not used),
// requests without version, referrer or accept types, sent without headers or body. The
// facade is referred to, not copied: it must outlive the port and every exchange it made.
//
// Each step that goes to the network (send, response, availability, read) is started
// and then waited for on the exchange's thread, and the wait ends at the first of: its
// completion, the stop (below, asked every kStopPollMs), or a bound of the request's
// TransferLimits. A wait ended early closes the request at once and fails the step
// without waiting for WinHTTP to let go of it: Windows then cancels the operation, Wine
// 8 completes it only at the receive time-out, and either way what it still writes (the
// completion, the bytes of a read) lands in memory the exchange shares with its status
// callback until WinHTTP reports the request's handle closed, never in the caller's.
//
// With stopRequested, every step first asks it, and once it answers true the step fails
// with ERROR_WINHTTP_OPERATION_CANCELLED without calling WinHTTP, as does a step whose
// wait it ends: a transfer then ends within kStopPollMs, however dead its server, and
// later exchanges end at once. It is asked on the exchange's thread and must outlive the
// port. A step past a bound of its limits fails with ERROR_WINHTTP_TIMEOUT, and so does
// every later step of that exchange.
class WinHttpPort : public HttpPort {
 public:
  explicit WinHttpPort(const WinHttpApi& api = RealWinHttpApi(), std::function<bool()> stopRequested = nullptr)
      : api_(api), stopRequested_(std::move(stopRequested)) {}
  // A facade that ends with the statement would be gone before the port is used.
  explicit WinHttpPort(const WinHttpApi&& api, std::function<bool()> stopRequested = nullptr) = delete;
  std::unique_ptr<HttpExchange> NewExchange() const override;

 private:
  const WinHttpApi& api_;
  std::function<bool()> stopRequested_;
};
