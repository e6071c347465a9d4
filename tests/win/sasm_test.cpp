// The file manager against the prefix's real file system, shell and registry.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "sasm/file_manager.h"
#include "support/wine_support.h"
#include <shlobj.h>

namespace {

using SASM::String;

// The file manager takes its paths as UTF-8 SASM::String, while these tests build them as wide
// strings. The text passes through c_str(), so it ends at the first null character.
String Utf8(const std::wstring& path) { return String(test::Narrow(path).c_str()); }

// Sets a file's last-write time to now plus offsetSeconds (negative: in the past).
void SetAge(const std::wstring& path, int64_t offsetSeconds) {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME time;
  ASSERT_TRUE(SystemTimeToFileTime(&now, &time));
  ULARGE_INTEGER value;
  // FILETIME is two 32-bit halves. Joining them in a ULARGE_INTEGER lets the addition carry or
  // borrow from the low half to the high one.
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  // FILETIME counts units of 100 ns, 10,000,000 to the second. A negative offset wraps when cast
  // to unsigned, and the modular sum then moves back: -600 takes off 6,000,000,000 units, which is
  // ten minutes.
  value.QuadPart += static_cast<uint64_t>(offsetSeconds * 10000000);
  time.dwLowDateTime = value.LowPart;
  time.dwHighDateTime = value.HighPart;
  // FILE_WRITE_ATTRIBUTES is all that SetFileTime needs. FILE_FLAG_BACKUP_SEMANTICS lets
  // CreateFileW open a folder too, and OPEN_EXISTING makes a missing path fail instead of creating
  // a file.
  ScopedFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  ASSERT_TRUE(file.IsValid());
  // The null arguments leave the creation and last-access times as they were, so the age tests
  // rest on the last-write time alone.
  ASSERT_TRUE(SetFileTime(file.Get(), nullptr, nullptr, &time));
}

// The path must hold a backslash: what precedes the last one is the folder to create. SetAge comes
// last because writing the bytes would set the last-write time back to now.
void MakeFile(const std::wstring& path, int64_t offsetSeconds, const std::string& bytes = "x") {
  ASSERT_TRUE(test::CreateFolders(path.substr(0, path.rfind(L'\\'))));
  ASSERT_TRUE(test::WriteFileBytes(path, bytes));
  SetAge(path, offsetSeconds);
}

// Copies the list into a standard vector, so that one EXPECT_EQ checks names, count and order and
// prints both lists on a mismatch.
std::vector<std::string> Names(const SASM::StringVector& names) {
  std::vector<std::string> result;
  for (uint32_t i = 0; i < names.Count(); ++i) result.push_back(names.At(i).Text());
  return result;
}

class FileManagerTest : public ::testing::Test {
 protected:
  // Held through the base class, so the tests reach the Windows implementation by way of the
  // general interface.
  std::unique_ptr<SASM::FileManager> manager_ = std::make_unique<SASM::WindowsFileManager>();
  test::TempFolder dir_;
};

TEST_F(FileManagerTest, DeletePathRemovesFilesAndTreesAndAcceptsMissingPaths) {
  MakeFile(dir_ / L"file.txt", 0);
  MakeFile(dir_ / L"tree\\sub\\deep\\f.txt", 0);
  EXPECT_TRUE(manager_->DeletePath(Utf8(dir_ / L"file.txt")));
  EXPECT_TRUE(manager_->DeletePath(Utf8(dir_ / L"tree")));
  EXPECT_FALSE(test::FileExists(dir_ / L"file.txt"));
  EXPECT_FALSE(test::FileExists(dir_ / L"tree"));
  EXPECT_TRUE(manager_->DeletePath(Utf8(dir_ / L"never there")));
  EXPECT_TRUE(manager_->DeletePath(Utf8(dir_ / L"no folder\\no file")));
  // The byte FF occurs in no valid UTF-8 text, so the path cannot become a wide string. This is
  // told apart from a missing path, which counts as success.
  EXPECT_FALSE(manager_->DeletePath(String("bad\xFF utf-8"))) << "an unconvertible path is refused";
}

TEST_F(FileManagerTest, DeleteFilesByAgeKeepsWhatIsOutsideTheWindow) {
  const std::wstring root = dir_ / L"cache";
  const int64_t hour = 3600;
  MakeFile(root + L"\\old.bin", -3 * hour);
  MakeFile(root + L"\\recent.bin", -600);
  MakeFile(root + L"\\future.bin", hour);
  MakeFile(root + L"\\too old.bin", -30 * hour);
  MakeFile(root + L"\\emptied\\old.bin", -3 * hour);
  // The folder "emptied" can go only after "deeper" has gone, so folders have to be removed from
  // the bottom up.
  MakeFile(root + L"\\emptied\\deeper\\old.bin", -2 * hour);
  MakeFile(root + L"\\kept\\recent.bin", -60);
  MakeFile(root + L"\\kept\\old.bin", -3 * hour);

  // The window runs from 1800 seconds to 24 hours of age. Files 2 and 3 hours old fall inside it;
  // 600 seconds is too young, 30 hours too old, and a time one hour ahead gives a negative age.
  // The folder "kept" stays because its recent file does.
  EXPECT_TRUE(manager_->DeleteFilesByAge(Utf8(root), 1800, 24 * hour));
  EXPECT_FALSE(test::FileExists(root + L"\\old.bin"));
  EXPECT_FALSE(test::FileExists(root + L"\\emptied"));
  EXPECT_FALSE(test::FileExists(root + L"\\kept\\old.bin"));
  for (const wchar_t* kept : {L"\\recent.bin", L"\\future.bin", L"\\too old.bin", L"\\kept\\recent.bin"})
    EXPECT_TRUE(test::FileExists(root + kept)) << test::Narrow(kept);
}

TEST_F(FileManagerTest, DeleteFilesByAgeRemovesAnEmptiedTreeWithItsFolder) {
  const std::wstring root = dir_ / L"cache";
  MakeFile(root + L"\\a.bin", -100);
  MakeFile(root + L"\\sub\\b.bin", -200);
  MakeFile(root + L"\\sub\\deeper\\c.bin", -300);
  // With a minimum of 0 the ages 100, 200 and 300 seconds all lie in the window, so nothing is
  // left to hold the root folder. The second call below relies on that removal.
  EXPECT_TRUE(manager_->DeleteFilesByAge(Utf8(root), 0, 3600));
  EXPECT_FALSE(test::FileExists(root));
  EXPECT_FALSE(manager_->DeleteFilesByAge(Utf8(root), 0, 3600)) << "a missing folder cannot be cleaned";
}

TEST_F(FileManagerTest, GetSizeAddsUpATree) {
  MakeFile(dir_ / L"t\\a.bin", 0, std::string(10, 'a'));
  MakeFile(dir_ / L"t\\sub\\b.bin", 0, std::string(20, 'b'));
  MakeFile(dir_ / L"t\\sub\\c\xE9.bin", 0, std::string(5, 'c'));
  // 10 + 20 + 5 bytes: the sum covers nested folders and a file whose name is not ASCII.
  EXPECT_EQ(manager_->GetSize(Utf8(dir_ / L"t")), 35u);
  EXPECT_EQ(manager_->GetSize(Utf8(dir_ / L"t\\sub\\b.bin")), 20u);
  EXPECT_EQ(manager_->GetSize(Utf8(dir_ / L"t\\sub\\c\xE9.bin")), 5u);
  // A missing path gives 0, the same answer as an empty file, so the size alone does not show
  // whether a path exists.
  EXPECT_EQ(manager_->GetSize(Utf8(dir_ / L"missing")), 0u);
}

TEST_F(FileManagerTest, CreateFolderCreatesMissingParents) {
  const std::wstring parent = dir_ / L"a\\b\\c";
  EXPECT_TRUE(manager_->CreateFolder(Utf8(parent), String("new")));
  EXPECT_TRUE(test::FileExists(parent + L"\\new"));
  EXPECT_TRUE(manager_->CreateFolder(Utf8(parent), String("new"))) << "already there";
}

// Compared as text, "10" would come before "9"; by value it comes after. Files and folders are
// mixed in one order: "a" and "9" are folders, the rest files.
TEST_F(FileManagerTest, ListFolderPutsNumbersAfterNamesByValue) {
  for (const wchar_t* file : {L"b", L"10", L"caf\xE9"}) MakeFile(dir_ / L"list\\" + file, 0);
  ASSERT_TRUE(test::CreateFolders(dir_ / L"list\\a"));
  ASSERT_TRUE(test::CreateFolders(dir_ / L"list\\9"));
  // The caller owns the returned list, hence the unique_ptr.
  std::unique_ptr<SASM::StringVector> names(manager_->ListFolder(Utf8(dir_ / L"list")));
  ASSERT_TRUE(names);
  EXPECT_EQ(Names(*names), (std::vector<std::string>{"a", "b", "caf\xC3\xA9", "9", "10"}));

  std::unique_ptr<SASM::StringVector> missing(manager_->ListFolder(Utf8(dir_ / L"missing")));
  ASSERT_TRUE(missing) << "a missing folder gives an empty list";
  EXPECT_EQ(missing->Count(), 0u);
}

// EXPECT_EQ is used because an ASSERT_ macro cannot return from a function that yields a value.
std::string ShellFolder(int id) {
  wchar_t folder[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, id, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  return test::Narrow(folder);
}

TEST_F(FileManagerTest, FolderGettersAreCachedOnceComputed) {
  const std::string appData = ShellFolder(CSIDL_APPDATA);
  struct Row {
    const SASM::String& (SASM::FileManager::*getter)();
    std::string expected;
  } rows[] = {
      {&SASM::FileManager::AssetCachePath, appData + "\\Velmo\\Pluvo Player\\AssetCache"},
      {&SASM::FileManager::CachePath, appData + "\\Velmo\\Pluvo Player\\VPCache"},
      {&SASM::FileManager::UserDataPath, appData + "\\Pelmarondi\\Pluvo Player"},
      {&SASM::FileManager::PrivateDataPath, appData + "\\Velmo\\Pluvo Player\\VPSPrivateData2"},
  };
  for (const Row& r : rows) {
    // The parentheses are needed: a call binds tighter than the member-pointer operator.
    const SASM::String& first = (manager_.get()->*r.getter)();
    EXPECT_STREQ(first.Text(), r.expected.c_str());
    SASM::WindowsFileManager other;
    const SASM::String& again = (other.*r.getter)();
    // Equal addresses from two separate managers show that the cached string is shared by the
    // instances and not kept in each object.
    EXPECT_EQ(&again, &first);
    EXPECT_STREQ(again.Text(), r.expected.c_str());
  }
  const SASM::String& config = SASM::WindowsFileManager::AdminConfigPath();
  EXPECT_STREQ(config.Text(), (ShellFolder(CSIDL_SYSTEM) + "\\Pelmaron\\Pluvo\\pps.cfg").c_str());
  EXPECT_EQ(&SASM::WindowsFileManager::AdminConfigPath(), &config);
  EXPECT_STREQ(manager_->PathSeparator().Text(), "\\");
}

void SetShellFoldersAppData(const std::wstring& value) {
  ScopedRegKey key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                            0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Receive(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExW(key.Get(), L"AppData", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

TEST(ShellFoldersFallback, ReadsAppDataWithoutTrailingSeparator) {
  const std::wstring key = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
  for (const wchar_t* stored :
       {L"C:\\users\\pluvo\\AppDataTest\\", L"C:\\users\\pluvo\\AppDataTest/", L"C:\\users\\pluvo\\AppDataTest"}) {
    SetShellFoldersAppData(stored);
    ASSERT_EQ(test::RegQueryValue(key, L"AppData", test::RegView::Bits32),
              std::optional<std::string>(test::Narrow(stored)));
    wchar_t folder[MAX_PATH];
    ASSERT_TRUE(SASM::ReadAppDataFromShellFolders(folder)) << test::Narrow(stored);
    EXPECT_STREQ(folder, L"C:\\users\\pluvo\\AppDataTest");
  }
}

}  // namespace
