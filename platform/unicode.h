#pragma once

#include <string>
#include <string_view>

// UTF-8 and UTF-16 for every program, platform-free. A std::wstring holds UTF-16 code
// units (Windows' wchar_t; where wchar_t is wider, each element still one unit or, from
// the host's own text, one code point).
namespace Unicode {

// Strict UTF-8 to UTF-16: no overlong forms, no surrogate code points, nothing above
// U+10FFFF, no truncated sequences. False on any of those (out then holds the text
// before the fault).
[[nodiscard]] bool Utf16FromUtf8(std::string_view utf8, std::wstring& out);

// UTF-16 to UTF-8; an unpaired surrogate (and, where wchar_t is wider, a value above
// U+10FFFF) becomes U+FFFD.
std::string Utf8FromUtf16(std::wstring_view text);

}  // namespace Unicode
