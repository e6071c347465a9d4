// The schedule state and the installed-player inventory against a registry in memory.
#include <gtest/gtest.h>

#include "common/player_keys.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_registry.h"
#include "server/player_inventory.h"
#include "update/update_state.h"

namespace {

constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kNow = 133000000000000000ull;
const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
using Call = FakeRegistry::Call;

TEST(ScheduleStateInRegistry, WritesTheValuesWithTheirTypesAndReadsThemBack) {
  FakeRegistry registry;
  FakeClock clock(kNow);
  EXPECT_TRUE(UpdateState::IsCheckDue(registry, clock)) << "never checked";
  ASSERT_TRUE(UpdateState::StoreLastUpdateCheck(false, registry, clock));
  ASSERT_TRUE(UpdateState::StoreCheckFrequency(2, registry));
  ASSERT_TRUE(UpdateState::StoreUpdateAttempts(6, registry));
  EXPECT_EQ(registry.Get(kStateKey, L"LastUpdateCheck")->type, RegistryType::kQword);
  EXPECT_EQ(registry.Number(kStateKey, L"LastUpdateCheck"), kNow);
  EXPECT_EQ(registry.Get(kStateKey, L"CheckFrequency")->type, RegistryType::kDword);
  EXPECT_EQ(registry.Number(kStateKey, L"CheckFrequency"), 2u);

  clock.Set(kNow + 2 * kDay);
  EXPECT_FALSE(UpdateState::IsCheckDue(registry, clock));
  clock.Set(kNow + 2 * kDay + 1);
  EXPECT_TRUE(UpdateState::IsCheckDue(registry, clock));

  ASSERT_TRUE(UpdateState::CountAttempt(registry));
  uint32_t attempts = 0;
  ASSERT_TRUE(UpdateState::ReadUpdateAttempts(attempts, registry));
  EXPECT_EQ(attempts, 7u);
  ASSERT_TRUE(UpdateState::StoreLastUpdateCheck(true, registry, clock));
  EXPECT_EQ(registry.Number(kStateKey, L"LastUpdateCheck"), 0u);
  ASSERT_TRUE(UpdateState::StoreCheckFrequency(std::nullopt, registry));
  EXPECT_EQ(registry.Number(kStateKey, L"CheckFrequency"), 1u);
  ASSERT_TRUE(UpdateState::StoreCheckFrequency(9, registry));
  EXPECT_EQ(registry.Number(kStateKey, L"CheckFrequency"), 3u);

  EXPECT_TRUE(UpdateState::DeleteUpdateAttempts(registry));
  EXPECT_FALSE(UpdateState::DeleteUpdateAttempts(registry)) << "already gone";
  EXPECT_EQ(registry.OpenKeys(), 0);
}

TEST(ScheduleStateInRegistry, ValuesOfTheWrongSizeReadAsDefaults) {
  FakeRegistry registry;
  registry.Set(kStateKey, L"LastUpdateCheck", RegistryType::kQword, std::string(9, '\x7f'));
  registry.Set(kStateKey, L"CheckFrequency", RegistryType::kDword, std::string("\x03\x00", 2));
  registry.Set(kStateKey, L"UpdateAttempts", RegistryType::kQword, std::string(8, '\x01'));
  uint32_t days = 0;
  EXPECT_FALSE(UpdateState::ReadCheckFrequency(days, registry));
  EXPECT_EQ(days, 1u);
  uint32_t attempts = 42;
  EXPECT_FALSE(UpdateState::ReadUpdateAttempts(attempts, registry));
  EXPECT_EQ(attempts, 42u) << "left as the caller set it";
  EXPECT_TRUE(UpdateState::IsCheckDueAt(kDay + 1, registry)) << "an oversized time reads as never checked";
  ASSERT_TRUE(UpdateState::CountAttempt(registry));
  EXPECT_EQ(registry.Number(kStateKey, L"UpdateAttempts"), 1u) << "unreadable count restarts at 1";
}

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
    registry.Fail(row.failing, 5);
    EXPECT_FALSE(UpdateState::StoreUpdateAttempts(0, registry));
    EXPECT_FALSE(UpdateState::CountAttempt(registry));
    EXPECT_FALSE(UpdateState::StoreLastUpdateCheck(false, registry, clock));
    EXPECT_EQ(registry.Number(kStateKey, L"UpdateAttempts"), 6u);
    EXPECT_EQ(registry.OpenKeys(), 0);
  }
  FakeRegistry registry;
  registry.SetDword(kStateKey, L"CheckFrequency", 3);
  registry.Fail(Call::DeleteValue, 5);
  EXPECT_FALSE(UpdateState::DeleteCheckFrequency(registry));
  registry.ClearFailures();
  registry.Fail(Call::QueryValue, 5);
  uint32_t days = 0;
  EXPECT_FALSE(UpdateState::ReadCheckFrequency(days, registry));
  EXPECT_EQ(days, 1u);
  EXPECT_EQ(registry.Number(kStateKey, L"CheckFrequency"), 3u);
}

TEST(InventoryInRegistry, VersionChannelAndPathsOfEachVariant) {
  FakeRegistry registry;
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"Version", L"11.2.202.228");
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\npplayer.dll");
  registry.SetString(test::InstalledKeyOf(PlayerType::Plugin), L"PlayerPath", L"C:\\x64\\npplayer.dll",
                     RegistryView::Bits64);
  registry.SetDword(test::ReleaseTypeKeyOf(PlayerType::Plugin), L"Release", 0);
  registry.SetString(test::InstalledKeyOf(PlayerType::Pepper), L"Version", L"11.1.0.0");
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
    EXPECT_TRUE(PlayerInventory::ReadPlayerPath(PlayerType::ActiveX, RegistryView::Bits32, path, registry));
    EXPECT_EQ(std::wstring(path), row.kept ? text : L"") << row.length;
  }
}

}  // namespace
