// Reads arbitrary bytes as a version attribute of a server document and checks what
// the program makes of it: a kept text is never longer than its limit, the numbers
// order consistently, and the server directory chosen from it is one plain segment.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/player_inventory.h"
#include "server/player_update.h"
#include "server/player_version.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // attributes end at the first zero
  PlayerVersion version;
  if (!PlayerVersion::Parse(text.c_str(), version)) {
    Check(version.IsZero() && version.text.empty());
  } else {
    Check(version.text.size() <= PlayerVersion::kMaxTextLength);
    Check(PlayerVersion::Compare(version, version) == 0);
    PlayerVersion next = version;
    next.buildMinor += 1;
    Check(next.buildMinor == 0 || PlayerVersion::Compare(version, next) == -1);
    Check(next.buildMinor == 0 || PlayerVersion::Compare(next, version) == 1);

    // Installed exactly at the threshold: the directory may come from the text.
    const PlayerUpdate update(PlayerType::Plugin, static_cast<int32_t>(version.major), 0, version, PlayerVersion(),
                              version, true);
    const std::wstring prefix = ServerPath::kPrefix;
    Check(update.BaseDir().compare(0, prefix.size(), prefix) == 0);
    Check(ServerPath::IsSafePathSegment(update.BaseDir().substr(prefix.size())));
  }

  // The same bytes as a registry "Version" text.
  std::wstring wide;
  for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  const PlayerVersion registry = PlayerInventory::VersionFromRegistryText(wide);
  Check(registry.text.empty());
  return 0;
}
