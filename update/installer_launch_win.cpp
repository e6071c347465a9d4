#include "security/trusted_ca.h"
#include "update/installer_launch_win.h"

#include <algorithm>
#include <cwchar>
#include <limits>
#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "platform/system_library.h"
#include "update/download_folder_win.h"
#include "update/installer_transfer_win.h"
#include "security/signature_verifier_win.h"
#include "server/player_inventory.h"
#include "update/installer_version.h"
#include "update/installer_version_win.h"
#include "update/manifest_check.h"

using namespace InstallerLaunch;
using LaunchLog::Fail;
using LaunchLog::FailWith;
using LaunchLog::Warn;

namespace LaunchHeap {

// The paths start zeroed, so each is an empty text until its step fills it.
std::unique_ptr<LaunchPaths> AllocatePaths() { return std::make_unique<LaunchPaths>(); }

std::wstring MakeCommandLine(const wchar_t* text) { return text; }

std::unique_ptr<char[]> AllocatePiece(size_t count) {
  // The largest count would wrap to 0 when one is added, so it is treated as memory that cannot be
  // had.
  if (count >= std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  // One character more than asked for, all zeroed, so a piece filled to count still ends in a
  // zero.
  return std::unique_ptr<char[]>(new char[count + 1]());
}

std::unique_ptr<uint8_t[]> AllocateBytes(size_t size) {
  return std::unique_ptr<uint8_t[]>(new uint8_t[size ? size : 1]);
}

}  // namespace LaunchHeap

namespace {

// The installer gets no console of this process and starts with the default error mode instead of
// inheriting this one's.
constexpr DWORD kCreationFlags = CREATE_DEFAULT_ERROR_MODE | DETACHED_PROCESS;

// The full path of the installer file: the current directory and its bare name.
bool InstallerFilePath(wchar_t (&path)[kMaxPath], const LaunchApi& api, DWORD& error) {
  wchar_t folder[kMaxPath];
  // When the buffer is too small the call returns the size it needs, not 0, so the length is
  // checked against kMaxPath as well. The error goes back to the caller, which logs it under its
  // own code.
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

// The path of the file the installer is written into first: beside the installer's
// name, named after the download folder.
bool StagingFilePath(LaunchPaths& paths, DWORD& error) {
  const std::wstring name = StagingName(paths.downloadFolder);
  const wchar_t* installer = paths.installerFile;
  const size_t folderLength = std::wcslen(installer) - std::wcslen(kInstallerFileName);
  wchar_t folder[kMaxPath];
  std::wmemcpy(folder, installer, folderLength);
  folder[folderLength] = L'\0';
  if (name.empty() || !ComposePath(paths.stagingFile, folder, name.c_str())) {
    error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  return true;
}

// Marks the file of the handle for deletion when its last handle closes, or takes the
// mark back.
bool MarkForDeletion(HANDLE file, bool remove, const LaunchApi& api) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return api.SetInformation(file, FileDispositionInfo, &disposition, sizeof disposition) != FALSE;
}

// Gives the file of the handle the name target, replacing what has that name. A rename
// replaces the name itself: a link there is removed, its target untouched (Wine follows
// a Unix symbolic link when a file is deleted, even through a handle opened with
// FILE_FLAG_OPEN_REPARSE_POINT, but never when it is renamed over).
bool RenameOver(HANDLE file, const wchar_t* target, const LaunchApi& api) {
  union {
    FILE_RENAME_INFO info;
    unsigned char bytes[sizeof(FILE_RENAME_INFO) + kMaxPath * sizeof(wchar_t)];
  } rename = {};
  const size_t length = std::wcslen(target);
  rename.info.ReplaceIfExists = TRUE;
  rename.info.RootDirectory = nullptr;
  rename.info.FileNameLength = static_cast<DWORD>(length * sizeof(wchar_t));
  std::wmemcpy(rename.info.FileName, target, length);
  return api.SetInformation(file, FileRenameInfo, &rename, sizeof rename) != FALSE;
}

uint64_t FileId(const BY_HANDLE_FILE_INFORMATION& information) {
  return (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
}

// The verified content written as the installer file while the package is read: into a
// file made anew beside the installer's name, deleted when its handle closes until it is
// complete and verified, then renamed over that name (Install). A failure, a refusal, or a
// process that dies leaves nothing of this write (1215 or 1216, each logged here), and
// whatever had the name before is unchanged.
class StagedInstaller : public SignatureVerifier::ContentSink {
 public:
  StagedInstaller(LaunchPaths& paths, const LaunchApi& api) : paths_(paths), api_(api) {}

  bool Begin(uint64_t) override {
    DWORD error = ERROR_SUCCESS;
    if (!InstallerFilePath(paths_.installerFile, api_, error) || !StagingFilePath(paths_, error)) {
      return Fail(kLogInstallerNotCreated, error);
    }
    // A name that exists already (put there by someone, or a link of any kind) is refused,
    // never opened. Nobody else may write, rename or remove it while it is held; it is read
    // back through this handle for its version.
    file_ = ScopedFileHandle(api_.OpenFile(paths_.stagingFile, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                           nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_) return Fail(kLogInstallerNotCreated, GetLastError());
    // From here on a failure, or a process that dies, leaves nothing: closing deletes it.
    if (!MarkForDeletion(file_.Get(), true, api_)) return Fail(kLogInstallerNotCreated, GetLastError());
    return true;
  }

  bool Take(const uint8_t* bytes, uint32_t size) override {
    DWORD wrote = 0;
    const BOOL ok = api_.Write(file_.Get(), bytes, size, &wrote, nullptr);
    if (!ok || wrote != size) return Fail(kLogInstallerNotWritten, ok ? ERROR_WRITE_FAULT : GetLastError());
    written_ += size;
    return true;
  }

  HANDLE Get() const { return file_.Get(); }
  uint64_t Written() const { return written_; }

  // Gives the verified installer its name. On success the writer's handle is still open,
  // in written.
  bool Install(const Sha256::Digest& digest, WrittenInstaller& written) {
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!api_.FileInformation(file_.Get(), &information)) return Fail(kLogInstallerNotCreated, GetLastError());
    if (!MarkForDeletion(file_.Get(), false, api_)) return Fail(kLogInstallerNotCreated, GetLastError());
    if (!RenameOver(file_.Get(), paths_.installerFile, api_)) {
      const DWORD error = GetLastError();
      MarkForDeletion(file_.Get(), true, api_);
      return FailWith(kLogInstallerNotCreated, error);
    }
    written.digest = digest;
    written.volume = information.dwVolumeSerialNumber;
    written.fileId = FileId(information);
    written.length = written_;
    std::wmemcpy(written.path, paths_.installerFile, kMaxPath);
    written.writer = std::move(file_);
    return true;
  }

 private:
  LaunchPaths& paths_;
  const LaunchApi& api_;
  ScopedFileHandle file_;
  uint64_t written_ = 0;
};

// The download file read from its start, for the package check.
class DownloadReader : public SignatureVerifier::MessageReader {
 public:
  DownloadReader(HANDLE file, const LaunchApi& api) : file_(file), api_(api) {}
  bool Rewind() {
    const LARGE_INTEGER start = {};
    return api_.Seek(file_, start, nullptr, FILE_BEGIN) != FALSE;
  }
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& read) override {
    DWORD got = 0;
    if (!api_.Read(file_, buffer, size, &got, nullptr)) return false;
    read = got;
    return true;
  }

 private:
  HANDLE file_;
  const LaunchApi& api_;
};

// The SHA-256 of the whole download, read again from its start: what a refused package
// is held against the manifest with when the check stopped before its end.
bool DigestOfDownload(DownloadReader& reader, uint64_t length, const LaunchApi& api, Sha256::Digest& digest) {
  if (!reader.Rewind()) return false;
  std::unique_ptr<uint8_t[]> piece;
  try {
    piece = api.AllocatePackage(kPieceSize);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Sha256::Hasher hasher;
  for (uint64_t done = 0; done < length;) {
    uint32_t read = 0;
    const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kPieceSize, length - done));
    if (!reader.Read(piece.get(), want, read) || read == 0) return false;
    hasher.Add(piece.get(), read);
    done += read;
  }
  digest = hasher.Finish();
  return true;
}

// Closes the writer of an installer written, with a failure reported.
void CloseWriter(WrittenInstaller& installer, const LaunchApi& api) {
  if (installer.writer && !api.Close(installer.writer.Release())) Warn(kLogInstallerNotClosed, GetLastError());
}

// Whether the file of the handle is the installer written (its volume and id, a plain
// file) and, when it is, whether it still holds exactly the bytes written. False with
// error set otherwise; ours tells whether the handle's file is the one written.
bool HoldsTheWrittenInstaller(HANDLE file, const WrittenInstaller& installer, const LaunchApi& api, bool& ours,
                              DWORD& error) {
  ours = false;
  BY_HANDLE_FILE_INFORMATION information = {};
  if (!api.FileInformation(file, &information)) {
    error = GetLastError();
    return false;
  }
  if (information.dwVolumeSerialNumber != installer.volume || FileId(information) != installer.fileId ||
      (information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    error = kErrorInstallerChanged;
    return false;
  }
  ours = true;
  std::unique_ptr<char[]> piece;
  try {
    piece = api.AllocatePiece(kPieceSize);
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  Sha256::Hasher hasher;
  uint64_t total = 0;
  for (;;) {
    DWORD read = 0;
    if (!api.Read(file, piece.get(), kPieceSize, &read, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (read == 0) break;
    hasher.Add(reinterpret_cast<const uint8_t*>(piece.get()), read);
    total += read;
  }
  if (total != installer.length || hasher.Finish() != installer.digest) {
    error = kErrorInstallerChanged;
    return false;
  }
  return true;
}

// The verifier's calls with the buffer the package is read through taken from the
// launch's allocations.
class LaunchVerifierApi : public VerifierApi {
 public:
  explicit LaunchVerifierApi(const LaunchApi& api) : api_(api) {}
  std::unique_ptr<uint8_t[]> AllocatePiece(size_t size) const override { return api_.AllocatePackage(size); }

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

bool Download(const PlayerUpdate* update, const LaunchControl& control, LaunchPaths& paths, const HttpPort& http,
              const RegistryPort& registry, const LaunchApi& api, WrittenInstaller& installer) {
  const std::wstring& host = control.installerHost;
  const TreeManifest::Contents* manifest = control.manifest;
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
    if (!InstallerTransfer::RequestPackage(*exchange, host, path)) return false;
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
  // A package of another size than listed is refused before it is read.
  if (entry && written != entry->size) return Refuse(kLogPackageSizeDiffers, path, SignedManifest::kErrorMismatch);

  // One pass over the download: its framing, its content written to the staged installer
  // and hashed, its signature, signer and chain checked, and with a manifest the digest of
  // the whole package. Nothing of it is named or started before all of that holds.
  DownloadReader reader(download.Get(), api);
  if (!reader.Rewind()) {
    const DWORD error = GetLastError();
    download.Finish();
    return Fail(kLogPackageRejected, error);
  }
  StagedInstaller staged(paths, api);
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  const LaunchVerifierApi verifierApi(api);
  SignatureVerifier::CheckOptions options;
  if (manifest) options.revoked = &manifest->revoked;
  SignatureVerifier::StreamedMessage found;
  const bool verified = SignatureVerifier::VerifyMessageStream(context, reader, written, options, entry != nullptr,
                                                               staged, found, verifierApi);
  const DWORD error = GetLastError();
  if (!verified && found.sinkFailed) {
    download.Finish();
    SetLastError(error);
    return false;  // the staged installer logged why
  }
  if (entry) {
    // A package that is not the one listed is refused as such, whatever else is wrong with it.
    Sha256::Digest digest = found.messageSha256;
    const bool complete = found.length == written;
    if (!complete && !DigestOfDownload(reader, written, api, digest)) digest = Sha256::Digest();
    if ((complete || digest != Sha256::Digest()) && digest != entry->sha256) {
      download.Finish();
      return Refuse(kLogPackageDigestDiffers, path, SignedManifest::kErrorMismatch);
    }
  }
  download.Finish();
  if (!verified) {
    if (error == SignatureVerifier::kErrorRevoked) return Refuse(kLogPackageRevoked, path, error);
    return Fail(kLogPackageRejected, error);
  }
  // A rollback by policy must bring the target; anything else no older than what is installed.
  const bool versionAllowed =
      control.rollbackTarget
          ? InstallerVersion::MayRollBackToFile(staged.Get(), staged.Written(), *control.rollbackTarget,
                                                InstallerVersion::ThisProcessLocale())
          : InstallerVersion::MayInstallOverFile(staged.Get(), staged.Written(),
                                                 PlayerInventory::ReadInstalledVersion(update->type, registry),
                                                 InstallerVersion::ThisProcessLocale());
  if (!versionAllowed) {
    SetLastError(InstallerVersion::kErrorOlderThanInstalled);  // the variant's failure code goes with it
    return false;
  }
  return staged.Install(found.contentSha256, installer);
}

}  // namespace

// The members from here on pass their arguments to one function each and add no checks or
// messages. Where a failure is reported through the last error, the caller must read it before
// making another call.
DWORD LaunchApi::TempPath(DWORD length, wchar_t* path) const { return ::GetTempPathW(length, path); }

// The result carries the failure itself, so callers test it with SUCCEEDED and do not ask for the
// last error.
HRESULT LaunchApi::CreateGuid(GUID* guid) const { return Loaded::CoCreateGuid(guid); }

// The length counts characters, including the terminating zero; a buffer that is too small gives
// 0.
int LaunchApi::GuidText(const GUID& guid, wchar_t* text, int length) const {
  return Loaded::StringFromGUID2(guid, text, length);
}

// With unique 0 the system also creates the file to reserve the name, so a caller that wants a
// folder of that name has to delete it first.
UINT LaunchApi::TempFileName(const wchar_t* folder, const wchar_t* prefix, UINT unique, wchar_t* name) const {
  return ::GetTempFileNameW(folder, prefix, unique, name);
}

BOOL LaunchApi::MakeFolder(const wchar_t* path, SECURITY_ATTRIBUTES* security) const {
  return ::CreateDirectoryW(path, security);
}

// Removes only an empty folder, so the download file must be gone before this is called.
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
                             SECURITY_ATTRIBUTES* threadSecurity, BOOL inheritHandles, DWORD flags, void* environment,
                             const wchar_t* currentFolder, STARTUPINFOW* startup,
                             PROCESS_INFORMATION* information) const {
  return ::CreateProcessW(application, commandLine, processSecurity, threadSecurity, inheritHandles, flags, environment,
                          currentFolder, startup, information);
}

std::unique_ptr<InstallerLaunch::LaunchPaths> LaunchApi::AllocatePaths() const { return LaunchHeap::AllocatePaths(); }

std::wstring LaunchApi::MakeCommandLine(const wchar_t* text) const { return LaunchHeap::MakeCommandLine(text); }

std::unique_ptr<char[]> LaunchApi::AllocatePiece(size_t count) const { return LaunchHeap::AllocatePiece(count); }

// The package and the content share an allocator but have separate members, so a test can make
// either allocation fail alone.
std::unique_ptr<uint8_t[]> LaunchApi::AllocatePackage(size_t size) const { return LaunchHeap::AllocateBytes(size); }

const LaunchApi& RealLaunchApi() {
  // Made at the first call and shared from then on; it holds no state of a launch.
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
  WrittenInstaller installer;
  if (!Download(update, control, *paths, http, registry, api, installer)) return false;
  std::wstring commandLine;
  try {
    commandLine = api.MakeCommandLine(CommandLine(update->patchMatched));
  } catch (const std::bad_alloc&) {
    CloseWriter(installer, api);
    return Fail(kLogNoCommandLine, ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::length_error&) {
    CloseWriter(installer, api);
    return Fail(kLogNoCommandLine, ERROR_NOT_ENOUGH_MEMORY);
  }
  return RunInstaller(std::move(commandLine), installer, api, control);
}

bool DownloadInstaller(const PlayerUpdate* update, const std::wstring& installerHost, const HttpPort& http,
                       const RegistryPort& registry, const LaunchApi& api) {
  LaunchPaths paths = {};
  WrittenInstaller installer;
  LaunchControl control;
  control.installerHost = installerHost;
  if (!Download(update, control, paths, http, registry, api, installer)) return false;
  CloseWriter(installer, api);
  return true;
}

bool RunInstaller(std::wstring commandLine, WrittenInstaller& installer, const LaunchApi& api,
                  const LaunchControl& control) {
  // No image that any handle can write is started (Windows and Wine alike refuse it with
  // ERROR_SHARING_VIOLATION), and no handle without write access can be opened while the
  // writer is: so the writer goes first, and the handle opened next proves, by what it
  // shows, that nothing happened to the file in between. Held without write or delete
  // sharing, it keeps the name and the bytes as they are until the process has the image.
  CloseWriter(installer, api);
  ScopedFileHandle file(api.OpenFile(installer.path, GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return Fail(kLogInstallerNotStarted, GetLastError());
  bool ours = false;
  DWORD error = ERROR_SUCCESS;
  if (!HoldsTheWrittenInstaller(file.Get(), installer, api, ours, error)) {
    if (ours) MarkForDeletion(file.Get(), true, api);
    return FailWith(kLogInstallerNotStarted, error);
  }
  if (control.installerStarting) control.installerStarting();
  // The application is named by its full path, so no search order is involved; the
  // command line is the copy CreateProcessW may write to.
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!api.StartProcess(installer.path, &commandLine[0], nullptr, nullptr, FALSE, kCreationFlags, nullptr, nullptr,
                        &startup, &process)) {
    error = GetLastError();
    MarkForDeletion(file.Get(), true, api);
    return FailWith(kLogInstallerNotStarted, error);
  }
  ScopedKernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
  InstallLog::Code(LogLevel::Info, kLogInstallerStarted);
  return true;  // the installer's handle closes now, once the process has its image
}

bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http, const RegistryPort& registry,
                     const LaunchControl& control) {
  return LaunchInstaller(update, http, registry, RealLaunchApi(), control);
}

bool DownloadInstaller(const PlayerUpdate* update, const std::wstring& installerHost, const HttpPort& http,
                       const RegistryPort& registry) {
  return DownloadInstaller(update, installerHost, http, registry, RealLaunchApi());
}
