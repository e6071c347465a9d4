#include "update/update_cycle.h"

#include "config/auto_update_mode.h"
#include "platform/win.h"
#include "update/installer_launch_win.h"

namespace UpdateCycle {
namespace {

// The service's actions. The installer is downloaded through the HTTP port of the
// cycle's own environment, so that its transfer ends on the same stop request.
class MachineActions final : public Actions {
 public:
  explicit MachineActions(const HttpPort& http) : http_(http) {}

  bool LaunchInstaller(const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) const override {
    return ::LaunchInstaller(&record, http_, control);
  }
  bool SetAutoUpdateMode(int mode) const override { return ::SetAutoUpdateMode(mode); }
  uint32_t LastError() const override { return static_cast<uint32_t>(GetLastError()); }
  void RemoveDownloadLeftovers(uint64_t olderThan) const override { ::RemoveDownloadLeftovers(olderThan); }

 private:
  const HttpPort& http_;
};

}  // namespace

void Run(const Environment& environment) {
  const MachineActions actions(environment.http);
  Run(Settings(), Platform{environment, actions});
}

}  // namespace UpdateCycle
