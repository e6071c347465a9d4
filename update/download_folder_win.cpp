#include "update/download_folder_win.h"

#include <memory>
#include <string>
#include <vector>

#include "log/install_log.h"

using namespace InstallerLaunch;
using LaunchLog::Fail;
using LaunchLog::Warn;

namespace {

constexpr int kGuidTextUnits = 64;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" and its zero: 39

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
  ScopedFileHandle folder(api.OpenFile(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder) {
    error = GetLastError();
    // Gone meanwhile: nothing to do.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Removal::Left : Removal::Failed;
  }
  BY_HANDLE_FILE_INFORMATION opened = {};
  if (!api.FileInformation(folder.Get(), &opened)) {
    error = GetLastError();
    return Removal::Failed;
  }
  const uint64_t openedId = (static_cast<uint64_t>(opened.nFileIndexHigh) << 32) | opened.nFileIndexLow;
  if (openedId != listed.fileId || FileTimeValue(opened.ftCreationTime) != listed.creationTime ||
      !(opened.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (opened.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Removal::Left;
  }
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  if (!api.SetInformation(folder.Get(), FileDispositionInfo, &disposition, sizeof disposition)) {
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
  while (api.FolderEntries(folder, part, buffer.get(), kBufferBytes)) {
    part = FileIdBothDirectoryInfo;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
    for (size_t offset = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + offset);
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      const uint64_t created = static_cast<uint64_t>(entry->CreationTime.QuadPart);
      if ((entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsDownloadFolderName(name) &&
          created < olderThan) {
        candidates.push_back({name, static_cast<uint64_t>(entry->FileId.QuadPart), created});
      }
      if (entry->NextEntryOffset == 0 || offset + entry->NextEntryOffset >= kBufferBytes) break;
      offset += entry->NextEntryOffset;
    }
  }
  return candidates;
}

}  // namespace

namespace DownloadFolder {

bool GetTempFolder(LaunchPaths& paths, const LaunchApi& api) {
  const DWORD length = api.TempPath(kMaxPath, paths.tempFolder);
  if (length == 0) return Fail(kLogNoTempFolder, GetLastError());
  // A longer path does not fit: GetTempPathW then reports the size it would need.
  if (length >= kMaxPath) return Fail(kLogNoTempFolder, ERROR_FILENAME_EXCED_RANGE);
  return true;
}

bool Name(LaunchPaths& paths, const LaunchApi& api) {
  bool named = false;
  GUID guid = {};
  if (SUCCEEDED(api.CreateGuid(&guid))) {
    wchar_t text[kGuidTextUnits] = {};
    if (api.GuidText(guid, text, kGuidTextUnits) > 0) {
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
    if (api.TempFileName(paths.tempFolder, kTempFilePrefix, 0, paths.downloadFolder) == 0) {
      return Fail(kLogNoTempFileName, GetLastError());
    }
    if (!api.Delete(paths.downloadFolder)) return Fail(kLogTempFileNotDeleted, GetLastError());
  }
  if (!JoinPath(paths.downloadFile, paths.downloadFolder, kDownloadFileName)) {
    return Fail(kLogNoTempFolder, ERROR_FILENAME_EXCED_RANGE);
  }
  return true;
}

bool DownloadFile::Create() {
  file_.Reset(api_.OpenFile(paths_.downloadFile, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
  return file_.IsValid();
}

void DownloadFile::Finish() {
  if (done_) return;
  done_ = true;
  if (file_ && !api_.Close(file_.Release())) Warn(kLogFileNotClosed, GetLastError());
  if (!api_.RemoveFolder(paths_.downloadFolder)) Warn(kLogFolderNotRemoved, GetLastError());
}

}  // namespace DownloadFolder

int RemoveDownloadLeftovers(uint64_t olderThan, const LaunchApi& api) {
  wchar_t temp[kMaxPath];
  const DWORD length = api.TempPath(kMaxPath, temp);
  if (length == 0 || length >= kMaxPath) return 0;  // the download logs the missing folder
  std::wstring folder(temp, length);
  if (folder.back() != L'\\') folder += L'\\';
  std::vector<ListedFolder> candidates;
  {
    ScopedFileHandle listing(api.OpenFile(folder.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE,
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
      case Removal::Failed:
        Warn(kLogLeftoverNotRemoved, error);
        break;
      case Removal::Left:
        break;
    }
  }
  return removed;
}
