#pragma once

// A UTF-8 conversion for tests of the platform-free code: the platform's result for
// well-formed text, U+FFFD for each malformed byte. It never fails.
#include <cstdint>
#include <string>

inline bool TestWideFromUtf8(const std::string& utf8, std::wstring& wide, uint32_t& /*error*/) {
  std::wstring converted;
  const auto* bytes = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t size = utf8.size();
  for (size_t i = 0; i < size;) {
    const unsigned char lead = bytes[i];
    size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
    uint32_t code = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    bool valid = extra < 4 && i + extra < size;
    for (size_t k = 1; valid && k <= extra; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) valid = false;
      code = (code << 6) | (bytes[i + k] & 0x3F);
    }
    if (!valid) {
      converted.push_back(static_cast<wchar_t>(0xFFFD));
      ++i;
      continue;
    }
    converted.push_back(static_cast<wchar_t>(code));
    i += extra + 1;
  }
  wide = std::move(converted);
  return true;
}
