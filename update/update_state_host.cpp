// The native build has no registry: the schedule reads as never checked (a check is
// due, frequency 1, no attempts) and nothing can be written or deleted.
#include "update/update_state.h"

namespace UpdateState {

bool IsCheckDue(const RegistryApi&) { return true; }
bool IsCheckDueAt(uint64_t now, const RegistryApi&) { return IsDueAt(now, 0, kDefaultCheckFrequency); }
bool StoreLastUpdateCheck(bool, const RegistryApi&) { return false; }
bool ReadCheckFrequency(uint32_t& days, const RegistryApi&) {
  days = kDefaultCheckFrequency;
  return false;
}
bool StoreCheckFrequency(std::optional<uint32_t>, const RegistryApi&) { return false; }
bool ReadUpdateAttempts(uint32_t&, const RegistryApi&) { return false; }
bool StoreUpdateAttempts(uint32_t, const RegistryApi&) { return false; }
bool CountAttempt(const RegistryApi&) { return false; }
bool DeleteUpdateAttempts(const RegistryApi&) { return false; }
bool DeleteLastUpdateCheck(const RegistryApi&) { return false; }
bool DeleteCheckFrequency(const RegistryApi&) { return false; }

}  // namespace UpdateState
