#include "update/update_cycle.h"

#include "config/auto_update_mode.h"
#include "platform/win.h"
#include "update/installer_launch_win.h"

namespace UpdateCycle {
namespace {

// The service's actions. The installer is downloaded through the HTTP port of the
// cycle's own environment, so that its transfer ends on the same stop request, and held
// against the installed player of the environment's registry.
class MachineActions final : public Actions {
 public:
  MachineActions(const HttpPort& http, const RegistryPort& registry) : http_(http), registry_(registry) {}

  bool LaunchInstaller(const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) const override {
    return ::LaunchInstaller(&record, http_, registry_, control);
  }
  bool SetAutoUpdateMode(int mode) const override { return ::SetAutoUpdateMode(mode); }
  uint32_t LastError() const override { return static_cast<uint32_t>(GetLastError()); }
  void RemoveDownloadLeftovers(uint64_t olderThan) const override { ::RemoveDownloadLeftovers(olderThan); }

 private:
  const HttpPort& http_;
  const RegistryPort& registry_;
};

}  // namespace

void Run(const Environment& environment) {
  const MachineActions actions(environment.http, environment.registry);
  Run(Settings(), Platform{environment, actions});
}

}  // namespace UpdateCycle
