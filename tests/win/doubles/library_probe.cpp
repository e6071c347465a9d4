// Loads one library the way it is told and prints the path of the module it got:
//   library_probe table crypt32    through the program's crypt32 table (system folder)
//   library_probe bare NAME.dll    LoadLibraryW with the bare name (the search order)
//   library_probe service-manager -  connects to the service manager, its search limited to
//                                  the system folder as the program's is, nothing loaded first
// Built like the program, it imports only kernel32, advapi32 and the C runtime, so the
// library is not in the process before the probe loads it.
#include <cstdio>
#include <cwchar>

#include "platform/system_library.h"

namespace {

int Print(HMODULE module) {
  if (!module) {
    std::printf("not loaded: %lu\n", GetLastError());
    return 1;
  }
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  std::printf("%ls\n", path);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  if (std::wcscmp(argv[1], L"table") == 0 && std::wcscmp(argv[2], L"crypt32") == 0) {
    static Crypt32Table table;
    return LoadCrypt32Table(table) ? Print(table.module.Get()) : Print(nullptr);
  }
  if (std::wcscmp(argv[1], L"bare") == 0) return Print(LoadLibraryW(argv[2]));
  if (std::wcscmp(argv[1], L"service-manager") == 0) {
    SystemLibrary::LimitSearchToSystemFolder();
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return Print(nullptr);
    CloseServiceHandle(manager);
    std::printf("connected\n");
    return 0;
  }
  return 2;
}
