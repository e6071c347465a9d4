#include "server/http_fetcher.h"

#include <cstring>
#include <limits>
#include <new>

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

}  // namespace

const FetchMemory& HeapFetchMemory() {
  static const FetchMemory memory{AllocateZeroedBuffer, AppendToBody};
  return memory;
}

bool Get(std::string& body, std::wstring path, const WinHttpApi& api, const FetchMemory& memory) {
  return Fetch(body, path, kDocumentCodes, api, memory);
}

bool GetCurrentMajor(std::unique_ptr<PlayerUpdate>& activeX, std::unique_ptr<PlayerUpdate>& plugin,
                     std::unique_ptr<PlayerUpdate>& pepper, std::unique_ptr<int32_t>& checkFrequency,
                     const WinHttpApi& api, const FetchMemory& memory) {
  std::string body;
  if (!Fetch(body, ServerPath::kCurrentMajorDocument, kCurrentMajorCodes, api, memory)) return false;
  if (ParseCurrentMajorDocument(body.c_str(), activeX, plugin, pepper, checkFrequency)) return true;
  InstallLog::Code(LogLevel::Warning, kLogCurrentMajorRejected);
  return false;
}

}  // namespace HttpFetcher
