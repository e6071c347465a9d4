#include <cwchar>
#include <new>
#include <string>

#include "platform/scoped_handle.h"
#include "platform/system_calls.h"
#include "platform/win.h"
#include "sasm/file_manager.h"
#include <shellapi.h>
#include <shlobj.h>

namespace SASM {

namespace {

// Paths are refused rather than altered when they are not valid UTF-8: a path with
// replaced bytes would name another file.
bool ToWide(const char* utf8, std::wstring& wide) {
  wide.clear();
  if (!*utf8) return true;
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, nullptr, 0);
  if (length <= 0) return false;
  wide.resize(static_cast<size_t>(length));
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, &wide[0], length) != length) return false;
  wide.resize(static_cast<size_t>(length) - 1);
  return true;
}

bool ToUtf8(const wchar_t* wide, std::string& utf8) {
  utf8.clear();
  if (!*wide) return true;
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return false;
  utf8.resize(static_cast<size_t>(length));
  if (WideCharToMultiByte(CP_UTF8, 0, wide, -1, &utf8[0], length, nullptr, nullptr) != length) return false;
  utf8.resize(static_cast<size_t>(length) - 1);
  return true;
}

bool IsDotEntry(const wchar_t* name) { return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0; }

bool IsFolderLink(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

uint64_t FileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// One folder of DeleteFilesByAge. emptied tells whether nothing was kept and nothing
// failed below folder.
bool CleanFolder(const std::wstring& folder, uint64_t minAge, uint64_t maxAge, bool& emptied) {
  emptied = false;
  SYSTEMTIME systemTime;
  GetSystemTime(&systemTime);
  FILETIME nowTime;
  if (!SystemTimeToFileTime(&systemTime, &nowTime)) return false;
  const uint64_t now = FileTimeValue(nowTime);

  WIN32_FIND_DATAW entry;
  ScopedFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
  if (!find) return false;
  bool keptSomething = false;
  do {
    if (IsDotEntry(entry.cFileName)) continue;
    const std::wstring child = folder + L"\\" + entry.cFileName;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A folder link could lead out of the tree: it is kept, never entered.
      bool childEmptied = false;
      if (IsFolderLink(entry) || !CleanFolder(child, minAge, maxAge, childEmptied) || !childEmptied ||
          !RemoveDirectoryW(child.c_str()))
        keptSomething = true;
      continue;
    }
    if (!IsInAgeWindow(now, FileTimeValue(entry.ftLastWriteTime), minAge, maxAge) || !DeleteFileW(child.c_str()))
      keptSomething = true;
  } while (FindNextFileW(find.Get(), &entry));
  emptied = !keptSomething;
  return true;
}

uint64_t SizeOf(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return 0;  // a link may loop back
    WIN32_FIND_DATAW entry;
    ScopedFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &entry));
    if (!find) return 0;
    uint64_t total = 0;
    do {
      if (!IsDotEntry(entry.cFileName)) total += SizeOf(path + L"\\" + entry.cFileName);
    } while (FindNextFileW(find.Get(), &entry));
    return total;
  }
  ScopedFileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size;
  if (!file || !GetFileSizeEx(file.Get(), &size)) return 0;
  return static_cast<uint64_t>(size.QuadPart);
}

// Creates path, and its missing parents first when it cannot be created at once.
void EnsureFolder(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return;
  const size_t cut = path.rfind(L'\\');
  if (cut == std::wstring::npos || cut == 0) return;
  EnsureFolder(path.substr(0, cut));
  CreateDirectoryW(path.c_str(), nullptr);
}

// folder joined with suffix, stored in cache when it fits in MAX_PATH and converts to
// UTF-8. A joined path that does not fit is not cut short: it is not computed.
void StoreJoined(String& cache, const wchar_t (&folder)[MAX_PATH], const wchar_t* suffix) {
  const size_t folderLength = wcsnlen(folder, MAX_PATH);
  if (folderLength == MAX_PATH || folderLength + std::wcslen(suffix) >= MAX_PATH) return;
  std::wstring path(folder, folderLength);
  path += suffix;
  std::string utf8;
  if (ToUtf8(path.c_str(), utf8)) cache = String(utf8.c_str());
}

// A folder of the shell joined with a suffix, stored in cache once it has been
// computed; while it cannot be, cache stays empty and the next call tries again.
const String& CachedFolder(String& cache, int folderId, const wchar_t* suffix, bool shellFoldersFallback) {
  if (!cache.Empty()) return cache;
  try {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(Loaded::SHGetFolderPathW(nullptr, folderId, nullptr, SHGFP_TYPE_CURRENT, folder))) {
      folder[0] = L'\0';
      if (shellFoldersFallback && !ReadAppDataFromShellFolders(folder)) folder[0] = L'\0';
    }
    StoreJoined(cache, folder, suffix);
  } catch (const std::bad_alloc&) {
  }
  return cache;
}

// The same below the system folder, asked of kernel32 (GetSystemDirectoryW names the
// folder the shell calls CSIDL_SYSTEM), so that finding pps.cfg loads no shell library.
const String& CachedSystemFolder(String& cache, const wchar_t* suffix) {
  if (!cache.Empty()) return cache;
  try {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) folder[0] = L'\0';
    StoreJoined(cache, folder, suffix);
  } catch (const std::bad_alloc&) {
  }
  return cache;
}

}  // namespace

bool ReadAppDataFromShellFolders(wchar_t (&folder)[260]) {
  folder[0] = L'\0';
  ScopedRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0,
                    KEY_QUERY_VALUE, key.Receive()) != ERROR_SUCCESS)
    return false;
  char value[MAX_PATH + 1] = {};
  DWORD size = MAX_PATH;
  DWORD type = 0;
  if (RegQueryValueExA(key.Get(), "AppData", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return false;
  value[size < MAX_PATH ? size : MAX_PATH] = '\0';  // the stored text need not end in NUL
  const int length = MultiByteToWideChar(CP_ACP, 0, value, -1, folder, MAX_PATH);
  if (length <= 1) {
    folder[0] = L'\0';
    return false;
  }
  wchar_t& last = folder[length - 2];
  if (last == L'\\' || last == L'/') last = L'\0';
  return true;
}

bool WindowsFileManager::DeletePath(const String& path) {
  try {
    std::wstring list;
    if (!ToWide(path.Text(), list)) return false;
    list.push_back(L'\0');  // the shell's list form ends in two NULs
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    const int result = Loaded::SHFileOperationW(&operation);
    // 2, 124 and 1026 are what the shell reports for a path that is not there.
    return result == 0 || result == 2 || result == 124 || result == 1026;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool WindowsFileManager::DeleteFilesByAge(const String& folder, uint64_t minAgeSeconds, uint64_t maxAgeSeconds) {
  try {
    std::wstring wide;
    if (!ToWide(folder.Text(), wide)) return false;
    bool emptied = false;
    if (!CleanFolder(wide, SecondsTo100ns(minAgeSeconds), SecondsTo100ns(maxAgeSeconds), emptied)) return false;
    return !emptied || RemoveDirectoryW(wide.c_str());
  } catch (const std::bad_alloc&) {
    return false;
  }
}

uint64_t WindowsFileManager::GetSize(const String& path) {
  try {
    std::wstring wide;
    if (!ToWide(path.Text(), wide)) return 0;
    return SizeOf(wide);
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

bool WindowsFileManager::CreateFolder(const String& parent, const String& name) {
  try {
    std::wstring parentWide, nameWide;
    if (!ToWide(parent.Text(), parentWide) || !ToWide(name.Text(), nameWide)) return false;
    EnsureFolder(parentWide);
    const std::wstring path = parentWide + L"\\" + nameWide;
    return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The caches are never destroyed, so the references handed out stay valid until the
// process ends, also during the destruction of other static objects.
const String& WindowsFileManager::PathSeparator() {
  static String* separator = new String;
  *separator = String("\\");
  return *separator;
}

const String& WindowsFileManager::AssetCachePath() {
  static String* cache = new String;
  return CachedFolder(*cache, CSIDL_APPDATA, L"\\Velmo\\Pluvo Player\\AssetCache", false);
}

const String& WindowsFileManager::CachePath() {
  static String* cache = new String;
  return CachedFolder(*cache, CSIDL_APPDATA, L"\\Velmo\\Pluvo Player\\VPCache", false);
}

const String& WindowsFileManager::UserDataPath() {
  static String* cache = new String;
  return CachedFolder(*cache, CSIDL_APPDATA | CSIDL_FLAG_CREATE, L"\\Pelmarondi\\Pluvo Player", true);
}

const String& WindowsFileManager::PrivateDataPath() {
  static String* cache = new String;
  return CachedFolder(*cache, CSIDL_APPDATA, L"\\Velmo\\Pluvo Player\\VPSPrivateData2", false);
}

const String& WindowsFileManager::AdminConfigPath() {
  static String* cache = new String;
  return CachedSystemFolder(*cache, L"\\Pelmaron\\Pluvo\\pps.cfg");
}

StringVector* WindowsFileManager::ListFolder(const String& folder) {
  StringVector* names = nullptr;
  try {
    names = new StringVector;
    std::wstring wide;
    if (!ToWide(folder.Text(), wide)) return names;
    WIN32_FIND_DATAW entry;
    ScopedFindHandle find(FindFirstFileW((wide + L"\\*").c_str(), &entry));
    if (!find) return names;
    std::string utf8;
    do {
      // By name, not by position: a drive's root lists no "." and "..".
      if (IsDotEntry(entry.cFileName) || !ToUtf8(entry.cFileName, utf8)) continue;
      if (!names->Append(String(utf8.c_str()))) throw std::bad_alloc();
    } while (FindNextFileW(find.Get(), &entry));
    names->SortByName();
    return names;
  } catch (const std::bad_alloc&) {
    delete names;
    return nullptr;
  }
}

}  // namespace SASM
