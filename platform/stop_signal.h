#pragma once

#include <atomic>

// A request to stop, raised on one thread and read on another between the steps of a
// long operation. Once raised it stays raised.
class StopSignal {
 public:
  bool Requested() const { return requested_.load(); }
  void Raise() { requested_.store(true); }

 private:
  std::atomic<bool> requested_{false};
};

// The service process's stop request: raised by the service host's control handler
// when the service manager asks the service to stop, and handed by the service's update
// cycle to every transfer it starts, each of which then ends at its next piece.
StopSignal& ServiceStopSignal();
