// Reads arbitrary bytes as a target version prefix of the administrator's policy: what is
// accepted prints back exactly as written, has 1 to 4 components, and matches the version
// made of its own components (and none that differs in one of them).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/group_policy.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Pairs of bytes as UTF-16 units, as the registry stores the text.
  std::wstring text;
  for (size_t i = 0; i + 1 < size; i += 2) text.push_back(static_cast<wchar_t>(data[i] | data[i + 1] << 8));
  const std::optional<VersionPrefix> prefix = VersionPrefix::Parse(text);
  if (!prefix) return 0;
  Check(prefix->Text() == text);
  Check(prefix->Count() >= 1 && prefix->Count() <= VersionPrefix::kMaxComponents);
  uint32_t version[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < prefix->Count(); ++i) version[i] = prefix->Component(i);
  Check(prefix->Matches(version[0], version[1], version[2], version[3]));
  for (size_t i = 0; i < prefix->Count(); ++i) {
    uint32_t other[4] = {version[0], version[1], version[2], version[3]};
    other[i] += 1;
    Check(!prefix->Matches(other[0], other[1], other[2], other[3]));
  }
  Check(VersionPrefix::Parse(prefix->Text()) == prefix);
  return 0;
}
