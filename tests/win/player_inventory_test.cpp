// The installed-player inventory against the registry of the Wine prefix. Values are
// put in place with reg.exe, except strings without a terminator, which reg.exe cannot
// write: those are set with RegSetValueExW here.
#include "server/player_inventory.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry_api.h"
#include "platform/scoped_handle.h"
#include "common/player_keys.h"
#include "support/failing_registry.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

// Full path with the root spelled out, as the test helpers take it. SetRawString uses
// InstalledKeyOf without this prefix, because RegCreateKeyExW takes the root as a separate
// argument.
std::wstring Key(PlayerType type) { return std::wstring(L"HKLM\\") + test::InstalledKeyOf(type); }
std::wstring ReleaseKey(PlayerType type) { return std::wstring(L"HKLM\\") + test::ReleaseTypeKeyOf(type); }

// Stores size bytes of text as REG_SZ in the 32-bit view, whatever they end with.
void SetRawString(PlayerType type, const wchar_t* name, const std::wstring& text, size_t units) {
  // The access mask names no WOW64 view, so Windows picks the one that matches the bitness of the
  // running test program. A failed ASSERT here leaves only this helper; the calling test goes on.
  ScopedRegKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, test::InstalledKeyOf(type), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            key.Receive(), nullptr),
            ERROR_SUCCESS);
  // RegSetValueExW stores exactly the bytes it is given, so units alone decides whether a
  // terminator becomes part of the value. The count may not exceed text.size() + 1, or the call
  // would read past the string. Example: 12 units are stored as 24 bytes.
  ASSERT_EQ(RegSetValueExW(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(units * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

std::string Text(const PlayerVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.buildMajor) + "." +
         std::to_string(v.buildMinor);
}

class PlayerInventoryTest : public ::testing::Test {
 protected:
  // Cleaning before the test as well removes keys left by a run that ended before its TearDown.
  void SetUp() override { Clean(); }
  void TearDown() override { Clean(); }
  // Every key of this test lies below the maker's key, in one view or the other.
  static void Clean() {
    for (RegView view : {RegView::Bits32, RegView::Bits64}) test::RegDeleteKeyTree(L"HKLM\\Software\\Pelmarondi", view);
  }
};

TEST_F(PlayerInventoryTest, InstalledVersion) {
  struct Row {
    const char* name;
    const wchar_t* version;         // nullptr: no "Version"
    const wchar_t* scriptDebugger;  // nullptr: no "isScriptDebugger"
    const char* expected;
  } rows[] = {
      {"plain", L"11.2.202.228", nullptr, "11.2.202.228"},
      {"two fields", L"11.2", nullptr, "11.2.0.0"},
      {"trailing dot: fifth field", L"11.2.202.228.", nullptr, "0.0.0.0"},
      {"comma", L"11,2", nullptr, "11.0.0.0"},
      {"not a debugger build", L"11.2.202.228", L"0", "11.2.202.228"},
      {"script debugger", L"11.2.202.228", L"1", "0.0.0.0"},
      {"no Version", nullptr, L"0", "0.0.0.0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Without this, a "Version" or "isScriptDebugger" of the previous row would still be there for
    // a row that leaves it out.
    test::RegDeleteKeyTree(Key(PlayerType::Plugin), RegView::Bits32);
    test::RegAddValue(Key(PlayerType::Plugin), L"PlayerPath", L"REG_SZ", L"C:\\p\\NPPluvo.dll", RegView::Bits32);
    if (r.version) test::RegAddValue(Key(PlayerType::Plugin), L"Version", L"REG_SZ", r.version, RegView::Bits32);
    if (r.scriptDebugger)
      test::RegAddValue(Key(PlayerType::Plugin), L"isScriptDebugger", L"REG_DWORD", r.scriptDebugger, RegView::Bits32);
    const PlayerVersion v = PlayerInventory::ReadInstalledVersion(PlayerType::Plugin, SystemRegistry());
    EXPECT_EQ(Text(v), r.expected);
    // The registry read delivers the numbers only; the text member stays empty even when a version
    // was found.
    EXPECT_TRUE(v.text.empty());
    EXPECT_TRUE(PlayerInventory::IsInstalled(PlayerType::Plugin, SystemRegistry()));
  }
}

// Each variant gets a different number, so a read from the wrong key or view would show in the
// result. Plugin's version is stored in the 64-bit view alone and must therefore not be found.
TEST_F(PlayerInventoryTest, EachVariantHasItsOwnKeyInThe32BitView) {
  test::RegAddValue(Key(PlayerType::ActiveX), L"Version", L"REG_SZ", L"1.0.0.1", RegView::Bits32);
  test::RegAddValue(Key(PlayerType::Pepper), L"Version", L"REG_SZ", L"3.0.0.3", RegView::Bits32);
  test::RegAddValue(Key(PlayerType::Plugin), L"Version", L"REG_SZ", L"2.0.0.2", RegView::Bits64);
  EXPECT_EQ(Text(PlayerInventory::ReadInstalledVersion(PlayerType::ActiveX, SystemRegistry())), "1.0.0.1");
  EXPECT_EQ(Text(PlayerInventory::ReadInstalledVersion(PlayerType::Plugin, SystemRegistry())), "0.0.0.0");
  EXPECT_EQ(Text(PlayerInventory::ReadInstalledVersion(PlayerType::Pepper, SystemRegistry())), "3.0.0.3");
  EXPECT_FALSE(PlayerInventory::IsInstalled(PlayerType::Plugin, SystemRegistry()));  // only in the 64-bit view
  EXPECT_TRUE(PlayerInventory::IsInstalled(PlayerType::ActiveX, SystemRegistry()));
  for (int32_t unknown : {0, 4})
    EXPECT_TRUE(PlayerInventory::ReadInstalledVersion(static_cast<PlayerType>(unknown), SystemRegistry()).IsZero());
}

// Guards against caching: a "not installed" answer must not outlive the creation of the key, nor a
// version its replacement in the same value.
TEST_F(PlayerInventoryTest, EveryCallReadsTheRegistryAgain) {
  EXPECT_FALSE(PlayerInventory::IsInstalled(PlayerType::Pepper, SystemRegistry()));
  EXPECT_TRUE(PlayerInventory::ReadInstalledVersion(PlayerType::Pepper, SystemRegistry()).IsZero());
  test::RegAddValue(Key(PlayerType::Pepper), L"Version", L"REG_SZ", L"11.2.202.228", RegView::Bits32);
  EXPECT_TRUE(PlayerInventory::IsInstalled(PlayerType::Pepper, SystemRegistry()));
  EXPECT_EQ(Text(PlayerInventory::ReadInstalledVersion(PlayerType::Pepper, SystemRegistry())), "11.2.202.228");
  test::RegAddValue(Key(PlayerType::Pepper), L"Version", L"REG_SZ", L"11.2.202.233", RegView::Bits32);
  EXPECT_EQ(Text(PlayerInventory::ReadInstalledVersion(PlayerType::Pepper, SystemRegistry())), "11.2.202.233");
}

// Of the 1023 accepted units, "11.2.202." takes 9, which leaves a last field of 1014 digits. It
// does not wrap around but stops at the largest 32-bit number, 4294967295. One unit more leaves no
// room for a terminator, and the version reads as zero.
TEST_F(PlayerInventoryTest, VersionWithoutTerminatorIsReadWithinItsBuffer) {
  // The buffer holds 1024 units: 1023 and a terminator.
  const std::wstring fill = L"11.2.202.228" + std::wstring(1100, L'7');
  struct Row {
    const char* name;
    // Number of characters stored. The fill has 12 + 1100 = 1112, so each row cuts it short and no
    // terminator gets into the value.
    size_t units;
    const char* expected;
  } rows[] = {
      {"1023 units, no terminator", 1023, "11.2.202.4294967295"},
      {"1024 units, no terminator: too long", 1024, "0.0.0.0"},
      {"1025 units: too long", 1025, "0.0.0.0"},
      {"short, no terminator", 12, "11.2.202.228"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetRawString(PlayerType::ActiveX, L"Version", fill, r.units);
    EXPECT_EQ(Text(PlayerInventory::ReadInstalledVersion(PlayerType::ActiveX, SystemRegistry())), r.expected);
  }
  // 1023 units and their terminator fill the buffer exactly.
  std::wstring terminated = fill.substr(0, 1023);
  terminated.push_back(L'\0');
  // Same size as the refused row of 1024 units, but the last unit is now the terminator. Size
  // alone thus does not decide; what the last unit holds does.
  SetRawString(PlayerType::ActiveX, L"Version", terminated, 1024);
  EXPECT_EQ(Text(PlayerInventory::ReadInstalledVersion(PlayerType::ActiveX, SystemRegistry())), "11.2.202.4294967295");
}

// The return value tells whether the key could be opened, not whether a path was found; callers
// have to check for an empty path themselves.
TEST_F(PlayerInventoryTest, PlayerPathInEitherView) {
  test::RegAddValue(Key(PlayerType::Plugin), L"PlayerPath", L"REG_SZ", L"C:\\x86\\NPPluvo32.dll", RegView::Bits32);
  test::RegAddValue(Key(PlayerType::Plugin), L"PlayerPath", L"REG_SZ", L"C:\\x64\\NPPluvo64.dll", RegView::Bits64);
  wchar_t path[PlayerInventory::kPlayerPathCapacity] = {};
  EXPECT_TRUE(PlayerInventory::ReadPlayerPath(PlayerType::Plugin, RegistryView::Bits32, path, SystemRegistry()));
  EXPECT_STREQ(path, L"C:\\x86\\NPPluvo32.dll");
  wchar_t path64[PlayerInventory::kPlayerPathCapacity] = {};
  EXPECT_TRUE(PlayerInventory::ReadPlayerPath(PlayerType::Plugin, RegistryView::Bits64, path64, SystemRegistry()));
  EXPECT_STREQ(path64, L"C:\\x64\\NPPluvo64.dll");

  // Key missing in a view: false, buffer untouched.
  wchar_t untouched[PlayerInventory::kPlayerPathCapacity] = {L'k', L'e', L'p', L't'};
  // Must run before the "Version" value below is added, since that creates ActiveX's key in the
  // 64-bit view.
  EXPECT_FALSE(PlayerInventory::ReadPlayerPath(PlayerType::ActiveX, RegistryView::Bits64, untouched, SystemRegistry()));
  EXPECT_STREQ(untouched, L"kept");

  // Key without the value: true, empty.
  test::RegAddValue(Key(PlayerType::ActiveX), L"Version", L"REG_SZ", L"11.2.202.228", RegView::Bits64);
  wchar_t empty[PlayerInventory::kPlayerPathCapacity] = {};
  EXPECT_TRUE(PlayerInventory::ReadPlayerPath(PlayerType::ActiveX, RegistryView::Bits64, empty, SystemRegistry()));
  EXPECT_STREQ(empty, L"");

  // Types other than 1 and 2 read Pepper's key.
  test::RegAddValue(Key(PlayerType::Pepper), L"PlayerPath", L"REG_SZ", L"C:\\pep.dll", RegView::Bits32);
  wchar_t other[PlayerInventory::kPlayerPathCapacity] = {};
  EXPECT_TRUE(
      PlayerInventory::ReadPlayerPath(static_cast<PlayerType>(9), RegistryView::Bits32, other, SystemRegistry()));
  EXPECT_STREQ(other, L"C:\\pep.dll");
}

// A path of 259 units plus its terminator makes 260, the most that fits. Longer data gives an
// empty path rather than a shortened one, and still true, because the key itself was opened.
TEST_F(PlayerInventoryTest, PlayerPathWithoutTerminatorOrTooLong) {
  const std::wstring fill = L"C:\\" + std::wstring(300, L'p');
  struct Row {
    const char* name;
    size_t units;
    std::wstring expected;
  } rows[] = {
      {"259 units, no terminator", 259, fill.substr(0, 259)},
      {"260 units, no terminator: too long", 260, L""},
      {"261 units: too long", 261, L""},
      {"short, no terminator", 5, fill.substr(0, 5)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SetRawString(PlayerType::Pepper, L"PlayerPath", fill, r.units);
    wchar_t path[PlayerInventory::kPlayerPathCapacity] = {};
    EXPECT_TRUE(PlayerInventory::ReadPlayerPath(PlayerType::Pepper, RegistryView::Bits32, path, SystemRegistry()));
    // The conversion stops at the first terminator, so equality also shows that the path ends
    // right after the stored units: 5 units give "C:\pp" and nothing behind it.
    EXPECT_EQ(std::wstring(path), r.expected);
  }
}

// Only a "Release" that reads as 0 leaves the release channel. A missing key, another number or
// data that cannot be read all count as release.
TEST_F(PlayerInventoryTest, ReleaseChannel) {
  struct Row {
    const char* name;
    const wchar_t* type;  // nullptr: no release-type key
    // In the notation of reg.exe: "00" for REG_BINARY is a single byte, while a REG_QWORD takes 8
    // bytes and is too big for the 4-byte number, so its 0 is never seen.
    const wchar_t* data;
    bool release;
  } rows[] = {
      {"no key", nullptr, nullptr, true},
      {"Release 1", L"REG_DWORD", L"1", true},
      {"Release 0", L"REG_DWORD", L"0", false},
      {"Release 2", L"REG_DWORD", L"2", true},
      {"shorter value fills the low bytes", L"REG_BINARY", L"00", false},
      {"8 bytes do not fit: release", L"REG_QWORD", L"0", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The "no key" row and the change of value type both need a fresh start.
    test::RegDeleteKeyTree(ReleaseKey(PlayerType::Plugin), RegView::Bits32);
    if (r.type) test::RegAddValue(ReleaseKey(PlayerType::Plugin), L"Release", r.type, r.data, RegView::Bits32);
    EXPECT_EQ(PlayerInventory::IsReleaseChannel(PlayerType::Plugin, SystemRegistry()), r.release);
  }
  // Plugin's 0 stays in place for the checks below: neither ActiveX, which has no key, nor the
  // unknown type 0 may pick it up.
  test::RegAddValue(ReleaseKey(PlayerType::Plugin), L"Release", L"REG_DWORD", L"0", RegView::Bits32);
  test::RegAddValue(ReleaseKey(PlayerType::Pepper), L"Release", L"REG_DWORD", L"0", RegView::Bits64);
  EXPECT_TRUE(PlayerInventory::IsReleaseChannel(PlayerType::ActiveX, SystemRegistry()));
  EXPECT_TRUE(PlayerInventory::IsReleaseChannel(PlayerType::Pepper, SystemRegistry()));  // 64-bit view is not read
  EXPECT_TRUE(PlayerInventory::IsReleaseChannel(static_cast<PlayerType>(0), SystemRegistry()));
}

// The stored values would give the opposite answers, a version and a channel other than release,
// so the results under failure can only come from the defaults.
TEST_F(PlayerInventoryTest, FailedReadsAreNotInstalledAndRelease) {
  test::RegAddValue(Key(PlayerType::ActiveX), L"Version", L"REG_SZ", L"11.2.202.228", RegView::Bits32);
  test::RegAddValue(Key(PlayerType::ActiveX), L"PlayerPath", L"REG_SZ", L"C:\\ax.ocx", RegView::Bits32);
  test::RegAddValue(ReleaseKey(PlayerType::ActiveX), L"Release", L"REG_DWORD", L"0", RegView::Bits32);
  // Lets keys open but refuses each value query from the first one on, which separates a failing
  // query from a failing open.
  const test::FailingRegistryApi noQuery(test::RegistryCall::QueryValue, 1, ERROR_ACCESS_DENIED,
                                         test::Repeat::FromThenOn);
  EXPECT_TRUE(PlayerInventory::ReadInstalledVersion(PlayerType::ActiveX, WindowsRegistry(noQuery)).IsZero());
  EXPECT_TRUE(PlayerInventory::IsReleaseChannel(PlayerType::ActiveX, WindowsRegistry(noQuery)));
  wchar_t path[PlayerInventory::kPlayerPathCapacity] = {};
  // The key opens, so the result is true as for a key without the value, and the path stays empty.
  EXPECT_TRUE(
      PlayerInventory::ReadPlayerPath(PlayerType::ActiveX, RegistryView::Bits32, path, WindowsRegistry(noQuery)));
  EXPECT_STREQ(path, L"");
  const test::FailingRegistryApi noOpen(test::RegistryCall::OpenKey, 1, ERROR_ACCESS_DENIED, test::Repeat::FromThenOn);
  // With no key to open, an access error looks the same as a player that is not installed.
  EXPECT_FALSE(PlayerInventory::IsInstalled(PlayerType::ActiveX, WindowsRegistry(noOpen)));
  EXPECT_TRUE(PlayerInventory::ReadInstalledVersion(PlayerType::ActiveX, WindowsRegistry(noOpen)).IsZero());
  // The same reads through the real calls.
  EXPECT_EQ(Text(PlayerInventory::ReadInstalledVersion(PlayerType::ActiveX, SystemRegistry())), "11.2.202.228");
  // Proves that the 0 was really stored, so the release answer above was due to the failing query.
  EXPECT_FALSE(PlayerInventory::IsReleaseChannel(PlayerType::ActiveX, SystemRegistry()));
}

}  // namespace
