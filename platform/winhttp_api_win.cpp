#include "platform/winhttp_api.h"

#include "platform/scoped_handle.h"

namespace {

class WinHttpExchange : public HttpExchange {
 public:
  WinHttpExchange(const WinHttpApi& api, const std::function<bool()>& stopRequested)
      : api_(api), stopRequested_(stopRequested) {}
  ~WinHttpExchange() override { Close(); }

  bool OpenSession(const std::wstring& userAgent) override {
    if (Stopped()) return false;
    session_.Reset(api_.Open(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
    if (!Check(session_.IsValid())) return false;
    using namespace WinHttpTimeouts;
    if (!Check(api_.SetTimeouts(session_.Get(), kResolveMs, kConnectMs, kSendMs, kReceiveMs) != FALSE)) {
      session_.Reset();
      return false;
    }
    return true;
  }

  bool Connect(const std::wstring& host, uint16_t port) override {
    if (Stopped()) return false;
    connection_.Reset(api_.Connect(session_.Get(), host.c_str(), port, 0));
    return Check(connection_.IsValid());
  }

  bool OpenRequest(const std::wstring& path, bool secure) override {
    if (Stopped()) return false;
    request_.Reset(api_.OpenRequest(connection_.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!Check(request_.IsValid())) return false;
    // The wait for the response's headers, which WinHTTP otherwise bounds by its own
    // longer default.
    DWORD responseMs = WinHttpTimeouts::kReceiveMs;
    if (!Check(api_.SetOption(request_.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs,
                              sizeof responseMs) != FALSE)) {
      request_.Reset();
      return false;
    }
    return true;
  }

  bool Send() override {
    if (Stopped()) return false;
    return Check(api_.SendRequest(request_.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                  0) != FALSE);
  }

  bool ReceiveResponse() override {
    if (Stopped()) return false;
    return Check(api_.ReceiveResponse(request_.Get(), nullptr) != FALSE);
  }

  bool QueryStatus(uint32_t& status) override {
    status = 0;
    if (Stopped()) return false;
    DWORD code = 0;
    DWORD length = sizeof code;
    if (!Check(api_.QueryHeaders(request_.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &length, WINHTTP_NO_HEADER_INDEX) != FALSE)) {
      return false;
    }
    status = code;
    return true;
  }

  bool QueryDataAvailable(uint32_t& available) override {
    available = 0;
    if (Stopped()) return false;
    DWORD count = 0;
    const bool ok = Check(api_.QueryDataAvailable(request_.Get(), &count) != FALSE);
    available = count;
    return ok;
  }

  bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
    read = 0;
    if (Stopped()) return false;
    DWORD count = 0;
    const bool ok = Check(api_.ReadData(request_.Get(), buffer, capacity, &count) != FALSE);
    read = count;
    return ok;
  }

  void Close() override {
    request_.Reset();
    connection_.Reset();
    session_.Reset();
  }

  uint32_t LastError() const override { return error_; }

 private:
  // Takes the Windows error right after the call that failed.
  bool Check(bool succeeded) {
    if (!succeeded) error_ = GetLastError();
    return succeeded;
  }

  bool Stopped() {
    if (!stopRequested_ || !stopRequested_()) return false;
    error_ = ERROR_WINHTTP_OPERATION_CANCELLED;
    return true;
  }

  const WinHttpApi& api_;
  const std::function<bool()> stopRequested_;
  ScopedInternetHandle session_;
  ScopedInternetHandle connection_;
  ScopedInternetHandle request_;
  uint32_t error_ = ERROR_SUCCESS;
};

}  // namespace

HINTERNET WinHttpApi::Open(const wchar_t* agent, DWORD accessType, const wchar_t* proxy, const wchar_t* proxyBypass,
                           DWORD flags) const {
  return Loaded::WinHttpOpen(agent, accessType, proxy, proxyBypass, flags);
}

HINTERNET WinHttpApi::Connect(HINTERNET session, const wchar_t* server, INTERNET_PORT port, DWORD reserved) const {
  return Loaded::WinHttpConnect(session, server, port, reserved);
}

HINTERNET WinHttpApi::OpenRequest(HINTERNET connection, const wchar_t* verb, const wchar_t* object,
                                  const wchar_t* version, const wchar_t* referrer, const wchar_t** acceptTypes,
                                  DWORD flags) const {
  return Loaded::WinHttpOpenRequest(connection, verb, object, version, referrer, acceptTypes, flags);
}

BOOL WinHttpApi::SendRequest(HINTERNET request, const wchar_t* headers, DWORD headersLength, void* optional,
                             DWORD optionalLength, DWORD totalLength, DWORD_PTR context) const {
  return Loaded::WinHttpSendRequest(request, headers, headersLength, optional, optionalLength, totalLength, context);
}

BOOL WinHttpApi::ReceiveResponse(HINTERNET request, void* reserved) const {
  return Loaded::WinHttpReceiveResponse(request, reserved);
}

BOOL WinHttpApi::QueryDataAvailable(HINTERNET request, DWORD* available) const {
  return Loaded::WinHttpQueryDataAvailable(request, available);
}

BOOL WinHttpApi::ReadData(HINTERNET request, void* buffer, DWORD toRead, DWORD* read) const {
  return Loaded::WinHttpReadData(request, buffer, toRead, read);
}

BOOL WinHttpApi::SetTimeouts(HINTERNET handle, int resolve, int connect, int send, int receive) const {
  return Loaded::WinHttpSetTimeouts(handle, resolve, connect, send, receive);
}

BOOL WinHttpApi::SetOption(HINTERNET handle, DWORD option, void* buffer, DWORD length) const {
  return Loaded::WinHttpSetOption(handle, option, buffer, length);
}

BOOL WinHttpApi::QueryHeaders(HINTERNET request, DWORD infoLevel, const wchar_t* name, void* buffer, DWORD* length,
                              DWORD* index) const {
  return Loaded::WinHttpQueryHeaders(request, infoLevel, name, buffer, length, index);
}

const WinHttpApi& RealWinHttpApi() {
  static const WinHttpApi api;
  return api;
}

std::unique_ptr<HttpExchange> WinHttpPort::NewExchange() const {
  return std::make_unique<WinHttpExchange>(api_, stopRequested_);
}

const HttpPort& SystemHttpPort() {
  static const WinHttpPort port;
  return port;
}
