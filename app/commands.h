#pragma once

#include <array>
#include <functional>
#include <string>

class ServiceController;
struct Environment;

// The commands that compose several modules: the schedule state (update/), the hourly
// task (task/) and the service registration (ServiceController).

// A sequence of steps that each report success. RunUntilFailure runs them in order and
// stops at the first that fails; true when all succeeded.
using ScheduleStep = std::function<bool()>;
using ScheduleChain = std::array<ScheduleStep, 3>;
[[nodiscard]] bool RunUntilFailure(const ScheduleChain& steps);

namespace Commands {

// The schedule state, then the task: the state's steps run until the first that fails;
// the task operation runs whatever came of them. The creation's result is the task's.
[[nodiscard]] bool CreateDefaultTaskWith(const ScheduleChain& resetState, const std::function<bool()>& registerTask);
void DeleteDefaultTaskWith(const ScheduleChain& clearState, const std::function<bool()>& removeTask);

// "-createDefaultTask": "UpdateAttempts" = 0, then "LastUpdateCheck" = 0, then
// "CheckFrequency" = 1, each only after the one before was written; then, whatever
// came of that, the task is registered for executablePath. The result is the task's.
// The schedule state is the environment's registry. (Windows build.)
[[nodiscard]] bool CreateDefaultTask(const Environment& environment, const std::wstring& executablePath);
// "-deleteTask": deletes "UpdateAttempts", then "LastUpdateCheck", then
// "CheckFrequency", each only after the one before was deleted; then, whatever came
// of that, the task is removed through the scheduler of this Windows version.
void DeleteDefaultTask(const Environment& environment);
// "-install": brings the service registration up to date
// (ServiceController::UpdateRegistration), then "-createDefaultTask" for the
// controller's executable, then registers the service's event source with that
// executable as its message file (log/event_source.h). True only if all three succeeded.
[[nodiscard]] bool Install(const Environment& environment, const ServiceController& controller);
// "-uninstall": "-deleteTask", then the removal of the event source, then, when the
// service exists, the stop control and the removal of the registration (also when the
// stop failed).
void Uninstall(const Environment& environment, const ServiceController& controller);

}  // namespace Commands
