#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win.h"
#include <objbase.h>

#include "platform/system_calls.h"

#include "log/install_log.h"
#include "update/installer_launch.h"

// The entries of the launch's steps (download folder, transfer, launch): the code and
// the Windows error, at error or warning level.
namespace LaunchLog {
inline bool Fail(int code, DWORD error) {
  InstallLog::CodeAndError(LogLevel::Error, code, error);
  return false;
}
inline void Warn(int code, DWORD error) { InstallLog::CodeAndError(LogLevel::Warning, code, error); }
}  // namespace LaunchLog

// The heap allocations of a launch, the defaults of LaunchApi's allocation slots.
namespace LaunchHeap {
std::unique_ptr<InstallerLaunch::LaunchPaths> AllocatePaths();
std::wstring MakeCommandLine(const wchar_t* text);
std::unique_ptr<char[]> AllocatePiece(size_t count);
std::unique_ptr<uint8_t[]> AllocateBytes(size_t size);
}  // namespace LaunchHeap

// The kernel32 and ole32 calls of a launch and its allocations, forwarding to the real
// ones by default. A test replaces one slot to make exactly that call fail with a chosen
// error (or that allocation run out of memory) while everything else runs for real.
struct LaunchApi {
  decltype(&::GetTempPathW) getTempPath = ::GetTempPathW;
  decltype(&::CoCreateGuid) coCreateGuid = Loaded::CoCreateGuid;
  decltype(&::StringFromGUID2) stringFromGuid2 = Loaded::StringFromGUID2;
  decltype(&::GetTempFileNameW) getTempFileName = ::GetTempFileNameW;
  decltype(&::CreateDirectoryW) createDirectory = ::CreateDirectoryW;
  decltype(&::RemoveDirectoryW) removeDirectory = ::RemoveDirectoryW;
  decltype(&::CreateFileW) createFile = ::CreateFileW;
  decltype(&::WriteFile) writeFile = ::WriteFile;
  decltype(&::ReadFile) readFile = ::ReadFile;
  decltype(&::SetFilePointerEx) setFilePointer = ::SetFilePointerEx;
  decltype(&::GetDiskFreeSpaceExW) getDiskFreeSpace = ::GetDiskFreeSpaceExW;
  // Closes the files that were written, where a failure is reported; every other handle
  // is closed by its owner.
  decltype(&::CloseHandle) closeHandle = ::CloseHandle;
  decltype(&::DeleteFileW) deleteFile = ::DeleteFileW;
  // The leftover sweep: the temporary folder's entries with their file ids, what an
  // opened folder is, and its removal through that handle.
  decltype(&::GetFileInformationByHandleEx) getFolderEntries = ::GetFileInformationByHandleEx;
  decltype(&::GetFileInformationByHandle) getFileInformation = ::GetFileInformationByHandle;
  decltype(&::SetFileInformationByHandle) setFileInformation = ::SetFileInformationByHandle;
  decltype(&::GetCurrentDirectoryW) getCurrentDirectory = ::GetCurrentDirectoryW;
  decltype(&::CreateProcessW) createProcess = ::CreateProcessW;

  // Allocations; each throws std::bad_alloc when memory runs out.
  // The paths of one launch, at its start.
  std::unique_ptr<InstallerLaunch::LaunchPaths> (*allocatePaths)() = LaunchHeap::AllocatePaths;
  // The command line's text.
  std::wstring (*makeCommandLine)(const wchar_t* text) = LaunchHeap::MakeCommandLine;
  // A zero-filled buffer of count + 1 bytes for the pieces of the transfer, once per
  // download with count kPieceSize.
  std::unique_ptr<char[]> (*allocatePiece)(size_t count) = LaunchHeap::AllocatePiece;
  // The download read back, size bytes.
  std::unique_ptr<uint8_t[]> (*allocatePackage)(size_t size) = LaunchHeap::AllocateBytes;
  // The verified content, size bytes (handed to the verifier).
  std::unique_ptr<uint8_t[]> (*allocateContent)(size_t size) = LaunchHeap::AllocateBytes;
};

const LaunchApi& RealLaunchApi();

// Removes what downloads of earlier runs left behind when their process died during the
// transfer: the system deleted the download file with the process, so what is left is
// an empty folder. Every folder directly below the temporary folder that
// IsDownloadFolderName accepts and that was created before olderThan (a file time, UTC)
// is opened without following a link at its name; only when the handle is that folder
// (the file id and creation time listed, a directory, no link) is it removed, through
// the handle, and only when it is empty. No file is ever deleted, and nothing is removed by its name,
// so a name swapped for a link meanwhile leads nowhere. Each removal is logged with its
// name (info 1640), a folder that cannot be removed for another reason than holding
// something with the error (warning 1441, left for the next run). Returns how many were
// removed.
int RemoveDownloadLeftovers(uint64_t olderThan, const LaunchApi& api = RealLaunchApi());

bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http, const RegistryPort& registry,
                     const LaunchApi& api, const InstallerLaunch::LaunchControl& control = {});
bool DownloadInstaller(const PlayerUpdate* update, const HttpPort& http, const RegistryPort& registry,
                       const LaunchApi& api);
bool RunInstaller(std::wstring commandLine, const LaunchApi& api, const InstallerLaunch::LaunchControl& control = {});
