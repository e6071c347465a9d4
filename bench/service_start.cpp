// Starts a service through the service manager and returns once the manager reports it
// STOPPED, polling QueryServiceStatusEx. With "--memory" it also prints the largest peak
// working set of the service process seen while it ran, in bytes, as the last line.
//   bench_service_start.exe NAME [--memory]
// Exit code 0 when the service went from the start to STOPPED, else the Windows error.
#include <cstdio>
#include <cwchar>

#include "platform/scoped_handle.h"
#include "platform/win.h"
#include <psapi.h>

namespace {

constexpr DWORD kTimeoutMs = 120000;

int Fail(const char* what) {
  const DWORD error = GetLastError();
  std::fprintf(stderr, "%s failed: %lu\n", what, error);
  return error ? static_cast<int>(error) : 1;
}

bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed) != FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  const bool memory = argc > 2 && std::wcscmp(argv[2], L"--memory") == 0;
  ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Fail("OpenSCManagerW");
  ScopedServiceHandle service(OpenServiceW(manager.Get(), argv[1], SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return Fail("OpenServiceW");

  // A previous run's process may still be leaving: wait until the manager takes a start.
  const ULONGLONG begin = GetTickCount64();
  while (!StartServiceW(service.Get(), 0, nullptr)) {
    if (GetLastError() != ERROR_SERVICE_ALREADY_RUNNING || GetTickCount64() - begin > kTimeoutMs) {
      return Fail("StartServiceW");
    }
    Sleep(1);
  }

  ScopedKernelHandle process;
  DWORD processId = 0;
  SIZE_T peak = 0;
  SERVICE_STATUS_PROCESS status = {};
  for (;;) {
    if (!Query(service.Get(), status)) return Fail("QueryServiceStatusEx");
    if (memory && status.dwProcessId && status.dwProcessId != processId) {
      processId = status.dwProcessId;
      process.Reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    }
    if (memory && process) {
      PROCESS_MEMORY_COUNTERS counters = {};
      counters.cb = sizeof counters;
      if (GetProcessMemoryInfo(process.Get(), &counters, sizeof counters) && counters.PeakWorkingSetSize > peak) {
        peak = counters.PeakWorkingSetSize;
      }
    }
    if (status.dwCurrentState == SERVICE_STOPPED) break;
    if (GetTickCount64() - begin > kTimeoutMs) {
      SetLastError(WAIT_TIMEOUT);
      return Fail("waiting for STOPPED");
    }
    Sleep(1);
  }
  if (memory) std::printf("%lu\n", static_cast<unsigned long>(peak));
  return 0;
}
