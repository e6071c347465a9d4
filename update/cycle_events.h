#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "log/install_log.h"
#include "update/update_cycle.h"

// What the service reports to the Application log about one cycle, as a value made from
// the cycle's outcome and the error entries it logged, so that it is decided (and
// tested) without an Event Log; the Windows build hands each report to EventReporter
// (log/event_reporter.h), whose event ids the README lists.
namespace CycleEvents {

enum class Kind {
  CycleError,        // 1000: code, text
  InstallerStarted,  // 1001: variant, from, to
  NotifyMode,        // 1002
  RollbackByPolicy,  // 1003: variant, from, to
};

struct Report {
  Kind kind = Kind::CycleError;
  int code = 0;          // CycleError: the entry's code
  std::wstring text;     // CycleError: what follows the code in the entry
  std::wstring variant;  // InstallerStarted, RollbackByPolicy: "ActiveX", "Plugin", "Pepper"
  std::wstring from;     // the installed version when the launch was decided
  std::wstring to;       // the offered version, dotted (the variant's offer in the outcome)
  bool operator==(const Report& other) const {
    return kind == other.kind && code == other.code && text == other.text && variant == other.variant &&
           from == other.from && to == other.to;
  }
};
using EventReports = std::vector<Report>;

// One entry of the install log as an observer sees it.
struct LogEntry {
  LogLevel level = LogLevel::Info;
  std::wstring message;
};

// The error entries of one cycle that are reported, the first ones: a cycle that logs
// more (the install log has them all) must not flood the Application log.
inline constexpr size_t kMaxErrorReports = 16;

// An entry's message in the program's forms, "CODE" and "CODE DETAIL": the code is the
// leading decimal number, the text everything after the one blank that follows it ("" for
// a bare code). A message that does not begin so (no digit first, a digit run that is
// not followed by a blank or the end, or a number past INT_MAX) is kept whole as the
// text, with code 0, so nothing of it is lost.
struct CodeAndText {
  int code = 0;
  std::wstring text;
};
CodeAndText Split(const std::wstring& message);

// The reports of a cycle, in this order: one CycleError for each error entry, in the
// order logged (at most kMaxErrorReports; warnings and info entries are never
// reported); then, for Decision::InstallerStarted, InstallerStarted, or
// RollbackByPolicy instead when the launch was a rollback by policy; for
// Decision::AttemptLimit with notify mode written, NotifyMode. Every other decision adds
// nothing: a failed installer or check shows through its error entries.
EventReports Of(const UpdateCycle::Outcome& outcome, const std::vector<LogEntry>& entries);

}  // namespace CycleEvents
