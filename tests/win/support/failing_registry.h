#pragma once

#include "platform/registry_api.h"
#include "support/fail_nth.h"

namespace test {

// The registry's calls, to name the one a FailingRegistryApi fails.
enum class RegistryCall { OpenKey, CreateKey, QueryValue, SetValue, DeleteValue };

// The real registry calls, but the one named returns the error of its NthCall on the
// calls that fail.
class FailingRegistryApi : public RegistryApi {
 public:
  FailingRegistryApi(RegistryCall call, int nth, DWORD error, Repeat repeat = Repeat::Once)
      : call_(call), nth_(nth, error, repeat) {}

  LSTATUS OpenKey(HKEY root, const wchar_t* path, DWORD options, REGSAM rights, HKEY* key) const override {
    return Pass(RegistryCall::OpenKey, [&] { return RegistryApi::OpenKey(root, path, options, rights, key); });
  }
  LSTATUS CreateKey(HKEY root, const wchar_t* path, DWORD reserved, wchar_t* keyClass, DWORD options, REGSAM rights,
                    const SECURITY_ATTRIBUTES* security, HKEY* key, DWORD* disposition) const override {
    return Pass(RegistryCall::CreateKey, [&] {
      return RegistryApi::CreateKey(root, path, reserved, keyClass, options, rights, security, key, disposition);
    });
  }
  LSTATUS QueryValue(HKEY key, const wchar_t* name, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* size) const override {
    return Pass(RegistryCall::QueryValue,
                [&] { return RegistryApi::QueryValue(key, name, reserved, type, data, size); });
  }
  LSTATUS SetValue(HKEY key, const wchar_t* name, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD size) const override {
    return Pass(RegistryCall::SetValue, [&] { return RegistryApi::SetValue(key, name, reserved, type, data, size); });
  }
  LSTATUS DeleteValue(HKEY key, const wchar_t* name) const override {
    return Pass(RegistryCall::DeleteValue, [&] { return RegistryApi::DeleteValue(key, name); });
  }

  // The calls of the named one so far.
  int Calls() const { return nth_.Calls(); }

 private:
  template <typename Real>
  LSTATUS Pass(RegistryCall call, Real real) const {
    return call == call_ ? nth_.ReturnError(real) : real();
  }

  RegistryCall call_;
  NthCall nth_;
};

}  // namespace test
