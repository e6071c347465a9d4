#include "security/trusted_ca.h"
#include "update/installer_launch_win.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "config/service_settings.h"
#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "platform/system_library.h"
#include "update/download_folder_win.h"
#include "update/installer_transfer_win.h"
#include "security/signature_verifier_win.h"
#include "server/player_inventory.h"
#include "update/installer_version.h"
#include "update/manifest_check.h"

using namespace InstallerLaunch;
using LaunchLog::Fail;
using LaunchLog::Warn;

namespace LaunchHeap {

std::unique_ptr<LaunchPaths> AllocatePaths() { return std::make_unique<LaunchPaths>(); }

std::wstring MakeCommandLine(const wchar_t* text) { return text; }

std::unique_ptr<char[]> AllocatePiece(size_t count) {
  if (count >= std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  return std::unique_ptr<char[]>(new char[count + 1]());
}

std::unique_ptr<uint8_t[]> AllocateBytes(size_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size ? size : 1]); }

}  // namespace LaunchHeap

namespace {

constexpr DWORD kCreationFlags = CREATE_DEFAULT_ERROR_MODE | DETACHED_PROCESS;

// The full path of the installer file: the current directory and its bare name.
bool InstallerFilePath(wchar_t (&path)[kMaxPath], const LaunchApi& api, DWORD& error) {
  wchar_t folder[kMaxPath];
  const DWORD length = api.CurrentFolder(kMaxPath, folder);
  if (length == 0) {
    error = GetLastError();
    return false;
  }
  if (length >= kMaxPath || !JoinPath(path, folder, kInstallerFileName)) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  return true;
}

// Writes the verified content as the installer file, replacing one that exists. A file
// that could not be written whole is removed again.
bool WriteInstaller(LaunchPaths& paths, const uint8_t* content, uint32_t length, const LaunchApi& api) {
  DWORD error = ERROR_SUCCESS;
  if (!InstallerFilePath(paths.installerFile, api, error)) return Fail(kLogInstallerNotCreated, error);
  ScopedFileHandle installer(api.OpenFile(paths.installerFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!installer) return Fail(kLogInstallerNotCreated, GetLastError());
  DWORD written = 0;
  const BOOL wrote = api.Write(installer.Get(), content, length, &written, nullptr);
  if (!wrote || written != length) {
    Fail(kLogInstallerNotWritten, wrote ? ERROR_WRITE_FAULT : GetLastError());
    installer.Reset();
    api.Delete(paths.installerFile);
    return false;
  }
  if (!api.Close(installer.Release())) Warn(kLogInstallerNotClosed, GetLastError());
  return true;
}

// The verifier's calls with the content buffer taken from the launch's allocations.
class LaunchVerifierApi : public VerifierApi {
 public:
  explicit LaunchVerifierApi(const LaunchApi& api) : api_(api) {}
  std::unique_ptr<uint8_t[]> AllocateContent(size_t size) const override { return api_.AllocateContent(size); }

 private:
  const LaunchApi& api_;
};

// A refusal of the package against the tree's manifest: its entry, with its path, and
// the error the variant's failure code is logged with.
bool Refuse(int code, const std::wstring& path, DWORD error) {
  InstallLog::CodeAndText(LogLevel::Error, code, path);
  SetLastError(error);
  return false;
}

bool Download(const PlayerUpdate* update, LaunchPaths& paths, const HttpPort& http, const RegistryPort& registry,
              const LaunchApi& api, const TreeManifest::Contents* manifest) {
  if (!update) return false;
  InstallLog::Code(LogLevel::Info, kLogDownloadStarts);
  const std::wstring& path = RequestPath(*update);
  // With a manifest, only a listed package is fetched, and no further than its size.
  const TreeManifest::Entry* entry = nullptr;
  if (manifest) {
    entry = TreeManifest::Find(*manifest, SignedManifest::PathText(path));
    if (!entry) return Refuse(kLogPackageNotListed, path, SignedManifest::kErrorNotListed);
  }

  std::unique_ptr<HttpExchange> exchange;
  try {
    exchange = http.NewExchange();
    if (!InstallerTransfer::RequestPackage(*exchange, path)) return false;
  } catch (const std::bad_alloc&) {
    return Fail(kLogNoResponse, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!DownloadFolder::GetTempFolder(paths, api) || !DownloadFolder::Name(paths, api)) return false;
  if (!api.MakeFolder(paths.downloadFolder, nullptr)) return Fail(kLogFolderNotCreated, GetLastError());

  DownloadFolder::DownloadFile download(paths, api);
  if (!download.Create()) return Fail(kLogFileNotCreated, GetLastError());
  uint64_t written = 0;
  bool pastLimit = false;
  if (!InstallerTransfer::Transfer(*exchange, download.Get(), written, paths, api, entry ? entry->size : UINT64_MAX,
                                   pastLimit)) {
    if (!pastLimit) return false;
    // Both closed before the refusal: closing the open exchange sets the last error,
    // which is what carries the refusal to the variant's failure entry.
    exchange->Close();
    download.Finish();
    return Refuse(kLogPackageSizeDiffers, path, SignedManifest::kErrorMismatch);
  }
  exchange->Close();

  std::unique_ptr<uint8_t[]> package;
  uint32_t packageLength = 0;
  DWORD readError = ERROR_SUCCESS;
  const bool read = InstallerTransfer::ReadDownload(download.Get(), written, api, package, packageLength, readError);
  download.Finish();
  if (!read) return Fail(kLogPackageRejected, readError);
  if (entry) {
    if (packageLength != entry->size) return Refuse(kLogPackageSizeDiffers, path, SignedManifest::kErrorMismatch);
    Sha256::Hasher hasher;
    hasher.Add(package.get(), packageLength);
    if (hasher.Finish() != entry->sha256) return Refuse(kLogPackageDigestDiffers, path, SignedManifest::kErrorMismatch);
  }

  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  const LaunchVerifierApi verifierApi(api);
  std::unique_ptr<uint8_t[]> content;
  uint32_t contentLength = 0;
  SignatureVerifier::CheckOptions options;
  if (manifest) options.revoked = &manifest->revoked;
  if (!SignatureVerifier::VerifyMessage(context, package.get(), packageLength, options, content, contentLength,
                                        verifierApi)) {
    const DWORD error = GetLastError();
    if (error == SignatureVerifier::kErrorRevoked) return Refuse(kLogPackageRevoked, path, error);
    return Fail(kLogPackageRejected, error);
  }
  const PlayerVersion installed = PlayerInventory::ReadInstalledVersion(update->type, registry);
  if (!InstallerVersion::MayInstallOver(content.get(), contentLength, installed)) {
    SetLastError(InstallerVersion::kErrorOlderThanInstalled);  // the variant's failure code goes with it
    return false;
  }
  package.reset();  // from here on only the content is held
  return WriteInstaller(paths, content.get(), contentLength, api);
}

}  // namespace

DWORD LaunchApi::TempPath(DWORD length, wchar_t* path) const { return ::GetTempPathW(length, path); }

HRESULT LaunchApi::CreateGuid(GUID* guid) const { return Loaded::CoCreateGuid(guid); }

int LaunchApi::GuidText(const GUID& guid, wchar_t* text, int length) const {
  return Loaded::StringFromGUID2(guid, text, length);
}

UINT LaunchApi::TempFileName(const wchar_t* folder, const wchar_t* prefix, UINT unique, wchar_t* name) const {
  return ::GetTempFileNameW(folder, prefix, unique, name);
}

BOOL LaunchApi::MakeFolder(const wchar_t* path, SECURITY_ATTRIBUTES* security) const {
  return ::CreateDirectoryW(path, security);
}

BOOL LaunchApi::RemoveFolder(const wchar_t* path) const { return ::RemoveDirectoryW(path); }

HANDLE LaunchApi::OpenFile(const wchar_t* path, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                           DWORD disposition, DWORD flags, HANDLE tmpl) const {
  return ::CreateFileW(path, access, share, security, disposition, flags, tmpl);
}

BOOL LaunchApi::Write(HANDLE file, const void* data, DWORD length, DWORD* written, OVERLAPPED* overlapped) const {
  return ::WriteFile(file, data, length, written, overlapped);
}

BOOL LaunchApi::Read(HANDLE file, void* buffer, DWORD length, DWORD* read, OVERLAPPED* overlapped) const {
  return ::ReadFile(file, buffer, length, read, overlapped);
}

BOOL LaunchApi::Seek(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* position, DWORD method) const {
  return ::SetFilePointerEx(file, distance, position, method);
}

BOOL LaunchApi::FreeSpace(const wchar_t* folder, ULARGE_INTEGER* available, ULARGE_INTEGER* total,
                          ULARGE_INTEGER* free) const {
  return ::GetDiskFreeSpaceExW(folder, available, total, free);
}

BOOL LaunchApi::Close(HANDLE handle) const { return ::CloseHandle(handle); }

BOOL LaunchApi::Delete(const wchar_t* path) const { return ::DeleteFileW(path); }

BOOL LaunchApi::FolderEntries(HANDLE folder, FILE_INFO_BY_HANDLE_CLASS infoClass, void* buffer, DWORD size) const {
  return ::GetFileInformationByHandleEx(folder, infoClass, buffer, size);
}

BOOL LaunchApi::FileInformation(HANDLE file, BY_HANDLE_FILE_INFORMATION* information) const {
  return ::GetFileInformationByHandle(file, information);
}

BOOL LaunchApi::SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS infoClass, void* buffer, DWORD size) const {
  return ::SetFileInformationByHandle(file, infoClass, buffer, size);
}

DWORD LaunchApi::CurrentFolder(DWORD length, wchar_t* path) const { return ::GetCurrentDirectoryW(length, path); }

BOOL LaunchApi::StartProcess(const wchar_t* application, wchar_t* commandLine, SECURITY_ATTRIBUTES* processSecurity,
                             SECURITY_ATTRIBUTES* threadSecurity, BOOL inheritHandles, DWORD flags,
                             void* environment, const wchar_t* currentFolder, STARTUPINFOW* startup,
                             PROCESS_INFORMATION* information) const {
  return ::CreateProcessW(application, commandLine, processSecurity, threadSecurity, inheritHandles, flags,
                          environment, currentFolder, startup, information);
}

std::unique_ptr<InstallerLaunch::LaunchPaths> LaunchApi::AllocatePaths() const { return LaunchHeap::AllocatePaths(); }

std::wstring LaunchApi::MakeCommandLine(const wchar_t* text) const { return LaunchHeap::MakeCommandLine(text); }

std::unique_ptr<char[]> LaunchApi::AllocatePiece(size_t count) const { return LaunchHeap::AllocatePiece(count); }

std::unique_ptr<uint8_t[]> LaunchApi::AllocatePackage(size_t size) const { return LaunchHeap::AllocateBytes(size); }

std::unique_ptr<uint8_t[]> LaunchApi::AllocateContent(size_t size) const { return LaunchHeap::AllocateBytes(size); }

const LaunchApi& RealLaunchApi() {
  static const LaunchApi api;
  return api;
}

bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http, const RegistryPort& registry,
                     const LaunchApi& api, const LaunchControl& control) {
  std::unique_ptr<LaunchPaths> paths;
  try {
    paths = api.AllocatePaths();
  } catch (const std::bad_alloc&) {
  }
  if (!paths) return Fail(kLogNoLaunchMemory, ERROR_NOT_ENOUGH_MEMORY);
  if (!Download(update, *paths, http, registry, api, control.manifest)) return false;
  std::wstring commandLine;
  try {
    commandLine = api.MakeCommandLine(CommandLine(update->patchMatched));
  } catch (const std::bad_alloc&) {
    return Fail(kLogNoCommandLine, ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::length_error&) {
    return Fail(kLogNoCommandLine, ERROR_NOT_ENOUGH_MEMORY);
  }
  return RunInstaller(std::move(commandLine), api, control);
}

bool DownloadInstaller(const PlayerUpdate* update, const HttpPort& http, const RegistryPort& registry,
                       const LaunchApi& api) {
  LaunchPaths paths = {};
  return Download(update, paths, http, registry, api, nullptr);
}

bool RunInstaller(std::wstring commandLine, const LaunchApi& api, const LaunchControl& control) {
  wchar_t installer[kMaxPath];
  DWORD error = ERROR_SUCCESS;
  if (!InstallerFilePath(installer, api, error)) return Fail(kLogInstallerNotStarted, error);
  if (control.installerStarting) control.installerStarting();
  // The application is named by its full path, so no search order is involved; the
  // command line is the copy CreateProcessW may write to.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!api.StartProcess(installer, &commandLine[0], nullptr, nullptr, FALSE, kCreationFlags, nullptr, nullptr,
                        &startup, &process)) {
    return Fail(kLogInstallerNotStarted, GetLastError());
  }
  ScopedKernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
  InstallLog::Code(LogLevel::Info, kLogInstallerStarted);
  return true;
}

bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http, const RegistryPort& registry,
                     const LaunchControl& control) {
  return LaunchInstaller(update, http, registry, RealLaunchApi(), control);
}

bool DownloadInstaller(const PlayerUpdate* update, const HttpPort& http, const RegistryPort& registry) {
  return DownloadInstaller(update, http, registry, RealLaunchApi());
}

bool RunInstaller(std::wstring commandLine) { return RunInstaller(std::move(commandLine), RealLaunchApi(), {}); }
