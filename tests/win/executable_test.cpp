// What the built executable carries: manifest, string tables in all languages, file
// version information. Read from the file itself, as Windows would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/wine_support.h"

namespace {

// Each test gets the product executable mapped as a data file, so its resources can be looked up
// without running any of its code. The string and manifest tests read through that handle, which
// SetUp opens and TearDown frees, and copy what they find into their own strings. The version test
// takes the path instead and asks the version API, which fills a buffer of its own. A missing
// resource shows up as an empty result or a failed assertion.
class Executable : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExW(test::ProductExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << GetLastError();
  }
  void TearDown() override { FreeLibrary(module_); }

  // The 16 entries of the string block holding id, in one language; empty when absent.
  std::vector<std::wstring> StringBlock(unsigned id, WORD language) const {
    // Strings are stored in blocks of 16, numbered from 1: id 110 is entry 14 of block 7, and id
    // 120 is entry 8 of block 8.
    HRSRC found = FindResourceExW(module_, RT_STRING, MAKEINTRESOURCEW(id / 16 + 1), language);
    if (!found) return {};
    const auto* data = static_cast<const WCHAR*>(LockResource(LoadResource(module_, found)));
    const DWORD units = SizeofResource(module_, found) / sizeof(WCHAR);
    std::vector<std::wstring> entries;
    // Each entry is a length in UTF-16 units followed by that many units, with no terminator. A
    // length of 0 gives an empty string, so unused ids keep their place. A block that ends early
    // returns fewer than 16 entries.
    for (DWORD at = 0; entries.size() < 16 && at < units;) {
      const WORD length = data[at++];
      entries.emplace_back(data + at, length);
      at += length;
    }
    return entries;
  }

  HMODULE module_ = nullptr;
};

constexpr WORD kLanguages[] = {0x001D, 0x0404, 0x0405, 0x0407, 0x0409, 0x040C, 0x0410, 0x0411,
                               0x0412, 0x0413, 0x0415, 0x0416, 0x0419, 0x041F, 0x0804, 0x0C0A};

TEST_F(Executable, BothDescriptionsInAllSixteenLanguagesEachFollowedByAnEmptyEntry) {
  for (WORD language : kLanguages) {
    for (unsigned id : {110u, 120u}) {
      const std::vector<std::wstring> block = StringBlock(id, language);
      // Must stop the test here, because the next lines index into the block. It also covers the
      // direct indexing after the loop, whose languages are all in kLanguages.
      ASSERT_EQ(block.size(), 16u) << std::hex << language << " " << std::dec << id;
      EXPECT_GT(block[id % 16].size(), 40u) << std::hex << language << " " << std::dec << id;
      // Entries 15 and 9 for the two ids, both still inside the same block.
      EXPECT_EQ(block[id % 16 + 1], L"") << std::hex << language << " " << std::dec << id;
    }
  }
  EXPECT_EQ(StringBlock(120, 0x0409)[120 % 16],
            L"This service keeps your Velmo Pluvo Player installation up to date with the latest enhancements and "
            L"security fixes.");
  EXPECT_EQ(StringBlock(110, 0x0409)[110 % 16],
            L"This task keeps your Velmo Pluvo Player installation up to date with the latest enhancements and "
            L"security fixes. If this task is disabled or removed, Velmo Pluvo Player will be unable to automatically "
            L"secure your machine with the latest security fixes.");
  for (unsigned id : {110u, 120u}) {
    // The Spanish product name is joined by no-break spaces, while the French text has a
    // typographic apostrophe and ordinary spaces. Neither would match if the characters were
    // changed on the way into the resource.
    EXPECT_NE(StringBlock(id, 0x0C0A)[id % 16].find(L"de Velmo\u00a0Pluvo\u00a0Player con"), std::wstring::npos);
    EXPECT_NE(StringBlock(id, 0x040C)[id % 16].find(L"installation d\u2019Velmo Pluvo Player"), std::wstring::npos);
  }
  EXPECT_EQ(StringBlock(120, 0x0411)[120 % 16].substr(0, 7), L"\u3053\u306e\u30b5\u30fc\u30d3\u30b9\u306b");
}

TEST_F(Executable, ManifestRequiresAdministratorWithoutUiAccess) {
  HRSRC found = FindResourceW(module_, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(found, nullptr);
  // The resource has no terminating null, so its size has to bound the string.
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(module_, found))),
                             SizeofResource(module_, found));
  EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("uiAccess=\"false\""), std::string::npos) << manifest;
}

TEST_F(Executable, VersionInformationNamesProductAndCompany) {
  const std::wstring exe = test::ProductExe();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, info.data()));
  // Looks a name up in the US English, Unicode string table. An absent name gives an empty string,
  // which fails the comparison instead of reading through a null pointer. The text found points
  // into info and is copied out.
  auto value = [&info](const wchar_t* name) {
    wchar_t* text = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&text), &length)) return std::wstring();
    return std::wstring(text);
  };
  EXPECT_EQ(value(L"ProductName"), L"Velmo Pluvo Player");
  EXPECT_EQ(value(L"CompanyName"), L"Pelmarondi");
  EXPECT_EQ(value(L"OriginalFilename"), L"PluvoPlayerUpdateService.exe");
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // This half holds the major and minor numbers, so a version starting with 0.0 fails.
  EXPECT_NE(fixed->dwFileVersionMS, 0u);
}

}  // namespace
