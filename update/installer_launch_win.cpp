#include "security/trusted_ca.h"
#include "update/installer_launch_win.h"

#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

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

// Removes the download file (once it was created) and its folder when it goes out of
// scope, or earlier through Run: on the successful path right after the download was
// read back, on every failure as soon as the failure has been logged. The download file's
// handle must be closed by then; its owner is declared after this guard.
class DownloadRemoval {
 public:
  DownloadRemoval(const LaunchPaths& paths, const LaunchApi& api) : paths_(paths), api_(api) {}
  ~DownloadRemoval() { Run(); }
  DownloadRemoval(const DownloadRemoval&) = delete;
  DownloadRemoval& operator=(const DownloadRemoval&) = delete;

  void FileCreated() { file_ = true; }
  void Run() {
    if (done_) return;
    done_ = true;
    if (file_ && !api_.deleteFile(paths_.downloadFile)) Warn(kLogFileNotDeleted, GetLastError());
    if (!api_.removeDirectory(paths_.downloadFolder)) Warn(kLogFolderNotRemoved, GetLastError());
  }

 private:
  const LaunchPaths& paths_;
  const LaunchApi& api_;
  bool file_ = false;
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

// Streams the body into file, one piece of what WinHTTP reports available at a time.
bool Transfer(HttpExchange& exchange, HANDLE file, const LaunchApi& api) {
  uint32_t available = 0;
  do {
    available = 0;
    if (!exchange.QueryDataAvailable(available)) return Fail(kLogQueryFailed, exchange.LastError());
    std::unique_ptr<char[]> piece;
    try {
      piece = api.allocatePiece(available);
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    if (!piece) return Fail(kLogNoReadBuffer, ERROR_NOT_ENOUGH_MEMORY);
    uint32_t read = 0;
    if (!exchange.ReadData(piece.get(), available, read)) return Fail(kLogReadFailed, exchange.LastError());
    if (read > available) read = available;
    DWORD written = 0;
    if (!api.writeFile(file, piece.get(), read, &written, nullptr)) return Fail(kLogWriteFailed, GetLastError());
    if (written != read) return Fail(kLogWriteFailed, ERROR_WRITE_FAULT);
  } while (available > 0);
  return true;
}

// Reads the whole download file into package. False, with error set, when it cannot be
// opened, read to its end, or held in memory.
bool ReadDownload(const LaunchPaths& paths, const LaunchApi& api, std::unique_ptr<uint8_t[]>& package, uint32_t& size,
                  DWORD& error) {
  ScopedFileHandle file(api.createFile(paths.downloadFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = GetLastError();
    return false;
  }
  DWORD high = 0;
  SetLastError(ERROR_SUCCESS);
  const DWORD low = api.getFileSize(file.Get(), &high);
  if (low == INVALID_FILE_SIZE) {
    // The value is also a valid low part; only the error tells them apart.
    error = GetLastError();
    if (error != ERROR_SUCCESS) return false;
  }
  if (high != 0) {
    error = ERROR_FILE_TOO_LARGE;
    return false;
  }
  try {
    package = api.allocatePackage(low);
  } catch (const std::bad_alloc&) {
  }
  if (!package) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
  for (DWORD total = 0; total < low;) {
    DWORD read = 0;
    if (!api.readFile(file.Get(), package.get() + total, low - total, &read, nullptr)) {
      error = GetLastError();
      return false;
    }
    if (read == 0) {
      error = ERROR_HANDLE_EOF;
      return false;
    }
    total += read;
  }
  size = low;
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

  DownloadRemoval removal(paths, api);
  {
    ScopedFileHandle file(api.createFile(paths.downloadFile, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Fail(kLogFileNotCreated, GetLastError());
    removal.FileCreated();
    if (!Transfer(*exchange, file.Get(), api)) return false;
    if (!api.closeHandle(file.Release())) Warn(kLogFileNotClosed, GetLastError());
  }
  exchange->Close();

  std::unique_ptr<uint8_t[]> package;
  uint32_t packageLength = 0;
  DWORD readError = ERROR_SUCCESS;
  const bool read = ReadDownload(paths, api, package, packageLength, readError);
  removal.Run();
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

// Whether folder holds exactly one entry, a file "ppi.tmp" last written before olderThan.
bool HoldsOnlyAnOldDownload(const std::wstring& folder, uint64_t olderThan) {
  WIN32_FIND_DATAW found = {};
  ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!find) return false;
  int files = 0;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    if (++files > 1 || (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        lstrcmpiW(found.cFileName, kDownloadFileName) != 0 || FileTimeValue(found.ftLastWriteTime) >= olderThan) {
      return false;
    }
  } while (FindNextFileW(find.Get(), &found));
  return files == 1;
}

}  // namespace

int RemoveDownloadLeftovers(uint64_t olderThan, const LaunchApi& api) {
  wchar_t temp[kMaxPath];
  const DWORD length = api.getTempPath(kMaxPath, temp);
  if (length == 0 || length >= kMaxPath) return 0;  // the download logs the missing folder
  std::wstring folder(temp, length);
  if (folder.back() != L'\\') folder += L'\\';
  WIN32_FIND_DATAW found = {};
  ScopedFindHandle find(FindFirstFileW((folder + L"*").c_str(), &found));
  if (!find) return 0;
  int removed = 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
      continue;
    const std::wstring name = found.cFileName;
    if (!IsDownloadFolderName(name) || FileTimeValue(found.ftCreationTime) >= olderThan) continue;
    const std::wstring leftover = folder + name;
    if (!HoldsOnlyAnOldDownload(leftover, olderThan)) continue;
    const std::wstring file = leftover + L"\\" + kDownloadFileName;
    if (!api.deleteFile(file.c_str()) || !api.removeDirectory(leftover.c_str())) {
      Warn(kLogLeftoverNotRemoved, GetLastError());
      continue;
    }
    InstallLog::Write(LogLevel::Info, InstallLog::Number(kLogLeftoverRemoved) + L" " + name);
    ++removed;
  } while (FindNextFileW(find.Get(), &found));
  return removed;
}

const LaunchApi& RealLaunchApi() {
  static const LaunchApi api;
  return api;
}

bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http, const LaunchApi& api) {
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
  return RunInstaller(std::move(commandLine), api);
}

bool DownloadInstaller(const PlayerUpdate* update, const HttpPort& http, const LaunchApi& api) {
  LaunchPaths paths = {};
  return Download(update, paths, http, api);
}

bool RunInstaller(std::wstring commandLine, const LaunchApi& api) {
  wchar_t installer[kMaxPath];
  DWORD error = ERROR_SUCCESS;
  if (!InstallerFilePath(installer, api, error)) return Fail(kLogInstallerNotStarted, error);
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

bool LaunchInstaller(const PlayerUpdate* update, const HttpPort& http) {
  return LaunchInstaller(update, http, RealLaunchApi());
}

bool DownloadInstaller(const PlayerUpdate* update, const HttpPort& http) {
  return DownloadInstaller(update, http, RealLaunchApi());
}

bool RunInstaller(std::wstring commandLine) { return RunInstaller(std::move(commandLine), RealLaunchApi()); }
