// One update cycle of the service in a plain process: the service context is built (it
// loads pps.cfg from the system folder) and the cycle runs with the system's registry,
// HTTP, clock, digests, installer launch and Event Log, exactly as on the service
// thread, without the service manager around it.
//   bench_cycle.exe
#include "app/dispatcher.h"
#include "app/service_context.h"
#include "app/service_controller.h"
#include "log/event_reporter.h"
#include "platform/win.h"
#include "update/update_cycle.h"

int wmain() {
  ServiceContext context;
  ServiceContextPointer = &context;
  UpdateCycle::Run(MachineEnvironment(), context.facts, EventReporter(kServiceName));
  ServiceContextPointer = nullptr;
  return 0;
}
