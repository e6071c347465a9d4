// The soak's sampler. Optionally prepares the schedule state first (in the 32-bit view,
// where the service keeps it), then starts the service "VelmoPluvoPlayerUpdateSvc" with
// StartServiceW, polls QueryServiceStatusEx every millisecond and, while the service is not
// STOPPED, samples its process with GetProcessHandleCount and GetProcessMemoryInfo
// (PrivateUsage). Prints the last sample taken before STOPPED as one line:
//   handles=N private=BYTES samples=K exit=CODE
// usage: soak_probe.exe [--last-check now|zero] [--delete-attempts]
// Exit code 0 with a sample, 1 on a usage error or a failed call (said on stderr),
// 2 when the service did not stop within two minutes, 3 when it stopped before a sample
// could be taken (the line then says samples=0).
#include "platform/scoped_handle.h"

#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr const wchar_t* kServiceName = L"VelmoPluvoPlayerUpdateSvc";
constexpr const wchar_t* kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
// A start that finds no check due lasts a few milliseconds: poll as often as Wine lets.
constexpr DWORD kPollMilliseconds = 1;
constexpr DWORD kStopTimeoutMilliseconds = 120000;

struct Sample {
  DWORD handles = 0;
  SIZE_T privateBytes = 0;
  unsigned count = 0;
};

bool Fail(const char* what, DWORD error) {
  std::fprintf(stderr, "soak_probe: %s failed: %lu\n", what, static_cast<unsigned long>(error));
  return false;
}

bool PrepareState(const wchar_t* lastCheck, bool deleteAttempts) {
  if (!lastCheck && !deleteAttempts) return true;
  ScopedRegKey key;
  LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStateKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                                key.Receive(), nullptr);
  if (status != ERROR_SUCCESS) return Fail("RegCreateKeyExW", static_cast<DWORD>(status));
  if (lastCheck) {
    ULONGLONG value = 0;
    if (std::wcscmp(lastCheck, L"now") == 0) {
      FILETIME now;
      GetSystemTimeAsFileTime(&now);
      value = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    }
    status = RegSetValueExW(key.Get(), L"LastUpdateCheck", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value),
                            sizeof value);
    if (status != ERROR_SUCCESS) return Fail("RegSetValueExW LastUpdateCheck", static_cast<DWORD>(status));
  }
  if (deleteAttempts) {
    status = RegDeleteValueW(key.Get(), L"UpdateAttempts");
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      return Fail("RegDeleteValueW UpdateAttempts", static_cast<DWORD>(status));
  }
  return true;
}

// The system handle table as NtQuerySystemInformation(16) returns it (declared here:
// mingw has no header for it).
struct SystemHandleEntry {
  USHORT processId;
  USHORT creatorBackTraceIndex;
  UCHAR objectType;
  UCHAR attributes;
  USHORT handleValue;
  PVOID object;
  ULONG grantedAccess;
};
struct SystemHandleTable {
  ULONG count;
  SystemHandleEntry entries[1];
};
using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

// Handles of processId in the system handle table; false when the table is unavailable.
bool CountHandlesInTable(DWORD processId, DWORD& handles) {
  static const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (!query) return false;
  static std::vector<unsigned char> buffer(1 << 16);
  LONG status;
  ULONG needed = 0;
  while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
         kStatusInfoLengthMismatch)
    buffer.resize(buffer.size() * 2);
  if (status != 0) return false;
  const auto* table = reinterpret_cast<const SystemHandleTable*>(buffer.data());
  handles = 0;
  for (ULONG i = 0; i < table->count; ++i)
    if (table->entries[i].processId == static_cast<USHORT>(processId)) ++handles;
  return true;
}

// A process that has already exited reads as 0 handles and 0 bytes: not a sample.
void TakeSample(HANDLE process, DWORD processId, Sample& sample) {
  if (WaitForSingleObject(process, 0) != WAIT_TIMEOUT) return;
  DWORD handles = 0;
  PROCESS_MEMORY_COUNTERS_EX memory = {};
  memory.cb = sizeof memory;
  if (!GetProcessHandleCount(process, &handles)) return;
  if (handles == 0 && !CountHandlesInTable(processId, handles)) return;
  if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) return;
  const SIZE_T privateBytes = memory.cb >= sizeof memory ? memory.PrivateUsage : memory.PagefileUsage;
  if (handles == 0 || privateBytes == 0) return;
  sample.handles = handles;
  sample.privateBytes = privateBytes;
  ++sample.count;
}

// Runs one service start to STOPPED; false when a call failed or it did not stop in time.
bool RunOnce(Sample& sample, DWORD& exitCode) {
  ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return Fail("OpenSCManagerW", GetLastError());
  ScopedServiceHandle service(OpenServiceW(manager.Get(), kServiceName, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) return Fail("OpenServiceW", GetLastError());
  if (!StartServiceW(service.Get(), 0, nullptr)) return Fail("StartServiceW", GetLastError());

  ScopedKernelHandle process;
  DWORD processId = 0;
  const ULONGLONG deadline = GetTickCount64() + kStopTimeoutMilliseconds;
  for (;;) {
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed))
      return Fail("QueryServiceStatusEx", GetLastError());
    if (status.dwCurrentState == SERVICE_STOPPED) {
      exitCode = status.dwWin32ExitCode;
      return true;
    }
    if (status.dwProcessId != 0 && status.dwProcessId != processId) {
      processId = status.dwProcessId;
      process.Reset(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, processId));
    }
    if (process) TakeSample(process.Get(), processId, sample);
    if (GetTickCount64() > deadline) {
      std::fprintf(stderr, "soak_probe: the service did not stop within %lu ms\n",
                   static_cast<unsigned long>(kStopTimeoutMilliseconds));
      return false;
    }
    Sleep(kPollMilliseconds);
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* lastCheck = nullptr;
  bool deleteAttempts = false;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--last-check" && i + 1 < argc &&
        (std::wcscmp(argv[i + 1], L"now") == 0 || std::wcscmp(argv[i + 1], L"zero") == 0)) {
      lastCheck = argv[++i];
    } else if (arg == L"--delete-attempts") {
      deleteAttempts = true;
    } else {
      std::fprintf(stderr, "usage: soak_probe.exe [--last-check now|zero] [--delete-attempts]\n");
      return 1;
    }
  }
  if (!PrepareState(lastCheck, deleteAttempts)) return 1;
  Sample sample;
  DWORD exitCode = 0;
  if (!RunOnce(sample, exitCode)) return 2;
  std::printf("handles=%lu private=%lu samples=%u exit=%lu\n", static_cast<unsigned long>(sample.handles),
              static_cast<unsigned long>(sample.privateBytes), sample.count, static_cast<unsigned long>(exitCode));
  return sample.count == 0 ? 3 : 0;
}
