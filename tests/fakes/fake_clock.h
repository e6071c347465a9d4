#pragma once

#include "platform/clock.h"

// A clock that shows what the test set.
class FakeClock : public Clock {
 public:
  explicit FakeClock(uint64_t fileTime = 0) : fileTime_(fileTime) {}
  void Set(uint64_t fileTime) { fileTime_ = fileTime; }
  uint64_t NowFileTime() const override { return fileTime_; }
  Time NowUtc() const override { return {2026, 12, 18, 12, 0, 0, 0}; }

 private:
  uint64_t fileTime_;
};
