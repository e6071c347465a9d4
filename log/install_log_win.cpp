#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "platform/win.h"
#include <winternl.h>

namespace InstallLogPlatform {
namespace {

constexpr char kLogPath[] = "Pelmaron\\Pluvo\\PluvoInstall.log";
constexpr char kOldLogPath[] = "Pelmaron\\Pluvo\\PluvoInstall.log.old";

// Every open of the log shares deletion as well, so that one writer can rename the file
// while others hold it open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A writer that finds the file renamed by another writer while it waited starts over on
// the new file; each start over means another writer switched files meanwhile, so a few
// are plenty. Past them the entry is dropped.
constexpr int kMaxAttempts = 8;

// When the switch fails (another program holds the file open without sharing deletion),
// entries are still appended, up to this size; past it they are dropped.
constexpr unsigned long long kMaxFileBytesWithoutSwitch = 2ull * InstallLog::kMaxFileBytes;

// Holds an exclusive lock on one byte far past any real end of the log while it lives.
// Nobody reads or writes that byte; the lock only orders the writers. Locks belong to
// the file, not to its name, so writers that opened the file before it was renamed lock
// the renamed file.
class WriterLock {
 public:
  explicit WriterLock(HANDLE file) : file_(file) {
    region_.Offset = 0xFFFFFFFE;
    region_.OffsetHigh = 0x7FFFFFFF;
    locked_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &region_) != FALSE;
  }
  ~WriterLock() {
    if (locked_) UnlockFileEx(file_, 0, 1, 0, &region_);
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool Locked() const { return locked_; }

 private:
  HANDLE file_;
  OVERLAPPED region_ = {};
  bool locked_ = false;
};

// The file's index on its volume, which no other file there shares while it exists.
// The native query is taken when it is there: the documented call also asks for the
// volume's serial number, which costs a hundred times more on some systems, and both
// handles compared here come from the same path, so on the same volume.
bool FileIndex(HANDLE file, unsigned long long& index) {
  using QueryInformationFile = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
  static const auto query = reinterpret_cast<QueryInformationFile>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  if (query) {
    IO_STATUS_BLOCK status = {};
    FILE_INTERNAL_INFORMATION internal = {};
    if (query(file, &status, &internal, sizeof internal, FileInternalInformation) < 0) return false;
    index = static_cast<unsigned long long>(internal.IndexNumber.QuadPart);
    return true;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  index = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

// Whether the log's path still names file; false also when it names nothing (renamed,
// and no new log begun yet) or the file's index cannot be read.
bool IsCurrentLog(HANDLE file) {
  ScopedFileHandle current(CreateFileA(kLogPath, 0, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  unsigned long long fileIndex = 0, currentIndex = 0;
  return current.IsValid() && FileIndex(file, fileIndex) && FileIndex(current.Get(), currentIndex) &&
         fileIndex == currentIndex;
}

enum class Outcome { Done, StartOver };

// One attempt: opens the file at the log's path and, under the writers' lock, either
// appends the entry or (when the entry would take the file past its bound) renames the
// file to the old log's name, replacing an older one, and asks for a start over on the
// new file. Everything that decides (which file the path names, its size) is read under
// the lock, so no other writer can append or switch in between.
Outcome TryAppend(const std::string& bytes, bool mayStartOver) {
  // Append-only access makes every write land at the current end of the file, where the
  // lock keeps other threads' and processes' entries from interleaving with it even
  // where appending alone is not atomic.
  ScopedFileHandle file(CreateFileA(kLogPath, FILE_APPEND_DATA | FILE_READ_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.IsValid()) return Outcome::Done;
  const WriterLock lock(file.Get());
  LARGE_INTEGER size;
  // Without the lock (or the file's size) nothing can be decided safely: append as a
  // writer always did, without switching.
  if (lock.Locked() && GetFileSizeEx(file.Get(), &size)) {
    if (!IsCurrentLog(file.Get())) return mayStartOver ? Outcome::StartOver : Outcome::Done;
    const unsigned long long after = static_cast<unsigned long long>(size.QuadPart) + bytes.size();
    // An empty file takes any entry, however long, so that every entry lands somewhere.
    if (size.QuadPart > 0 && after > InstallLog::kMaxFileBytes) {
      if (mayStartOver && MoveFileExA(kLogPath, kOldLogPath, MOVEFILE_REPLACE_EXISTING)) return Outcome::StartOver;
      if (after > kMaxFileBytesWithoutSwitch) return Outcome::Done;
    }
  }
  DWORD written = 0;
  WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return Outcome::Done;
}

}  // namespace

void AppendToLogFile(const std::string& bytes) {
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (TryAppend(bytes, attempt < kMaxAttempts) == Outcome::Done) return;
  }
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
