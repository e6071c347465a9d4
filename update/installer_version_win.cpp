#include "update/installer_version_win.h"

namespace InstallerVersion {

Locale ThisProcessLocale() {
  Locale locale;
  locale.thread = LANGIDFROMLCID(GetThreadLocale());
  locale.user = GetUserDefaultLangID();
  locale.system = GetSystemDefaultLangID();
  return locale;
}

bool FileBytes::Read(uint64_t offset, void* out, size_t length) const {
  if (offset > size_ || length > size_ - offset || length > MAXDWORD) return false;
  if (length == 0) return true;
  // On a synchronous handle the offset of an OVERLAPPED is where the read starts, and
  // ReadFile returns once it is done.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  return ReadFile(file_, out, static_cast<DWORD>(length), &read, &at) && read == length;
}

bool MayInstallOverFile(HANDLE file, uint64_t size, const PlayerVersion& installed, const Locale& locale) {
  const FileBytes bytes(file, size);
  const WindowedBytes windows(bytes);
  return MayInstallOver(windows, installed, locale);
}

bool MayRollBackToFile(HANDLE file, uint64_t size, const VersionPrefix& target, const Locale& locale) {
  const FileBytes bytes(file, size);
  const WindowedBytes windows(bytes);
  return MayRollBackTo(windows, target, locale);
}

}  // namespace InstallerVersion
