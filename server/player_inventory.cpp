#include "server/player_inventory.h"

namespace PlayerInventory {
namespace {

bool IsWideSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// wcstoul in base 10 on one field: white space, a sign, digits up to the first other
// character. A negative number wraps as unsigned; beyond 32 bits the result is the
// largest value, as the runtime's wcstoul reports it.
uint32_t FieldNumber(const std::wstring& text, size_t begin, size_t end) {
  size_t p = begin;
  while (p < end && IsWideSpace(text[p])) ++p;
  bool negative = false;
  if (p < end && (text[p] == L'+' || text[p] == L'-')) negative = text[p++] == L'-';
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; p < end && text[p] >= L'0' && text[p] <= L'9'; ++p) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(text[p] - L'0');
    if (magnitude > UINT32_MAX) {
      overflow = true;
      magnitude = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  const uint32_t value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

}  // namespace

PlayerVersion VersionFromRegistryText(const std::wstring& text) {
  uint32_t fields[4] = {0, 0, 0, 0};
  size_t begin = 0;
  for (int index = 0;; ++index) {
    if (index == 4) return PlayerVersion();  // a fifth field: not a version
    const size_t dot = text.find(L'.', begin);
    const size_t end = dot == std::wstring::npos ? text.size() : dot;
    fields[index] = FieldNumber(text, begin, end);
    if (dot == std::wstring::npos) break;
    begin = dot + 1;
  }
  PlayerVersion version;
  version.major = fields[0];
  version.minor = fields[1];
  version.buildMajor = fields[2];
  version.buildMinor = fields[3];
  return version;
}

}  // namespace PlayerInventory
