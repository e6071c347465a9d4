#include "platform/registry_port.h"

#include <cstring>
#include <vector>

namespace Registry {

bool ReadString(RegistryKey& key, const wchar_t* name, wchar_t* buffer, size_t capacity) {
  if (capacity == 0 || capacity > UINT32_MAX / sizeof(wchar_t)) return false;
  // Read into scratch space so that a value that turns out not to fit leaves the
  // caller's buffer as it was. The registry does not promise a terminator.
  std::vector<wchar_t> scratch(capacity, L'\0');
  uint32_t size = static_cast<uint32_t>(capacity * sizeof(wchar_t));
  if (key.QueryValue(name, scratch.data(), size) != 0) return false;
  const size_t units = size / sizeof(wchar_t);
  size_t length = 0;
  while (length < units && length < capacity && scratch[length] != L'\0') ++length;
  if (length >= capacity) return false;  // filled the buffer without a terminator
  scratch[length] = L'\0';
  std::memcpy(buffer, scratch.data(), (length + 1) * sizeof(wchar_t));
  return true;
}

bool ReadBytes(RegistryKey& key, const wchar_t* name, void* buffer, uint32_t capacity, uint32_t& size) {
  std::memset(buffer, 0, capacity);
  size = capacity;
  return key.QueryValue(name, buffer, size) == 0;
}

}  // namespace Registry
