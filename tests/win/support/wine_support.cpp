#include "support/wine_support.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/scoped_handle.h"

namespace test {

// getenv returns null for an unset variable, which must not reach the string constructor; unset
// and empty therefore look the same to callers.
std::string UnixEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// "/a/b" becomes "Z:\a\b". Each byte turns into one wide character, so the path should be absolute
// and ASCII.
std::wstring WindowsPathOf(const std::string& unixPath) {
  std::wstring path = L"Z:";
  for (char c : unixPath) path.push_back(c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return path;
}

std::wstring ProductExe() { return WindowsPathOf(UnixEnv("PLUVO_EXE")); }
std::wstring SourceDir() { return WindowsPathOf(UnixEnv("PLUVO_SOURCE_DIR")); }
std::wstring BuildDir() { return WindowsPathOf(UnixEnv("PLUVO_BUILD_DIR")); }

// With an empty program name, CreateProcessW finds the program from the first element of the
// command line.
ProcessResult RunProcess(const std::wstring& commandLine, const std::wstring& currentDir, DWORD timeoutMs) {
  return RunProgram(L"", commandLine, currentDir, timeoutMs);
}

std::wstring ThisProgram() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

namespace {

std::string AwaitProcess(HANDLE process, HANDLE readEnd, DWORD timeoutMs, const std::wstring& commandLine,
                         DWORD& exitCode) {
  // The output is read while the process runs and once more after it ended. The end of
  // the pipe is not waited for: a process the child started (or a system process of
  // Wine's it had started on demand) may hold the write end long after the child ended.
  std::string output;
  char buffer[4096];
  // Reading an empty pipe would block for as long as someone holds the write end, so the available
  // byte count is checked before each read.
  const auto drain = [&] {
    DWORD available = 0, got = 0;
    while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      output.append(buffer, got);
    }
  };
  // The 20 ms wait in the loop below alternates with draining. Without that, a child that fills
  // the pipe would block in its write and never end.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  DWORD wait = WAIT_TIMEOUT;
  while ((wait = WaitForSingleObject(process, 20)) == WAIT_TIMEOUT && GetTickCount64() < deadline) drain();
  if (wait != WAIT_OBJECT_0) {
    // Termination is not immediate, so a further wait of up to 5 seconds follows before the exit
    // code is read. A terminated process reports 1.
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 5000);
    ADD_FAILURE() << "timed out: " << Narrow(commandLine);
  }
  // Picks up what the child wrote between the last poll and its end.
  drain();
  GetExitCodeProcess(process, &exitCode);
  return output;
}

}  // namespace

// EXPECT_TRUE lets the function go on, so a missing file yields an empty string along with the
// recorded failure.
std::string PkiFile(const std::string& relative) {
  const std::optional<std::string> bytes = ReadFileBytes(WindowsPathOf(UnixEnv("PLUVO_TEST_PKI") + "/" + relative));
  EXPECT_TRUE(bytes.has_value()) << relative << " is missing: was the test_pki fixture run?";
  return bytes.value_or("");
}

ProcessResult RunProgram(const std::wstring& program, const std::wstring& commandLine, const std::wstring& currentDir,
                         DWORD timeoutMs, const std::wstring& errorFile) {
  ProcessResult result;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE readRaw = nullptr, writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
    return result;
  }
  ScopedKernelHandle readEnd(readRaw), writeEnd(writeRaw);
  SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0);
  ScopedFileHandle errorHandle;
  if (!errorFile.empty()) {
    errorHandle.Reset(CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!errorHandle) {
      ADD_FAILURE() << "cannot create " << Narrow(errorFile);
      return result;
    }
  }

  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd.Get();
  startup.hStdError = errorHandle ? errorHandle.Get() : writeEnd.Get();
  PROCESS_INFORMATION process = {};
  std::vector<wchar_t> mutableLine(commandLine.begin(), commandLine.end());
  mutableLine.push_back(L'\0');
  if (!CreateProcessW(program.empty() ? nullptr : program.c_str(), mutableLine.data(), nullptr, nullptr, TRUE, 0,
                      nullptr, currentDir.empty() ? nullptr : currentDir.c_str(), &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW failed for " << Narrow(commandLine) << ": " << GetLastError();
    return result;
  }
  ScopedKernelHandle processHandle(process.hProcess), threadHandle(process.hThread);
  writeEnd.Reset();  // the child holds the only write end now
  errorHandle.Reset();

  result.output = AwaitProcess(processHandle.Get(), readEnd.Get(), timeoutMs, commandLine, result.exitCode);
  return result;
}

// Only the program path is quoted here; arguments are passed on verbatim, so the caller applies
// Quote where needed.
ProcessResult RunProduct(const std::wstring& arguments, const std::wstring& currentDir) {
  std::wstring line = L"\"" + ProductExe() + L"\"";
  if (!arguments.empty()) line += L" " + arguments;
  return RunProcess(line, currentDir);
}

namespace {

const wchar_t* ViewSwitch(RegView view) { return view == RegView::Bits64 ? L" /reg:64" : L" /reg:32"; }

}  // namespace

std::wstring Quote(const std::wstring& argument) {
  // Backslashes are literal except before a quote, where each must be doubled.
  std::wstring quoted = L"\"";
  // Length of the current run of backslashes, held back until the character after it is known.
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1: the run doubled, plus one to escape the quote.
    // A single backslash and a quote thus come out as three backslashes and a quote. Before other
    // characters the run is written as it was.
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote follows, so a trailing run is doubled too: an argument ending in one
  // backslash ends in two.
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

namespace {}  // namespace

std::optional<std::string> RegQueryValue(const std::wstring& key, const std::wstring& value, RegView view) {
  const ProcessResult r = RunProcess(L"reg.exe query " + Quote(key) + L" /v " + Quote(value) + ViewSwitch(view));
  if (r.exitCode != 0) return std::nullopt;
  // A value line reads "    NAME    REG_TYPE    DATA".
  const std::string name = Narrow(value);
  size_t pos = r.output.find("    " + name + "    ");
  if (pos == std::string::npos) return std::nullopt;
  size_t typeStart = r.output.find("REG_", pos);
  size_t dataStart = r.output.find("    ", typeStart);
  size_t end = r.output.find_first_of("\r\n", typeStart);
  if (dataStart == std::string::npos || dataStart > end) return std::string();
  return r.output.substr(dataStart + 4, end - dataStart - 4);
}

void RegAddValue(const std::wstring& key, const std::wstring& value, const std::wstring& type, const std::wstring& data,
                 RegView view) {
  const ProcessResult r = RunProcess(L"reg.exe add " + Quote(key) + L" /v " + Quote(value) + L" /t " + type + L" /d " +
                                     Quote(data) + L" /f" + ViewSwitch(view));
  EXPECT_EQ(r.exitCode, 0u) << r.output;
}

// The result is ignored, so deleting a key that does not exist is no failure.
void RegDeleteKeyTree(const std::wstring& key, RegView view) {
  RunProcess(L"reg.exe delete " + Quote(key) + L" /f" + std::wstring(ViewSwitch(view)));
}

ScopedWindowsVersion::ScopedWindowsVersion(const std::wstring& name) {
  RegAddValue(L"HKCU\\Software\\Wine", L"Version", L"REG_SZ", name, RegView::Bits32);
}

ScopedWindowsVersion::~ScopedWindowsVersion() { RunProcess(L"reg.exe delete \"HKCU\\Software\\Wine\" /v Version /f"); }

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH];
  GetTempPathW(MAX_PATH, base);
  // CreateFolders accepts a folder that already exists, so freshness rests on the name: process
  // id, a counter within the process and the tick count. GetTempPathW ends its result with a
  // backslash, so the name follows directly.
  static unsigned counter = 0;
  path_ = std::wstring(base) + L"pluvo-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter) + L"-" + std::to_wstring(GetTickCount());
  EXPECT_TRUE(CreateFolders(path_)) << Narrow(path_);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

// The current directory belongs to the whole process, so other threads see the change as well.
ScopedCurrentDirectory::ScopedCurrentDirectory(const std::wstring& path) {
  wchar_t saved[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, saved);
  saved_ = saved;
  EXPECT_TRUE(SetCurrentDirectoryW(path.c_str())) << Narrow(path);
}

ScopedCurrentDirectory::~ScopedCurrentDirectory() { SetCurrentDirectoryW(saved_.c_str()); }

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const wchar_t* name) : name_(name) {
  // With no buffer the call returns the size including the terminator, so 0 means unset while an
  // empty variable gives 1.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return;
  std::wstring value(size, L'\0');
  // The second call returns the length without the terminator: "abc" gives 4 above and 3 here, and
  // the resize drops the extra character.
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  saved_ = value;
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  // A null value deletes the variable, which restores the unset state.
  SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

bool CreateFolders(const std::wstring& path) {
  for (size_t pos = path.find(L'\\', 3);; pos = path.find(L'\\', pos + 1)) {
    const std::wstring part = path.substr(0, pos);
    if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
    if (pos == std::wstring::npos) return true;
  }
}

std::optional<std::string> ReadFileBytes(const std::wstring& path) {
  ScopedFileHandle file(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) return false;
  DWORD written = 0;
  // The size is passed as 32 bits; the comparison with the full size turns a shortened write into
  // false.
  return WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

// True for folders as well as files.
bool FileExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Works depth first, because RemoveDirectoryW removes only empty folders. Errors are ignored, so a
// missing path is fine and a file still in use stays behind with its folders.
void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        // DeleteFileW refuses read-only files, so the attributes are reset first.
        SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // An open search handle can keep the folder from being removed, so it is closed before that
    // step.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

// Low byte first, so "A" becomes the bytes 41 00 in hex. No byte order mark or terminator is
// added.
std::string Utf16Le(const std::wstring& text) {
  std::string bytes;
  for (wchar_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>((c >> 8) & 0xFF));
  }
  return bytes;
}

std::wstring Widen(const std::string& utf8) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (utf8.empty()) return {};
  // The first call only measures and the second fills. Because the length is explicit, n counts no
  // terminator and embedded zero characters survive.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), n, nullptr, nullptr);
  return narrow;
}

std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  ScopedFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search.Get(), &found));
  // The listing order depends on the file system; sorting lets tests compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Returns nothing because ASSERT_TRUE needs a void function. A failure in a subfolder ends only
// that nested call, and the outer loop goes on with the next entry.
void CollectFiles(const std::wstring& folder, const std::string& relative,
                  std::vector<std::pair<std::string, std::string>>& files) {
  WIN32_FIND_DATAW found;
  ScopedFindHandle search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  ASSERT_TRUE(search) << Narrow(folder);
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string path = relative + "/" + Narrow(name);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      CollectFiles(folder + L"\\" + name, path, files);
    } else {
      // A file that cannot be read is still listed, with empty bytes.
      files.emplace_back(path, ReadFileBytes(folder + L"\\" + name).value_or(""));
    }
  } while (FindNextFileW(search.Get(), &found));
}

}  // namespace test
