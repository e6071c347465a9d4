#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/player_version.h"

// The product version a Windows program carries in its version resource
// (VS_FIXEDFILEINFO of RT_VERSION), read from the program's bytes in memory without
// loading it: PE headers, the resource section, the version resource, its fixed part.
// The bytes are hostile: every offset and size is checked against the buffer before it
// is followed, the resource tree is walked exactly three levels deep, and nothing is
// ever written.
//
// The service reads the verified installer this way before writing it and refuses one
// older than the variant's installed player (InstallerVersion::Refusal); the
// publisher's tool refuses one whose version differs from the release's.
namespace InstallerVersion {

enum class Found {
  Version,    // a version resource with its fixed part: version holds the product version
  None,       // a program without a version resource, or bytes that are no program
  Malformed,  // a version resource is named, but the tree or the resource is cut short
              // or does not hold a fixed part with its signature
};

struct Reading {
  Found found = Found::None;
  PlayerVersion version;  // text empty; zero unless found is Version
  std::wstring problem;   // what is wrong when found is Malformed
};

// dwProductVersionMS and dwProductVersionLS as the four 16-bit numbers.
PlayerVersion FromFixedInfo(uint32_t productVersionMs, uint32_t productVersionLs);

// The languages of the process that reads (LANGIDs), which choose among the version
// resource's languages as Windows chooses: the neutral language (0), the thread's, the
// user's, the user's language with the neutral sublanguage, the system's and its
// language with the neutral sublanguage, English (United States), and else the first
// the resource holds. The default is a process of an English (United States) system.
struct Locale {
  uint16_t thread = 0x0409;
  uint16_t user = 0x0409;
  uint16_t system = 0x0409;
};

Reading ReadProductVersion(const uint8_t* bytes, size_t size, const Locale& locale = {});

// Logged when an installer older than the installed player is refused, followed by the
// installer's product version and the installed version, dotted ("1202 11.2.202.100
// 11.2.202.228"); the variant's failure code follows with kErrorOlderThanInstalled.
inline constexpr int kLogOlderThanInstalled = 1202;  // error + two versions
// ERROR_PRODUCT_VERSION: "Another version of this product is already installed."
inline constexpr uint32_t kErrorOlderThanInstalled = 1638;

// Whether an installer of these bytes may go on over the installed version: true for
// the same or a newer product version, for an installer without a version resource or
// with one that cannot be read, and whenever nothing is installed (the zero version).
// False when its product version is older; the refusal is then logged
// (kLogOlderThanInstalled with both versions).
bool MayInstallOver(const uint8_t* installer, size_t size, const PlayerVersion& installed, const Locale& locale = {});

}  // namespace InstallerVersion
