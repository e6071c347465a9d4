// A release description as a publisher (or anyone who can change the file) writes it,
// up to 64 KB (run with -max_len=65536; the corpus holds inputs of that size).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/patch_document.h"
#include "tools/publish/description/release_description.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

// One line of printable ASCII: what the tool prints is safe on a terminal.
bool IsOnePrintableLine(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c >= 0x7F) return false;
  }
  return !text.empty();
}

// A schedule as accepted: a fixed rollout or steps, never both; steps in strictly
// increasing time with percentages that never fall; each step in force from its own
// second until the next one's, and nothing offered before the first.
void CheckSchedule(const Publish::VariantRelease& variant) {
  const Publish::RolloutSchedule& steps = variant.schedule;
  if (steps.empty()) return;
  if (variant.rollout || steps.size() > Publish::kMaxRolloutSteps) std::abort();
  if (Publish::RolloutAt(variant, steps.front().from - 1) != 0u) std::abort();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].percent > 100) std::abort();
    if (i > 0 && (steps[i].from <= steps[i - 1].from || steps[i].percent < steps[i - 1].percent)) std::abort();
    if (Publish::StepInForce(steps, steps[i].from) != i) std::abort();
    if (i > 0 && Publish::StepInForce(steps, steps[i].from - 1) != i - 1) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return -1;
  const std::string text(reinterpret_cast<const char*>(data), size);
  Publish::ReleaseDescription description;
  std::string error;
  if (!Publish::ReadReleaseDescription(text, description, error)) {
    if (!IsOnePrintableLine(error)) std::abort();
    return 0;
  }
  if (!error.empty()) std::abort();
  // An accepted description only names what the service accepts.
  for (const Publish::ChannelRelease* channel : {&description.release, &description.beta}) {
    if (channel->major < 1 || !channel->directories.count(Publish::DirectoryRole::Current)) std::abort();
    for (const auto& [role, variants] : channel->directories) {
      for (const Publish::VariantRelease& variant : variants) {
        if (variant.version.IsZero() || variant.installer.empty()) std::abort();
        if (variant.rollout && *variant.rollout > 100) std::abort();
        CheckSchedule(variant);
        for (const Publish::PatchOffer& offer : variant.patches) {
          if (!PatchDocument::IsAcceptedPatchPath(offer.path.c_str())) std::abort();
        }
      }
    }
  }
  return 0;
}
