// PluvoUpdateDiag.exe: the administrator's companion of the update service. It reads
// the install log, the configuration, the schedule and the registrations, and runs the
// update cycle's decision without acting on it. Only "update-now" writes: it makes the
// next check due and starts the service (tools/diag/update_now_win.cpp); the other
// commands never write the registry, pps.cfg or the log.
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/service_controller.h"
#include "config/auto_update_mode.h"
#include "config/group_policy.h"
#include "config/service_settings.h"
#include "platform/com_api.h"
#include "platform/platform_facts.h"
#include "platform/scoped_handle.h"
#include "platform/system_library.h"
#include "platform/unicode.h"
#include "platform/win.h"
#include "sasm/file_manager.h"
#include "server/file_digest.h"
#include "task/task_registrar.h"
#include "task/task_scheduler_win.h"
#include "build_config.h"
#include "tools/diag/arguments.h"
#include "tools/diag/diag_text.h"
#include "tools/diag/error_text.h"
#include "tools/diag/explain.h"
#include "tools/diag/log_reader.h"
#include "tools/diag/status.h"
#include "tools/diag/update_now.h"
#include "update/cycle_record.h"
#include "update/installer_launch.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr const wchar_t* kLogRelativePath = InstallLog::kRelativePath;

// Every output is written with its control characters escaped but its own line ends
// (DiagText::ShownLines): whatever a file, the registry or the server gave that reached
// it unescaped moves no cursor on the console.
void Write(DWORD which, const std::wstring& output) {
  const std::wstring text = DiagText::ShownLines(output);
  HANDLE out = GetStdHandle(which);
  DWORD mode = 0;
  DWORD written = 0;
  if (GetConsoleMode(out, &mode)) {
    WriteConsoleW(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  const std::string bytes = Unicode::Utf8FromUtf16(text);
  WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// Results on standard output; errors and usage on standard error.
void Print(const std::wstring& text) { Write(STD_OUTPUT_HANDLE, text); }
void PrintError(const std::wstring& text) { Write(STD_ERROR_HANDLE, text); }

// The command line's and CLI11's UTF-8 as the service reads pps.cfg's (WideFromUtf8);
// empty when it cannot be converted.
std::wstring Wide(const std::string& utf8) {
  std::wstring text;
  uint32_t error = 0;
  if (!utf8.empty()) static_cast<void>(WideFromUtf8(utf8, text, error));  // what converts is shown
  return text;
}

// CLI11's text has "\n" line ends; the console's are CR LF.
std::wstring ConsoleLines(const std::string& utf8) {
  // Expects bare "\n" in the input: a text that already had CR LF would come out with two carriage
  // returns per line.
  std::wstring out;
  for (wchar_t ch : Wide(utf8)) {
    if (ch == L'\n') out += L'\r';
    out += ch;
  }
  return out;
}

// winhttp.dll as data, by full path from the system folder, for its message table (never
// run: no code of it is mapped to execute); null when it cannot be loaded. Kept to the end.
HMODULE WinHttpMessages() {
  wchar_t folder[MAX_PATH] = {};
  if (!SystemLibrary::SystemFolder(folder)) return nullptr;
  const std::wstring path = std::wstring(folder) + L"\\winhttp.dll";
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// The system's text of an error ("" when it has none). WinHTTP's own errors (12000 to
// 12999) have theirs in winhttp.dll's message table on Windows; Wine's winhttp.dll has
// none (FormatMessageW fails with 1813, and the system table has no 12xxx texts: 317), so
// ErrorText's own texts stand in there.
std::wstring SystemMessage(uint32_t error) {
  static const HMODULE winhttp = WinHttpMessages();
  const bool fromWinHttp = error >= 12000 && error < 13000 && winhttp;
  wchar_t* buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                         (fromWinHttp ? FORMAT_MESSAGE_FROM_HMODULE : 0),
                     fromWinHttp ? winhttp : nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text;
  if (length && buffer) text.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  return text;
}

std::wstring Described(uint32_t error) { return ErrorText::Describe(error, SystemMessage); }

// The day of the week stays zero.
SYSTEMTIME ToSystemTime(const Clock::Time& t) {
  SYSTEMTIME s{};
  s.wYear = static_cast<WORD>(t.year);
  s.wMonth = static_cast<WORD>(t.month);
  s.wDay = static_cast<WORD>(t.day);
  s.wHour = static_cast<WORD>(t.hour);
  s.wMinute = static_cast<WORD>(t.minute);
  s.wSecond = static_cast<WORD>(t.second);
  s.wMilliseconds = static_cast<WORD>(t.milliseconds);
  return s;
}

// The values are positional, so they must follow the field order of Clock::Time; wDayOfWeek is
// left out.
Clock::Time FromSystemTime(const SYSTEMTIME& s) {
  return {s.wYear, s.wMonth, s.wDay, s.wHour, s.wMinute, s.wSecond, s.wMilliseconds};
}

std::optional<Clock::Time> LocalOf(const Clock::Time& utc) {
  if (utc.year > 30827) return std::nullopt;  // past what a SYSTEMTIME holds: UTC only
  const SYSTEMTIME u = ToSystemTime(utc);
  SYSTEMTIME local{};
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &u, &local)) return std::nullopt;
  return FromSystemTime(local);
}

// Appends to bytes, so callers pass an empty string. The result is false, with error set, when the
// file cannot be opened. Sharing read, write and delete lets the log be opened while another
// process has it open for writing.
bool ReadWholeFile(const std::wstring& path, std::string& bytes, DWORD& error) {
  ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    error = GetLastError();
    return false;
  }
  char buffer[65536];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  return true;
}

// When the buffer is too small, GetWindowsDirectoryW returns the size it needs instead of failing
// with zero, so a length of MAX_PATH or more also takes the fallback.
std::wstring WindowsFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? folder : L"C:\\Windows";
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// The system folder as Windows names it (GetSystemDirectoryW: System32, also on 64-bit
// Windows, where this 32-bit program's accesses to it land in SysWOW64).
std::wstring NativeSystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? folder : WindowsFolder() + L"\\System32";
}

// The machine's facts, read once, as the service reads them when it starts.
const PlatformFacts& MachineFacts() {
  static const PlatformFacts facts{DetermineOsClass(), QueryIsWow64() == 1};
  return facts;
}

// The system folder as this 32-bit program's file accesses reach it: on 64-bit Windows
// the 32-bit one (SysWOW64), where a 32-bit service's relative paths land.
std::wstring SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  UINT length = MachineFacts().isWow64 ? GetSystemWow64DirectoryW(folder, MAX_PATH) : 0;
  if (length == 0 || length >= MAX_PATH) length = GetSystemDirectoryW(folder, MAX_PATH);
  return length > 0 && length < MAX_PATH ? folder : WindowsFolder() + L"\\System32";
}

// Where the service runs, and so where it writes its log and the installer: the
// service manager starts services in the system folder; Wine's starts them in the
// Windows folder. The first that holds the service's log, else the system folder.
struct ServiceFolder {
  std::wstring path;
  // A phrase for messages, not a path; DefaultLogPath puts it after "below".
  const wchar_t* name;
};
ServiceFolder FindServiceFolder() {
  // The order decides when both folders hold a log: the system folder wins.
  const ServiceFolder candidates[] = {{SystemFolder(), L"the system folder"}, {WindowsFolder(), L"the Windows folder"}};
  for (const ServiceFolder& folder : candidates) {
    if (Exists(folder.path + L"\\" + kLogRelativePath)) return folder;
  }
  // Without a log in either folder this still names one, so a caller that needs the log itself
  // must test for it again, as DefaultLogPath does.
  return candidates[0];
}

// The service's log: never one of the current directory, which may be anyone's (a log
// there is read only when named). why says which was taken.
std::wstring DefaultLogPath(std::wstring& why) {
  const ServiceFolder service = FindServiceFolder();
  const std::wstring path = service.path + L"\\" + kLogRelativePath;
  why = Exists(path) ? std::wstring(L"the service's, below ") + service.name
                     : L"the service's: none below the system folder or the Windows folder";
  return path;
}

int LogCommand(const DiagArguments::Parsed& arguments) {
  const bool json = arguments.json;
  std::wstring path = Wide(arguments.file);
  LogReader::Filter filter;
  filter.errorsOnly = arguments.errorsOnly;
  if (!arguments.since.empty()) {
    bool utc = false;
    std::optional<Clock::Time> since = DiagText::ParseTime(Wide(arguments.since), utc);
    if (since && !utc) {
      const SYSTEMTIME local = ToSystemTime(*since);
      SYSTEMTIME converted{};
      since = TzSpecificLocalTimeToSystemTime(nullptr, &local, &converted) ? std::optional(FromSystemTime(converted))
                                                                           : std::nullopt;
    }
    if (!since) {
      PrintError(L"PluvoUpdateDiag: --since: " + Wide(arguments.since) + L" is no time of this time zone\r\n");
      return DiagArguments::kExitUsage;
    }
    filter.sinceUtc = DiagText::FileTimeOf(*since);
  }
  std::wstring why;
  if (path.empty()) {
    path = DefaultLogPath(why);
  }
  std::string bytes;
  DWORD error = 0;
  if (!ReadWholeFile(path, bytes, error)) {
    const std::wstring cannot =
        L"cannot read " + path + (why.empty() ? L"" : L" (" + why + L")") + L": " + Described(error);
    if (json)
      Print(L"{\"file\":" + DiagText::JsonString(path) + L",\"error\":" + DiagText::JsonString(cannot) + L"}\r\n");
    PrintError(L"PluvoUpdateDiag: " + cannot + L"\r\n");
    return kExitFailed;
  }
  const std::wstring notALog = LogReader::NotALog(bytes);
  if (!notALog.empty()) {
    const std::wstring problem = path + (why.empty() ? L"" : L" (" + why + L")") + L": " + notALog;
    if (json)
      Print(L"{\"file\":" + DiagText::JsonString(path) + L",\"error\":" + DiagText::JsonString(problem) + L"}\r\n");
    PrintError(L"PluvoUpdateDiag: " + problem + L"\r\n");
    return kExitFailed;
  }
  std::wstring out = json ? L"{\"file\":" + DiagText::JsonString(path) +
                                (why.empty() ? L"" : L",\"which\":" + DiagText::JsonString(why)) + L",\"entries\":["
                          : L"Log: " + path + (why.empty() ? L"" : L" (" + why + L")") + L"\r\n";
  bool first = true;
  for (const std::wstring& line : LogReader::Lines(bytes)) {
    const LogReader::Entry entry = LogReader::Parse(line);
    if (!LogReader::Passes(entry, filter)) continue;
    const LogReader::Decoded decoded = LogReader::Decode(entry, SystemMessage);
    if (json) {
      out += (first ? L"\r\n" : L",\r\n") + LogReader::FormatJson(entry, decoded, LocalOf);
    } else {
      out += LogReader::FormatText(entry, decoded, LocalOf) + L"\r\n";
    }
    first = false;
  }
  if (json) out += L"]}\r\n";
  Print(out);
  return kExitOk;
}

// What LoadSettings read: the settings pps.cfg gave before the policy, and the policy.
struct LoadedSettings {
  ServiceSettings fromConfig;
  GroupPolicy::Policy policy;
};

// The configuration as the service loads it (LoadServiceSettings), into Settings() of
// this process: pps.cfg, then the Group Policy over it, read through this program's
// registry port.
LoadedSettings LoadSettings(DiagStatus::Report* report) {
  LoadedSettings loaded;
  std::unique_ptr<AdminConfig> config = ReadSystemAdminConfig(0, 0);
  if (!config) return loaded;
  ApplyServiceSettings(*config, Settings(), WideFromUtf8);
  loaded.fromConfig = Settings();
  loaded.policy = GroupPolicy::Read(MachineEnvironment().registry);
  ApplyGroupPolicy(loaded.policy, Settings());
  if (!report) return loaded;
  std::wstring path;
  uint32_t error = 0;
  // A folder that does not convert leaves path empty, which reads as no pps.cfg.
  static_cast<void>(WideFromUtf8(SASM::WindowsFileManager::AdminConfigPath().Text(), path, error));
  // Read where this 32-bit program reaches it, named where an administrator opens it.
  report->configPath =
      DiagStatus::AdministratorPath(path, NativeSystemFolder(), MachineFacts().isWow64 ? SystemFolder() : L"");
  report->configExists = !path.empty() && Exists(path);
  report->configEntries = config->Entries();
  std::string bytes;
  DWORD readFailure = 0;
  std::optional<std::string> content;
  std::wstring readError;
  if (ReadWholeFile(path, bytes, readFailure)) {
    content = std::move(bytes);
  } else if (readFailure != ERROR_FILE_NOT_FOUND && readFailure != ERROR_PATH_NOT_FOUND) {
    readError = Described(readFailure);
  }
  report->configProblems = DiagStatus::ConfigProblems(content, readError);
  return loaded;
}

void CheckService(DiagStatus::Registration& r) {
  ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    r.serviceProblem = L"the service manager cannot be opened: " + Described(GetLastError());
    return;
  }
  ScopedServiceHandle service(OpenServiceW(manager.Get(), kServiceName, SERVICE_QUERY_CONFIG));
  if (!service) return;
  r.serviceRegistered = true;
  DWORD needed = 0;
  QueryServiceConfigW(service.Get(), nullptr, 0, &needed);
  std::vector<unsigned char> buffer(needed ? needed : sizeof(QUERY_SERVICE_CONFIGW));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!QueryServiceConfigW(service.Get(), config, static_cast<DWORD>(buffer.size()), &needed)) {
    r.serviceProblem = L"its configuration cannot be read: " + Described(GetLastError());
    return;
  }
  r.serviceBinary = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  std::vector<std::wstring> problems;
  if (!(config->dwServiceType & SERVICE_WIN32_OWN_PROCESS)) problems.push_back(L"not an own-process service");
  if (config->dwStartType == SERVICE_DISABLED)
    problems.push_back(L"disabled");
  else if (config->dwStartType != SERVICE_DEMAND_START)
    problems.push_back(L"not demand-start");
  const std::wstring account = config->lpServiceStartName ? config->lpServiceStartName : L"";
  if (_wcsicmp(account.c_str(), L"LocalSystem") != 0) problems.push_back(L"runs as " + account);
  std::wstring binary = r.serviceBinary;
  if (binary.size() >= 2 && binary.front() == L'"') binary = binary.substr(1, binary.find(L'"', 1) - 1);
  if (!binary.empty() && !Exists(binary)) problems.push_back(L"its program is missing");
  for (size_t i = 0; i < problems.size(); ++i) r.serviceProblem += (i ? L", " : L"") + problems[i];
}

void CheckTask(DiagStatus::Registration& r) {
  if (TaskRegistrar::CurrentGeneration() == SchedulerGeneration::Legacy) {
    const std::wstring job = WindowsFolder() + L"\\Tasks\\" + kTaskName + L".job";
    r.taskWhere = job;
    r.taskRegistered = Exists(job);
    return;
  }
  r.taskWhere = L"Task Scheduler 2.0";
  // ole32 by full path from the system folder, as the service takes it: the import table
  // names none of it (tests/build/import_table.sh).
  const ComApi& com = RealComApi();
  std::optional<ScopedComInitialization> initialized;  // ends after the objects below are released
  if (SUCCEEDED(com.InitializeEx(nullptr, COINIT_MULTITHREADED))) initialized.emplace(com);
  {
    ScopedComPtr<ITaskService> service;
    if (FAILED(com.CreateInstance(SchedulerCom::kClsidTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                                  SchedulerCom::kIidTaskService, service.ReceiveVoid()))) {
      r.taskProblem = L"the scheduler cannot be reached";
    } else {
      const ScopedVariant none;
      ScopedComPtr<ITaskFolder> folder;
      ScopedComPtr<IRegisteredTask> task;
      if (FAILED(service.Get()->Connect(none.Get(), none.Get(), none.Get(), none.Get())) ||
          FAILED(service.Get()->GetFolder(ScopedBstr(SchedulerCom::kRootFolder).Get(), folder.Receive()))) {
        r.taskProblem = L"the scheduler cannot be reached";
      } else {
        r.taskRegistered = SUCCEEDED(folder.Get()->GetTask(ScopedBstr(kTaskName).Get(), task.Receive()));
      }
    }
  }
  if (!r.taskProblem.empty()) r.taskRegistered = false;
}

int StatusCommand(bool json) {
  DiagStatus::Report report;
  const LoadedSettings loaded = LoadSettings(&report);
  report.settings = Settings();
  report.mode = DiagStatus::ModeName(report.settings);
  const Environment& environment = MachineEnvironment();
  report.schedule =
      DiagStatus::ReadSchedule(environment.registry, environment.clock, report.settings.policyCheckFrequencyDays);
  const DiagStatus::Schedule& s = report.schedule;
  report.effective =
      DiagStatus::MakeEffectiveSettings(loaded.policy, loaded.fromConfig, report.configEntries,
                                        s.checkFrequencyStored ? std::optional(s.checkFrequency) : std::nullopt);
  report.manifest = DiagStatus::ReadManifestStanding(report.settings, environment.registry);
  report.variants = DiagStatus::ReadVariants(environment.registry);
  CheckService(report.registration);
  CheckTask(report.registration);
  report.lastCycle = CycleRecord::Read(environment.registry);
  Print((json ? DiagStatus::FormatJson(report, LocalOf, SystemMessage)
              : DiagStatus::FormatText(report, LocalOf, SystemMessage)) +
        L"\r\n");
  return kExitOk;
}

int ExplainCommand(const DiagArguments::Parsed& arguments) {
  const bool json = arguments.json;
  const LoadedSettings loaded = LoadSettings(nullptr);
  const Environment& environment = MachineEnvironment();
  // The manifest is verified as the service verifies it: crypt32, a manifest signer under
  // one of the built-in authorities.
  const Explain::Explanation explanation =
      Explain::Run(Settings(), environment, MachineFacts(), arguments.asIfDue, UpdateCycle::VerifyManifestMessage,
                   loaded.policy.autoUpdateMode);
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  // The service writes the installer into its current directory, where its log is.
  const Explain::LaunchPlaces places{Settings().installerHost, temp,
                                     FindServiceFolder().path + L"\\" + InstallerLaunch::kInstallerFileName};
  Print((json ? Explain::FormatJson(explanation, places, SystemMessage)
              : Explain::FormatText(explanation, places, SystemMessage)) +
        L"\r\n");
  const int exitCode = Explain::ExitCode(explanation.outcome);
  if (exitCode != kExitOk)
    PrintError(L"PluvoUpdateDiag explain: the next cycle would fail: " +
               std::wstring(Explain::OutcomeName(explanation.outcome)) + L"\r\n");
  return exitCode;
}

int UpdateNowCommand(const DiagArguments::Parsed& arguments) {
  LoadSettings(nullptr);
  UpdateNow::Io io;
  io.print = Print;
  io.printError = PrintError;
  io.systemMessage = SystemMessage;
  io.toLocal = LocalOf;
  io.logPaths = {SystemFolder() + L"\\" + kLogRelativePath, WindowsFolder() + L"\\" + kLogRelativePath};
  io.verboseLogging = Settings().verboseLogging;
  io.manifestRequiredByBuild = Settings().manifestRequired;
  return UpdateNow::Command(arguments.waitSeconds, arguments.json, io);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  // As the service: libraries loaded by name are looked for in the system folder only.
  SystemLibrary::LimitSearchToSystemFolder();
  SystemLibrary::KeepRpcRuntimeLoaded();
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(Unicode::Utf8FromUtf16(argv[i]));
  const DiagArguments::Parsed arguments = DiagArguments::Parse(args, PLUVO_VERSION_TEXT);
  if (arguments.stop) {
    if (!arguments.out.empty()) Print(ConsoleLines(arguments.out));
    if (!arguments.err.empty()) PrintError(ConsoleLines(arguments.err));
    return arguments.exitCode;
  }
  switch (arguments.command) {
    case DiagArguments::Command::Log:
      return LogCommand(arguments);
    case DiagArguments::Command::Status:
      return StatusCommand(arguments.json);
    case DiagArguments::Command::Explain:
      return ExplainCommand(arguments);
    case DiagArguments::Command::UpdateNow:
      return UpdateNowCommand(arguments);
  }
  return DiagArguments::kExitUsage;
}
