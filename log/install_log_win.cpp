#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "platform/win.h"
#include <winternl.h>

namespace InstallLogPlatform {
namespace {

constexpr wchar_t kTopFolder[] = L"Pelmaron";  // below the current directory
constexpr wchar_t kLogFolder[] = L"Pluvo";     // in kTopFolder
constexpr wchar_t kLogFolderPath[] = L"Pelmaron\\Pluvo";
constexpr wchar_t kLogName[] = L"PluvoInstall.log";  // in kLogFolder
constexpr char kLogPath[] = "Pelmaron\\Pluvo\\PluvoInstall.log";
constexpr char kOldLogPath[] = "Pelmaron\\Pluvo\\PluvoInstall.log.old";

// Every open of the log shares deletion as well, so that one writer can rename the file
// while others hold it open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The log's folders are held without sharing deletion while an entry is written: on
// Windows neither can then be renamed or removed, so the names opened below them stay
// in the folders that were checked. Traversal is what a name below them needs.
constexpr ACCESS_MASK kFolderAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Append-only access makes every write land at the current end of the file, where the
// lock keeps other threads' and processes' entries from interleaving with it even where
// appending alone is not atomic.
constexpr ACCESS_MASK kLogAccess = FILE_APPEND_DATA | FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

constexpr NTSTATUS kNameNotFound = static_cast<NTSTATUS>(0xC0000034);  // STATUS_OBJECT_NAME_NOT_FOUND
// Wine's answer for a name that went away while it was being opened (another writer
// renamed the log meanwhile) and for a link that points nowhere.
constexpr NTSTATUS kNoSuchFile = static_cast<NTSTATUS>(0xC000000F);     // STATUS_NO_SUCH_FILE
constexpr NTSTATUS kNameCollision = static_cast<NTSTATUS>(0xC0000035);  // STATUS_OBJECT_NAME_COLLISION

// A writer that finds the file renamed by another writer while it waited starts over on
// the new file; each start over means another writer switched files meanwhile, so a few
// are plenty. Past them the entry is dropped.
constexpr int kMaxAttempts = 8;

// When the switch fails (another program holds the file open without sharing deletion),
// entries are still appended, up to this many times the bound; past it they are dropped.
constexpr unsigned long long kBoundsWithoutSwitch = 2;

// The native calls: a name opened relative to a folder handle is looked up in that very
// folder, whatever happens to the path meanwhile, and the queries cost less than the
// documented ones (GetFileInformationByHandle also asks for the volume's serial number,
// which costs a hundred times more on some systems).
struct NativeCalls {
  decltype(&NtCreateFile) create;
  decltype(&NtQueryInformationFile) query;
};

const NativeCalls& Native() {
  static const NativeCalls calls = [] {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return NativeCalls{
        reinterpret_cast<decltype(&NtCreateFile)>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile"))),
        reinterpret_cast<decltype(&NtQueryInformationFile)>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationFile")))};
  }();
  return calls;
}

// Opens name in folder without following a link at name; invalid on failure, with the
// native status in status.
ScopedFileHandle OpenIn(HANDLE folder, const wchar_t* name, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, NTSTATUS& status) {
  status = static_cast<NTSTATUS>(0xC0000001);  // STATUS_UNSUCCESSFUL
  if (!Native().create) return ScopedFileHandle();
  UNICODE_STRING text;
  text.Buffer = const_cast<wchar_t*>(name);
  text.Length = text.MaximumLength = static_cast<USHORT>(wcslen(name) * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io = {};
  HANDLE handle = nullptr;
  status = Native().create(&handle, access, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                           options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return ScopedFileHandle(status >= 0 ? handle : INVALID_HANDLE_VALUE);
}

// Whether the handle (opened without following a link) is a plain folder, or a plain
// file with no other name: no reparse point (a symbolic link, a junction, a mount
// point) and, for a file, no hard link through which another file of the disk would be
// written.
bool IsPlain(HANDLE handle, bool folder) {
  if (!Native().query) return false;
  IO_STATUS_BLOCK io = {};
  FILE_BASIC_INFORMATION basic = {};
  if (Native().query(handle, &io, &basic, sizeof basic, FileBasicInformation) < 0) return false;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return false;
  if (((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return false;
  if (folder) return true;
  FILE_STANDARD_INFORMATION standard = {};
  if (Native().query(handle, &io, &standard, sizeof standard, FileStandardInformation) < 0) return false;
  return standard.NumberOfLinks == 1;
}

// Wine shows a folder that is a link (a Unix symbolic link) as one only in the
// attributes of its name, never in those of a handle; on Windows the handle's are the
// ones that count and this adds nothing.
bool NameIsLink(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The path the system resolved for an open handle (VOLUME_NAME_DOS, normalized); empty
// when it cannot tell.
std::wstring FinalPath(HANDLE handle) {
  wchar_t buffer[1024];
  const DWORD length = GetFinalPathNameByHandleW(handle, buffer, ARRAYSIZE(buffer), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= ARRAYSIZE(buffer)) return std::wstring();
  return std::wstring(buffer, length);
}

// Whether the file opened in folder is the folder's own kLogName. Wine shows a symbolic
// link to a file as the file itself (its attributes, not a reparse point), but names the
// link's target as the handle's final path, as Windows does for symbolic links,
// junctions and mount points: a file whose final path is elsewhere is not the log.
bool IsInFolder(HANDLE file, HANDLE folder) {
  const std::wstring folderPath = FinalPath(folder);
  const std::wstring filePath = FinalPath(file);
  if (folderPath.empty() || filePath.empty()) return false;
  const std::wstring expected = folderPath + L"\\" + kLogName;
  return CompareStringOrdinal(filePath.c_str(), static_cast<int>(filePath.size()), expected.c_str(),
                              static_cast<int>(expected.size()), TRUE) == CSTR_EQUAL;
}

// "Pelmaron" below the current directory and "Pluvo" in it, each opened without
// following a link and refused when it is one; both held until the entry is written.
struct LogFolder {
  ScopedFileHandle top, folder;
};

bool OpenLogFolder(LogFolder& log) {
  log.top.Reset(CreateFileW(kTopFolder, kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!log.top || !IsPlain(log.top.Get(), true) || NameIsLink(kTopFolder)) return false;
  NTSTATUS status;
  log.folder = OpenIn(log.top.Get(), kLogFolder, kFolderAccess, kFolderShare, FILE_OPEN, FILE_DIRECTORY_FILE, status);
  return log.folder && IsPlain(log.folder.Get(), true) && !NameIsLink(kLogFolderPath);
}

// The log file in its folder, created when it is missing. A link there is neither
// followed nor replaced: a name that exists but cannot be opened as a plain file loses
// the entry.
ScopedFileHandle OpenLogFile(HANDLE folder) {
  NTSTATUS status;
  ScopedFileHandle file = OpenIn(folder, kLogName, kLogAccess, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, status);
  if (!file && (status == kNameNotFound || status == kNoSuchFile)) {
    file = OpenIn(folder, kLogName, kLogAccess, kShareAll, FILE_CREATE, FILE_NON_DIRECTORY_FILE, status);
    // Another writer created it meanwhile.
    if (!file && status == kNameCollision)
      file = OpenIn(folder, kLogName, kLogAccess, kShareAll, FILE_OPEN, FILE_NON_DIRECTORY_FILE, status);
  }
  if (file && (!IsPlain(file.Get(), false) || !IsInFolder(file.Get(), folder))) file.Reset();
  return file;
}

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
bool FileIndex(HANDLE file, unsigned long long& index) {
  if (!Native().query) return false;
  IO_STATUS_BLOCK status = {};
  FILE_INTERNAL_INFORMATION internal = {};
  if (Native().query(file, &status, &internal, sizeof internal, FileInternalInformation) < 0) return false;
  index = static_cast<unsigned long long>(internal.IndexNumber.QuadPart);
  return true;
}

// Whether the log's name in folder still names file; false also when it names nothing
// (renamed, and no new log begun yet) or the file's index cannot be read.
bool IsCurrentLog(HANDLE file, HANDLE folder) {
  NTSTATUS status;
  const ScopedFileHandle current = OpenIn(folder, kLogName, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll, FILE_OPEN,
                                          FILE_NON_DIRECTORY_FILE, status);
  unsigned long long fileIndex = 0, currentIndex = 0;
  return current.IsValid() && FileIndex(file, fileIndex) && FileIndex(current.Get(), currentIndex) &&
         fileIndex == currentIndex;
}

enum class Outcome { Done, StartOver };

// One attempt: opens the file at the log's path and, under the writers' lock, either
// appends the entry or (when switching is allowed and the entry would take the file past
// its bound) renames the file to the old log's name, replacing an older one, and asks
// for a start over on the new file. Everything that decides (which file the path names,
// its size) is read under the lock, so no other writer can append or switch in between.
Outcome TryAppend(const std::string& bytes, bool mayStartOver, bool maySwitch, unsigned long long bound) {
  LogFolder folder;
  if (!OpenLogFolder(folder)) return Outcome::Done;
  const ScopedFileHandle file = OpenLogFile(folder.folder.Get());
  if (!file.IsValid()) return Outcome::Done;
  const WriterLock lock(file.Get());
  LARGE_INTEGER size;
  // Without the lock (or the file's size) nothing can be decided safely: append as a
  // writer always did, without switching.
  if (lock.Locked() && GetFileSizeEx(file.Get(), &size)) {
    if (!IsCurrentLog(file.Get(), folder.folder.Get())) return mayStartOver ? Outcome::StartOver : Outcome::Done;
    const unsigned long long after = static_cast<unsigned long long>(size.QuadPart) + bytes.size();
    // An empty file takes any entry, however long, so that every entry lands somewhere.
    // The rename goes by path: only the service does it, in a folder of the system, and
    // the held folders keep the path in them.
    if (maySwitch && size.QuadPart > 0 && after > bound) {
      if (mayStartOver && MoveFileExA(kLogPath, kOldLogPath, MOVEFILE_REPLACE_EXISTING)) return Outcome::StartOver;
      if (after > kBoundsWithoutSwitch * bound) return Outcome::Done;
    }
  }
  DWORD written = 0;
  WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  return Outcome::Done;
}

}  // namespace

void AppendToLogFile(const std::string& bytes, bool maySwitch, unsigned long maxFileBytes) {
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    if (TryAppend(bytes, attempt < kMaxAttempts, maySwitch, maxFileBytes) == Outcome::Done) return;
  }
}

}  // namespace InstallLogPlatform

namespace InstallLog {
namespace {

class FileSink : public Sink {
 public:
  void Append(const std::string& bytes) override {
    InstallLogPlatform::AppendToLogFile(bytes, IsSwitchToOldLogAllowed(), MaxFileBytes());
  }
};

class LastError : public ThreadError {
 public:
  uint32_t Get() const override { return GetLastError(); }
  void Set(uint32_t error) const override { SetLastError(error); }
};

}  // namespace

void UseLogFile() {
  static FileSink sink;
  static const LastError lastError;
  SetOutput(&SystemClock(), &sink, &lastError);
}

}  // namespace InstallLog
