// A release description as a publisher (or anyone who can change the file) writes it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/patch_document.h"
#include "tools/publish/release_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Publish::ReleaseDescription description;
  std::string error;
  if (!Publish::ReadReleaseDescription(text, description, error)) {
    if (error.empty() || error.find('\n') != std::string::npos) std::abort();
    return 0;
  }
  // An accepted description only names what the service accepts.
  for (const Publish::ChannelRelease* channel : {&description.release, &description.beta}) {
    if (channel->major < 1 || !channel->directories.count(Publish::DirectoryRole::Current)) std::abort();
    for (const auto& [role, variants] : channel->directories) {
      for (const Publish::VariantRelease& variant : variants) {
        if (variant.version.IsZero() || variant.installer.empty()) std::abort();
        for (const Publish::PatchOffer& offer : variant.patches) {
          if (!PatchDocument::IsAcceptedPatchPath(offer.path.c_str())) std::abort();
        }
      }
    }
  }
  return 0;
}
