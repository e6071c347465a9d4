/*
 * Converts calendar times to and from 64-bit counts of 100-ns units since 1601, writes and reads
 * such times as text, and escapes text for terminals and for JSON. FileTimeOf is the one judge of
 * ranges: the two parsers check only the shape of the text and then ask it whether the date and
 * time exist, and IsoLocal subtracts two of its results to find a zone offset. The parsing helpers
 * move one shared position forward, and a parse succeeds only when that position ends exactly at
 * the end of the text.
 */
#include "tools/diag/diag_text.h"

#include <cstdio>

#include "platform/civil_date.h"

namespace DiagText {
namespace {

constexpr uint64_t kUnitsPerMillisecond = 10000;
constexpr uint64_t kUnitsPerSecond = 10000000;
// 369 years of 365 days are 134685 days, and the 89 leap days from 1604 to 1968 (1700, 1800 and
// 1900 have none) make 134774.
constexpr int64_t kDaysFrom1601To1970 = 134774;
// A coarse bound, tested before any arithmetic; where the range ends within that year is found by
// the overflow test in FileTimeOf.
constexpr int kLastYear = 60056;  // of the largest 64-bit file time

// Reads exactly count digits at text[pos].
bool Digits(const std::wstring& text, size_t& pos, size_t count, int& value) {
  // The length is tested before any character is read. On failure pos stays where it was, but
  // value may hold part of a number: "1x" read as two digits leaves 1.
  if (pos + count > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    const wchar_t ch = text[pos + i];
    if (ch < L'0' || ch > L'9') return false;
    // The callers ask for five digits at most, so value never passes 99999 and cannot overflow.
    value = value * 10 + (ch - L'0');
  }
  pos += count;
  return true;
}

// Steps past ch if it stands at pos. The end of the text counts as a mismatch, and a mismatch
// leaves pos alone, so the parsers can chain these calls with || and stop at the first that fails.
bool Expect(const std::wstring& text, size_t& pos, wchar_t ch) {
  if (pos >= text.size() || text[pos] != ch) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<uint64_t> FileTimeOf(const Clock::Time& t) {
  // The month is tested before DaysInMonth is called with it, so that function gets only 1 to 12.
  // A second of 60 is refused, so leap seconds have no file time.
  if (t.year < 1601 || t.year > kLastYear || t.month < 1 || t.month > 12 || t.day < 1 ||
      t.day > CivilDate::DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 ||
      t.second < 0 || t.second > 59 || t.milliseconds < 0 || t.milliseconds > 999)
    return std::nullopt;
  // The day count is negative before 1970; the shift brings 1601-01-01 to 0, so the casts to
  // unsigned below lose nothing.
  const int64_t days = CivilDate::DaysFromCivil(t.year, t.month, t.day) + kDaysFrom1601To1970;
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400u + static_cast<uint64_t>(t.hour) * 3600u +
                           static_cast<uint64_t>(t.minute) * 60u + static_cast<uint64_t>(t.second);
  // Past the last file time of year kLastYear the units no longer fit 64 bits.
  const uint64_t milliseconds = static_cast<uint64_t>(t.milliseconds) * kUnitsPerMillisecond;
  // Dividing the limit avoids the product that could overflow. At second 1844674407370, 955 ms
  // still fits (9550000 units of the 9551615 left), while 956 ms lowers the quotient to
  // 1844674407369 and is refused.
  if (seconds > (UINT64_MAX - milliseconds) / kUnitsPerSecond) return std::nullopt;
  return seconds * kUnitsPerSecond + milliseconds;
}

// Any input has a result. Units below a millisecond are dropped, so going back through FileTimeOf
// rounds down: 12345 units return as 10000.
Clock::Time TimeOfFileTime(uint64_t fileTime) {
  Clock::Time t{};
  const uint64_t seconds = fileTime / kUnitsPerSecond;
  t.milliseconds = static_cast<int>((fileTime % kUnitsPerSecond) / kUnitsPerMillisecond);
  const uint64_t secondOfDay = seconds % 86400u;
  t.hour = static_cast<int>(secondOfDay / 3600u);
  t.minute = static_cast<int>(secondOfDay % 3600u / 60u);
  t.second = static_cast<int>(secondOfDay % 60u);
  const CivilDate::Date date = CivilDate::CivilFromDays(static_cast<int64_t>(seconds / 86400u) - kDaysFrom1601To1970);
  t.year = static_cast<int>(date.year);
  t.month = date.month;
  t.day = date.day;
  return t;
}

namespace {

// The date and time with separator between them: "2024-03-09T07:05:03", "+10000-...".
std::wstring DateAndTime(const Clock::Time& t, wchar_t separator, bool withMilliseconds) {
  wchar_t text[64];
  // The plus sign is what tells Year to read five digits instead of four.
  if (t.year > 9999) {
    std::swprintf(text, 64, L"+%05d-%02d-%02d%lc%02d:%02d:%02d", t.year, t.month, t.day, static_cast<wint_t>(separator),
                  t.hour, t.minute, t.second);
  } else {
    std::swprintf(text, 64, L"%04d-%02d-%02d%lc%02d:%02d:%02d", t.year, t.month, t.day, static_cast<wint_t>(separator),
                  t.hour, t.minute, t.second);
  }
  std::wstring out = text;
  if (withMilliseconds) {
    std::swprintf(text, 64, L".%03d", t.milliseconds);
    out += text;
  }
  return out;
}

std::wstring IsoBase(const Clock::Time& t, bool withMilliseconds) { return DateAndTime(t, L'T', withMilliseconds); }

// The year at text[pos]: four digits, or "+" and five digits past 9999.
bool Year(const std::wstring& text, size_t& pos, int& year) {
  if (pos < text.size() && text[pos] == L'+') {
    ++pos;
    // A plus sign with a year up to 9999 is refused ("+02024"), so that each year has a single
    // spelling.
    return Digits(text, pos, 5, year) && year > 9999;
  }
  return Digits(text, pos, 4, year);
}

}  // namespace

std::wstring FormatTime(const Clock::Time& t, bool withMilliseconds) { return DateAndTime(t, L' ', withMilliseconds); }

std::wstring IsoUtc(const Clock::Time& utc, bool withMilliseconds) { return IsoBase(utc, withMilliseconds) + L"Z"; }

std::wstring IsoLocal(const Clock::Time& local, const Clock::Time& utc, bool withMilliseconds) {
  const std::optional<uint64_t> l = FileTimeOf(local), u = FileTimeOf(utc);
  if (!l || !u) return L"";
  // The difference of two file times, each below 2^64, in signed arithmetic of its own.
  const bool east = *l >= *u;
  // The smaller is taken from the larger because the unsigned difference would wrap the other way.
  // Local 12:35:03 and UTC 07:05:03 give 198000000000 units, which is 330 minutes or "+05:30".
  const uint64_t units = east ? *l - *u : *u - *l;
  const uint64_t unitsPerMinute = 60 * kUnitsPerSecond;
  // Half a minute is added to round to the nearest minute, so two times a few milliseconds apart
  // from a whole offset still give that offset.
  const int64_t magnitudeMinutes = static_cast<int64_t>((units + unitsPerMinute / 2) / unitsPerMinute);
  const int64_t minutes = east ? magnitudeMinutes : -magnitudeMinutes;
  const int64_t magnitude = minutes < 0 ? -minutes : minutes;
  wchar_t offset[16];
  std::swprintf(offset, 16, L"%c%02d:%02d", minutes < 0 ? L'-' : L'+', static_cast<int>(magnitude / 60),
                static_cast<int>(magnitude % 60));
  return IsoBase(local, withMilliseconds) + offset;
}

std::optional<Clock::Time> ParseTime(const std::wstring& text, bool& utc) {
  Clock::Time t{};
  size_t pos = 0;
  if (!Year(text, pos, t.year) || !Expect(text, pos, L'-') || !Digits(text, pos, 2, t.month) ||
      !Expect(text, pos, L'-') || !Digits(text, pos, 2, t.day))
    return std::nullopt;
  if (pos < text.size() && (text[pos] == L' ' || text[pos] == L'T')) {
    ++pos;
    if (!Digits(text, pos, 2, t.hour) || !Expect(text, pos, L':') || !Digits(text, pos, 2, t.minute))
      return std::nullopt;
    // The comma steps past the colon inside the condition, so a colon without two digits after it
    // fails here. Without the colon the seconds stay 0.
    if (pos < text.size() && text[pos] == L':' && (++pos, !Digits(text, pos, 2, t.second))) return std::nullopt;
  }
  // Set only once the date and time have been read; an earlier failure leaves the caller's
  // variable as it was.
  utc = pos < text.size() && text[pos] == L'Z';
  if (utc) ++pos;
  // The shape alone is not enough: "2024-02-30" gets this far and is refused by FileTimeOf.
  if (pos != text.size() || !FileTimeOf(t)) return std::nullopt;
  return t;
}

std::optional<IsoTime> ParseIso(const std::wstring& text) {
  IsoTime iso;
  Clock::Time& t = iso.time;
  size_t pos = 0;
  if (!Year(text, pos, t.year) || !Expect(text, pos, L'-') || !Digits(text, pos, 2, t.month) ||
      !Expect(text, pos, L'-') || !Digits(text, pos, 2, t.day) || !Expect(text, pos, L'T') ||
      !Digits(text, pos, 2, t.hour) || !Expect(text, pos, L':') || !Digits(text, pos, 2, t.minute) ||
      !Expect(text, pos, L':') || !Digits(text, pos, 2, t.second))
    return std::nullopt;
  if (pos < text.size() && text[pos] == L'.') {
    ++pos;
    // Exactly three digits are taken. A fourth is neither "Z" nor a sign, so the zone test below
    // refuses it.
    if (!Digits(text, pos, 3, t.milliseconds)) return std::nullopt;
    iso.withMilliseconds = true;
  }
  if (pos < text.size() && text[pos] == L'Z') {
    ++pos;
    iso.utc = true;
  } else if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) {
    const bool west = text[pos] == L'-';
    ++pos;
    int hours = 0, minutes = 0;
    if (!Digits(text, pos, 2, hours) || !Expect(text, pos, L':') || !Digits(text, pos, 2, minutes) || hours > 23 ||
        minutes > 59)
      return std::nullopt;
    // "-05:30" gives -330. The time itself stays as written and is not moved to UTC.
    iso.offsetMinutes = (west ? -1 : 1) * (hours * 60 + minutes);
  } else {
    return std::nullopt;
  }
  if (pos != text.size() || !FileTimeOf(t)) return std::nullopt;
  return iso;
}

std::wstring VariantName(PlayerType type) {
  const std::wstring name = PlayerTypeName(type);
  return name.empty() ? L"unknown variant" : name;
}

std::wstring Hex(uint32_t value) {
  wchar_t text[16];
  std::swprintf(text, 16, L"0x%08X", static_cast<unsigned>(value));
  return text;
}

bool IsEscaped(wchar_t ch) {
  const uint32_t c = static_cast<uint32_t>(ch);
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

namespace {

// Backslashes pass through unchanged, so the result is for reading and cannot be turned back: a
// written "\x09" looks the same as an escaped tab.
std::wstring Escaped(const std::wstring& text, bool keepLineEnds) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t ch : text) {
    if (!IsEscaped(ch) || (keepLineEnds && (ch == L'\r' || ch == L'\n'))) {
      out.push_back(ch);
      continue;
    }
    wchar_t escape[12];
    const unsigned c = static_cast<unsigned>(ch);
    if (c < 0x100) {
      std::swprintf(escape, 12, L"\\x%02X", c);
    } else {
      std::swprintf(escape, 12, L"\\u%04X", c);
    }
    out += escape;
  }
  return out;
}

}  // namespace

std::wstring Shown(const std::wstring& text) { return Escaped(text, false); }

std::wstring ShownLines(const std::wstring& text) { return Escaped(text, true); }

std::wstring JsonString(const std::wstring& value) {
  std::wstring out = L"\"";
  for (wchar_t ch : value) {
    switch (ch) {
      case L'"':
        out += L"\\\"";
        break;
      case L'\\':
        out += L"\\\\";
        break;
      case L'\n':
        out += L"\\n";
        break;
      case L'\r':
        out += L"\\r";
        break;
      case L'\t':
        out += L"\\t";
        break;
      default:
        if (IsEscaped(ch)) {
          // Room for six characters and the terminator, which is enough while the highest
          // character IsEscaped names, U+2069, has four hex digits.
          wchar_t escape[8];
          std::swprintf(escape, 8, L"\\u%04x", static_cast<unsigned>(ch));
          out += escape;
        } else {
          out.push_back(ch);
        }
    }
  }
  out += L"\"";
  return out;
}

}  // namespace DiagText
