// The schedule state and the installed-player inventory against a registry in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "common/player_keys.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_registry.h"
#include "server/player_inventory.h"
#include "update/update_state.h"

namespace {

// A day in units of 100 nanoseconds: 86400 seconds times 10,000,000.
constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kNow = 133000000000000000ull;
const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
using Call = FakeRegistry::Call;

// Follows one registry through a sequence of steps, so the order matters: each block relies on the
// values that the previous ones stored.
TEST(ScheduleStateInRegistry, WritesTheValuesWithTheirTypesAndReadsThemBack) {
  FakeRegistry registry;
  FakeClock clock(kNow);
  EXPECT_TRUE(UpdateState::IsCheckDue(registry, clock)) << "never checked";
  ASSERT_TRUE(UpdateState::StoreLastUpdateCheck(false, registry, clock));
  ASSERT_TRUE(UpdateState::StoreCheckFrequency(2, registry));
  ASSERT_TRUE(UpdateState::StoreUpdateAttempts(6, registry));
  // The time needs a 64-bit value because kNow does not fit in 32 bits; the frequency is a small
  // number of days and takes a DWORD.
  EXPECT_EQ(registry.Get(kStateKey, L"LastUpdateCheck")->type, RegistryType::kQword);
  EXPECT_EQ(registry.Number(kStateKey, L"LastUpdateCheck"), kNow);
  EXPECT_EQ(registry.Get(kStateKey, L"CheckFrequency")->type, RegistryType::kDword);
  EXPECT_EQ(registry.Number(kStateKey, L"CheckFrequency"), 2u);

  // The interval has to be exceeded, not just reached: with a frequency of 2, exactly two days
  // later is not yet due, and one unit more is.
  clock.Set(kNow + 2 * kDay);
  EXPECT_FALSE(UpdateState::IsCheckDue(registry, clock));
  clock.Set(kNow + 2 * kDay + 1);
  EXPECT_TRUE(UpdateState::IsCheckDue(registry, clock));

  // Reads the stored 6 and writes back 7.
  ASSERT_TRUE(UpdateState::CountAttempt(registry));
  uint32_t attempts = 0;
  ASSERT_TRUE(UpdateState::ReadUpdateAttempts(attempts, registry));
  EXPECT_EQ(attempts, 7u);
  // Passing true stores 0 instead of the clock's time, which puts the last check as far back as
  // possible.
  ASSERT_TRUE(UpdateState::StoreLastUpdateCheck(true, registry, clock));
  EXPECT_EQ(registry.Number(kStateKey, L"LastUpdateCheck"), 0u);
  // Without a value the frequency falls back to 1 day, and a number that is too large is limited
  // to 3, so 9 is stored as 3.
  ASSERT_TRUE(UpdateState::StoreCheckFrequency(std::nullopt, registry));
  EXPECT_EQ(registry.Number(kStateKey, L"CheckFrequency"), 1u);
  ASSERT_TRUE(UpdateState::StoreCheckFrequency(9, registry));
  EXPECT_EQ(registry.Number(kStateKey, L"CheckFrequency"), 3u);

  EXPECT_TRUE(UpdateState::DeleteUpdateAttempts(registry));
  // Deleting a value that is no longer there returns false, so a caller cannot take false to mean
  // that the value still exists.
  EXPECT_FALSE(UpdateState::DeleteUpdateAttempts(registry)) << "already gone";
  EXPECT_EQ(registry.OpenKeys(), 0);
}

TEST(ScheduleStateInRegistry, ValuesOfTheWrongSizeReadAsDefaults) {
  FakeRegistry registry;
  // Nine bytes where eight are expected. If the first eight were used anyway, they would form an
  // enormous time and the check below would not be due.
  registry.Set(kStateKey, L"LastUpdateCheck", RegistryType::kQword, std::string(9, '\x7f'));
  // The length is given explicitly because the text contains a zero byte, at which a plain C
  // string would end. Two bytes are too few for a DWORD.
  registry.Set(kStateKey, L"CheckFrequency", RegistryType::kDword, std::string("\x03\x00", 2));
  registry.Set(kStateKey, L"UpdateAttempts", RegistryType::kQword, std::string(8, '\x01'));
  uint32_t days = 0;
  EXPECT_FALSE(UpdateState::ReadCheckFrequency(days, registry));
  // A failed read still sets the frequency to its default of 1 day, whereas a failed read of the
  // attempts leaves the caller's variable alone.
  EXPECT_EQ(days, 1u);
  uint32_t attempts = 42;
  EXPECT_FALSE(UpdateState::ReadUpdateAttempts(attempts, registry));
  EXPECT_EQ(attempts, 42u) << "left as the caller set it";
  // The unreadable time counts as 0 and the unreadable frequency as 1 day, so kDay + 1 is the
  // first moment at which a check is due.
  EXPECT_TRUE(UpdateState::IsCheckDueAt(kDay + 1, registry)) << "an oversized time reads as never checked";
  ASSERT_TRUE(UpdateState::CountAttempt(registry));
  EXPECT_EQ(registry.Number(kStateKey, L"UpdateAttempts"), 1u) << "unreadable count restarts at 1";
}

// Each store creates or opens its key and then sets the value, so failing either call must make
// the store return false and leave the old number in place.
TEST(ScheduleStateInRegistry, FailedCallsAreReportedAndLeaveTheValues) {
  struct Row {
    const char* name;
    Call failing;
  } rows[] = {{"create", Call::CreateKey}, {"set", Call::SetValue}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeRegistry registry;
    FakeClock clock(kNow);
    registry.SetDword(kStateKey, L"UpdateAttempts", 6);
    // The starting value is written before this, since the failure applies to the calls that
    // follow. 5 is the Windows code for access denied.
    registry.Fail(row.failing, 5);
    EXPECT_FALSE(UpdateState::StoreUpdateAttempts(0, registry));
    // The old count 6 must survive: a failed increment may neither write 7 nor reset the count.
    EXPECT_FALSE(UpdateState::CountAttempt(registry));
    EXPECT_FALSE(UpdateState::StoreLastUpdateCheck(false, registry, clock));
    EXPECT_EQ(registry.Number(kStateKey, L"UpdateAttempts"), 6u);
    // Also holds after a failed SetValue, where the key had already been opened and has to be
    // closed on the error path.
    EXPECT_EQ(registry.OpenKeys(), 0);
  }
  FakeRegistry registry;
  registry.SetDword(kStateKey, L"CheckFrequency", 3);
  registry.Fail(Call::DeleteValue, 5);
  EXPECT_FALSE(UpdateState::DeleteCheckFrequency(registry));
  // Lifts the delete failure, so that the next check depends on the failing query alone.
  registry.ClearFailures();
  registry.Fail(Call::QueryValue, 5);
  uint32_t days = 0;
  EXPECT_FALSE(UpdateState::ReadCheckFrequency(days, registry));
  EXPECT_EQ(days, 1u);
  // The stored 3 is untouched, although the failed read above reported the default 1.
  EXPECT_EQ(registry.Number(kStateKey, L"CheckFrequency"), 3u);
}

TEST(InventoryInRegistry, VersionChannelAndPathsOfEachVariant) {
  FakeRegistry registry;
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", L"11.2.202.228");
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\npplayer.dll");
  // The same value name in the other registry view holds a different path, which shows that
  // ReadPlayerPath honours the view it is given.
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\x64\\npplayer.dll",
                     RegistryView::Bits64);
  // A stored 0 means that the variant is not on the release channel. ActiveX has no such value in
  // this test and counts as release.
  registry.SetDword(test::ReleaseTypeKeyOf(PlayerType::Plugin), L"Release", 0);
  registry.SetString(test::InstalledKeyOf(PlayerType::Pepper), L"Version", L"11.1.0.0");
  // This flag makes the installed version read as zero, while IsInstalled still reports the
  // variant as present. The two answers can therefore differ, and neither can stand in for the
  // other.
  registry.SetDword(test::InstalledKeyOf(PlayerType::Pepper), L"isScriptDebugger", 1);

  const PlayerVersion plugin = PlayerInventory::ReadInstalledVersion(PlayerType::Plugin, registry);
  EXPECT_EQ(PlayerVersion::Compare(plugin, PlayerVersion{11, 2, 202, 228, L""}), 0);
  EXPECT_FALSE(PlayerInventory::IsReleaseChannel(PlayerType::Plugin, registry));
  EXPECT_TRUE(PlayerInventory::IsReleaseChannel(PlayerType::ActiveX, registry));
  EXPECT_TRUE(PlayerInventory::ReadInstalledVersion(PlayerType::Pepper, registry).IsZero()) << "script debugger";
  EXPECT_TRUE(PlayerInventory::IsInstalled(PlayerType::Pepper, registry));
  EXPECT_FALSE(PlayerInventory::IsInstalled(PlayerType::ActiveX, registry));

  wchar_t path32[PlayerInventory::kPlayerPathCapacity] = {};
  wchar_t path64[PlayerInventory::kPlayerPathCapacity] = {};
  EXPECT_TRUE(PlayerInventory::ReadPlayerPath(PlayerType::Plugin, RegistryView::Bits32, path32, registry));
  EXPECT_TRUE(PlayerInventory::ReadPlayerPath(PlayerType::Plugin, RegistryView::Bits64, path64, registry));
  EXPECT_STREQ(path32, L"C:\\npplayer.dll");
  EXPECT_STREQ(path64, L"C:\\x64\\npplayer.dll");
  EXPECT_EQ(registry.OpenKeys(), 0);
}

// The buffer must also hold the terminator: 259 characters plus one fill 260 units, and 260
// characters no longer fit.
TEST(InventoryInRegistry, PathThatDoesNotFitReadsAsEmpty) {
  struct Row {
    size_t length;
    bool kept;
  } rows[] = {{259, true}, {260, false}};
  for (const Row& row : rows) {
    FakeRegistry registry;
    const std::wstring text(row.length, L'p');
    registry.SetString(test::InstalledKeyOf(PlayerType::ActiveX), L"PlayerPath", text);
    wchar_t path[PlayerInventory::kPlayerPathCapacity] = {};
    // Returns true even for the path that is too long, so a caller recognises that case by the
    // empty text rather than by the result.
    EXPECT_TRUE(PlayerInventory::ReadPlayerPath(PlayerType::ActiveX, RegistryView::Bits32, path, registry));
    EXPECT_EQ(std::wstring(path), row.kept ? text : L"") << row.length;
  }
}

// The registry keeps a REG_SZ as the bytes it was given; a writer may leave out the
// terminator. The reader must end the text itself, within the buffer.
void SetUnterminated(FakeRegistry& registry, const std::wstring& path, const std::wstring& name,
                     const std::wstring& text) {
  // Stores exactly the bytes of the characters, with the size derived from wchar_t so that it is
  // right for either width, and adds no terminator.
  registry.Set(path, name, RegistryType::kString,
               std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t)));
}

TEST(RegistryRead, StringStoredWithoutTerminatorIsTerminatedInTheBuffer) {
  struct Row {
    const char* name;
    size_t length;
    size_t capacity;
    bool read;
  } rows[] = {{"Empty", 0, 8, true},
              {"Short", 5, 8, true},
              {"OneUnitLeftForTheTerminator", 7, 8, true},
              {"FillsTheBuffer", 8, 8, false},
              {"Longer", 9, 8, false}};
  const std::wstring key = L"Software\\Test";
  for (const Row& row : rows) {
    FakeRegistry registry;
    const std::wstring text(row.length, L'v');
    SetUnterminated(registry, key, L"Value", text);
    std::unique_ptr<RegistryKey> opened;
    ASSERT_EQ(registry.OpenKey(key.c_str(), RegistryView::Bits32, RegistryAccess::Read, opened), 0u);
    std::wstring buffer(row.capacity, L'#');
    EXPECT_EQ(Registry::ReadString(*opened, L"Value", buffer.data(), row.capacity), row.read) << row.name;
    // Read: the text and its terminator, the rest untouched; refused: all untouched.
    const std::wstring expected =
        row.read ? text + L'\0' + std::wstring(row.capacity - row.length - 1, L'#') : std::wstring(row.capacity, L'#');
    EXPECT_EQ(buffer, expected) << row.name;
  }
}

TEST(RegistryRead, InventoryReadsUnterminatedPathAndVersion) {
  FakeRegistry registry;
  SetUnterminated(registry, test::InstalledKeyOf(PlayerType::Plugin), L"Version", L"11.2.202.228");
  SetUnterminated(registry, test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\npplayer.dll");
  wchar_t path[PlayerInventory::kPlayerPathCapacity];
  // Without this filler a leftover zero could end the string by chance and hide a reader that
  // forgets the terminator.
  std::fill(std::begin(path), std::end(path), L'#');
  EXPECT_TRUE(PlayerInventory::ReadPlayerPath(PlayerType::Plugin, RegistryView::Bits32, path, registry));
  EXPECT_STREQ(path, L"C:\\npplayer.dll");
  const PlayerVersion version = PlayerInventory::ReadInstalledVersion(PlayerType::Plugin, registry);
  EXPECT_EQ(PlayerVersion::Compare(version, PlayerVersion{11, 2, 202, 228, L""}), 0);
}

// The fake holds keys to the rights they were opened with, as Windows does, so code
// that writes through a key it opened for reading fails here as it would there.
TEST(FakeRegistryRights, KeysRefuseWhatTheyWereNotOpenedFor) {
  FakeRegistry registry;
  registry.SetDword(kStateKey, L"UpdateAttempts", 3);
  std::unique_ptr<RegistryKey> reading;
  ASSERT_EQ(registry.OpenKey(kStateKey.c_str(), RegistryView::Bits32, RegistryAccess::Read, reading), 0u);
  // The number 7 as a DWORD, lowest byte first.
  const unsigned char seven[4] = {7, 0, 0, 0};
  EXPECT_EQ(reading->SetValue(L"UpdateAttempts", RegistryType::kDword, seven, 4), 5u);
  EXPECT_EQ(reading->DeleteValue(L"UpdateAttempts"), 5u);
  // A refused write or delete must also have no effect, not just return an error.
  EXPECT_EQ(registry.Number(kStateKey, L"UpdateAttempts"), 3u);

  std::unique_ptr<RegistryKey> setting;
  // Opened for setting only, so the rights are separate: writing works here and reading does not.
  ASSERT_EQ(registry.OpenKey(kStateKey.c_str(), RegistryView::Bits32, RegistryAccess::SetValue, setting), 0u);
  unsigned char bytes[4] = {};
  uint32_t size = sizeof bytes;
  EXPECT_EQ(setting->QueryValue(L"UpdateAttempts", bytes, size), 5u);
  EXPECT_EQ(setting->SetValue(L"UpdateAttempts", RegistryType::kDword, seven, 4), 0u);
  EXPECT_EQ(registry.Number(kStateKey, L"UpdateAttempts"), 7u);
  // Counts the refusals so far, a set and a delete on the first key and a query on the second. It
  // stands before the created key is used, since that adds a refused query of its own.
  EXPECT_EQ(registry.Denied(), 3);

  std::unique_ptr<RegistryKey> created;
  ASSERT_EQ(registry.CreateKey(L"Software\\New", RegistryView::Bits32, created), 0u);
  EXPECT_EQ(created->QueryValue(L"UpdateAttempts", bytes, size), 5u);
  // The answer is "not found" rather than 5, which shows that a created key carries the right to
  // delete values although it cannot be queried.
  EXPECT_EQ(created->DeleteValue(L"Missing"), FakeRegistry::kNotFound);
}

}  // namespace
