// Which libraries the service's process takes, and from where: a full cycle of the
// installed service with system libraries planted beside its executable, and Wine told
// to prefer them to its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cycle_fixture.h"
#include "support/install_support.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

const std::string kSau = "/pub/pluvoplayer/update/current/sau/";
const std::string kCurrentMajor = kSau + "currentmajor.xml";
const std::string kManifest = kSau + "manifest.p7m";  // the server publishes none
const std::string kVersion11 = kSau + "11/xml/version.xml";

// The libraries the program loads itself, and the one its package check loads.
const wchar_t* const kPlantedNames[] = {L"winhttp", L"shell32", L"user32", L"ole32", L"oleaut32", L"crypt32"};

// Wine prefers a native library of each planted name for the program of that file name
// (the children of a Wine process keep the WINEDLLOVERRIDES of their Linux parent, and
// a service is a child of the service manager, so the override is made in the prefix).
void PreferNativeFor(const std::wstring& program) {
  const std::wstring key = L"HKCU\\Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
  for (const wchar_t* name : kPlantedNames) test::RegAddValue(key, name, L"REG_SZ", L"native,builtin", RegView::Bits64);
}

class LibraryLoading : public test::ServiceCycleTest {
 protected:
  void SetUp() override {
    ServiceCycleTest::SetUp();
    if (HasFatalFailure()) return;
    server_->Put(kCurrentMajor, "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_->Put(kVersion11,
                 "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                 "<SAUConfig checkFrequency=\"2\"/></version>");
    server_->ClearRequests();
  }
  void TearDown() override {
    // The suite's service runs the build's executable again.
    EXPECT_EQ(test::RunProduct(L"-install").exitCode, 0u);
    test::RegDeleteKeyTree(L"HKCU\\Software\\Wine\\AppDefaults\\PluvoPlayerUpdateService.exe", RegView::Bits64);
    test::RegDeleteKeyTree(L"HKCU\\Software\\Wine\\AppDefaults\\library_probe.exe", RegView::Bits64);
    ServiceCycleTest::TearDown();
  }

  // A copy of the program in a folder of its own, with every planted library beside it.
  static void PlantBeside(const test::TempFolder& folder, const std::wstring& program) {
    ASSERT_TRUE(CopyFileW(program.c_str(), (folder / program.substr(program.rfind(L'\\') + 1)).c_str(), FALSE));
    const std::wstring planted = test::WindowsPathOf(test::UnixEnv("PLUVO_PLANTED_LIBRARY"));
    for (const wchar_t* name : kPlantedNames)
      ASSERT_TRUE(CopyFileW(planted.c_str(), (folder / (std::wstring(name) + L".dll")).c_str(), FALSE));
  }
  static std::vector<std::wstring> Markers(const test::TempFolder& folder) {
    std::vector<std::wstring> loaded;
    for (const wchar_t* name : kPlantedNames)
      if (test::FileExists(folder / (std::wstring(name) + L".dll.loaded"))) loaded.push_back(name);
    return loaded;
  }
};

TEST_F(LibraryLoading, LibrariesPlantedBesideTheServiceAreNotLoadedWhileTheCycleFetchesItsDocuments) {
  Install(L"Plugin", L"11.2.202.233");
  test::TempFolder folder;
  PlantBeside(folder, test::ProductExe());
  const std::wstring copy = folder / L"PluvoPlayerUpdateService.exe";
  PreferNativeFor(L"PluvoPlayerUpdateService.exe");
  ASSERT_EQ(test::RunProgram(copy, test::Quote(copy) + L" -install").exitCode, 0u);
  const std::optional<test::ServiceRegistration> registration = test::QueryRegistration(kService);
  ASSERT_TRUE(registration);
  ASSERT_EQ(registration->binaryPath, L"\"" + copy + L"\"");

  RunAsTheTask();
  EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest, kCurrentMajor, kVersion11}));
  EXPECT_EQ(State(L"CheckFrequency"), "0x2") << "the cycle read the documents";
  EXPECT_EQ(Markers(folder), std::vector<std::wstring>{});
}

// The same folder with a program that loads winhttp by its bare name: Wine takes the
// planted one, so the test above would see a load by name.
TEST_F(LibraryLoading, ALoadByBareNameTakesThePlantedLibrary) {
  test::TempFolder folder;
  PlantBeside(folder, test::WindowsPathOf(test::UnixEnv("PLUVO_LIBRARY_PROBE")));
  PreferNativeFor(L"library_probe.exe");
  const test::ProcessResult r = test::RunProcess(test::Quote(folder / L"library_probe.exe") + L" bare winhttp.dll");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_EQ(Markers(folder), std::vector<std::wstring>{L"winhttp"});
}

}  // namespace
