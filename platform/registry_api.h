#pragma once

#include "platform/registry_port.h"
#include "platform/win.h"

// The registry calls the program makes, each forwarding to advapi32. A test derives
// from it and overrides one member, so that exactly that call fails with a chosen error
// while the others run against the real registry; what the test counts or decides is kept
// in members of its own.
class RegistryApi {
 public:
  virtual ~RegistryApi() = default;
  virtual LSTATUS OpenKey(HKEY root, const wchar_t* path, DWORD options, REGSAM rights, HKEY* key) const;
  virtual LSTATUS CreateKey(HKEY root, const wchar_t* path, DWORD reserved, wchar_t* keyClass, DWORD options,
                            REGSAM rights, const SECURITY_ATTRIBUTES* security, HKEY* key, DWORD* disposition) const;
  virtual LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                             DWORD* size) const;
  virtual LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD size) const;
  virtual LSTATUS DeleteValue(HKEY key, const wchar_t* name) const;
};

// The facade of the real calls.
const RegistryApi& RealRegistryApi();

// RegistryPort over advapi32: Read opens with KEY_READ, SetValue with KEY_SET_VALUE,
// Bits64 adds KEY_WOW64_64KEY. The facade is referred to, not copied: it must outlive the
// port and every key the port opened. Keys are closed with the real RegCloseKey.
class WindowsRegistry : public RegistryPort {
 public:
  explicit WindowsRegistry(const RegistryApi& api = RealRegistryApi()) : api_(api) {}
  uint32_t OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                   std::unique_ptr<RegistryKey>& key) const override;
  uint32_t CreateKey(const wchar_t* path, RegistryView view, std::unique_ptr<RegistryKey>& key) const override;

 private:
  const RegistryApi& api_;
};
