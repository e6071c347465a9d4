// The native build has no WinHTTP: a fetch there behaves like one to a host that does
// not answer, so that platform-free callers link and take their failure path.
#include "server/http_fetcher.h"

#include "log/install_log.h"

struct WinHttpApi {};

const WinHttpApi& RealWinHttpApi() {
  static const WinHttpApi api;
  return api;
}

namespace HttpFetcher {

bool Fetch(std::string&, const std::wstring& path, const LogCodes& codes, const WinHttpApi&, const FetchMemory&) {
  constexpr int32_t kCannotConnect = 12029;  // what WinHTTP reports for a silent host
  InstallLog::CodeAndText(LogLevel::Info, codes.connecting, path);
  InstallLog::CodeAndNumber(LogLevel::Warning, codes.notSent, kCannotConnect);
  InstallLog::CodeAndNumber(LogLevel::Warning, codes.noResponse, kCannotConnect);
  InstallLog::Code(LogLevel::Warning, codes.fetchFailed);
  return false;
}

}  // namespace HttpFetcher
