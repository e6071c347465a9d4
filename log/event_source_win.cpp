/*
 * Creates, updates and deletes the registry key that describes an event source. Register and
 * Remove build the same path with KeyPath and both ask for the 64-bit view, so one finds what the
 * other wrote. Each failed step goes through Fail, which logs its own code.
 */
#include "log/event_source.h"

#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "platform/win.h"

namespace EventSource {

namespace {

// Registry calls return their error instead of setting the thread's last error, so the status
// itself is logged.
bool Fail(int code, LSTATUS status) {
  InstallLog::CodeAndError(LogLevel::Error, code, static_cast<uint32_t>(status));
  return false;
}

}  // namespace

std::wstring KeyPath(const std::wstring& sourceName) { return std::wstring(kApplicationLogKey) + L"\\" + sourceName; }

bool Register(const std::wstring& sourceName, const std::wstring& messageFile) {
  ScopedRegKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, KeyPath(sourceName).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.Receive(), nullptr);
  if (status != ERROR_SUCCESS) return Fail(Log::kKeyNotCreated, status);
  // The stored size counts the terminating null: a path of 10 characters gives (10 + 1) * 2 = 22
  // bytes.
  const DWORD fileBytes = static_cast<DWORD>((messageFile.size() + 1) * sizeof(wchar_t));
  status = RegSetValueExW(key.Get(), kMessageFileValue, 0, REG_EXPAND_SZ,
                          reinterpret_cast<const BYTE*>(messageFile.c_str()), fileBytes);
  if (status != ERROR_SUCCESS) return Fail(Log::kMessageFileNotSet, status);
  const DWORD types = kTypesSupported;
  status = RegSetValueExW(key.Get(), kTypesSupportedValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types),
                          sizeof(types));
  if (status != ERROR_SUCCESS) return Fail(Log::kTypesNotSet, status);
  return true;
}

bool Remove(const std::wstring& sourceName) {
  // The key holds values only, so deleting it needs no walk of subkeys.
  const LSTATUS status = RegDeleteKeyExW(HKEY_LOCAL_MACHINE, KeyPath(sourceName).c_str(), KEY_WOW64_64KEY, 0);
  // A missing key counts as removed, so a repeated removal succeeds.
  if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return true;
  return Fail(Log::kNotRemoved, status);
}

}  // namespace EventSource
