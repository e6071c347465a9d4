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
#include "security/signature_verifier_win.h"

using namespace InstallerLaunch;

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

constexpr int kGuidTextUnits = 64;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and its zero: 39
constexpr DWORD kCreationFlags = CREATE_DEFAULT_ERROR_MODE | DETACHED_PROCESS;

bool Fail(int code, DWORD error) {
  InstallLog::CodeAndError(LogLevel::Error, code, error);
  return false;
}

void Warn(int code, DWORD error) { InstallLog::CodeAndError(LogLevel::Warning, code, error); }

// The download: a file of a folder of its own that the system deletes when its handle
// closes, so that no path to it is ever deleted and a process that dies leaves at most
// the empty folder. Destroying the owner closes the file (and with it deletes it), then
// removes the folder; Finish does the same earlier with both failures logged.
class DownloadFile {
 public:
  DownloadFile(const LaunchPaths& paths, const LaunchApi& api) : paths_(paths), api_(api) {}
  ~DownloadFile() { Finish(); }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // Created anew in the folder just made: a name that exists there already (put there
  // by someone else meanwhile) is refused, not opened. Shared only for deletion, so that
  // nothing else reads or writes it while it is received.
  bool Create() {
    file_.Reset(api_.createFile(paths_.downloadFile, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    return file_.IsValid();
  }
  HANDLE Get() const { return file_.Get(); }

  void Finish() {
    if (done_) return;
    done_ = true;
    if (file_ && !api_.closeHandle(file_.Release())) Warn(kLogFileNotClosed, GetLastError());
    if (!api_.removeDirectory(paths_.downloadFolder)) Warn(kLogFolderNotRemoved, GetLastError());
  }

 private:
  const LaunchPaths& paths_;
  const LaunchApi& api_;
  ScopedFileHandle file_;
  bool done_ = false;
};

// Session, connection, request, send and response of the package's GET.
bool RequestPackage(HttpExchange& exchange, const std::wstring& path) {
  const std::wstring host = Settings().installerHost;
  if (exchange.OpenSession(kUserAgent) && exchange.Connect(host, kPort) && exchange.OpenRequest(path, false) &&
      exchange.Send() && exchange.ReceiveResponse()) {
    return true;
  }
  return Fail(kLogNoResponse, exchange.LastError());
}

bool GetTempFolder(LaunchPaths& paths, const LaunchApi& api) {
  const DWORD length = api.getTempPath(kMaxPath, paths.tempFolder);
  if (length == 0) return Fail(kLogNoTempFolder, GetLastError());
  // A longer path does not fit: GetTempPathW then reports the size it would need.
  if (length >= kMaxPath) return Fail(kLogNoTempFolder, ERROR_FILENAME_EXCED_RANGE);
  return true;
}

// The download folder's name: the temporary folder and a fresh GUID, or a unique
// temporary file name made and deleted again when no GUID text can be had; then the
// download file's path inside it. Paths that do not fit are refused.
bool NameDownload(LaunchPaths& paths, const LaunchApi& api) {
  bool named = false;
  GUID guid = {};
  if (SUCCEEDED(api.coCreateGuid(&guid))) {
    wchar_t text[kGuidTextUnits] = {};
    if (api.stringFromGuid2(guid, text, kGuidTextUnits) > 0) {
      if (!ComposePath(paths.downloadFolder, paths.tempFolder, text)) {
        return Fail(kLogNoTempFolder, ERROR_FILENAME_EXCED_RANGE);
      }
      named = true;
    } else {
      InstallLog::Code(LogLevel::Warning, kLogGuidNotText);
    }
  }
  if (!named) {
    InstallLog::Code(LogLevel::Warning, kLogNoGuidName);
    if (api.getTempFileName(paths.tempFolder, kTempFilePrefix, 0, paths.downloadFolder) == 0) {
      return Fail(kLogNoTempFileName, GetLastError());
    }
    if (!api.deleteFile(paths.downloadFolder)) return Fail(kLogTempFileNotDeleted, GetLastError());
  }
  if (!JoinPath(paths.downloadFile, paths.downloadFolder, kDownloadFileName)) {
    return Fail(kLogNoTempFolder, ERROR_FILENAME_EXCED_RANGE);
  }
  return true;
}

// Writes one piece, unless it would take the package past its limit or the drive of
// the download below its reserve.
bool WritePiece(HANDLE file, const char* piece, uint32_t length, uint64_t& written, const LaunchPaths& paths,
                const LaunchApi& api) {
  ULARGE_INTEGER freeBytes = {};
  if (!api.getDiskFreeSpace(paths.downloadFolder, &freeBytes, nullptr, nullptr)) {
    return Fail(kLogWriteFailed, GetLastError());
  }
  if (const uint32_t refusal = PieceRefusal(written, length, freeBytes.QuadPart)) return Fail(kLogWriteFailed, refusal);
  DWORD done = 0;
  if (!api.writeFile(file, piece, length, &done, nullptr)) return Fail(kLogWriteFailed, GetLastError());
  if (done != length) return Fail(kLogWriteFailed, ERROR_WRITE_FAULT);
  written += length;
  return true;
}

// Streams the body into file in pieces of up to kPieceSize bytes, one write each. Each
// read asks for no more than WinHTTP reports available: a larger read waits until all of
// it has arrived, which a slow server could stretch without end, while what is available
// comes back at once, so that the port's stop check and time-out are met at every read.
bool Transfer(HttpExchange& exchange, HANDLE file, uint64_t& written, const LaunchPaths& paths, const LaunchApi& api) {
  std::unique_ptr<char[]> piece;
  try {
    piece = api.allocatePiece(kPieceSize);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (!piece) return Fail(kLogNoReadBuffer, ERROR_NOT_ENOUGH_MEMORY);
  uint32_t filled = 0;
  for (;;) {
    uint32_t available = 0;
    if (!exchange.QueryDataAvailable(available)) return Fail(kLogQueryFailed, exchange.LastError());
    uint32_t read = 0;
    if (available > 0) {
      const uint32_t wanted = available < kPieceSize - filled ? available : kPieceSize - filled;
      if (!exchange.ReadData(piece.get() + filled, wanted, read)) return Fail(kLogReadFailed, exchange.LastError());
      if (read > wanted) read = wanted;
      filled += read;
    }
    const bool ended = available == 0 || read == 0;
    if (filled == kPieceSize || (ended && filled > 0)) {
      if (!WritePiece(file, piece.get(), filled, written, paths, api)) return false;
      filled = 0;
    }
    if (ended) return true;
  }
}

// Reads the whole download back into package through its own handle. False, with error
// set, when it cannot be read to its end or held in memory.
bool ReadDownload(HANDLE file, uint64_t written, const LaunchApi& api, std::unique_ptr<uint8_t[]>& package,
                  uint32_t& size, DWORD& error) {
  const LARGE_INTEGER start = {};
  if (!api.setFilePointer(file, start, nullptr, FILE_BEGIN)) {
    error = GetLastError();
    return false;
  }
  // The transfer never writes more than kMaxPackageBytes.
  const DWORD length = static_cast<DWORD>(written);
  try {
    package = api.allocatePackage(length);
  } catch (const std::bad_alloc&) {
  }
  if (!package) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  for (DWORD total = 0; total < length;) {
    DWORD read = 0;
    if (!api.readFile(file, package.get() + total, length - total, &read, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (read == 0) {
      error = ERROR_HANDLE_EOF;
      return false;
    }
    total += read;
  }
  size = length;
  return true;
}

// The full path of the installer file: the current directory and its bare name.
bool InstallerFilePath(wchar_t (&path)[kMaxPath], const LaunchApi& api, DWORD& error) {
  wchar_t folder[kMaxPath];
  const DWORD length = api.getCurrentDirectory(kMaxPath, folder);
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
  ScopedFileHandle installer(api.createFile(paths.installerFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!installer) return Fail(kLogInstallerNotCreated, GetLastError());
  DWORD written = 0;
  const BOOL wrote = api.writeFile(installer.Get(), content, length, &written, nullptr);
  if (!wrote || written != length) {
    Fail(kLogInstallerNotWritten, wrote ? ERROR_WRITE_FAULT : GetLastError());
    installer.Reset();
    api.deleteFile(paths.installerFile);
    return false;
  }
  if (!api.closeHandle(installer.Release())) Warn(kLogInstallerNotClosed, GetLastError());
  return true;
}

bool Download(const PlayerUpdate* update, LaunchPaths& paths, const HttpPort& http, const LaunchApi& api) {
  if (!update) return false;
  InstallLog::Code(LogLevel::Info, kLogDownloadStarts);

  std::unique_ptr<HttpExchange> exchange;
  try {
    exchange = http.NewExchange();
    if (!RequestPackage(*exchange, RequestPath(*update))) return false;
  } catch (const std::bad_alloc&) {
    return Fail(kLogNoResponse, ERROR_NOT_ENOUGH_MEMORY);
  }
  if (!GetTempFolder(paths, api) || !NameDownload(paths, api)) return false;
  if (!api.createDirectory(paths.downloadFolder, nullptr)) return Fail(kLogFolderNotCreated, GetLastError());

  DownloadFile download(paths, api);
  if (!download.Create()) return Fail(kLogFileNotCreated, GetLastError());
  uint64_t written = 0;
  if (!Transfer(*exchange, download.Get(), written, paths, api)) return false;
  exchange->Close();

  std::unique_ptr<uint8_t[]> package;
  uint32_t packageLength = 0;
  DWORD readError = ERROR_SUCCESS;
  const bool read = ReadDownload(download.Get(), written, api, package, packageLength, readError);
  download.Finish();
  if (!read) return Fail(kLogPackageRejected, readError);

  CryptoContext context(TrustedCaData(), TrustedCaLength());
  VerifierApi verifierApi;
  verifierApi.allocateContent = api.allocateContent;
  std::unique_ptr<uint8_t[]> content;
  uint32_t contentLength = 0;
  if (!SignatureVerifier::VerifyPackage(context, package.get(), packageLength, content, contentLength, verifierApi)) {
    return Fail(kLogPackageRejected, GetLastError());
  }
  package.reset();  // from here on only the content is held
  return WriteInstaller(paths, content.get(), contentLength, api);
}

uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// An entry of the temporary folder as it was listed.
struct ListedFolder {
  std::wstring name;
  uint64_t fileId;
  uint64_t creationTime;
};

enum class Removal { Removed, Left, Failed };

// Removes the listed folder at path if it is still that folder and empty. The folder is
// opened without following a link at its name, and the handle must show the listed
// folder (its file id and creation time), a directory that is no link: otherwise the
// name was swapped meanwhile (a system that follows a link all the same shows the
// link's target here) and it is left. The removal goes through the handle, never by the
// name again.
Removal RemoveLeftover(const std::wstring& path, const ListedFolder& listed, DWORD& error, const LaunchApi& api) {
  ScopedFileHandle folder(api.createFile(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) {
    error = GetLastError();
    // Gone meanwhile: nothing to do.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Removal::Left : Removal::Failed;
  }
  BY_HANDLE_FILE_INFORMATION opened = {};
  if (!api.getFileInformation(folder.Get(), &opened)) {
    error = GetLastError();
    return Removal::Failed;
  }
  const uint64_t openedId = (static_cast<uint64_t>(opened.nFileIndexHigh) << 32) | opened.nFileIndexLow;
  if (openedId != listed.fileId || FileTimeValue(opened.ftCreationTime) != listed.creationTime ||
      !(opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Removal::Left;
  }
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  if (!api.setFileInformation(folder.Get(), FileDispositionInfo, &disposition, sizeof disposition)) {
    error = GetLastError();
    // It holds something: not an empty leftover of a download.
    return error == ERROR_DIR_NOT_EMPTY ? Removal::Left : Removal::Failed;
  }
  return Removal::Removed;  // when the handle closes
}

// The folders directly below folder (a handle opened for listing) that a download could
// have left: download names, no links, created before olderThan, each with its file id.
std::vector<ListedFolder> ListCandidates(HANDLE folder, uint64_t olderThan, const LaunchApi& api) {
  std::vector<ListedFolder> candidates;
  constexpr size_t kBufferBytes = 64 * 1024;
  const std::unique_ptr<LONGLONG[]> buffer(new LONGLONG[kBufferBytes / sizeof(LONGLONG)]);  // 8-byte aligned
  FILE_INFO_BY_HANDLE_CLASS part = FileIdBothDirectoryRestartInfo;
  while (api.getFolderEntries(folder, part, buffer.get(), kBufferBytes)) {
    part = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
    for (size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      const uint64_t created = static_cast<uint64_t>(entry->CreationTime.QuadPart);
      if ((entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
          IsDownloadFolderName(name) && created < olderThan) {
        candidates.push_back({name, static_cast<uint64_t>(entry->FileId.QuadPart), created});
      }
      if (entry->NextEntryOffset == 0 || offset + entry->NextEntryOffset >= kBufferBytes) break;
      offset += entry->NextEntryOffset;
    }
  }
  return candidates;
}

}  // namespace

int RemoveDownloadLeftovers(uint64_t olderThan, const LaunchApi& api) {
  wchar_t temp[kMaxPath];
  const DWORD length = api.getTempPath(kMaxPath, temp);
  if (length == 0 || length >= kMaxPath) return 0;  // the download logs the missing folder
  std::wstring folder(temp, length);
  if (folder.back() != L'\\') folder += L'\\';
  std::vector<ListedFolder> candidates;
  {
    ScopedFileHandle listing(api.createFile(folder.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!listing) return 0;
    candidates = ListCandidates(listing.Get(), olderThan, api);
  }
  int removed = 0;
  for (const ListedFolder& candidate : candidates) {
    DWORD error = ERROR_SUCCESS;
    switch (RemoveLeftover(folder + candidate.name, candidate, error, api)) {
      case Removal::Removed:
        InstallLog::Write(LogLevel::Info, InstallLog::Number(kLogLeftoverRemoved) + L" " + candidate.name);
        ++removed;
        break;
      case Removal::Failed: Warn(kLogLeftoverNotRemoved, error); break;
      case Removal::Left: break;
    }
  }
  return removed;
}

const LaunchApi& RealLaunchApi() {
  static const LaunchApi api;
  return api;
}

bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http, const LaunchApi& api,
                     const LaunchControl& control) {
  std::unique_ptr<LaunchPaths> paths;
  try {
    paths = api.allocatePaths();
  } catch (const std::bad_alloc&) {
  }
  if (!paths) return Fail(kLogNoLaunchMemory, ERROR_NOT_ENOUGH_MEMORY);
  if (!Download(update, *paths, http, api)) return false;
  std::wstring commandLine;
  try {
    commandLine = api.makeCommandLine(CommandLine(update->patchMatched));
  } catch (const std::bad_alloc&) {
    return Fail(kLogNoCommandLine, ERROR_NOT_ENOUGH_MEMORY);
  } catch (const std::length_error&) {
    return Fail(kLogNoCommandLine, ERROR_NOT_ENOUGH_MEMORY);
  }
  return RunInstaller(std::move(commandLine), api, control);
}

bool DownloadInstaller(const PlayerUpdate* update, const HttpPort& http, const LaunchApi& api) {
  LaunchPaths paths = {};
  return Download(update, paths, http, api);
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
  if (!api.createProcess(installer, &commandLine[0], nullptr, nullptr, FALSE, kCreationFlags, nullptr, nullptr,
                         &startup, &process)) {
    return Fail(kLogInstallerNotStarted, GetLastError());
  }
  ScopedKernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
  InstallLog::Code(LogLevel::Info, kLogInstallerStarted);
  return true;
}

bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http, const LaunchControl& control) {
  return LaunchInstaller(update, http, RealLaunchApi(), control);
}

bool DownloadInstaller(const PlayerUpdate* update, const HttpPort& http) {
  return DownloadInstaller(update, http, RealLaunchApi());
}

bool RunInstaller(std::wstring commandLine) { return RunInstaller(std::move(commandLine), RealLaunchApi(), {}); }
