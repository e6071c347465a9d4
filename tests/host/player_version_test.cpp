/*
 * Runs PlayerVersion through tables of cases. Parse must turn dotted text into four unsigned
 * fields plus the text as UTF-16, or refuse and leave its output as it was; Compare must order two
 * versions by those four fields alone. Each test walks its rows under SCOPED_TRACE, so a failure
 * prints the name of the row it came from.
 */
#include "server/player_version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// U+1F600 as UTF-16 units: text holds UTF-16 on every build, whatever wchar_t's width.
const std::wstring kGrinningFace = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};

// The text stays empty because the order tests look at the numbers only.
PlayerVersion V(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return PlayerVersion{a, b, c, d, L""}; }

TEST(PlayerVersionParse, NumbersAndText) {
  // A named string, because its row keeps only the c_str() pointer, which must stay valid until
  // the loop has ended.
  const std::string longest = "1.2.3.4" + std::string(24, 'x');  // 31 units
  struct Row {
    const char* name;
    const char* input;
    uint32_t major, minor, buildMajor, buildMinor;
    std::wstring text;
  } rows[] = {
      {"plain", "11.2.202.228", 11, 2, 202, 228, L"11.2.202.228"},
      {"empty fields", "...", 0, 0, 0, 0, L"..."},
      {"rest after fourth ignored", "10.3.183.90.7xyz", 10, 3, 183, 90, L"10.3.183.90.7xyz"},
      {"leading blanks and signs", " 1.\t+2.  3.\n4", 1, 2, 3, 4, L" 1.\t+2.  3.\n4"},
      {"digits stop at other text", "1a.2b.3c.4d", 1, 2, 3, 4, L"1a.2b.3c.4d"},
      {"no digits give zero", "x.y.z.w", 0, 0, 0, 0, L"x.y.z.w"},
      {"negative keeps its bit pattern", "-1.2.3.4", 0xFFFFFFFFu, 2, 3, 4, L"-1.2.3.4"},
      {"above int range saturates", "99999999999.2.3.4", 0x7FFFFFFFu, 2, 3, 4, L"99999999999.2.3.4"},
      {"below int range saturates", "-99999999999.0.0.0", 0x80000000u, 0, 0, 0, L"-99999999999.0.0.0"},
      {"int max exactly", "2147483647.0.0.0", 0x7FFFFFFFu, 0, 0, 0, L"2147483647.0.0.0"},
      {"UTF-8 kept", "1.2.3.4-\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1, 2, 3, 4,
       L"1.2.3.4-\u00E9\u20AC" + kGrinningFace},
      {"invalid UTF-8: text empty", "1.2.3.4\xC3", 1, 2, 3, 4, L""},
      {"overlong UTF-8: text empty", "1.2.3.4\xC0\xAE", 1, 2, 3, 4, L""},
      {"surrogate in UTF-8: text empty", "1.2.3.4\xED\xA0\x80", 1, 2, 3, 4, L""},
      {"31 units kept", longest.c_str(), 1, 2, 3, 4, L"1.2.3.4" + std::wstring(24, L'x')},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    PlayerVersion v;
    // Fatal on refusal: the fields of a version that was not filled in would say nothing.
    ASSERT_TRUE(PlayerVersion::Parse(r.input, v));
    EXPECT_EQ(v.major, r.major);
    EXPECT_EQ(v.minor, r.minor);
    EXPECT_EQ(v.buildMajor, r.buildMajor);
    EXPECT_EQ(v.buildMinor, r.buildMinor);
    EXPECT_EQ(v.text, r.text);
  }
}

TEST(PlayerVersionParse, RefusedTextsLeaveTheVersionUntouched) {
  // Six characters and 26 fours make 32, one more than the longest text that the test above
  // expects to be kept.
  const std::string tooLong = "1.2.3." + std::string(26, '4');  // 32 units
  // 31 characters, the last outside the BMP: its UTF-16 form is 32 units.
  const std::string tooLongInUtf16 = "1.2.3." + std::string(24, '4') + "\xF0\x9F\x98\x80";
  struct Row {
    const char* name;
    const char* input;
  } rows[] = {
      {"null", nullptr},
      {"empty", ""},
      {"two dots", "11.2.202"},
      {"two dots and text", "11.2.202,228"},
      {"32 units", tooLong.c_str()},
      {"32 UTF-16 units from fewer characters", tooLongInUtf16.c_str()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Prefilled with values that no row contains, so a partial write shows: storing 11 from
    // "11.2.202" before counting the dots would change major from 9.
    PlayerVersion v{9, 8, 7, 6, L"kept"};
    EXPECT_FALSE(PlayerVersion::Parse(r.input, v));
    // Compare ignores the text, so the text needs the check of its own below.
    EXPECT_EQ(PlayerVersion::Compare(v, V(9, 8, 7, 6)), 0);
    EXPECT_EQ(v.text, L"kept");
  }
}

TEST(PlayerVersionCompare, UnsignedFieldByFieldIgnoringText) {
  struct Row {
    const char* name;
    PlayerVersion a, b;
    int expected;
  } rows[] = {
      {"equal", V(11, 2, 202, 228), V(11, 2, 202, 228), 0},
      {"text ignored", PlayerVersion{1, 2, 3, 4, L"a"}, PlayerVersion{1, 2, 3, 4, L"b"}, 0},
      {"major decides first", V(12, 0, 0, 0), V(11, 9, 999, 999), 1},
      {"minor", V(11, 1, 999, 999), V(11, 2, 0, 0), -1},
      {"buildMajor", V(11, 2, 203, 0), V(11, 2, 202, 999), 1},
      {"buildMinor", V(11, 2, 202, 228), V(11, 2, 202, 233), -1},
      {"unsigned: top bit is large", V(0x80000000u, 0, 0, 0), V(1, 0, 0, 0), 1},
      {"unsigned in the last field", V(1, 1, 1, 0xFFFFFFFFu), V(1, 1, 1, 0), 1},
      {"zero below anything", V(0, 0, 0, 0), V(0, 0, 0, 1), -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(PlayerVersion::Compare(r.a, r.b), r.expected);
    // Swapping the operands must flip the sign exactly: 1 becomes -1, and 0 stays 0 for equal
    // versions.
    EXPECT_EQ(PlayerVersion::Compare(r.b, r.a), -r.expected);
  }
}

}  // namespace
