#include "platform/registry_api.h"

#include <cstring>
#include <vector>

const RegistryApi& RealRegistryApi() {
  static const RegistryApi api;
  return api;
}

namespace Registry {

bool ReadString(HKEY key, const wchar_t* name, wchar_t* buffer, size_t capacity, const RegistryApi& api) {
  if (capacity == 0) return false;
  // Read into scratch space so that a value that turns out not to fit leaves the
  // caller's buffer as it was. The registry does not promise a terminator.
  std::vector<wchar_t> scratch(capacity, L'\0');
  DWORD size = static_cast<DWORD>(capacity * sizeof(wchar_t));
  if (api.queryValue(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(scratch.data()), &size) != ERROR_SUCCESS)
    return false;
  const size_t units = size / sizeof(wchar_t);
  size_t length = 0;
  while (length < units && scratch[length] != L'\0') ++length;
  if (length >= capacity) return false;  // filled the buffer without a terminator
  scratch[length] = L'\0';
  std::memcpy(buffer, scratch.data(), (length + 1) * sizeof(wchar_t));
  return true;
}

bool ReadBytes(HKEY key, const wchar_t* name, void* buffer, DWORD capacity, DWORD& size, const RegistryApi& api) {
  std::memset(buffer, 0, capacity);
  size = capacity;
  return api.queryValue(key, name, nullptr, nullptr, static_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS;
}

}  // namespace Registry
