/*
 * Fills one record in place, so a returned reference shows the newest report after the next call.
 */
#include "app/service_status.h"

const StatusReport& StatusSequence::Next(uint32_t state, uint32_t waitHint) {
  record_.currentState = state;
  record_.waitHint = waitHint;
  record_.controlsAccepted = state == ServiceState::kStartPending ? 0 : ServiceState::kAcceptStop;
  const bool settled = state == ServiceState::kRunning || state == ServiceState::kStopped;
  // Start pending, running, stop pending twice, then stopped gives 1, 0, 2, 3, 0.
  record_.checkPoint = settled ? 0 : nextCheckPoint_++;
  return record_;
}
