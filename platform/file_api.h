#pragma once

#include <cstdint>
#include <cstdio>

// What the platform adds to the runtime library's file functions: a stream for reading
// that does not keep the file from being replaced, an exclusively created file, a flush
// that reaches the disk and a replacement in one step. Defined by the Windows build in
// platform/file_api_win.cpp and natively in platform/file_api.cpp.
namespace PlatformFile {
// fopen for reading; on Windows the file may be replaced (renamed over) while it is open.
std::FILE* OpenForReading(const char* path, const char* mode);
// A new file for writing in binary; null when a file of that name exists or none can be made.
std::FILE* CreateNew(const char* path);
// Writes the stream's buffer and asks the system to put the file's data on the disk.
bool FlushToDisk(std::FILE* file);
// Puts the file replacement in the place of target in one step (target replaced when it
// exists, the rename itself written through to the disk). False leaves both as they were.
bool Replace(const char* replacement, const char* target);
// A number that no other running process is given (its process id).
uint32_t ProcessNumber();
}  // namespace PlatformFile

// The file functions, one slot each, so that a test can make exactly one of them fail
// (a write on a full disk, a failing close or replacement) while the others run for
// real. Platform-free: it builds natively as well.
struct FileApi {
  decltype(&std::fopen) open = PlatformFile::OpenForReading;
  decltype(&std::fread) read = std::fread;
  decltype(&std::fwrite) write = std::fwrite;
  decltype(&std::fclose) close = std::fclose;
  std::FILE* (*createNew)(const char* path) = PlatformFile::CreateNew;
  bool (*flushToDisk)(std::FILE* file) = PlatformFile::FlushToDisk;
  bool (*replace)(const char* replacement, const char* target) = PlatformFile::Replace;
  int (*remove)(const char* path) = std::remove;
  uint32_t (*processNumber)() = PlatformFile::ProcessNumber;
};

inline const FileApi& RealFileApi() {
  static const FileApi api;
  return api;
}
