#pragma once

// Log codes of the command dispatcher.
namespace DispatcherLog {
constexpr int kRunStarted = 1617;             // info, start of every run
constexpr int kControllerUnavailable = 1239;  // error + Windows error: no controller, or no usable path
}  // namespace DispatcherLog

// The program's entry: runs the command of the first argument and returns the exit
// code (0, 1001 for "-isSAUEnabled" when silent updating is on, -1 when the run
// cannot even start).
int DispatchCommandLine(int argc, wchar_t** argv);

struct Environment;  // update/environment.h
// The real machine, made once by the entry point and handed down to every command and
// to the service's cycle: the system's registry, clock and file digests, and WinHTTP
// whose transfers end at once when ServiceStopSignal() is raised (Windows build).
const Environment& MachineEnvironment();
