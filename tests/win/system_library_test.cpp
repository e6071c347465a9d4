// Loading system libraries by full path, the entry-point tables and the platform facts.
#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdlib>

#include "platform/platform_facts.h"
#include "platform/system_library.h"
#include "security/trusted_ca.h"
#include "support/wine_support.h"

namespace {

std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH];
  EXPECT_TRUE(SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, folder)));
  return folder;
}

TEST(SystemLibrary, TheSystemFolderIsTheShellsSystemFolder) {
  wchar_t folder[MAX_PATH];
  ASSERT_TRUE(SystemLibrary::SystemFolder(folder));
  EXPECT_TRUE(lstrcmpiW(folder, SystemFolder().c_str()) == 0) << test::Narrow(folder);
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

// A library planted as crypt32.dll, in the current directory or beside the executable,
// with Wine told to prefer a native crypt32 over its own (as Windows takes any file it
// finds first in the search order). The probe imports no more than the program, so
// crypt32 is not in its process before it loads it. The crypt32 table loads the system
// copy and the planted one leaves no marker; the same probe with a bare LoadLibraryW
// takes the planted one, which shows the setup would catch a load by bare name.
TEST(SystemLibrary, APlantedCrypt32IsNotLoadedWhereverItLies) {
  const std::wstring planted = test::WindowsPathOf(test::UnixEnv("PLUVO_PLANTED_LIBRARY"));
  const std::wstring probe = test::WindowsPathOf(test::UnixEnv("PLUVO_LIBRARY_PROBE"));
  struct Row {
    const char* where;
    bool besideTheExecutable;
    const wchar_t* how;
    bool plantedLoaded;
  } rows[] = {
      {"in the current directory, the table", false, L"table crypt32", false},
      {"beside the executable, the table", true, L"table crypt32", false},
      {"in the current directory, a bare LoadLibraryW", false, L"bare crypt32.dll", true},
      {"beside the executable, a bare LoadLibraryW", true, L"bare crypt32.dll", true},
  };
  // Wine takes a native crypt32 before its own for the probe (the children of a Wine
  // process keep the WINEDLLOVERRIDES their Linux parent had, so the override is made in
  // the prefix, for the probe's name only). Without the safe search mode the current
  // directory comes before the system folder, as on Windows set up that way.
  const std::wstring probeOverrides = L"HKCU\\Software\\Wine\\AppDefaults\\library_probe.exe\\DllOverrides";
  test::RegAddValue(probeOverrides, L"crypt32", L"REG_SZ", L"native,builtin", test::RegView::Bits64);
  const std::wstring sessionManager = L"HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
  test::RegAddValue(sessionManager, L"SafeDllSearchMode", L"REG_DWORD", L"0", test::RegView::Bits64);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.where);
    test::TempFolder programDir, currentDir;
    const std::wstring copy = programDir / L"library_probe.exe";
    ASSERT_TRUE(CopyFileW(probe.c_str(), copy.c_str(), FALSE));
    const test::TempFolder& plantDir = row.besideTheExecutable ? programDir : currentDir;
    const std::wstring plantedCopy = plantDir / L"crypt32.dll";
    ASSERT_TRUE(CopyFileW(planted.c_str(), plantedCopy.c_str(), FALSE));
    const test::ProcessResult r = test::RunProcess(test::Quote(copy) + L" " + row.how, currentDir.Path());
    const std::wstring loaded = test::Widen(r.output.substr(0, r.output.find_first_of("\r\n")));
    EXPECT_EQ(test::FileExists(plantedCopy + L".loaded"), row.plantedLoaded) << r.output;
    if (row.plantedLoaded) {
      EXPECT_TRUE(SamePath(loaded, plantedCopy)) << r.output;
    } else {
      EXPECT_EQ(r.exitCode, 0u) << r.output;
      EXPECT_TRUE(SamePath(loaded, SystemFolder() + L"\\crypt32.dll")) << r.output;
    }
  }
}

TEST(SystemLibrary, LoadingAgainUnloadsTheModuleTheSlotHeld) {
  // The test needs a library that nothing else in the process holds.
  const wchar_t* library = nullptr;
  for (const wchar_t* candidate : {L"msimg32.dll", L"mpr.dll", L"odbc32.dll", L"dciman32.dll"}) {
    if (!GetModuleHandleW(candidate)) {
      library = candidate;
      break;
    }
  }
  ASSERT_NE(library, nullptr);
  ScopedModule slot;
  ASSERT_TRUE(SystemLibrary::Load(library, slot));
  ASSERT_TRUE(SystemLibrary::Load(library, slot));
  ASSERT_TRUE(slot.IsValid());
  slot.Reset();  // one release is enough: the first load was released by the second
  EXPECT_EQ(GetModuleHandleW(library), nullptr) << test::Narrow(library);
}

TEST(SystemLibrary, MissingLibraryLoadsNothing) {
  ScopedModule slot;
  EXPECT_FALSE(SystemLibrary::Load(L"no-such-library.dll", slot));
  EXPECT_FALSE(slot.IsValid());
}

TEST(SystemLibrary, TableLoadStopsAtTheFirstMissingEntryPoint) {
  ScopedModule module;
  FARPROC first = nullptr, second = nullptr, missing = nullptr, after = nullptr;
  const char* const names[] = {"GetTickCount", "GetCurrentProcessId", "NoSuchEntryPoint", "GetVersion"};
  FARPROC* const slots[] = {&first, &second, &missing, &after};
  EXPECT_FALSE(SystemLibrary::LoadEntryPoints(L"kernel32.dll", module, names, slots, 4));
  EXPECT_TRUE(module.IsValid()) << "the module stays loaded for the caller to release";
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(after, nullptr);
}

TEST(SystemLibrary, TheThreeTablesLoadCompletely) {
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  context.crypt32 = std::make_unique<Crypt32Table>();
  context.advapi32 = std::make_unique<Advapi32Table>();
  context.kernel32 = std::make_unique<Kernel32Table>();
  EXPECT_TRUE(LoadCrypt32Table(*context.crypt32));
  EXPECT_TRUE(LoadAdvapi32Table(*context.advapi32));
  EXPECT_TRUE(LoadKernel32Table(*context.kernel32));
  EXPECT_NE(context.crypt32->certFreeCertificateContext, nullptr);
  EXPECT_NE(context.advapi32->cryptGetHashParam, nullptr);
  EXPECT_NE(context.kernel32->wow64RevertWow64FsRedirection, nullptr);
  ASSERT_EQ(context.authorities.size(), TrustedAuthorityCount());
  for (const TrustedAuthority& authority : context.authorities) {
    EXPECT_GT(authority.length, 0u);
    EXPECT_EQ(authority.data[0], 0x30) << "a DER sequence";
  }
}

TEST(PlatformFacts, Wow64OnThisSixtyFourBitPrefix) {
  EXPECT_EQ(QueryIsWow64(), 1);
  // A module without IsWow64Process stands for 32-bit Windows before the query existed.
  EXPECT_EQ(QueryIsWow64In(GetModuleHandleW(nullptr)), 0);
  EXPECT_EQ(QueryIsWow64In(nullptr), 0);
}

// Run by the test below in a child process, after Wine was told which version to report.
TEST(OsClassProbe, MatchesTheExpectedClass) {
  const std::string expected = test::UnixEnv("PLUVO_EXPECT_OS_CLASS");
  if (expected.empty()) GTEST_SKIP() << "runs only as a probe";
  EXPECT_EQ(DetermineOsClass(), std::atoi(expected.c_str()));
}

TEST(PlatformFacts, OsClassByReportedWindowsVersion) {
  struct Row {
    const wchar_t* wineVersion;  // what Wine reports: winxp 5.1, vista 6.0, win7 6.1, win8 6.2
    const wchar_t* osClass;
  } rows[] = {{L"winxp", L"1"}, {L"vista", L"2"}, {L"win7", L"2"}, {L"win8", L"3"}};
  for (const Row& row : rows) {
    test::ScopedWindowsVersion version(row.wineVersion);
    SetEnvironmentVariableW(L"PLUVO_EXPECT_OS_CLASS", row.osClass);
    const test::ProcessResult r = test::RunProcess(L"\"" + test::ThisProgram() + L"\" --gtest_filter=OsClassProbe.*");
    SetEnvironmentVariableW(L"PLUVO_EXPECT_OS_CLASS", nullptr);
    EXPECT_EQ(r.exitCode, 0u) << test::Narrow(row.wineVersion) << "\n" << r.output;
    // A probe that skipped itself also exits with 0.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  }
}

}  // namespace
