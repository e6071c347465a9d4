#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/diag/log_reader.h"

// "update-now": the companion's one command that writes. It makes the service's next
// start due (LastUpdateCheck stored as 0, as the schedule's reset does), starts the
// service through the service manager as the hourly task does, follows its states
// until it has stopped, and shows that run's part of the install log and its outcome.
namespace UpdateNow {

inline constexpr int kExitClean = 0;     // the cycle ended without an error entry
inline constexpr int kExitErrorLogged = 1;  // the cycle logged an error
inline constexpr int kExitNoRun = 2;     // no service, not started, still running, or already running

// What one run left behind.
struct Run {
  std::vector<LogReader::Entry> entries;  // the entries the run appended to the log
  bool attemptCounted = false;            // "UpdateAttempts" went up: an installer was about to start
  bool checkStored = false;               // "LastUpdateCheck" moved on from 0: the check ran to its end
  bool silentUpdating = true;             // pps.cfg switches silent updating on (and not off)
};

struct Outcome {
  int exitCode = kExitClean;
  std::string key;   // for --json: installer-started, error, server-unreachable, nothing-to-update, no-check
  std::wstring text; // one line
};

Outcome Judge(const Run& run, const LogReader::ErrorDescriber& describeError);

// The part of a log file's bytes appended after it held before bytes: all of them when
// the file is now shorter (it was replaced), none when it did not grow.
std::string Appended(const std::string& bytes, uint64_t before);

// "STOPPED", "START_PENDING", ... for a service state; the number for others.
std::wstring StateName(uint32_t state);

// What the Windows side needs of the companion's program.
struct Io {
  std::function<void(const std::wstring&)> print;  // standard output
  std::function<void(const std::wstring&)> printError;  // standard error
  LogReader::ErrorDescriber systemMessage;
  LogReader::LocalTime toLocal;
  std::vector<std::wstring> logPaths;  // where the service may write its log, in the order searched
  bool silentUpdating = true;
  bool verboseLogging = false;
};

// The command itself (tools/diag/update_now_win.cpp): waits at most waitSeconds for
// the service to stop.
int Command(uint32_t waitSeconds, bool json, const Io& io);

}  // namespace UpdateNow
