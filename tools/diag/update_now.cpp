/*
 * Turns what one service run left behind into a single outcome: an exit code, a key for tools and
 * a line of text. Judge walks the log entries once to gather its facts, then returns the first
 * outcome that applies in a fixed order: a logged error, a started installer, an unreachable
 * server, a finished check, no check. Appended and StateName keep no state and serve the code that
 * follows the run.
 */
#include "tools/diag/update_now.h"

namespace UpdateNow {
namespace {

constexpr int kActiveXStarted = 1609, kPluginStarted = 1610, kPepperStarted = 1621;
constexpr int kCurrentMajorFailed = 1432;

const wchar_t* StartedVariant(int code) {
  switch (code) {
    case kActiveXStarted: return L"ActiveX";
    case kPluginStarted: return L"Plugin";
    case kPepperStarted: return L"Pepper";
    default: return nullptr;
  }
}

std::wstring Describe(const LogReader::Entry& entry, const LogReader::ErrorDescriber& describeError) {
  const LogReader::Decoded decoded = LogReader::Decode(entry, describeError);
  std::wstring text = entry.message;
  if (!decoded.meaning.empty()) text += L" (" + decoded.meaning + L")";
  if (!decoded.errorMessage.empty()) text += L" [" + decoded.errorMessage + L"]";
  return text;
}

}  // namespace

// The first error entry is the one reported, while a later "started" code replaces an earlier one.
// Just the error outcome changes the exit code; the others, server-unreachable among them, leave
// it at kExitClean.
Outcome Judge(const Run& run, const LogReader::ErrorDescriber& describeError) {
  const LogReader::Entry* firstError = nullptr;
  const wchar_t* started = nullptr;
  bool serverUnreachable = false;
  for (const LogReader::Entry& entry : run.entries) {
    if (!entry.parsed) continue;
    if (entry.level == LogLevel::Error && !firstError) firstError = &entry;
    if (entry.code && StartedVariant(*entry.code)) started = StartedVariant(*entry.code);
    // An entry without a code compares unequal here, so it needs no test of its own.
    if (entry.code == kCurrentMajorFailed) serverUnreachable = true;
  }
  Outcome outcome;
  if (firstError) {
    outcome.exitCode = kExitErrorLogged;
    outcome.key = "error";
    outcome.text = L"the cycle logged an error: " + Describe(*firstError, describeError);
    return outcome;
  }
  // The attempt counter stands in when no entry names the variant, and the text then names none.
  if (started || run.attemptCounted) {
    outcome.key = "installer-started";
    outcome.text = started ? std::wstring(L"the ") + started + L" installer was started (its own result is not waited for)"
                           : L"an installer was started (its own result is not waited for)";
    return outcome;
  }
  if (serverUnreachable) {
    outcome.key = "server-unreachable";
    outcome.text = L"the update server's current-major document could not be fetched or was refused; the next check is due in a day";
    return outcome;
  }
  if (run.checkStored) {
    outcome.key = "nothing-to-update";
    outcome.text = L"checked: no installed variant is to be updated";
    return outcome;
  }
  outcome.key = "no-check";
  outcome.text = run.silentUpdating ? L"no check was made"
                                    : L"no check was made: pps.cfg does not switch silent updating on";
  return outcome;
}

std::string Appended(const std::string& bytes, uint64_t before) {
  if (bytes.size() < before) return bytes;
  // With before at 100 and 130 bytes now, the last 30 come back; at equal sizes the result is
  // empty.
  return bytes.substr(static_cast<size_t>(before));
}

std::wstring StateName(uint32_t state) {
  switch (state) {
    case 1: return L"STOPPED";
    case 2: return L"START_PENDING";
    case 3: return L"STOP_PENDING";
    case 4: return L"RUNNING";
    case 5: return L"CONTINUE_PENDING";
    case 6: return L"PAUSE_PENDING";
    case 7: return L"PAUSED";
    default: return std::to_wstring(state);
  }
}

}  // namespace UpdateNow
