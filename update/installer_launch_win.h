#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/win.h"
#include <objbase.h>

#include "platform/scoped_handle.h"
#include "platform/system_calls.h"
#include "security/sha256.h"

#include "log/install_log.h"
#include "update/installer_launch.h"

// The entries of the launch's steps (download folder, transfer, launch): the code and
// the Windows error, at error or warning level.
namespace LaunchLog {
// Fail and FailWith always return false, for "return Fail(...)"; their result says nothing.
inline bool Fail(int code, DWORD error) {
  InstallLog::CodeAndError(LogLevel::Error, code, error);
  return false;
}
inline void Warn(int code, DWORD error) { InstallLog::CodeAndError(LogLevel::Warning, code, error); }
// Fail, with error left as the thread's last error: for a refusal no failed call set,
// or one whose clean-up ran after it, so that the caller's entry names the same error.
inline bool FailWith(int code, DWORD error) {
  Fail(code, error);
  SetLastError(error);
  return false;
}
}  // namespace LaunchLog

// The heap allocations of a launch, what LaunchApi's allocation members do.
namespace LaunchHeap {
std::unique_ptr<InstallerLaunch::LaunchPaths> AllocatePaths();
std::wstring MakeCommandLine(const wchar_t* text);
std::unique_ptr<char[]> AllocatePiece(size_t count);
std::unique_ptr<uint8_t[]> AllocateBytes(size_t size);
}  // namespace LaunchHeap

// The kernel32 and ole32 calls of a launch and its allocations, each forwarding to the
// real one. A test derives from it and overrides one member to make exactly that call
// fail with a chosen error (or that allocation run out of memory) while everything else
// runs for real. The members are named by what they do: several of the Windows
// functions' names are macros of its headers.
class LaunchApi {
 public:
  virtual ~LaunchApi() = default;
  // GetTempPathW
  virtual DWORD TempPath(DWORD length, wchar_t* path) const;
  // CoCreateGuid, StringFromGUID2
  virtual HRESULT CreateGuid(GUID* guid) const;
  virtual int GuidText(const GUID& guid, wchar_t* text, int length) const;
  // GetTempFileNameW
  virtual UINT TempFileName(const wchar_t* folder, const wchar_t* prefix, UINT unique, wchar_t* name) const;
  // CreateDirectoryW, RemoveDirectoryW
  virtual BOOL MakeFolder(const wchar_t* path, SECURITY_ATTRIBUTES* security) const;
  virtual BOOL RemoveFolder(const wchar_t* path) const;
  // CreateFileW
  virtual HANDLE OpenFile(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                          DWORD disposition, DWORD flags, HANDLE tmpl) const;
  virtual BOOL Write(HANDLE file, const void* data, DWORD length, DWORD* written, OVERLAPPED* overlapped) const;
  virtual BOOL Read(HANDLE file, void* buffer, DWORD length, DWORD* read, OVERLAPPED* overlapped) const;
  // SetFilePointerEx
  virtual BOOL Seek(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) const;
  // GetDiskFreeSpaceExW
  virtual BOOL FreeSpace(const wchar_t* folder, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* free) const;
  // CloseHandle of the files that were written, where a failure is reported; every other
  // handle is closed by its owner.
  virtual BOOL Close(HANDLE handle) const;
  // DeleteFileW
  virtual BOOL Delete(const wchar_t* path) const;
  // The leftover sweep: the temporary folder's entries with their file ids
  // (GetFileInformationByHandleEx), what an opened folder is (GetFileInformationByHandle),
  // and its removal through that handle (SetFileInformationByHandle).
  virtual BOOL FolderEntries(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS infoClass, void* buffer, DWORD size) const;
  virtual BOOL FileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) const;
  virtual BOOL SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, void* buffer, DWORD size) const;
  // GetCurrentDirectoryW
  virtual DWORD CurrentFolder(DWORD length, wchar_t* path) const;
  // CreateProcessW
  virtual BOOL StartProcess(const wchar_t* application, wchar_t* commandLine, SECURITY_ATTRIBUTES* processSecurity,
                            SECURITY_ATTRIBUTES* threadSecurity, BOOL inheritHandles, DWORD flags, void* environment,
                            const wchar_t* currentFolder, STARTUPINFOW* startup,
                            PROCESS_INFORMATION* information) const;

  // Allocations; each throws std::bad_alloc when memory runs out.
  // The paths of one launch, at its start.
  virtual std::unique_ptr<InstallerLaunch::LaunchPaths> AllocatePaths() const;
  // The command line's text.
  virtual std::wstring MakeCommandLine(const wchar_t* text) const;
  // A zero-filled buffer of count + 1 bytes for the pieces of the transfer, once per
  // download and once per start (the installer read back) with count kPieceSize.
  virtual std::unique_ptr<char[]> AllocatePiece(size_t count) const;
  // The buffer of size bytes the download is read back through for its check, a piece at
  // a time.
  virtual std::unique_ptr<uint8_t[]> AllocatePackage(size_t size) const;
};

// The facade of the real calls.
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

// The verified installer as it was written: the handle its bytes went through, still
// open (shared for reading only, so that nobody else writes, renames or removes it), and
// what the file at its name must still be when it is started.
struct WrittenInstaller {
  ScopedFileHandle writer;
  wchar_t path[InstallerLaunch::kMaxPath] = {};  // the installer's name
  uint32_t volume = 0;                           // the file's volume serial number and id
  uint64_t fileId = 0;
  uint64_t length = 0;
  Sha256::Digest digest = {};
};

[[nodiscard]] bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http, const RegistryPort& registry,
                                   const LaunchApi& api, const InstallerLaunch::LaunchControl& control);
[[nodiscard]] bool DownloadInstaller(const PlayerUpdate* update, const std::wstring& installerHost,
                                     const HttpPort& http, const RegistryPort& registry, const LaunchApi& api);
// Starts the installer written (LaunchInstaller's last step) with commandLine: closes the
// writer, opens installer.path again for reading and deletion without write or delete
// sharing, and only when that handle is the file written, with its bytes, creates the
// process, before the handle is closed. True when the process was created. Every failure
// is 1218 with the Windows error (kErrorInstallerChanged for another file or other
// bytes); the file written is removed through the handle on every failure after it was
// recognised, and another file found at the name is left alone.
[[nodiscard]] bool RunInstaller(std::wstring commandLine, WrittenInstaller& installer, const LaunchApi& api,
                                const InstallerLaunch::LaunchControl& control = {});
