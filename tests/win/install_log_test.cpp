// The install log writing its real file under Wine.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <thread>

#include "config/service_settings.h"
#include "log/install_log.h"
#include "platform/scoped_handle.h"
#include "support/wine_support.h"

namespace {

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
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"((\d+)-(\d+)-(\d+)\+(\d+)-(\d+)-(\d+)\.(\d+) \[error\] 1220 5\r\n)")))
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
  const std::string earlier = "\xff\xfe" "earlier bytes, any encoding\n";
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
    do ++entries; while (FindNextFileW(search, &found));
    FindClose(search);
  }
  EXPECT_EQ(entries, 2) << "only . and ..";
}

// Bytes that precede the entries in a log, as if written by an earlier program.
std::string Filler(size_t size) { return std::string(size, 'x'); }

// A log switches to a new file before an entry would take it past the bound; the old
// file keeps its bytes exactly, and the entry lands whole in the new one.
TEST_F(InstallLogFile, SwitchesToANewFileBeforeTheBound) {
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
  WriteEntries(std::stoi(code));
}

// Writers with the codes 1303 and up, all at once: this process's threads, then probe
// processes, all in dir.
void WriteConcurrently(const std::wstring& dir, int threads, int processes) {
  std::vector<PROCESS_INFORMATION> children;
  for (int i = 0; i < processes; ++i) {
    SetEnvironmentVariableW(L"PLUVO_PROBE_CODE", std::to_wstring(1303 + threads + i).c_str());
    std::wstring line = L"\"" + test::ThisProgram() + L"\" --gtest_filter=InstallLogWriterProbe.*";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &startup,
                               &process));
    children.push_back(process);
  }
  SetEnvironmentVariableW(L"PLUVO_PROBE_CODE", nullptr);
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
  WriteConcurrently(dir_.Path(), 1, 2);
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
    WriteConcurrently(dir_.Path(), kThreads, kProcesses);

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

}  // namespace
