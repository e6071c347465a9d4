/*
 * Holds the one stop signal that all callers share.
 */
#include "platform/stop_signal.h"

StopSignal& ServiceStopSignal() {
  static StopSignal signal;
  return signal;
}
