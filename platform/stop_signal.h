#pragma once

#include <atomic>

// A request to stop, raised on one thread and read on another between the steps of a
// long operation. Once raised it stays raised.
class StopSignal {
 public:
  [[nodiscard]] bool Requested() const { return requested_.load(); }
  void Raise() { requested_.store(true); }

 private:
  std::atomic<bool> requested_{false};
};

// The service process's stop request: raised by the service host's control handler
// when the service manager asks the service to stop, and asked by the HTTP port of the
// service's update cycle at every step and while each step waits, so that a transfer
// ends at once, even one waiting on a server that sends nothing.
StopSignal& ServiceStopSignal();
