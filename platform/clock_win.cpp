/*
 * Reads the system time through two Win32 calls, behind one shared Clock that holds no state.
 */
#include "platform/clock.h"

#include "platform/win.h"

namespace {

class WindowsClock : public Clock {
 public:
  uint64_t NowFileTime() const override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  }

  Time NowUtc() const override {
    SYSTEMTIME now;
    GetSystemTime(&now);
    return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
  }
};

}  // namespace

const Clock& SystemClock() {
  static const WindowsClock clock;
  return clock;
}
