// The service's event source: the message table of the built program read back with
// FormatMessageW in every language of its string tables, the source's registration in
// the prefix's registry (in this process and by "-install"/"-uninstall", read with
// reg.exe), and the reports through the Event Log facade. Wine's Event Log keeps
// nothing (its calls succeed and drop the entries), so what is reported is seen through
// a recording double; one test runs the real calls to show what Wine does with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/service_controller.h"
#include "common/log_capture.h"
#include "log/event_log_api.h"
#include "log/event_reporter.h"
#include "log/event_source.h"
#include "platform/scoped_handle.h"
#include "support/install_support.h"
#include "support/recording_event_log.h"
#include "support/wine_support.h"

namespace {

using test::RegView;

constexpr LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The program's resources, mapped as data.
class ProgramResources {
 public:
  ProgramResources() : module_(LoadLibraryExW(test::ProductExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  HMODULE Get() const { return module_.Get(); }

  // The languages of one resource, in order.
  std::vector<LANGID> Languages(const wchar_t* type, const wchar_t* name) const {
    std::vector<LANGID> languages;
    EnumResourceLanguagesW(module_.Get(), type, name, &AddLanguage, reinterpret_cast<LONG_PTR>(&languages));
    std::sort(languages.begin(), languages.end());
    return languages;
  }

  // The message's text with its inserts, without the line end windmc gives every
  // message; the Windows error when FormatMessageW fails.
  struct Formatted {
    std::wstring text;
    DWORD error = 0;
  };
  Formatted Format(DWORD id, LANGID language, const std::vector<std::wstring>& inserts) const {
    std::vector<DWORD_PTR> arguments;
    for (const std::wstring& insert : inserts) arguments.push_back(reinterpret_cast<DWORD_PTR>(insert.c_str()));
    wchar_t buffer[2048] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, module_.Get(), id,
                                        language, buffer, static_cast<DWORD>(std::size(buffer)),
                                        arguments.empty() ? nullptr : reinterpret_cast<va_list*>(arguments.data()));
    if (length == 0) return {L"", GetLastError()};
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return {text, 0};
  }

 private:
  static BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR context) {
    reinterpret_cast<std::vector<LANGID>*>(context)->push_back(language);
    return TRUE;
  }

  ScopedModule module_;
};

struct MessageRow {
  const char* name;
  DWORD id;
  std::vector<std::wstring> inserts;
  const wchar_t* english;
};

const std::vector<MessageRow>& MessageRows() {
  static const std::vector<MessageRow> rows = {
      {"cycle error",
       EventIds::kCycleError,
       {L"1234", L"the package's signature is not valid"},
       L"An update cycle ended with error 1234: the package's signature is not valid"},
      {"installer started",
       EventIds::kInstallerStarted,
       {L"Plugin", L"11.2.202.228", L"11.3.0.1"},
       L"The installer of Plugin was started to update from version 11.2.202.228 to 11.3.0.1."},
      {"notify mode",
       EventIds::kNotifyMode,
       {},
       L"Updates are now in notify mode: new versions are announced, not installed."},
      {"rollback by policy",
       EventIds::kRollbackByPolicy,
       {L"ActiveX", L"11.3.0.1", L"11.2.202.228"},
       L"Group Policy rolled ActiveX back from version 11.3.0.1 to 11.2.202.228."},
  };
  return rows;
}

TEST(EventMessageTable, EnglishMessagesCarryTheirInserts) {
  ProgramResources resources;
  ASSERT_NE(resources.Get(), nullptr);
  for (const MessageRow& row : MessageRows()) {
    SCOPED_TRACE(row.name);
    const ProgramResources::Formatted formatted = resources.Format(row.id, kEnglish, row.inserts);
    EXPECT_EQ(formatted.error, 0u);
    EXPECT_EQ(formatted.text, row.english);
  }
}

// The ids an administrator filters on, and the severity each carries in its top bits,
// which is the type the reporter gives the entry.
TEST(EventMessageTable, IdsAreTheDocumentedOnesWithTheirSeverity) {
  struct Row {
    DWORD id;
    uint16_t shown;
    DWORD severity;  // 1 information, 2 warning, 3 error
  };
  for (const Row& row : {Row{EventIds::kCycleError, 1000, 3}, Row{EventIds::kInstallerStarted, 1001, 1},
                         Row{EventIds::kNotifyMode, 1002, 1}, Row{EventIds::kRollbackByPolicy, 1003, 2}}) {
    EXPECT_EQ(EventIds::Shown(row.id), row.shown);
    EXPECT_EQ(row.id >> 30, row.severity) << row.shown;
  }
}

// Every language of the string tables (the service's description, block 8 of RT_STRING)
// has a message table with every message: a language left out would make FormatMessageW
// fail for it, and a text copied from English would show English to that administrator.
TEST(EventMessageTable, EveryLanguageOfTheStringTablesHasEveryMessageTranslated) {
  ProgramResources resources;
  ASSERT_NE(resources.Get(), nullptr);
  const std::vector<LANGID> stringLanguages = resources.Languages(RT_STRING, MAKEINTRESOURCEW(120 / 16 + 1));
  const std::vector<LANGID> messageLanguages = resources.Languages(RT_MESSAGETABLE, MAKEINTRESOURCEW(1));
  ASSERT_EQ(stringLanguages.size(), 16u);
  EXPECT_EQ(messageLanguages, stringLanguages);
  for (LANGID language : messageLanguages) {
    for (const MessageRow& row : MessageRows()) {
      SCOPED_TRACE(std::string(row.name) + " in language " + std::to_string(language));
      const ProgramResources::Formatted formatted = resources.Format(row.id, language, row.inserts);
      ASSERT_EQ(formatted.error, 0u);
      for (const std::wstring& insert : row.inserts) {
        EXPECT_NE(formatted.text.find(insert), std::wstring::npos) << test::Narrow(insert);
      }
      EXPECT_EQ(formatted.text.find(L'%'), std::wstring::npos) << "an insert left unfilled";
      if (language != kEnglish) {
        EXPECT_NE(formatted.text, row.english);
      }
    }
  }
}

TEST(EventMessageTable, AnIdOutsideTheTableIsNotFound) {
  ProgramResources resources;
  for (DWORD id : {DWORD{0xC00003EC}, DWORD{0x400003E7}, DWORD{0x000003E8}}) {
    EXPECT_EQ(resources.Format(id, kEnglish, {}).error, static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND)) << id;
  }
}

// The source's key as reg.exe shows it, in both views: the key is not redirected, so a
// 32-bit and a 64-bit reader of the Application log see the same source.
class EventSourceKey : public ::testing::Test {
 protected:
  void TearDown() override { test::RegDeleteKeyTree(HklmKey(), RegView::Bits64); }
  std::wstring HklmKey() const { return L"HKLM\\" + EventSource::KeyPath(name_); }
  std::optional<std::string> Value(const wchar_t* value, RegView view) const {
    return test::RegQueryValue(HklmKey(), value, view);
  }
  void ExpectRegisteredFor(const std::wstring& program) const {
    for (RegView view : {RegView::Bits64, RegView::Bits32}) {
      EXPECT_EQ(Value(EventSource::kMessageFileValue, view), test::Narrow(program));
      EXPECT_EQ(Value(EventSource::kTypesSupportedValue, view), "0x7");
    }
  }
  void ExpectAbsent() const {
    for (RegView view : {RegView::Bits64, RegView::Bits32}) {
      EXPECT_EQ(Value(EventSource::kMessageFileValue, view), std::nullopt);
      EXPECT_EQ(Value(EventSource::kTypesSupportedValue, view), std::nullopt);
    }
  }

  std::wstring name_ = L"PluvoEventSourceTest";
};

TEST_F(EventSourceKey, RegisterWritesBothValuesAndASecondRegisterMovesTheMessageFile) {
  LogCapture log;
  ASSERT_TRUE(EventSource::Register(name_, L"C:\\first\\PluvoPlayerUpdateService.exe"));
  ExpectRegisteredFor(L"C:\\first\\PluvoPlayerUpdateService.exe");
  ASSERT_TRUE(EventSource::Register(name_, L"C:\\Program Files (x86)\\Pluvo\\PluvoPlayerUpdateService.exe"));
  ExpectRegisteredFor(L"C:\\Program Files (x86)\\Pluvo\\PluvoPlayerUpdateService.exe");
  // Read with the type the Event Log reads it with: an expandable string.
  DWORD type = 0;
  EXPECT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, EventSource::KeyPath(name_).c_str(), EventSource::kMessageFileValue,
                         RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(log.Messages(), std::vector<std::wstring>{});
}

TEST_F(EventSourceKey, RemoveDeletesTheKeyAndARemoveOfNoKeySucceedsSilently) {
  LogCapture log;
  ASSERT_TRUE(EventSource::Register(name_, L"C:\\first\\PluvoPlayerUpdateService.exe"));
  EXPECT_TRUE(EventSource::Remove(name_));
  ExpectAbsent();
  ScopedRegKey key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, EventSource::KeyPath(name_).c_str(), 0, KEY_READ, key.Receive()),
            ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(EventSource::Remove(name_));
  EXPECT_EQ(log.Messages(), std::vector<std::wstring>{});
}

// "-install" and "-uninstall" of the real program, read back as an administrator would.
class EventSourceCommands : public EventSourceKey {
 protected:
  EventSourceCommands() { name_ = kServiceName; }
  void TearDown() override {
    static_cast<void>(Run(L"-uninstall"));
    EventSourceKey::TearDown();
  }
  test::ProcessResult Run(const std::wstring& arguments) {
    return test::RunProcess(test::Quote(test::ProductExe()) + L" " + arguments, dir_.Path());
  }
  test::TempFolder dir_;
};

TEST_F(EventSourceCommands, InstallRegistersTheProgramAsMessageFileAndUninstallRemovesIt) {
  ExpectAbsent();
  ASSERT_EQ(Run(L"-install").exitCode, 0u);
  ExpectRegisteredFor(test::ProductExe());
  ASSERT_EQ(Run(L"-uninstall").exitCode, 0u);
  ExpectAbsent();
  const std::vector<std::wstring> log = test::LogEntries(dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log");
  for (const std::wstring& entry : log) {
    EXPECT_EQ(entry.find(L"] 168"), std::wstring::npos) << test::Narrow(entry);
  }
}

// The reports as the facade receives them: type, full message id and inserts, through
// a source of the service's name that is closed again after each report.
TEST(EventReporterReports, EachReportCarriesItsTypeIdAndInserts) {
  using Event = test::RecordingEventLog::Event;
  struct Row {
    const char* name;
    void (*report)(const EventReporter&);
    Event expected;
  };
  const Row rows[] = {
      {"cycle error",
       [](const EventReporter& r) { r.CycleError(1234, L"signature not valid"); },
       {kServiceName, EVENTLOG_ERROR_TYPE, EventIds::kCycleError, {L"1234", L"signature not valid"}}},
      {"cycle error with a negative code",
       [](const EventReporter& r) { r.CycleError(-2146762487, L"untrusted"); },
       {kServiceName, EVENTLOG_ERROR_TYPE, EventIds::kCycleError, {L"-2146762487", L"untrusted"}}},
      {"installer started",
       [](const EventReporter& r) { r.InstallerStarted(L"Pepper", L"11.2.202.228", L"11.3.0.1"); },
       {kServiceName,
        EVENTLOG_INFORMATION_TYPE,
        EventIds::kInstallerStarted,
        {L"Pepper", L"11.2.202.228", L"11.3.0.1"}}},
      {"notify mode",
       [](const EventReporter& r) { r.NotifyMode(); },
       {kServiceName, EVENTLOG_INFORMATION_TYPE, EventIds::kNotifyMode, {}}},
      {"rollback by policy",
       [](const EventReporter& r) { r.RollbackByPolicy(L"ActiveX", L"11.3.0.1", L"11.2"); },
       {kServiceName, EVENTLOG_WARNING_TYPE, EventIds::kRollbackByPolicy, {L"ActiveX", L"11.3.0.1", L"11.2"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    test::RecordingEventLog eventLog;
    row.report(EventReporter(kServiceName, eventLog));
    EXPECT_EQ(eventLog.Events(), std::vector<Event>{row.expected});
    EXPECT_EQ(eventLog.OpenSources(), 0u);
    EXPECT_EQ(eventLog.MisusedHandles(), 0);
    EXPECT_EQ(log.Messages(), std::vector<std::wstring>{});
  }
}

TEST(EventReporterReports, ASourceThatCannotBeOpenedIsLoggedAndNothingIsReported) {
  LogCapture log;
  test::RecordingEventLog eventLog;
  eventLog.registerError = ERROR_ACCESS_DENIED;
  EventReporter(kServiceName, eventLog).CycleError(1234, L"text");
  EXPECT_EQ(eventLog.Events().size(), 0u);
  EXPECT_EQ(eventLog.MisusedHandles(), 0) << "nothing is reported through or closed on a null handle";
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].first, LogLevel::Warning);
  EXPECT_EQ(log.Entries()[0].second, L"1684 5");
}

TEST(EventReporterReports, ARefusedReportIsLoggedAndItsSourceIsClosed) {
  LogCapture log;
  test::RecordingEventLog eventLog;
  eventLog.reportError = ERROR_LOG_FILE_FULL;
  EventReporter(kServiceName, eventLog).NotifyMode();
  EXPECT_EQ(eventLog.Events().size(), 0u);
  EXPECT_EQ(eventLog.OpenSources(), 0u);
  EXPECT_EQ(eventLog.MisusedHandles(), 0);
  ASSERT_EQ(log.Entries().size(), 1u);
  EXPECT_EQ(log.Entries()[0].first, LogLevel::Warning);
  EXPECT_EQ(log.Entries()[0].second, L"1685 " + std::to_wstring(ERROR_LOG_FILE_FULL));
}

// What Wine 8 does with the real calls: each succeeds, so the service logs nothing, and
// the Application log stays empty (its entries go to Wine's debug output only).
TEST(EventReporterReports, UnderWineTheRealCallsSucceedAndTheApplicationLogKeepsNothing) {
  LogCapture log;
  EventReporter reporter(kServiceName);
  reporter.CycleError(1234, L"text");
  reporter.InstallerStarted(L"Plugin", L"11.2.202.228", L"11.3.0.1");
  reporter.NotifyMode();
  reporter.RollbackByPolicy(L"ActiveX", L"11.3.0.1", L"11.2.202.228");
  EXPECT_EQ(log.Messages(), std::vector<std::wstring>{});
  HANDLE application = OpenEventLogW(nullptr, L"Application");
  ASSERT_NE(application, nullptr);
  DWORD records = 99;
  EXPECT_TRUE(GetNumberOfEventLogRecords(application, &records));
  EXPECT_EQ(records, 0u) << "Wine's Event Log now keeps entries: the README's note on it is out of date";
  CloseEventLog(application);
}

}  // namespace
