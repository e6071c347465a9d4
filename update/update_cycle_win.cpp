#include "update/update_cycle.h"

#include "config/auto_update_mode.h"
#include "log/event_reporter.h"
#include "log/install_log.h"
#include "platform/win.h"
#include "security/signature_verifier_win.h"
#include "security/trusted_ca.h"
#include "update/cycle_events.h"
#include "update/cycle_record.h"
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
  bool VerifyManifest(const std::string& message, std::string& content, uint32_t& error) const override {
    return VerifyManifestMessage(message, content, error);
  }

 private:
  const HttpPort& http_;
  const RegistryPort& registry_;
};

// Keeps the error entries: only those are reported, and a verbose cycle logs many more.
void KeepError(void* entries, LogLevel level, const std::wstring& message) {
  if (level == LogLevel::Error) static_cast<std::vector<CycleEvents::LogEntry>*>(entries)->push_back({level, message});
}

void Deliver(const CycleEvents::EventReports& reports, const EventReporter& events) {
  for (const CycleEvents::Report& report : reports) {
    switch (report.kind) {
      case CycleEvents::Kind::CycleError:
        events.CycleError(report.code, report.text);
        break;
      case CycleEvents::Kind::InstallerStarted:
        events.InstallerStarted(report.variant, report.from, report.to);
        break;
      case CycleEvents::Kind::NotifyMode:
        events.NotifyMode();
        break;
      case CycleEvents::Kind::RollbackByPolicy:
        events.RollbackByPolicy(report.variant, report.from, report.to);
        break;
    }
  }
}

}  // namespace

bool VerifyManifestMessage(const std::string& message, std::string& content, uint32_t& error) {
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  SignatureVerifier::CheckOptions options;
  options.purpose = SignatureVerifier::SignerPurpose::Manifest;
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t length = 0;
  if (message.size() > TreeManifest::kMaxSignedBytes ||
      !SignatureVerifier::VerifyMessage(context, reinterpret_cast<const uint8_t*>(message.data()),
                                        static_cast<uint32_t>(message.size()), options, bytes, length)) {
    error = message.size() > TreeManifest::kMaxSignedBytes ? ERROR_FILE_TOO_LARGE : GetLastError();
    return false;
  }
  content.assign(reinterpret_cast<const char*>(bytes.get()), length);
  return true;
}

void Run(const Environment& environment, const PlatformFacts& facts, const EventReporter& events) {
  const MachineActions actions(environment.http, environment.registry);
  const uint64_t startedAt = environment.clock.NowFileTime();
  std::vector<CycleEvents::LogEntry> errors;
  Outcome outcome;
  {
    // The entries of this thread alone: the control handler logs on the main thread.
    const InstallLog::ScopedThreadObserver keeping(&KeepError, &errors);
    outcome = Run(Settings(), Platform{environment, actions, facts});
  }
  // A record that cannot be stored has been logged (1460); the cycle itself is done.
  static_cast<void>(CycleRecord::Store(CycleRecord::Of(outcome, startedAt), environment.registry));
  // Last, so that nothing the reports do (or fail to do) reaches the cycle or its record.
  Deliver(CycleEvents::Of(outcome, errors), events);
}

}  // namespace UpdateCycle
