// The install log writing its real file under Wine.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "app/service_controller.h"
#include "common/log_capture.h"
#include "config/service_settings.h"
#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "support/install_support.h"
#include "support/long_path_run.h"
#include "support/oracles.h"
#include "support/service_support.h"
#include "support/update_server.h"
#include "support/wine_support.h"
#include <shlobj.h>

namespace {

// Only the service process moves a full log aside; these tests write as it does.
class AsTheService {
 public:
  AsTheService() { InstallLog::AllowSwitchToOldLog(true); }
  ~AsTheService() { InstallLog::AllowSwitchToOldLog(false); }
  AsTheService(const AsTheService&) = delete;
  AsTheService& operator=(const AsTheService&) = delete;
};

class InstallLogFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::CreateFolders(dir_ / L"Pelmaron\\Pluvo")); }
  std::wstring LogPath() const { return dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log"; }
  std::wstring OldLogPath() const { return dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log.old"; }
  std::string LogBytes() const { return test::ReadFileBytes(LogPath()).value_or("<missing>"); }
  std::string OldLogBytes() const { return test::ReadFileBytes(OldLogPath()).value_or("<missing>"); }

  test::TempFolder dir_;
};

// The log's UTF-16LE bytes as text (only ASCII is written by these tests).
std::string AsciiOf(const std::string& utf16) {
  std::string text;
  for (size_t i = 0; i + 1 < utf16.size(); i += 2) {
    EXPECT_EQ(utf16[i + 1], '\0');
    text.push_back(utf16[i]);
  }
  return text;
}

TEST_F(InstallLogFile, ErrorEntryIsUtf16WithUtcTimestampAndCrLf) {
  test::ScopedCurrentDirectory cd(dir_.Path());
  SYSTEMTIME before;
  GetSystemTime(&before);
  InstallLog::CodeAndError(LogLevel::Error, 1220, 5);
  const std::string text = AsciiOf(LogBytes());

  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(text, m, std::regex(R"((\d+)-(\d+)-(\d+)\+(\d+)-(\d+)-(\d+)\.(\d+) \[error\] 1220 5\r\n)")))
      << text;
  for (int i = 1; i <= 7; ++i) EXPECT_TRUE(m[i].str() == "0" || m[i].str()[0] != '0') << "padded: " << m[i];
  EXPECT_EQ(std::stoi(m[1]), before.wYear);
  const int hour = std::stoi(m[4]);
  EXPECT_TRUE(hour == before.wHour || hour == (before.wHour + 1) % 24)
      << "the hour is UTC (the tests run with TZ set to a zone half an hour off UTC)";
}

TEST_F(InstallLogFile, InfoAndWarningNeedVerboseLogging) {
  test::ScopedCurrentDirectory cd(dir_.Path());
  InstallLog::SetVerbose(false);
  InstallLog::Code(LogLevel::Info, 1617);
  InstallLog::Code(LogLevel::Warning, 1403);
  EXPECT_FALSE(test::FileExists(LogPath()));

  InstallLog::SetVerbose(true);
  InstallLog::Code(LogLevel::Info, 1617);
  InstallLog::Write(LogLevel::Warning, L"");
  InstallLog::SetVerbose(false);
  const std::string text = AsciiOf(LogBytes());
  EXPECT_TRUE(std::regex_match(text, std::regex(R"([-+.\d]+ \[info\] 1617\r\n[-+.\d]+ \[warning\] \r\n)"))) << text;
}

TEST_F(InstallLogFile, AppendsToExistingContentWithoutByteOrderMark) {
  test::ScopedCurrentDirectory cd(dir_.Path());
  const std::string earlier =
      "\xff\xfe"
      "earlier bytes, any encoding\n";
  ASSERT_TRUE(test::WriteFileBytes(LogPath(), earlier));
  InstallLog::CodeAndError(LogLevel::Error, 1302, 0x80070005u);
  const std::string bytes = LogBytes();
  ASSERT_EQ(bytes.compare(0, earlier.size(), earlier), 0);
  const std::string added = AsciiOf(bytes.substr(earlier.size()));
  EXPECT_TRUE(std::regex_match(added, std::regex(R"([-+.\d]+ \[error\] 1302 -2147024891\r\n)"))) << added;
}

TEST_F(InstallLogFile, NewFileStartsWithTheFirstEntry) {
  test::ScopedCurrentDirectory cd(dir_.Path());
  InstallLog::Code(LogLevel::Error, 1239);
  const std::string bytes = LogBytes();
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_TRUE(bytes[0] >= '1' && bytes[0] <= '9' && bytes[1] == '\0') << "no byte-order mark";
}

TEST(InstallLogMissingFolder, NothingIsWrittenAndNoFolderCreated) {
  test::TempFolder dir;
  test::ScopedCurrentDirectory cd(dir.Path());
  InstallLog::Code(LogLevel::Error, 1239);
  ASSERT_TRUE(test::CreateFolders(dir / L"Pelmaron"));  // only the first level
  InstallLog::Code(LogLevel::Error, 1239);
  EXPECT_FALSE(test::FileExists(dir / L"Pelmaron\\Pluvo"));
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((dir / L"Pelmaron\\*").c_str(), &found);
  int entries = 0;
  if (search != INVALID_HANDLE_VALUE) {
    do ++entries;
    while (FindNextFileW(search, &found));
    FindClose(search);
  }
  EXPECT_EQ(entries, 2) << "only . and ..";
}

// Bytes that precede the entries in a log, as if written by an earlier program.
std::string Filler(size_t size) { return std::string(size, 'x'); }

// A log switches to a new file before an entry would take it past the bound; the old
// file keeps its bytes exactly, and the entry lands whole in the new one.
TEST_F(InstallLogFile, SwitchesToANewFileBeforeTheBound) {
  const AsTheService service;
  constexpr size_t kBound = InstallLog::kMaxFileBytes;
  const std::string older = test::Utf16Le(L"older switched log\r\n");
  struct Row {
    const char* name;
    std::optional<size_t> logBefore;  // nothing: no log file
    bool olderFile;                   // a .old from an earlier switch is there
    size_t messageLength;
    bool switches;
  } rows[] = {
      {"room left for the entry", kBound - 200, true, 10, false},
      {"no room left", kBound - 20, false, 10, true},
      {"an older .old is replaced", kBound - 20, true, 10, true},
      {"a log already past the bound", kBound + 1000, false, 10, true},
      {"a long entry into a short log", 100, true, kBound / 2, true},
      {"an empty log takes an entry longer than the bound", 0, true, kBound / 2 + 100, false},
      {"a missing log begins with the entry", std::nullopt, false, 10, false},
  };
  for (const Row& r : rows) {
    DeleteFileW(LogPath().c_str());
    DeleteFileW(OldLogPath().c_str());
    if (r.logBefore) {
      ASSERT_TRUE(test::WriteFileBytes(LogPath(), Filler(*r.logBefore)));
    }
    if (r.olderFile) {
      ASSERT_TRUE(test::WriteFileBytes(OldLogPath(), older));
    }
    {
      test::ScopedCurrentDirectory cd(dir_.Path());
      InstallLog::CodeAndText(LogLevel::Error, 1239, std::wstring(r.messageLength, L'm'));
    }
    const std::string before = r.logBefore ? Filler(*r.logBefore) : "";
    const std::string log = LogBytes();
    const std::string entry = r.switches ? log : log.substr(std::min(before.size(), log.size()));
    const std::string tail = " [error] 1239 " + std::string(r.messageLength, 'm') + "\r\n";
    const std::string text = AsciiOf(entry);
    ASSERT_GT(text.size(), tail.size()) << r.name;
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << r.name << ": one whole entry";
    EXPECT_TRUE(std::regex_match(text.substr(0, text.size() - tail.size()), std::regex(R"([-+.\d]+)"))) << r.name;
    if (r.switches) {
      EXPECT_EQ(OldLogBytes(), before) << r.name;
    } else {
      EXPECT_EQ(log.compare(0, before.size(), before), 0) << r.name;
      EXPECT_EQ(OldLogBytes(), r.olderFile ? older : "<missing>") << r.name;
    }
  }
}

// A program that holds the log open without letting it be renamed (a viewer, say) keeps
// it from switching: entries are still appended up to twice the bound, then dropped,
// and the switch happens once the program has let go.
TEST_F(InstallLogFile, LogHeldByAReaderGrowsToTwiceTheBoundAtMost) {
  const AsTheService service;
  test::ScopedCurrentDirectory cd(dir_.Path());
  const std::string nearlyFull = Filler(InstallLog::kMaxFileBytes - 20);
  const std::string nearlyTwice = Filler(2 * InstallLog::kMaxFileBytes - 20);
  {
    ASSERT_TRUE(test::WriteFileBytes(LogPath(), nearlyFull));
    ScopedFileHandle reader(CreateFileW(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader.IsValid());
    InstallLog::Code(LogLevel::Error, 1239);
    const std::string log = LogBytes();
    EXPECT_EQ(log.compare(0, nearlyFull.size(), nearlyFull), 0);
    EXPECT_TRUE(std::regex_match(AsciiOf(log.substr(nearlyFull.size())), std::regex(R"([-+.\d]+ \[error\] 1239\r\n)")));
    EXPECT_FALSE(test::FileExists(OldLogPath()));
  }
  {
    ASSERT_TRUE(test::WriteFileBytes(LogPath(), nearlyTwice));
    ScopedFileHandle reader(CreateFileW(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(reader.IsValid());
    InstallLog::Code(LogLevel::Error, 1239);
    EXPECT_EQ(LogBytes(), nearlyTwice) << "dropped";
    EXPECT_FALSE(test::FileExists(OldLogPath()));
  }
  InstallLog::Code(LogLevel::Error, 1240);
  EXPECT_EQ(OldLogBytes(), nearlyTwice);
  EXPECT_TRUE(std::regex_match(AsciiOf(LogBytes()), std::regex(R"([-+.\d]+ \[error\] 1240\r\n)")));
}

constexpr int kPerWriter = 300;

void WriteEntries(int code) {
  for (int i = 0; i < kPerWriter; ++i) InstallLog::CodeAndNumber(LogLevel::Error, code, i);
}

// Every byte of each file, in order, belongs to a whole entry, and each writer's entries
// are all there, in order across the files.
void ExpectWholeEntries(const std::vector<std::string>& files, int firstCode, int writers) {
  const std::regex line(R"([-+.\d]+ \[error\] (\d+) (\d+)\r\n)");
  std::vector<int> count(writers, 0);
  for (const std::string& text : files) {
    size_t covered = 0;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
      EXPECT_EQ(static_cast<size_t>(it->position()), covered) << "garbage before an entry";
      covered = it->position() + it->length();
      const int which = std::stoi((*it)[1]) - firstCode;
      ASSERT_TRUE(which >= 0 && which < writers) << it->str();
      EXPECT_EQ(std::stoi((*it)[2]), count[which]++) << "an entry was lost or reordered";
    }
    EXPECT_EQ(covered, text.size()) << "an entry cut short";
  }
  for (int n : count) EXPECT_EQ(n, kPerWriter);
}
void ExpectWholeEntries(const std::string& text, int firstCode, int writers) {
  ExpectWholeEntries(std::vector<std::string>{text}, firstCode, writers);
}

TEST_F(InstallLogFile, ConcurrentEntriesOfThreadsNeverInterleave) {
  test::ScopedCurrentDirectory cd(dir_.Path());
  std::thread a(WriteEntries, 1301), b(WriteEntries, 1302), c(WriteEntries, 1303);
  a.join();
  b.join();
  c.join();
  ExpectWholeEntries(AsciiOf(LogBytes()), 1301, 3);
}

// Run by the test below as a second and third process appending to the same log.
TEST(InstallLogWriterProbe, Writes) {
  const std::string code = test::UnixEnv("PLUVO_PROBE_CODE");
  if (code.empty()) GTEST_SKIP() << "runs only as a probe";
  InstallLog::AllowSwitchToOldLog(!test::UnixEnv("PLUVO_PROBE_AS_SERVICE").empty());
  WriteEntries(std::stoi(code));
}

// Writers with the codes 1303 and up, all at once: this process's threads, then probe
// processes, all in dir; all writing as the service does when asService is set.
void WriteConcurrently(const std::wstring& dir, int threads, int processes, bool asService) {
  std::vector<PROCESS_INFORMATION> children;
  std::optional<AsTheService> service;
  if (asService) service.emplace();
  SetEnvironmentVariableW(L"PLUVO_PROBE_AS_SERVICE", asService ? L"1" : nullptr);
  for (int i = 0; i < processes; ++i) {
    SetEnvironmentVariableW(L"PLUVO_PROBE_CODE", std::to_wstring(1303 + threads + i).c_str());
    std::wstring line = L"\"" + test::ThisProgram() + L"\" --gtest_filter=InstallLogWriterProbe.*";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(
        CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup, &process));
    children.push_back(process);
  }
  SetEnvironmentVariableW(L"PLUVO_PROBE_CODE", nullptr);
  SetEnvironmentVariableW(L"PLUVO_PROBE_AS_SERVICE", nullptr);
  {
    test::ScopedCurrentDirectory cd(dir);
    std::vector<std::thread> writers;
    for (int i = 0; i < threads; ++i) writers.emplace_back(WriteEntries, 1303 + i);
    for (std::thread& writer : writers) writer.join();
  }
  for (PROCESS_INFORMATION& child : children) {
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD exitCode = 1;
    GetExitCodeProcess(child.hProcess, &exitCode);
    EXPECT_EQ(exitCode, 0u);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
}

TEST_F(InstallLogFile, ConcurrentEntriesOfProcessesNeverInterleave) {
  WriteConcurrently(dir_.Path(), 1, 2, false);
  ExpectWholeEntries(AsciiOf(LogBytes()), 1303, 3);
  EXPECT_FALSE(test::FileExists(OldLogPath()));
}

// Threads and processes write while the log reaches its bound: one of them switches
// files while the others wait for the file or its lock, and every entry still lands
// whole, once, in the old file or the new one. The switch falls early, midway and late
// in the run.
TEST_F(InstallLogFile, ConcurrentWritersAcrossTheSwitch) {
  constexpr int kThreads = 2, kProcesses = 2;
  // An entry here is 33 to 42 UTF-16 units, about 80 bytes.
  constexpr size_t kAllEntries = size_t{kPerWriter} * (kThreads + kProcesses) * 80;
  for (size_t room : {kAllEntries / 4, kAllEntries / 2, kAllEntries * 3 / 4}) {
    SCOPED_TRACE(room);
    const std::string before = Filler(InstallLog::kMaxFileBytes - room);
    ASSERT_TRUE(test::WriteFileBytes(LogPath(), before));
    ASSERT_TRUE(test::WriteFileBytes(OldLogPath(), "older switched log"));
    WriteConcurrently(dir_.Path(), kThreads, kProcesses, true);

    const std::string old = OldLogBytes();
    const std::string log = LogBytes();
    ASSERT_EQ(old.compare(0, before.size(), before), 0) << "the old file begins with what the log held";
    EXPECT_LE(old.size(), InstallLog::kMaxFileBytes);
    EXPECT_GT(old.size() + 100, InstallLog::kMaxFileBytes) << "switched before the log was full";
    EXPECT_LE(log.size(), InstallLog::kMaxFileBytes);
    ExpectWholeEntries({AsciiOf(old.substr(before.size())), AsciiOf(log)}, 1303, kThreads + kProcesses);
    DeleteFileW(LogPath().c_str());
    DeleteFileW(OldLogPath().c_str());
  }
}

// --- who switches ------------------------------------------------------------------------

// Outside the service (a run with a switch, the hourly task's start) a log past its bound
// is appended to and never renamed: such a run writes below its caller's folder. That
// holds for a log past twice the bound too, where the service would drop its entries.
TEST_F(InstallLogFile, ARunOutsideTheServiceAppendsToALargeLogAndNeverRenames) {
  const std::string older = "older switched log";
  enum class Writer { ThisProcess, RunWithSwitch, RunWithoutSwitch };
  struct Row {
    const char* name;
    size_t logBefore;
    Writer writer;
    std::wstring entry;
  } rows[] = {
      {"an entry of a process that is not the service", InstallLog::kMaxFileBytes - 20, Writer::ThisProcess,
       L"[error] 1239"},
      {"past twice the bound", 2 * InstallLog::kMaxFileBytes + 100, Writer::ThisProcess, L"[error] 1239"},
      // An executable path the program refuses to use: its error entry.
      {"a run with a switch", InstallLog::kMaxFileBytes - 20, Writer::RunWithSwitch, L"[error] 1239 206"},
      // Not started by the service manager, it asks for a service that is not there.
      {"a run without a switch", InstallLog::kMaxFileBytes - 20, Writer::RunWithoutSwitch, L"[error] 1222 1060"},
  };
  for (const Row& r : rows) {
    const std::string before = Filler(r.logBefore);
    ASSERT_TRUE(test::WriteFileBytes(LogPath(), before));
    ASSERT_TRUE(test::WriteFileBytes(OldLogPath(), older));
    switch (r.writer) {
      case Writer::ThisProcess: {
        test::ScopedCurrentDirectory cd(dir_.Path());
        InstallLog::Code(LogLevel::Error, 1239);
        break;
      }
      case Writer::RunWithSwitch: {
        // An executable path the program refuses to use, started through Wine's loader.
        const test::TempFolder base;
        EXPECT_EQ(test::RunCopyWithPathLength(base, 300, dir_.Path(), L"-isSAUEnabled").exitStatus, 255) << r.name;
        break;
      }
      case Writer::RunWithoutSwitch:
        EXPECT_EQ(test::RunProduct(L"", dir_.Path()).exitCode, 0u) << r.name;
        break;
    }
    const std::string log = LogBytes();
    ASSERT_EQ(log.compare(0, before.size(), before), 0) << r.name << ": kept in place";
    EXPECT_EQ(test::LogEntries(LogPath()), std::vector<std::wstring>{r.entry}) << r.name;
    EXPECT_EQ(OldLogBytes(), older) << r.name;
  }
}

// The service itself, started by Wine's service manager in C:\windows, holds its log to
// the product's bound (kMaxFileBytes, whatever tests set in their own processes): a log
// just short of it is switched, one with room for the run's entries below it is not.
TEST(InstallLogOfTheService, TheServiceSwitchesAFullLog) {
  wchar_t windows[MAX_PATH] = {};
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  wchar_t system[MAX_PATH] = {};
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, system), S_OK);
  const std::wstring logFolder = std::wstring(windows) + L"\\Pelmaron\\Pluvo";
  const std::wstring configFolder = std::wstring(system) + L"\\Pelmaron\\Pluvo";
  const std::wstring logPath = logFolder + L"\\PluvoInstall.log";
  const std::wstring oldLogPath = logFolder + L"\\PluvoInstall.log.old";
  ASSERT_TRUE(test::CreateFolders(logFolder));
  ASSERT_TRUE(test::CreateFolders(configFolder));
  // Verbose logging, so that the service writes at all; no update is enabled.
  ASSERT_TRUE(test::WriteFileBytes(configFolder + L"\\pps.cfg", "SilentAutoUpdateVerboseLogging=1\r\n"));
  struct Row {
    const char* name;
    size_t logBefore;
    bool switches;
  } rows[] = {
      {"just short of the bound", InstallLog::kMaxFileBytes - 10, true},
      // The run writes a dozen entries, far less than this.
      {"room for the run's entries", InstallLog::kMaxFileBytes - 16 * 1024, false},
  };
  ASSERT_TRUE(test::CreateTestService(kServiceName, kServiceDisplayName, test::Quote(test::ProductExe())));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DeleteFileW(oldLogPath.c_str());
    const std::string before = Filler(r.logBefore);
    ASSERT_TRUE(test::WriteFileBytes(logPath, before));
    std::vector<test::ObservedStatus> trace;
    EXPECT_TRUE(test::StartAndTrace(kServiceName, trace)) << test::Describe(trace);

    const std::optional<std::string> old = test::ReadFileBytes(oldLogPath);
    const std::vector<std::wstring> entries = test::LogEntries(logPath);
    EXPECT_NE(std::find(entries.begin(), entries.end(), L"[info] 1608"), entries.end()) << "the cycle's start";
    if (!r.switches) {
      EXPECT_FALSE(old.has_value());
      const std::string log = test::ReadFileBytes(logPath).value_or("");
      EXPECT_EQ(log.compare(0, before.size(), before), 0) << "appended to";
      EXPECT_NE(std::find(entries.begin(), entries.end(), L"[info] 1618"), entries.end()) << "dispatcher starting";
      continue;
    }
    // What the process wrote before the service manager had started it as the service
    // (the settings it loaded) went to the end of the log; the service's own entries did not.
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(old->compare(0, before.size(), before), 0);
    const std::vector<std::wstring> oldEntries = test::LogEntries(oldLogPath);
    EXPECT_NE(std::find(oldEntries.begin(), oldEntries.end(), L"[info] 1618"), oldEntries.end())
        << "dispatcher starting";
  }
  test::RemoveService(kServiceName);
  test::RemoveTree(std::wstring(windows) + L"\\Pelmaron");
  test::RemoveTree(std::wstring(system) + L"\\Pelmaron");
}

// --- links ---------------------------------------------------------------------------------

// Links on the log's path, made as Unix symbolic and hard links of the prefix's disk.
// Wine 8 shows a symbolic link to a folder as a reparse point in the attributes of its
// name (not of a handle), a hard link as a second link of the file, and a symbolic link
// to a file not at all: that one is the file itself for the attributes (measured: 0x20
// through the name, the handle and the folder listing; its CreateSymbolicLinkW reports
// success and makes nothing), but the handle's final path (GetFinalPathNameByHandleW)
// names its target. Wine opens through a dangling
// link to create its target unless the file is created exclusively.
class InstallLogLinks : public ::testing::Test {
 protected:
  void TearDown() override { RemoveUnix(dir_ / L"Pelmaron"); }
  void SetUp() override { PrepareVictim(); }
  void PrepareVictim() {
    ASSERT_TRUE(test::CreateFolders(victim_ / L"Pelmaron\\Pluvo"));
    ASSERT_TRUE(test::WriteFileBytes(VictimFile(), kVictim));
  }
  // Removes path itself when it is a link, never what it points to.
  static void RemoveUnix(const std::wstring& path) {
    const test::UnixRun run = test::RunUnixProgram({"rm", "-rf", test::UnixPathOf(path)});
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
  }
  std::wstring VictimFile() const { return victim_ / L"Pelmaron\\Pluvo\\PluvoInstall.log"; }
  static void Link(const std::vector<std::string>& lnArguments) {
    std::vector<std::string> argv = {"ln"};
    argv.insert(argv.end(), lnArguments.begin(), lnArguments.end());
    const test::UnixRun run = test::RunUnixProgram(argv);
    ASSERT_EQ(run.exitStatus, 0) << run.errors;
  }

  const std::string kVictim = "victim's own bytes";
  test::TempFolder dir_;     // the current directory of the writer
  test::TempFolder victim_;  // what the links point to
};

TEST_F(InstallLogLinks, ALinkOnThePathIsNotWrittenThrough) {
  const std::string here = test::UnixPathOf(dir_.Path());
  const std::string there = test::UnixPathOf(victim_.Path());
  struct Row {
    const char* name;
    std::vector<std::string> folders;  // made below the current directory first
    std::vector<std::string> link;     // the arguments of ln
  } rows[] = {
      {"Pelmaron is a link", {}, {"-s", there + "/Pelmaron", here + "/Pelmaron"}},
      {"Pluvo is a link", {"Pelmaron"}, {"-s", there + "/Pelmaron/Pluvo", here + "/Pelmaron/Pluvo"}},
      {"the log is a hard link",
       {"Pelmaron\\Pluvo"},
       {there + "/Pelmaron/Pluvo/PluvoInstall.log", here + "/Pelmaron/Pluvo/PluvoInstall.log"}},
      {"the log is a dangling link",
       {"Pelmaron\\Pluvo"},
       {"-s", there + "/Pelmaron/Pluvo/created.log", here + "/Pelmaron/Pluvo/PluvoInstall.log"}},
      {"the log is a link to another file",
       {"Pelmaron\\Pluvo"},
       {"-s", there + "/Pelmaron/Pluvo/PluvoInstall.log", here + "/Pelmaron/Pluvo/PluvoInstall.log"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RemoveUnix(dir_ / L"Pelmaron");
    PrepareVictim();
    for (const std::string& folder : r.folders) ASSERT_TRUE(test::CreateFolders(dir_ / test::Widen(folder)));
    Link(r.link);
    {
      test::ScopedCurrentDirectory cd(dir_.Path());
      const AsTheService service;  // the switch, too, is refused
      InstallLog::Code(LogLevel::Error, 1239);
    }
    EXPECT_EQ(test::ReadFileBytes(VictimFile()), std::optional<std::string>(kVictim)) << r.name;
    EXPECT_FALSE(test::FileExists(victim_ / L"Pelmaron\\Pluvo\\created.log")) << r.name;
    EXPECT_FALSE(test::FileExists(victim_ / L"Pelmaron\\Pluvo\\PluvoInstall.log.old")) << r.name;
  }
  // The same folders, plain, take the entry.
  RemoveUnix(dir_ / L"Pelmaron");
  ASSERT_TRUE(test::CreateFolders(dir_ / L"Pelmaron\\Pluvo"));
  {
    test::ScopedCurrentDirectory cd(dir_.Path());
    InstallLog::Code(LogLevel::Error, 1239);
  }
  EXPECT_EQ(test::LogEntries(dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log"), std::vector<std::wstring>{L"[error] 1239"});
}

// A command-line run from a folder an attacker prepared: a large log there whose folder
// is a link to a system folder. Nothing there is renamed, replaced or written.
TEST_F(InstallLogLinks, ARunWithASwitchFromAPreparedFolderTouchesNothingThrough) {
  ASSERT_TRUE(test::WriteFileBytes(VictimFile(), Filler(InstallLog::kMaxFileBytes)));
  ASSERT_TRUE(test::WriteFileBytes(victim_ / L"Pelmaron\\Pluvo\\PluvoInstall.log.old", kVictim));
  ASSERT_TRUE(test::CreateFolders(dir_ / L"Pelmaron"));
  Link({"-s", test::UnixPathOf(victim_.Path()) + "/Pelmaron/Pluvo", test::UnixPathOf(dir_.Path()) + "/Pelmaron/Pluvo"});
  test::RunProgram(test::ProductExe(), test::Quote(L"C:\\" + std::wstring(300, L'b') + L".exe") + L" -install",
                   dir_.Path());
  EXPECT_TRUE(test::ReadFileBytes(VictimFile()) == Filler(InstallLog::kMaxFileBytes)) << "the victim log changed";
  EXPECT_EQ(test::ReadFileBytes(victim_ / L"Pelmaron\\Pluvo\\PluvoInstall.log.old"),
            std::optional<std::string>(kVictim));
}

// --- the thread's last error -----------------------------------------------------------------

// An entry leaves the thread's last error as the failure set it, whatever the log's own
// calls meet: an existing file (whose open sets 183), a new file, a missing folder, a
// switch to the old log, and an observer. A caller that logs and then reads
// GetLastError reads the failure's error.
TEST_F(InstallLogFile, AnEntryKeepsTheThreadsLastError) {
  struct Row {
    const char* name;
    std::optional<size_t> logBefore;
    bool folder;
    bool observed;
  } rows[] = {
      {"an existing log", 100, true, false},
      {"a new log", std::nullopt, true, false},
      {"no folder", std::nullopt, false, false},
      {"a switch", InstallLog::kMaxFileBytes, true, false},
      {"observed", 100, true, true},
  };
  const AsTheService service;
  for (const Row& r : rows) {
    test::RemoveTree(dir_ / L"Pelmaron");
    if (r.folder) {
      ASSERT_TRUE(test::CreateFolders(dir_ / L"Pelmaron\\Pluvo"));
    }
    if (r.logBefore) {
      ASSERT_TRUE(test::WriteFileBytes(LogPath(), Filler(*r.logBefore)));
    }
    test::ScopedCurrentDirectory cd(dir_.Path());
    std::optional<LogCapture> capture;
    if (r.observed) capture.emplace();
    // A real failure: the file is not there.
    ASSERT_FALSE(DeleteFileW(L"no such file"));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    InstallLog::CodeAndError(LogLevel::Error, 1234, GetLastError());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << r.name;
    SetLastError(ERROR_ACCESS_DENIED);
    InstallLog::Code(LogLevel::Error, 1300);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << r.name;
    if (r.folder) {
      EXPECT_EQ(test::LogEntries(LogPath()), (std::vector<std::wstring>{L"[error] 1234 2", L"[error] 1300"})) << r.name;
    }
  }
}

}  // namespace
