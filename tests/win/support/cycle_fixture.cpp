#include "support/cycle_fixture.h"

#include <algorithm>

#include "support/install_support.h"
#include "support/wine_support.h"

namespace test {

const std::wstring ServiceCycleTest::kService = L"VelmoPluvoPlayerUpdateSvc";
const std::wstring ServiceCycleTest::kStateKey = L"HKLM\\SOFTWARE\\Pelmarondi\\PluvoPlayer";
const std::wstring ServiceCycleTest::kSystemConfig = L"C:\\windows\\system32\\Pelmaron\\Pluvo";
const std::wstring ServiceCycleTest::kServiceFolder = L"C:\\windows";
const std::wstring ServiceCycleTest::kServiceLog = L"C:\\windows\\Pelmaron\\Pluvo\\PluvoInstall.log";
const std::wstring ServiceCycleTest::kInstaller = L"C:\\windows\\PluvoPlayerInstaller.exe";
const std::wstring ServiceCycleTest::kInstallerRuns = L"C:\\windows\\installer-runs.txt";

void ServiceCycleTest::SetUpTestSuite() {
  UpdateServerTest::SetUpTestSuite();
  // As a player installer leaves the machine: the service registered.
  const ProcessResult r = RunProduct(L"-install");
  EXPECT_EQ(r.exitCode, 0u);
}

void ServiceCycleTest::SetUp() {
  UpdateServerTest::SetUp();
  // A fatal assertion in the base setup only returns from that function, so without this check the
  // code below would go on with a half-built fixture.
  if (HasFatalFailure()) return;
  for (const wchar_t* variant : {L"ActiveX", L"Plugin", L"Pepper"}) {
    RegDeleteKeyTree(PlayerKey(variant), RegView::Bits32);
    RegDeleteKeyTree(PlayerKey(variant), RegView::Bits64);
    // No backslash is added, so this is a sibling key such as PluvoPlayerPluginReleaseType, which
    // deleting the variant's own key leaves behind.
    RegDeleteKeyTree(PlayerKey(variant) + L"ReleaseType", RegView::Bits32);
  }
  RegDeleteKeyTree(kStateKey, RegView::Bits32);
  ASSERT_TRUE(CreateFolders(kSystemConfig));
  ASSERT_TRUE(CreateFolders(kServiceFolder + L"\\Pelmaron\\Pluvo"));
  for (const std::wstring& file : {kServiceLog, kInstaller, kInstallerRuns}) DeleteFileW(file.c_str());
  WriteConfig(true);
}

void ServiceCycleTest::WriteConfig(bool silent) {
  const std::string text = std::string("SilentAutoUpdateEnable=") + (silent ? "1" : "0") +
                           "\r\nAutoUpdateDisable=0\r\nSilentAutoUpdateVerboseLogging=1\r\n"
                           "SilentAutoUpdateServerDomain=" +
                           Narrow(server_->Address()) + "\r\n";
  ASSERT_TRUE(WriteFileBytes(kSystemConfig + L"\\pps.cfg", text));
}

std::wstring ServiceCycleTest::PlayerKey(const wchar_t* variant) {
  return std::wstring(L"HKLM\\Software\\Pelmarondi\\PluvoPlayer") + variant;
}

void ServiceCycleTest::Install(const wchar_t* variant, const wchar_t* version) {
  RegAddValue(PlayerKey(variant), L"Version", L"REG_SZ", version, RegView::Bits32);
  RegAddValue(PlayerKey(variant), L"PlayerPath", L"REG_SZ", L"C:\\windows\\player.dll", RegView::Bits32);
}

void ServiceCycleTest::RunAsTheTask() {
  // The log may already hold entries from an earlier run in the same test; this count marks where
  // the new ones begin.
  const size_t before = LogEntries(kServiceLog).size();
  TempFolder taskFolder;
  ASSERT_TRUE(CreateFolders(taskFolder / L"Pelmaron\\Pluvo"));
  const ProcessResult r = RunProduct(L"", taskFolder.Path());
  EXPECT_EQ(r.exitCode, 0u);
  taskLog_ = LogEntries(taskFolder / L"Pelmaron\\Pluvo\\PluvoInstall.log");
  // The service logs 1620 once its dispatcher has returned after the stop.
  for (int waited = 0; waited < 90000; waited += 50) {
    const Entries entries = LogEntries(kServiceLog);
    // The size check comes first because begin() + before would be past the end if the log were
    // shorter.
    if (entries.size() > before && std::find(entries.begin() + before, entries.end(), L"[info] 1620") != entries.end())
      break;
    Sleep(50);
  }
  EXPECT_TRUE(WaitForServiceState(kService, SERVICE_STOPPED, 30000));
  const Entries all = LogEntries(kServiceLog);
  // Clamping keeps the range valid if the log shrank: with 5 entries before and 3 now, it starts
  // at the end and yields nothing.
  serviceLog_.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end());
}

ServiceCycleTest::Entries ServiceCycleTest::Cycle() const {
  const auto start = std::find(serviceLog_.begin(), serviceLog_.end(), L"[info] 1608");
  // Searching from start skips an earlier 1612; if 1608 is missing, this searches an empty range
  // and also gives end().
  const auto end = std::find(start, serviceLog_.end(), L"[info] 1612");
  if (start == serviceLog_.end() || end == serviceLog_.end()) {
    ADD_FAILURE() << "no whole cycle in the log";
    return {};
  }
  return Entries(start, end + 1);
}

bool ServiceCycleTest::CycleLogged(const std::wstring& entry) const {
  const Entries cycle = Cycle();
  return std::find(cycle.begin(), cycle.end(), entry) != cycle.end();
}

std::wstring ServiceCycleTest::CycleEntryStartingWith(const std::wstring& prefix) const {
  for (const std::wstring& entry : Cycle())
    if (entry.rfind(prefix, 0) == 0) return entry;
  return L"";
}

std::optional<std::string> ServiceCycleTest::State(const wchar_t* name) {
  return RegQueryValue(kStateKey, name, RegView::Bits32);
}

std::optional<uint64_t> ServiceCycleTest::LastUpdateCheck() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Pelmarondi\\PluvoPlayer", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  uint64_t value = 0;
  // A shorter value leaves the upper bytes zero; one over 8 bytes fails with ERROR_MORE_DATA and
  // yields nullopt.
  DWORD size = sizeof value;
  const LSTATUS status =
      RegQueryValueExW(key, L"LastUpdateCheck", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

uint64_t ServiceCycleTest::Now() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // Widening must precede the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low
  // 5 give 4294967301.
  return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

std::string ServiceCycleTest::InstallerRuns() {
  for (int waited = 0; waited < 30000; waited += 50) {
    const std::optional<std::string> text = ReadFileBytes(kInstallerRuns);
    // The closing newline guards against reading a half-written record; back() is valid because
    // the successful find proves the text is not empty.
    if (text && text->find("current directory: ") != std::string::npos && text->back() == '\n') return *text;
    Sleep(50);
  }
  // A test expecting no installer run waits the full 30 seconds of polling before getting this.
  return "";
}

}  // namespace test
