// The native (POSIX) side of PlatformFile; the Windows build has platform/file_api_win.cpp.
#ifndef _WIN32

#include "platform/file_api.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PlatformFile {

std::FILE* OpenForReading(const char* path, const char* mode) { return std::fopen(path, mode); }

std::FILE* CreateNew(const char* path) {
  // O_EXCL makes the call fail on an existing name, even a dangling symbolic link; the umask may
  // still clear bits of 0644.
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* file = ::fdopen(fd, "wb");
  // Without a stream nothing else owns the descriptor; the empty new file stays on disk.
  if (!file) ::close(fd);
  return file;
}

bool TakePermissions(std::FILE* file, const char* source) {
  struct stat status;
  // Only a missing source counts as nothing to keep; another error, such as EACCES, is a failure.
  if (::stat(source, &status) != 0) return errno == ENOENT;
  return ::fchmod(::fileno(file), status.st_mode & 07777) == 0;
}

// fflush comes first because fsync cannot reach data still in the stream's buffer.
bool FlushToDisk(std::FILE* file) { return std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0; }

// rename(2) replaces an existing target atomically.
bool Replace(const char* replacement, const char* target) { return std::rename(replacement, target) == 0; }

uint32_t ProcessNumber() { return static_cast<uint32_t>(::getpid()); }

bool ProcessRunning(uint32_t processNumber) {
  const pid_t pid = static_cast<pid_t>(processNumber);
  // kill takes 0 and negative numbers for groups of processes: 4294967295 would become -1, so it
  // is answered as running without asking.
  if (pid <= 0 || static_cast<uint32_t>(pid) != processNumber) return true;
  // Signal 0 only tests for existence; EPERM still means that the process exists.
  return ::kill(pid, 0) == 0 || errno != ESRCH;
}

std::vector<std::string> ListPlainFiles(const char* folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder);
  if (!listing) return names;
  while (const dirent* entry = ::readdir(listing)) {
    struct stat status;
    // An entry that vanished since readdir fails here and is skipped.
    if (::fstatat(::dirfd(listing), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode))
      names.push_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

// POSIX removes names, not open files: the check is as close to the removal as it gets.
bool RemovePlainFile(const char* path) {
  struct stat status;
  if (::lstat(path, &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) return false;
  return ::unlink(path) == 0;
}

}  // namespace PlatformFile

#include "platform/file_api_members.h"

#endif
