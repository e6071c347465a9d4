#pragma once

#include <cstdint>

// The system clock in UTC.
class Clock {
 public:
  struct Time {
    int year, month, day, hour, minute, second, milliseconds;
  };
  virtual ~Clock() = default;
  // 100-ns units since 1601-01-01 (a Windows file time).
  virtual uint64_t NowFileTime() const = 0;
  virtual Time NowUtc() const = 0;
};

// GetSystemTimeAsFileTime and GetSystemTime (Windows build only).
const Clock& SystemClock();
