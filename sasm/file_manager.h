#pragma once

#include <cstdint>

#include "sasm/sasm_string.h"
#include "sasm/string_vector.h"

namespace SASM {

// The product's file-system interface with UTF-8 paths. No operation writes to the
// install log: failures show only in the results (false, 0 or null). A path that
// cannot be converted to UTF-16, or a failed allocation, is a failure.
//
// The service and the companion use only WindowsFileManager::AdminConfigPath (the folder
// of pps.cfg); the virtual members below are the module's interface for the product's
// other programs and are called by nothing here (their tests exercise them).
class FileManager {
 public:
  virtual ~FileManager() = default;

  // Deletes a file or a folder tree without any prompt and without the recycle bin.
  // A path that does not exist counts as deleted.
  [[nodiscard]] virtual bool DeletePath(const String& path) = 0;
  // Deletes, below folder, every file whose age (now minus its last write) lies
  // strictly between minAgeSeconds and maxAgeSeconds, removes every subfolder that
  // ends up empty, and the folder itself when it ends up empty. Folder links
  // (reparse points) are not entered and are kept.
  [[nodiscard]] virtual bool DeleteFilesByAge(const String& folder, uint64_t minAgeSeconds, uint64_t maxAgeSeconds) = 0;
  // Bytes of a file, or of all files below a folder (folder links not entered); 0 for
  // a missing path.
  virtual uint64_t GetSize(const String& path) = 0;
  // Creates parent\name, and any missing folder of parent first. True when the folder
  // was created or was already there.
  [[nodiscard]] virtual bool CreateFolder(const String& parent, const String& name) = 0;
  // "\", rewritten at every call.
  virtual const String& PathSeparator() = 0;
  // The product's per-user folders (application data of the user). Each is computed
  // until it succeeds once and then stays the same for the process; the references
  // stay valid until the process ends. Empty when not known.
  virtual const String& AssetCachePath() = 0;
  virtual const String& CachePath() = 0;
  virtual const String& UserDataPath() = 0;
  virtual const String& PrivateDataPath() = 0;
  // The names in folder ("." and ".." left out) in CompareNames order; a new vector
  // owned by the caller. A folder that cannot be listed gives an empty vector; null
  // only when memory runs out.
  virtual StringVector* ListFolder(const String& folder) = 0;
};

class WindowsFileManager : public FileManager {
 public:
  [[nodiscard]] bool DeletePath(const String& path) override;
  [[nodiscard]] bool DeleteFilesByAge(const String& folder, uint64_t minAgeSeconds, uint64_t maxAgeSeconds) override;
  uint64_t GetSize(const String& path) override;
  [[nodiscard]] bool CreateFolder(const String& parent, const String& name) override;
  const String& PathSeparator() override;
  const String& AssetCachePath() override;
  const String& CachePath() override;
  const String& UserDataPath() override;
  const String& PrivateDataPath() override;
  StringVector* ListFolder(const String& folder) override;

  // The administrator configuration file: the system folder and
  // "\Pelmaron\Pluvo\pps.cfg", in UTF-8. Cached like the per-user folders; empty
  // while it cannot be computed. Uses no object state.
  static const String& AdminConfigPath();
};

// Fallback of UserDataPath when the shell cannot name the application-data folder:
// the "AppData" value of the current user's "Shell Folders" key (system code page),
// without one trailing slash or backslash. False when it cannot be read.
[[nodiscard]] bool ReadAppDataFromShellFolders(wchar_t (&folder)[260]);

// 100-nanosecond units of a number of seconds, saturating instead of wrapping.
uint64_t SecondsTo100ns(uint64_t seconds);
// The age test of DeleteFilesByAge on file times: age is now minus lastWrite, both
// bounds are strict, and a file written after now is never in the window.
[[nodiscard]] bool IsInAgeWindow(uint64_t now, uint64_t lastWrite, uint64_t minAge, uint64_t maxAge);

}  // namespace SASM
