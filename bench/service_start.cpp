// Starts a service through the service manager and returns once the manager reports it
// STOPPED, polling QueryServiceStatusEx. With "--memory" it also prints the largest peak
// working set of the service process seen while it ran, in bytes, as the last line.
//   bench_service_start.exe NAME [--memory] [--retry-log FILE]
// A start that fails with a Windows error (Wine's service manager fails one start in a
// few hundred, for example with error 29) is retried once; the failure is written to
// stderr and, with --retry-log, appended to FILE as one line "NAME ERROR", so that a
// benchmark run reports it instead of ending.
// Exit code 0 when the service went from the start to STOPPED, else the Windows error
// of the retry.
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

// One start until STOPPED; 0, or the Windows error of the call that failed. peak
// receives the largest peak working set seen when memory is set.
int StartOnce(const wchar_t* name, bool memory, SIZE_T& peak) {
  ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Fail("OpenSCManagerW");
  ScopedServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_START | SERVICE_QUERY_STATUS));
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
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) return 2;
  bool memory = false;
  const wchar_t* retryLog = nullptr;
  for (int i = 2; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--memory") == 0) {
      memory = true;
    } else if (std::wcscmp(argv[i], L"--retry-log") == 0 && i + 1 < argc) {
      retryLog = argv[++i];
    } else {
      return 2;
    }
  }
  SIZE_T peak = 0;
  int result = StartOnce(argv[1], memory, peak);
  if (result != 0) {
    std::fprintf(stderr, "start of %ls failed with Windows error %d; retried once\n", argv[1], result);
    if (retryLog) {
      if (FILE* log = _wfopen(retryLog, L"a")) {
        std::fprintf(log, "%ls %d\n", argv[1], result);
        std::fclose(log);
      }
    }
    peak = 0;
    result = StartOnce(argv[1], memory, peak);
  }
  if (result == 0 && memory) std::printf("%lu\n", static_cast<unsigned long>(peak));
  return result;
}
