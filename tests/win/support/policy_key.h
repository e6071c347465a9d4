#pragma once
// The Group Policy key of the service as an administrator's tool writes it: in the 64-bit
// view, with reg.exe. Removed when the object is made and again however the test ends,
// so that no test sees another's policy.
#include <string>

#include "config/group_policy.h"
#include "support/wine_support.h"

namespace test {

class PolicyKey {
 public:
  static inline const std::wstring kKey = std::wstring(L"HKLM\\") + GroupPolicy::kKeyPath;
  PolicyKey() { RegDeleteKeyTree(kKey, RegView::Bits64); }
  ~PolicyKey() { RegDeleteKeyTree(kKey, RegView::Bits64); }
  PolicyKey(const PolicyKey&) = delete;
  PolicyKey& operator=(const PolicyKey&) = delete;

  // reg.exe add of one value (type like L"REG_DWORD") into the key, made when missing.
  void Add(const std::wstring& value, const std::wstring& type, const std::wstring& data) const {
    RegAddValue(kKey, value, type, data, RegView::Bits64);
  }
};

}  // namespace test
