#include "support/service_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/scoped_handle.h"

namespace test {
namespace {

ScopedServiceHandle OpenManager() {
  return ScopedServiceHandle(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
}

ScopedServiceHandle OpenTestService(const ScopedServiceHandle& manager, const std::wstring& name) {
  return ScopedServiceHandle(OpenServiceW(manager.Get(), name.c_str(), SERVICE_ALL_ACCESS));
}

bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed) != FALSE;
}

}  // namespace

std::string Describe(const std::vector<ObservedStatus>& trace) {
  std::ostringstream text;
  for (const ObservedStatus& s : trace)
    text << "[state " << s.state << " cp " << s.checkPoint << " hint " << s.waitHint << " accepts "
         << s.controlsAccepted << "] ";
  return text.str();
}

// A status that lasts less than the gap between two polls can be missed, so a trace shows the
// order of states but not necessarily each one. Running out of time is a test failure, and what
// was seen so far is still returned.
std::vector<ObservedStatus> TraceStatus(const std::wstring& name, DWORD timeoutMs,
                                        const std::function<void(const ObservedStatus&)>& onPoll) {
  std::vector<ObservedStatus> trace;
  const ScopedServiceHandle manager = OpenManager();
  const ScopedServiceHandle service = OpenTestService(manager, name);
  if (!service) {
    ADD_FAILURE() << "service not found";
    return trace;
  }
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    SERVICE_STATUS_PROCESS now = {};
    if (!Query(service.Get(), now)) break;
    const ObservedStatus observed{now.dwCurrentState, now.dwCheckPoint, now.dwWaitHint, now.dwControlsAccepted};
    if (trace.empty() || !(trace.back() == observed)) {
      trace.push_back(observed);
      // Called once for each new entry, not at each poll. It runs inside the loop, so polling
      // pauses meanwhile and its time counts towards the timeout.
      if (onPoll) onPoll(observed);
    }
    // A service never started shows STOPPED accepting nothing; one that ran and stopped
    // before the first poll shows STOPPED accepting the stop control.
    if (observed.state == SERVICE_STOPPED && (trace.size() > 1 || observed.controlsAccepted != 0)) return trace;
    Sleep(2);
  }
  ADD_FAILURE() << "the service did not stop within " << timeoutMs << " ms: " << Describe(trace);
  return trace;
}

// False means only that the start failed, and trace is then left unchanged. A service that starts
// but does not stop in time gives true together with the failure from TraceStatus.
bool StartAndTrace(const std::wstring& name, std::vector<ObservedStatus>& trace, DWORD timeoutMs,
                   const std::function<void(const ObservedStatus&)>& onPoll) {
  const ScopedServiceHandle manager = OpenManager();
  const ScopedServiceHandle service = OpenTestService(manager, name);
  if (!service || !StartServiceW(service.Get(), 0, nullptr)) {
    ADD_FAILURE() << "StartServiceW failed: " << GetLastError();
    return false;
  }
  trace = TraceStatus(name, timeoutMs, onPoll);
  return true;
}

// error is set only when the result is false, and may come from opening the service as well as
// from the control itself.
bool SendControl(const std::wstring& name, DWORD control, DWORD& error) {
  const ScopedServiceHandle manager = OpenManager();
  const ScopedServiceHandle service = OpenTestService(manager, name);
  SERVICE_STATUS status = {};
  if (service && ControlService(service.Get(), control, &status)) return true;
  error = GetLastError();
  return false;
}

// A stopped service has process id 0 too, so 0 does not tell it from one that cannot be opened.
DWORD ServiceProcessId(const std::wstring& name) {
  const ScopedServiceHandle manager = OpenManager();
  const ScopedServiceHandle service = OpenTestService(manager, name);
  SERVICE_STATUS_PROCESS now = {};
  return service && Query(service.Get(), now) ? now.dwProcessId : 0;
}

}  // namespace test
