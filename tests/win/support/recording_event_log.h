#pragma once

#include <string>
#include <vector>

#include "log/event_log_api.h"

namespace test {

// An Event Log that keeps what is reported to it, for the tests of the service's reports:
// under Wine the real calls succeed and keep nothing (README, The Event Log). Each
// source it hands out is a distinct handle, checked when an event is reported through it
// or it is deregistered. A refusal set before a call makes that call fail with the
// chosen Windows error, as the real call would.
class RecordingEventLog : public EventLogApi {
 public:
  struct Event {
    std::wstring source;
    WORD type = 0;
    DWORD id = 0;
    std::vector<std::wstring> inserts;
    bool operator==(const Event& other) const {
      return source == other.source && type == other.type && id == other.id && inserts == other.inserts;
    }
  };

  HANDLE RegisterSource(const wchar_t* sourceName) const override {
    if (registerError != 0) {
      SetLastError(registerError);
      return nullptr;
    }
    sources_.push_back(sourceName);
    open_.push_back(true);
    return HandleOf(sources_.size() - 1);
  }

  BOOL Report(HANDLE source, WORD type, DWORD eventId, const std::vector<std::wstring>& inserts) const override {
    const size_t index = IndexOf(source);
    if (index == kNone || !open_[index]) {
      ++misusedHandles_;
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (reportError != 0) {
      SetLastError(reportError);
      return FALSE;
    }
    events_.push_back({sources_[index], type, eventId, inserts});
    return TRUE;
  }

  BOOL DeregisterSource(HANDLE source) const override {
    const size_t index = IndexOf(source);
    if (index == kNone || !open_[index]) {
      ++misusedHandles_;
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    open_[index] = false;
    return TRUE;
  }

  const std::vector<Event>& Events() const { return events_; }
  // Sources registered and not yet deregistered.
  size_t OpenSources() const {
    size_t count = 0;
    for (bool open : open_) count += open ? 1 : 0;
    return count;
  }
  // Reports and deregistrations through a handle never handed out or already closed.
  int MisusedHandles() const { return misusedHandles_; }

  DWORD registerError = 0;
  DWORD reportError = 0;

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // Never null, never INVALID_HANDLE_VALUE.
  static HANDLE HandleOf(size_t index) { return reinterpret_cast<HANDLE>((index + 1) * 0x10); }
  size_t IndexOf(HANDLE handle) const {
    const auto value = reinterpret_cast<uintptr_t>(handle);
    if (value == 0 || value % 0x10 != 0 || value / 0x10 > sources_.size()) return kNone;
    return value / 0x10 - 1;
  }

  mutable std::vector<std::wstring> sources_;
  mutable std::vector<bool> open_;
  mutable std::vector<Event> events_;
  mutable int misusedHandles_ = 0;
};

}  // namespace test
