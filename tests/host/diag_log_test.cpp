// Reading the install log back: lines of UTF-16LE bytes, the parts of an entry, the
// meaning of its code and the filters.
#include "tools/diag/log_reader.h"

#include <gtest/gtest.h>

#include "platform/unicode.h"
#include "tools/diag/diag_text.h"

namespace {

// Encodes with InstallLog's own function, so the wide literals below reach the reader as UTF-16LE
// bytes. Tests that want a byte-order mark put it in front themselves.
std::string Bytes(const std::wstring& text) { return InstallLog::Utf16LeBytes(text); }

// CR LF, a lone LF and a lone CR all end a line, and CR LF counts as one end. The blank line after
// "d" gives no element, so the first input yields four lines.
TEST(DiagLogLines, SplitsUtf16LeAtEveryLineEnd) {
  EXPECT_EQ(LogReader::Lines(Bytes(L"a\r\nb\nc\rd\r\n\r\n")), (std::vector<std::wstring>{L"a", L"b", L"c", L"d"}));
  // The byte-order mark must not become part of "x", and the single byte after the last line end,
  // half a UTF-16 unit, must not turn into a line.
  EXPECT_EQ(LogReader::Lines("\xFF\xFE" + Bytes(L"x\r\n") + "y"), (std::vector<std::wstring>{L"x"}));
  EXPECT_TRUE(LogReader::Lines("").empty());
}

// What the log writes is read back to the same parts.
// What the companion refuses to show as a log: the same entries in 8-bit text (an
// editor's re-save), other data; and what it still takes.
TEST(DiagLogLines, TellsFilesThatAreNoInstallLog) {
  const std::wstring entries = L"2024-3-9+7-5-3.42 [error] 1201 3\r\n2024-3-9+7-5-4.0 [info] 1608\r\n";
  // The same entries in 8-bit text, with a two-byte UTF-8 character so that the bytes are not pure
  // ASCII. Read as text they look like a log, so the answer has to come from the encoding.
  const std::string utf8 = "2024-3-9+7-5-3.42 [error] 1201 3\r\n2024-3-9+7-5-4.0 [info] 1608 \xC3\xA9\r\n";
  // The length is given because the literal holds NUL bytes: without it the string would end after
  // 7 of the 20 bytes. The literal is split after \x7F because the E that follows is a hex digit
  // and would be taken into the escape.
  const std::string binary(
      "\x7F"
      "ELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00",
      20);
  const struct {
    const char* name;
    std::string bytes;
    const wchar_t* problem;  // a part of the answer; nullptr: a log
  } rows[] = {
      {"UTF-16LE entries", Bytes(entries), nullptr},
      {"with a byte-order mark", "\xFF\xFE" + Bytes(entries), nullptr},
      {"an entry among other lines", Bytes(L"garbage\r\n" + entries), nullptr},
      {"empty", "", nullptr},
      {"blank lines", Bytes(L"\r\n\r\n"), nullptr},
      {"UTF-8 entries", utf8, L"8-bit text (UTF-8 or ANSI)"},
      {"ANSI text", "hello\r\n", L"8-bit text (UTF-8 or ANSI)"},
      {"binary", binary, L"no line of it is an entry"},
      {"UTF-16 without entries", Bytes(L"just a note\r\n"), L"no line of it is an entry"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // An empty answer means the bytes are taken as a log. An empty file and one of blank lines
    // count as logs too, although they hold no entry.
    const std::wstring problem = LogReader::NotALog(row.bytes);
    if (!row.problem) {
      EXPECT_EQ(problem, L"");
    } else {
      // rfind with position 0 can match at the start alone, so this asks whether the answer begins
      // with the fixed words.
      EXPECT_EQ(problem.rfind(L"not an install log: ", 0), 0u);
      EXPECT_NE(problem.find(row.problem), std::wstring::npos) << std::string(problem.begin(), problem.end());
    }
  }
}

TEST(DiagLogEntry, ReadsBackWhatTheLogWrites) {
  const Clock::Time at{2024, 3, 9, 7, 5, 3, 42};
  std::wstring line = InstallLog::FormatEntry(at, LogLevel::Error, L"1201 3");
  // Parse takes a line as Lines hands it out, without its end, so the CR LF that FormatEntry
  // appends is cut off here.
  line.resize(line.size() - 2);  // the line end
  const LogReader::Entry entry = LogReader::Parse(line);
  ASSERT_TRUE(entry.parsed);
  // The last number of the log's time is a count of milliseconds, not a decimal fraction: 42 reads
  // back as .042, not .420.
  EXPECT_EQ(DiagText::FormatTime(entry.utc, true), L"2024-03-09 07:05:03.042");
  EXPECT_EQ(entry.level, LogLevel::Error);
  EXPECT_EQ(entry.code, 1201);
  EXPECT_EQ(entry.detail, L"3");
}

TEST(DiagLogEntry, MessagesWithoutACodeAndLinesOfAnotherForm) {
  struct Row {
    const wchar_t* line;
    bool parsed;
    // Separate from parsed: a line can be a valid entry and still carry no code, when its message
    // does not start with a number standing alone. "1234x" is such a message.
    std::optional<int> code;
    // What follows the code and its space. It stays empty when there is no code, even if the entry
    // has a message.
    const wchar_t* detail;
  } rows[] = {
      {L"2024-1-2+3-4-5.6 [info] C:\\Windows\\PluvoPlayerUpdateService.exe", true, std::nullopt, L""},
      {L"2024-1-2+3-4-5.6 [info] -install", true, std::nullopt, L""},
      {L"2024-1-2+3-4-5.6 [warning] 1631 /pub/x y", true, 1631, L"/pub/x y"},
      {L"2024-1-2+3-4-5.6 [error] 1234 -2147024891", true, 1234, L"-2147024891"},
      {L"2024-1-2+3-4-5.6 [error] 1234x", true, std::nullopt, L""},
      {L"2024-2-30+3-4-5.6 [info] 1608", false, std::nullopt, L""},  // no such day
      {L"2024-1-2+24-4-5.6 [info] 1608", false, std::nullopt, L""},  // no such hour
      {L"2024-1-2+3-4-5.6 [fatal] 1608", false, std::nullopt, L""},
      {L"2024-1-2 3:4:5 [info] 1608", false, std::nullopt, L""},
      {L"", false, std::nullopt, L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Unicode::Utf8FromUtf16(row.line));
    const LogReader::Entry entry = LogReader::Parse(row.line);
    EXPECT_EQ(entry.parsed, row.parsed);
    EXPECT_EQ(entry.code, row.code);
    EXPECT_EQ(entry.detail, row.detail);
  }
}

TEST(DiagLogDecode, WindowsErrorsGetTheirHexFormAndText) {
  // Records what Decode passes to the callback, so the test can check both the number looked up
  // and that nothing else was looked up.
  std::vector<uint32_t> asked;
  const auto describe = [&asked](uint32_t error) {
    asked.push_back(error);
    return std::wstring(L"text");
  };
  const LogReader::Entry failed = LogReader::Parse(L"2024-1-2+3-4-5.6 [error] 1234 -2147024891");
  const LogReader::Decoded decoded = LogReader::Decode(failed, describe);
  EXPECT_EQ(decoded.meaning, L"downloading, verifying or starting the ActiveX installer failed");
  // The log holds the error as a signed decimal. Taken as 32 unsigned bits, -2147024891 is
  // 4294967296 - 2147024891 = 2147942405, which is 0x80070005.
  EXPECT_EQ(decoded.errorCode, L"0x80070005");
  EXPECT_EQ(decoded.errorText, L"error 0x80070005: text");
  EXPECT_EQ(asked, std::vector<uint32_t>{0x80070005u});

  // A path after the code is no error code, and an unknown code has no meaning.
  EXPECT_EQ(LogReader::Decode(LogReader::Parse(L"2024-1-2+3-4-5.6 [info] 1631 /pub/x"), describe).errorCode, L"");
  // The detail 5 is a number, but with an unknown code in front it is not looked up: the count of
  // calls below is still 1.
  const LogReader::Entry unknown = LogReader::Parse(L"2024-1-2+3-4-5.6 [error] 1999 5");
  EXPECT_EQ(LogReader::Decode(unknown, describe).meaning, L"");
  EXPECT_NE(LogReader::FormatText(unknown, {}, nullptr).find(L"(unknown code)"), std::wstring::npos);
  EXPECT_EQ(asked.size(), 1u);
}

TEST(DiagLogDecode, PackageCheckErrorsNameTheirRule) {
  // Differs from all the rule texts below, so the start of the message tells whether Decode used
  // its own wording or asked the system.
  const auto describe = [](uint32_t) { return std::wstring(L"the system's text"); };
  const struct {
    const wchar_t* line;
    const wchar_t* hex;
    const wchar_t* start;
  } rows[] = {
      {L"2024-1-2+3-4-5.6 [error] 1217 -2146762480", L"0x800B0110",
       L"package check: the signer's certificate is not for code signing"},
      {L"2024-1-2+3-4-5.6 [error] 1217 -2146762490", L"0x800B0106",
       L"package check: an issuer of the chain may not issue"},
      {L"2024-1-2+3-4-5.6 [error] 1217 -2146762492", L"0x800B0104", L"package check: more certificate authorities"},
      {L"2024-1-2+3-4-5.6 [error] 1217 -2146762491", L"0x800B0105",
       L"package check: a certificate of the chain has a critical"},
      {L"2024-1-2+3-4-5.6 [error] 1217 -2146893816", L"0x80090008", L"package check: a digest or signature algorithm"},
      {L"2024-1-2+3-4-5.6 [error] 1217 -2146893821", L"0x80090003", L"package check: a key other than RSA"},
      {L"2024-1-2+3-4-5.6 [error] 1234 -2146869223", L"0x80096019", L"package check: an issuer of the chain is not"},
      {L"2024-1-2+3-4-5.6 [error] 1217 -2146885616", L"0x80092010", L"package check: a certificate of the chain, or"},
      // Not the package check's: the system says.
      {L"2024-1-2+3-4-5.6 [error] 1217 8", L"0x00000008", L"the system's text"},
  };
  // The last row has the same code 1217 as most of the others but the plain error 8, so it is the
  // error number, not the code alone, that selects a rule's text.
  for (const auto& row : rows) {
    const LogReader::Decoded decoded = LogReader::Decode(LogReader::Parse(row.line), describe);
    EXPECT_EQ(decoded.errorCode, row.hex) << row.line;
    EXPECT_EQ(decoded.errorMessage.rfind(row.start, 0), 0u) << row.line;
  }
}

TEST(DiagLogFilter, SinceAndErrorsOnly) {
  const LogReader::Entry early = LogReader::Parse(L"2024-1-2+3-4-5.6 [error] 1201 3");
  const LogReader::Entry late = LogReader::Parse(L"2024-1-3+0-0-0.0 [info] 1608");
  const LogReader::Entry other = LogReader::Parse(L"garbage");
  bool utc = false;
  LogReader::Filter since;
  // The trailing Z is what sets utc. The bound lies at second 6, just after the early entry at
  // 3:04:05 and 6 milliseconds.
  since.sinceUtc = DiagText::FileTimeOf(*DiagText::ParseTime(L"2024-01-02 03:04:06Z", utc));
  EXPECT_TRUE(utc);
  EXPECT_FALSE(LogReader::Passes(early, since));
  EXPECT_TRUE(LogReader::Passes(late, since));
  // A line that did not parse has no time to compare, so a time bound drops it. With an empty
  // filter, as in the last check, it passes.
  EXPECT_FALSE(LogReader::Passes(other, since));
  LogReader::Filter errors;
  errors.errorsOnly = true;
  EXPECT_TRUE(LogReader::Passes(early, errors));
  EXPECT_FALSE(LogReader::Passes(late, errors));
  EXPECT_TRUE(LogReader::Passes(other, {}));
}

TEST(DiagText, TimesRoundTripAndRejectWhatDoesNotExist) {
  const Clock::Time t{2024, 2, 29, 23, 59, 58, 999};
  const std::optional<uint64_t> fileTime = DiagText::FileTimeOf(t);
  ASSERT_TRUE(fileTime);
  EXPECT_EQ(DiagText::FormatTime(DiagText::TimeOfFileTime(*fileTime), true), L"2024-02-29 23:59:58.999");
  // File times count units of 100 nanoseconds from 1601-01-01, so that date is 0. It is still a
  // valid result, distinct from the empty optional.
  EXPECT_EQ(DiagText::FileTimeOf({1601, 1, 1, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(DiagText::FileTimeOf({1970, 1, 1, 0, 0, 0, 0}), 116444736000000000ull);
  // Starts as true so that the false expected at the end must have been set by ParseTime, for a
  // time given without a Z.
  bool utc = true;
  EXPECT_FALSE(DiagText::ParseTime(L"2023-02-29", utc));
  // Month, day and hour need their two digits here, unlike in the log's own times. The separator
  // before the hour may be a space or a T.
  EXPECT_FALSE(DiagText::ParseTime(L"2024-1-2", utc));
  EXPECT_FALSE(DiagText::ParseTime(L"2024-01-02 3:04", utc));
  EXPECT_TRUE(DiagText::ParseTime(L"2024-01-02T03:04:05", utc));
  EXPECT_FALSE(utc);
}

TEST(DiagText, JsonEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(DiagText::JsonString(L"a\"b\\c\r\n\x01"), L"\"a\\\"b\\\\c\\r\\n\\u0001\"");
  EXPECT_EQ(Unicode::Utf8FromUtf16(L"\u00e9\u20ac"), "\xC3\xA9\xE2\x82\xAC");
}

}  // namespace
