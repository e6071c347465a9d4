#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/http_port.h"
#include "platform/win.h"
#include <winhttp.h>

#include "platform/system_calls.h"

// The WinHTTP calls the program makes, forwarding to winhttp.dll (loaded from the system
// folder on first use) by default. A test
// builds a WinHttpPort over a facade with one slot replaced to make exactly one call fail
// with a chosen error while the others talk to a real server. Handles are always closed
// through the real WinHttpCloseHandle.
struct WinHttpApi {
  decltype(&::WinHttpOpen) open = Loaded::WinHttpOpen;
  decltype(&::WinHttpConnect) connect = Loaded::WinHttpConnect;
  decltype(&::WinHttpOpenRequest) openRequest = Loaded::WinHttpOpenRequest;
  decltype(&::WinHttpSendRequest) sendRequest = Loaded::WinHttpSendRequest;
  decltype(&::WinHttpReceiveResponse) receiveResponse = Loaded::WinHttpReceiveResponse;
  decltype(&::WinHttpQueryDataAvailable) queryDataAvailable = Loaded::WinHttpQueryDataAvailable;
  decltype(&::WinHttpReadData) readData = Loaded::WinHttpReadData;
  decltype(&::WinHttpSetTimeouts) setTimeouts = Loaded::WinHttpSetTimeouts;
  decltype(&::WinHttpSetOption) setOption = Loaded::WinHttpSetOption;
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
}  // namespace WinHttpTimeouts

// The facade with every slot on the real call.
const WinHttpApi& RealWinHttpApi();

// HttpPort over WinHTTP: a synchronous session with the default proxy setting and the
// time-outs of WinHttpTimeouts (a session whose time-outs cannot be set is not used),
// requests without version, referrer or accept types, sent without headers or body. The
// facade is copied.
//
// With stopRequested, every step of an exchange first asks it, and once it answers true
// the step fails with ERROR_WINHTTP_OPERATION_CANCELLED without calling WinHTTP: a
// transfer then ends at its next piece, and later exchanges end at once. It is asked on
// the exchange's thread and must outlive the port.
class WinHttpPort : public HttpPort {
 public:
  explicit WinHttpPort(const WinHttpApi& api = RealWinHttpApi(), std::function<bool()> stopRequested = nullptr)
      : api_(api), stopRequested_(std::move(stopRequested)) {}
  std::unique_ptr<HttpExchange> NewExchange() const override;

 private:
  WinHttpApi api_;
  std::function<bool()> stopRequested_;
};
