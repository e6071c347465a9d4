// The native build has no registry: every variant reads as not installed, on the
// release channel. Tests of the decisions built on the inventory pass the installed
// version in (PlayerUpdate's second constructor, PlayerUpdate::NeedsUpdateFrom).
#include "server/player_inventory.h"

namespace PlayerInventory {

bool IsReleaseChannel(PlayerType, const RegistryApi&) { return true; }

PlayerVersion ReadInstalledVersion(PlayerType, const RegistryApi&) { return PlayerVersion(); }

bool ReadPlayerPath(PlayerType, RegistryView, wchar_t (&)[kPlayerPathCapacity], const RegistryApi&) { return false; }

bool IsInstalled(PlayerType, const RegistryApi&) { return false; }

}  // namespace PlayerInventory
