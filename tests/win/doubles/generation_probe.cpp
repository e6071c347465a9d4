// Prints the scheduler generation that the task operations pick for the Windows version
// this process is told ("1" legacy, "2" Task Scheduler 2.0), then the version itself.
// Its manifest declares Windows 10, so that Wine reports 10.0 where it is set to.
#include <cstdio>

#include "platform/win.h"
#include "task/task_registrar.h"

int wmain() {
  OSVERSIONINFOA version = {};
  version.dwOSVersionInfoSize = sizeof version;
  GetVersionExA(&version);
  std::printf("%d %lu.%lu %lu\n", static_cast<int>(TaskRegistrar::CurrentGeneration()), version.dwMajorVersion,
              version.dwMinorVersion, version.dwPlatformId);
  return 0;
}
