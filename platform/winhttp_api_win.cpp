#include "platform/winhttp_api.h"

#include "platform/scoped_handle.h"

namespace {

class WinHttpExchange : public HttpExchange {
 public:
  explicit WinHttpExchange(const WinHttpApi& api) : api_(api) {}
  ~WinHttpExchange() override { Close(); }

  bool OpenSession(const std::wstring& userAgent) override {
    session_.Reset(api_.open(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
    return Check(session_.IsValid());
  }

  bool Connect(const std::wstring& host, uint16_t port) override {
    connection_.Reset(api_.connect(session_.Get(), host.c_str(), port, 0));
    return Check(connection_.IsValid());
  }

  bool OpenRequest(const std::wstring& path, bool secure) override {
    request_.Reset(api_.openRequest(connection_.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    return Check(request_.IsValid());
  }

  bool Send() override {
    return Check(api_.sendRequest(request_.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                  0) != FALSE);
  }

  bool ReceiveResponse() override { return Check(api_.receiveResponse(request_.Get(), nullptr) != FALSE); }

  bool QueryDataAvailable(uint32_t& available) override {
    DWORD count = 0;
    const bool ok = Check(api_.queryDataAvailable(request_.Get(), &count) != FALSE);
    available = count;
    return ok;
  }

  bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
    DWORD count = 0;
    const bool ok = Check(api_.readData(request_.Get(), buffer, capacity, &count) != FALSE);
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

  const WinHttpApi api_;
  ScopedInternetHandle session_;
  ScopedInternetHandle connection_;
  ScopedInternetHandle request_;
  uint32_t error_ = ERROR_SUCCESS;
};

}  // namespace

const WinHttpApi& RealWinHttpApi() {
  static const WinHttpApi api;
  return api;
}

std::unique_ptr<HttpExchange> WinHttpPort::NewExchange() const { return std::make_unique<WinHttpExchange>(api_); }

const HttpPort& SystemHttpPort() {
  static const WinHttpPort port;
  return port;
}
