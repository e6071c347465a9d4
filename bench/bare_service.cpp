// The floor of a service start: an own-process service that reports START_PENDING,
// RUNNING and STOPPED and does nothing else. Built with PLUVO_BENCH_PROGRAM_IMPORTS it
// also imports the libraries the program imports (without calling them), which shows
// what loading them costs a start under Wine.
#include "platform/win.h"

#ifdef PLUVO_BENCH_PROGRAM_IMPORTS
#include <objbase.h>
#include <oleauto.h>
#include <shlobj.h>
#include <winhttp.h>

// One entry point of each library, so the linker keeps the import.
extern "C" {
void* volatile g_imports[] = {reinterpret_cast<void*>(&WinHttpOpen),    reinterpret_cast<void*>(&SHGetFolderPathW),
                              reinterpret_cast<void*>(&LoadStringW),    reinterpret_cast<void*>(&CoCreateGuid),
                              reinterpret_cast<void*>(&SysAllocString), reinterpret_cast<void*>(&RegOpenKeyExW)};
}
#endif

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;

DWORD WINAPI Control(DWORD, DWORD, void*, void*) { return NO_ERROR; }

void Report(DWORD state, DWORD checkPoint, DWORD waitHint) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  status.dwCheckPoint = checkPoint;
  status.dwWaitHint = waitHint;
  SetServiceStatus(g_status, &status);
}

void WINAPI ServiceMain(DWORD argc, wchar_t** argv) {
  g_status = RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", Control, nullptr);
  if (!g_status) return;
  Report(SERVICE_START_PENDING, 1, 3000);
  Report(SERVICE_RUNNING, 0, 0);
  Report(SERVICE_STOPPED, 0, 0);
}

}  // namespace

int wmain() {
  wchar_t name[] = L"";
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
