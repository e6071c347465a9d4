#include "app/dispatcher.h"

#include <cstdio>
#include <memory>
#include <new>

#include "app/command_line.h"
#include "app/commands.h"
#include "app/service_context.h"
#include "app/service_host.h"
#include "app/service_controller.h"
#include "build_config.h"
#include "config/auto_update_mode.h"
#include "log/event_reporter.h"
#include "log/install_log.h"
#include "platform/stop_signal.h"
#include "platform/win.h"
#include "platform/winhttp_api.h"
#include "update/environment.h"
#include "update/update_cycle.h"

namespace {

constexpr int kExitFailure = -1;
constexpr int kExitSilentAutoUpdateEnabled = 1001;

// The full path of the running executable as the system loaded it, or false (with the
// Windows error) when it cannot be determined or does not fit in MAX_PATH: such a path
// is never cut short and registered. The command line plays no part: its first element
// is whatever the caller wrote there (a bare name found on the PATH, a relative path, any
// text at all).
bool GetExecutablePath(wchar_t (&path)[MAX_PATH], DWORD& error) {
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (length == 0) {
    error = GetLastError();
    return false;
  }
  if (length >= MAX_PATH) {  // cut short to fill the buffer
    path[0] = L'\0';
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  return true;
}

void RunWithoutSwitch(const ServiceController& controller, const Environment& environment) {
  // An allocation failure here ends the run with -1 and no log entry (see below).
  auto context = std::make_unique<ServiceContext>();
  ServiceContextPointer = context.get();
  const PlatformFacts& facts = context->facts;
  ServiceHost::SetCycle([&environment, &facts] { UpdateCycle::Run(environment, facts, EventReporter(kServiceName)); });
  const bool ranAsService = ServiceHost::RunDispatcher();
  ServiceContextPointer = nullptr;
  context.reset();
  // Started by anything but the service manager (the hourly task): the cycle runs in
  // the service, so have the manager start it.
  if (!ranAsService) static_cast<void>(controller.Start());  // a failed start is logged by it
}

int RunCommand(Command command, const ServiceController& controller, const Environment& environment) {
  switch (command) {
    case Command::RunService:
      RunWithoutSwitch(controller, environment);
      return 0;
    case Command::Install:
      static_cast<void>(Commands::Install(environment, controller));  // logged; the exit code is 0
      return 0;
    case Command::Uninstall:
      Commands::Uninstall(environment, controller);
      return 0;
    case Command::DeleteTask:
      Commands::DeleteDefaultTask(environment);
      return 0;
    case Command::CreateDefaultTask:
      static_cast<void>(Commands::CreateDefaultTask(environment, controller.ExecutablePath));  // logged
      return 0;
    case Command::Unknown:
    case Command::PrintVersion:  // answered before anything else
      return 0;
    case Command::SetSilentAutoUpdate:
      static_cast<void>(SetAutoUpdateMode(static_cast<int>(AutoUpdateMode::Silent)));  // the exit code is 0
      return 0;
    case Command::SetNotifyAutoUpdate:
      static_cast<void>(SetAutoUpdateMode(static_cast<int>(AutoUpdateMode::Notify)));  // the exit code is 0
      return 0;
    case Command::SetDisableAutoUpdate:
      static_cast<void>(SetAutoUpdateMode(static_cast<int>(AutoUpdateMode::Disable)));  // the exit code is 0
      return 0;
    case Command::IsSilentAutoUpdateEnabled:
      return IsSilentAutoUpdateEnabled() ? kExitSilentAutoUpdateEnabled : 0;
  }
  return 0;
}

}  // namespace

const Environment& MachineEnvironment() {
  static const WinHttpPort http(RealWinHttpApi(), [] { return ServiceStopSignal().Requested(); });
  static const Environment environment{http, SystemRegistry(), SystemClock(), SystemFileDigester()};
  return environment;
}

int DispatchCommandLine(int argc, wchar_t** argv) {
  // Touches nothing: no log entry, no service manager, no registry.
  if (ParseCommand(argc, argv) == Command::PrintVersion) {
    std::fputs("PluvoPlayerUpdateService " PLUVO_VERSION_TEXT "\n", stdout);
    return 0;
  }
  wchar_t path[MAX_PATH] = {};
  DWORD pathError = 0;
  if (!GetExecutablePath(path, pathError)) {
    InstallLog::CodeAndError(LogLevel::Error, DispatcherLog::kControllerUnavailable, pathError);
    return kExitFailure;
  }
  InstallLog::Write(LogLevel::Info, path);
  InstallLog::Code(LogLevel::Info, DispatcherLog::kRunStarted);
  if (argc > 1 && argv[1]) InstallLog::Write(LogLevel::Info, argv[1]);

  std::unique_ptr<ServiceController> controller;
  try {
    controller = std::make_unique<ServiceController>(path, kServiceName, kServiceDisplayName, RealServiceManagerApi());
  } catch (const std::bad_alloc&) {
    InstallLog::CodeAndError(LogLevel::Error, DispatcherLog::kControllerUnavailable, GetLastError());
    return kExitFailure;
  }

  try {
    return RunCommand(ParseCommand(argc, argv), *controller, MachineEnvironment());
  } catch (const std::bad_alloc&) {
    return kExitFailure;
  }
}
