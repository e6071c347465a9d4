/*
 * Turns what a run of the service leaves behind into what update-now reports: the cycle record
 * into an exit status, a key and a line of text, a log file into its new bytes, and a state number
 * into a name. Nothing is kept between calls; the times and the earlier size come from the caller.
 */
#include "tools/diag/update_now.h"

#include "tools/diag/cycle_verdict.h"

namespace UpdateNow {

Outcome Judge(const std::optional<CycleRecord::Record>& record, uint64_t startedAfter, uint64_t stoppedBy,
              const ErrorText::SystemText& systemText, bool manifestRequiredByBuild) {
  Outcome outcome;
  // Both bounds are inclusive: a cycle started exactly at startedAfter still counts.
  if (!record || record->startedAt < startedAfter || record->startedAt > stoppedBy) {
    outcome.exitCode = kExitFailed;
    outcome.key = "no-record";
    outcome.text = record ? L"the service stopped without recording this run's outcome (the record it holds is of "
                            L"an earlier run); see its log"
                          : L"the service stopped without recording this run's outcome; see its log";
    return outcome;
  }
  const CycleVerdict::Kind kind = CycleVerdict::Of(*record);
  outcome.exitCode = CycleVerdict::Failed(kind) ? kExitFailed : kExitClean;
  outcome.key = CycleVerdict::Key(kind);
  outcome.text = CycleVerdict::Words(*record, systemText, manifestRequiredByBuild);
  return outcome;
}

std::string Appended(const std::string& bytes, uint64_t before) {
  if (bytes.size() < before) return bytes;
  // before is at most bytes.size() here, so the cast loses nothing and substr cannot throw.
  return bytes.substr(static_cast<size_t>(before));
}

std::wstring StateName(uint32_t state) {
  switch (state) {
    case 1:
      return L"STOPPED";
    case 2:
      return L"START_PENDING";
    case 3:
      return L"STOP_PENDING";
    case 4:
      return L"RUNNING";
    case 5:
      return L"CONTINUE_PENDING";
    case 6:
      return L"PAUSE_PENDING";
    case 7:
      return L"PAUSED";
    default:
      return std::to_wstring(state);
  }
}

}  // namespace UpdateNow
