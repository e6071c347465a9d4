/*
 * Checks the string, the growing list of strings and the file-age test of the SASM helpers. The
 * list stores clones of the strings appended to it and can sort them by name, with all-digit names
 * last and by value. The age test works on plain numbers in 100 ns units, so it needs no files or
 * clock. The tests share no state, and Sorted builds a new list for each row.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sasm/file_manager.h"
#include "sasm/sasm_string.h"
#include "sasm/string_vector.h"

namespace {

// A null pointer reads as the empty string, both when constructing and when comparing.
TEST(SasmString, CopiesComparesAndAppends) {
  const SASM::String none(nullptr);
  EXPECT_TRUE(none.Empty());
  EXPECT_STREQ(none.Text(), "");
  EXPECT_TRUE(none == "");
  EXPECT_TRUE(none == nullptr);

  char source[] = "Pluvo";
  SASM::String copy(source);
  source[0] = 'X';  // an owned copy
  EXPECT_TRUE(copy == "Pluvo");
  EXPECT_FALSE(copy == "pluvo") << "case-sensitive";
  EXPECT_FALSE(copy == "Pluv");

  SASM::String assigned("old");
  assigned = copy;
  EXPECT_TRUE(assigned == "Pluvo");
  SASM::String& self = assigned;
  // Source and target are one object here: an assignment that freed its buffer before copying
  // would lose the text.
  assigned = self;
  EXPECT_TRUE(assigned == "Pluvo");
  EXPECT_EQ(assigned.Length(), 5u);

  EXPECT_TRUE(assigned.Append("\\caf\xC3\xA9"));
  EXPECT_TRUE(assigned == "Pluvo\\caf\xC3\xA9");
  // Length counts bytes, not characters: 5 for "Pluvo", 4 for the backslash and "caf", 2 for the
  // UTF-8 é.
  EXPECT_EQ(assigned.Length(), 11u);
  EXPECT_TRUE(copy == "Pluvo") << "copies are independent";
  SASM::String empty;
  EXPECT_TRUE(empty.Append("x"));
  EXPECT_TRUE(empty == "x");
}

TEST(StringVector, GrowsBeyondItsFirstCapacityKeepingCopies) {
  SASM::StringVector names;
  EXPECT_EQ(names.Capacity(), 10u);
  std::vector<std::string> expected;
  for (int i = 0; i < 25; ++i) {
    SASM::String name(("n" + std::to_string(i)).c_str());
    ASSERT_TRUE(names.Append(name));
    ASSERT_TRUE(name.Append("-changed"));  // the vector holds its own copy
    expected.push_back("n" + std::to_string(i));
  }
  EXPECT_EQ(names.Count(), 25u);
  // 25 names do not fit 10 or 20 places; 40 is the first capacity to answer when growing by
  // doubling.
  EXPECT_EQ(names.Capacity(), 40u);
  for (uint32_t i = 0; i < names.Count(); ++i) EXPECT_EQ(std::string(names.At(i).Text()), expected[i]);
}

// A clone that fails (as on exhausted memory) adds nothing and reports false.
class FailingCloneVector : public SASM::StringVector {
 public:
  // Append obtains its copy through this virtual call, so returning null here stands for a failed
  // allocation.
  void* CloneItem(const void* item) const override { return failClone ? nullptr : StringVector::CloneItem(item); }
  bool failClone = false;
};

TEST(StringVector, FailedCloneAddsNothing) {
  FailingCloneVector names;
  ASSERT_TRUE(names.Append(SASM::String("a")));
  names.failClone = true;
  EXPECT_FALSE(names.Append(SASM::String("b")));
  EXPECT_EQ(names.Count(), 1u);
  EXPECT_TRUE(names.At(0) == "a");
}

std::vector<std::string> Sorted(const std::vector<const char*>& input) {
  SASM::StringVector names;
  for (const char* name : input) EXPECT_TRUE(names.Append(SASM::String(name)));
  names.SortByName();
  std::vector<std::string> result;
  for (uint32_t i = 0; i < names.Count(); ++i) result.push_back(names.At(i).Text());
  return result;
}

// Names made only of digits follow all others and compare by value, so "9" comes before "010". The
// rest compare byte by byte as unsigned values, which puts é (0xC3 0xA9) after "z".
TEST(StringVector, NameOrder) {
  struct Row {
    const char* name;
    std::vector<const char*> input;
    std::vector<std::string> sorted;
  } rows[] = {
      {"numbers after the others, by value", {"b", "10", "a", "9"}, {"a", "b", "9", "10"}},
      {"bytes compare unsigned", {"\xC3\xA9", "z", "A", "_"}, {"A", "_", "z", "\xC3\xA9"}},
      {"case matters", {"b", "B", "a", "A"}, {"A", "B", "a", "b"}},
      {"digits with a letter are not numeric", {"2", "10a", "1"}, {"10a", "1", "2"}},
      {"a sign is not a digit", {"-1", "0", "+1"}, {"+1", "-1", "0"}},
      {"numbers beyond 32 bits by value", {"99999999999", "4294967296", "100"}, {"100", "4294967296", "99999999999"}},
      {"leading zeros", {"010", "9", "0011"}, {"9", "010", "0011"}},
  };
  for (const Row& r : rows) EXPECT_EQ(Sorted(r.input), r.sorted) << r.name;
  EXPECT_GT(SASM::CompareNames("", "a"), 0) << "the empty name counts as numeric";
  EXPECT_EQ(SASM::CompareNames("007", "7"), 0);
}

// A file is in the window when its age is above the minimum and below the maximum, both strictly.
// A write time one hour ahead would wrap to a huge unsigned age still below UINT64_MAX, so future
// files need a check of their own.
TEST(AgeWindow, BothBoundsStrictAndFutureFilesStay) {
  const uint64_t now = 133000000000000000ull;  // a file time in 2022
  const uint64_t hour = SASM::SecondsTo100ns(3600);
  EXPECT_EQ(hour, 36000000000ull);
  struct Row {
    const char* name;
    uint64_t lastWrite, minAge, maxAge;
    bool inWindow;
  } rows[] = {
      {"written now, minimum 0", now, 0, hour, false},
      {"a tick old, minimum 0", now - 1, 0, hour, true},
      {"exactly the maximum", now - hour, 0, hour, false},
      {"a tick under the maximum", now - hour + 1, 0, hour, true},
      {"exactly the minimum", now - hour, hour, 2 * hour, false},
      {"a tick over the minimum", now - hour - 1, hour, 2 * hour, true},
      {"from the future", now + 1, 0, UINT64_MAX, false},
      {"far future, widest window", now + hour, 0, UINT64_MAX, false},
  };
  for (const Row& r : rows) EXPECT_EQ(SASM::IsInAgeWindow(now, r.lastWrite, r.minAge, r.maxAge), r.inWindow) << r.name;
  // The product would exceed 64 bits; wrapping could turn a very long age into a short one.
  EXPECT_EQ(SASM::SecondsTo100ns(UINT64_MAX / 1000), UINT64_MAX) << "saturates";
}

}  // namespace
