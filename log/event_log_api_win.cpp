/*
 * Forwards the Event Log calls straight to advapi32 and hands out one shared instance of the
 * forwarding class, built on first use.
 */
#include "log/event_log_api.h"

HANDLE EventLogApi::RegisterSource(const wchar_t* sourceName) const {
  return RegisterEventSourceW(nullptr, sourceName);
}

BOOL EventLogApi::Report(HANDLE source, WORD type, DWORD eventId, const std::vector<std::wstring>& inserts) const {
  std::vector<const wchar_t*> strings;
  strings.reserve(inserts.size());
  // These pointers borrow the text of inserts, which must stay unchanged until ReportEventW
  // returns.
  for (const std::wstring& insert : inserts) strings.push_back(insert.c_str());
  return ReportEventW(source, type, 0, eventId, nullptr, static_cast<WORD>(strings.size()), 0,
                      strings.empty() ? nullptr : strings.data(), nullptr);
}

BOOL EventLogApi::DeregisterSource(HANDLE source) const { return DeregisterEventSource(source); }

const EventLogApi& RealEventLogApi() {
  static const EventLogApi api;
  return api;
}
