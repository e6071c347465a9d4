#include "app/service_host.h"

#include <memory>
#include <mutex>
#include <new>

#include "app/service_context.h"
#include "app/service_controller.h"
#include "app/service_status.h"
#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "platform/stop_signal.h"
#include "platform/win.h"

namespace ServiceHost {
namespace {

// Process-wide, shared by the main thread (control handler) and the service thread.
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
std::mutex g_statusLock;
StatusSequence g_status;
ScopedKernelHandle g_stopSignal;
Cycle g_cycle;

// Fills the record and sends it under one lock, so that a report of one thread is never
// changed by the other before it is sent. A failed report is ignored.
void Send(const StatusReport& report) {
  SERVICE_STATUS status = {};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = report.currentState;
  status.dwControlsAccepted = report.controlsAccepted;
  status.dwWin32ExitCode = NO_ERROR;
  status.dwServiceSpecificExitCode = 0;
  status.dwCheckPoint = report.checkPoint;
  status.dwWaitHint = report.waitHint;
  SetServiceStatus(g_statusHandle, &status);
}

void ReportStatus(uint32_t state, uint32_t waitHint) {
  const std::lock_guard<std::mutex> lock(g_statusLock);
  Send(g_status.Next(state, waitHint));
}

// The record's state again, with a new check point while it is pending.
void ReportCurrentStatus(uint32_t waitHint) {
  const std::lock_guard<std::mutex> lock(g_statusLock);
  Send(g_status.Next(g_status.Current().currentState, waitHint));
}

void WINAPI ControlHandler(DWORD control) {
  InstallLog::CodeAndNumber(LogLevel::Info, Log::kControlReceived, static_cast<int32_t>(control));
  if (control != SERVICE_CONTROL_STOP) return;
  ReportStatus(ServiceState::kStopPending, 0);
  InstallLog::Code(LogLevel::Info, Log::kStopping);
  // The cycle's transfer under way ends at once, and later ones fail; the stop takes
  // effect when the cycle has ended.
  ServiceStopSignal().Raise();
  if (g_stopSignal) SetEvent(g_stopSignal.Get());
  ReportCurrentStatus(0);
}

void Work() {
  g_stopSignal.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!g_stopSignal) {
    ReportStatus(ServiceState::kStopped, 0);
    return;
  }
  ReportStatus(ServiceState::kRunning, 0);
  if (ServiceContextPointer) {
    if (!g_cycle) return ReportStatus(ServiceState::kStopped, 0);
    // Running out of memory must not end the process with the service still shown as
    // running: the cycle is abandoned, and the service stops as after any cycle.
    try {
      g_cycle();
    } catch (const std::bad_alloc&) {
      InstallLog::Code(LogLevel::Error, Log::kCycleOutOfMemory);
    }
  } else {
    InstallLog::CodeAndError(LogLevel::Error, Log::kNoServiceContext, GetLastError());
  }
  ReportStatus(ServiceState::kStopped, 0);
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
  // Started by the service manager: the current folder is the system's.
  InstallLog::AllowSwitchToOldLog(true);
  g_statusHandle = RegisterServiceCtrlHandlerW(kServiceName, ControlHandler);
  if (!g_statusHandle) {
    InstallLog::CodeAndError(LogLevel::Error, Log::kNoControlHandler, GetLastError());
    return;
  }
  ReportStatus(ServiceState::kStartPending, 3000);
  Work();
}

}  // namespace

void SetCycle(Cycle cycle) { g_cycle = std::move(cycle); }

bool RunDispatcher() {
  InstallLog::Code(LogLevel::Info, Log::kDispatcherStarting);
  std::unique_ptr<SERVICE_TABLE_ENTRYW[]> table(new (std::nothrow) SERVICE_TABLE_ENTRYW[2]);
  if (!table) {
    InstallLog::CodeAndError(LogLevel::Error, Log::kNoServiceTable, GetLastError());
    return false;
  }
  table[0] = {const_cast<wchar_t*>(kServiceName), ServiceMain};
  table[1] = {nullptr, nullptr};
  const bool ran = StartServiceCtrlDispatcherW(table.get()) != FALSE;
  if (!ran) {
    InstallLog::CodeAndError(LogLevel::Info, Log::kNotStartedAsService, GetLastError());
    return false;
  }
  InstallLog::Code(LogLevel::Info, Log::kDispatcherReturned);
  g_stopSignal.Reset();
  return true;
}

}  // namespace ServiceHost
