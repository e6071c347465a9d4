// The installer of the demo's package (scripts/demo.sh): a Plugin installer that really
// installs, as far as the update service can tell. Started as the service starts an
// installer ("-install -iv 9" for the full installer, "-install -iv 11" for a patch), it
// writes its version as the "Version" value of the Plugin player's registry entry
// (HKLM\Software\Pelmarondi\PluvoPlayerPlugin, the 32-bit view the service reads), then
// appends what it saw and did to "installer-runs.txt" next to itself, one UTF-8 line per
// field:
//   ran
//   command line: <its command line, as GetCommandLineW gives it>
//   wrote Version: <the version>           (or "wrote nothing: <why>")
// Exit code 0 when the version was written, 1 for another command line, 2 when the
// registry refused the write.
#include <windows.h>

#include <string>

#ifndef PLUVO_DEMO_PLAYER_VERSION
#error "PLUVO_DEMO_PLAYER_VERSION (the version this installer installs) must be defined"
#endif

namespace {

constexpr const wchar_t* kPlayerKey = L"Software\\Pelmarondi\\PluvoPlayerPlugin";
constexpr const wchar_t* kVersion = L"" PLUVO_DEMO_PLAYER_VERSION;

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

void Record(const std::string& lines) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring record = self;
  record = record.substr(0, record.rfind(L'\\') + 1) + L"installer-runs.txt";
  HANDLE file = CreateFileW(record.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::string lines = "ran\r\ncommand line: " + Utf8(GetCommandLineW()) + "\r\n";
  const bool install = argc == 4 && std::wstring(argv[1]) == L"-install" && std::wstring(argv[2]) == L"-iv" &&
                       (std::wstring(argv[3]) == L"9" || std::wstring(argv[3]) == L"11");
  if (!install) {
    Record(lines + "wrote nothing: expected -install -iv 9 or -install -iv 11\r\n");
    return 1;
  }
  HKEY key = nullptr;
  LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPlayerKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr,
                                &key, nullptr);
  if (status == ERROR_SUCCESS) {
    const DWORD bytes = static_cast<DWORD>((wcslen(kVersion) + 1) * sizeof(wchar_t));
    status = RegSetValueExW(key, L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(kVersion), bytes);
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    Record(lines + "wrote nothing: the registry refused (error " + std::to_string(status) + ")\r\n");
    return 2;
  }
  Record(lines + "wrote Version: " + Utf8(kVersion) + "\r\n");
  return 0;
}
