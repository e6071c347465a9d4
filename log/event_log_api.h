#pragma once

#include <string>
#include <vector>

#include "platform/win.h"

// The Event Log calls of the service's reports, each forwarding to advapi32 (one of the
// libraries the program imports, mapped from the system folder). A test derives from it,
// or uses a recording double, so that the reports are seen without an Event Log; a
// failing override sets the thread's last error, as the real call does.
class EventLogApi {
 public:
  virtual ~EventLogApi() = default;
  // A handle of the source of that name on the local machine; null on failure.
  virtual HANDLE RegisterSource(const wchar_t* sourceName) const;
  // One entry of the type (EVENTLOG_ERROR_TYPE, ...) and full message id, with its
  // inserts in order (%1, %2, ...).
  virtual BOOL Report(HANDLE source, WORD type, DWORD eventId, const std::vector<std::wstring>& inserts) const;
  virtual BOOL DeregisterSource(HANDLE source) const;
};

// The facade of the real calls.
const EventLogApi& RealEventLogApi();
