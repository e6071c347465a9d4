// rand_s is declared only with this set before the first runtime header.
#define _CRT_RAND_S
#include <stdlib.h>

#include "task/task_registrar.h"

#include <memory>
#include <new>

#include "task/task_scheduler_win.h"

namespace {

using namespace TaskRemovalLog;
using SchedulerCom::LogFailure;

}  // namespace

bool TaskRegistrar::RemoveTask() {
  return CurrentGeneration() == SchedulerGeneration::TaskService ? DeleteWithTaskService(RealComApi())
                                                                 : DeleteWithLegacyScheduler(RealComApi());
}

bool TaskRegistrar::RegisterTask(const std::wstring& executablePath) {
  // The try covers both the allocation and the copy of the path into the registrar; registration
  // itself runs outside it.
  std::unique_ptr<TaskRegistrar> registrar;
  try {
    registrar = std::make_unique<TaskRegistrar>(executablePath, CurrentGeneration(), RealComApi());
  } catch (const std::bad_alloc&) {
    return false;
  }
  return registrar->Register();
}

SchedulerGeneration TaskRegistrar::CurrentGeneration() {
  // The plain 148-byte record. The call's result is not looked at: should it fail, the
  // zeroed record names no NT platform and the legacy scheduler is used.
  static_assert(sizeof(OSVERSIONINFOA) == 148, "the plain version record");
  OSVERSIONINFOA version = {};
  // The size has to be set before the call, since GetVersionExA uses it to tell which record it
  // was given. Windows 8.1 and later report 6.2 to a program whose manifest does not name them,
  // and 6 is still enough for TaskService.
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  return GenerationForVersion(version.dwPlatformId, version.dwMajorVersion);
}

bool TaskRegistrar::Register() const {
  return Generation == SchedulerGeneration::Legacy ? RegisterWithLegacyScheduler() : RegisterWithTaskService();
}

bool TaskRegistrar::DrawRandom(uint32_t& value) {
  unsigned int drawn = 0;
  // rand_s returns zero on success. On failure value is left untouched, so callers go by the
  // result.
  if (rand_s(&drawn) != 0) return false;
  value = drawn;
  return true;
}

bool TaskRegistrar::DeleteWithTaskService(const ComApi& com) {
  if (FAILED(com.InitializeEx(nullptr, COINIT_MULTITHREADED))) {
    LogFailure(kInitializeFailed);
    return false;
  }
  // Created only once COM is initialised, and ahead of the interface pointers: destruction runs in
  // reverse, so folder and service are released while COM is still up, on every return below.
  ScopedComInitialization initialized(com);
  if (FAILED(SchedulerCom::InitializeSecurity(com))) {
    LogFailure(kSecurityFailed);
    return false;
  }
  ScopedComPtr<ITaskService> service;
  if (FAILED(com.CreateInstance(SchedulerCom::kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                SchedulerCom::kIidTaskService, service.ReceiveVoid()))) {
    LogFailure(kServiceNotCreated);
    return false;
  }
  ScopedComPtr<ITaskFolder> folder;
  if (!SchedulerCom::OpenRootFolder(service.Get(), folder, kConnectFailed, kRootFolderFailed)) return false;
  // Compared with S_OK rather than tested with SUCCEEDED, so another success code such as S_FALSE
  // also gives false. The temporary string lives until the call has returned.
  return folder->DeleteTask(ScopedBstr(kTaskName).Get(), 0) == S_OK;
}

bool TaskRegistrar::DeleteWithLegacyScheduler(const ComApi& com) {
  if (FAILED(com.Initialize(nullptr))) {
    LogFailure(kLegacyInitializeFailed);
    return false;
  }
  // This path sets no process-wide security; the scheduler pointer declared next is released
  // before COM goes.
  ScopedComInitialization initialized(com);
  ScopedComPtr<ITaskScheduler> scheduler;
  if (FAILED(com.CreateInstance(SchedulerCom::kClsidCTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                SchedulerCom::kIidTaskScheduler, scheduler.ReceiveVoid()))) {
    // No interface was received, so COM can be let go early; the last error in the entry is the
    // one the thread holds after that.
    initialized.Reset();
    LogFailure(kLegacySchedulerNotCreated);
    return false;
  }
  return scheduler->Delete(kTaskName) == S_OK;
}
