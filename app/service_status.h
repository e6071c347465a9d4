#pragma once

#include <cstdint>

// The service's status reports: which controls each state accepts and which check point
// it carries. Numbers as the Service Control Manager defines them.
namespace ServiceState {
inline constexpr uint32_t kStopped = 1;
inline constexpr uint32_t kStartPending = 2;
inline constexpr uint32_t kStopPending = 3;
inline constexpr uint32_t kRunning = 4;
inline constexpr uint32_t kAcceptStop = 1;
}  // namespace ServiceState

struct StatusReport {
  uint32_t currentState = 0;
  uint32_t controlsAccepted = 0;
  uint32_t checkPoint = 0;
  uint32_t waitHint = 0;
};

// The status record of the process and its check-point counter, which starts at 1 and
// grows by one at each pending report, never reset. Not synchronised: the caller holds
// one lock around Next and the report it sends.
class StatusSequence {
 public:
  // Fills the record for state: no controls while the start is pending, the stop
  // control in every other state; check point 0 for running and stopped, else the
  // counter's next value. Returns the filled record.
  const StatusReport& Next(uint32_t state, uint32_t waitHint);
  const StatusReport& Current() const { return record_; }

 private:
  StatusReport record_;
  uint32_t nextCheckPoint_ = 1;
};
