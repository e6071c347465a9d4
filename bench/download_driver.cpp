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

bool g_transferEnded = false;
unsigned long g_writes = 0, g_largestWrite = 0;

BOOL WINAPI CountedWrite(HANDLE file, const void* data, DWORD size, DWORD* written, OVERLAPPED* overlapped) {
  ++g_writes;
  if (size > g_largestWrite) g_largestWrite = size;
  return WriteFile(file, data, size, written, overlapped);
}

// Reached only once the transfer loop has ended and the download file was closed.
std::unique_ptr<uint8_t[]> RefuseReadBack(size_t) {
  g_transferEnded = true;
  throw std::bad_alloc();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const bool transferOnly = std::wcscmp(argv[1], L"transfer") == 0;
  Settings().installerHost = argv[2];
  PlayerUpdate update(PlayerType::Plugin, 11, 12, PlayerVersion(), PlayerVersion(), PlayerVersion(), true);
  update.patchMatched = true;
  update.patchUrl = argv[3];
  LaunchApi api;
  if (transferOnly) {
    api.allocatePackage = RefuseReadBack;
    api.writeFile = CountedWrite;
  }
  const bool downloaded = DownloadInstaller(&update, SystemHttpPort(), SystemRegistry(), api);
  if (transferOnly) {
    std::printf("writes %lu largest_write %lu\n", g_writes, g_largestWrite);
    return g_transferEnded ? 0 : 1;
  }
  return downloaded ? 0 : 1;
}
