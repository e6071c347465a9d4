#include "server/player_version.h"

#include <cstring>

#include "platform/unicode.h"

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
  if (!Unicode::Utf16FromUtf8(text, parsed.text)) parsed.text.clear();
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
