#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "update/update_cycle.h"

// The cycle's actions as a test writes them: each one a function of the test. A missing
// one launches nothing, writes no mode, reports error 0 and removes nothing. A manifest
// "verifies" here when it is Signed(text) (no cryptography: the signature's own checks
// are the Windows tests' part); anything else fails with kBadSignature.
class FakeCycleActions final : public UpdateCycle::Actions {
 public:
  using Launch = std::function<bool(const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control)>;

  FakeCycleActions(Launch launch, std::function<bool(int mode)> setMode, std::function<uint32_t()> lastError,
                   std::function<void(uint64_t olderThan)> removeLeftovers)
      : launch_(std::move(launch)),
        setMode_(std::move(setMode)),
        lastError_(std::move(lastError)),
        removeLeftovers_(std::move(removeLeftovers)) {}

  bool LaunchInstaller(const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) const override {
    return launch_ && launch_(record, control);
  }
  bool SetAutoUpdateMode(int mode) const override { return setMode_ && setMode_(mode); }
  bool VerifyManifest(const std::string& message, std::string& content, uint32_t& error) const override {
    if (message.compare(0, kSignedPrefix.size(), kSignedPrefix) != 0) {
      error = kBadSignature;
      return false;
    }
    content = message.substr(kSignedPrefix.size());
    return true;
  }
  static std::string Signed(const std::string& text) { return kSignedPrefix + text; }
  static constexpr uint32_t kBadSignature = 0x80096010;  // TRUST_E_BAD_DIGEST
  uint32_t LastError() const override { return lastError_ ? lastError_() : 0; }
  void RemoveDownloadLeftovers(uint64_t olderThan) const override {
    if (removeLeftovers_) removeLeftovers_(olderThan);
  }

 private:
  static inline const std::string kSignedPrefix = "signed by a manifest signer:";
  Launch launch_;
  std::function<bool(int)> setMode_;
  std::function<uint32_t()> lastError_;
  std::function<void(uint64_t)> removeLeftovers_;
};
