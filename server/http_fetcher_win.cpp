#include "server/http_fetcher.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "config/service_settings.h"
#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "platform/winhttp_api.h"

namespace HttpFetcher {
namespace {

// Reads the body in passes of what the platform reports available, until a pass finds
// nothing more, an availability query fails or memory runs out. A failed read does not
// end the loop by itself.
void ReadBody(HINTERNET request, std::string& body, const LogCodes& codes, const WinHttpApi& api,
              const FetchMemory& memory) {
  DWORD available = 0;
  do {
    available = 0;
    if (!api.queryDataAvailable(request, &available)) {
      const DWORD error = GetLastError();
      available = 0;
      InstallLog::CodeAndError(LogLevel::Warning, codes.queryFailed, error);
    }
    try {
      std::unique_ptr<char[]> buffer = memory.allocateBuffer(available);
      DWORD read = 0;
      if (api.readData(request, buffer.get(), available, &read)) {
        // Bytes after a zero byte of the pass are dropped with it.
        memory.append(body, buffer.get(), strnlen(buffer.get(), read < available ? read : available));
      } else {
        InstallLog::CodeAndError(LogLevel::Warning, codes.readFailed, GetLastError());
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

bool Fetch(std::string& body, const std::wstring& path, const LogCodes& codes, const WinHttpApi& api,
           const FetchMemory& memory) {
  // Each step runs only when its predecessor succeeded, but writes its code either way;
  // a skipped step reports the error of the step that failed.
  DWORD error = ERROR_SUCCESS;
  ScopedInternetHandle session(
      api.open(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    error = GetLastError();
    InstallLog::CodeAndError(LogLevel::Warning, codes.sessionFailed, error);
  }

  ScopedInternetHandle connection;
  if (session) {
    const std::wstring host = Settings().documentHost;
    connection.Reset(api.connect(session.Get(), host.c_str(), kPort, 0));
    if (!connection) error = GetLastError();
  }
  InstallLog::CodeAndText(LogLevel::Info, codes.connecting, path);

  ScopedInternetHandle request;
  if (connection) {
    request.Reset(api.openRequest(connection.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request) error = GetLastError();
  } else {
    InstallLog::CodeAndError(LogLevel::Warning, codes.noConnection, error);
  }

  bool sent = false;
  if (request) {
    sent = api.sendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
    if (!sent) error = GetLastError();
  } else {
    InstallLog::CodeAndError(LogLevel::Warning, codes.noRequest, error);
  }

  bool received = false;
  if (sent) {
    received = api.receiveResponse(request.Get(), nullptr);
    if (!received) error = GetLastError();
  } else {
    InstallLog::CodeAndError(LogLevel::Warning, codes.notSent, error);
  }

  if (received) {
    ReadBody(request.Get(), body, codes, api, memory);
  } else {
    InstallLog::CodeAndError(LogLevel::Warning, codes.noResponse, error);
  }

  // Request, connection, session: the reverse of their opening.
  request.Reset();
  connection.Reset();
  session.Reset();
  if (received) return true;
  InstallLog::Code(LogLevel::Warning, codes.fetchFailed);
  return false;
}

}  // namespace HttpFetcher
