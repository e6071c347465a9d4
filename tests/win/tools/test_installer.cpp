// The installer the test packages carry. Started, it appends what it saw to
// "installer-runs.txt" next to itself, one UTF-8 line per field:
//   ran
//   command line: <its command line, as GetCommandLineW gives it>
//   current directory: <its current directory>
//   version: <TEST_INSTALLER_VERSION>        (only a variant built with a version resource)
// and exits with 3, so that a test can tell the launch's result from the installer's, and
// which of the programs ran.
#include <windows.h>

#include <string>

// The version line is part of the last literal, so that a variant is no larger than
// its version resource makes it.
#define TEST_INSTALLER_TEXT(...) #__VA_ARGS__
#define TEST_INSTALLER_STRING(...) TEST_INSTALLER_TEXT(__VA_ARGS__)
#ifdef TEST_INSTALLER_VERSION
#define TEST_INSTALLER_VERSION_LINE "version: " TEST_INSTALLER_STRING(TEST_INSTALLER_VERSION) "\r\n"
#else
#define TEST_INSTALLER_VERSION_LINE ""
#endif

namespace {

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

}  // namespace

int wmain() {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring record = self;
  record = record.substr(0, record.rfind(L'\\') + 1) + L"installer-runs.txt";
  wchar_t current[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, current);

  const std::string lines = "ran\r\ncommand line: " + Utf8(GetCommandLineW()) +
                            "\r\ncurrent directory: " + Utf8(current) + "\r\n" TEST_INSTALLER_VERSION_LINE;
  HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 2;
  DWORD written = 0;
  WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
  CloseHandle(file);
  return 3;
}
