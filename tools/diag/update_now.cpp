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

Outcome Judge(const Run& run, const LogReader::ErrorDescriber& describeError) {
  const LogReader::Entry* firstError = nullptr;
  const wchar_t* started = nullptr;
  bool serverUnreachable = false;
  for (const LogReader::Entry& entry : run.entries) {
    if (!entry.parsed) continue;
    if (entry.level == LogLevel::Error && !firstError) firstError = &entry;
    if (entry.code && StartedVariant(*entry.code)) started = StartedVariant(*entry.code);
    if (entry.code == kCurrentMajorFailed) serverUnreachable = true;
  }
  Outcome outcome;
  if (firstError) {
    outcome.exitCode = kExitErrorLogged;
    outcome.key = "error";
    outcome.text = L"the cycle logged an error: " + Describe(*firstError, describeError);
    return outcome;
  }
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

bool ParseArguments(const std::vector<std::wstring>& args, uint32_t& waitSeconds, std::wstring& error) {
  waitSeconds = kDefaultWaitSeconds;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != L"--wait") {
      error = L"unexpected argument " + args[i];
      return false;
    }
    if (i + 1 >= args.size()) {
      error = L"--wait needs a number of seconds";
      return false;
    }
    const std::wstring& text = args[++i];
    uint64_t value = 0;
    bool digits = !text.empty() && text.size() <= 6;
    for (wchar_t c : text) {
      if (c < L'0' || c > L'9') digits = false;
      if (digits) value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    if (!digits || value == 0 || value > kMaxWaitSeconds) {
      error = L"--wait takes 1 to " + std::to_wstring(kMaxWaitSeconds) + L" seconds, not " + text;
      return false;
    }
    waitSeconds = static_cast<uint32_t>(value);
  }
  return true;
}

}  // namespace UpdateNow
