#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"

// The registry calls the program makes, forwarding to advapi32 by default. Operations
// take one as their last parameter so that a test can make exactly one call fail with a
// chosen error while the others run against the real registry.
struct RegistryApi {
  decltype(&::RegOpenKeyExW) openKey = ::RegOpenKeyExW;
  decltype(&::RegCreateKeyExW) createKey = ::RegCreateKeyExW;
  decltype(&::RegQueryValueExW) queryValue = ::RegQueryValueExW;
  decltype(&::RegSetValueExW) setValue = ::RegSetValueExW;
  decltype(&::RegDeleteValueW) deleteValue = ::RegDeleteValueW;
};

// The facade with every slot on the real call.
const RegistryApi& RealRegistryApi();

namespace Registry {

// Reads a value of any registry type as text into buffer (capacity UTF-16 units with
// the terminator). On success the text is terminated within the buffer, even when the
// stored data carries no terminator. False, buffer untouched, when the value is missing
// or unreadable or its text does not fit with a terminator.
bool ReadString(HKEY key, const wchar_t* name, wchar_t* buffer, size_t capacity, const RegistryApi& api);

// Reads up to capacity bytes of a value of any type into a zeroed buffer; size receives
// the stored length. False when the value is missing, unreadable or longer than capacity.
bool ReadBytes(HKEY key, const wchar_t* name, void* buffer, DWORD capacity, DWORD& size, const RegistryApi& api);

}  // namespace Registry
