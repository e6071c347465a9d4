// The companion's times: a 64-bit file time (any value "LastUpdateCheck" may hold) made
// into a calendar time and back, checked against the C library's own calendar (gmtime_r
// of the same second); its text and ISO 8601 forms read back by the companion's readers
// to the same time; a log entry's time written as the service writes it and read back.
// The rest of the input is read as text by each reader: what one accepts it writes again
// and reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "log/install_log.h"
#include "tools/diag/diag_text.h"
#include "tools/diag/log_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Same(const Clock::Time& a, const Clock::Time& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.milliseconds == b.milliseconds;
}

Clock::Time WithoutMilliseconds(Clock::Time t) {
  t.milliseconds = 0;
  return t;
}

// The line of one log entry as the service writes it, without its line end.
std::wstring EntryLine(const Clock::Time& utc, LogLevel level, const std::wstring& message) {
  std::wstring line = InstallLog::FormatEntry(utc, level, message);
  line.resize(line.size() - 2);  // "\r\n"
  return line;
}

// An ISO 8601 time as the companion writes it, checked character by character.
void CheckIsoForm(const std::wstring& text, bool utc) {
  size_t pos = 0;
  const auto digits = [&](size_t count) {
    for (size_t i = 0; i < count; ++i, ++pos) Check(pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9');
  };
  const auto expect = [&](wchar_t ch) { Check(pos < text.size() && text[pos++] == ch); };
  if (text[0] == L'+') {
    ++pos;
    digits(5);
  } else {
    digits(4);
  }
  expect(L'-'), digits(2), expect(L'-'), digits(2), expect(L'T'), digits(2), expect(L':'), digits(2), expect(L':'),
      digits(2);
  if (pos < text.size() && text[pos] == L'.') ++pos, digits(3);
  if (utc) {
    expect(L'Z');
  } else {
    Check(pos < text.size() && (text[pos] == L'+' || text[pos] == L'-'));
    ++pos, digits(2), expect(L':'), digits(2);
  }
  Check(pos == text.size());
}

void CheckFileTime(uint64_t fileTime) {
  const Clock::Time t = DiagText::TimeOfFileTime(fileTime);
  // Back to the same file time, to the millisecond.
  const std::optional<uint64_t> back = DiagText::FileTimeOf(t);
  Check(back && *back == fileTime - fileTime % 10000);

  // The C library's calendar of the same second.
  const int64_t unixSeconds = static_cast<int64_t>(fileTime / 10000000) - 11644473600LL;
  const time_t seconds = static_cast<time_t>(unixSeconds);
  struct tm tm {};
  Check(gmtime_r(&seconds, &tm) != nullptr);
  Check(tm.tm_year + 1900 == t.year && tm.tm_mon + 1 == t.month && tm.tm_mday == t.day && tm.tm_hour == t.hour &&
        tm.tm_min == t.minute && tm.tm_sec == t.second);
  Check(t.milliseconds == static_cast<int>(fileTime % 10000000 / 10000));

  for (bool milliseconds : {false, true}) {
    const std::wstring iso = DiagText::IsoUtc(t, milliseconds);
    CheckIsoForm(iso, true);
    const std::optional<DiagText::IsoTime> read = DiagText::ParseIso(iso);
    Check(read && read->utc && read->withMilliseconds == milliseconds);
    Check(Same(read->time, milliseconds ? t : WithoutMilliseconds(t)));

    const std::wstring text = DiagText::FormatTime(t, milliseconds);
    if (!milliseconds) {
      bool utc = true;
      const std::optional<Clock::Time> parsed = DiagText::ParseTime(text, utc);
      Check(parsed && !utc && Same(*parsed, WithoutMilliseconds(t)));
    }
  }
  // A local time an hour and a half east of it, when that is a file time too.
  if (fileTime <= UINT64_MAX - 54000000000ull) {
    const Clock::Time local = DiagText::TimeOfFileTime(fileTime + 54000000000ull);
    const std::wstring iso = DiagText::IsoLocal(local, t, true);
    CheckIsoForm(iso, false);
    const std::optional<DiagText::IsoTime> read = DiagText::ParseIso(iso);
    Check(read && !read->utc && read->offsetMinutes == 90 && Same(read->time, local));
  }
  // The log's entry: the time as the service writes it, read back by the log reader.
  const LogReader::Entry entry = LogReader::Parse(EntryLine(t, LogLevel::Info, L"1608"));
  Check(entry.parsed && Same(entry.utc, t));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 8) {
    uint64_t fileTime = 0;
    std::memcpy(&fileTime, data, 8);
    CheckFileTime(fileTime);
    CheckFileTime(UINT64_MAX - fileTime % 1000000000000ull);  // the last years too
  }
  const std::wstring text(data, data + size);  // each byte one character
  bool utc = false;
  if (const std::optional<Clock::Time> parsed = DiagText::ParseTime(text, utc)) {
    Check(DiagText::FileTimeOf(*parsed).has_value());
    bool again = false;
    const std::wstring written = DiagText::FormatTime(*parsed) + (utc ? L"Z" : L"");
    const std::optional<Clock::Time> reread = DiagText::ParseTime(written, again);
    Check(reread && again == utc && Same(*reread, *parsed));
  }
  if (const std::optional<DiagText::IsoTime> iso = DiagText::ParseIso(text)) {
    std::wstring written = DiagText::IsoUtc(iso->time, iso->withMilliseconds);
    if (!iso->utc) {
      // The offset is written again from the two times it stands between.
      written.pop_back();
      const int magnitude = iso->offsetMinutes < 0 ? -iso->offsetMinutes : iso->offsetMinutes;
      wchar_t offset[16];
      std::swprintf(offset, 16, L"%lc%02d:%02d", static_cast<wint_t>(iso->offsetMinutes < 0 ? L'-' : L'+'),
                    magnitude / 60, magnitude % 60);
      written += offset;
    }
    const std::optional<DiagText::IsoTime> reread = DiagText::ParseIso(written);
    Check(reread && Same(reread->time, iso->time) && reread->utc == iso->utc &&
          reread->offsetMinutes == iso->offsetMinutes);
  }
  const LogReader::Entry entry = LogReader::Parse(text);
  if (entry.parsed) {
    const std::optional<uint64_t> at = DiagText::FileTimeOf(entry.utc);
    Check(at.has_value());
    const LogReader::Entry again = LogReader::Parse(EntryLine(entry.utc, entry.level, entry.message));
    Check(again.parsed && Same(again.utc, entry.utc) && again.message == entry.message);
  }
  return 0;
}
