/*
 * Ties the settings to Windows: the domain is converted by the platform, and loading applies the
 * configuration file and then the registry's policy to the shared record.
 */
#include "config/service_settings.h"

#include <climits>

#include "config/auto_update_mode.h"
#include "platform/registry_port.h"
#include "platform/win.h"

bool WideFromUtf8(const std::string& utf8, std::wstring& wide, uint32_t& error) {
  if (utf8.size() > static_cast<size_t>(INT_MAX)) {
    error = ERROR_INVALID_PARAMETER;
    return false;
  }
  const int inLength = static_cast<int>(utf8.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, nullptr, 0);
  // An empty utf8 also fails here, since the call rejects a length of 0.
  if (length <= 0) {
    error = GetLastError();
    return false;
  }
  std::wstring converted(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, utf8.data(), inLength, &converted[0], length) != length) {
    error = GetLastError();
    return false;
  }
  // Moved only after both calls succeed, which keeps wide unchanged on failure.
  wide = std::move(converted);
  return true;
}

bool LoadServiceSettings() {
  std::unique_ptr<AdminConfig> config = ReadSystemAdminConfig(0, 0);
  if (!config) return false;
  ApplyServiceSettings(*config, Settings(), WideFromUtf8);
  ApplyGroupPolicy(GroupPolicy::Read(SystemRegistry()), Settings());
  return true;
}
