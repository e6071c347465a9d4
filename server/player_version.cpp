#include "server/player_version.h"

#include <cstring>

namespace {

bool IsAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// atoi: leading white space, an optional sign, then digits; no digits give 0. Out of
// range values give the nearest limit of the signed 32-bit range, as the Windows
// runtime's atoi does, so the result never depends on undefined behaviour.
int32_t LeadingInteger(const char* p) {
  while (IsAsciiSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  const int64_t limit = negative ? int64_t{INT32_MAX} + 1 : int64_t{INT32_MAX};
  int64_t magnitude = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    magnitude = magnitude * 10 + (*p - '0');
    if (magnitude > limit) magnitude = limit;  // keep reading digits, stay saturated
  }
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

// Strict UTF-8 to UTF-16: no overlong forms, no surrogate code points, nothing above
// U+10FFFF, no truncated sequences. False on any of those.
bool Utf8ToUtf16(const unsigned char* p, std::wstring& out) {
  out.clear();
  while (*p) {
    const unsigned char lead = *p++;
    uint32_t codePoint;
    int continuation;
    uint32_t minimum;
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      continue;
    }
    if ((lead & 0xE0) == 0xC0) {
      codePoint = lead & 0x1F, continuation = 1, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      codePoint = lead & 0x0F, continuation = 2, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      codePoint = lead & 0x07, continuation = 3, minimum = 0x10000;
    } else {
      return false;
    }
    for (int i = 0; i < continuation; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;  // also stops at the terminator
      codePoint = (codePoint << 6) | (*p & 0x3F);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return false;
    if (codePoint < 0x10000) {
      out.push_back(static_cast<wchar_t>(codePoint));
    } else {
      codePoint -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (codePoint >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (codePoint & 0x3FF)));
    }
  }
  return true;
}

}  // namespace

bool PlayerVersion::Parse(const char* text, PlayerVersion& version) {
  if (!text) return false;
  const char* fieldStart[4] = {text, nullptr, nullptr, nullptr};
  int dots = 0;
  for (const char* p = text; *p; ++p) {
    if (*p != '.') continue;
    if (dots < 3) fieldStart[dots + 1] = p + 1;
    ++dots;
  }
  if (dots < 3) return false;

  PlayerVersion parsed;
  // A text too long to keep would name another server directory when cut short, so
  // such a version is refused as a whole. Text that is not UTF-8 is simply not kept.
  if (!Utf8ToUtf16(reinterpret_cast<const unsigned char*>(text), parsed.text)) parsed.text.clear();
  if (parsed.text.size() > kMaxTextLength) return false;

  parsed.major = static_cast<uint32_t>(LeadingInteger(fieldStart[0]));
  parsed.minor = static_cast<uint32_t>(LeadingInteger(fieldStart[1]));
  parsed.buildMajor = static_cast<uint32_t>(LeadingInteger(fieldStart[2]));
  parsed.buildMinor = static_cast<uint32_t>(LeadingInteger(fieldStart[3]));
  version = std::move(parsed);
  return true;
}

std::wstring PlayerVersion::Dotted() const {
  return std::to_wstring(major) + L"." + std::to_wstring(minor) + L"." + std::to_wstring(buildMajor) + L"." +
         std::to_wstring(buildMinor);
}

int PlayerVersion::Compare(const PlayerVersion& a, const PlayerVersion& b) {
  const uint32_t left[] = {a.major, a.minor, a.buildMajor, a.buildMinor};
  const uint32_t right[] = {b.major, b.minor, b.buildMajor, b.buildMinor};
  for (int i = 0; i < 4; ++i) {
    if (left[i] != right[i]) return left[i] < right[i] ? -1 : 1;
  }
  return 0;
}
