/*
 * Holds the steps that registration and removal through Task Scheduler 2.0 share, plus the failure
 * entry the legacy path uses too. Callers pass their own log codes, so one connection routine
 * serves both.
 */
#include "task/task_scheduler_win.h"

#include "log/install_log.h"

namespace SchedulerCom {

void LogFailure(int code) { InstallLog::CodeAndError(LogLevel::Error, code, GetLastError()); }

HRESULT InitializeSecurity(const ComApi& com) {
  // COM accepts this once per process, so it precedes creating the service.
  return com.InitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT_PRIVACY,
                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
}

bool OpenRootFolder(ITaskService* service, ScopedComPtr<ITaskFolder>& folder, int connectCode, int folderCode) {
  // The local computer, the calling user, no domain, no password.
  const ScopedVariant none;
  // GetFolder needs a connected service, hence this order.
  if (FAILED(service->Connect(none.Get(), none.Get(), none.Get(), none.Get()))) {
    LogFailure(connectCode);
    return false;
  }
  if (FAILED(service->GetFolder(ScopedBstr(kRootFolder).Get(), folder.Receive()))) {
    LogFailure(folderCode);
    return false;
  }
  return true;
}

}  // namespace SchedulerCom
