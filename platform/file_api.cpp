// The native (POSIX) side of PlatformFile; the Windows build has platform/file_api_win.cpp.
#ifndef _WIN32

#include "platform/file_api.h"

#include <fcntl.h>
#include <unistd.h>

namespace PlatformFile {

std::FILE* OpenForReading(const char* path, const char* mode) { return std::fopen(path, mode); }

std::FILE* CreateNew(const char* path) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) ::close(fd);
  return file;
}

bool FlushToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

// rename(2) replaces an existing target atomically.
bool Replace(const char* replacement, const char* target) { return std::rename(replacement, target) == 0; }

uint32_t ProcessNumber() { return static_cast<uint32_t>(::getpid()); }

}  // namespace PlatformFile

#endif
