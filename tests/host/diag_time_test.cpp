// The companion's times for every year a file time holds: ISO 8601's expanded form past
// 9999, the last 64-bit file time, and the readers that take them back.
#include <gtest/gtest.h>

#include <string>

#include "platform/unicode.h"
#include "tools/diag/diag_text.h"
#include "tools/diag/log_reader.h"

namespace {

constexpr uint64_t kYear10000 = 2650467744000000000ull;  // 10000-01-01 00:00:00 UTC

TEST(DiagTime, IsoFormsOfEveryYearAFileTimeHolds) {
  const struct {
    const char* name;
    uint64_t fileTime;
    const wchar_t* iso;   // with milliseconds
    const wchar_t* text;  // FormatTime, without
  } rows[] = {
      {"the first", 0, L"1601-01-01T00:00:00.000Z", L"1601-01-01 00:00:00"},
      {"a log's", 133544415030420000ull, L"2024-03-09T07:05:03.042Z", L"2024-03-09 07:05:03"},
      {"the last of four digits", kYear10000 - 10000, L"9999-12-31T23:59:59.999Z", L"9999-12-31 23:59:59"},
      {"the first of five digits", kYear10000, L"+10000-01-01T00:00:00.000Z", L"+10000-01-01 00:00:00"},
      {"past SYSTEMTIME's range", 0x7FFFFFFFFFFFFFFFull, L"+30828-09-14T02:48:05.477Z", L"+30828-09-14 02:48:05"},
      {"the last", UINT64_MAX, L"+60056-05-28T05:36:10.955Z", L"+60056-05-28 05:36:10"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Clock::Time t = DiagText::TimeOfFileTime(row.fileTime);
    EXPECT_EQ(DiagText::IsoUtc(t, true), row.iso);
    EXPECT_EQ(DiagText::FormatTime(t), row.text);
    EXPECT_EQ(DiagText::FileTimeOf(t), row.fileTime - row.fileTime % 10000);
    const std::optional<DiagText::IsoTime> read = DiagText::ParseIso(row.iso);
    ASSERT_TRUE(read);
    EXPECT_EQ(DiagText::FileTimeOf(read->time), row.fileTime - row.fileTime % 10000);
    bool utc = true;
    const std::optional<Clock::Time> parsed = DiagText::ParseTime(row.text, utc);
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(utc);
    EXPECT_EQ(DiagText::FileTimeOf(*parsed), row.fileTime - row.fileTime % 10000000);
  }
  // A local time past the first of five digits keeps the form and its offset.
  EXPECT_EQ(DiagText::IsoLocal(DiagText::TimeOfFileTime(kYear10000 + 198000000000ull),
                               DiagText::TimeOfFileTime(kYear10000), true),
            L"+10000-01-01T05:30:00.000+05:30");
  EXPECT_EQ(DiagText::IsoLocal(Clock::Time{60057, 1, 1, 0, 0, 0, 0}, Clock::Time{60056, 1, 1, 0, 0, 0, 0}), L"")
      << "no file time: no offset to give";
}

TEST(DiagTime, ReadersTakeOnlyTheFormsTheCompanionWrites) {
  const struct {
    const wchar_t* text;
    bool iso;
  } refused[] = {
      {L"10000-01-01T00:00:00Z", true},   // five digits need the sign
      {L"+09999-12-31T23:59:59Z", true},  // the sign only past 9999
      {L"+1000-01-01T00:00:00Z", true},
      {L"+60056-05-28T05:36:11.000Z", true},  // past the last file time
      {L"2024-03-09T07:05:03", true},         // no zone
      {L"2024-03-09T07:05:03+24:00", true},
      {L"2024-03-09T07:05:03.42Z", true},  // milliseconds are three digits
      {L"2024-03-09 07:05:03Z", true},     // ISO's "T"
      {L"1600-12-31T23:59:59Z", true},
      {L"10000-01-01", false},
      {L"+9999-01-01", false},
      {L"+60057-01-01", false},
      {L"2024-02-30", false},
  };
  for (const auto& row : refused) {
    SCOPED_TRACE(Unicode::Utf8FromUtf16(row.text));
    if (row.iso) {
      EXPECT_FALSE(DiagText::ParseIso(row.text));
    } else {
      bool utc = false;
      EXPECT_FALSE(DiagText::ParseTime(row.text, utc));
    }
  }
}

TEST(DiagTime, ALogLineWithAFiveDigitYearHasItsIsoTimeInJson) {
  const LogReader::Entry entry = LogReader::Parse(L"10000-1-1+0-0-0.0 [info] 1608");
  ASSERT_TRUE(entry.parsed);
  EXPECT_NE(LogReader::FormatJson(entry, {}, nullptr).find(L"\"utc\":\"+10000-01-01T00:00:00.000Z\""),
            std::wstring::npos);
  EXPECT_NE(LogReader::FormatText(entry, {}, nullptr).find(L"+10000-01-01 00:00:00.000 UTC"), std::wstring::npos);
  EXPECT_FALSE(LogReader::Parse(L"60056-5-28+5-36-11.0 [info] 1608").parsed) << "past the last file time";
}

}  // namespace
