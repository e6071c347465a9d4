#pragma once

#include <memory>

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
};

// The facade with every slot on the real call.
const WinHttpApi& RealWinHttpApi();

// HttpPort over WinHTTP: a synchronous session with the default proxy setting, requests
// without version, referrer or accept types, sent without headers or body. No option is
// set on any handle. The facade is copied.
class WinHttpPort : public HttpPort {
 public:
  explicit WinHttpPort(const WinHttpApi& api = RealWinHttpApi()) : api_(api) {}
  std::unique_ptr<HttpExchange> NewExchange() const override;

 private:
  WinHttpApi api_;
};
