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
bool TakePermissions(std::FILE* file, const char* source);
// Writes the stream's buffer and asks the system to put the file's data on the disk.
bool FlushToDisk(std::FILE* file);
// Puts the file replacement in the place of target in one step (target replaced when it
// exists, the rename itself written through to the disk). False leaves both as they were.
bool Replace(const char* replacement, const char* target);
// A number that no other running process is given (its process id).
uint32_t ProcessNumber();
// Whether a process of that number is running. True also when that cannot be told (the
// process may not be asked), so that nothing of a live process is taken for a leftover.
bool ProcessRunning(uint32_t processNumber);
// The names of the plain files in folder: no folders, no symbolic links, junctions or
// other reparse points. Empty when it cannot be listed.
std::vector<std::string> ListPlainFiles(const char* folder);
// Removes the file at path only if it is a plain file with no other name (not a link, not
// a folder, no hard link) that nobody holds open; the check and the removal act on one
// handle, so what is removed is what was checked. False when anything else is there.
bool RemovePlainFile(const char* path);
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
  bool (*takePermissions)(std::FILE* file, const char* source) = PlatformFile::TakePermissions;
  bool (*flushToDisk)(std::FILE* file) = PlatformFile::FlushToDisk;
  bool (*replace)(const char* replacement, const char* target) = PlatformFile::Replace;
  int (*remove)(const char* path) = std::remove;
  uint32_t (*processNumber)() = PlatformFile::ProcessNumber;
  bool (*processRunning)(uint32_t processNumber) = PlatformFile::ProcessRunning;
  std::vector<std::string> (*listPlainFiles)(const char* folder) = PlatformFile::ListPlainFiles;
  bool (*removePlainFile)(const char* path) = PlatformFile::RemovePlainFile;
};

inline const FileApi& RealFileApi() {
  static const FileApi api;
  return api;
}
