#include "host/support/temp_path.h"
#include "config/admin_config.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

// Plain pairs can be compared with brace lists and printed by the test library. Order and repeats
// are kept, so a comparison also checks both.
Entries EntriesOf(const std::vector<AdminConfigEntry>& entries) {
  Entries pairs;
  for (const AdminConfigEntry& e : entries) pairs.emplace_back(e.key, e.value);
  return pairs;
}

Entries Parse(const std::string& bytes) { return EntriesOf(ParseAdminConfigText(bytes.data(), bytes.size()).entries); }

TEST(ParseAdminConfigText, Lines) {
  struct Row {
    const char* name;
    std::string bytes;
    Entries entries;
  } rows[] = {
      {"blanks around key and value", "SilentAutoUpdateEnable = 1 \n", {{"SilentAutoUpdateEnable", "1"}}},
      {"split at the first equals sign", "a=b=c\n", {{"a", "b=c"}}},
      {"empty value, empty key, blanks only, no equals",
       "key=\n=value\n \t= \t\nno equals here\nok=1\n",
       {{"ok", "1"}}},
      {"LF", "a=1\nb=2\nc=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"CR LF", "a=1\r\nb=2\r\nc=3\r\n", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"lone CR keeps the next line whole", "a=1\rb=2\rc=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"CR CR LF", "a=1\r\r\nb=2", {{"a", "1"}, {"b", "2"}}},
      {"UTF-8 mark skipped",
       "\xEF\xBB\xBF"
       "a=1\n",
       {{"a", "1"}}},
      {"UTF-8 mark alone on the first line", "\xEF\xBB\xBFx\na=1", {{"a", "1"}}},
      {"non-ASCII bytes are text, not blanks",
       "k=caf\xC3\xA9\n\xC3\xA9t\xC3\xA9=\xE2\x80\x83x\xE2\x80\x83\n",
       {{"k", "caf\xC3\xA9"}, {"\xC3\xA9t\xC3\xA9", "\xE2\x80\x83x\xE2\x80\x83"}}},
      {"control bytes are blanks",
       "\x01\x1F"
       "a\x7F=\x0B"
       "b\x1F\x20\n",
       {{"a\x7F", "b"}}},
      {"NUL ends the usable part of a line", std::string("a=1\0junk\nb\0=2\nc=3", 17), {{"a", "1"}, {"c", "3"}}},
      {"exact duplicates dropped, same key kept", "x=1\nx=2\nx=1\nx = 1\n", {{"x", "1"}, {"x", "2"}}},
      {"a hash is part of the key", "#AutoUpdateDisable=1\n", {{"#AutoUpdateDisable", "1"}}},
      {"exactly four bytes", "a=bc", {{"a", "bc"}}},
      {"empty lines and blank lines", "\n\n  \r\n\ta=1\t\n\n", {{"a", "1"}}},
      {"only lines without an entry", "# managed centrally\r\n\r\n  \r\nkey=\r\n", {}},
      {"NUL beside an entry", std::string("\0\0\0\0\na=1", 8), {{"a", "1"}}},
  };
  for (const Row& r : rows) {
    const AdminConfigText text = ParseAdminConfigText(r.bytes.data(), r.bytes.size());
    EXPECT_EQ(EntriesOf(text.entries), r.entries) << r.name;
    EXPECT_TRUE(text.readable) << r.name;
  }
}

TEST(ParseAdminConfigText, UnreadableContentYieldsNothingAndIsMarked) {
  struct Row {
    const char* name;
    std::string bytes;
  } rows[] = {
      {"16-bit mark FF FE", std::string("\xFF\xFE"
                                        "a\0=\0"
                                        "1\0",
                                        8)},
      {"16-bit mark FE FF", std::string("\xFE\xFF\0a\0=\0"
                                        "1",
                                        8)},
      {"16-bit mark then 8-bit text",
       "\xFF\xFE"
       "a=1\n"},
      {"three bytes", "a=b"},
      {"one byte", "a"},
      {"UTF-16LE without a mark", std::string("S\0=\0"
                                              "1\0\r\0\n\0"
                                              "k\0=\0"
                                              "v\0",
                                              16)},
      {"UTF-16BE without a mark", std::string("\0S\0=\0"
                                              "1\0\r\0\n\0k\0=\0v",
                                              16)},
      {"UTF-8 mark then UTF-16LE", std::string("\xEF\xBB\xBF"
                                               "a\0=\0"
                                               "1\0",
                                               9)},
      {"NUL bytes alone", std::string(16, '\0')},
  };
  for (const Row& r : rows) {
    const AdminConfigText text = ParseAdminConfigText(r.bytes.data(), r.bytes.size());
    EXPECT_TRUE(text.entries.empty()) << r.name;
    EXPECT_FALSE(text.readable) << r.name;
  }
  EXPECT_TRUE(ParseAdminConfigText("", 0).readable) << "an empty file holds nothing to lose";
}

TEST(ParseAdminConfigText, HostileInputLosesNoEntry) {
  // One value of 1 MiB (1 << 20 bytes) between two short lines: it must arrive whole and the line
  // after it must still be found.
  std::string longValue(1 << 20, 'v');
  std::string bytes = "a=1\nlong=" + longValue + "\nb=2\n";
  EXPECT_EQ(Parse(bytes), (Entries{{"a", "1"}, {"long", longValue}, {"b", "2"}}));

  std::string many;
  // The 5000 lines hold only seven different pairs, k=0 to k=6, so dropping repeats leaves those
  // seven in order of first appearance. The final line has no line break and must still count.
  for (int i = 0; i < 5000; ++i) many += "k=" + std::to_string(i % 7) + "\n";
  many += "last=1";
  Entries expected;
  for (int i = 0; i < 7; ++i) expected.emplace_back("k", std::to_string(i));
  expected.emplace_back("last", "1");
  EXPECT_EQ(Parse(many), expected);

  std::string binary;
  // Since 37 is odd, each run of 256 steps produces every byte value once, starting 11, 48, 85.
  // The 4096 bytes are 16 such rounds and the same in each run.
  for (int i = 0; i < 4096; ++i) binary.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  const AdminConfigText text = ParseAdminConfigText(binary.data(), binary.size());
  // No particular entries are expected from such bytes, only that whatever comes out has both a
  // key and a value.
  for (const AdminConfigEntry& e : text.entries) {
    EXPECT_FALSE(e.key.empty());
    EXPECT_FALSE(e.value.empty());
  }
}

TEST(ParseConfigBool, TruthRule) {
  struct Row {
    const char* value;
    bool truth;
  } rows[] = {
      {"1", true},
      {"TRUE", true},
      {"Yes", true},
      {"y", true},
      {"Y", true},
      {"t", true},
      {"2", true},
      {"-1", true},
      {"007", true},
      {"5 minutes", true},
      {"+3", true},
      {" 4", true},
      {"99999999999999999999", true},
      {"0", false},
      {"00", false},
      {"", false},
      {"false", false},
      {"no", false},
      {"on", false},
      {"0x1", false},
      {"yes please", false},
      {"-0", false},
      {"tru", false},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseConfigBool(r.value), r.truth) << '"' << r.value << '"';
}

class AdminConfigFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = UniqueTempPath(std::string("admin_config_test_") +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run may have left under the same name; stray files would upset
    // the folder listings.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "pps.cfg").string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(AdminConfigFile, FirstEntryOfAKeyIsReadAndChangedOthersWrittenBack) {
  Write(
      "\xEF\xBB\xBF"
      "x=1\nheading without equals\n other = caf\xC3\xA9 \nx=2\nx=1\n");
  AdminConfig config(path_, RealFileApi());
  EXPECT_EQ(config.GetValue("x"), "1");
  EXPECT_EQ(config.GetValue("X"), "") << "keys are case-sensitive";
  EXPECT_EQ(config.GetValue("missing"), "");
  config.SetValue("x", "3");
  config.SetValue("new", "yes");
  ASSERT_TRUE(config.Save(RealFileApi()));
  EXPECT_EQ(Read(), "x=3\r\nother=caf\xC3\xA9\r\nx=2\r\nnew=yes\r\n");
}

// A key that itself begins with the bytes of a mark survives the rewrite: the saved
// file carries a UTF-8 mark in front of it, and only then.
TEST_F(AdminConfigFile, KeyBeginningWithMarkBytesSurvivesASave) {
  const std::string keys[] = {
      "\xEF\xBB\xBF"
      "a",
      "\xFF\xFE"
      "a",
      "\xFE\xFF"
      "a"};
  for (const std::string& key : keys) {
    Write("\xEF\xBB\xBF" + key + "=1\n");
    ASSERT_TRUE(AdminConfig(path_, RealFileApi()).Save(RealFileApi()));
    EXPECT_EQ(Read(), "\xEF\xBB\xBF" + key + "=1\r\n");
    EXPECT_EQ(AdminConfig(path_, RealFileApi()).GetValue(key), "1");
  }
}

// A missing file is treated as empty rather than unreadable, otherwise the first save could not
// create it.
TEST_F(AdminConfigFile, MissingFileReadsEmptyAndSaveCreatesIt) {
  AdminConfig config(path_, RealFileApi());
  EXPECT_TRUE(config.Entries().empty());
  config.SetValue("a", "1");
  ASSERT_TRUE(config.Save(RealFileApi()));
  EXPECT_EQ(Read(), "a=1\r\n");
}

TEST_F(AdminConfigFile, SaveNeverCreatesTheFolderNorWritesAnEmptyPath) {
  AdminConfig missingFolder((dir_ / "absent" / "pps.cfg").string(), RealFileApi());
  missingFolder.SetValue("a", "1");
  EXPECT_FALSE(missingFolder.Save(RealFileApi()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "absent"));

  AdminConfig noPath("", RealFileApi());
  noPath.SetValue("a", "1");
  EXPECT_FALSE(noPath.Save(RealFileApi()));
}

TEST_F(AdminConfigFile, UnreadableFileIsNotOverwritten) {
  const std::string contents[] = {std::string("\xFF\xFE"
                                              "a\0=\0"
                                              "1\0",
                                              8),
                                  "a=b",
                                  std::string("a\0=\0"
                                              "1\0\r\0\n\0",
                                              10)};
  for (const std::string& content : contents) {
    Write(content);
    AdminConfig config(path_, RealFileApi());
    config.SetValue("SilentAutoUpdateEnable", "1");
    EXPECT_FALSE(config.Save(RealFileApi()));
    EXPECT_EQ(Read(), content);
  }
}

// The counterpart of the refusal above: nothing here is an entry, so the save goes ahead. Comment
// lines are not kept, since only entries are written back.
TEST_F(AdminConfigFile, FileWithoutEntriesIsWritten) {
  for (const char* content : {"", "# comment only\r\n\r\n"}) {
    Write(content);
    AdminConfig config(path_, RealFileApi());
    config.SetValue("a", "1");
    EXPECT_TRUE(config.Save(RealFileApi())) << content;
    EXPECT_EQ(Read(), "a=1\r\n");
  }
}

// Stand-ins for a full disk or a file held by another program: the named step reports
// failure after the real call, so the file handle is still released.
enum class Fault { ShortWrite, Flush, Close, Replace, TakePermissions };
class FaultyFiles : public FileApi {
 public:
  explicit FaultyFiles(Fault fault) : fault_(fault) {}
  // Writes half the items and returns that smaller count, for example 10 of 21, so a partial
  // replacement exists that the save has to clean up. For a single item, half would be zero, so
  // nothing is written.
  size_t Write(const void* data, size_t size, size_t count, std::FILE* file) const override {
    if (fault_ != Fault::ShortWrite) return FileApi::Write(data, size, count, file);
    return count > 1 ? FileApi::Write(data, size, count / 2, file) : 0;
  }
  // The handle is really closed before EOF is reported, so the caller must not close it again.
  int Close(std::FILE* file) const override {
    const int result = FileApi::Close(file);
    return fault_ == Fault::Close ? EOF : result;
  }
  bool FlushToDisk(std::FILE* file) const override {
    if (fault_ != Fault::Flush) return FileApi::FlushToDisk(file);
    // Passes the buffered bytes on first, so the replacement has its content when the failure is
    // reported.
    std::fflush(file);
    return false;
  }
  // With this fault the real call is skipped, so the target stays as it was.
  bool Replace(const char* replacement, const char* target) const override {
    return fault_ != Fault::Replace && FileApi::Replace(replacement, target);
  }
  bool TakePermissions(std::FILE* file, const char* source) const override {
    return fault_ != Fault::TakePermissions && FileApi::TakePermissions(file, source);
  }

 private:
  Fault fault_;
};

// File names only, without subfolders' content. The order is unspecified, so a listing of several
// files has to be compared as a set.
std::vector<std::string> FolderContent(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  return names;
}

TEST_F(AdminConfigFile, FailedSaveLeavesTheOldFileAndNothingBeside) {
  const struct Row {
    const char* name;
    FaultyFiles api;
  } rows[] = {{"short write", FaultyFiles(Fault::ShortWrite)},
              {"flush fails", FaultyFiles(Fault::Flush)},
              {"close fails", FaultyFiles(Fault::Close)},
              {"replacement fails", FaultyFiles(Fault::Replace)},
              {"the old file's permissions cannot be taken", FaultyFiles(Fault::TakePermissions)}};
  // The blanks in "keep = this" are deliberate: a rewrite would give "keep=this", so the
  // comparison notices even a rewrite with unchanged entries.
  const std::string old = "a=1\r\nkeep = this\r\n";
  for (const Row& r : rows) {
    Write(old);
    AdminConfig config(path_, RealFileApi());
    config.SetValue("b", "2");
    EXPECT_FALSE(config.Save(r.api)) << r.name;
    EXPECT_EQ(Read(), old) << r.name;
    EXPECT_EQ(FolderContent(dir_), std::vector<std::string>{"pps.cfg"}) << r.name;
  }
  // The same change with the real calls succeeds, which shows that the failures above came from
  // the injected faults.
  AdminConfig config(path_, RealFileApi());
  config.SetValue("b", "2");
  EXPECT_TRUE(config.Save(RealFileApi()));
  EXPECT_EQ(Read(), "a=1\r\nkeep=this\r\nb=2\r\n");
  EXPECT_EQ(FolderContent(dir_), std::vector<std::string>{"pps.cfg"});
}

// The real file calls as process 0x00ab12cd; with endedOthers, of the other processes
// only 0x00001111 runs.
class FixedProcess : public FileApi {
 public:
  explicit FixedProcess(bool endedOthers = false) : endedOthers_(endedOthers) {}
  uint32_t ProcessNumber() const override { return 0x00ab12cd; }
  // With endedOthers set, this process's own number is reported as not running too. A save
  // therefore has to spare its own number by comparing it, not by asking here.
  bool ProcessRunning(uint32_t process) const override {
    return endedOthers_ ? process == 0x00001111 : FileApi::ProcessRunning(process);
  }

 private:
  bool endedOthers_;
};

TEST_F(AdminConfigFile, ReplacementNamesLeftByADeadSaveAreStepped) {
  EXPECT_EQ(AdminConfigReplacementName(path_, 0x00ab12cd, 3), path_ + ".00ab12cd-3.tmp");
  const FixedProcess api;
  // What a save of an earlier process with the same number left: it is not touched.
  for (unsigned attempt : {0u, 1u}) {
    std::ofstream(AdminConfigReplacementName(path_, 0x00ab12cd, attempt), std::ios::binary) << "left";
  }
  AdminConfig config(path_, RealFileApi());
  config.SetValue("a", "1");
  ASSERT_TRUE(config.Save(api));
  EXPECT_EQ(Read(), "a=1\r\n");
  // Attempts 0 and 1 are taken, so the save uses a later name, which becomes the file when it
  // replaces it. That leaves pps.cfg and the two old leftovers.
  EXPECT_EQ(FolderContent(dir_).size(), 3u);
  // A folder full of taken names: the save gives up and the file is unchanged.
  for (unsigned attempt = 0; attempt < 16; ++attempt) {
    // The 16 must match kAdminConfigReplacementAttempts: with a higher limit a name would remain
    // free and the save below would succeed.
    std::ofstream(AdminConfigReplacementName(path_, 0x00ab12cd, attempt), std::ios::binary) << "left";
  }
  config.SetValue("a", "2");
  EXPECT_FALSE(config.Save(api));
  EXPECT_EQ(Read(), "a=1\r\n");
}

TEST_F(AdminConfigFile, MissingFolderIsNotCreated) {
  AdminConfig config((dir_ / "missing" / "pps.cfg").string(), RealFileApi());
  config.SetValue("a", "1");
  EXPECT_FALSE(config.Save(RealFileApi()));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST(AdminConfigReplacementName, ParsesExactlyWhatASaveWrites) {
  struct Row {
    const char* name;
    bool ours;
    uint32_t process;
  } rows[] = {
      {"pps.cfg.00ab12cd-0.tmp", true, 0x00ab12cd},
      {"pps.cfg.ffffffff-15.tmp", true, 0xffffffff},
      {"pps.cfg.00000000-9.tmp", true, 0},
      {"pps.cfg.00ab12cd-16.tmp", false, 0},  // past the attempts
      {"pps.cfg.00ab12cd-01.tmp", false, 0},  // not how an attempt is written
      {"pps.cfg.00ab12cd--1.tmp", false, 0},
      {"pps.cfg.00ab12cd-.tmp", false, 0},
      {"pps.cfg.00AB12CD-0.tmp", false, 0},   // upper case
      {"pps.cfg.0ab12cd-0.tmp", false, 0},    // seven digits
      {"pps.cfg.000ab12cd-0.tmp", false, 0},  // nine
      {"pps.cfg.00ab12cg-0.tmp", false, 0},
      {"pps.cfg.00ab12cd-0.tmp.old", false, 0},
      {"pps.cfg.00ab12cd-0.TMP", false, 0},
      {"PPS.CFG.00ab12cd-0.tmp", false, 0},
      {"other.cfg.00ab12cd-0.tmp", false, 0},
      {"xpps.cfg.00ab12cd-0.tmp", false, 0},
      {"pps.cfg", false, 0},
      {"", false, 0},
  };
  for (const Row& r : rows) {
    uint32_t process = 0x5a5a5a5a;
    EXPECT_EQ(ParseAdminConfigReplacementName(r.name, "pps.cfg", process), r.ours) << r.name;
    if (r.ours) {
      EXPECT_EQ(process, r.process) << r.name;
    }
  }
  for (unsigned attempt = 0; attempt < kAdminConfigReplacementAttempts; ++attempt) {
    const std::string name = AdminConfigReplacementName("pps.cfg", 0x1234abcd, attempt);
    uint32_t process = 0;
    EXPECT_TRUE(ParseAdminConfigReplacementName(name, "pps.cfg", process)) << name;
    EXPECT_EQ(process, 0x1234abcdu);
  }
}

// What the next save clears: replacements of ended processes, and nothing else beside the
// file, also what only looks like one (another name, a symbolic link, a hard link, a
// folder). This uses the real native listing and removal.
TEST_F(AdminConfigFile, ASaveRemovesWhatSavesOfEndedProcessesLeft) {
  const auto make = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ / name, std::ios::binary) << bytes;
  };
  // Placed beside the test folder, so the listing does not show it and TearDown does not delete
  // it.
  const std::filesystem::path victim = dir_.parent_path() / (dir_.filename().string() + ".victim");
  std::ofstream(victim, std::ios::binary) << "victim";
  make("pps.cfg.0000dead-0.tmp", "left by an ended save");
  make("pps.cfg.0000beef-15.tmp", "left by another");
  make("pps.cfg.00001111-0.tmp", "a running save's");
  // Kept although ProcessRunning answers false for it, because the number is the saving process's
  // own.
  make("pps.cfg.00ab12cd-1.tmp", "this process's number, from an earlier process");
  make("pps.cfg.0000DEAD-0.tmp", "not a name a save gives");
  make("other.cfg.0000dead-0.tmp", "another file's");
  // These three names are well formed and their process has ended, so only the kind of file can
  // save them. The hard link looks like a regular file and is told apart by its link count of two.
  std::filesystem::create_symlink(victim, dir_ / "pps.cfg.0000dead-1.tmp");
  std::filesystem::create_hard_link(victim, dir_ / "pps.cfg.0000dead-2.tmp");
  std::filesystem::create_directory(dir_ / "pps.cfg.0000dead-3.tmp");
  // Processes 0x0000dead and 0x0000beef have ended, 0x00001111 runs, and this save is
  // 0x00ab12cd's.
  const FixedProcess api(true);
  AdminConfig config(path_, RealFileApi());
  config.SetValue("a", "1");
  ASSERT_TRUE(config.Save(api));
  const std::vector<std::string> left = FolderContent(dir_);
  // Nine items were made and two removed, the 0000dead-0 and 0000beef-15 files; with the new
  // pps.cfg that makes eight.
  EXPECT_EQ(std::set<std::string>(left.begin(), left.end()),
            (std::set<std::string>{"pps.cfg", "pps.cfg.00001111-0.tmp", "pps.cfg.00ab12cd-1.tmp",
                                   "pps.cfg.0000DEAD-0.tmp", "other.cfg.0000dead-0.tmp", "pps.cfg.0000dead-1.tmp",
                                   "pps.cfg.0000dead-2.tmp", "pps.cfg.0000dead-3.tmp"}));
  // Checks that nothing was written or emptied through either link.
  std::ifstream in(victim, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "victim");
  std::filesystem::remove(victim);
}

// Natively the permissions are the mode bits; a new file would get 0644 here.
TEST_F(AdminConfigFile, TheReplacementKeepsTheOldFilesPermissions) {
  Write("a=1\r\n");
  // 0640 differs from the default for a new file, so a replacement that did not take over the mode
  // would show.
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  AdminConfig config(path_, RealFileApi());
  config.SetValue("a", "2");
  ASSERT_TRUE(config.Save(RealFileApi()));
  EXPECT_EQ(Read(), "a=2\r\n");
  struct stat status;
  ASSERT_EQ(::stat(path_.c_str(), &status), 0);
  // The mask drops the file type bits: a regular file's 0100640 becomes 0640.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

}  // namespace
