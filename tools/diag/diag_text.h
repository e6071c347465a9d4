#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "server/player_type.h"

// Text helpers of the administrator's companion: times, numbers and JSON.
namespace DiagText {

// 100-ns units since 1601-01-01 of a calendar time, and back. Nothing for a time
// before 1601, after the last a 64-bit file time holds (60056-05-28 05:36:10.955), or a
// date that does not exist. Every file time a log line or "LastUpdateCheck" can hold has
// its calendar time (to the millisecond).
std::optional<uint64_t> FileTimeOf(const Clock::Time& time);
Clock::Time TimeOfFileTime(uint64_t fileTime);

// "2024-03-09 07:05:03" (with ".042" when withMilliseconds). A year past 9999 is written
// as ISO 8601's expanded form writes it, with a plus sign: "+10000-01-01 00:00:00".
std::wstring FormatTime(const Clock::Time& time, bool withMilliseconds = false);

// ISO 8601 with its zone: "2024-03-09T07:05:03Z" of a UTC time; "2024-03-09T12:35:03+05:30"
// of a local time, the offset taken from the same moment in UTC (to the minute).
// withMilliseconds adds ".042". A year past 9999 takes the expanded form, a plus sign and
// five digits ("+10000-01-01T00:00:00Z"), which readers of ISO 8601 agree on by that
// sign. IsoLocal gives "" when either time has no file time (the offset is unknown).
std::wstring IsoUtc(const Clock::Time& utc, bool withMilliseconds = false);
std::wstring IsoLocal(const Clock::Time& local, const Clock::Time& utc, bool withMilliseconds = false);

// Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM", "YYYY-MM-DD HH:MM:SS" ("T" in place of the blank
// also), optionally ending in "Z" (utc is then true); the year is four digits, or a plus
// sign and five digits past 9999 (as FormatTime writes it). Nothing for anything else.
std::optional<Clock::Time> ParseTime(const std::wstring& text, bool& utc);

// Reads what IsoUtc and IsoLocal write, and only that: the date and time to the second,
// optionally ".mmm", then "Z" or an offset "+HH:MM"/"-HH:MM" (at most 23:59).
struct IsoTime {
  Clock::Time time{};
  bool utc = false;       // ended in "Z"
  int offsetMinutes = 0;  // the offset's minutes east of UTC when not utc
  bool withMilliseconds = false;
};
std::optional<IsoTime> ParseIso(const std::wstring& text);

// The variant's name as the registry and the server documents spell it ("ActiveX",
// "Plugin", "Pepper"); "unknown variant" for another value.
std::wstring VariantName(PlayerType type);

// A Windows error code as "0x80070002".
std::wstring Hex(uint32_t value);

// Whether the companion shows ch escaped rather than as it is: the control characters
// (C0, DEL, C1), which a terminal would act on, and the Unicode format characters that
// reorder or hide text (bidirectional marks, embeddings, overrides and isolates).
bool IsEscaped(wchar_t ch);

// text from outside (a log line, pps.cfg, the registry, the server) for text output:
// each escaped character as "\xNN" (below 0x100) or "\uNNNN", line ends included, so that
// it stays one line and moves no cursor. Backslashes are kept as they are (paths).
std::wstring Shown(const std::wstring& text);
// The same for a whole output, whose own line ends (CR, LF) are kept.
std::wstring ShownLines(const std::wstring& text);

// value as a JSON string literal, quotes included; every escaped character (IsEscaped)
// as "\u00NN" or "\uNNNN".
std::wstring JsonString(const std::wstring& value);

}  // namespace DiagText
