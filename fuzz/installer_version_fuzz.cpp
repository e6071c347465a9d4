// Reads arbitrary bytes as an installer's program image and checks what the reader
// makes of it: a version is found only with all its parts in the bytes, a failure says
// why or is plain absence, and the decision refuses only a version it found older; in
// another locale the language chosen may differ, never whether a resource is found;
// the same bytes read through small windows read the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "update/installer_version.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using InstallerVersion::Found;
  const InstallerVersion::Reading reading = InstallerVersion::ReadProductVersion(data, size);
  Check(reading.version.text.empty());
  Check((reading.found == Found::Malformed) == !reading.problem.empty());
  if (reading.found != Found::Version) Check(reading.version.IsZero());
  Check(reading.version.major <= 0xFFFF && reading.version.minor <= 0xFFFF && reading.version.buildMajor <= 0xFFFF &&
        reading.version.buildMinor <= 0xFFFF);

  PlayerVersion installed = reading.version;
  installed.buildMinor += 1;  // one newer than the installer (never zero: at least 0.0.0.1)
  const bool older = reading.found == Found::Version;
  Check(InstallerVersion::MayInstallOver(data, size, installed) == !older);
  Check(InstallerVersion::MayInstallOver(data, size, reading.version));

  InstallerVersion::Locale german;
  german.thread = german.user = german.system = 0x0407;
  const InstallerVersion::Reading inGerman = InstallerVersion::ReadProductVersion(data, size, german);
  Check((inGerman.found == Found::None) == (reading.found == Found::None));
  Check((inGerman.found == Found::Malformed) == !inGerman.problem.empty());

  const InstallerVersion::MemoryBytes memory(data, size);
  const InstallerVersion::WindowedBytes windows(memory, size > 0 ? 1 + data[size - 1] % 61 : 1);
  const InstallerVersion::Reading windowed = InstallerVersion::ReadProductVersion(windows);
  Check(windowed.found == reading.found && windowed.problem == reading.problem &&
        PlayerVersion::Compare(windowed.version, reading.version) == 0);
  return 0;
}
