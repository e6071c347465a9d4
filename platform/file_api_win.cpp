#include "platform/file_api.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/scoped_handle.h"

// Paths are 8-bit texts taken the way the runtime's fopen takes them (the ANSI code
// page), so these use the "A" calls: every call names the same file.
namespace PlatformFile {
namespace {

// How long a replacement waits for a reader that opened the file without allowing it
// to be renamed over (another program, or one of an older build).
constexpr int kReplaceTries = 100;
constexpr DWORD kReplacePauseMs = 20;

int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    default: return EACCES;
  }
}

// A stream on an open file handle; the stream owns the handle from then on.
std::FILE* StreamOf(ScopedFileHandle handle, int flags, const char* mode) {
  if (!handle) return nullptr;
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.Get()), flags);
  if (fd < 0) return nullptr;
  handle.Release();
  std::FILE* file = _fdopen(fd, mode);
  if (!file) _close(fd);
  return file;
}

}  // namespace

std::FILE* OpenForReading(const char* path, const char* mode) {
  ScopedFileHandle handle(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  return StreamOf(std::move(handle), _O_RDONLY | _O_BINARY, mode);
}

std::FILE* CreateNew(const char* path) {
  ScopedFileHandle handle(
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  return StreamOf(std::move(handle), _O_WRONLY | _O_BINARY, "wb");
}

bool FlushToDisk(std::FILE* file) { return std::fflush(file) == 0 && _commit(_fileno(file)) == 0; }

bool Replace(const char* replacement, const char* target) {
  for (int attempt = 1;; ++attempt) {
    if (MoveFileExA(replacement, target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) || attempt == kReplaceTries) {
      SetLastError(error);
      return false;
    }
    Sleep(kReplacePauseMs);
  }
}

uint32_t ProcessNumber() { return GetCurrentProcessId(); }

}  // namespace PlatformFile
