#include "update/cycle_events.h"

#include <climits>

#include "config/auto_update_mode.h"
#include "server/player_type.h"

namespace CycleEvents {
namespace {

// The offered version in dotted form, as the cycle's record keeps it: the launch's own
// text is empty for a version document that gives the version as numbers.
std::wstring OfferedVersion(const UpdateCycle::Outcome& outcome, const UpdateCycle::Launched& launched) {
  for (const UpdateCycle::Offer& offer : outcome.offers)
    if (offer.type == launched.type) return offer.serverVersion.Dotted();
  return launched.serverVersion;
}

Report LaunchReport(Kind kind, const UpdateCycle::Outcome& outcome) {
  const UpdateCycle::Launched& launched = *outcome.launched;
  Report report;
  report.kind = kind;
  report.variant = PlayerTypeName(launched.type);
  report.from = launched.installedVersion;
  report.to = OfferedVersion(outcome, launched);
  return report;
}

}  // namespace

CodeAndText Split(const std::wstring& message) {
  const CodeAndText whole{0, message};
  size_t at = 0;
  long long code = 0;
  while (at < message.size() && message[at] >= L'0' && message[at] <= L'9') {
    code = code * 10 + (message[at] - L'0');
    if (code > INT_MAX) return whole;
    ++at;
  }
  if (at == 0) return whole;
  if (at == message.size()) return {static_cast<int>(code), L""};
  if (message[at] != L' ') return whole;
  return {static_cast<int>(code), message.substr(at + 1)};
}

EventReports Of(const UpdateCycle::Outcome& outcome, const std::vector<LogEntry>& entries) {
  EventReports reports;
  for (const LogEntry& entry : entries) {
    if (entry.level != LogLevel::Error) continue;
    if (reports.size() == kMaxErrorReports) break;
    const CodeAndText split = Split(entry.message);
    Report report;
    report.code = split.code;
    report.text = split.text;
    reports.push_back(report);
  }
  using UpdateCycle::Decision;
  if (outcome.decision == Decision::InstallerStarted && outcome.launched) {
    reports.push_back(
        LaunchReport(outcome.launched->rollback ? Kind::RollbackByPolicy : Kind::InstallerStarted, outcome));
  }
  if (outcome.decision == Decision::AttemptLimit && outcome.modeWritten == static_cast<int>(AutoUpdateMode::Notify)) {
    Report report;
    report.kind = Kind::NotifyMode;
    reports.push_back(report);
  }
  return reports;
}

}  // namespace CycleEvents
