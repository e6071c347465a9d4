#include "app/commands.h"

#include "app/service_controller.h"
#include "log/event_source.h"
#include "task/task_registrar.h"
#include "update/environment.h"
#include "update/update_state.h"

namespace Commands {

bool CreateDefaultTask(const Environment& environment, const std::wstring& executablePath) {
  const RegistryPort& registry = environment.registry;
  const Clock& clock = environment.clock;
  // The lambdas capture by reference, which is enough because the chain has run to its end before
  // this call returns.
  return CreateDefaultTaskWith(
      {[&registry] { return UpdateState::StoreUpdateAttempts(0, registry); },
       [&registry, &clock] { return UpdateState::StoreLastUpdateCheck(true, registry, clock); },
       [&registry] { return UpdateState::StoreCheckFrequency(std::nullopt, registry); }},
      [&executablePath] { return TaskRegistrar::RegisterTask(executablePath); });
}

void DeleteDefaultTask(const Environment& environment) {
  const RegistryPort& registry = environment.registry;
  DeleteDefaultTaskWith({[&registry] { return UpdateState::DeleteUpdateAttempts(registry); },
                         [&registry] { return UpdateState::DeleteLastUpdateCheck(registry); },
                         [&registry] { return UpdateState::DeleteCheckFrequency(registry); }},
                        [] { return TaskRegistrar::RemoveTask(); });
}

bool Install(const Environment& environment, const ServiceController& controller) {
  const bool registered = controller.UpdateRegistration();
  const bool taskRegistered = CreateDefaultTask(environment, controller.ExecutablePath);
  const bool sourceRegistered = EventSource::Register(controller.ServiceName, controller.ExecutablePath);
  return registered && taskRegistered && sourceRegistered;
}

void Uninstall(const Environment& environment, const ServiceController& controller) {
  DeleteDefaultTask(environment);
  static_cast<void>(EventSource::Remove(controller.ServiceName));
  if (!controller.Exists()) return;
  // Each logs its own failure; the service is deleted also when the stop failed, and an
  // uninstall goes on whatever the deletion gave.
  static_cast<void>(controller.Stop());
  static_cast<void>(controller.Delete());
}

}  // namespace Commands
