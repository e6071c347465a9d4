#pragma once

#include "platform/scoped_handle.h"
#include "update/installer_launch_win.h"

// The download's folder: its name below the temporary folder, the download file in it
// that the system deletes when its handle closes, the folder's removal, and the sweep of
// the folders that downloads of dead runs left (RemoveDownloadLeftovers, declared with
// the launch's facade). Every call goes through the launch's facade (LaunchApi).
namespace DownloadFolder {

// GetTempPathW into paths.tempFolder, with its trailing backslash. False (1201) when it
// is missing or too long.
[[nodiscard]] bool GetTempFolder(InstallerLaunch::LaunchPaths& paths, const LaunchApi& api);

// The download folder's name: the temporary folder and a fresh GUID, or a unique
// temporary file name made and deleted again when no GUID text can be had; then the
// download file's path inside it. Paths that do not fit are refused.
[[nodiscard]] bool Name(InstallerLaunch::LaunchPaths& paths, const LaunchApi& api);

// The download: a file of a folder of its own that the system deletes when its handle
// closes, so that no path to it is ever deleted and a process that dies leaves at most
// the empty folder. Destroying the owner closes the file (and with it deletes it), then
// removes the folder; Finish does the same earlier with both failures logged.
class DownloadFile {
 public:
  DownloadFile(const InstallerLaunch::LaunchPaths& paths, const LaunchApi& api) : paths_(paths), api_(api) {}
  ~DownloadFile() { Finish(); }
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // Created anew in the folder just made: a name that exists there already (put there
  // by someone else meanwhile) is refused, not opened. Shared only for deletion, so that
  // nothing else reads or writes it while it is received.
  [[nodiscard]] bool Create();
  HANDLE Get() const { return file_.Get(); }

  void Finish();

 private:
  const InstallerLaunch::LaunchPaths& paths_;
  const LaunchApi& api_;
  ScopedFileHandle file_;
  bool done_ = false;
};

}  // namespace DownloadFolder
