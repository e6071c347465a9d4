#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/diag/error_text.h"
#include "tools/diag/log_reader.h"
#include "update/cycle_record.h"

// "update-now": the companion's one command that writes. It makes the service's next
// start due (LastUpdateCheck stored as 0, as the schedule's reset does), starts the
// service through the service manager as the hourly task does, follows its states
// until it has stopped, and shows that run's part of the install log and its outcome,
// which it takes from the cycle record the service wrote from the cycle's own outcome
// (update/cycle_record.h), never from the log's text.
namespace UpdateNow {

inline constexpr int kExitClean = 0;   // checked: updated, nothing to update, or held back by a rollout
inline constexpr int kExitFailed = 1;  // the check could not be made or did not update what was out of date
inline constexpr int kExitNoRun = 2;   // no service, not started, still running, or already running

struct Outcome {
  int exitCode = kExitClean;
  std::string key;    // for --json: CycleVerdict::Key, or "no-record"
  std::wstring text;  // one line
};

// The outcome of the run update-now started from the record the service left. Only a
// record of a cycle that started within [startedAfter, stoppedBy] (file times: when the
// service was started, and when it was seen stopped) is this run's; an older one, or
// none, is said so with exit status 1.
Outcome Judge(const std::optional<CycleRecord::Record>& record, uint64_t startedAfter, uint64_t stoppedBy,
              const ErrorText::SystemText& systemText, bool manifestRequiredByBuild);

// The part of a log file's bytes appended after it held before bytes: all of them when
// the file is now shorter (it was replaced), none when it did not grow.
std::string Appended(const std::string& bytes, uint64_t before);

// "STOPPED", "START_PENDING", ... for a service state; the number for others.
std::wstring StateName(uint32_t state);

// What the Windows side needs of the companion's program.
struct Io {
  std::function<void(const std::wstring&)> print;       // standard output
  std::function<void(const std::wstring&)> printError;  // standard error
  LogReader::ErrorDescriber systemMessage;
  LogReader::LocalTime toLocal;
  std::vector<std::wstring> logPaths;  // where the service may write its log, in the order searched
  bool verboseLogging = false;
  bool manifestRequiredByBuild = false;
};

// The command itself (tools/diag/update_now_win.cpp): waits at most waitSeconds for
// the service to stop.
int Command(uint32_t waitSeconds, bool json, const Io& io);

}  // namespace UpdateNow
