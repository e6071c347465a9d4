#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log/install_log.h"
#include "codes/log_codes.h"

// Reading the install log back: its UTF-16LE lines, each entry's parts, and the
// readable form of an entry (meaning of the code, the Windows error's text).
namespace LogReader {

// The lines of a log file's bytes: UTF-16LE (a leading byte-order mark is skipped),
// split at CR LF, LF or CR; a trailing odd byte is dropped; empty lines are dropped.
std::vector<std::wstring> Lines(const std::string& bytes);

// Why bytes are not an install log, "" when they are one: a log holds UTF-16LE lines
// of which at least one is an entry (an empty file, or one of blank lines, is an empty
// log). Said plainly: 8-bit text (UTF-8 or ANSI, such as a log re-saved by an editor),
// or other data.
std::wstring NotALog(const std::string& bytes);

struct Entry {
  std::wstring line;    // the line as it stands in the file
  bool parsed = false;  // false: the line is not in the entry form (only line is set)
  Clock::Time utc{};
  LogLevel level = LogLevel::Info;
  std::wstring message;     // everything after "] "
  std::optional<int> code;  // the leading number of the message, when it is one
  std::wstring detail;      // what follows the code and one blank
};

// Splits "2024-3-9+7-5-3.42 [error] MESSAGE" (numbers without padding, as the log writes
// them). A line in another form, or with a date that does not exist, is not parsed.
Entry Parse(const std::wstring& line);

// What an administrator reads of one entry.
struct Decoded {
  std::wstring meaning;       // from the code table; "" without a known code
  std::wstring errorCode;     // "0x80070002" when the detail is a Windows error
  std::wstring errorName;     // its symbolic name, when ErrorText names it
  std::wstring errorMessage;  // the package check's rule, the system's text or ErrorText's own, when there is one
  std::wstring errorText;     // ErrorText::Describe: "error 3 (ERROR_PATH_NOT_FOUND): ..."
};
// describeError gives the system's message of a Windows error ("" when none).
using ErrorDescriber = std::function<std::wstring(uint32_t error)>;
Decoded Decode(const Entry& entry, const ErrorDescriber& describeError);

// Which entries to show.
struct Filter {
  std::optional<uint64_t> sinceUtc;  // file time; entries earlier than it are left out
  bool errorsOnly = false;
};
// Lines that are not entries are kept unless a filter is set.
bool Passes(const Entry& entry, const Filter& filter);

// One line for the console: "LOCAL (UTC ...) level CODE meaning: detail [error text]".
// toLocal turns a UTC time into local time (nothing when it cannot).
using LocalTime = std::function<std::optional<Clock::Time>(const Clock::Time& utc)>;
std::wstring FormatText(const Entry& entry, const Decoded& decoded, const LocalTime& toLocal);
// One JSON object without a line end; "utc" and "local" in ISO 8601 with their zone.
std::wstring FormatJson(const Entry& entry, const Decoded& decoded, const LocalTime& toLocal);

}  // namespace LogReader
