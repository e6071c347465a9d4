// The service's package download in a plain process, against HOST on port 80.
//   bench_download.exe transfer HOST PATH   the request and the transfer loop into the
//                                           download file, which is then removed: the
//                                           read-back is refused (its allocation fails),
//                                           so nothing after the transfer runs; prints
//                                           "writes W largest_write L", the download
//                                           file's writes and the largest of them
//   bench_download.exe full HOST PATH       the whole download: transfer, read-back,
//                                           signature check and the installer written
//                                           to the current directory
// Exit code 0 when the part asked for succeeded.
#include <cstdio>
#include <cwchar>
#include <new>

#include "config/service_settings.h"
#include "platform/win.h"
#include "server/player_update.h"
#include "update/installer_launch_win.h"

namespace {

// The transfer alone: the read-back's allocation fails, so that nothing after the
// transfer runs; the download file's writes are counted.
class TransferOnlyApi : public LaunchApi {
 public:
  BOOL Write(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped) const override {
    ++writes;
    if (size > largestWrite) largestWrite = size;
    return LaunchApi::Write(file, data, size, written, overlapped);
  }
  // Reached only once the transfer loop has ended and the download file was closed.
  std::unique_ptr<uint8_t[]> AllocatePackage(size_t) const override {
    transferEnded = true;
    throw std::bad_alloc();
  }

  mutable bool transferEnded = false;
  mutable unsigned long writes = 0, largestWrite = 0;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const bool transferOnly = std::wcscmp(argv[1], L"transfer") == 0;
  Settings().installerHost = argv[2];
  PlayerUpdate update(PlayerType::Plugin, 11, 12, PlayerVersion(), PlayerVersion(), PlayerVersion(), true);
  update.patchMatched = true;
  update.patchUrl = argv[3];
  if (transferOnly) {
    const TransferOnlyApi api;
    // The transfer-only facade fails the download after the transfer on purpose: its
    // result is what the facade saw, not the call's.
    static_cast<void>(DownloadInstaller(&update, Settings().installerHost, SystemHttpPort(), SystemRegistry(), api));
    std::printf("writes %lu largest_write %lu\n", api.writes, api.largestWrite);
    return api.transferEnded ? 0 : 1;
  }
  const bool downloaded =
      DownloadInstaller(&update, Settings().installerHost, SystemHttpPort(), SystemRegistry(), RealLaunchApi());
  return downloaded ? 0 : 1;
}
