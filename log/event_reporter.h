#pragma once

#include <cstdint>
#include <string>

#include "log/event_log_api.h"

// The service's entries in the Application log. The message ids are those of the
// program's message table (resources/event_messages.mc): the severity in the top two
// bits, the event id an administrator filters on in the low 16 bits.
namespace EventIds {
inline constexpr DWORD kCycleError = 0xC00003E8;        // 1000 error: %1 code, %2 text
inline constexpr DWORD kInstallerStarted = 0x400003E9;  // 1001 info: %1 variant, %2 from, %3 to
inline constexpr DWORD kNotifyMode = 0x400003EA;        // 1002 info: no inserts
inline constexpr DWORD kRollbackByPolicy = 0x800003EB;  // 1003 warning: %1 variant, %2 from, %3 to
// The id Event Viewer shows and filters on.
inline constexpr uint16_t Shown(DWORD messageId) { return static_cast<uint16_t>(messageId & 0xFFFF); }
}  // namespace EventIds

// The service's event source, named as the service. The facade is referred to, not
// copied: it must outlive the reporter. A report that cannot be made is logged once, as
// a warning, and never fails towards the caller: the Event Log is a copy of what the
// diagnostic log says.
class EventReporter {
 public:
  explicit EventReporter(const wchar_t* sourceName, const EventLogApi& api = RealEventLogApi())
      : sourceName_(sourceName), api_(api) {}

  void CycleError(int code, const std::wstring& text) const;
  void InstallerStarted(const std::wstring& variant, const std::wstring& from, const std::wstring& to) const;
  void NotifyMode() const;
  void RollbackByPolicy(const std::wstring& variant, const std::wstring& from, const std::wstring& to) const;

 private:
  void Report(WORD type, DWORD eventId, const std::vector<std::wstring>& inserts) const;

  std::wstring sourceName_;
  const EventLogApi& api_;
};
