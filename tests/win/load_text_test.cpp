// LoadText reading the executable's own string table under Wine.
#include <gtest/gtest.h>

#include "common/log_capture.h"
#include "log/install_log.h"
#include "platform/load_text.h"
#include "platform/system_library.h"
#include "support/wine_support.h"

namespace {

TEST(LoadText, TakesTheTextInPlaceAndReportsMissingIdentifiers) {
  const wchar_t* inPlace = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and returns
  // its length. Nothing is copied and no terminator is added, so the next unit belongs to the
  // following table entry.
  const int length = LoadStringW(GetModuleHandleW(nullptr), 120, reinterpret_cast<LPWSTR>(&inPlace), 0);
  ASSERT_GT(length, 0);
  EXPECT_EQ(inPlace[length], L'\0') << "the empty entry after the text terminates it";
  EXPECT_EQ(LoadText(120),
            L"This service keeps your Velmo Pluvo Player installation up to date with the latest enhancements and "
            L"security fixes.");
  EXPECT_EQ(LoadText(110).substr(0, 16), L"This task keeps ");
  EXPECT_EQ(LoadText(111), L"MISSING LOCALIZATION");   // the empty entry itself
  // String tables are kept in blocks of 16, so 111 closes a block that exists, while 4000 would
  // need block 251.
  EXPECT_EQ(LoadText(4000), L"MISSING LOCALIZATION");  // a block that does not exist
}

TEST(LoadText, FollowsTheThreadLocale) {
  const LCID saved = GetThreadLocale();
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_SPANISH, SUBLANG_SPANISH_MODERN), SORT_DEFAULT));
  const std::wstring spanish = LoadText(120);
  SetThreadLocale(MAKELCID(MAKELANGID(LANG_FRENCH, SUBLANG_FRENCH), SORT_DEFAULT));
  const std::wstring french = LoadText(110);
  // Restored before the checks, so later tests in this process see the original locale.
  SetThreadLocale(saved);
  EXPECT_NE(spanish.find(L"Velmo\u00a0Pluvo\u00a0Player"), std::wstring::npos);
  EXPECT_NE(french.find(L"d\u2019Velmo Pluvo Player"), std::wstring::npos);
  EXPECT_EQ(french.substr(0, 12), L"Cette t\u00e2che ");
}

}  // namespace
