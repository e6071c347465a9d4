// The install log writing its real file under Wine.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "config/service_settings.h"
#include "log/install_log.h"
#include "support/wine_support.h"

namespace {

class InstallLogFile : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::CreateFolders(dir_ / L"Pelmaron\\Pluvo")); }
  std::wstring LogPath() const { return dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log"; }
  std::string LogBytes() const { return test::ReadFileBytes(LogPath()).value_or("<missing>"); }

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

constexpr int kPerWriter = 300;

void WriteEntries(int code) {
  for (int i = 0; i < kPerWriter; ++i) InstallLog::CodeAndNumber(LogLevel::Error, code, i);
}

// Every byte of the log belongs to a whole entry, and each writer's entries are all
// there, in order.
void ExpectWholeEntries(const std::string& text, int firstCode, int writers) {
  const std::regex line(R"([-+.\d]+ \[error\] (\d+) (\d+)\r\n)");
  std::vector<int> count(writers, 0);
  size_t covered = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    EXPECT_EQ(static_cast<size_t>(it->position()), covered) << "garbage before an entry";
    covered = it->position() + it->length();
    const int which = std::stoi((*it)[1]) - firstCode;
    ASSERT_TRUE(which >= 0 && which < writers) << it->str();
    EXPECT_EQ(std::stoi((*it)[2]), count[which]++) << "an entry was lost or reordered";
  }
  EXPECT_EQ(covered, text.size());
  for (int n : count) EXPECT_EQ(n, kPerWriter);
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

TEST_F(InstallLogFile, ConcurrentEntriesOfProcessesNeverInterleave) {
  std::vector<PROCESS_INFORMATION> children;
  for (const wchar_t* code : {L"1304", L"1305"}) {
    SetEnvironmentVariableW(L"PLUVO_PROBE_CODE", code);
    std::wstring line = L"\"" + test::ThisProgram() + L"\" --gtest_filter=InstallLogWriterProbe.*";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, dir_.Path().c_str(),
                               &startup, &process));
    children.push_back(process);
  }
  SetEnvironmentVariableW(L"PLUVO_PROBE_CODE", nullptr);
  {
    test::ScopedCurrentDirectory cd(dir_.Path());
    WriteEntries(1303);
  }
  for (PROCESS_INFORMATION& child : children) {
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  ExpectWholeEntries(AsciiOf(LogBytes()), 1303, 3);
}

}  // namespace
