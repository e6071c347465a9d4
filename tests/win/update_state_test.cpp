// The schedule values against the registry of the Wine prefix, checked with reg.exe.
#include "update/update_state.h"

#include <gtest/gtest.h>

#include "platform/registry_api.h"
#include "support/failing_registry.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

// The path is written without Wow6432Node. The view comes from the /reg:32 switch or the RegView
// argument that accompanies it, so one string serves both the 32-bit and the 64-bit checks.
const std::wstring kKey = L"HKLM\\SOFTWARE\\Pelmarondi\\PluvoPlayer";
// Times are in FILETIME units of 100 ns: 86,400 seconds times 10,000,000 units gives this day.
// Adding 1 in a test therefore means the smallest step past a boundary.
constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kNow = 133000000000000000ull;

// reg.exe query prints REG_QWORD data as "(null)"; reg.exe export shows the bytes.
// Returns what follows "NAME"= in the exported file, for example "hex(b):00,80,...".
std::optional<std::string> ExportedValue(const std::wstring& name) {
  // The result is nullopt both when the key cannot be exported and when it exists without the
  // value, so a caller learns only that there is nothing to read.
  test::TempFolder dir;
  const std::wstring file = dir / L"state.reg";
  // /y overwrites without asking, since a prompt would leave the run waiting for an answer.
  const test::ProcessResult r = test::RunProcess(L"reg.exe export \"" + kKey + L"\" \"" + file + L"\" /y /reg:32");
  if (r.exitCode != 0) return std::nullopt;
  const std::optional<std::string> bytes = test::ReadFileBytes(file);
  if (!bytes || bytes->size() < 2) return std::nullopt;
  std::wstring text;
  // Each pair is low byte first. The unsigned char casts matter: a byte such as 0x80 would
  // otherwise be sign-extended and set the high bits of the unit. An odd last byte is ignored.
  for (size_t i = 2; i + 1 < bytes->size(); i += 2)  // UTF-16LE after the byte-order mark
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>((*bytes)[i]) |
                                        static_cast<unsigned char>((*bytes)[i + 1]) << 8));
  // Both quotes and the equals sign belong to the marker, so a longer value name that merely
  // contains this one does not match.
  const std::wstring marker = L"\"" + name + L"\"=";
  const size_t start = text.find(marker);
  if (start == std::wstring::npos) return std::nullopt;
  // Only the rest of the marker's line is returned, which is enough for the eight bytes of a
  // REG_QWORD. Without a line break, end is npos and substr stops at the end of the text.
  const size_t end = text.find_first_of(L"\r\n", start);
  return test::Narrow(text.substr(start + marker.size(), end - start - marker.size()));
}

// Builds the text ExportedValue returns for a REG_QWORD, lowest byte first and in lower case:
// 0x1234 becomes "hex(b):34,12,00,00,00,00,00,00".
std::string QwordExport(uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string text = "hex(b):";
  for (int i = 0; i < 8; ++i, value >>= 8) {
    if (i) text += ",";
    text += digits[(value >> 4) & 0xF];
    text += digits[value & 0xF];
  }
  return text;
}

// Reads through the test support and not through UpdateState, so a mistake made alike in storing
// and reading cannot hide. A REG_DWORD comes back as hexadecimal text, 7 as "0x7"; an absent value
// is nullopt.
std::optional<std::string> Query(const std::wstring& name) { return test::RegQueryValue(kKey, name, RegView::Bits32); }
// Replaces a value of the same name even when its type differs, which the table tests rely on.
// Numbers are given in decimal, REG_BINARY data as hex digits in byte order.
void Add(const std::wstring& name, const std::wstring& type, const std::wstring& data) {
  test::RegAddValue(kKey, name, type, data, RegView::Bits32);
}

// Runs each test against the real registry key, starting without it. The tests share this one key,
// so they must not run at the same time against the same prefix.
class UpdateStateTest : public ::testing::Test {
 protected:
  // Deleting beforehand too clears what an aborted run left behind, as its TearDown may never have
  // run.
  void SetUp() override { test::RegDeleteKeyTree(kKey, RegView::Bits32); }
  void TearDown() override { test::RegDeleteKeyTree(kKey, RegView::Bits32); }
};

// The out-parameters differ on failure: ReadCheckFrequency overwrites 99 with the default 1, while
// ReadUpdateAttempts leaves 42 alone. A return of false from a delete means nothing was removed.
TEST_F(UpdateStateTest, WithoutTheKeyEverythingReadsAsItsDefault) {
  EXPECT_TRUE(UpdateState::IsCheckDue(SystemRegistry(), SystemClock()));
  uint32_t days = 99;
  EXPECT_FALSE(UpdateState::ReadCheckFrequency(days, SystemRegistry()));
  EXPECT_EQ(days, 1u);
  uint32_t count = 42;
  EXPECT_FALSE(UpdateState::ReadUpdateAttempts(count, SystemRegistry()));
  EXPECT_EQ(count, 42u);
  EXPECT_FALSE(UpdateState::DeleteUpdateAttempts(SystemRegistry()));
  EXPECT_FALSE(UpdateState::DeleteLastUpdateCheck(SystemRegistry()));
  EXPECT_FALSE(UpdateState::DeleteCheckFrequency(SystemRegistry()));
}

TEST_F(UpdateStateTest, WritesLandInTheProcesssOwnViewWithTheirTypes) {
  ASSERT_TRUE(UpdateState::StoreUpdateAttempts(0, SystemRegistry()));
  // True stores 0 in place of the current time, which reads as a check long past; false, used
  // further down, stores the clock's time.
  ASSERT_TRUE(UpdateState::StoreLastUpdateCheck(true, SystemRegistry(), SystemClock()));
  ASSERT_TRUE(UpdateState::StoreCheckFrequency(std::nullopt, SystemRegistry()));
  EXPECT_EQ(Query(L"UpdateAttempts"), "0x0");
  EXPECT_EQ(Query(L"CheckFrequency"), "0x1");
  EXPECT_EQ(ExportedValue(L"LastUpdateCheck"), QwordExport(0));
  const test::ProcessResult types = test::RunProcess(L"reg.exe query \"" + kKey + L"\" /reg:32");
  // reg.exe separates name and type by four spaces, and the search text depends on that layout.
  // The whole output is printed on failure.
  EXPECT_NE(types.output.find("LastUpdateCheck    REG_QWORD"), std::string::npos) << types.output;
  EXPECT_NE(types.output.find("CheckFrequency    REG_DWORD"), std::string::npos) << types.output;
  EXPECT_NE(types.output.find("UpdateAttempts    REG_DWORD"), std::string::npos) << types.output;
  // A 32-bit process's key lands below Wow6432Node: the 64-bit view has none of it.
  EXPECT_EQ(test::RegQueryValue(kKey, L"CheckFrequency", RegView::Bits64), std::nullopt);
  // The same value is reached from the 64-bit view by its full path, which shows that it was
  // redirected and not lost.
  EXPECT_EQ(
      test::RegQueryValue(L"HKLM\\SOFTWARE\\Wow6432Node\\Pelmarondi\\PluvoPlayer", L"CheckFrequency", RegView::Bits64),
      "0x1");
}

TEST_F(UpdateStateTest, StoredCheckTimeIsNow) {
  // The stored time cannot be predicted, so it is bracketed by two readings of the system clock.
  // Equality is allowed at both ends because the clock may not advance between calls.
  FILETIME before, after;
  GetSystemTimeAsFileTime(&before);
  ASSERT_TRUE(UpdateState::StoreLastUpdateCheck(false, SystemRegistry(), SystemClock()));
  GetSystemTimeAsFileTime(&after);
  const std::optional<std::string> exported = ExportedValue(L"LastUpdateCheck");
  ASSERT_TRUE(exported);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  const uint64_t low = static_cast<uint64_t>(before.dwHighDateTime) << 32 | before.dwLowDateTime;
  const uint64_t high = static_cast<uint64_t>(after.dwHighDateTime) << 32 | after.dwLowDateTime;
  // An rfind limited to position 0 is a prefix test. It has to stop the test here, because the
  // parsing below assumes the digits start at offset 7.
  ASSERT_EQ(exported->rfind("hex(b):", 0), 0u) << *exported;
  uint64_t stored = 0;
  // Every byte takes three characters, two digits and a comma, after the seven of "hex(b):". Going
  // from i = 7 (offset 28) down to i = 0 (offset 7) takes the highest byte first.
  for (int i = 7; i >= 0; --i) stored = stored << 8 | std::stoul(exported->substr(7 + 3 * i, 2), nullptr, 16);
  // Encoding the number again and comparing the whole text also catches extra bytes or a malformed
  // separator that the parsing would skip.
  EXPECT_EQ(QwordExport(stored), *exported);
  EXPECT_GE(stored, low);
  EXPECT_LE(stored, high);
  // A check just stored is not due, and is one day and a unit later.
  EXPECT_FALSE(UpdateState::IsCheckDue(SystemRegistry(), SystemClock()));
  // The stored time is at most high, so this moment lies beyond one interval whatever was stored.
  // No frequency is stored, so the default of one day applies.
  EXPECT_TRUE(UpdateState::IsCheckDueAt(high + kDay + 1, SystemRegistry()));
}

// The rule is now > last + days * kDay, with a strict comparison: at exactly one day the check is
// not yet due. The sum is unsigned, so a last check of 2^64 - 1 plus a day wraps to kDay - 1,
// which is before kNow, and the check is due.
TEST_F(UpdateStateTest, DueBoundariesFromStoredValues) {
  struct Row {
    const char* name;
    std::wstring type, last;
    uint64_t now;
    bool due;
  } rows[] = {
      {"exactly one interval old", L"REG_QWORD", std::to_wstring(kNow - kDay), kNow, false},
      {"one unit older", L"REG_QWORD", std::to_wstring(kNow - kDay - 1), kNow, true},
      {"clock set back", L"REG_QWORD", std::to_wstring(kNow + 2 * kDay), kNow, false},
      {"clock set back, interval passed", L"REG_QWORD", std::to_wstring(kNow), kNow + kDay + 1, true},
      {"next check wraps", L"REG_QWORD", L"18446744073709551615", kNow, true},
      {"4-byte value is that number", L"REG_DWORD", L"4000000000", 4000000000ull + kDay, false},
      {"4-byte value, one unit older", L"REG_DWORD", L"4000000000", 4000000000ull + kDay + 1, true},
      {"type not examined", L"REG_BINARY", L"0080209bcb82d801", kNow + kDay, false},
      // Nine bytes whose first eight say "now": too long, read as never checked.
      {"longer than 8 bytes", L"REG_BINARY", L"0080209bcb82d80100", kNow + kDay, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // SetUp runs once for the test and not per row, so each row overwrites both values of the row
    // before.
    Add(L"LastUpdateCheck", r.type, r.last);
    Add(L"CheckFrequency", L"REG_DWORD", L"1");
    EXPECT_EQ(UpdateState::IsCheckDueAt(r.now, SystemRegistry()), r.due);
  }
}

// Days are held to 1 to 3. A clamped value still counts as read (7 gives true and 3); only data
// that is not 4 bytes long gives false and 1. Size decides and not type, so a REG_QWORD of 2 is
// refused although the number would fit.
TEST_F(UpdateStateTest, FrequencyIsClampedOnReadAndWrite) {
  struct Row {
    const char* name;
    std::wstring type, stored;
    bool read;
    uint32_t days;
  } rows[] = {
      {"0 reads as 1", L"REG_DWORD", L"0", true, 1},
      {"2", L"REG_DWORD", L"2", true, 2},
      {"7 reads as 3", L"REG_DWORD", L"7", true, 3},
      {"type not examined", L"REG_BINARY", L"02000000", true, 2},
      {"2 bytes: default", L"REG_BINARY", L"0200", false, 1},
      {"8 bytes: default", L"REG_QWORD", L"2", false, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Add(L"CheckFrequency", r.type, r.stored);
    // 99 lies outside the range, so a call that left days untouched would show in every row.
    uint32_t days = 99;
    EXPECT_EQ(UpdateState::ReadCheckFrequency(days, SystemRegistry()), r.read);
    EXPECT_EQ(days, r.days);
  }
  // The frequency takes part in the due test: 3 days old with 3 stored is not due.
  Add(L"CheckFrequency", L"REG_DWORD", L"7");
  // The stored 7 acts as 3 here too: last + 3 days is exactly kNow, not due, and one unit later it
  // is.
  Add(L"LastUpdateCheck", L"REG_QWORD", std::to_wstring(kNow - 3 * kDay));
  EXPECT_FALSE(UpdateState::IsCheckDueAt(kNow, SystemRegistry()));
  EXPECT_TRUE(UpdateState::IsCheckDueAt(kNow + 1, SystemRegistry()));

  // Clamping happens before writing, so the registry itself holds 3 after a request for 5. An
  // absent request stores the default 1.
  const std::pair<std::optional<uint32_t>, const char*> writes[] = {
      {5u, "0x3"}, {0u, "0x1"}, {2u, "0x2"}, {std::nullopt, "0x1"}, {0xFFFFFFFFu, "0x3"}};
  for (const auto& w : writes) {
    EXPECT_TRUE(UpdateState::StoreCheckFrequency(w.first, SystemRegistry()));
    EXPECT_EQ(Query(L"CheckFrequency"), w.second);
  }
}

TEST_F(UpdateStateTest, CountAttempt) {
  // An absent count is taken as 0, so the first attempt stores 1 and succeeds.
  EXPECT_TRUE(UpdateState::CountAttempt(SystemRegistry()));  // absent
  EXPECT_EQ(Query(L"UpdateAttempts"), "0x1");
  Add(L"UpdateAttempts", L"REG_DWORD", L"6");
  EXPECT_TRUE(UpdateState::CountAttempt(SystemRegistry()));
  EXPECT_EQ(Query(L"UpdateAttempts"), "0x7");
  uint32_t count = 0;
  EXPECT_TRUE(UpdateState::ReadUpdateAttempts(count, SystemRegistry()));
  EXPECT_EQ(count, 7u);
  // The largest 32-bit count wraps to 0 and the call still reports success.
  Add(L"UpdateAttempts", L"REG_DWORD", L"4294967295");
  EXPECT_TRUE(UpdateState::CountAttempt(SystemRegistry()));
  EXPECT_EQ(Query(L"UpdateAttempts"), "0x0");
  // Not 4 bytes: unreadable, so counting starts again at 1 (as a REG_DWORD).
  Add(L"UpdateAttempts", L"REG_QWORD", L"6");
  count = 42;
  EXPECT_FALSE(UpdateState::ReadUpdateAttempts(count, SystemRegistry()));
  EXPECT_EQ(count, 42u);
  EXPECT_TRUE(UpdateState::CountAttempt(SystemRegistry()));
  EXPECT_EQ(Query(L"UpdateAttempts"), "0x1");
  // Storing applies no upper limit: 123456 arrives unchanged as 0x1e240.
  EXPECT_TRUE(UpdateState::StoreUpdateAttempts(123456, SystemRegistry()));
  EXPECT_EQ(Query(L"UpdateAttempts"), "0x1e240");
}

// Each delete must leave its neighbours in place. The second delete of the same value returns
// false although the key still exists, so false covers a missing value as well as a missing key.
TEST_F(UpdateStateTest, DeletesRemoveOneValueEach) {
  ASSERT_TRUE(UpdateState::StoreUpdateAttempts(3, SystemRegistry()));
  ASSERT_TRUE(UpdateState::StoreLastUpdateCheck(false, SystemRegistry(), SystemClock()));
  ASSERT_TRUE(UpdateState::StoreCheckFrequency(2, SystemRegistry()));
  EXPECT_TRUE(UpdateState::DeleteUpdateAttempts(SystemRegistry()));
  EXPECT_EQ(Query(L"UpdateAttempts"), std::nullopt);
  EXPECT_EQ(Query(L"CheckFrequency"), "0x2");
  EXPECT_FALSE(UpdateState::DeleteUpdateAttempts(SystemRegistry()));
  EXPECT_TRUE(UpdateState::DeleteLastUpdateCheck(SystemRegistry()));
  // CheckFrequency is still there, so the export itself has a key to work on and nullopt comes
  // from the missing value.
  EXPECT_EQ(ExportedValue(L"LastUpdateCheck"), std::nullopt);
  EXPECT_TRUE(UpdateState::DeleteCheckFrequency(SystemRegistry()));
  EXPECT_EQ(Query(L"CheckFrequency"), std::nullopt);
  EXPECT_TRUE(UpdateState::IsCheckDue(SystemRegistry(), SystemClock()));
}

TEST_F(UpdateStateTest, FailedRegistryCallsAreReportedAndFallBack) {
  Add(L"UpdateAttempts", L"REG_DWORD", L"6");
  Add(L"CheckFrequency", L"REG_DWORD", L"3");
  Add(L"LastUpdateCheck", L"REG_QWORD", std::to_wstring(kNow));

  // With every key creation failing from the first call on, all three writers return false. Query
  // bypasses the injected failures and shows that the old values survived.
  const test::FailingRegistryApi noCreate(test::RegistryCall::CreateKey, 1, ERROR_ACCESS_DENIED,
                                          test::Repeat::FromThenOn);
  EXPECT_FALSE(UpdateState::StoreCheckFrequency(2, WindowsRegistry(noCreate)));
  EXPECT_FALSE(UpdateState::StoreLastUpdateCheck(true, WindowsRegistry(noCreate), SystemClock()));
  EXPECT_FALSE(UpdateState::CountAttempt(WindowsRegistry(noCreate)));
  EXPECT_EQ(Query(L"CheckFrequency"), "0x3");
  EXPECT_EQ(Query(L"UpdateAttempts"), "0x6");

  // Here the key opens for writing and only the write of the value fails, a separate path that
  // must also be reported.
  const test::FailingRegistryApi noSet(test::RegistryCall::SetValue, 1, ERROR_ACCESS_DENIED, test::Repeat::FromThenOn);
  EXPECT_FALSE(UpdateState::StoreUpdateAttempts(0, WindowsRegistry(noSet)));
  EXPECT_EQ(Query(L"UpdateAttempts"), "0x6");

  // Unreadable values: defaults, and counting restarts at 1.
  const test::FailingRegistryApi noQuery(test::RegistryCall::QueryValue, 1, ERROR_ACCESS_DENIED,
                                         test::Repeat::FromThenOn);
  uint32_t days = 0;
  EXPECT_FALSE(UpdateState::ReadCheckFrequency(days, WindowsRegistry(noQuery)));
  EXPECT_EQ(days, 1u);
  // The unreadable check time counts as never checked, so the check is due. The next line asks
  // about the same moment with working reads, where kNow plus 3 days is still ahead.
  EXPECT_TRUE(UpdateState::IsCheckDueAt(kNow + kDay + 1, WindowsRegistry(noQuery)));
  EXPECT_FALSE(UpdateState::IsCheckDueAt(kNow + kDay + 1, SystemRegistry()));  // frequency 3 when readable
  // Only reading fails, so the write goes through and the stored 6 is replaced by 1: a passing
  // read error resets the count.
  EXPECT_TRUE(UpdateState::CountAttempt(WindowsRegistry(noQuery)));
  EXPECT_EQ(Query(L"UpdateAttempts"), "0x1");

  // A delete first opens the key and then removes the value; either step failing must give false
  // and leave the value.
  const test::FailingRegistryApi noOpen(test::RegistryCall::OpenKey, 1, ERROR_ACCESS_DENIED, test::Repeat::FromThenOn);
  EXPECT_FALSE(UpdateState::DeleteCheckFrequency(WindowsRegistry(noOpen)));
  EXPECT_EQ(Query(L"CheckFrequency"), "0x3");
  const test::FailingRegistryApi noDelete(test::RegistryCall::DeleteValue, 1, ERROR_ACCESS_DENIED,
                                          test::Repeat::FromThenOn);
  EXPECT_FALSE(UpdateState::DeleteCheckFrequency(WindowsRegistry(noDelete)));
  EXPECT_EQ(Query(L"CheckFrequency"), "0x3");
}

}  // namespace
