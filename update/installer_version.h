#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "config/group_policy.h"
#include "server/player_version.h"

// The product version a Windows program carries in its version resource
// (VS_FIXEDFILEINFO of RT_VERSION), read from the program's bytes without loading it:
// PE headers, the resource section, the version resource, its fixed part. The bytes are
// hostile: every offset and size is checked against the source's size before it is
// followed, a read that fails counts as one that does not fit, the resource tree is
// walked exactly three levels deep, and nothing is ever written.
//
// The service reads the verified installer this way from its staging file before giving
// it its name and refuses one older than the variant's installed player
// (MayInstallOver); the publisher's tool refuses one whose version differs from the
// release's.
namespace InstallerVersion {

// Bytes read at explicit offsets: a program image in memory or in a file.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual uint64_t Size() const = 0;
  // Copies the length bytes at offset into out. False when they do not lie whole within
  // Size() or cannot be read; out then holds anything.
  [[nodiscard]] virtual bool Read(uint64_t offset, void* out, size_t length) const = 0;
};

// Bytes in memory, which must outlive it; null data is an empty source.
class MemoryBytes : public ByteSource {
 public:
  MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  uint64_t Size() const override { return size_; }
  [[nodiscard]] bool Read(uint64_t offset, void* out, size_t length) const override;

 private:
  const uint8_t* data_;
  size_t size_;
};

// Another source read through one window of window bytes at a multiple of window, so
// that the reader's reads of a few bytes next to each other (the key is scanned one
// character at a time) reach the source once per window rather than once each. The
// source must outlive it. A window that cannot be allocated leaves every read to go
// straight to the source. Not for use by two threads at once.
class WindowedBytes : public ByteSource {
 public:
  static constexpr size_t kDefaultWindow = 4096;
  explicit WindowedBytes(const ByteSource& source, size_t window = kDefaultWindow);
  uint64_t Size() const override { return source_.Size(); }
  [[nodiscard]] bool Read(uint64_t offset, void* out, size_t length) const override;

 private:
  const ByteSource& source_;
  const size_t window_;
  std::unique_ptr<uint8_t[]> buffer_;
  mutable uint64_t start_ = 0;  // where the window's bytes lie in the source
  mutable size_t held_ = 0;     // how many it holds; 0 when none (none yet, or a read failed)
};

enum class Found {
  Version,    // a version resource with its fixed part: version holds the product version
  None,       // a program without a version resource, or bytes that are no program
  Malformed,  // a version resource is named, but the tree or the resource is cut short
              // or does not hold a fixed part with its signature
};

struct Reading {
  Found found = Found::None;
  PlayerVersion version;  // text empty; zero unless found is Version
  std::wstring problem;   // what is wrong when found is Malformed
};

// dwProductVersionMS and dwProductVersionLS as the four 16-bit numbers.
PlayerVersion FromFixedInfo(uint32_t productVersionMs, uint32_t productVersionLs);

// The languages of the process that reads (LANGIDs), which choose among the version
// resource's languages as Windows chooses: the neutral language (0), the thread's, the
// user's, the user's language with the neutral sublanguage, the system's and its
// language with the neutral sublanguage, English (United States), and else the first
// the resource holds. The default is a process of an English (United States) system.
struct Locale {
  uint16_t thread = 0x0409;
  uint16_t user = 0x0409;
  uint16_t system = 0x0409;
};

Reading ReadProductVersion(const ByteSource& image, const Locale& locale = {});
Reading ReadProductVersion(const uint8_t* bytes, size_t size, const Locale& locale = {});

// Logged when an installer older than the installed player is refused, followed by the
// installer's product version and the installed version, dotted ("1202 11.2.202.100
// 11.2.202.228"); the variant's failure code follows with kErrorOlderThanInstalled.
inline constexpr int kLogOlderThanInstalled = 1202;  // error + two versions
// ERROR_PRODUCT_VERSION: "Another version of this product is already installed."
inline constexpr uint32_t kErrorOlderThanInstalled = 1638;

// Whether an installer of these bytes may go on over the installed version: true for
// the same or a newer product version, for an installer without a version resource or
// with one that cannot be read (malformed, or a read of the source that failed), and
// whenever nothing is installed (the zero version). False when its product version is
// older; the refusal is then logged (kLogOlderThanInstalled with both versions).
[[nodiscard]] bool MayInstallOver(const ByteSource& installer, const PlayerVersion& installed,
                                  const Locale& locale = {});
[[nodiscard]] bool MayInstallOver(const uint8_t* installer, size_t size, const PlayerVersion& installed,
                                  const Locale& locale = {});

// Logged when the installer of a rollback by Group Policy does not carry a product
// version under the target prefix, followed by what it carries ("none" without a
// readable version) and the prefix ("1204 12.0.0.1 11.2"); the variant's failure code
// follows with kErrorOlderThanInstalled.
inline constexpr int kLogNotUnderTarget = 1204;  // error + the installer's version and the prefix

// Whether an installer of these bytes may roll the installed player back to target: only
// when its product version is read and lies under the prefix. An installer without a
// readable version cannot show it is the target and is refused, as is one of another
// version (logged as kLogNotUnderTarget).
[[nodiscard]] bool MayRollBackTo(const ByteSource& installer, const VersionPrefix& target, const Locale& locale = {});

}  // namespace InstallerVersion
