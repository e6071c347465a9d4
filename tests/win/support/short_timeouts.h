#pragma once

// WinHTTP with every call real but the receive time-outs shortened, so that a test of
// what a silent server does takes seconds instead of the product's minute. The session's
// receive time-out (WinHttpSetTimeouts) and the request's wait for the response's
// headers (WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT) both become receiveMs; everything
// else is passed on as the program sets it. A test of the product's own values records
// them with NotedTimeouts instead.

#include <atomic>

#include "platform/winhttp_api.h"

namespace test {

class ShortTimeoutsApi : public WinHttpApi {
 public:
  explicit ShortTimeoutsApi(int receiveMs) : receiveMs_(receiveMs) {}
  BOOL SetTimeouts(HINTERNET handle, int resolve, int connect, int send, int) const override {
    return WinHttpApi::SetTimeouts(handle, resolve, connect, send, receiveMs_);
  }
  BOOL SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) const override {
    if (option != WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT) return WinHttpApi::SetOption(handle, option, buffer, length);
    DWORD shortened = static_cast<DWORD>(receiveMs_);
    return WinHttpApi::SetOption(handle, option, &shortened, sizeof shortened);
  }

 private:
  int receiveMs_;
};

// Passes every call on and keeps the time-outs the program asked for.
class NotedTimeouts : public WinHttpApi {
 public:
  BOOL SetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive) const override {
    resolveMs = resolve;
    connectMs = connect;
    sendMs = send;
    receiveMs = receive;
    return WinHttpApi::SetTimeouts(handle, resolve, connect, send, receive);
  }
  BOOL SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) const override {
    if (option == WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT && length == sizeof(DWORD))
      responseMs = static_cast<int>(*static_cast<const DWORD*>(buffer));
    return WinHttpApi::SetOption(handle, option, buffer, length);
  }

  mutable std::atomic<int> resolveMs{-1}, connectMs{-1}, sendMs{-1}, receiveMs{-1}, responseMs{-1};
};

}  // namespace test
