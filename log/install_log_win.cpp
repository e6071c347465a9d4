#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "platform/win.h"

namespace InstallLogPlatform {

void AppendToLogFile(const std::string& bytes) {
  // Append-only access makes every write land at the current end of the file. Writers
  // also hold an exclusive lock on one byte far past any real end of the log while they
  // append, so that entries of other threads and processes can neither interleave with
  // nor overwrite each other even where appending alone is not atomic. Nobody reads or
  // writes that byte; the lock only orders the writers.
  ScopedFileHandle file(CreateFileA("Pelmaron\\Pluvo\\PluvoInstall.log", FILE_APPEND_DATA | FILE_READ_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return;
  OVERLAPPED lockRegion = {};
  lockRegion.Offset = 0xFFFFFFFE;
  lockRegion.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockRegion);
  DWORD written = 0;
  WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  if (locked) UnlockFileEx(file.Get(), 0, 1, 0, &lockRegion);
}

}  // namespace InstallLogPlatform

namespace InstallLog {
namespace {

class FileSink : public Sink {
 public:
  void Append(const std::string& bytes) override { InstallLogPlatform::AppendToLogFile(bytes); }
};

}  // namespace

void UseLogFile() {
  static FileSink sink;
  SetOutput(&SystemClock(), &sink);
}

}  // namespace InstallLog
