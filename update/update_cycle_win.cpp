#include "update/update_cycle.h"

#include "config/auto_update_mode.h"
#include "platform/win.h"
#include "update/installer_launch_win.h"

namespace UpdateCycle {

void Run() {
  const Platform platform{SystemHttpPort(),
                          SystemRegistry(),
                          SystemClock(),
                          SystemFileDigester(),
                          [](const PlayerUpdate& record) { return LaunchInstaller(&record); },
                          SetAutoUpdateMode,
                          [] { return static_cast<uint32_t>(GetLastError()); },
                          [](uint64_t olderThan) { RemoveDownloadLeftovers(olderThan); }};
  Run(Settings(), platform);
}

}  // namespace UpdateCycle
