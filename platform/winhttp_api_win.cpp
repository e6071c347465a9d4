#include "platform/winhttp_api.h"

#include <atomic>
#include <cstring>
#include <new>

#include "platform/scoped_handle.h"

namespace {

constexpr DWORD kNotifications = WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES;

// What one request shares with its status callback: the completion of the operation in
// flight and the buffer its reads land in. Made with the request and held twice, by the
// exchange until it lets the request go and by the callback until WinHTTP reports the
// request's handle closing (the last notification of a handle), so that an operation
// WinHTTP completes after the exchange stopped waiting for it still finds it.
class RequestState {
 public:
  // Null, with error set, when its event cannot be made or memory runs out.
  static RequestState* Make(DWORD& error) {
    RequestState* state = new (std::nothrow) RequestState;
    if (!state) {
      error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    state->completed_.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->completed_) {
      error = GetLastError();
      delete state;
      return nullptr;
    }
    return state;
  }

  void Hold() { holders_.fetch_add(1); }
  void Let() {
    if (holders_.fetch_sub(1) == 1) delete this;
  }

  // Called before an operation starts: WinHTTP may complete it inside the call.
  void Begin() {
    error_ = ERROR_SUCCESS;
    count_ = 0;
    ResetEvent(completed_.Get());
  }
  // From the callback, on whichever thread WinHTTP calls it.
  void Complete(DWORD error, DWORD count) {
    error_ = error;
    count_ = count;
    SetEvent(completed_.Get());
  }
  HANDLE Completed() const { return completed_.Get(); }
  DWORD Error() const { return error_; }
  DWORD Count() const { return count_; }

  // Room for a read of capacity bytes, kept until the state goes (reads are never in
  // flight two at a time, and none follows one that was given up). Null when memory runs
  // out.
  char* Landing(uint32_t capacity) {
    if (capacity > size_) {
      std::unique_ptr<char[]> larger(new (std::nothrow) char[capacity]);
      if (!larger) return nullptr;
      buffer_ = std::move(larger);
      size_ = capacity;
    }
    return buffer_.get();
  }

 private:
  RequestState() = default;
  ~RequestState() = default;

  std::atomic<long> holders_{1};
  ScopedKernelHandle completed_;
  // Written by the callback before it sets the event, read after the wait saw it set.
  DWORD error_ = ERROR_SUCCESS;
  DWORD count_ = 0;
  std::unique_ptr<char[]> buffer_;
  uint32_t size_ = 0;
};

struct LetState {
  void operator()(RequestState* state) const { state->Let(); }
};
using HeldState = std::unique_ptr<RequestState, LetState>;

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* info, DWORD length) {
  RequestState* state = reinterpret_cast<RequestState*>(context);
  if (!state) return;  // the session's or connection's own handles, which carry none
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      state->Complete(ERROR_SUCCESS, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      state->Complete(ERROR_SUCCESS, info && length >= sizeof(DWORD) ? *static_cast<const DWORD*>(info) : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      state->Complete(ERROR_SUCCESS, length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      const auto* result = static_cast<const WINHTTP_ASYNC_RESULT*>(info);
      state->Complete(result && result->dwError != ERROR_SUCCESS ? result->dwError : ERROR_WINHTTP_INTERNAL_ERROR, 0);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      state->Let();
      break;
    default:
      break;
  }
}

// Milliseconds since start, on the tick count (which wraps after 49 days: the
// difference stays right across a wrap).
DWORD Since(DWORD start) { return GetTickCount() - start; }

class WinHttpExchange : public HttpExchange {
 public:
  // The facade is held by reference, while the callback is copied; whatever the callback refers to
  // must still be alive during the exchange.
  WinHttpExchange(const WinHttpApi& api, const std::function<bool()>& stopRequested)
      : api_(api), stopRequested_(stopRequested) {}
  ~WinHttpExchange() override { Close(); }

  bool OpenSession(const std::wstring& userAgent) override {
    if (Ended()) return false;
    session_.Reset(api_.Open(userAgent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
    if (!Check(session_.IsValid())) return false;
    using namespace WinHttpTimeouts;
    if (!Check(api_.SetTimeouts(session_.Get(), kResolveMs, kConnectMs, kSendMs, kReceiveMs) != FALSE)) {
      session_.Reset();
      return false;
    }
    return true;
  }

  bool Connect(const std::wstring& host, uint16_t port) override {
    if (Ended()) return false;
    connection_.Reset(api_.Connect(session_.Get(), host.c_str(), port, 0));
    return Check(connection_.IsValid());
  }

  bool OpenRequest(const std::wstring& path, bool secure, const TransferLimits& limits) override {
    if (Ended()) return false;
    limits_ = limits;
    request_.Reset(api_.OpenRequest(connection_.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                    WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!Check(request_.IsValid())) return false;
    if (!Prepare()) {
      ReleaseRequest();
      return false;
    }
    return true;
  }

  bool Send() override {
    if (Ended() || !Requested()) return false;
    sentAt_ = GetTickCount();
    paceMark_ = sentAt_;
    paceCount_ = 0;
    sent_ = true;
    state_->Begin();
    if (!Check(api_.SendRequest(request_.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                reinterpret_cast<DWORD_PTR>(state_.get())) != FALSE)) {
      return false;
    }
    return Await();
  }

  bool ReceiveResponse() override {
    if (Ended() || !Requested()) return false;
    state_->Begin();
    if (!Check(api_.ReceiveResponse(request_.Get(), nullptr) != FALSE)) return false;
    return Await();
  }

  bool QueryStatus(uint32_t& status) override {
    status = 0;
    if (Ended()) return false;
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
    if (Ended() || !Requested()) return false;
    state_->Begin();
    if (!Check(api_.QueryDataAvailable(request_.Get(), nullptr) != FALSE) || !Await()) return false;
    available = state_->Count();
    return true;
  }

  bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
    read = 0;
    if (Ended() || !Requested()) return false;
    if (capacity == 0) return true;  // nothing to wait for
    char* landing = state_->Landing(capacity);
    if (!landing) {
      error_ = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    state_->Begin();
    if (!Check(api_.ReadData(request_.Get(), landing, capacity, nullptr) != FALSE) || !Await()) return false;
    const DWORD count = state_->Count() < capacity ? state_->Count() : capacity;
    std::memcpy(buffer, landing, count);
    read = count;
    Paced(count);
    return true;
  }

  void Close() override {
    ReleaseRequest();
    connection_.Reset();
    session_.Reset();
  }

  // A later success does not reset it, so it is meaningful only right after a step returned false.
  uint32_t LastError() const override { return error_; }

 private:
  // Takes the Windows error right after the call that failed.
  bool Check(bool succeeded) {
    if (!succeeded) error_ = GetLastError();
    return succeeded;
  }

  // The request's state, shared with the status callback, and its time-out for the
  // response's headers, which WinHTTP otherwise bounds by its own longer default.
  bool Prepare() {
    DWORD error = ERROR_SUCCESS;
    state_.reset(RequestState::Make(error));
    if (!state_) {
      error_ = error;
      return false;
    }
    DWORD responseMs = WinHttpTimeouts::kReceiveMs;
    if (!Check(api_.SetOption(request_.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &responseMs,
                              sizeof responseMs) != FALSE)) {
      return false;
    }
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(state_.get());
    if (!Check(api_.SetOption(request_.Get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) != FALSE)) {
      return false;
    }
    // The callback's hold, given back when the handle is reported closing.
    state_->Hold();
    if (!Check(api_.SetStatusCallback(request_.Get(), OnStatus, kNotifications) != WINHTTP_INVALID_STATUS_CALLBACK)) {
      state_->Let();
      return false;
    }
    return true;
  }

  // Closes the request, then lets the exchange's hold of its state go; an operation
  // still in flight keeps the callback's.
  void ReleaseRequest() {
    request_.Reset();
    state_.reset();
  }

  // False, with the error WinHTTP gives for a handle that is none, when no request is
  // open (a step called after its predecessor failed).
  bool Requested() {
    if (state_) return true;
    error_ = ERROR_INVALID_HANDLE;
    return false;
  }

  // True, with the error set, once the exchange has ended: the stop was requested or a
  // bound of its limits has passed. The request of an exchange that ends is closed.
  bool Ended() {
    if (ended_ == ERROR_SUCCESS) {
      if (stopRequested_ && stopRequested_()) {
        End(ERROR_WINHTTP_OPERATION_CANCELLED);
      } else if (sent_ && Left() == 0) {
        End(ERROR_WINHTTP_TIMEOUT);
      }
    }
    if (ended_ == ERROR_SUCCESS) return false;
    error_ = ended_;
    return true;
  }

  bool End(DWORD error) {
    ended_ = error;
    error_ = error;
    // Windows cancels what is in flight; Wine lets it run to its receive time-out.
    ReleaseRequest();
    return false;
  }

  // Milliseconds to the nearest bound of the limits (INFINITE when none is set), 0 once
  // one has passed.
  DWORD Left() const {
    DWORD left = INFINITE;
    const auto bound = [&left](DWORD start, uint32_t within) {
      if (within == 0) return;
      const DWORD spent = Since(start);
      const DWORD rest = spent >= within ? 0 : within - spent;
      if (rest < left) left = rest;
    };
    bound(sentAt_, limits_.wholeWithinMs);
    if (limits_.paceBytes != 0) bound(paceMark_, limits_.paceWindowMs);
    return left;
  }

  // Counts count more bytes of the body towards its pace.
  void Paced(DWORD count) {
    if (limits_.paceBytes == 0) return;
    paceCount_ += count;
    if (paceCount_ < limits_.paceBytes) return;
    paceMark_ = GetTickCount();
    paceCount_ = 0;
  }

  // Waits for the operation just started to complete, asking the stop between waits.
  // False with the error when it failed, or when the stop or a bound came first.
  bool Await() {
    for (;;) {
      // Every wait comes after Send, so the transfer's bounds are running.
      DWORD wait = stopRequested_ ? WinHttpTimeouts::kStopPollMs : INFINITE;
      const DWORD left = Left();
      if (left == 0) return End(ERROR_WINHTTP_TIMEOUT);
      if (left < wait) wait = left;
      const DWORD waited = WaitForSingleObject(state_->Completed(), wait);
      if (waited == WAIT_OBJECT_0) break;
      if (waited != WAIT_TIMEOUT) return End(GetLastError());
      if (stopRequested_ && stopRequested_()) return End(ERROR_WINHTTP_OPERATION_CANCELLED);
    }
    if (state_->Error() == ERROR_SUCCESS) return true;
    error_ = state_->Error();
    return false;
  }

  const WinHttpApi& api_;
  const std::function<bool()> stopRequested_;
  ScopedInternetHandle session_;
  ScopedInternetHandle connection_;
  ScopedInternetHandle request_;
  HeldState state_;
  TransferLimits limits_;
  bool sent_ = false;
  DWORD sentAt_ = 0;
  DWORD paceMark_ = 0;
  uint64_t paceCount_ = 0;
  DWORD ended_ = ERROR_SUCCESS;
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

WINHTTP_STATUS_CALLBACK WinHttpApi::SetStatusCallback(HINTERNET handle, WINHTTP_STATUS_CALLBACK callback,
                                                      DWORD notifications) const {
  return Loaded::WinHttpSetStatusCallback(handle, callback, notifications, 0);
}

// Built on first use and shared; it has no state of its own, so callers can use it concurrently.
const WinHttpApi& RealWinHttpApi() {
  static const WinHttpApi api;
  return api;
}

std::unique_ptr<HttpExchange> WinHttpPort::NewExchange() const {
  return std::make_unique<WinHttpExchange>(api_, stopRequested_);
}

// The default argument creates the facade before the port is complete, so at exit the port is
// destroyed first. This port has no stop callback.
const HttpPort& SystemHttpPort() {
  static const WinHttpPort port;
  return port;
}
