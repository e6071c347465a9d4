#include "security/tree_manifest.h"

#include <cstdio>
#include <utility>

#include "platform/civil_date.h"

namespace TreeManifest {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kLastSecond = 253402300799;  // 9999-12-31T23:59:59Z

// A decimal number of at most 20 digits, no sign and no leading zero (a lone "0"
// is zero), not above limit.
bool ReadNumber(std::string_view text, uint64_t limit, uint64_t& value) {
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
  uint64_t read = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (read > (limit - digit) / 10) return false;
    read = read * 10 + digit;
  }
  value = read;
  return true;
}

// Exactly width decimal digits.
bool ReadDigits(std::string_view text, size_t width, int& value) {
  if (text.size() != width) return false;
  int read = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    read = read * 10 + (c - '0');
  }
  value = read;
  return true;
}

// Splits off the text up to the next blank (or the end).
std::string_view NextField(std::string_view& rest) {
  const size_t blank = rest.find(' ');
  const std::string_view field = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
  return field;
}

std::string LineFault(size_t line, const char* what) { return "line " + std::to_string(line) + ": " + what; }

}  // namespace

bool IsPath(std::string_view path) {
  if (path.empty() || path.size() > kMaxPathLength || path[0] != '/') return false;
  for (char c : path)
    if (c <= ' ' || c > '~') return false;
  return true;
}

bool ParseSerial(std::string_view text, uint64_t& serial) {
  uint64_t read = 0;
  if (!ReadNumber(text, kMaxSerial, read) || read == 0) return false;
  serial = read;
  return true;
}

bool ParseTime(std::string_view text, int64_t& seconds) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z')
    return false;
  int year, month, day, hour, minute, second;
  if (!ReadDigits(text.substr(0, 4), 4, year) || !ReadDigits(text.substr(5, 2), 2, month) ||
      !ReadDigits(text.substr(8, 2), 2, day) || !ReadDigits(text.substr(11, 2), 2, hour) ||
      !ReadDigits(text.substr(14, 2), 2, minute) || !ReadDigits(text.substr(17, 2), 2, second))
    return false;
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > CivilDate::DaysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59)
    return false;
  seconds = CivilDate::DaysFromCivil(year, month, day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
  return true;
}

std::string FormatTime(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds > kLastSecond) seconds = kLastSecond;
  const CivilDate::Date date = CivilDate::CivilFromDays(seconds / kSecondsPerDay);
  const int64_t inDay = seconds % kSecondsPerDay;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", static_cast<int>(date.year), date.month, date.day,
                static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60), static_cast<int>(inDay % 60));
  return text;
}

int64_t UnixSecondsOf(uint64_t fileTime) {
  constexpr uint64_t kUnitsPerSecond = 10000000;
  constexpr int64_t kSecondsFrom1601To1970 = 11644473600;
  return static_cast<int64_t>(fileTime / kUnitsPerSecond) - kSecondsFrom1601To1970;
}

bool Parse(std::string_view text, Contents& contents, std::string& fault) {
  Contents read;
  size_t lineNumber = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    ++lineNumber;
    const size_t end = rest.find('\n');
    if (end == std::string_view::npos) {
      fault = LineFault(lineNumber, "does not end with a line feed");
      return false;
    }
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    for (char c : line) {
      if (c < ' ' || c > '~') {
        fault = LineFault(lineNumber, "holds a character that is not printable ASCII");
        return false;
      }
    }

    if (lineNumber == 1) {
      if (line != kHeader) {
        fault = LineFault(lineNumber, "is not \"pluvo-manifest 1\"");
        return false;
      }
      continue;
    }
    const std::string_view key = NextField(line);
    if (lineNumber == 2) {
      if (key != "serial" || !ParseSerial(line, read.serial)) {
        fault = LineFault(lineNumber, "is not serial and a number from 1 to 9223372036854775807");
        return false;
      }
    } else if (lineNumber == 3) {
      if (key != "expires" || !ParseTime(line, read.expires)) {
        fault = LineFault(lineNumber, "is not expires and a time YYYY-MM-DDTHH:MM:SSZ");
        return false;
      }
    } else if (key == "file") {
      Entry entry;
      const std::string_view size = NextField(line);
      const std::string_view digest = NextField(line);
      if (!ReadNumber(size, kMaxFileBytes, entry.size)) {
        fault = LineFault(lineNumber, "has no size in bytes (decimal, at most 2^40)");
        return false;
      }
      if (!Sha256::ParseHex(digest, entry.sha256)) {
        fault = LineFault(lineNumber, "has no SHA-256 of 64 lowercase hexadecimal digits");
        return false;
      }
      if (!IsPath(line)) {
        fault = LineFault(lineNumber, "has no path (\"/\" first, printable ASCII without blanks, at most 259)");
        return false;
      }
      if (!read.files.emplace(std::string(line), entry).second) {
        fault = LineFault(lineNumber, "lists a path a second time");
        return false;
      }
    } else if (key == "revoked") {
      Sha256::Digest digest;
      if (!Sha256::ParseHex(line, digest)) {
        fault = LineFault(lineNumber, "has no SHA-256 of 64 lowercase hexadecimal digits");
        return false;
      }
      if (!read.revoked.insert(digest).second) {
        fault = LineFault(lineNumber, "lists a revoked certificate a second time");
        return false;
      }
    } else {
      fault = LineFault(lineNumber, "is neither a file nor a revoked certificate");
      return false;
    }
  }
  if (lineNumber < 3) {
    fault = lineNumber == 0 ? "the manifest is empty" : LineFault(lineNumber + 1, "is missing");
    return false;
  }
  contents = std::move(read);
  return true;
}

std::string Format(const Contents& contents) {
  std::string text = std::string(kHeader) + "\n";
  text += "serial " + std::to_string(contents.serial) + "\n";
  text += "expires " + FormatTime(contents.expires) + "\n";
  for (const auto& [path, entry] : contents.files)
    text += "file " + std::to_string(entry.size) + " " + Sha256::Hex(entry.sha256) + " " + path + "\n";
  for (const Sha256::Digest& digest : contents.revoked) text += "revoked " + Sha256::Hex(digest) + "\n";
  return text;
}

Standing Judge(const Contents& contents, int64_t now, uint64_t highestAccepted) {
  if (contents.serial < highestAccepted) return Standing::RolledBack;
  if (now > contents.expires && now - contents.expires > kClockSkewSeconds) return Standing::Expired;
  return Standing::Current;
}

const Entry* Find(const Contents& contents, std::string_view path) {
  const auto found = contents.files.find(std::string(path));
  return found == contents.files.end() ? nullptr : &found->second;
}

}  // namespace TreeManifest
