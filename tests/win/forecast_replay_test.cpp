// pluvo-publish forecast against the real service: a small fleet (three machines, two
// days, on six hours a day) is forecast on the published release with a 50% rollout of
// the Plugin, its machines traced start by start; then each machine's starts are
// replayed, in order, against the real service in this prefix, started as the hourly
// task starts it, with the local update server serving the same tree. Before each start
// the machine's state is written as the forecast had it (the installed players, the
// schedule values, the MachineGuid, pps.cfg's mode), and the service must decide as
// the forecast did and ask for the same paths, request for request, and leave the
// schedule as the forecast did.
//
// The service reads the real clock, so the simulated time is carried by the schedule:
// "LastUpdateCheck" is written so that the check is as old, at the real start, as it
// was at the simulated one, but never within ten minutes of being due, so that the
// seconds the real start takes cannot move it across (the due test itself is the
// service's code in both). The test installer does not install: the forecast's
// installer did, and the next start is written with the versions it left.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/win.h"
#include "server/player_version.h"
#include "server/rollout.h"
#include "support/cycle_fixture.h"
#include "support/oracles.h"
#include "support/wine_support.h"

namespace {

constexpr uint64_t kMinute = 600000000ull;  // 100-ns units
constexpr uint64_t kDay = 1440 * kMinute;
constexpr uint64_t kMargin = 10 * kMinute;
constexpr int kMachines = 3;
const wchar_t* const kVariants[] = {L"ActiveX", L"Plugin", L"Pepper"};
const char* const kOffered = "11.2.202.233";

const char* kFleet =
    "published = 2027-03-02T06:00:00Z\n"
    "days = 2\n"
    "seed = 4\n"
    "installer_resets_schedule = false\n"
    "[[group]]\n"
    "name = \"replayed\"\n"
    "machines = 3\n"
    "installed = { ActiveX = \"11.1.0.0\", Plugin = \"11.1.5.0\" }\n"
    "hours = [0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n"
    "check_frequency = 1\n"
    "last_check_spread = 1\n";

using Row = std::map<std::string, std::string>;

std::string ReleaseDir() { return test::UnixEnv("PLUVO_PUBLISHED_RELEASE"); }

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// trace.csv: its fields hold no comma or quote (the group name is ours).
std::vector<Row> ReadTrace(const std::string& text) {
  std::vector<Row> rows;
  std::istringstream lines(text);
  std::string line;
  std::getline(lines, line);
  const std::vector<std::string> header = Split(line, ',');
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.find('"'), std::string::npos) << line;
    const std::vector<std::string> fields = Split(line, ',');
    EXPECT_EQ(fields.size(), header.size()) << line;
    Row row;
    for (size_t i = 0; i < header.size() && i < fields.size(); ++i) row[header[i]] = fields[i];
    rows.push_back(row);
  }
  return rows;
}

// The registry written directly, as the service reads it: the 32-bit view unless
// bits64.
void SetValue(const wchar_t* path, const wchar_t* name, DWORD type, const void* data, DWORD size, bool bits64 = false) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                            KEY_SET_VALUE | (bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY), nullptr, &key, nullptr),
            ERROR_SUCCESS)
      << test::Narrow(path);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
  RegCloseKey(key);
}

void SetText(const wchar_t* path, const wchar_t* name, const std::wstring& text, bool bits64 = false) {
  SetValue(path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), bits64);
}

void DeleteValue(const wchar_t* path, const wchar_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, name);
  RegCloseKey(key);
}

// This program is 32-bit: its own view is the service's.
void DeleteKey(const wchar_t* path) { RegDeleteTreeW(HKEY_LOCAL_MACHINE, path); }

void SetNumber(const wchar_t* name, const std::string& value) {
  const wchar_t* state = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
  if (value.empty()) return DeleteValue(state, name);
  const DWORD number = static_cast<DWORD>(std::stoul(value));
  SetValue(state, name, REG_DWORD, &number, sizeof number);
}

std::optional<std::string> Hex(const std::string& value) {
  if (value.empty()) return std::nullopt;
  std::ostringstream out;
  out << "0x" << std::hex << std::stoul(value);
  return out.str();
}

class ForecastReplay : public test::ServiceCycleTest, public ::testing::WithParamInterface<int> {
 protected:
  static void SetUpTestSuite() {
    ServiceCycleTest::SetUpTestSuite();
    // The published release with the Plugin offered to half of the machines, written
    // by hand into every version.xml: served to the service and read by the forecast.
    std::vector<std::pair<std::string, std::string>> files;
    test::CollectFiles(test::WindowsPathOf(ReleaseDir() + "/tree"), "", files);
    ASSERT_FALSE(files.empty());
    // The tree's signed manifest does not list the rollout written here, and the
    // forecast models none (its server answers 404 for it): the replay's tree goes
    // without it, so that the service reads it as before too.
    const std::string manifest = "/pub/pluvoplayer/update/current/sau/manifest.p7m";
    const size_t count = files.size();
    files.erase(std::remove_if(files.begin(), files.end(), [&](const auto& file) { return file.first == manifest; }),
                files.end());
    ASSERT_EQ(files.size(), count - 1) << "the published tree has its manifest";
    work_ = new test::TempFolder();
    for (auto& [path, bytes] : files) {
      if (path.size() > 12 && path.compare(path.size() - 12, 12, "/version.xml") == 0) {
        const size_t plugin = bytes.find("<Plugin ");
        ASSERT_NE(plugin, std::string::npos) << path;
        bytes.insert(plugin + 8, "rollout=\"50\" ");
      }
      std::wstring windows = work_->Path() + L"\\tree" + test::Widen(path);
      std::replace(windows.begin(), windows.end(), L'/', L'\\');
      ASSERT_TRUE(test::CreateFolders(windows.substr(0, windows.rfind(L'\\'))));
      ASSERT_TRUE(test::WriteFileBytes(windows, bytes));
    }
    tree_ = files;
    ASSERT_TRUE(test::WriteFileBytes(*work_ / L"fleet.toml", kFleet));

    const std::string work = test::UnixPathOf(work_->Path());
    const test::UnixRun forecast =
        test::RunUnixProgram({test::UnixEnv("PLUVO_PUBLISH"), "forecast", work + "/tree", "--fleet",
                              work + "/fleet.toml", "--trace", "3", "-o", work + "/forecast"});
    ASSERT_EQ(forecast.exitStatus, 0) << forecast.errors;
    const std::optional<std::string> trace = test::ReadFileBytes(*work_ / L"forecast\\trace.csv");
    ASSERT_TRUE(trace);
    trace_ = ReadTrace(*trace);
  }

  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
    ServiceCycleTest::TearDownTestSuite();
  }

  void SetUp() override {
    ServiceCycleTest::SetUp();
    if (HasFatalFailure()) return;
    for (const auto& [path, bytes] : tree_) server_->Put(path, bytes);
  }

  // The forecast's state before the start, in this prefix; returns the
  // "LastUpdateCheck" written (nothing when none is).
  std::optional<uint64_t> WriteState(const Row& row) {
    SetText(L"SOFTWARE\\Microsoft\\Cryptography", Rollout::kMachineGuidValue, test::Widen(row.at("machine_guid")),
            true);
    for (const wchar_t* variant : kVariants) {
      const std::string installed = row.at("before_" + test::Narrow(variant));
      const std::wstring key = std::wstring(L"Software\\Pelmarondi\\PluvoPlayer") + variant;
      if (installed.empty()) {
        DeleteKey(key.c_str());
        continue;
      }
      SetText(key.c_str(), L"Version", test::Widen(installed));
      SetText(key.c_str(), L"PlayerPath", L"C:\\windows\\player.dll");
    }
    SetNumber(L"CheckFrequency", row.at("before_check_frequency"));
    SetNumber(L"UpdateAttempts", row.at("before_update_attempts"));
    WriteConfig(row.at("before_notify") != "1");

    const std::string last = row.at("before_last_update_check");
    if (last.empty()) {
      DeleteValue(L"SOFTWARE\\Pelmarondi\\PluvoPlayer", L"LastUpdateCheck");
      return std::nullopt;
    }
    uint64_t written = std::stoull(last);
    if (written != 0) {
      const uint64_t age = std::stoull(row.at("start_filetime")) - written;
      const std::string frequency = row.at("before_check_frequency");
      const uint64_t period = (frequency.empty() ? 1 : std::stoul(frequency)) * kDay;
      const bool due = row.at("decision") != "not-due" && row.at("decision") != "mode-not-silent";
      written = Now() - (due ? std::max(age, period + kMargin) : std::min(age, period - kMargin));
    }
    SetValue(L"SOFTWARE\\Pelmarondi\\PluvoPlayer", L"LastUpdateCheck", REG_QWORD, &written, sizeof written);
    return written;
  }

  // The cycle's decision as its log shows it, named as the forecast names it.
  std::string Decision(bool silent) const {
    const Entries cycle = Cycle();
    for (const wchar_t* started : {L"[info] 1609", L"[info] 1610", L"[info] 1621"}) {
      if (CycleLogged(started)) return "installer-started";
    }
    for (const std::wstring& entry : cycle) {
      for (const wchar_t* failed : {L"[error] 1234 ", L"[error] 1300 ", L"[error] 1306 "}) {
        if (entry.rfind(failed, 0) == 0) return "installer-failed";
      }
    }
    if (CycleLogged(L"[error] 1301")) return "attempt-limit";
    if (CycleLogged(L"[info] 1432")) return "current-major-failed";
    if (cycle == Entries({L"[info] 1608", L"[info] 1612"})) return silent ? "not-due" : "mode-not-silent";
    return "nothing-to-update";
  }

  static test::TempFolder* work_;
  static std::vector<std::pair<std::string, std::string>> tree_;
  static std::vector<Row> trace_;
};

test::TempFolder* ForecastReplay::work_ = nullptr;
std::vector<std::pair<std::string, std::string>> ForecastReplay::tree_;
std::vector<Row> ForecastReplay::trace_;

TEST_P(ForecastReplay, TheServiceDecidesEveryStartAsTheForecastDid) {
  const std::string machine = std::to_string(GetParam());
  std::vector<Row> starts;
  for (const Row& row : trace_) {
    if (row.at("machine") == machine) starts.push_back(row);
  }
  ASSERT_GE(starts.size(), 10u) << "six hours a day for two days";
  PlayerVersion offered;
  ASSERT_TRUE(PlayerVersion::Parse(kOffered, offered));
  const uint32_t number =
      Rollout::MachineNumber(test::Widen(starts.front().at("machine_guid")), PlayerType::Plugin, offered);
  size_t checks = 0;
  for (const Row& row : starts) {
    SCOPED_TRACE(row.at("start") + " " + row.at("decision"));
    const std::optional<uint64_t> written = WriteState(row);
    server_->ClearRequests();
    DeleteFileW(kInstaller.c_str());
    DeleteFileW(kInstallerRuns.c_str());
    RunAsTheTask();

    EXPECT_EQ(Decision(row.at("before_notify") != "1"), row.at("decision"));
    std::vector<std::string> requested = Split(row.at("requests"), ' ');
    if (row.at("requests").empty()) requested.clear();
    EXPECT_EQ(server_->RequestedPaths(), requested);
    EXPECT_EQ(State(L"CheckFrequency"), Hex(row.at("after_check_frequency")));
    EXPECT_EQ(State(L"UpdateAttempts"), Hex(row.at("after_update_attempts")));
    const std::optional<uint64_t> last = LastUpdateCheck();
    if (row.at("after_last_update_check") != row.at("before_last_update_check")) {
      ASSERT_TRUE(last && written);
      EXPECT_GT(*last, *written) << "the check was stored";
    } else {
      EXPECT_EQ(last, written) << "the schedule was left as it was";
    }
    if (row.at("decision") == "installer-started") {
      EXPECT_NE(InstallerRuns().find("-install -iv 9"), std::string::npos);
    }
    // A machine held back from the Plugin says so with its number, which is the
    // forecast's too.
    if (row.at("decision") == "nothing-to-update" && row.at("before_Plugin") != kOffered) {
      EXPECT_TRUE(CycleLogged(L"[info] 1634 " + std::to_wstring(number) + L" 50")) << number;
      EXPECT_GE(number, 50u);
    }
    if (row.at("decision") != "not-due") ++checks;
  }
  EXPECT_GE(checks, 2u) << "a check that installs and the one after it, or one held back";
}

INSTANTIATE_TEST_SUITE_P(Machines, ForecastReplay, ::testing::Range(0, kMachines));

// The fleet is small, but it holds both sides of the rollout.
TEST_F(ForecastReplay, TheFleetHoldsAMachineInTheRolloutAndOneHeldBack) {
  bool updated = false, heldBack = false;
  for (const Row& row : trace_) {
    if (row.at("decision") == "installer-started" && row.at("requests").find("_pl_sgn.z") != std::string::npos)
      updated = true;
    if (row.at("decision") == "nothing-to-update" && row.at("before_Plugin") != kOffered) heldBack = true;
  }
  EXPECT_TRUE(updated);
  EXPECT_TRUE(heldBack);
}

}  // namespace
