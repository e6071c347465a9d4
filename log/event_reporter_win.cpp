/*
 * Turns events of the service into Event Log entries. The public methods choose type, message id
 * and insert order, then all go through Report, which opens the source, writes one entry and
 * closes it. Failures end up in the install log as warnings, so they show only while verbose
 * logging is on.
 */
#include "log/event_reporter.h"

#include "log/event_source.h"
#include "log/install_log.h"

void EventReporter::CycleError(int code, const std::wstring& text) const {
  // The code is written as signed decimal, so 0x80070005 passed as an int reads -2147024891.
  Report(EVENTLOG_ERROR_TYPE, EventIds::kCycleError, {InstallLog::Number(code), text});
}

void EventReporter::InstallerStarted(const std::wstring& variant, const std::wstring& from,
                                     const std::wstring& to) const {
  Report(EVENTLOG_INFORMATION_TYPE, EventIds::kInstallerStarted, {variant, from, to});
}

void EventReporter::NotifyMode() const { Report(EVENTLOG_INFORMATION_TYPE, EventIds::kNotifyMode, {}); }

void EventReporter::RollbackByPolicy(const std::wstring& variant, const std::wstring& from,
                                     const std::wstring& to) const {
  Report(EVENTLOG_WARNING_TYPE, EventIds::kRollbackByPolicy, {variant, from, to});
}

void EventReporter::Report(WORD type, DWORD eventId, const std::vector<std::wstring>& inserts) const {
  // A handle per report: reports are rare (a few per cycle) and the service keeps no
  // handle open between cycles.
  HANDLE source = api_.RegisterSource(sourceName_.c_str());
  if (source == nullptr) {
    InstallLog::CodeAndError(LogLevel::Warning, EventSource::Log::kSourceNotOpened, GetLastError());
    return;
  }
  if (!api_.Report(source, type, eventId, inserts)) {
    // The error is read before DeregisterSource runs, since that call could replace it.
    InstallLog::CodeAndError(LogLevel::Warning, EventSource::Log::kEventNotReported, GetLastError());
  }
  static_cast<void>(api_.DeregisterSource(source));
}
