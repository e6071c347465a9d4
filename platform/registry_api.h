#pragma once

#include "platform/registry_port.h"
#include "platform/win.h"

// The registry calls the program makes, forwarding to advapi32 by default. A test
// builds a WindowsRegistry over a facade with one slot replaced, so that exactly one call
// fails with a chosen error while the others run against the real registry.
struct RegistryApi {
  decltype(&::RegOpenKeyExW) openKey = ::RegOpenKeyExW;
  decltype(&::RegCreateKeyExW) createKey = ::RegCreateKeyExW;
  decltype(&::RegQueryValueExW) queryValue = ::RegQueryValueExW;
  decltype(&::RegSetValueExW) setValue = ::RegSetValueExW;
  decltype(&::RegDeleteValueW) deleteValue = ::RegDeleteValueW;
};

// The facade with every slot on the real call.
const RegistryApi& RealRegistryApi();

// RegistryPort over advapi32: Read opens with KEY_READ, SetValue with KEY_SET_VALUE,
// Bits64 adds KEY_WOW64_64KEY. The facade is copied; keys are closed with the real
// RegCloseKey.
class WindowsRegistry : public RegistryPort {
 public:
  explicit WindowsRegistry(const RegistryApi& api = RealRegistryApi()) : api_(api) {}
  uint32_t OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                   std::unique_ptr<RegistryKey>& key) const override;
  uint32_t CreateKey(const wchar_t* path, RegistryView view, std::unique_ptr<RegistryKey>& key) const override;

 private:
  RegistryApi api_;
};
