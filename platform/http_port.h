#pragma once

#include <cstdint>
#include <memory>
#include <string>

// How long one exchange may take, counted from its Send; a zero leaves that bound off.
// An exchange past a bound ends as a dead transfer does: the step that was waiting fails
// with ERROR_WINHTTP_TIMEOUT (12002), and so does every later step.
struct TransferLimits {
  // The request, its response and the whole body, within this many milliseconds.
  uint32_t wholeWithinMs = 0;
  // A pace the body keeps: every paceBytes of it arrive within paceWindowMs of the
  // previous paceBytes (the first ones within paceWindowMs of the Send). The slowest
  // body that passes averages paceBytes per paceWindowMs, so a body of N bytes ends
  // within about N / paceBytes windows.
  uint32_t paceBytes = 0;
  uint32_t paceWindowMs = 0;

  [[nodiscard]] bool operator==(const TransferLimits& other) const {
    return wholeWithinMs == other.wholeWithinMs && paceBytes == other.paceBytes && paceWindowMs == other.paceWindowMs;
  }
};

// One HTTP GET exchange, step by step as the platform's HTTP stack takes it: a session,
// a connection to one host and port, one request on it, its response, then the body in
// pieces. A step is meant to be called only after the steps before it succeeded. A step
// that fails returns false and LastError() then holds the platform's error code of that
// failure (a Windows error code: WinHTTP's 12xxx, or the system's). Destroying the
// exchange closes what it opened, the request first; Close does the same earlier and may
// be called again.
class HttpExchange {
 public:
  virtual ~HttpExchange() = default;

  [[nodiscard]] virtual bool OpenSession(const std::wstring& userAgent) = 0;
  [[nodiscard]] virtual bool Connect(const std::wstring& host, uint16_t port) = 0;
  // A GET of path (the object name, beginning with "/"), over TLS when secure, held to
  // limits from its Send on.
  [[nodiscard]] virtual bool OpenRequest(const std::wstring& path, bool secure, const TransferLimits& limits) = 0;
  [[nodiscard]] virtual bool Send() = 0;
  [[nodiscard]] virtual bool ReceiveResponse() = 0;
  // The response's HTTP status code (200, 404, ...), once the response has arrived.
  [[nodiscard]] virtual bool QueryStatus(uint32_t& status) = 0;
  // How many body bytes can be read now; 0 once the body has ended.
  [[nodiscard]] virtual bool QueryDataAvailable(uint32_t& available) = 0;
  // Reads up to capacity bytes into buffer; read receives how many arrived.
  [[nodiscard]] virtual bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) = 0;
  virtual void Close() = 0;

  virtual uint32_t LastError() const = 0;
};

// Makes exchanges. The service's is a WinHttpPort the dispatcher makes once, whose waits
// end at the service's stop (app/dispatcher_win.cpp); tests hand in servers of their own.
class HttpPort {
 public:
  virtual ~HttpPort() = default;
  // A new exchange with nothing opened yet. Throws std::bad_alloc when memory runs out.
  virtual std::unique_ptr<HttpExchange> NewExchange() const = 0;
};

// WinHTTP with every call real and no stop to meet (Windows build only), for the tests
// and benchmarks that need the real stack.
const HttpPort& SystemHttpPort();
