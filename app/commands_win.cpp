#include "app/commands.h"

#include "app/service_controller.h"
#include "task/task_registrar.h"
#include "update/update_state.h"

namespace Commands {

bool CreateDefaultTask(const std::wstring& executablePath) {
  return CreateDefaultTaskWith({[] { return UpdateState::StoreUpdateAttempts(0); },
                                [] { return UpdateState::StoreLastUpdateCheck(true); },
                                [] { return UpdateState::StoreCheckFrequency(); }},
                               [&executablePath] { return TaskRegistrar::RegisterTask(executablePath); });
}

void DeleteDefaultTask() {
  DeleteDefaultTaskWith({[] { return UpdateState::DeleteUpdateAttempts(); },
                         [] { return UpdateState::DeleteLastUpdateCheck(); },
                         [] { return UpdateState::DeleteCheckFrequency(); }},
                        [] { return TaskRegistrar::RemoveTask(); });
}

bool Install(const ServiceController& controller) {
  const bool registered = controller.UpdateRegistration();
  const bool taskRegistered = CreateDefaultTask(controller.ExecutablePath);
  return registered && taskRegistered;
}

void Uninstall(const ServiceController& controller) {
  DeleteDefaultTask();
  if (!controller.Exists()) return;
  controller.Stop();
  controller.Delete();  // also when the stop failed
}

}  // namespace Commands
