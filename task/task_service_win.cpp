// Registration of the hourly task through Task Scheduler 2.0 (ITaskService).
#include "task/task_registrar.h"

#include "log/install_log.h"
#include "platform/load_text.h"
#include "task/task_scheduler_win.h"

namespace {

using namespace TaskServiceLog;
using SchedulerCom::LogFailure;

constexpr wchar_t kTriggerId[] = L"UpdateTrigger";
constexpr wchar_t kRepetitionDuration[] = L"P1D";
constexpr wchar_t kRepetitionInterval[] = L"PT1H";
constexpr wchar_t kRunAsUser[] = L"SYSTEM";

// Registers definition under the task name for SYSTEM, replacing a task of that name.
HRESULT RegisterDefinition(ITaskFolder* folder, ITaskDefinition* definition) {
  const ScopedVariant user(kRunAsUser);
  const ScopedVariant noPassword;
  const ScopedVariant defaultSecurity(L"");
  ScopedComPtr<IRegisteredTask> registered;
  return folder->RegisterTaskDefinition(ScopedBstr(kTaskName).Get(), definition, TASK_CREATE_OR_UPDATE, user.Get(),
                                        noPassword.Get(), TASK_LOGON_INTERACTIVE_TOKEN, defaultSecurity.Get(),
                                        registered.Receive());
}

// One action that starts the program at executablePath without arguments. With
// replaceExisting the actions a definition has are removed first, so that a task
// registered before, from another folder, starts the executable that runs now.
bool AddProgramAction(ITaskDefinition* definition, const std::wstring& executablePath, bool replaceExisting) {
  ScopedComPtr<IActionCollection> actions;
  if (FAILED(definition->get_Actions(actions.Receive()))) {
    LogFailure(kActionsFailed);
    return false;
  }
  if (replaceExisting && FAILED(actions->Clear())) {
    LogFailure(kExistingActionsNotCleared);
    return false;
  }
  ScopedComPtr<IAction> action;
  HRESULT result = actions->Create(TASK_ACTION_EXEC, action.Receive());
  actions.Reset();
  if (FAILED(result)) {
    LogFailure(kActionNotCreated);
    return false;
  }
  ScopedComPtr<IExecAction> exec;
  result = action->QueryInterface(SchedulerCom::kIidExecAction, exec.ReceiveVoid());
  action.Reset();
  if (FAILED(result)) {
    LogFailure(kNoExecAction);
    return false;
  }
  if (FAILED(exec->put_Path(ScopedBstr(executablePath).Get()))) {
    LogFailure(kPathFailed);
    return false;
  }
  return true;
}

// The first trigger's repetition interval becomes one hour and the one action starts
// executablePath; the definition is registered again with everything else as it was.
bool UpdateExistingTask(ITaskFolder* folder, ScopedComPtr<IRegisteredTask> task, const std::wstring& executablePath) {
  ScopedComPtr<ITaskDefinition> definition;
  HRESULT result = task->get_Definition(definition.Receive());
  task.Reset();
  if (FAILED(result)) {
    LogFailure(kExistingDefinitionFailed);
    return false;
  }
  ScopedComPtr<ITriggerCollection> triggers;
  if (FAILED(definition->get_Triggers(triggers.Receive()))) {
    LogFailure(kExistingTriggersFailed);
    return false;
  }
  LONG count = 0;
  if (FAILED(triggers->get_Count(&count))) {
    LogFailure(kExistingTriggerCountFailed);
    return false;
  }
  if (count < 1) {
    LogFailure(kExistingHasNoTrigger);
    return false;
  }
  ScopedComPtr<ITrigger> trigger;
  result = triggers->get_Item(1, trigger.Receive());  // the collection counts from 1
  triggers.Reset();
  if (FAILED(result)) {
    LogFailure(kExistingFirstTriggerFailed);
    return false;
  }
  ScopedComPtr<IRepetitionPattern> repetition;
  result = trigger->get_Repetition(repetition.Receive());
  trigger.Reset();
  if (FAILED(result)) {
    LogFailure(kExistingRepetitionFailed);
    return false;
  }
  result = repetition->put_Interval(ScopedBstr(kRepetitionInterval).Get());
  repetition.Reset();
  if (FAILED(result)) {
    LogFailure(kExistingIntervalFailed);
    return false;
  }
  if (!AddProgramAction(definition.Get(), executablePath, true)) return false;
  result = RegisterDefinition(folder, definition.Get());
  definition.Reset();
  if (FAILED(result)) {
    LogFailure(kExistingRegisterFailed);
    return false;
  }
  InstallLog::Code(LogLevel::Info, kExistingRegistered);
  return true;
}

// Compatibility, battery and network settings; a failure to set one is logged and the
// scheduler's value stays.
bool ApplySettings(ITaskDefinition* definition) {
  ScopedComPtr<ITaskSettings> settings;
  if (FAILED(definition->get_Settings(settings.Receive()))) {
    LogFailure(kSettingsFailed);
    return false;
  }
  if (FAILED(settings->put_Compatibility(TASK_COMPATIBILITY_V1))) LogFailure(kCompatibilityFailed);
  if (FAILED(settings->put_DisallowStartIfOnBatteries(VARIANT_FALSE))) LogFailure(kBatteriesFailed);
  if (FAILED(settings->put_RunOnlyIfNetworkAvailable(VARIANT_TRUE))) LogFailure(kNetworkFailed);
  return true;
}

bool ApplyRegistrationInfo(ITaskDefinition* definition) {
  ScopedComPtr<IRegistrationInfo> info;
  if (FAILED(definition->get_RegistrationInfo(info.Receive()))) {
    LogFailure(kRegistrationInfoFailed);
    return false;
  }
  if (FAILED(info->put_Author(ScopedBstr(kTaskAuthor).Get()))) {
    LogFailure(kAuthorFailed);
    return false;
  }
  if (FAILED(info->put_Description(ScopedBstr(LoadText(kTaskDescriptionId)).Get()))) {
    LogFailure(kDescriptionFailed);
    return false;
  }
  return true;
}

// One daily trigger from the random minute past midnight UTC of 1 January 2000,
// repeated every hour for a day: the program starts once an hour.
bool AddHourlyTrigger(ITaskDefinition* definition) {
  ScopedComPtr<ITriggerCollection> triggers;
  if (FAILED(definition->get_Triggers(triggers.Receive()))) {
    LogFailure(kTriggersFailed);
    return false;
  }
  ScopedComPtr<ITrigger> trigger;
  HRESULT result = triggers->Create(TASK_TRIGGER_DAILY, trigger.Receive());
  triggers.Reset();
  if (FAILED(result)) {
    LogFailure(kTriggerNotCreated);
    return false;
  }
  ScopedComPtr<IDailyTrigger> daily;
  result = trigger->QueryInterface(SchedulerCom::kIidDailyTrigger, daily.ReceiveVoid());
  trigger.Reset();
  if (FAILED(result)) {
    LogFailure(kNoDailyTrigger);
    return false;
  }
  if (FAILED(daily->put_Id(ScopedBstr(kTriggerId).Get()))) LogFailure(kTriggerIdFailed);
  if (FAILED(daily->put_StartBoundary(ScopedBstr(TaskRegistrar::MakeStartBoundary()).Get())))
    LogFailure(kStartBoundaryFailed);
  if (FAILED(daily->put_DaysInterval(1))) {
    LogFailure(kDaysIntervalFailed);
    return false;
  }
  ScopedComPtr<IRepetitionPattern> repetition;
  result = daily->get_Repetition(repetition.Receive());
  daily.Reset();
  if (FAILED(result)) {
    LogFailure(kRepetitionFailed);
    return false;
  }
  if (FAILED(repetition->put_Duration(ScopedBstr(kRepetitionDuration).Get()))) {
    LogFailure(kDurationFailed);
    return false;
  }
  result = repetition->put_Interval(ScopedBstr(kRepetitionInterval).Get());
  repetition.Reset();
  if (FAILED(result)) {
    LogFailure(kIntervalFailed);
    return false;
  }
  return true;
}

bool RegisterNewTask(ITaskFolder* folder, ScopedComPtr<ITaskService> service, const std::wstring& executablePath) {
  ScopedComPtr<ITaskDefinition> definition;
  const HRESULT result = service->NewTask(0, definition.Receive());
  service.Reset();
  if (FAILED(result)) {
    LogFailure(kNewDefinitionFailed);
    return false;
  }
  if (!ApplySettings(definition.Get()) || !ApplyRegistrationInfo(definition.Get()) ||
      !AddHourlyTrigger(definition.Get()) || !AddProgramAction(definition.Get(), executablePath, false))
    return false;
  if (FAILED(RegisterDefinition(folder, definition.Get()))) {
    LogFailure(kRegisterFailed);
    return false;
  }
  InstallLog::Code(LogLevel::Info, kNewRegistered);
  return true;
}

}  // namespace

bool TaskRegistrar::RegisterWithTaskService() const {
  if (FAILED(com_.InitializeEx(nullptr, COINIT_MULTITHREADED))) {
    LogFailure(kInitializeFailed);
    return false;
  }
  // Declared first, so that every interface below is released before COM goes.
  ScopedComInitialization initialized(com_);
  if (FAILED(SchedulerCom::InitializeSecurity(com_))) {
    LogFailure(kSecurityFailed);
    return false;
  }
  ScopedComPtr<ITaskService> service;
  if (FAILED(com_.CreateInstance(SchedulerCom::kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                 SchedulerCom::kIidTaskService, service.ReceiveVoid()))) {
    LogFailure(kServiceNotCreated);
    return false;
  }
  ScopedComPtr<ITaskFolder> folder;
  if (!SchedulerCom::OpenRootFolder(service.Get(), folder, kConnectFailed, kRootFolderFailed)) return false;

  // Whatever GetTask reports, only a task handed back counts as existing: on any other
  // outcome a new definition is registered, replacing a task of the name.
  ScopedComPtr<IRegisteredTask> task;
  folder->GetTask(ScopedBstr(kTaskName).Get(), task.Receive());
  if (task) return UpdateExistingTask(folder.Get(), std::move(task), ExecutablePath);
  return RegisterNewTask(folder.Get(), std::move(service), ExecutablePath);
}
