// Registration of the hourly work item through Task Scheduler 1.0 (ITaskScheduler),
// for Windows versions before NT 6.0.
#include "task/task_registrar.h"

#include <cstring>

#include "log/install_log.h"
#include "platform/load_text.h"
#include "task/task_scheduler_win.h"

namespace {

using namespace LegacySchedulerLog;
using SchedulerCom::LogFailure;

constexpr HRESULT kWorkItemNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // 0x80070002
constexpr WORD kHourlyInterval = 60;                                             // minutes
constexpr WORD kOneDay = 1440;                                                   // minutes

void Warn(int code) { InstallLog::CodeAndError(LogLevel::Warning, code, GetLastError()); }

TASK_TRIGGER EmptyTrigger() {
  TASK_TRIGGER trigger;
  std::memset(&trigger, 0, sizeof trigger);
  trigger.cbTriggerSize = sizeof trigger;
  return trigger;
}

// Daily from 1 January 2000 at 00:MM, every 60 minutes for 1440 minutes, no end.
TASK_TRIGGER HourlyTrigger() {
  static_assert(sizeof(TASK_TRIGGER) == 48, "the published 48-byte record");
  TASK_TRIGGER trigger = EmptyTrigger();
  trigger.wBeginYear = 2000;
  trigger.wBeginMonth = 1;
  trigger.wBeginDay = 1;
  trigger.wStartHour = 0;
  trigger.wStartMinute = TaskRegistrar::MakeStartMinute();
  trigger.MinutesDuration = kOneDay;
  trigger.MinutesInterval = kHourlyInterval;
  trigger.TriggerType = TASK_TIME_TRIGGER_DAILY;
  trigger.Type.Daily.DaysInterval = 1;
  return trigger;
}

// IPersistFile::Save under the work item's own name in the scheduler's store. The item
// is released once its persistence interface is obtained, and COM is uninitialised
// before the failure is logged.
bool SaveWorkItem(ScopedComPtr<ITask> item, ScopedComInitialization& initialized, int noInterfaceCode, int saveCode) {
  ScopedComPtr<IPersistFile> file;
  HRESULT result = item->QueryInterface(SchedulerCom::kIidPersistFile, file.ReceiveVoid());
  item.Reset();
  if (FAILED(result)) {
    initialized.Reset();
    LogFailure(noInterfaceCode);
    return false;
  }
  result = file->Save(nullptr, TRUE);
  file.Reset();
  initialized.Reset();
  if (FAILED(result)) {
    LogFailure(saveCode);
    return false;
  }
  return true;
}

// The first trigger's interval becomes 60 minutes (its other fields are written back as
// read) and the application becomes executablePath, so that a work item saved before,
// from another folder, starts the executable that runs now; nothing else of it changes.
bool UpdateExistingWorkItem(ScopedComPtr<ITask> item, ScopedComInitialization& initialized,
                            const std::wstring& executablePath) {
  WORD count = 0;
  if (FAILED(item->GetTriggerCount(&count))) {
    item.Reset();
    initialized.Reset();
    LogFailure(kTriggerCountFailed);
    return false;
  }
  if (count == 0) {
    item.Reset();
    initialized.Reset();
    LogFailure(kHasNoTrigger);
    return false;
  }
  ScopedComPtr<ITaskTrigger> trigger;
  if (FAILED(item->GetTrigger(0, trigger.Receive()))) {  // Task Scheduler 1.0 counts from 0
    item.Reset();
    initialized.Reset();
    LogFailure(kFirstTriggerFailed);
    return false;
  }
  TASK_TRIGGER record = EmptyTrigger();
  if (FAILED(trigger->GetTrigger(&record))) {
    trigger.Reset();
    item.Reset();
    initialized.Reset();
    LogFailure(kReadTriggerFailed);
    return false;
  }
  record.MinutesInterval = kHourlyInterval;
  const HRESULT result = trigger->SetTrigger(&record);
  trigger.Reset();
  if (FAILED(result)) {
    LogFailure(kWriteTriggerFailed);
    return false;
  }
  if (FAILED(item->SetApplicationName(executablePath.c_str()))) {
    // Not saved: the work item stays as it was rather than keep starting another file.
    item.Reset();
    initialized.Reset();
    LogFailure(kExistingApplicationNameFailed);
    return false;
  }
  if (!SaveWorkItem(std::move(item), initialized, kExistingNotPersistable, kExistingSaveFailed)) return false;
  InstallLog::Code(LogLevel::Info, kExistingSaved);
  return true;
}

bool CreateWorkItem(ScopedComPtr<ITaskScheduler> scheduler, ScopedComInitialization& initialized,
                    const std::wstring& executablePath) {
  ScopedComPtr<ITask> item;
  const HRESULT created =
      scheduler->NewWorkItem(kTaskName, SchedulerCom::kClsidCTask, SchedulerCom::kIidTask, item.ReceiveUnknown());
  scheduler.Reset();
  if (FAILED(created)) {
    initialized.Reset();
    LogFailure(kNewWorkItemFailed);
    return false;
  }
  // An empty account name and no password: the local system account.
  if (FAILED(item->SetAccountInformation(L"", nullptr))) {
    item.Reset();
    initialized.Reset();
    LogFailure(kAccountFailed);
    return false;
  }
  ScopedComPtr<ITaskTrigger> trigger;
  WORD index = 0;
  if (FAILED(item->CreateTrigger(&index, trigger.Receive()))) {
    LogFailure(kTriggerNotCreated);
    return false;
  }
  if (FAILED(item->SetCreator(kTaskAuthor))) Warn(kCreatorFailed);
  if (FAILED(item->SetComment(LoadText(kTaskDescriptionId).c_str()))) Warn(kCommentFailed);
  if (FAILED(item->SetApplicationName(executablePath.c_str()))) Warn(kApplicationNameFailed);
  if (FAILED(item->SetFlags(TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET))) Warn(kFlagsFailed);
  TASK_TRIGGER record = HourlyTrigger();
  const HRESULT result = trigger->SetTrigger(&record);
  trigger.Reset();
  if (FAILED(result)) {
    LogFailure(kNewTriggerFailed);
    return false;
  }
  if (!SaveWorkItem(std::move(item), initialized, kNewNotPersistable, kNewSaveFailed)) return false;
  InstallLog::Code(LogLevel::Info, kNewSaved);
  return true;
}

}  // namespace

bool TaskRegistrar::RegisterWithLegacyScheduler() const {
  if (FAILED(com_.Initialize(nullptr))) {
    LogFailure(kInitializeFailed);
    return false;
  }
  ScopedComInitialization initialized(com_);
  ScopedComPtr<ITaskScheduler> scheduler;
  if (FAILED(com_.CreateInstance(SchedulerCom::kClsidCTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                 SchedulerCom::kIidTaskScheduler, scheduler.ReceiveVoid()))) {
    initialized.Reset();
    LogFailure(kSchedulerNotCreated);
    return false;
  }
  ScopedComPtr<ITask> item;
  const HRESULT found = scheduler->Activate(kTaskName, SchedulerCom::kIidTask, item.ReceiveUnknown());
  if (SUCCEEDED(found)) {
    scheduler.Reset();
    return UpdateExistingWorkItem(std::move(item), initialized, ExecutablePath);
  }
  if (found == kWorkItemNotFound) return CreateWorkItem(std::move(scheduler), initialized, ExecutablePath);
  scheduler.Reset();
  initialized.Reset();
  LogFailure(kActivateFailed);
  return false;
}
