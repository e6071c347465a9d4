// The service's cycle reaches the update server only through the HTTP port of the
// environment it is handed: the documents and the installer package alike. A launch that
// fell back to the system's own port would download the package past the environment's
// stop check. Each request carries the bounds the README states for it.
// The same cycle's reports to the Application log, seen through a recording double of the
// Event Log (Wine's keeps nothing: README, The Event Log).
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "app/service_controller.h"
#include "common/log_capture.h"
#include "common/player_keys.h"
#include "config/service_settings.h"
#include "log/event_reporter.h"
#include "log/install_log.h"
#include "platform/platform_facts.h"
#include "platform/system_library.h"
#include "platform/winhttp_api.h"
#include "support/recording_event_log.h"
#include "support/update_server.h"
#include "support/wine_support.h"
#include "update/cycle_record.h"
#include "update/environment.h"
#include "update/installer_launch.h"
#include "update/update_cycle.h"

// How gtest shows a request's limits.
void PrintTo(const TransferLimits& limits, std::ostream* out) {
  *out << "{whole within " << limits.wholeWithinMs << " ms, " << limits.paceBytes << " bytes per "
       << limits.paceWindowMs << " ms}";
}

namespace test {
// How gtest shows a reported event.
void PrintTo(const RecordingEventLog::Event& event, std::ostream* out) {
  *out << Narrow(event.source) << " type " << event.type << " id " << EventIds::Shown(event.id) << " {";
  for (const std::wstring& insert : event.inserts) *out << " \"" << Narrow(insert) << "\"";
  *out << " }";
}
}  // namespace test

namespace {

const std::wstring kStateKey = L"SOFTWARE\\Pelmarondi\\PluvoPlayer";
// The "11/" in the paths put below this prefix follows from major="11" in currentmajor.xml;
// changing one means changing the other.
const std::string kSau = "/pub/pluvoplayer/update/current/sau/";

// The real WinHTTP port, noting the path and the limits of every request opened through it.
class NotingPort final : public HttpPort {
 public:
  std::unique_ptr<HttpExchange> NewExchange() const override {
    return std::make_unique<Exchange>(real_.NewExchange(), paths_, limits_);
  }
  const std::vector<std::string>& Paths() const { return paths_; }
  const std::vector<TransferLimits>& Limits() const { return limits_; }

 private:
  class Exchange final : public HttpExchange {
   public:
    Exchange(std::unique_ptr<HttpExchange> inner, std::vector<std::string>& paths, std::vector<TransferLimits>& limits)
        : inner_(std::move(inner)), paths_(paths), limits_(limits) {}
    bool OpenSession(const std::wstring& userAgent) override { return inner_->OpenSession(userAgent); }
    bool Connect(const std::wstring& host, uint16_t port) override { return inner_->Connect(host, port); }
    bool OpenRequest(const std::wstring& path, bool secure, const TransferLimits& limits) override {
      paths_.push_back(test::Narrow(path));
      limits_.push_back(limits);
      return inner_->OpenRequest(path, secure, limits);
    }
    bool Send() override { return inner_->Send(); }
    bool ReceiveResponse() override { return inner_->ReceiveResponse(); }
    bool QueryDataAvailable(uint32_t& available) override { return inner_->QueryDataAvailable(available); }
    bool QueryStatus(uint32_t& status) override { return inner_->QueryStatus(status); }
    bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
      return inner_->ReadData(buffer, capacity, read);
    }
    void Close() override { inner_->Close(); }
    uint32_t LastError() const override { return inner_->LastError(); }

   private:
    std::unique_ptr<HttpExchange> inner_;
    std::vector<std::string>& paths_;
    std::vector<TransferLimits>& limits_;
  };

  const WinHttpPort real_;
  mutable std::vector<std::string> paths_;
  mutable std::vector<TransferLimits> limits_;
};

class CycleEnvironment : public test::UpdateServerTest {
 protected:
  void SetUp() override {
    UpdateServerTest::SetUp();
    if (HasFatalFailure()) return;
    saved_ = Settings();
    Settings().autoUpdateDisabled = false;
    Settings().silentAutoUpdateEnabled = true;
    test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);  // never checked: due
    const std::wstring plugin = std::wstring(L"HKLM\\") + test::InstalledKeyOf(PlayerType::Plugin);
    test::RegAddValue(plugin, L"Version", L"REG_SZ", L"11.1.0.0", test::RegView::Bits32);
    test::RegAddValue(plugin, L"PlayerPath", L"REG_SZ", work_ / L"player.dll", test::RegView::Bits32);
    server_->Put(kSau + "currentmajor.xml", "<version><Player major=\"11\" majorBeta=\"12\"/></version>");
    server_->Put(kSau + "11/xml/version.xml",
                 "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
                 "<SAUConfig checkFrequency=\"2\"/></version>");
    server_->Put(kSau + "11/xml/patch.xml", "<patch/>");
    server_->ClearRequests();
  }
  void TearDown() override {
    const std::wstring hostsDocument = Settings().documentHost, hostsInstaller = Settings().installerHost;
    Settings() = saved_;
    Settings().documentHost = hostsDocument;
    Settings().installerHost = hostsInstaller;
    test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);
    test::RegDeleteKeyTree(L"HKLM\\Software\\Pelmarondi", test::RegView::Bits32);
    UpdateServerTest::TearDown();
  }

  test::TempFolder work_;
  ServiceSettings saved_;
};

TEST_F(CycleEnvironment, DocumentsAndPackageGoThroughTheEnvironmentsPort) {
  const NotingPort port;
  const Environment environment{port, SystemRegistry(), SystemClock(), SystemFileDigester()};
  test::ScopedCurrentDirectory cd(work_.Path());
  LogCapture log;
  const test::RecordingEventLog eventLog;
  UpdateCycle::Run(environment, PlatformFacts{DetermineOsClass(), QueryIsWow64() == 1},
                   EventReporter(kServiceName, eventLog));

  const std::vector<std::string> served = server_->RequestedPaths();
  ASSERT_EQ(served.size(), 5u) << "the signed manifest, current major, version, patch and the package";
  EXPECT_EQ(port.Paths(), served) << "every request the server saw came through the environment's port";
  EXPECT_EQ(server_->Requests().back().scheme, "http") << "the package, from the installer host";
  // The bounds the README states: every document whole within two minutes of its
  // request, the package at 64 KiB or more in every two minutes.
  const TransferLimits document{120000, 0, 0};
  const TransferLimits package{0, 65536, 120000};
  EXPECT_EQ(port.Limits(), std::vector<TransferLimits>({document, document, document, document, package}));
  // The server has no package there: what it sends is refused, nothing is started.
  EXPECT_FALSE(test::FileExists(work_ / InstallerLaunch::kInstallerFileName));
}

// --- the reports to the Application log -------------------------------------------------

using Event = test::RecordingEventLog::Event;

Event CycleError(int code, const std::wstring& text) {
  return {kServiceName, EVENTLOG_ERROR_TYPE, EventIds::kCycleError, {InstallLog::Number(code), text}};
}

// The error entries a capture saw, as the events they are reported as.
std::vector<Event> ErrorEvents(const LogCapture& log) {
  std::vector<Event> events;
  for (const auto& entry : log.Entries()) {
    if (entry.first != LogLevel::Error) continue;
    const size_t blank = entry.second.find(L' ');
    events.push_back(CycleError(std::stoi(entry.second.substr(0, blank)),
                                blank == std::wstring::npos ? L"" : entry.second.substr(blank + 1)));
  }
  return events;
}

const std::string kPackage = kSau + "11/install/install_all_win_pl_sgn.z";

// The error page the server sends for the missing package is no signed message: its
// first byte is a tag that is not one.
const std::wstring kBadTag = std::to_wstring(static_cast<int32_t>(CRYPT_E_ASN1_BADTAG));

class CycleReports : public CycleEnvironment {
 protected:
  // The package is missing unless a test serves it.
  void SetUp() override {
    CycleEnvironment::SetUp();
    if (HasFatalFailure()) return;
    server_->SetFault(kPackage, test::Fault::Status, "404");
  }
  void TearDown() override {
    server_->ClearFault(kPackage);
    CycleEnvironment::TearDown();
  }

  // The service's cycle, through the system's ports, in the work folder, its events
  // reported to eventLog.
  void RunCycle(const EventLogApi& eventLog) {
    const Environment environment{SystemHttpPort(), SystemRegistry(), SystemClock(), SystemFileDigester()};
    test::ScopedCurrentDirectory cd(work_.Path());
    UpdateCycle::Run(environment, PlatformFacts{DetermineOsClass(), QueryIsWow64() == 1},
                     EventReporter(kServiceName, eventLog));
  }

  // The stored record of the last cycle, without its start.
  static std::optional<CycleRecord::Record> StoredRecord() {
    std::optional<CycleRecord::Record> record = CycleRecord::Read(SystemRegistry());
    if (record) record->startedAt = 0;
    return record;
  }

  // Waits until the installer the cycle started has recorded its run and ended (its file
  // cannot be removed until then), so that the work folder can go.
  void WaitForTheInstaller() const {
    for (int waited = 0; waited < 30000; waited += 50) {
      const std::optional<std::string> runs = test::ReadFileBytes(work_ / L"installer-runs.txt");
      if (runs && runs->find("current directory: ") != std::string::npos &&
          DeleteFileW((work_ / InstallerLaunch::kInstallerFileName).c_str()))
        return;
      Sleep(50);
    }
    ADD_FAILURE() << "the installer did not run or its file stays in use";
  }
};

TEST_F(CycleReports, AFailedCycleReportsEachOfItsErrorEntriesAndNoStart) {
  LogCapture log;
  test::RecordingEventLog eventLog;
  RunCycle(eventLog);
  EXPECT_EQ(eventLog.Events(), std::vector<Event>({CycleError(1217, kBadTag), CycleError(1300, kBadTag)}));
  EXPECT_EQ(eventLog.Events(), ErrorEvents(log)) << "every error entry of the cycle, in the order logged";
  EXPECT_EQ(eventLog.OpenSources(), 0u);
  EXPECT_EQ(eventLog.MisusedHandles(), 0);
}

TEST_F(CycleReports, AStartedInstallerIsReportedWithTheVariantAndBothVersions) {
  server_->ClearFault(kPackage);
  server_->Put(kPackage, test::PkiFile("packages/direct.p7"));
  LogCapture log;
  test::RecordingEventLog eventLog;
  RunCycle(eventLog);
  WaitForTheInstaller();
  EXPECT_EQ(eventLog.Events(), std::vector<Event>({{kServiceName,
                                                    EVENTLOG_INFORMATION_TYPE,
                                                    EventIds::kInstallerStarted,
                                                    {L"Plugin", L"11.1.0.0", L"11.2.202.233"}}}));
  EXPECT_EQ(ErrorEvents(log), std::vector<Event>{});
  EXPECT_EQ(eventLog.OpenSources(), 0u);
}

// The seventh attempt: the limit's error, then the switch to notify mode once pps.cfg
// says so.
TEST_F(CycleReports, TheAttemptLimitReportsItsErrorThenNotifyMode) {
  const std::wstring folder = L"C:\\windows\\system32\\Pelmaron\\Pluvo";
  const std::wstring config = folder + L"\\pps.cfg";
  ASSERT_TRUE(test::CreateFolders(folder));
  ASSERT_TRUE(test::WriteFileBytes(config, "SilentAutoUpdateEnable=1\r\nAutoUpdateDisable=0\r\n"));
  struct Removed {
    const std::wstring& path;
    ~Removed() { DeleteFileW(path.c_str()); }
  } removed{config};
  test::RegAddValue(L"HKLM\\" + kStateKey, L"UpdateAttempts", L"REG_DWORD", L"7", test::RegView::Bits32);
  test::RecordingEventLog eventLog;
  RunCycle(eventLog);
  EXPECT_EQ(eventLog.Events(),
            std::vector<Event>({CycleError(UpdateCycle::kLogAttemptLimitReached, L""),
                                {kServiceName, EVENTLOG_INFORMATION_TYPE, EventIds::kNotifyMode, {}}}));
  const std::optional<std::string> written = test::ReadFileBytes(config);
  ASSERT_TRUE(written.has_value());
  EXPECT_NE(written->find("SilentAutoUpdateEnable=0"), std::string::npos) << *written;
}

// An Event Log that refuses the source or the entry: the reports are logged as warnings
// and lost, while the cycle's entries, its stored record and its schedule are those of
// the same cycle whose reports were made.
TEST_F(CycleReports, AReportThatFailsChangesNothingOfTheCycle) {
  LogCapture reported;
  test::RecordingEventLog working;
  RunCycle(working);
  ASSERT_EQ(working.Events().size(), 2u);
  const std::vector<std::pair<LogLevel, std::wstring>> cycleEntries = reported.Entries();
  const std::optional<CycleRecord::Record> record = StoredRecord();
  ASSERT_TRUE(record.has_value());
  const std::optional<std::string> frequency =
      test::RegQueryValue(L"HKLM\\" + kStateKey, L"CheckFrequency", test::RegView::Bits32);

  struct Row {
    const char* name;
    DWORD registerError;
    DWORD reportError;
    std::wstring warning;
  };
  const Row rows[] = {
      {"the source does not open", ERROR_ACCESS_DENIED, 0, L"1684 5"},
      {"the entry is refused", 0, ERROR_LOG_FILE_FULL, L"1685 " + std::to_wstring(ERROR_LOG_FILE_FULL)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::RegDeleteKeyTree(L"HKLM\\" + kStateKey, test::RegView::Bits32);  // due again
    LogCapture log;
    test::RecordingEventLog refusing;
    refusing.registerError = row.registerError;
    refusing.reportError = row.reportError;
    RunCycle(refusing);
    EXPECT_TRUE(refusing.Events().empty());
    EXPECT_EQ(refusing.OpenSources(), 0u);
    EXPECT_EQ(StoredRecord(), record);
    EXPECT_EQ(test::RegQueryValue(L"HKLM\\" + kStateKey, L"CheckFrequency", test::RegView::Bits32), frequency);
    // Its entries are the cycle's, with the reporter's warning for each report.
    std::vector<std::pair<LogLevel, std::wstring>> entries;
    int warnings = 0;
    for (const auto& entry : log.Entries()) {
      if (entry == std::make_pair(LogLevel::Warning, row.warning))
        ++warnings;
      else
        entries.push_back(entry);
    }
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(entries, cycleEntries);
  }
}

}  // namespace
