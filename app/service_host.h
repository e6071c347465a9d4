#pragma once

#include <cstdint>
#include <functional>

// Makes the process the Windows service "VelmoPluvoPlayerUpdateSvc" for one update cycle
// per start. The main thread stays in the service dispatcher and runs the control
// handler; the service thread runs the cycle and stops the service. Both report status
// through one record, one report at a time.
namespace ServiceHost {

namespace Log {
inline constexpr int kDispatcherStarting = 1618;   // info
inline constexpr int kNoServiceTable = 1451;       // error + Windows error
inline constexpr int kNotStartedAsService = 1619;  // info + Windows error
inline constexpr int kDispatcherReturned = 1620;   // info
inline constexpr int kNoControlHandler = 1240;     // error + Windows error
inline constexpr int kNoServiceContext = 1241;     // error + Windows error
inline constexpr int kControlReceived = 1622;      // info + the control code
inline constexpr int kStopping = 1623;             // info
inline constexpr int kCycleOutOfMemory = 1307;     // error: the cycle ran out of memory
}  // namespace Log

// True after the process ran as the service and the service has stopped; false at
// once when the process was not started by the Service Control Manager (or the table
// cannot be had).
[[nodiscard]] bool RunDispatcher();

// The work of one start, set before RunDispatcher: UpdateCycle::Run in the program's
// environment, a cycle of their own in tests. Without one the service stops at once.
using Cycle = std::function<void()>;
void SetCycle(Cycle cycle);

}  // namespace ServiceHost
