#pragma once

// Helpers for the Windows tests that run under Wine, each program in a prefix of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/win.h"

namespace test {

// A Unix path of the build machine as Wine sees it (drive Z: is the root).
std::wstring WindowsPathOf(const std::string& unixPath);
// Environment values the test runner sets, as Windows paths.
std::wstring ProductExe();  // the built PluvoPlayerUpdateService.exe
std::wstring SourceDir();   // the project's source folder
std::wstring BuildDir();    // the build folder
std::string UnixEnv(const char* name);
// The bytes of a file of the test PKI (PLUVO_TEST_PKI, made by the test_pki fixture) by its
// path below it; empty, failing the test, when it is missing.
std::string PkiFile(const std::string& relative);

struct ProcessResult {
  DWORD exitCode = 0;  // the full 32-bit exit code
  std::string output;  // standard output and standard error together
};
// Runs a command line to its end (bounded by timeoutMs) in currentDir (the caller's
// when empty). A process still running at the timeout is terminated and fails the test.
ProcessResult RunProcess(const std::wstring& commandLine, const std::wstring& currentDir = L"",
                         DWORD timeoutMs = 120000);
// The same with an explicit program, so that the command line's first element (the
// program's argv[0]) can be anything. With errorFile, standard error goes into that file
// (created or replaced) instead, and output holds standard output alone.
ProcessResult RunProgram(const std::wstring& program, const std::wstring& commandLine,
                         const std::wstring& currentDir = L"", DWORD timeoutMs = 120000,
                         const std::wstring& errorFile = L"");
// The path of the running test program.
std::wstring ThisProgram();
// "PluvoPlayerUpdateService.exe ARGS" in currentDir.
ProcessResult RunProduct(const std::wstring& arguments, const std::wstring& currentDir = L"");

// One command-line argument in quotes, escaped so that the program's argv sees it
// unchanged (a trailing backslash no longer swallows the closing quote).
std::wstring Quote(const std::wstring& argument);

enum class RegView { Bits32, Bits64 };
// The data of one value as reg.exe prints it (the independent oracle), or nothing
// when reg.exe reports the value missing. key is like L"HKLM\\SOFTWARE\\...".
std::optional<std::string> RegQueryValue(const std::wstring& key, const std::wstring& value, RegView view);
// reg.exe add with /f; type like L"REG_DWORD".
void RegAddValue(const std::wstring& key, const std::wstring& value, const std::wstring& type, const std::wstring& data,
                 RegView view);
void RegDeleteKeyTree(const std::wstring& key, RegView view);

// Makes Wine report another Windows version ("winxp", "vista", "win7", "win8", ...)
// to the processes started while it lives; the default comes back afterwards.
class ScopedWindowsVersion {
 public:
  explicit ScopedWindowsVersion(const std::wstring& wineVersionName);
  ~ScopedWindowsVersion();
  ScopedWindowsVersion(const ScopedWindowsVersion&) = delete;
  ScopedWindowsVersion& operator=(const ScopedWindowsVersion&) = delete;
};

// A fresh folder below the temporary folder, removed with its content at the end.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

 private:
  std::wstring path_;
};

// Sets the process's current directory for the scope.
class ScopedCurrentDirectory {
 public:
  explicit ScopedCurrentDirectory(const std::wstring& path);
  ~ScopedCurrentDirectory();

 private:
  std::wstring saved_;
};

// Keeps an environment variable of this process as it was (set or not) and restores it
// at the end of the scope; the test changes it at will in between.
class ScopedEnvironmentVariable {
 public:
  explicit ScopedEnvironmentVariable(const wchar_t* name);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

bool CreateFolders(const std::wstring& path);  // with missing parents
std::optional<std::string> ReadFileBytes(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);
void RemoveTree(const std::wstring& path);
// The names in folder (without "." and ".."), sorted; empty when it cannot be listed.
std::vector<std::wstring> FolderEntries(const std::wstring& folder);
// Every file below folder with its bytes, appended to files by its path relative to
// folder with forward slashes, each starting with relative + "/"; in the order the
// folder lists them. Fails the test when a folder cannot be listed.
void CollectFiles(const std::wstring& folder, const std::string& relative,
                  std::vector<std::pair<std::string, std::string>>& files);

// The UTF-16LE bytes of an ASCII/wide text, for comparing with log file contents.
std::string Utf16Le(const std::wstring& text);
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

}  // namespace test
