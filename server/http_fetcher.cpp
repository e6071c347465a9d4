#include "server/http_fetcher.h"

#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "log/install_log.h"
#include "server/current_major.h"
#include "server/player_update.h"

namespace HttpFetcher {
namespace {

std::unique_ptr<char[]> AllocateZeroedBuffer(size_t count) {
  if (count >= std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  return std::unique_ptr<char[]>(new char[count + 1]());
}

void AppendToBody(std::string& body, const char* bytes, size_t count) { body.append(bytes, count); }

// Reads the body in passes of what the platform reports available, until a pass finds
// nothing more, an availability query fails or memory runs out. A failed read does not
// end the loop by itself.
void ReadBody(HttpExchange& exchange, std::string& body, const LogCodes& codes, const FetchMemory& memory) {
  uint32_t available = 0;
  do {
    available = 0;
    if (!exchange.QueryDataAvailable(available)) {
      available = 0;
      InstallLog::CodeAndError(LogLevel::Warning, codes.queryFailed, exchange.LastError());
    }
    try {
      std::unique_ptr<char[]> buffer = memory.allocateBuffer(available);
      uint32_t read = 0;
      if (exchange.ReadData(buffer.get(), available, read)) {
        // Bytes after a zero byte of the pass are dropped with it.
        memory.append(body, buffer.get(), strnlen(buffer.get(), read < available ? read : available));
      } else {
        InstallLog::CodeAndError(LogLevel::Warning, codes.readFailed, exchange.LastError());
      }
    } catch (const std::bad_alloc&) {
      InstallLog::Code(LogLevel::Warning, codes.outOfMemory);
      available = 0;
    } catch (const std::length_error&) {
      InstallLog::Code(LogLevel::Warning, codes.outOfMemory);
      available = 0;
    }
  } while (available > 0);
}

}  // namespace

const FetchMemory& HeapFetchMemory() {
  static const FetchMemory memory{AllocateZeroedBuffer, AppendToBody};
  return memory;
}

bool Get(std::string& body, std::wstring path, const std::wstring& host, const HttpPort& http,
         const FetchMemory& memory) {
  return Fetch(body, path, kDocumentCodes, host, http, memory);
}

DocumentVerdict GetCurrentMajor(PlayerRecords& records, std::optional<int32_t>& checkFrequency,
                                const std::wstring& host, const HttpPort& http, const FetchMemory& memory,
                                const CurrentMajorDocument::RecordFactory& makeRecord) {
  std::string body;
  if (!Fetch(body, ServerPath::kCurrentMajorDocument, kCurrentMajorCodes, host, http, memory)) return {};
  const DocumentVerdict verdict = ParseCurrentMajorDocument(body.c_str(), records, checkFrequency, makeRecord);
  if (!verdict.Accepted()) InstallLog::Code(LogLevel::Warning, kLogCurrentMajorRejected);
  return verdict;
}

bool Fetch(std::string& body, const std::wstring& path, const LogCodes& codes, const std::wstring& host,
           const HttpPort& http, const FetchMemory& memory) {
  // Each step runs only when its predecessor succeeded, but writes its code either way;
  // a skipped step reports the error of the step that failed.
  const std::unique_ptr<HttpExchange> exchange = http.NewExchange();
  uint32_t error = 0;
  const bool session = exchange->OpenSession(kUserAgent);
  if (!session) {
    error = exchange->LastError();
    InstallLog::CodeAndError(LogLevel::Warning, codes.sessionFailed, error);
  }

  bool connected = false;
  if (session) {
    connected = exchange->Connect(host, kPort);
    if (!connected) error = exchange->LastError();
  }
  InstallLog::CodeAndText(LogLevel::Info, codes.connecting, path);

  bool requested = false;
  if (connected) {
    requested = exchange->OpenRequest(path, true, kDocumentLimits);
    if (!requested) error = exchange->LastError();
  } else {
    InstallLog::CodeAndError(LogLevel::Warning, codes.noConnection, error);
  }

  bool sent = false;
  if (requested) {
    sent = exchange->Send();
    if (!sent) error = exchange->LastError();
  } else {
    InstallLog::CodeAndError(LogLevel::Warning, codes.noRequest, error);
  }

  bool received = false;
  if (sent) {
    received = exchange->ReceiveResponse();
    if (!received) error = exchange->LastError();
  } else {
    InstallLog::CodeAndError(LogLevel::Warning, codes.notSent, error);
  }

  if (received) {
    ReadBody(*exchange, body, codes, memory);
  } else {
    InstallLog::CodeAndError(LogLevel::Warning, codes.noResponse, error);
  }

  // Request, connection, session: the reverse of their opening.
  exchange->Close();
  if (received) return true;
  InstallLog::Code(LogLevel::Warning, codes.fetchFailed);
  return false;
}

StatusFetch FetchWithStatus(const std::wstring& path, size_t maxBytes, const std::wstring& host, const HttpPort& http) {
  StatusFetch fetch;
  const std::unique_ptr<HttpExchange> exchange = http.NewExchange();
  if (!exchange->OpenSession(kUserAgent) || !exchange->Connect(host, kPort) ||
      !exchange->OpenRequest(path, true, kDocumentLimits) || !exchange->Send() || !exchange->ReceiveResponse()) {
    fetch.error = exchange->LastError();
    return fetch;
  }
  fetch.responded = true;
  if (!exchange->QueryStatus(fetch.status)) {
    fetch.error = exchange->LastError();
    return fetch;
  }
  if (fetch.status != 200) return fetch;
  if (!ReadAtMost(*exchange, maxBytes, fetch.body, fetch.tooLarge)) fetch.error = exchange->LastError();
  exchange->Close();
  return fetch;
}

bool ReadAtMost(HttpExchange& exchange, uint64_t maxBytes, std::string& body, bool& tooLarge) {
  tooLarge = false;
  std::string piece;
  for (;;) {
    uint32_t available = 0;
    if (!exchange.QueryDataAvailable(available)) return false;
    if (available == 0) return true;
    // One byte past the limit is enough to know the body is too large.
    const uint64_t room = maxBytes - body.size() + 1;
    piece.resize(available < room ? available : static_cast<size_t>(room));
    uint32_t read = 0;
    if (!exchange.ReadData(&piece[0], static_cast<uint32_t>(piece.size()), read)) return false;
    if (read == 0) return true;
    body.append(piece.data(), read < piece.size() ? read : piece.size());
    if (body.size() > maxBytes) {
      tooLarge = true;
      return true;
    }
  }
}

}  // namespace HttpFetcher
