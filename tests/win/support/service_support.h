#pragma once

// Helpers for tests against Wine's service manager.
#include <functional>
#include <string>
#include <vector>

#include "platform/win.h"

namespace test {

struct ObservedStatus {
  DWORD state;
  DWORD checkPoint;
  DWORD waitHint;
  DWORD controlsAccepted;
  bool operator==(const ObservedStatus& o) const {
    return state == o.state && checkPoint == o.checkPoint && waitHint == o.waitHint &&
           controlsAccepted == o.controlsAccepted;
  }
};
std::string Describe(const std::vector<ObservedStatus>& trace);

// Registration and removal: support/install_support.h.

// Polls QueryServiceStatusEx every few milliseconds and records every change, until the
// service reports STOPPED or timeoutMs has passed. onPoll sees each new status first and
// may act on the service (send a control, release a cycle).
std::vector<ObservedStatus> TraceStatus(const std::wstring& name, DWORD timeoutMs,
                                        const std::function<void(const ObservedStatus&)>& onPoll = {});

// Starts the service and traces it as above; false when the start was refused.
bool StartAndTrace(const std::wstring& name, std::vector<ObservedStatus>& trace, DWORD timeoutMs = 60000,
                   const std::function<void(const ObservedStatus&)>& onPoll = {});

// Sends a control; the manager's answer is returned (false with the error in error).
bool SendControl(const std::wstring& name, DWORD control, DWORD& error);

// The process id of the running service, 0 when it has none.
DWORD ServiceProcessId(const std::wstring& name);

}  // namespace test
