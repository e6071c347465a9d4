// Which libraries the service's and the companion's processes take, and from where: a
// full cycle of the installed service, and every command of PluvoUpdateDiag.exe, with
// system libraries planted beside the executable, and Wine told to prefer them to its own.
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

using Names = std::vector<const wchar_t*>;

// The libraries the program loads itself, those its package check and WinHTTP's TLS load
// by name, and the RPC runtime the service manager's client code loads by name.
const Names kPlantedNames = {L"winhttp",  L"shell32", L"user32",  L"ole32",
                             L"oleaut32", L"crypt32", L"secur32", L"rpcrt4"};

// Beside the companion: the same, and what the system's libraries load by name while it
// runs (the service manager's RPC runtime, COM's, the scheduler's in-process server, the
// TLS and cryptography providers WinHTTP takes, the window and shell libraries ole32
// brings).
const Names kPlantedBesideTheCompanion = {
    L"winhttp", L"shell32", L"user32",   L"ole32",    L"oleaut32", L"crypt32",  L"rpcrt4",  L"secur32", L"schannel",
    L"bcrypt",  L"ncrypt",  L"combase",  L"taskschd", L"imm32",    L"gdi32",    L"version", L"shlwapi", L"shcore",
    L"uxtheme", L"ws2_32",  L"iphlpapi", L"dnsapi",   L"wintrust", L"cryptnet", L"msasn1"};

// Wine prefers a native library of each planted name for the program of that file name
// (the children of a Wine process keep the WINEDLLOVERRIDES of their Linux parent, and
// a service is a child of the service manager, so the override is made in the prefix).
void PreferNativeFor(const std::wstring& program, const Names& names = kPlantedNames) {
  const std::wstring key = L"HKCU\\Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
  for (const wchar_t* name : names) test::RegAddValue(key, name, L"REG_SZ", L"native,builtin", RegView::Bits64);
}

std::wstring DiagExe() { return test::WindowsPathOf(test::UnixEnv("PLUVO_DIAG")); }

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
    test::RegDeleteKeyTree(L"HKCU\\Software\\Wine\\AppDefaults\\PluvoUpdateDiag.exe", RegView::Bits64);
    ServiceCycleTest::TearDown();
  }

  // A copy of the program in a folder of its own, with every planted library beside it.
  static void PlantBeside(const test::TempFolder& folder, const std::wstring& program,
                          const Names& names = kPlantedNames) {
    ASSERT_TRUE(CopyFileW(program.c_str(), (folder / program.substr(program.rfind(L'\\') + 1)).c_str(), FALSE));
    const std::wstring planted = test::WindowsPathOf(test::UnixEnv("PLUVO_PLANTED_LIBRARY"));
    for (const wchar_t* name : names)
      ASSERT_TRUE(CopyFileW(planted.c_str(), (folder / (std::wstring(name) + L".dll")).c_str(), FALSE));
  }
  static std::vector<std::wstring> Markers(const test::TempFolder& folder, const Names& names = kPlantedNames) {
    std::vector<std::wstring> loaded;
    for (const wchar_t* name : names) {
      const std::wstring marker = folder / (std::wstring(name) + L".dll.loaded");
      if (!test::FileExists(marker)) continue;
      loaded.push_back(name);
      DeleteFileW(marker.c_str());  // the next command starts with none
    }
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

// Every command of the companion, run from a folder that holds it and the planted
// libraries, as an administrator may run it from a download folder: none of them is
// loaded. Explain fetches the documents over HTTPS (WinHTTP, TLS, the signature check),
// status and update-now talk to the service manager and the task scheduler.
TEST_F(LibraryLoading, LibrariesPlantedBesideTheCompanionAreNotLoadedByAnyCommand) {
  Install(L"Plugin", L"11.2.202.233");
  test::TempFolder folder;
  PlantBeside(folder, DiagExe(), kPlantedBesideTheCompanion);
  PreferNativeFor(L"PluvoUpdateDiag.exe", kPlantedBesideTheCompanion);
  const std::wstring copy = folder / L"PluvoUpdateDiag.exe";
  struct Command {
    const wchar_t* arguments;
    DWORD exitCode;
  };
  for (const Command& command : {Command{L"--version", 0}, Command{L"status", 0}, Command{L"log missing.log", 1},
                                 Command{L"explain --as-if-due", 0}, Command{L"update-now --wait 120", 0}}) {
    SCOPED_TRACE(test::Narrow(command.arguments));
    server_->ClearRequests();
    const test::ProcessResult r =
        test::RunProgram(copy, L"PluvoUpdateDiag.exe " + std::wstring(command.arguments), folder.Path(), 180000);
    EXPECT_EQ(r.exitCode, command.exitCode) << r.output;
    EXPECT_EQ(Markers(folder, kPlantedBesideTheCompanion), std::vector<std::wstring>{});
    if (std::wstring(command.arguments).rfind(L"explain", 0) == 0 ||
        std::wstring(command.arguments).rfind(L"update-now", 0) == 0) {
      EXPECT_EQ(server_->RequestedPaths(), std::vector<std::string>({kManifest, kCurrentMajor, kVersion11}))
          << r.output;
    }
  }
}

// What the companion guards against: a program that calls the service manager without
// loading rpcrt4 first takes the planted one under Wine, although its search is limited
// to the system folder (sechost loads it by name, and Wine looks beside the executable).
TEST_F(LibraryLoading, AServiceManagerCallTakesAPlantedRpcRuntimeUnderWine) {
  test::TempFolder folder;
  PlantBeside(folder, test::WindowsPathOf(test::UnixEnv("PLUVO_LIBRARY_PROBE")), {L"rpcrt4"});
  PreferNativeFor(L"library_probe.exe", {L"rpcrt4"});
  test::RunProcess(test::Quote(folder / L"library_probe.exe") + L" service-manager -");
  EXPECT_EQ(Markers(folder, {L"rpcrt4"}), std::vector<std::wstring>{L"rpcrt4"});
}

// What no program can guard against under Wine: the libraries kernel32, advapi32 and the
// C runtime import are resolved before the program's first instruction, and Wine takes
// them from beside the executable when told to prefer native ones (on Windows they come
// from the system folder: KnownDLLs and their dependencies). Measured with the companion
// asked for its version, each one planted alone: sechost and ucrtbase are loaded (their
// marker is left); a planted kernelbase leaves none, as the process ends before its own
// code or the library's runs, without printing the version.
TEST_F(LibraryLoading, WineResolvesTheSystemLibrariesImportsFromBesideTheProgramBeforeMain) {
  struct Row {
    const wchar_t* name;
    bool marker;
  };
  for (const Row& row : {Row{L"sechost", true}, Row{L"ucrtbase", true}, Row{L"kernelbase", false}}) {
    SCOPED_TRACE(test::Narrow(row.name));
    test::TempFolder folder;
    PlantBeside(folder, DiagExe(), {row.name});
    PreferNativeFor(L"PluvoUpdateDiag.exe", {row.name});
    const test::ProcessResult r = test::RunProcess(test::Quote(folder / L"PluvoUpdateDiag.exe") + L" --version");
    EXPECT_EQ(Markers(folder, {row.name}),
              row.marker ? std::vector<std::wstring>{row.name} : std::vector<std::wstring>{});
    if (!row.marker) {
      EXPECT_NE(r.exitCode, 0u);
      EXPECT_EQ(r.output.find("PluvoUpdateDiag "), std::string::npos) << r.output;
    }
    test::RegDeleteKeyTree(L"HKCU\\Software\\Wine\\AppDefaults\\PluvoUpdateDiag.exe", RegView::Bits64);
  }
}

}  // namespace
