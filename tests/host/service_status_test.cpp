#include "app/service_status.h"

#include <gtest/gtest.h>

namespace {

using namespace ServiceState;

TEST(ServiceStatus, ControlsAndCheckPointsOfEachReport) {
  StatusSequence status;
  struct Row {
    uint32_t state, waitHint;
    uint32_t accepted, checkPoint;
  } rows[] = {
      {kStartPending, 3000, 0, 1},        // nothing accepted while starting
      {kRunning, 0, kAcceptStop, 0},      // settled states carry check point 0
      {kStopPending, 0, kAcceptStop, 2},  // the counter goes on, never reset
      {kStopPending, 0, kAcceptStop, 3},
      {kStopped, 0, kAcceptStop, 0},  // the stop control is accepted even when stopped
      {kStartPending, 3000, 0, 4},
  };
  for (const Row& row : rows) {
    const StatusReport& report = status.Next(row.state, row.waitHint);
    EXPECT_EQ(report.currentState, row.state);
    EXPECT_EQ(report.controlsAccepted, row.accepted) << row.state;
    EXPECT_EQ(report.checkPoint, row.checkPoint) << row.state;
    EXPECT_EQ(report.waitHint, row.waitHint);
  }
}

}  // namespace
