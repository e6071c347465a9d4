#pragma once

#include <string>
#include <utility>
#include <vector>

#include "log/install_log.h"

// Records every entry that passes the log's level test while it lives. With verbose
// set, info and warning entries pass too. The observer and the verbose switch it found
// are put back afterwards, and what it records also reaches an outer capture.
class LogCapture {
 public:
  explicit LogCapture(bool verbose = true) : scope_(&LogCapture::Record, this, verbose) {}
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<std::pair<LogLevel, std::wstring>>& Entries() const { return entries_; }

  // The messages alone, in order: {L"1630", L"1403 12029", ...}.
  std::vector<std::wstring> Messages() const {
    std::vector<std::wstring> messages;
    for (const auto& entry : entries_) messages.push_back(entry.second);
    return messages;
  }

  // The leading code of every message, in order.
  std::vector<std::wstring> Codes() const {
    std::vector<std::wstring> codes;
    for (const auto& entry : entries_) codes.push_back(entry.second.substr(0, entry.second.find(L' ')));
    return codes;
  }

  void Clear() { entries_.clear(); }

 private:
  static void Record(void* self, LogLevel level, const std::wstring& message) {
    static_cast<LogCapture*>(self)->entries_.emplace_back(level, message);
  }

  std::vector<std::pair<LogLevel, std::wstring>> entries_;
  InstallLog::ScopedObserver scope_;
};
