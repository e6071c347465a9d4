#pragma once

// The members of FileApi, forwarding to the runtime library and to PlatformFile. Included
// once by the file that defines PlatformFile's functions for the build (file_api.cpp
// natively, file_api_win.cpp on Windows), so that they, and the table of the members,
// live in the library that holds what they call.
#include "platform/file_api.h"

FileApi::~FileApi() = default;
std::FILE* FileApi::Open(const char* path, const char* mode) const { return PlatformFile::OpenForReading(path, mode); }
size_t FileApi::Read(void* buffer, size_t size, size_t count, std::FILE* file) const {
  return std::fread(buffer, size, count, file);
}
size_t FileApi::Write(const void* data, size_t size, size_t count, std::FILE* file) const {
  return std::fwrite(data, size, count, file);
}
int FileApi::Close(std::FILE* file) const { return std::fclose(file); }
std::FILE* FileApi::CreateNew(const char* path) const { return PlatformFile::CreateNew(path); }
bool FileApi::TakePermissions(std::FILE* file, const char* source) const {
  return PlatformFile::TakePermissions(file, source);
}
bool FileApi::FlushToDisk(std::FILE* file) const { return PlatformFile::FlushToDisk(file); }
bool FileApi::Replace(const char* replacement, const char* target) const {
  return PlatformFile::Replace(replacement, target);
}
int FileApi::Remove(const char* path) const { return std::remove(path); }
uint32_t FileApi::ProcessNumber() const { return PlatformFile::ProcessNumber(); }
bool FileApi::ProcessRunning(uint32_t processNumber) const { return PlatformFile::ProcessRunning(processNumber); }
std::vector<std::string> FileApi::ListPlainFiles(const char* folder) const {
  return PlatformFile::ListPlainFiles(folder);
}
bool FileApi::RemovePlainFile(const char* path) const { return PlatformFile::RemovePlainFile(path); }
