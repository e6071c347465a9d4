/*
 * Checks how version text from the registry becomes four numbers, and which fixed names belong to
 * each player type. Both are table tests, with SCOPED_TRACE naming the row that failed.
 */
#include "server/player_inventory.h"

#include <gtest/gtest.h>

#include <cstring>

#include "server/player_type.h"

namespace {

// Only dots separate fields, and absent or empty fields are 0. A fifth field clears the whole
// version, even an empty one after a trailing dot. Within a field, leading blanks and a sign are
// taken and reading stops at the first character that is no digit, so "3 4" gives 3 and "0x10"
// gives 0. Too large a value is held at the 32-bit maximum: 4294967296 gives 4294967295, where
// wrapping would give 0.
TEST(VersionFromRegistryText, FieldRules) {
  struct Row {
    const char* name;
    const wchar_t* text;
    uint32_t major, minor, buildMajor, buildMinor;
  } rows[] = {
      {"four fields", L"11.2.202.228", 11, 2, 202, 228},
      {"two fields", L"11.2", 11, 2, 0, 0},
      {"one field", L"11", 11, 0, 0, 0},
      {"comma is no separator", L"11,2", 11, 0, 0, 0},
      {"fifth field: zero version", L"11.2.202.228.", 0, 0, 0, 0},
      {"fifth field with digits", L"1.2.3.4.5", 0, 0, 0, 0},
      {"empty text", L"", 0, 0, 0, 0},
      {"empty fields", L"...", 0, 0, 0, 0},
      {"blanks and plus sign", L" 11.\t+2. 202.228", 11, 2, 202, 228},
      {"minus wraps as unsigned", L"-1.2.3.4", 0xFFFFFFFFu, 2, 3, 4},
      {"digits stop at other text", L"11b.2c.3 4.5x", 11, 2, 3, 5},
      {"largest 32-bit value", L"4294967295.0.0.0", 0xFFFFFFFFu, 0, 0, 0},
      {"beyond 32 bits: largest value", L"4294967296.99999999999.0.0", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0},
      {"no hexadecimal", L"0x10.0.0.1", 0, 0, 0, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const PlayerVersion v = PlayerInventory::VersionFromRegistryText(r.text);
    EXPECT_EQ(v.major, r.major);
    EXPECT_EQ(v.minor, r.minor);
    EXPECT_EQ(v.buildMajor, r.buildMajor);
    EXPECT_EQ(v.buildMinor, r.buildMinor);
    // The source text is not kept in the version.
    EXPECT_TRUE(v.text.empty());
  }
}

TEST(PlayerTypeNames, KeysElementsAndAbbreviations) {
  struct Row {
    PlayerType type;
    const char* element;
    const wchar_t* installedKey;
    const wchar_t* releaseTypeKey;
    const wchar_t* abbreviation;
  } rows[] = {
      {PlayerType::ActiveX, "ActiveX", L"Software\\Pelmarondi\\PluvoPlayerActiveX",
       L"Software\\Pelmarondi\\PluvoPlayerActiveXReleaseType", L"ax"},
      {PlayerType::Plugin, "Plugin", L"Software\\Pelmarondi\\PluvoPlayerPlugin",
       L"Software\\Pelmarondi\\PluvoPlayerPluginReleaseType", L"pl"},
      {PlayerType::Pepper, "Pepper", L"Software\\Pelmarondi\\PluvoPlayerPepper",
       L"Software\\Pelmarondi\\PluvoPlayerPepperReleaseType", L"pep"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.element);
    EXPECT_STREQ(PlayerTypeElementName(r.type), r.element);
    EXPECT_STREQ(InstalledPlayerKey(r.type), r.installedKey);
    EXPECT_STREQ(ReleaseTypeKey(r.type), r.releaseTypeKey);
    EXPECT_STREQ(PackageAbbreviation(r.type), r.abbreviation);
  }
  // Numbers that are no player type, as a cast from outside data could produce: the lookups must
  // answer null rather than another type's name.
  for (int32_t unknown : {0, 4, -1}) {
    const PlayerType type = static_cast<PlayerType>(unknown);
    EXPECT_FALSE(IsKnownPlayerType(type));
    EXPECT_EQ(PlayerTypeElementName(type), nullptr);
    EXPECT_EQ(InstalledPlayerKey(type), nullptr);
  }
  // Pins the order of the array, which is also the order in which a loop over it meets the types.
  EXPECT_EQ(kPlayerTypes[0], PlayerType::ActiveX);
  EXPECT_EQ(kPlayerTypes[1], PlayerType::Plugin);
  EXPECT_EQ(kPlayerTypes[2], PlayerType::Pepper);
}

}  // namespace
