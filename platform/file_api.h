#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the platform adds to the runtime library's file functions: a stream for reading
// that does not keep the file from being replaced, an exclusively created file that can
// take another file's permissions, a flush that reaches the disk, a replacement in one
// step, and what it takes to clear away files that a killed process left. Defined by the
// Windows build in platform/file_api_win.cpp and natively in platform/file_api.cpp.
namespace PlatformFile {
// fopen for reading; on Windows the file may be replaced (renamed over) while it is open.
std::FILE* OpenForReading(const char* path, const char* mode);
// A new file for writing in binary; null when a file of that name exists or none can be made.
// Nobody else can open it while the stream is open.
std::FILE* CreateNew(const char* path);
// Gives the new file of the stream the permissions of source: on Windows its discretionary
// access control list (with its protection from inheritance), natively its mode bits.
// True when source does not exist (nothing to keep); false when they cannot be read or
// set. The file's owner stays the account that created it.
[[nodiscard]] bool TakePermissions(std::FILE* file, const char* source);
// Writes the stream's buffer and asks the system to put the file's data on the disk.
[[nodiscard]] bool FlushToDisk(std::FILE* file);
// Puts the file replacement in the place of target in one step (target replaced when it
// exists, the rename itself written through to the disk). False leaves both as they were.
[[nodiscard]] bool Replace(const char* replacement, const char* target);
// A number that no other running process is given (its process id).
uint32_t ProcessNumber();
// Whether a process of that number is running. True also when that cannot be told (the
// process may not be asked), so that nothing of a live process is taken for a leftover.
[[nodiscard]] bool ProcessRunning(uint32_t processNumber);
// The names of the plain files in folder: no folders, no symbolic links, junctions or
// other reparse points. Empty when it cannot be listed.
std::vector<std::string> ListPlainFiles(const char* folder);
// Removes the file at path only if it is a plain file with no other name (not a link, not
// a folder, no hard link) that nobody holds open; the check and the removal act on one
// handle, so what is removed is what was checked. False when anything else is there.
[[nodiscard]] bool RemovePlainFile(const char* path);
}  // namespace PlatformFile

// The file functions, each forwarding to the runtime library's or PlatformFile's, so that
// a test can derive from it and override one of them to fail (a write on a full disk, a
// failing close or replacement) while the others run for real. Platform-free: it builds
// natively as well.
class FileApi {
 public:
  virtual ~FileApi();
  virtual std::FILE* Open(const char* path, const char* mode) const;
  virtual size_t Read(void* buffer, size_t size, size_t count, std::FILE* file) const;
  virtual size_t Write(const void* data, size_t size, size_t count, std::FILE* file) const;
  virtual int Close(std::FILE* file) const;
  virtual std::FILE* CreateNew(const char* path) const;
  [[nodiscard]] virtual bool TakePermissions(std::FILE* file, const char* source) const;
  [[nodiscard]] virtual bool FlushToDisk(std::FILE* file) const;
  [[nodiscard]] virtual bool Replace(const char* replacement, const char* target) const;
  virtual int Remove(const char* path) const;
  virtual uint32_t ProcessNumber() const;
  [[nodiscard]] virtual bool ProcessRunning(uint32_t processNumber) const;
  virtual std::vector<std::string> ListPlainFiles(const char* folder) const;
  [[nodiscard]] virtual bool RemovePlainFile(const char* path) const;
};

// The facade of the real calls.
inline const FileApi& RealFileApi() {
  static const FileApi api;
  return api;
}
