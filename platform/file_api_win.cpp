#include "platform/file_api.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/scoped_handle.h"
#include <memory>
#include <new>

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
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EACCES;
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
  // WRITE_DAC, which the creator as owner always has, for TakePermissions.
  ScopedFileHandle handle(
      CreateFileA(path, GENERIC_WRITE | WRITE_DAC, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  return StreamOf(std::move(handle), _O_WRONLY | _O_BINARY, "wb");
}

bool TakePermissions(std::FILE* file, const char* source) {
  ScopedFileHandle from(CreateFileA(source, READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
  if (!from) return GetLastError() == ERROR_FILE_NOT_FOUND;
  DWORD needed = 0;
  GetKernelObjectSecurity(from.Get(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return false;
  std::unique_ptr<unsigned char[]> descriptor(new (std::nothrow) unsigned char[needed]);
  if (!descriptor) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!GetKernelObjectSecurity(from.Get(), DACL_SECURITY_INFORMATION, descriptor.get(), needed, &needed)) return false;
  // The descriptor as the file holds it, set on the handle as it is: the list with its
  // inherited entries and its protection from inheritance, nothing merged in from the
  // folder.
  const HANDLE to = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
  if (to == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return SetKernelObjectSecurity(to, DACL_SECURITY_INFORMATION, descriptor.get()) != FALSE;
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

bool ProcessRunning(uint32_t processNumber) {
  const ScopedKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, processNumber));
  // No process has that number (any other refusal may hide a running one).
  if (!process) return GetLastError() != ERROR_INVALID_PARAMETER;
  // A handle of a process that has ended and is still held by someone.
  return WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

std::vector<std::string> ListPlainFiles(const char* folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const ScopedFindHandle search(FindFirstFileA((std::string(folder) + "\\*").c_str(), &found));
  if (!search) return names;
  do {
    if ((found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0)
      names.push_back(found.cFileName);
  } while (FindNextFileA(search.Get(), &found));
  return names;
}

bool RemovePlainFile(const char* path) {
  // Without sharing: a file that someone holds open is not opened, and nobody opens it
  // while it is checked and marked.
  const ScopedFileHandle file(CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.Get(), &info)) return false;
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1)
    return false;
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

}  // namespace PlatformFile

#include "platform/file_api_members.h"
