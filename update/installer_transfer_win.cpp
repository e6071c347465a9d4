#include "update/installer_transfer_win.h"

#include <new>
#include <stdexcept>

#include "config/service_settings.h"
#include "log/install_log.h"

using namespace InstallerLaunch;
using LaunchLog::Fail;

namespace {

// Writes one piece, unless it would take the package past its limit or the drive of
// the download below its reserve.
bool WritePiece(HANDLE file, const char* piece, uint32_t length, uint64_t& written, const LaunchPaths& paths,
                const LaunchApi& api) {
  ULARGE_INTEGER freeBytes = {};
  if (!api.FreeSpace(paths.downloadFolder, &freeBytes, nullptr, nullptr)) {
    return Fail(kLogWriteFailed, GetLastError());
  }
  if (const uint32_t refusal = PieceRefusal(written, length, freeBytes.QuadPart)) return Fail(kLogWriteFailed, refusal);
  DWORD done = 0;
  if (!api.Write(file, piece, length, &done, nullptr)) return Fail(kLogWriteFailed, GetLastError());
  if (done != length) return Fail(kLogWriteFailed, ERROR_WRITE_FAULT);
  written += length;
  return true;
}

}  // namespace

namespace InstallerTransfer {

bool RequestPackage(HttpExchange& exchange, const std::wstring& host, const std::wstring& path) {
  if (host.empty()) return Fail(kLogNoResponse, ERROR_INVALID_PARAMETER);
  if (exchange.OpenSession(kUserAgent) && exchange.Connect(host, kPort) &&
      exchange.OpenRequest(path, false, kPackageLimits) && exchange.Send() && exchange.ReceiveResponse()) {
    return true;
  }
  return Fail(kLogNoResponse, exchange.LastError());
}

// Each read asks for no more than WinHTTP reports available: a larger read waits until
// all of it has arrived, which a slow server could stretch without end, while what is
// available comes back at once, so that the port's stop check and time-out are met at
// every read.
bool Transfer(HttpExchange& exchange, HANDLE file, uint64_t& written, const LaunchPaths& paths, const LaunchApi& api,
              uint64_t limit, bool& pastLimit) {
  pastLimit = false;
  std::unique_ptr<char[]> piece;
  try {
    piece = api.AllocatePiece(kPieceSize);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (!piece) return Fail(kLogNoReadBuffer, ERROR_NOT_ENOUGH_MEMORY);
  uint32_t filled = 0;
  uint64_t received = 0;
  for (;;) {
    uint32_t available = 0;
    if (!exchange.QueryDataAvailable(available)) return Fail(kLogQueryFailed, exchange.LastError());
    uint32_t read = 0;
    if (available > 0) {
      uint32_t wanted = available < kPieceSize - filled ? available : kPieceSize - filled;
      // One byte past the limit is enough to know the body is longer.
      if (limit - received < wanted) wanted = static_cast<uint32_t>(limit - received + 1);
      if (!exchange.ReadData(piece.get() + filled, wanted, read)) return Fail(kLogReadFailed, exchange.LastError());
      if (read > wanted) read = wanted;
      filled += read;
      received += read;
      if (received > limit) {
        pastLimit = true;
        return false;
      }
    }
    const bool ended = available == 0 || read == 0;
    if (filled == kPieceSize || (ended && filled > 0)) {
      if (!WritePiece(file, piece.get(), filled, written, paths, api)) return false;
      filled = 0;
    }
    if (ended) return true;
  }
}

}  // namespace InstallerTransfer
