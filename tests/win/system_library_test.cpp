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

std::wstring ModulePath(HMODULE module) {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(module, path, MAX_PATH);
  return path;
}

bool SamePath(const std::wstring& a, const std::wstring& b) { return lstrcmpiW(a.c_str(), b.c_str()) == 0; }

TEST(SystemLibrary, PlantedCopyInTheCurrentDirectoryIsNotLoaded) {
  test::TempFolder dir;
  // A loadable DLL that is not crypt32, planted under crypt32's name.
  ASSERT_TRUE(CopyFileW((SystemFolder() + L"\\version.dll").c_str(), (dir / L"crypt32.dll").c_str(), FALSE));
  test::ScopedCurrentDirectory cd(dir.Path());
  Crypt32Table table;
  ASSERT_TRUE(LoadCrypt32Table(table));
  EXPECT_TRUE(SamePath(ModulePath(table.module.Get()), SystemFolder() + L"\\crypt32.dll"))
      << test::Narrow(ModulePath(table.module.Get()));
}

// Run by the test below from a copy of this program that has a planted crypt32.dll
// next to it.
TEST(SystemLibraryProbe, LoadsTheSystemCopy) {
  if (test::UnixEnv("PLUVO_PROBE").empty()) GTEST_SKIP() << "runs only as a probe";
  Crypt32Table table;
  ASSERT_TRUE(LoadCrypt32Table(table));
  EXPECT_TRUE(SamePath(ModulePath(table.module.Get()), SystemFolder() + L"\\crypt32.dll"));
}

TEST(SystemLibrary, PlantedCopyNextToTheExecutableIsNotLoaded) {
  test::TempFolder dir;
  ASSERT_TRUE(CopyFileW(test::ThisProgram().c_str(), (dir / L"probe.exe").c_str(), FALSE));
  ASSERT_TRUE(CopyFileW((SystemFolder() + L"\\version.dll").c_str(), (dir / L"crypt32.dll").c_str(), FALSE));
  SetEnvironmentVariableW(L"PLUVO_PROBE", L"1");
  const test::ProcessResult r =
      test::RunProcess(L"\"" + (dir / L"probe.exe") + L"\" --gtest_filter=SystemLibraryProbe.*", dir.Path());
  SetEnvironmentVariableW(L"PLUVO_PROBE", nullptr);
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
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
  CryptoContext context(TrustedCaData(), TrustedCaLength());
  context.crypt32 = std::make_unique<Crypt32Table>();
  context.advapi32 = std::make_unique<Advapi32Table>();
  context.kernel32 = std::make_unique<Kernel32Table>();
  EXPECT_TRUE(LoadCrypt32Table(*context.crypt32));
  EXPECT_TRUE(LoadAdvapi32Table(*context.advapi32));
  EXPECT_TRUE(LoadKernel32Table(*context.kernel32));
  EXPECT_NE(context.crypt32->certFreeCertificateContext, nullptr);
  EXPECT_NE(context.advapi32->cryptGetHashParam, nullptr);
  EXPECT_NE(context.kernel32->wow64RevertWow64FsRedirection, nullptr);
  EXPECT_GT(context.trustedCertificateLength, 0u);
  EXPECT_EQ(context.trustedCertificate[0], 0x30) << "a DER sequence";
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
    const test::ProcessResult r =
        test::RunProcess(L"\"" + test::ThisProgram() + L"\" --gtest_filter=OsClassProbe.*");
    SetEnvironmentVariableW(L"PLUVO_EXPECT_OS_CLASS", nullptr);
    EXPECT_EQ(r.exitCode, 0u) << test::Narrow(row.wineVersion) << "\n" << r.output;
    // A probe that skipped itself also exits with 0.
    EXPECT_NE(r.output.find("[  PASSED  ] 1 test"), std::string::npos) << r.output;
  }
}

}  // namespace
