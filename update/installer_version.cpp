#include "update/installer_version.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "log/install_log.h"

namespace InstallerVersion {

bool MemoryBytes::Read(uint64_t offset, void* out, size_t length) const {
  if (offset > size_ || length > size_ - offset) return false;
  if (length > 0) std::memcpy(out, data_ + offset, length);
  return true;
}

WindowedBytes::WindowedBytes(const ByteSource& source, size_t window)
    : source_(source), window_(window > 0 ? window : 1), buffer_(new (std::nothrow) uint8_t[window_]) {}

bool WindowedBytes::Read(uint64_t offset, void* out, size_t length) const {
  const uint64_t size = source_.Size();
  if (offset > size || length > size - offset) return false;
  if (!buffer_) return source_.Read(offset, out, length);
  uint8_t* to = static_cast<uint8_t*>(out);
  while (length > 0) {
    const uint64_t start = offset - offset % window_;
    if (held_ == 0 || start != start_) {
      const uint64_t rest = size - start;
      const size_t wanted = rest < window_ ? static_cast<size_t>(rest) : window_;
      held_ = 0;  // a failed read leaves no window behind
      if (!source_.Read(start, buffer_.get(), wanted)) return false;
      start_ = start;
      held_ = wanted;
    }
    const size_t at = static_cast<size_t>(offset - start_);
    const size_t take = length < held_ - at ? length : held_ - at;
    std::memcpy(to, buffer_.get() + at, take);
    to += take;
    offset += take;
    length -= take;
  }
  return true;
}

namespace {

constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kVersionInfoId = 1;  // VS_VERSION_INFO
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kCoffHeaderSize = 20;
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;

// A part of a source whose every read is checked: an offset or length that does not
// fit, or a read of the source that fails, makes the read fail, never wrap.
class Bytes {
 public:
  explicit Bytes(const ByteSource& source) : source_(source), base_(0), size_(source.Size()) {}
  uint64_t Size() const { return size_; }
  bool Has(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  bool U8(uint64_t offset, uint16_t& value) const {
    uint8_t byte[1];
    if (!Get(offset, byte)) return false;
    value = byte[0];
    return true;
  }
  bool U16(uint64_t offset, uint16_t& value) const {
    uint8_t bytes[2];
    if (!Get(offset, bytes)) return false;
    value = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    return true;
  }
  bool U32(uint64_t offset, uint32_t& value) const {
    uint8_t bytes[4];
    if (!Get(offset, bytes)) return false;
    value = static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
            (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
    return true;
  }
  // The part [offset, offset + length), or an empty view when it does not fit.
  Bytes Part(uint64_t offset, uint64_t length, bool& fits) const {
    fits = Has(offset, length);
    return fits ? Bytes(source_, base_ + offset, length) : Bytes(source_, base_, 0);
  }

 private:
  Bytes(const ByteSource& source, uint64_t base, uint64_t size) : source_(source), base_(base), size_(size) {}
  template <size_t N>
  bool Get(uint64_t offset, uint8_t (&bytes)[N]) const {
    return Has(offset, N) && source_.Read(base_ + offset, bytes, N);
  }

  const ByteSource& source_;
  uint64_t base_;  // where the part starts in the source
  uint64_t size_;
};

Reading Malformed(const wchar_t* problem) {
  Reading reading;
  reading.found = Found::Malformed;
  reading.problem = problem;
  return reading;
}

// The headers of a program image as far as the resources need them: the resource
// directory's address (an RVA) and the section table, through which every address is
// found in the file.
struct Headers {
  uint32_t resourceRva = 0;
  uint64_t sections = 0;  // file offset of the section table
  uint16_t sectionCount = 0;
};

// False when the bytes are no PE image or name no resources.
bool ReadHeaders(const Bytes& image, Headers& headers) {
  uint16_t mz = 0;
  if (!image.U16(0, mz) || mz != 0x5A4D) return false;  // "MZ"
  uint32_t peOffset = 0, signature = 0;
  if (!image.U32(0x3C, peOffset) || !image.U32(peOffset, signature) || signature != kPeSignature) return false;
  const uint64_t coff = static_cast<uint64_t>(peOffset) + 4;
  uint16_t optionalSize = 0, magic = 0;
  if (!image.U16(coff + 2, headers.sectionCount) || !image.U16(coff + 16, optionalSize)) return false;
  const uint64_t optional = coff + kCoffHeaderSize;
  if (!image.U16(optional, magic)) return false;
  uint64_t countOffset = 0;
  if (magic == kMagicPe32) {
    countOffset = 92;
  } else if (magic == kMagicPe32Plus) {
    countOffset = 108;
  } else {
    return false;
  }
  // The resource directory's entry is read where it lies whatever NumberOfRvaAndSizes
  // and SizeOfOptionalHeader say, as Windows (Wine 8) reads it: a version that the
  // system shows is never missed for a count that is too small.
  const uint64_t directoryOffset = countOffset + 4 + kResourceDirectoryIndex * 8;
  uint32_t size = 0;
  if (!image.U32(optional + directoryOffset, headers.resourceRva) || !image.U32(optional + directoryOffset + 4, size)) {
    return false;
  }
  headers.sections = optional + optionalSize;
  return headers.resourceRva != 0 && size != 0;  // else no resources at all
}

// Where the address rva lies in the file, as a program opened as data is read: in the
// section whose raw data holds it, at the same distance from the section's start. False
// when no section's raw data holds it, or when that section's raw data does not lie
// whole in the file (Windows reads nothing of such a section).
bool FileOffsetOf(const Bytes& image, const Headers& headers, uint32_t rva, uint64_t& offset) {
  for (uint16_t i = 0; i < headers.sectionCount; ++i) {
    const uint64_t header = headers.sections + static_cast<uint64_t>(i) * kSectionHeaderSize;
    uint32_t virtualAddress = 0, rawSize = 0, rawOffset = 0;
    if (!image.U32(header + 12, virtualAddress) || !image.U32(header + 16, rawSize) ||
        !image.U32(header + 20, rawOffset)) {
      return false;
    }
    if (rva < virtualAddress || rva - virtualAddress >= rawSize) continue;
    if (!image.Has(rawOffset, rawSize)) return false;
    offset = static_cast<uint64_t>(rawOffset) + (rva - virtualAddress);
    return true;
  }
  return false;
}

// A resource directory: its entries' count and where they start, in the file.
struct Directory {
  uint64_t entries = 0;
  uint16_t namedCount = 0;
  uint16_t idCount = 0;
};

bool ReadDirectory(const Bytes& image, uint64_t offset, Directory& directory) {
  if (offset > UINT64_MAX - 16) return false;
  if (!image.U16(offset + 12, directory.namedCount) || !image.U16(offset + 14, directory.idCount)) return false;
  directory.entries = offset + 16;
  return image.Has(directory.entries, (static_cast<uint64_t>(directory.namedCount) + directory.idCount) * 8);
}

enum class Lookup { Found, Absent, Unreadable };

// The entry whose id is id among the directory's id entries, looked for the way the
// system looks: by halving, as in a list sorted by id (so that an unsorted one finds what
// the system finds). Its OffsetToData.
Lookup FindId(const Bytes& image, const Directory& directory, uint32_t id, uint32_t& target) {
  int low = 0, high = static_cast<int>(directory.idCount) - 1;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const uint64_t entry = directory.entries + (static_cast<uint64_t>(directory.namedCount) + middle) * 8;
    uint32_t name = 0;
    if (!image.U32(entry, name)) return Lookup::Unreadable;
    if (name == id) return image.U32(entry + 4, target) ? Lookup::Found : Lookup::Unreadable;
    if (name > id) {
      high = middle - 1;
    } else {
      low = middle + 1;
    }
  }
  return Lookup::Absent;
}

// The language entry Windows takes: the first of the locale's languages (in the order
// Locale describes) that the directory holds, else its first entry, which is taken as
// Windows takes it even when the directory counts none. An entry that cannot be read
// ends the search: a language after it would be one Windows does not take.
Lookup FindLanguage(const Bytes& image, const Directory& directory, const Locale& locale, uint32_t& target) {
  const auto neutral = [](uint16_t language) { return static_cast<uint16_t>(language & 0x3FF); };
  const uint16_t order[] = {
      0, locale.thread, locale.user, neutral(locale.user), locale.system, neutral(locale.system), 0x0409};
  for (uint16_t language : order) {
    const Lookup found = FindId(image, directory, language, target);
    if (found != Lookup::Absent) return found;
  }
  return image.U32(directory.entries + 4, target) ? Lookup::Found : Lookup::Absent;
}

// The directory a directory entry leads to, in the file (offsets are from the resource
// directory's own start).
bool Subdirectory(const Bytes& image, uint64_t root, uint32_t target, Directory& directory) {
  if (!(target & kSubdirectoryFlag)) return false;
  return ReadDirectory(image, root + (target & ~kSubdirectoryFlag), directory);
}

}  // namespace

// Each word holds two numbers, the higher one in its upper half: 0x000B0002 and 0x00CA00E4 give
// 11.2.202.228.
PlayerVersion FromFixedInfo(uint32_t productVersionMs, uint32_t productVersionLs) {
  PlayerVersion version;
  version.major = productVersionMs >> 16;
  version.minor = productVersionMs & 0xFFFF;
  version.buildMajor = productVersionLs >> 16;
  version.buildMinor = productVersionLs & 0xFFFF;
  return version;
}

Reading ReadProductVersion(const ByteSource& source, const Locale& locale) {
  const Bytes image(source);
  Headers headers;
  if (!ReadHeaders(image, headers)) return Reading();
  uint64_t root = 0;
  if (!FileOffsetOf(image, headers, headers.resourceRva, root)) {
    return Malformed(L"the resource directory lies outside the file's sections");
  }

  // Type RT_VERSION, name VS_VERSION_INFO (id 1: what GetFileVersionInfoW asks for, never
  // a named resource or another id), the language as Windows chooses it.
  Directory types, names, languages;
  if (!ReadDirectory(image, root, types)) return Malformed(L"the resource directory is cut short");
  uint32_t target = 0;
  Lookup found = FindId(image, types, kRtVersion, target);
  if (found == Lookup::Unreadable) return Malformed(L"the resource directory cannot be read");
  if (found == Lookup::Absent) return Reading();
  if (!Subdirectory(image, root, target, names))
    return Malformed(L"the version resource's directory is cut short or missing");
  found = FindId(image, names, kVersionInfoId, target);
  if (found == Lookup::Unreadable) return Malformed(L"the version resource's directory cannot be read");
  if (found == Lookup::Absent) return Reading();
  if (!Subdirectory(image, root, target, languages))
    return Malformed(L"the version resource's directory is cut short or missing");
  found = FindLanguage(image, languages, locale, target);
  if (found == Lookup::Unreadable) return Malformed(L"the version resource's languages cannot be read");
  if (found == Lookup::Absent) return Malformed(L"the version resource has no language");
  if (target & kSubdirectoryFlag) return Malformed(L"the version resource nests too deep");
  uint32_t dataRva = 0, dataSize = 0;
  const uint64_t dataEntry = root + target;
  if (!image.U32(dataEntry, dataRva) || !image.U32(dataEntry + 4, dataSize)) {
    return Malformed(L"the version resource's data entry is cut short");
  }
  // The data may lie in any section, the resource section or another.
  uint64_t dataOffset = 0;
  bool fits = false;
  if (!FileOffsetOf(image, headers, dataRva, dataOffset))
    return Malformed(L"the version resource lies outside the file's sections");
  const Bytes resource = image.Part(dataOffset, dataSize, fits);
  if (!fits) return Malformed(L"the version resource lies outside the file");

  // VS_VERSIONINFO: wLength, wValueLength, wType, its key ("VS_VERSION_INFO") and its
  // zero, padding to a 4-byte boundary, then VS_FIXEDFILEINFO. Windows finds the fixed
  // part after the key whatever the key says; it must lie within wLength (beyond it
  // Windows reads bytes of its own, not the file's). A printable first byte where wType
  // lies makes Windows read the 16-bit form instead: wLength, wValueLength, then at once
  // the key in single bytes.
  uint16_t length = 0, valueLength = 0;
  if (!resource.U16(0, length) || !resource.U16(2, valueLength)) return Malformed(L"the version resource is cut short");
  // A wLength of zero: Windows takes the resource's size instead, and reads the fixed
  // part whatever wValueLength says (measured with Wine 8).
  const uint64_t declared = length != 0 ? length : resource.Size();
  if (length == 0) valueLength = kFixedInfoSize;
  uint16_t type = 0;
  if (!resource.U16(4, type)) return Malformed(L"the version resource is cut short");
  const bool sixteenBit = (type & 0xFF) >= 0x20;
  const uint64_t unit = sixteenBit ? 1 : 2;
  uint64_t key = sixteenBit ? 4 : 6;
  for (uint16_t character = 1; character != 0; key += unit) {
    const bool read = sixteenBit ? resource.U8(key, character) : resource.U16(key, character);
    if (!read) return Malformed(L"the version resource's key is cut short");
  }
  const uint64_t fixed = (key + 3) & ~static_cast<uint64_t>(3);
  if (valueLength < kFixedInfoSize || declared < fixed + kFixedInfoSize || !resource.Has(fixed, kFixedInfoSize)) {
    return Malformed(L"the version resource holds no fixed part");
  }
  uint32_t signature = 0, ms = 0, ls = 0;
  if (!resource.U32(fixed, signature) || !resource.U32(fixed + 16, ms) || !resource.U32(fixed + 20, ls)) {
    return Malformed(L"the version resource's fixed part cannot be read");
  }
  if (signature != kFixedInfoSignature) return Malformed(L"the fixed part's signature is wrong");
  Reading reading;
  reading.found = Found::Version;
  reading.version = FromFixedInfo(ms, ls);
  return reading;
}

Reading ReadProductVersion(const uint8_t* bytes, size_t size, const Locale& locale) {
  return ReadProductVersion(MemoryBytes(bytes, size), locale);
}

bool MayInstallOver(const ByteSource& installer, const PlayerVersion& installed, const Locale& locale) {
  if (installed.IsZero()) return true;
  const Reading reading = ReadProductVersion(installer, locale);
  if (reading.found != Found::Version || PlayerVersion::Compare(reading.version, installed) >= 0) return true;
  InstallLog::CodeAndText(LogLevel::Error, kLogOlderThanInstalled,
                          reading.version.Dotted() + L" " + installed.Dotted());
  return false;
}

bool MayRollBackTo(const ByteSource& installer, const VersionPrefix& target, const Locale& locale) {
  const Reading reading = ReadProductVersion(installer, locale);
  const PlayerVersion& version = reading.version;
  if (reading.found == Found::Version &&
      target.Matches(version.major, version.minor, version.buildMajor, version.buildMinor)) {
    return true;
  }
  InstallLog::CodeAndText(
      LogLevel::Error, kLogNotUnderTarget,
      (reading.found == Found::Version ? version.Dotted() : std::wstring(L"none")) + L" " + target.Text());
  return false;
}

bool MayInstallOver(const uint8_t* installer, size_t size, const PlayerVersion& installed, const Locale& locale) {
  return MayInstallOver(MemoryBytes(installer, size), installed, locale);
}

}  // namespace InstallerVersion
