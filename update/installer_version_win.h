#pragma once

#include <cstdint>

#include "platform/win.h"
#include "update/installer_version.h"

namespace InstallerVersion {

// The languages of the calling thread and process (GetThreadLocale,
// GetUserDefaultLangID, GetSystemDefaultLangID), with which GetFileVersionInfoW of this
// thread would choose among a version resource's languages.
Locale ThisProcessLocale();

// The first size bytes of a file, read at explicit offsets through a synchronous handle
// (not opened for overlapped reads) with read access, which the caller owns and which
// must outlive it. Each read is one ReadFile at its offset; the handle's file pointer is
// left where the last read ended. A read that fails or comes back short is false.
class FileBytes : public ByteSource {
 public:
  FileBytes(HANDLE file, uint64_t size) : file_(file), size_(size) {}
  uint64_t Size() const override { return size_; }
  [[nodiscard]] bool Read(uint64_t offset, void* out, size_t length) const override;

 private:
  HANDLE file_;
  uint64_t size_;
};

// MayInstallOver for the first size bytes of the file (the installer as written so far,
// through a handle as FileBytes needs), read through windows of 4 KiB: a file that
// cannot be read counts as one without a readable version, so that only a version found
// and older than installed refuses the installer (logged as MayInstallOver logs it).
[[nodiscard]] bool MayInstallOverFile(HANDLE file, uint64_t size, const PlayerVersion& installed, const Locale& locale);
// MayRollBackTo for the first size bytes of the file, read the same way; a file that
// cannot be read is refused.
[[nodiscard]] bool MayRollBackToFile(HANDLE file, uint64_t size, const VersionPrefix& target, const Locale& locale);

}  // namespace InstallerVersion
