#pragma once

#include "platform/win.h"
#include <winhttp.h>

// The WinHTTP calls the program makes, forwarding to winhttp.dll by default. Operations
// take one as their last parameter so that a test can make exactly one call fail with a
// chosen error while the others talk to a real server. Handles are closed through
// ScopedInternetHandle, which always calls the real WinHttpCloseHandle.
struct WinHttpApi {
  decltype(&::WinHttpOpen) open = ::WinHttpOpen;
  decltype(&::WinHttpConnect) connect = ::WinHttpConnect;
  decltype(&::WinHttpOpenRequest) openRequest = ::WinHttpOpenRequest;
  decltype(&::WinHttpSendRequest) sendRequest = ::WinHttpSendRequest;
  decltype(&::WinHttpReceiveResponse) receiveResponse = ::WinHttpReceiveResponse;
  decltype(&::WinHttpQueryDataAvailable) queryDataAvailable = ::WinHttpQueryDataAvailable;
  decltype(&::WinHttpReadData) readData = ::WinHttpReadData;
};

// The facade with every slot on the real call.
const WinHttpApi& RealWinHttpApi();
