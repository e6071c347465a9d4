#include "update/update_cycle.h"

#include "config/auto_update_mode.h"
#include "platform/stop_signal.h"
#include "platform/win.h"
#include "platform/winhttp_api.h"
#include "update/installer_launch_win.h"

namespace UpdateCycle {

void Run() {
  const StopSignal& stop = ServiceStopSignal();
  const WinHttpPort http(RealWinHttpApi(), [&stop] { return stop.Requested(); });
  const Platform platform{http,
                          SystemRegistry(),
                          SystemClock(),
                          SystemFileDigester(),
                          [&http](const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) {
                            return LaunchInstaller(&record, http, control);
                          },
                          SetAutoUpdateMode,
                          [] { return static_cast<uint32_t>(GetLastError()); },
                          [](uint64_t olderThan) { RemoveDownloadLeftovers(olderThan); }};
  Run(Settings(), platform);
}

}  // namespace UpdateCycle
