#include "app/commands.h"

bool RunUntilFailure(const ScheduleChain& steps) {
  for (const ScheduleStep& step : steps) {
    if (!step()) return false;
  }
  return true;
}

namespace Commands {

bool CreateDefaultTaskWith(const ScheduleChain& resetState, const std::function<bool()>& registerTask) {
  // The task is registered even when the schedule state could not be reset: the
  // service then works from whatever state is stored.
  static_cast<void>(RunUntilFailure(resetState));
  return registerTask();
}

void DeleteDefaultTaskWith(const ScheduleChain& clearState, const std::function<bool()>& removeTask) {
  static_cast<void>(RunUntilFailure(clearState));  // the task is removed whatever the state
  removeTask();
}

}  // namespace Commands
