// The installer's product version as the service reads it (update/installer_version.cpp,
// from the bytes in memory, and through its file source from the file written) against
// the version Windows itself reads from the same file (GetFileVersionInfoSizeW,
// GetFileVersionInfoW, VerQueryValueW of "\"), under Wine: a
// differential test over the fuzz corpus of the reader (fuzz/corpus/installer_version_fuzz,
// crafted images among them) and over any folder of program images named by
// PLUVO_INSTALLER_VERSION_INPUTS (a Unix path, for instance a corpus a fuzzer grew). Ours
// must find no version exactly when Windows finds none, and otherwise the same four numbers.
// Wine's reader crashes on some broken images (a page fault reading past the file): the
// differential reads run in a child process of this program, which is started again
// after a crash; a file Windows's reader cannot read without crashing gives no answer to
// compare with (it is counted, as the WindowsReaderCrashes property).
#include "update/installer_version.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/log_capture.h"
#include "platform/scoped_handle.h"
#include "support/wine_support.h"
#include "update/installer_version_win.h"

namespace {

using InstallerVersion::Found;

// What Windows reads: the fixed part VerQueryValueW gives for "\" when it is one (at
// least sizeof(VS_FIXEDFILEINFO) bytes with its signature) and the file says it: a fixed
// part that reaches past the resource's own length (wLength, the first two bytes) holds
// bytes Windows put there itself (its "FE2X" mark), and one that depends on the caller's
// buffer is none either. The buffer is read twice, filled with 0x00 and with 0xFF
// beforehand, to tell.
std::optional<PlayerVersion> ReadAsWindows(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return std::nullopt;
  VS_FIXEDFILEINFO fixed[2] = {};
  for (int fill = 0; fill < 2; ++fill) {
    std::vector<unsigned char> buffer(size, fill ? 0xFF : 0x00);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, buffer.data())) return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(buffer.data(), L"\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO)) {
      return std::nullopt;
    }
    const size_t at = static_cast<unsigned char*>(value) - buffer.data();
    const size_t resourceLength = buffer[0] | (buffer[1] << 8);
    if (at > size || at + sizeof(VS_FIXEDFILEINFO) > resourceLength) return std::nullopt;
    std::memcpy(&fixed[fill], value, sizeof fixed[fill]);
  }
  if (std::memcmp(&fixed[0], &fixed[1], sizeof fixed[0]) != 0 || fixed[0].dwSignature != VS_FFI_SIGNATURE) {
    return std::nullopt;
  }
  return InstallerVersion::FromFixedInfo(fixed[0].dwProductVersionMS, fixed[0].dwProductVersionLS);
}

std::optional<PlayerVersion> ReadAsWeDo(const std::string& bytes) {
  const InstallerVersion::Reading reading = InstallerVersion::ReadProductVersion(
      reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), InstallerVersion::ThisProcessLocale());
  if (reading.found != Found::Version) return std::nullopt;
  return reading.version;
}

ScopedFileHandle Open(const std::wstring& path, DWORD access = GENERIC_READ) {
  return ScopedFileHandle(
      CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

uint64_t SizeOf(HANDLE file) {
  LARGE_INTEGER size = {};
  return GetFileSizeEx(file, &size) ? static_cast<uint64_t>(size.QuadPart) : 0;
}

// What the service reads of the file as written, through its own file source.
std::optional<PlayerVersion> ReadFileAsWeDo(const std::wstring& path) {
  const ScopedFileHandle file = Open(path);
  if (!file) {
    ADD_FAILURE() << "cannot open " << test::Narrow(path);
    return std::nullopt;
  }
  const InstallerVersion::FileBytes bytes(file.Get(), SizeOf(file.Get()));
  const InstallerVersion::WindowedBytes windows(bytes);
  const InstallerVersion::Reading reading =
      InstallerVersion::ReadProductVersion(windows, InstallerVersion::ThisProcessLocale());
  if (reading.found != Found::Version) return std::nullopt;
  return reading.version;
}

bool Same(const std::optional<PlayerVersion>& a, const std::optional<PlayerVersion>& b) {
  return a.has_value() == b.has_value() && (!a || PlayerVersion::Compare(*a, *b) == 0);
}

std::string Text(const std::optional<PlayerVersion>& version) {
  return version ? test::Narrow(version->Dotted()) : "no version";
}

// The files of a folder, by name, with their bytes.
std::vector<std::pair<std::wstring, std::string>> Inputs(const std::wstring& folder) {
  std::vector<std::pair<std::wstring, std::string>> inputs;
  for (const std::wstring& name : test::FolderEntries(folder)) {
    const std::optional<std::string> bytes = test::ReadFileBytes(folder + L"\\" + name);
    if (bytes) inputs.emplace_back(name, *bytes);
  }
  return inputs;
}

std::wstring CorpusFolder() { return test::SourceDir() + L"\\fuzz\\corpus\\installer_version_fuzz"; }

constexpr const wchar_t* kChildSwitch = L"--read-versions=";

// The child: reads each file the list names (one Windows path a line) as Windows does
// and writes "INDEX VERSION" or "INDEX none" a line, each flushed before the next file.
TEST(WindowsReaderChild, ReadsTheListedFiles) {
  const std::wstring line = GetCommandLineW();
  const size_t at = line.find(kChildSwitch);
  if (at == std::wstring::npos) GTEST_SKIP() << "runs only as the child of a differential test";
  const std::optional<std::string> list = test::ReadFileBytes(line.substr(at + std::wcslen(kChildSwitch)));
  ASSERT_TRUE(list);
  std::istringstream paths(*list);
  std::string path;
  for (int index = 0; std::getline(paths, path); ++index) {
    if (path.empty()) continue;
    const size_t space = path.find(' ');
    const std::optional<PlayerVersion> version = ReadAsWindows(test::Widen(path.substr(space + 1)));
    std::printf("%s %s\n", path.substr(0, space).c_str(), Text(version).c_str());
    std::fflush(stdout);
  }
}

// What Windows reads of each file, by index; the files after a crash are read again by
// a new child, and the file it crashed on is marked in crashed.
std::vector<std::optional<PlayerVersion>> ReadAllAsWindows(const std::vector<std::wstring>& paths,
                                                           const test::TempFolder& work, std::vector<bool>& crashed) {
  std::vector<std::optional<PlayerVersion>> versions(paths.size());
  crashed.assign(paths.size(), false);
  size_t next = 0;
  while (next < paths.size()) {
    std::string list;
    for (size_t i = next; i < paths.size(); ++i) list += std::to_string(i) + " " + test::Narrow(paths[i]) + "\n";
    const std::wstring listFile = work / L"list.txt";
    if (!test::WriteFileBytes(listFile, list)) {
      ADD_FAILURE() << "cannot write the list";
      return versions;
    }
    const test::ProcessResult run = test::RunProgram(
        test::ThisProgram(), L"child --gtest_filter=WindowsReaderChild.* " + std::wstring(kChildSwitch) + listFile);
    std::istringstream lines(run.output);
    std::string answer;
    size_t answered = next;
    while (std::getline(lines, answer)) {
      unsigned index = 0;
      char text[64] = {};
      if (std::sscanf(answer.c_str(), "%u %63[^\r\n]", &index, text) != 2 || index < next || index >= paths.size())
        continue;
      const std::string reading = text;
      if (reading != "no version") {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (std::sscanf(text, "%u.%u.%u.%u", &a, &b, &c, &d) == 4) {
          PlayerVersion version;
          version.major = a;
          version.minor = b;
          version.buildMajor = c;
          version.buildMinor = d;
          versions[index] = version;
        }
      }
      answered = index + 1;
    }
    if (answered < paths.size() && run.exitCode != 0) {
      crashed[answered] = true;  // the file at answered took the reader down
      ++answered;
    } else if (answered < paths.size()) {
      ADD_FAILURE() << "the child ended without reading everything:\n" << run.output;
      return versions;
    }
    next = answered;
  }
  return versions;
}

// Each input written to a file of its own, read both ways; the disagreements, one line each.
std::vector<std::string> Disagreements(const std::vector<std::pair<std::wstring, std::string>>& inputs) {
  test::TempFolder files;
  std::vector<std::wstring> paths;
  for (size_t i = 0; i < inputs.size(); ++i) {
    paths.push_back(files / (L"input" + std::to_wstring(i) + L".exe"));
    if (!test::WriteFileBytes(paths.back(), inputs[i].second))
      ADD_FAILURE() << "cannot write " << test::Narrow(paths.back());
  }
  std::vector<bool> crashed;
  const std::vector<std::optional<PlayerVersion>> windows = ReadAllAsWindows(paths, files, crashed);
  std::vector<std::string> found;
  int crashes = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::optional<PlayerVersion> ours = ReadAsWeDo(inputs[i].second);
    const std::optional<PlayerVersion> fromFile = ReadFileAsWeDo(paths[i]);
    if (!Same(fromFile, ours)) {
      found.push_back(test::Narrow(inputs[i].first) + ": we read " + Text(ours) + " in memory, " + Text(fromFile) +
                      " from the file");
    }
    if (crashed[i]) {
      ++crashes;
      continue;
    }
    if (!Same(windows[i], ours)) {
      found.push_back(test::Narrow(inputs[i].first) + ": Windows reads " + Text(windows[i]) + ", we read " +
                      Text(ours));
    }
  }
  ::testing::Test::RecordProperty("WindowsReaderCrashes", crashes);
  return found;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

TEST(InstallerVersionAgainstWindows, TheCorpusReadsAsWindowsReadsIt) {
  const auto inputs = Inputs(CorpusFolder());
  ASSERT_GE(inputs.size(), 20u) << "the corpus is missing: " << test::Narrow(CorpusFolder());
  const std::vector<std::string> disagreements = Disagreements(inputs);
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " of " << inputs.size() << " disagree:\n"
                                     << Lines(disagreements);
}

TEST(InstallerVersionAgainstWindows, FilesOfAFolderGivenReadAsWindowsReadsThem) {
  const std::string folder = test::UnixEnv("PLUVO_INSTALLER_VERSION_INPUTS");
  if (folder.empty()) GTEST_SKIP() << "PLUVO_INSTALLER_VERSION_INPUTS names no folder";
  const auto inputs = Inputs(test::WindowsPathOf(folder));
  ASSERT_FALSE(inputs.empty()) << folder;
  const std::vector<std::string> disagreements = Disagreements(inputs);
  EXPECT_TRUE(disagreements.empty()) << disagreements.size() << " of " << inputs.size() << " disagree:\n"
                                     << Lines(disagreements);
}

// The crafted images, each with what Windows (here: Wine 8, English (United States)
// locale) reads, and what the service then decides over an installed 11.2.202.228.
struct CraftedRow {
  const char* file;
  const char* version;  // nullptr: no version
  bool refused;
};

class CraftedImage : public ::testing::TestWithParam<CraftedRow> {};

TEST_P(CraftedImage, IsReadAndDecidedAsWindowsReadsIt) {
  const CraftedRow& row = GetParam();
  ASSERT_EQ(InstallerVersion::ThisProcessLocale().user, 0x0409) << "the rows are those of an English (US) locale";
  const std::wstring path = CorpusFolder() + L"\\" + test::Widen(row.file);
  const std::optional<std::string> bytes = test::ReadFileBytes(path);
  ASSERT_TRUE(bytes) << test::Narrow(path);
  EXPECT_EQ(Text(ReadAsWindows(path)), row.version ? row.version : "no version");
  EXPECT_EQ(Text(ReadAsWeDo(*bytes)), row.version ? row.version : "no version");

  PlayerVersion installed;
  installed.major = 11;
  installed.minor = 2;
  installed.buildMajor = 202;
  installed.buildMinor = 228;
  LogCapture log;
  EXPECT_EQ(InstallerVersion::MayInstallOver(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), installed,
                                             InstallerVersion::ThisProcessLocale()),
            !row.refused);
  const ScopedFileHandle file = Open(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(
      InstallerVersion::MayInstallOverFile(file.Get(), bytes->size(), installed, InstallerVersion::ThisProcessLocale()),
      !row.refused);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CraftedImage,
                         ::testing::Values(
                             // GetFileVersionInfoW asks for id 1 (VS_VERSION_INFO): a named resource beside it,
                             // another id, or a named one alone, are not its version.
                             CraftedRow{"version_named_beside_id1", "11.2.202.100", true},
                             CraftedRow{"version_only_named", nullptr, false},
                             CraftedRow{"version_id2_only", nullptr, false},
                             CraftedRow{"version_id1_after_id0", "1.0.0.0", true},
                             // The language: neutral, the thread's and the user's (0409 here) and its primary
                             // language (0009), English (United States), else the first.
                             CraftedRow{"version_languages_neutral_and_english", "1.0.0.0", true},
                             CraftedRow{"version_languages_german_and_english", "1.0.1033.0", true},
                             CraftedRow{"version_languages_german_and_french", "1.0.1031.0", true},
                             CraftedRow{"version_languages_english_neutral_and_german", "1.0.9.0", true},
                             CraftedRow{"version_languages_czech_and_english_neutral", "1.0.9.0", true},
                             CraftedRow{"version_languages_british_and_australian", "1.0.2057.0", true},
                             CraftedRow{"version_languages_swiss_german_and_english", "1.0.1033.0", true},
                             // Offsets in the tree count from the resource directory's own address, and the
                             // data may lie in another section.
                             CraftedRow{"version_directory_inside_section", "9.9.9.9", true},
                             CraftedRow{"version_data_in_other_section", "5.6.7.8", true},
                             // wLength zero stands for the resource's size, and wValueLength then counts for
                             // nothing; a fixed part past wLength or wValueLength is none.
                             CraftedRow{"version_length_zero", "3.1.4.1", true},
                             CraftedRow{"version_length_and_value_length_zero", "3.1.4.2", true},
                             CraftedRow{"version_length_inside_fixed_part", nullptr, false},
                             CraftedRow{"version_value_length_short", nullptr, false}),
                         [](const ::testing::TestParamInfo<CraftedRow>& info) { return std::string(info.param.file); });

// A file the service cannot read counts as one without a version, as malformed bytes do:
// the older installer goes on, and nothing is logged.
TEST(InstallerVersionFromFile, AnOlderInstallerThatCannotBeReadGoesOn) {
  const std::wstring path = CorpusFolder() + L"\\version_named_beside_id1";  // 11.2.202.100
  PlayerVersion installed;
  installed.major = 11;
  installed.minor = 2;
  installed.buildMajor = 202;
  installed.buildMinor = 228;
  struct Row {
    const char* name;
    DWORD access;
    uint64_t extra;  // bytes asked for past the file's end
    bool goesOn;
    std::vector<std::wstring> logged;
  } rows[] = {
      {"readable", GENERIC_READ, 0, false, {L"1202 11.2.202.100 11.2.202.228"}},
      {"opened without read access", GENERIC_WRITE, 0, true, {}},
      // The size said is the file's and more: the reads near its end come back short.
      {"shorter than said", GENERIC_READ, 4096, true, {}},
  };
  for (const Row& row : rows) {
    const ScopedFileHandle file = Open(path, row.access);
    ASSERT_TRUE(file) << row.name;
    LARGE_INTEGER size = {};
    ASSERT_TRUE(GetFileSizeEx(file.Get(), &size)) << row.name;
    LogCapture log;
    EXPECT_EQ(InstallerVersion::MayInstallOverFile(file.Get(), static_cast<uint64_t>(size.QuadPart) + row.extra,
                                                   installed, InstallerVersion::ThisProcessLocale()),
              row.goesOn)
        << row.name;
    EXPECT_EQ(log.Messages(), row.logged) << row.name;
  }
}

TEST(InstallerVersionAgainstWindows, TheThreadsLanguageChoosesAsItDoesForWindows) {
  // German and French resources: the first (German) in an English process; French once
  // the thread's locale is French, for Windows and for us alike.
  const std::wstring path = CorpusFolder() + L"\\version_languages_german_and_french";
  const std::optional<std::string> bytes = test::ReadFileBytes(path);
  ASSERT_TRUE(bytes);
  const LCID saved = GetThreadLocale();
  ASSERT_TRUE(SetThreadLocale(MAKELCID(0x040C, SORT_DEFAULT)));
  const std::optional<PlayerVersion> windows = ReadAsWindows(path);
  const std::optional<PlayerVersion> ours = ReadAsWeDo(*bytes);
  SetThreadLocale(saved);
  EXPECT_EQ(Text(windows), "1.0.1036.0");
  EXPECT_EQ(Text(ours), "1.0.1036.0");
}

}  // namespace
