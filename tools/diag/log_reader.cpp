/*
 * Turns the raw bytes of a log file into lines, a line into an Entry, and an Entry into console
 * text or JSON. The caller passes the strings from Lines to Parse, the Entry to Decode, and then
 * both results to one of the two formatters; Passes decides from the Entry alone whether it is
 * shown. NotALog runs Lines and Parse itself, so its verdict follows the same rules as the
 * reading. No state is kept between calls, and a line that does not fit the entry form travels on
 * as an Entry with parsed false instead of being an error.
 */
#include "tools/diag/log_reader.h"

#include "tools/diag/diag_text.h"
#include "tools/diag/error_text.h"

namespace LogReader {
namespace {

// Reads a decimal number of 1 to maxDigits digits at line[pos].
bool Number(const std::wstring& line, size_t& pos, size_t maxDigits, int& value) {
  // Refuses an overlong field instead of splitting it: with maxDigits 2, "123" stops after "12"
  // and fails because a digit still follows. pos and value have changed by then, so a caller has
  // to give up on failure, as Parse does. The limits Parse passes, 5 digits at most, keep value
  // far from overflowing.
  size_t digits = 0;
  value = 0;
  while (pos < line.size() && line[pos] >= L'0' && line[pos] <= L'9' && digits < maxDigits) {
    value = value * 10 + (line[pos] - L'0');
    ++pos;
    ++digits;
  }
  return digits > 0 && (pos >= line.size() || line[pos] < L'0' || line[pos] > L'9');
}

// Leaves pos alone on a mismatch, which lets Parse try the three level words from the same place.
// pos must not exceed line.size(), or compare throws.
bool Expect(const std::wstring& line, size_t& pos, const std::wstring& text) {
  if (line.compare(pos, text.size(), text) != 0) return false;
  pos += text.size();
  return true;
}

// The message's leading code: a signed decimal number that ends the message or is
// followed by a blank.
void SplitCode(Entry& entry) {
  // m refers to the entry's own message, which stays unchanged here; the code and detail are
  // copies taken from it.
  const std::wstring& m = entry.message;
  size_t end = 0;
  if (end < m.size() && m[end] == L'-') ++end;
  const size_t digitsStart = end;
  while (end < m.size() && m[end] >= L'0' && m[end] <= L'9') ++end;
  const size_t digits = end - digitsStart;
  // Nine digits at most keep std::stoi within a 32-bit int, so it cannot throw. "1603 3" gives
  // code 1603 and detail "3"; "-" and "12abc" leave code unset.
  if (digits == 0 || digits > 9 || (end < m.size() && m[end] != L' ')) return;
  entry.code = std::stoi(m.substr(0, end));
  // Skips exactly one blank. A second one stays at the front of detail, and SignedNumber then
  // refuses it.
  if (end < m.size()) entry.detail = m.substr(end + 1);
}

// Accepts the text only when the whole of it is a number that fits int32_t. Eleven characters is
// the length of "-2147483648", and that many digits cannot overflow the 64-bit sum.
std::optional<int32_t> SignedNumber(const std::wstring& text) {
  if (text.empty() || text.size() > 11) return std::nullopt;
  size_t pos = text[0] == L'-' ? 1 : 0;
  if (pos == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; pos < text.size(); ++pos) {
    if (text[pos] < L'0' || text[pos] > L'9') return std::nullopt;
    value = value * 10 + (text[pos] - L'0');
  }
  // The sign and the range are handled in 64 bits because 2147483648 has no positive int32_t form,
  // although its negative is valid.
  if (text[0] == L'-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

// Hands back both texts: UTC through the parameter, local time as the result. An empty result
// means that toLocal is unset or gave no time.
std::wstring Times(const Entry& entry, const LocalTime& toLocal, std::wstring& utc) {
  utc = DiagText::FormatTime(entry.utc, true);
  const std::optional<Clock::Time> local = toLocal ? toLocal(entry.utc) : std::nullopt;
  return local ? DiagText::FormatTime(*local, true) : L"";
}

}  // namespace

std::vector<std::wstring> Lines(const std::string& bytes) {
  std::vector<std::wstring> lines;
  size_t pos = 0;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    pos = 2;
  std::wstring current;
  // The condition needs a whole pair of bytes, which is what drops a trailing odd byte.
  for (; pos + 1 < bytes.size(); pos += 2) {
    // Without the unsigned casts a byte from 0x80 up could be sign-extended and spoil the other
    // half of the unit.
    const wchar_t unit = static_cast<wchar_t>(static_cast<unsigned char>(bytes[pos]) |
                                              (static_cast<unsigned char>(bytes[pos + 1]) << 8));
    // For CR LF the CR stores the line and the LF then finds current empty, so the pair does not
    // produce an extra line.
    if (unit == L'\r' || unit == L'\n') {
      if (!current.empty()) lines.push_back(current);
      current.clear();
      continue;
    }
    current.push_back(unit);
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// One parsable line is enough. The check for no lines has to come before the search for a zero
// byte, or an empty file would be called 8-bit text.
std::wstring NotALog(const std::string& bytes) {
  const std::vector<std::wstring> lines = Lines(bytes);
  for (const std::wstring& line : lines)
    if (Parse(line).parsed) return L"";
  if (lines.empty()) return L"";
  // Plain Latin text in UTF-16LE has a zero high byte in each unit, so data without a single zero
  // byte is taken for 8-bit text.
  if (bytes.find('\0') == std::string::npos)
    return L"not an install log: it is 8-bit text (UTF-8 or ANSI), and the service writes its log in UTF-16LE; "
           L"was it converted or re-saved by an editor?";
  return L"not an install log: no line of it is an entry of the service's log (UTF-16LE text, each line "
         L"\"YYYY-M-D+H-M-S.MS [level] message\")";
}

// The fields are collected in a local time first, so a line refused halfway leaves the entry's utc
// at its default.
Entry Parse(const std::wstring& line) {
  Entry entry;
  entry.line = line;
  Clock::Time t{};
  size_t pos = 0;
  if (!Number(line, pos, 5, t.year) || !Expect(line, pos, L"-") || !Number(line, pos, 2, t.month) ||
      !Expect(line, pos, L"-") || !Number(line, pos, 2, t.day) || !Expect(line, pos, L"+") ||
      !Number(line, pos, 2, t.hour) || !Expect(line, pos, L"-") || !Number(line, pos, 2, t.minute) ||
      !Expect(line, pos, L"-") || !Number(line, pos, 2, t.second) || !Expect(line, pos, L".") ||
      !Number(line, pos, 3, t.milliseconds) || !Expect(line, pos, L" ["))
    return entry;
  if (!DiagText::FileTimeOf(t)) return entry;
  LogLevel level;
  // The blank after "]" belongs to the form: a line that ends right after "[info]" is not an
  // entry, while one with the blank and nothing more is an entry with an empty message.
  if (Expect(line, pos, L"info] ")) {
    level = LogLevel::Info;
  } else if (Expect(line, pos, L"warning] ")) {
    level = LogLevel::Warning;
  } else if (Expect(line, pos, L"error] ")) {
    level = LogLevel::Error;
  } else {
    return entry;
  }
  entry.parsed = true;
  entry.utc = t;
  entry.level = level;
  entry.message = line.substr(pos);
  SplitCode(entry);
  return entry;
}

// Returns what has been found so far at the first step that fails, so a known code with an
// unreadable detail still carries its meaning.
Decoded Decode(const Entry& entry, const ErrorDescriber& describeError) {
  Decoded decoded;
  if (!entry.code) return decoded;
  const LogCodes::Meaning* meaning = LogCodes::Find(*entry.code);
  if (!meaning) return decoded;
  decoded.meaning = meaning->text;
  if (meaning->detail != LogCodes::Detail::WindowsError) return decoded;
  const std::optional<int32_t> error = SignedNumber(entry.detail);
  if (!error) return decoded;
  // The log holds the error as a signed number; the conversion keeps its 32 bits, so -2147024894
  // becomes 0x80070002.
  const uint32_t value = static_cast<uint32_t>(*error);
  decoded.errorCode = DiagText::Hex(value);
  if (const wchar_t* name = ErrorText::Name(value)) decoded.errorName = name;
  decoded.errorMessage = ErrorText::Text(value, describeError);  // the system is asked once
  decoded.errorText = ErrorText::Heading(value) + (decoded.errorMessage.empty() ? L"" : L": " + decoded.errorMessage);
  return decoded;
}

bool Passes(const Entry& entry, const Filter& filter) {
  if (!entry.parsed) return !filter.errorsOnly && !filter.sinceUtc;
  if (filter.errorsOnly && entry.level != LogLevel::Error) return false;
  if (filter.sinceUtc) {
    // Both sides are file times, so they compare as plain numbers; an entry exactly at the limit
    // passes.
    const std::optional<uint64_t> at = DiagText::FileTimeOf(entry.utc);
    if (!at || *at < *filter.sinceUtc) return false;
  }
  return true;
}

std::wstring FormatText(const Entry& entry, const Decoded& decoded, const LocalTime& toLocal) {
  // The log's own text is shown escaped: a crafted line moves no cursor and ends no line.
  if (!entry.parsed) return L"(not an entry) " + DiagText::Shown(entry.line);
  std::wstring utc;
  const std::wstring local = Times(entry, toLocal, utc);
  std::wstring text = local.empty() ? utc + L" UTC" : local + L" (UTC " + utc + L")";
  std::wstring level = InstallLog::LevelWord(entry.level);
  // Seven is the length of "warning", so the messages line up in a column.
  level.resize(7, L' ');
  text += L" " + level + L" " + DiagText::Shown(entry.message);
  if (!decoded.meaning.empty()) text += L": " + decoded.meaning;
  if (!decoded.errorText.empty()) {
    // Decode fills errorText only after it has found a meaning, so the two branches cannot both
    // apply.
    text += L" [" + decoded.errorText + L"]";
  } else if (entry.code && decoded.meaning.empty()) {
    text += L": (unknown code)";
  }
  return text;
}

// Members without a value are left out instead of written as null, so a reader has to test whether
// they are present.
std::wstring FormatJson(const Entry& entry, const Decoded& decoded, const LocalTime& toLocal) {
  using DiagText::JsonString;
  if (!entry.parsed) return L"{\"entry\":false,\"line\":" + JsonString(entry.line) + L"}";
  std::wstring json = L"{\"entry\":true,\"utc\":" + JsonString(DiagText::IsoUtc(entry.utc, true));
  const std::optional<Clock::Time> local = toLocal ? toLocal(entry.utc) : std::nullopt;
  const std::wstring localIso = local ? DiagText::IsoLocal(*local, entry.utc, true) : L"";
  if (!localIso.empty()) json += L",\"local\":" + JsonString(localIso);
  json += L",\"level\":" + JsonString(InstallLog::LevelWord(entry.level));
  json += L",\"message\":" + JsonString(entry.message);
  if (entry.code) json += L",\"code\":" + InstallLog::Number(*entry.code);
  if (entry.code && !entry.detail.empty()) json += L",\"detail\":" + JsonString(entry.detail);
  if (!decoded.meaning.empty()) json += L",\"meaning\":" + JsonString(decoded.meaning);
  if (!decoded.errorCode.empty()) json += L",\"error\":" + JsonString(decoded.errorCode);
  if (!decoded.errorName.empty()) json += L",\"errorName\":" + JsonString(decoded.errorName);
  if (!decoded.errorMessage.empty()) json += L",\"errorMessage\":" + JsonString(decoded.errorMessage);
  return json + L"}";
}

}  // namespace LogReader
