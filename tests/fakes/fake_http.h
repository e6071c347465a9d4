#pragma once

// An HTTP server in memory, for host tests of the code that fetches documents and
// packages: bodies by path, handed out in pieces of a chosen size, every exchange
// recorded, and any one step of an exchange made to fail with a chosen error.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_port.h"

class FakeHttp : public HttpPort {
 public:
  enum class Step {
    OpenSession,
    Connect,
    OpenRequest,
    Send,
    ReceiveResponse,
    QueryStatus,
    QueryDataAvailable,
    ReadData
  };

  struct Request {
    std::wstring userAgent;
    std::wstring host;
    uint16_t port = 0;
    std::wstring path;
    bool secure = false;
    TransferLimits limits;  // as the code under test asked for them
    int closes = 0;         // Close calls of the code under test (destroying the exchange is not one)
  };

  static constexpr uint32_t kCannotConnect = 12029;

  // The body served for path with status 200; a path without one answers with
  // kNotFoundPage and status 404.
  void Put(const std::wstring& path, std::string body) { bodies_[path] = std::move(body); }
  // The body served for path with another status (an error page of the server's).
  void PutStatus(const std::wstring& path, uint32_t status, std::string body) {
    bodies_[path] = std::move(body);
    statuses_[path] = status;
  }
  void Remove(const std::wstring& path) {
    bodies_.erase(path);
    statuses_.erase(path);
  }
  // Bytes per read (and per availability report).
  void SetPieceSize(uint32_t size) { pieceSize_ = size; }
  // Every exchange fails at step with error (until cleared).
  void Fail(Step step, uint32_t error) {
    failing_ = true;
    failStep_ = step;
    failError_ = error;
  }
  void ClearFailure() { failing_ = false; }

  const std::vector<Request>& Requests() const { return *requests_; }
  std::vector<std::wstring> RequestedPaths() const {
    std::vector<std::wstring> paths;
    for (const Request& r : *requests_)
      if (!r.path.empty()) paths.push_back(r.path);
    return paths;
  }

  static constexpr const char* kNotFoundPage = "<html><body>404 Not Found</body></html>";

  std::unique_ptr<HttpExchange> NewExchange() const override {
    requests_->emplace_back();
    return std::make_unique<Exchange>(*this, requests_->size() - 1);
  }

 private:
  class Exchange : public HttpExchange {
   public:
    Exchange(const FakeHttp& server, size_t index) : server_(server), index_(index) {}

    bool OpenSession(const std::wstring& userAgent) override {
      Record().userAgent = userAgent;
      return Step(Step::OpenSession);
    }
    bool Connect(const std::wstring& host, uint16_t port) override {
      Record().host = host;
      Record().port = port;
      return Step(Step::Connect);
    }
    bool OpenRequest(const std::wstring& path, bool secure, const TransferLimits& limits) override {
      Record().secure = secure;
      Record().limits = limits;
      if (!Step(Step::OpenRequest)) return false;
      Record().path = path;
      const auto found = server_.bodies_.find(path);
      body_ = found != server_.bodies_.end() ? found->second : std::string(kNotFoundPage);
      const auto status = server_.statuses_.find(path);
      status_ = status != server_.statuses_.end() ? status->second : found != server_.bodies_.end() ? 200 : 404;
      return true;
    }
    bool Send() override { return Step(Step::Send); }
    bool ReceiveResponse() override { return Step(Step::ReceiveResponse); }
    bool QueryStatus(uint32_t& status) override {
      status = 0;
      if (!Step(Step::QueryStatus)) return false;
      status = status_;
      return true;
    }
    bool QueryDataAvailable(uint32_t& available) override {
      if (!Step(Step::QueryDataAvailable)) return false;
      available = static_cast<uint32_t>(std::min<size_t>(body_.size() - offset_, server_.pieceSize_));
      return true;
    }
    bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
      read = 0;
      if (!Step(Step::ReadData)) return false;
      read = static_cast<uint32_t>(std::min<size_t>({body_.size() - offset_, capacity, server_.pieceSize_}));
      std::memcpy(buffer, body_.data() + offset_, read);
      offset_ += read;
      return true;
    }
    void Close() override { ++Record().closes; }
    uint32_t LastError() const override { return error_; }

   private:
    Request& Record() { return (*server_.requests_)[index_]; }
    bool Step(FakeHttp::Step step) {
      if (server_.failing_ && server_.failStep_ == step) {
        error_ = server_.failError_;
        return false;
      }
      return true;
    }

    const FakeHttp& server_;
    size_t index_;
    std::string body_;
    uint32_t status_ = 0;
    size_t offset_ = 0;
    uint32_t error_ = 0;
  };

  std::map<std::wstring, std::string> bodies_;
  std::map<std::wstring, uint32_t> statuses_;
  uint32_t pieceSize_ = 16384;
  bool failing_ = false;
  Step failStep_ = Step::OpenSession;
  uint32_t failError_ = 0;
  std::shared_ptr<std::vector<Request>> requests_ = std::make_shared<std::vector<Request>>();
};
