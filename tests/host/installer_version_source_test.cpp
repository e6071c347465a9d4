// The version reader over sources other than one buffer: the same bytes served through
// windows of any size read the same, a source that cannot read some of its bytes never
// yields a version the bytes do not hold, and a window is read from its source once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/log_capture.h"
#include "common/pe_image.h"
#include "update/installer_version.h"

namespace {

using InstallerVersion::ByteSource;
using InstallerVersion::Found;
using InstallerVersion::MemoryBytes;
using InstallerVersion::Reading;
using InstallerVersion::WindowedBytes;

// The corpus's images by name, and an image made here whose fixed part crosses a
// 512-byte boundary.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Images() {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> images;
  const std::filesystem::path folder = std::filesystem::path(PLUVO_SOURCE_DIR) / "fuzz/corpus/installer_version_fuzz";
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(entry.path().c_str(), "rb")) {
      for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
      std::fclose(file);
    }
    images.emplace_back(entry.path().filename().string(), std::move(bytes));
  }
  std::sort(images.begin(), images.end());
  images.emplace_back("made_here", PeImage::Make(11, 2, 202, 228).bytes);
  return images;
}

std::string Text(const Reading& reading) {
  switch (reading.found) {
    case Found::Version: {
      const std::wstring dotted = reading.version.Dotted();
      return "version " + std::string(dotted.begin(), dotted.end());
    }
    case Found::None:
      return "none";
    case Found::Malformed:
      return "malformed: " + std::string(reading.problem.begin(), reading.problem.end());
  }
  return "?";
}

// Another source with the reads it receives counted, and every read that touches the
// byte at bad failing after filling what it was to read with other bytes, as a read of a
// bad sector may.
class Underlying : public ByteSource {
 public:
  explicit Underlying(const std::vector<uint8_t>& bytes, uint64_t bad = UINT64_MAX)
      : memory_(bytes.data(), bytes.size()), bad_(bad) {}
  uint64_t Size() const override { return memory_.Size(); }
  bool Read(uint64_t offset, void* out, size_t length) const override {
    ++reads;
    if (offset <= bad_ && bad_ - offset < length) {
      std::memset(out, 0xA5, length);
      return false;
    }
    return memory_.Read(offset, out, length);
  }
  mutable int reads = 0;

 private:
  MemoryBytes memory_;
  uint64_t bad_;
};

TEST(InstallerVersionSource, WindowsOfAnySizeReadAsTheBuffer) {
  InstallerVersion::Locale german;
  german.thread = german.user = german.system = 0x0407;
  for (const auto& [name, bytes] : Images()) {
    for (const InstallerVersion::Locale& locale : {InstallerVersion::Locale{}, german}) {
      const std::string expected = Text(InstallerVersion::ReadProductVersion(bytes.data(), bytes.size(), locale));
      for (size_t window : {size_t{1}, size_t{3}, size_t{7}, size_t{61}, size_t{512}, WindowedBytes::kDefaultWindow}) {
        const Underlying source(bytes);
        const WindowedBytes windows(source, window);
        EXPECT_EQ(Text(InstallerVersion::ReadProductVersion(windows, locale)), expected)
            << name << ", windows of " << window;
      }
    }
  }
}

TEST(InstallerVersionSource, AnImageWithinOneWindowIsReadFromItsSourceOnce) {
  for (const auto& [name, bytes] : Images()) {
    ASSERT_LE(bytes.size(), WindowedBytes::kDefaultWindow) << name;
    const Underlying source(bytes);
    const WindowedBytes windows(source);
    InstallerVersion::ReadProductVersion(windows);
    EXPECT_EQ(source.reads, bytes.empty() ? 0 : 1) << name;
  }
}

TEST(InstallerVersionSource, AWindowWhoseReadFailedIsNotKept) {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  const Underlying source(bytes, 40);  // in the second window of 32
  const WindowedBytes windows(source, 32);
  uint8_t read[4] = {};
  ASSERT_TRUE(windows.Read(30, read, 2));
  EXPECT_EQ(read[0], 30);
  EXPECT_FALSE(windows.Read(31, read, 2)) << "the second window holds the bad byte";
  ASSERT_TRUE(windows.Read(28, read, 4));
  EXPECT_EQ(std::vector<uint8_t>(read, read + 4), std::vector<uint8_t>({28, 29, 30, 31}));
  EXPECT_FALSE(windows.Read(98, read, 3)) << "past the end";
  ASSERT_TRUE(windows.Read(97, read, 3)) << "the last window is shorter";
  EXPECT_EQ(std::vector<uint8_t>(read, read + 3), std::vector<uint8_t>({97, 98, 99}));
}

// A read that fails, wherever it falls, ends in no version or in the version the whole
// bytes hold: never in another language's, nor in numbers the read left unset. Directly
// and through windows, which must not keep a window whose read failed.
TEST(InstallerVersionSource, AFailedReadNeverGivesAnotherVersion) {
  InstallerVersion::Locale german;
  german.thread = german.user = german.system = 0x0407;
  for (const auto& [name, bytes] : Images()) {
    for (const InstallerVersion::Locale& locale : {InstallerVersion::Locale{}, german}) {
      const std::string whole = Text(InstallerVersion::ReadProductVersion(bytes.data(), bytes.size(), locale));
      for (uint64_t bad = 0; bad < bytes.size(); ++bad) {
        const Underlying direct(bytes, bad);
        const Underlying windowed(bytes, bad);
        const WindowedBytes windows(windowed, 64);
        for (const ByteSource* source :
             {static_cast<const ByteSource*>(&direct), static_cast<const ByteSource*>(&windows)}) {
          const Reading reading = InstallerVersion::ReadProductVersion(*source, locale);
          if (reading.found == Found::Version) {
            EXPECT_EQ(Text(reading), whole) << name << ", byte " << bad << " unreadable";
          }
        }
      }
    }
  }
}

TEST(InstallerVersionSource, AnOlderInstallerWhoseBytesCannotBeReadGoesOn) {
  PeImage image = PeImage::Make(11, 2, 202, 100);
  PlayerVersion installed;
  installed.major = 11;
  installed.minor = 2;
  installed.buildMajor = 202;
  installed.buildMinor = 228;
  struct Row {
    const char* name;
    uint64_t bad;
    bool goesOn;
  } rows[] = {
      {"every byte read", UINT64_MAX, false},
      {"the headers not read", 0, true},
      {"the fixed part's numbers not read", PeImage::kSectionFile + PeImage::kFixedInfo + 16, true},
  };
  for (const Row& row : rows) {
    const Underlying source(image.bytes, row.bad);
    const WindowedBytes windows(source, 8);
    LogCapture log;
    EXPECT_EQ(InstallerVersion::MayInstallOver(windows, installed), row.goesOn) << row.name;
    EXPECT_EQ(log.Messages().size(), row.goesOn ? 0u : 1u) << row.name;
  }
}

}  // namespace
