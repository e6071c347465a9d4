// "PluvoUpdateDiag update-now": one update cycle now, through the service manager.
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/service_controller.h"
#include "platform/registry_port.h"
#include "platform/scoped_handle.h"
#include "platform/win.h"
#include "tools/diag/diag_text.h"
#include "tools/diag/error_text.h"
#include "tools/diag/update_now.h"
#include "update/environment.h"
#include "update/update_state.h"

namespace UpdateNow {
namespace {

constexpr DWORD kPollMs = 50;
constexpr DWORD kProcessEndMs = 15000;  // the service's last entries follow its STOPPED

std::wstring WindowsError(const Io& io, DWORD error) {
  return L"Windows " + ErrorText::Describe(error, io.systemMessage);
}

// The bytes of a file, or nothing when it cannot be read.
std::optional<std::string> ReadWhole(const std::wstring& path) {
  // Sharing write and delete access lets the service keep its log open, or replace it, while this
  // handle reads.
  ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  return bytes;
}

class Reporter {
 public:
  Reporter(const Io& io, bool json) : io_(io), json_(json) {}

  // A line of the run as it goes (text only; --json prints once at the end).
  void Line(const std::wstring& text) {
    if (!json_) io_.print(text + L"\r\n");
  }
  void State(DWORD state) {
    states_.push_back(StateName(state));
    Line(L"Service: " + StateName(state));
  }
  // The end without a cycle to show: what went wrong, said plainly.
  int Refuse(const std::wstring& why) {
    // --json: the document on standard output for tools; the line on standard error always.
    if (json_) io_.print(L"{\"error\":" + DiagText::JsonString(why) + StatesJson() + L"}\r\n");
    io_.printError(L"PluvoUpdateDiag update-now: " + DiagText::Shown(why) + L"\r\n");
    return kExitNoRun;
  }
  int Finish(const std::wstring& logPath, const std::vector<LogReader::Entry>& entries,
             const std::optional<CycleRecord::Record>& record, const Outcome& outcome) {
    if (json_) {
      std::wstring out =
          L"{\"outcome\":" + DiagText::JsonString(std::wstring(outcome.key.begin(), outcome.key.end())) +
          L",\"exitCode\":" + std::to_wstring(outcome.exitCode) + L",\"summary\":" +
          DiagText::JsonString(outcome.text) + StatesJson() + L",\"cycleStarted\":" +
          (record && outcome.key != "no-record"
               ? DiagText::JsonString(DiagText::IsoUtc(DiagText::TimeOfFileTime(record->startedAt), true))
               : std::wstring(L"null")) +
          L",\"log\":" + DiagText::JsonString(logPath) + L",\"entries\":[";
      bool first = true;
      for (const LogReader::Entry& entry : entries) {
        out += (first ? L"\r\n" : L",\r\n") +
               LogReader::FormatJson(entry, LogReader::Decode(entry, io_.systemMessage), io_.toLocal);
        first = false;
      }
      io_.print(out + L"]}\r\n");
    } else {
      std::wstring out =
          L"Log of this run: " + (logPath.empty() ? std::wstring(L"(nothing was logged)") : logPath) + L"\r\n";
      for (const LogReader::Entry& entry : entries) {
        out += LogReader::FormatText(entry, LogReader::Decode(entry, io_.systemMessage), io_.toLocal) + L"\r\n";
      }
      if (!io_.verboseLogging) out += L"(pps.cfg does not switch verbose logging on: only errors reach the log)\r\n";
      io_.print(out + L"Outcome: " + DiagText::Shown(outcome.text) + L"\r\n");
    }
    // A run that did not check, or did not update what was out of date, is a failure:
    // said on standard error too. The line holds what the server and the registry gave
    // (a host, a path): shown escaped.
    if (outcome.exitCode != kExitClean)
      io_.printError(L"PluvoUpdateDiag update-now: " + DiagText::Shown(outcome.text) + L"\r\n");
    return outcome.exitCode;
  }

 private:
  std::wstring StatesJson() const {
    // Starts with a comma because it is spliced in after another member. Two states give
    // ,"states":["START_PENDING","RUNNING"]; a refusal before the start gives an empty array.
    std::wstring out = L",\"states\":[";
    for (size_t i = 0; i < states_.size(); ++i) out += (i ? L"," : L"") + DiagText::JsonString(states_[i]);
    return out + L"]";
  }

  const Io& io_;
  bool json_;
  std::vector<std::wstring> states_;
};

}  // namespace

int Command(uint32_t waitSeconds, bool json, const Io& io) {
  Reporter report(io, json);

  ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return report.Refuse(L"the service manager cannot be opened: " + WindowsError(io, GetLastError()));
  ScopedServiceHandle service(OpenServiceW(manager.Get(), kServiceName, SERVICE_START | SERVICE_QUERY_STATUS));
  if (!service) {
    const DWORD error = GetLastError();
    return report.Refuse(
        error == ERROR_SERVICE_DOES_NOT_EXIST
            ? std::wstring(L"the service ") + kServiceName + L" is not installed: " + WindowsError(io, error)
            : std::wstring(L"the service ") + kServiceName + L" cannot be opened: " + WindowsError(io, error));
  }
  SERVICE_STATUS_PROCESS status = {};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                            &needed)) {
    return report.Refuse(L"the service's state cannot be read: " + WindowsError(io, GetLastError()));
  }
  if (status.dwCurrentState != SERVICE_STOPPED) {
    return report.Refuse(L"the service is already running (" + StateName(status.dwCurrentState) +
                         L"); nothing was changed: try again once it has stopped");
  }

  // Where the log stands before the run, so that only this run's entries are shown.
  std::vector<std::optional<std::string>> logsBefore;
  for (const std::wstring& path : io.logPaths) logsBefore.push_back(ReadWhole(path));

  if (!UpdateState::StoreLastUpdateCheck(true, MachineEnvironment().registry, MachineEnvironment().clock)) {
    return report.Refuse(L"the schedule cannot be written (\"LastUpdateCheck\"): " + WindowsError(io, GetLastError()) +
                         L"; run it as an administrator");
  }
  report.Line(L"The next start is due (\"LastUpdateCheck\" reset). Starting the service ...");
  // The record of this run is one of a cycle that started from here on.
  const uint64_t startedAfter = MachineEnvironment().clock.NowFileTime();
  if (!StartServiceW(service.Get(), 0, nullptr)) {
    const DWORD error = GetLastError();
    return report.Refuse(L"the service would not start: " + WindowsError(io, error) +
                         L"; its next start by the hourly task checks for updates");
  }

  ScopedKernelHandle process;
  DWORD last = 0;
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(waitSeconds) * 1000;
  for (;;) {
    if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status,
                              &needed)) {
      return report.Refuse(L"the service's state cannot be read: " + WindowsError(io, GetLastError()));
    }
    if (!process && status.dwProcessId != 0) process.Reset(OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
    if (status.dwCurrentState != last) {
      report.State(status.dwCurrentState);
      last = status.dwCurrentState;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) break;
    if (GetTickCount64() >= deadline) {
      return report.Refuse(L"the service has not stopped within " + std::to_wstring(waitSeconds) + L" seconds (it is " +
                           StateName(status.dwCurrentState) +
                           L"); its cycle goes on: see \"PluvoUpdateDiag log\" once it has stopped");
    }
    Sleep(kPollMs);
  }
  if (process) WaitForSingleObject(process.Get(), kProcessEndMs);

  const uint64_t stoppedBy = MachineEnvironment().clock.NowFileTime();
  std::vector<LogReader::Entry> entries;
  std::wstring logPath;
  for (size_t i = 0; i < io.logPaths.size(); ++i) {
    const std::optional<std::string> now = ReadWhole(io.logPaths[i]);
    if (!now || (logsBefore[i] && *now == *logsBefore[i])) continue;
    logPath = io.logPaths[i];
    const std::string appended = Appended(*now, logsBefore[i] ? logsBefore[i]->size() : 0);
    for (const std::wstring& line : LogReader::Lines(appended)) entries.push_back(LogReader::Parse(line));
    break;
  }
  // How the run ended: the record the service wrote from its cycle's outcome.
  const std::optional<CycleRecord::Record> record = CycleRecord::Read(MachineEnvironment().registry);
  return report.Finish(logPath, entries, record,
                       Judge(record, startedAfter, stoppedBy, io.systemMessage, io.manifestRequiredByBuild));
}

}  // namespace UpdateNow
