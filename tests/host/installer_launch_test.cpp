// The platform-free rules of the installer launch: which package and command line a
// record asks for, and paths that are refused instead of cut short.
#include "update/installer_launch.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

namespace {

using namespace InstallerLaunch;

// Both paths are always filled in, so patchMatched alone decides which one a test gets back.
PlayerUpdate Record(bool patchMatched) {
  PlayerUpdate update(PlayerType::Plugin, 11, 11, PlayerVersion(), PlayerVersion(), PlayerVersion(), true);
  update.patchUrl = L"/patch/path";
  update.installerPath = L"/full/installer";
  update.patchMatched = patchMatched;
  return update;
}

TEST(InstallerLaunch, PatchOrFullInstaller) {
  EXPECT_EQ(RequestPath(Record(true)), L"/patch/path");
  EXPECT_EQ(RequestPath(Record(false)), L"/full/installer");
  // CommandLine takes the flag itself, not the record, so a caller must pass the same patchMatched
  // that chose the path. The two command lines differ only in the number after -iv.
  EXPECT_STREQ(CommandLine(true), L"PluvoPlayerInstaller.exe -install -iv 11");
  EXPECT_STREQ(CommandLine(false), L"PluvoPlayerInstaller.exe -install -iv 9");
}

// Only the last path component counts, and the result always carries eight digits. A braced GUID
// gives its first eight; a PPI temporary name has its one to four digits padded on the left with
// zeros, so da6f becomes 0000da6f with its case kept. A folder of neither shape gives an empty
// name.
TEST(InstallerLaunch, TheStagingNameComesFromTheDownloadFolder) {
  struct Row {
    const wchar_t* folder;
    const wchar_t* staging;  // empty: refused
  } rows[] = {
      {L"C:\\Temp\\{6B29FC40-CA47-1067-B31D-00DD010662DA}", L"PPI6B29FC40.new"},
      {L"C:\\Temp\\PPIda6f.tmp", L"PPI0000da6f.new"},
      {L"C:\\Temp\\PPI1.TMP", L"PPI00000001.new"},
      {L"{6B29FC40-CA47-1067-B31D-00DD010662DA}", L"PPI6B29FC40.new"},
      {L"C:\\Temp\\somewhere", L""},
      {L"C:\\Temp\\PPIda6f0.tmp", L""},  // five digits: no temporary name
      {L"C:\\Temp\\", L""},
      {L"", L""},
  };
  for (const Row& row : rows) {
    // The folder is narrowed unit by unit for the failure message, which loses nothing because the
    // rows are plain ASCII.
    EXPECT_EQ(StagingName(row.folder), row.staging) << std::string(row.folder, row.folder + std::wcslen(row.folder));
  }
}

// A second fill letter lets a comparison show where the first part ends and the next begins.
std::wstring Text(size_t length, wchar_t fill = L'a') { return std::wstring(length, fill); }

TEST(InstallerLaunch, ComposePathFitsOrRefuses) {
  wchar_t path[kMaxPath];
  ASSERT_TRUE(ComposePath(path, L"C:\\Temp\\", L"{GUID}"));
  EXPECT_STREQ(path, L"C:\\Temp\\{GUID}");

  // 259 units and the zero fit; 260 do not.
  const std::wstring first = Text(200);
  ASSERT_TRUE(ComposePath(path, first.c_str(), Text(59, L'b').c_str()));
  EXPECT_EQ(std::wstring(path), first + Text(59, L'b'));
  // The copy holds the last accepted path, so the comparison after the refusal would expose a
  // partial write or a cleared buffer.
  const std::wstring kept = path;
  EXPECT_FALSE(ComposePath(path, first.c_str(), Text(60, L'b').c_str()));
  EXPECT_EQ(std::wstring(path), kept) << "a refused path leaves the buffer unchanged";
  // Either part alone can be too long, even when the other is empty.
  EXPECT_FALSE(ComposePath(path, Text(260).c_str(), L""));
  EXPECT_TRUE(ComposePath(path, Text(259).c_str(), L""));
  EXPECT_FALSE(ComposePath(path, L"", Text(260).c_str()));
}

// Source and destination are the same buffer here, so the first part must not be overwritten or
// cleared before it has been read.
TEST(InstallerLaunch, ComposePathMayExtendItsOwnBuffer) {
  wchar_t path[kMaxPath] = L"C:\\Temp\\PPI1.tmp";
  ASSERT_TRUE(ComposePath(path, path, L"\\ppi.tmp"));
  EXPECT_STREQ(path, L"C:\\Temp\\PPI1.tmp\\ppi.tmp");
}

// The backslash is added only where the folder does not already end in one, as a drive root does.
TEST(InstallerLaunch, JoinPathPutsOneBackslashBetween) {
  wchar_t path[kMaxPath];
  ASSERT_TRUE(JoinPath(path, L"C:\\windows", L"PluvoPlayerInstaller.exe"));
  EXPECT_STREQ(path, L"C:\\windows\\PluvoPlayerInstaller.exe");
  ASSERT_TRUE(JoinPath(path, L"C:\\", L"PluvoPlayerInstaller.exe"));
  EXPECT_STREQ(path, L"C:\\PluvoPlayerInstaller.exe");

  // The installer's name is 24 units: a folder of 234 and the backslash fill 259.
  EXPECT_TRUE(JoinPath(path, Text(234).c_str(), kInstallerFileName));
  // 235 + 1 + 24 makes 260 units, which leaves no room for the terminating zero.
  EXPECT_FALSE(JoinPath(path, Text(235).c_str(), kInstallerFileName));
  // The added backslash counts even before an empty name: 259 + 1 is already too long.
  EXPECT_FALSE(JoinPath(path, Text(259).c_str(), L""));
  EXPECT_FALSE(JoinPath(path, Text(300).c_str(), L"x"));
}

// The whole name must match one of two shapes, in either letter case: a GUID in braces, or PPI,
// one to four hex digits and .tmp.
TEST(InstallerLaunch, DownloadFolderNames) {
  struct Row {
    const wchar_t* name;
    bool download;
  } rows[] = {
      {L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}", true},
      {L"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", true},
      {L"PPIda6f.tmp", true},
      {L"ppi1.TMP", true},
      {L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", false},   // no braces
      {L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F}", false},  // one digit short
      {L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1FG}", false},
      {L"{0F1E2D3C4-B5A-6978-8796-A5B4C3D2E1F0}", false},  // dash misplaced
      {L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}x", false},
      {L"PPI.tmp", false},
      {L"PPI12345.tmp", false},
      {L"PPIxyz.tmp", false},
      {L"PPIda6f.tm", false},
      {L"XPIda6f.tmp", false},
      {L"", false},
  };
  for (const Row& r : rows) EXPECT_EQ(IsDownloadFolderName(r.name), r.download) << std::wstring(r.name).size();
}

// Zero means the piece may be written. The limit applies to written plus piece, the reserve to
// what stays free afterwards. The values are unsigned, so the rows already past a bound matter:
// with 0 bytes free and a piece of 1, a plain subtraction would wrap to a huge number and pass.
TEST(InstallerLaunch, PieceRefusalAtTheSizeLimitAndTheDriveReserve) {
  // 100 GiB free keeps the drive reserve out of play in the rows that probe the size limit.
  constexpr uint64_t kPlenty = 100ull << 30;
  constexpr uint32_t kPiece = kPieceSize;
  struct Row {
    const char* name;
    uint64_t written;
    uint32_t piece;
    uint64_t freeBytes;
    uint32_t refusal;
  } rows[] = {
      {"first piece", 0, kPiece, kPlenty, 0},
      {"exactly the limit", kMaxPackageBytes - kPiece, kPiece, kPlenty, 0},
      {"one byte past the limit", kMaxPackageBytes - kPiece + 1, kPiece, kPlenty, kErrorPackageTooLarge},
      {"a byte after the limit", kMaxPackageBytes, 1, kPlenty, kErrorPackageTooLarge},
      {"written beyond the limit", kMaxPackageBytes + 1, 0, kPlenty, kErrorPackageTooLarge},
      {"leaves exactly the reserve", 0, kPiece, kMinFreeBytes + kPiece, 0},
      {"leaves a byte less", 0, kPiece, kMinFreeBytes + kPiece - 1, kErrorDriveTooFull},
      {"drive below the reserve", 0, 1, kMinFreeBytes - 1, kErrorDriveTooFull},
      {"drive full", 0, 1, 0, kErrorDriveTooFull},
      {"size checked first", kMaxPackageBytes, 1, 0, kErrorPackageTooLarge},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(PieceRefusal(row.written, row.piece, row.freeBytes), row.refusal);
  }
}

}  // namespace
