/*
 * Finds the product version inside a Windows program held in memory and decides from it whether an
 * installer may go over an installed player. ReadProductVersion has ResourceBytes follow the PE
 * headers to the resource section, then calls Entry once per level of the resource tree and takes
 * the version numbers from the data at its end. All of them read through Bytes, so a bad offset
 * turns into a failed read. The outcome separates a program that names no version resource from
 * one whose resource is damaged. MayInstallOver refuses only when a version was read and it
 * compares lower than the installed one.
 */
#include "update/installer_version.h"

#include "log/install_log.h"

namespace InstallerVersion {
namespace {

constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMagicPe32 = 0x10b;
constexpr uint16_t kMagicPe32Plus = 0x20b;
constexpr uint32_t kResourceDirectoryIndex = 2;
constexpr uint32_t kRtVersion = 16;
constexpr uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr size_t kFixedInfoSize = 52;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kCoffHeaderSize = 20;
// The same bit as kNamedEntryFlag but in the other word of an entry: here it marks the offset word
// as leading to a further directory, there it marks the name word as a string rather than a
// number.
constexpr uint32_t kSubdirectoryFlag = 0x80000000u;
constexpr uint32_t kNamedEntryFlag = 0x80000000u;

// A view of bytes whose every read is checked: an offset or length that does not fit
// makes the read fail, never wrap.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  size_t Size() const { return size_; }
  // The offset is tested first so that size_ - offset cannot wrap; offset + length could. With 10
  // bytes, offset 8 and length 4, the test is 4 <= 2 and fails.
  bool Has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
  bool U16(size_t offset, uint16_t& value) const {
    if (!Has(offset, 2)) return false;
    // Put together byte by byte, low byte first, so the offset needs no alignment.
    value = static_cast<uint16_t>(data_[offset] | (data_[offset + 1] << 8));
    return true;
  }
  bool U32(size_t offset, uint32_t& value) const {
    if (!Has(offset, 4)) return false;
    value = static_cast<uint32_t>(data_[offset]) | (static_cast<uint32_t>(data_[offset + 1]) << 8) |
            (static_cast<uint32_t>(data_[offset + 2]) << 16) | (static_cast<uint32_t>(data_[offset + 3]) << 24);
    return true;
  }
  // The part [offset, offset + length), or an empty view when it does not fit.
  Bytes Part(size_t offset, size_t length, bool& fits) const {
    fits = Has(offset, length);
    return fits ? Bytes(data_ + offset, length) : Bytes(data_, 0);
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

Reading Malformed(const wchar_t* problem) {
  Reading reading;
  reading.found = Found::Malformed;
  reading.problem = problem;
  return reading;
}

// The resource section's bytes: the section holding the resource directory's address,
// from that address to the end of the section's data in the file.
bool ResourceBytes(const Bytes& image, Bytes& resources, uint32_t& resourceRva, bool& named) {
  named = false;
  uint16_t mz = 0;
  if (!image.U16(0, mz) || mz != 0x5A4D) return false;  // "MZ"
  uint32_t peOffset = 0, signature = 0;
  if (!image.U32(0x3C, peOffset) || !image.U32(peOffset, signature) || signature != kPeSignature) return false;
  const size_t coff = static_cast<size_t>(peOffset) + 4;
  uint16_t sectionCount = 0, optionalSize = 0, magic = 0;
  if (!image.U16(coff + 2, sectionCount) || !image.U16(coff + 16, optionalSize)) return false;
  const size_t optional = coff + kCoffHeaderSize;
  if (!image.U16(optional, magic)) return false;
  size_t countOffset = 0;
  if (magic == kMagicPe32) {
    countOffset = 92;
  } else if (magic == kMagicPe32Plus) {
    countOffset = 108;
  } else {
    return false;
  }
  uint32_t directoryCount = 0;
  if (optionalSize < countOffset + 4 || !image.U32(optional + countOffset, directoryCount)) return false;
  // The directory table follows its 4-byte count, 8 bytes an entry. For PE32 this gives 92 + 4 +
  // 16 = 112, so the optional header must hold at least 120 bytes; for PE32+ it gives 128 and 136.
  const size_t directoryOffset = countOffset + 4 + kResourceDirectoryIndex * 8;
  if (directoryCount <= kResourceDirectoryIndex || optionalSize < directoryOffset + 8) return false;
  uint32_t rva = 0, size = 0;
  if (!image.U32(optional + directoryOffset, rva) || !image.U32(optional + directoryOffset + 4, size)) return false;
  if (rva == 0 || size == 0) return false;  // no resources at all
  named = true;
  // The section table starts where the declared size of the optional header ends, whatever the
  // magic says.
  const size_t sections = optional + optionalSize;
  for (uint16_t i = 0; i < sectionCount; ++i) {
    const size_t header = sections + static_cast<size_t>(i) * kSectionHeaderSize;
    uint32_t virtualAddress = 0, rawSize = 0, rawOffset = 0;
    if (!image.U32(header + 12, virtualAddress) || !image.U32(header + 16, rawSize) ||
        !image.U32(header + 20, rawOffset)) {
      return false;
    }
    // The first test keeps the subtraction from wrapping. With a section at 0x5000 and 0x200 bytes
    // in the file, 0x51FF is inside and 0x5200 is not.
    if (rva < virtualAddress || rva - virtualAddress >= rawSize) continue;
    bool fits = false;
    resources = image.Part(rawOffset, rawSize, fits);
    if (!fits) return false;
    resourceRva = virtualAddress;
    return true;
  }
  return false;
}

// The entry of a resource directory at offset (within the section) whose id is id, or
// with any id the first one; its OffsetToData.
enum class Lookup { Found, Missing, Broken };
Lookup Entry(const Bytes& section, uint32_t directory, bool anyId, uint32_t id, uint32_t& target) {
  uint16_t namedCount = 0, idCount = 0;
  if (!section.U16(static_cast<size_t>(directory) + 12, namedCount) ||
      !section.U16(static_cast<size_t>(directory) + 14, idCount)) {
    return Lookup::Broken;
  }
  const size_t total = static_cast<size_t>(namedCount) + idCount;
  const size_t first = static_cast<size_t>(directory) + 16;
  // Covers the whole entry table at once, which is why the reads in the loop ignore their results.
  if (!section.Has(first, total * 8)) return Lookup::Broken;
  // Entries with string names come before those with numeric ids, so a search by id skips them.
  for (size_t i = anyId ? 0 : namedCount; i < total; ++i) {
    uint32_t name = 0, offset = 0;
    section.U32(first + i * 8, name);
    section.U32(first + i * 8 + 4, offset);
    if (anyId || (!(name & kNamedEntryFlag) && name == id)) {
      // Handed over with its high bit intact, since the caller needs it to tell a directory from a
      // data entry.
      target = offset;
      return Lookup::Found;
    }
  }
  return Lookup::Missing;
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

Reading ReadProductVersion(const uint8_t* bytes, size_t size) {
  // A null pointer counts as zero bytes, so the first read fails and the result is None.
  const Bytes image(bytes, bytes ? size : 0);
  Bytes section(bytes, 0);
  uint32_t sectionRva = 0;
  bool named = false;
  if (!ResourceBytes(image, section, sectionRva, named)) {
    return named ? Malformed(L"the resource section lies outside the file") : Reading();
  }

  // Type (RT_VERSION), name (the first), language (the first); the first two levels
  // must lead to directories, the last to a data entry.
  uint32_t offset = 0;
  switch (Entry(section, 0, false, kRtVersion, offset)) {
    // Resources without a version among them are normal, so this is None and not Malformed.
    case Lookup::Missing: return Reading();
    case Lookup::Broken: return Malformed(L"the resource directory is cut short");
    case Lookup::Found: break;
  }
  // The fixed count also ends the walk when a directory's entry points back to itself. An empty
  // directory is an error here, unlike a missing type at the root, because the version type has
  // already been found.
  for (int level = 0; level < 2; ++level) {
    if (!(offset & kSubdirectoryFlag)) return Malformed(L"the version resource's directory is missing");
    const uint32_t directory = offset & ~kSubdirectoryFlag;
    if (Entry(section, directory, true, 0, offset) != Lookup::Found) {
      return Malformed(L"the version resource's directory is cut short or empty");
    }
  }
  if (offset & kSubdirectoryFlag) return Malformed(L"the version resource nests too deep");
  uint32_t dataRva = 0, dataSize = 0;
  if (!section.U32(offset, dataRva) || !section.U32(static_cast<size_t>(offset) + 4, dataSize)) {
    return Malformed(L"the version resource's data entry is cut short");
  }
  // The data entry holds an address in the loaded image, not an offset in the section, so the
  // section's address is taken off below; this test keeps that from wrapping.
  if (dataRva < sectionRva) return Malformed(L"the version resource lies outside the resource section");
  bool fits = false;
  const Bytes resource = section.Part(dataRva - sectionRva, dataSize, fits);
  if (!fits) return Malformed(L"the version resource lies outside the resource section");

  // VS_VERSIONINFO: wLength, wValueLength, wType, L"VS_VERSION_INFO" and its zero,
  // padding to a 4-byte boundary, then VS_FIXEDFILEINFO.
  static const wchar_t kKey[] = L"VS_VERSION_INFO";
  constexpr size_t kKeyUnits = sizeof kKey / sizeof kKey[0];  // with the zero
  uint16_t length = 0, valueLength = 0;
  if (!resource.U16(0, length) || !resource.U16(2, valueLength)) return Malformed(L"the version resource is cut short");
  for (size_t i = 0; i < kKeyUnits; ++i) {
    uint16_t unit = 0;
    if (!resource.U16(6 + 2 * i, unit)) return Malformed(L"the version resource is cut short");
    if (unit != static_cast<uint16_t>(kKey[i])) return Malformed(L"the version resource is not named VS_VERSION_INFO");
  }
  // Rounds up to a multiple of 4: 6 bytes of header and 16 units of 2 bytes make 38, so the fixed
  // part starts at 40 and length must be at least 92.
  const size_t fixed = (6 + 2 * kKeyUnits + 3) & ~static_cast<size_t>(3);
  if (valueLength < kFixedInfoSize || length < fixed + kFixedInfoSize || !resource.Has(fixed, kFixedInfoSize)) {
    return Malformed(L"the version resource holds no fixed part");
  }
  uint32_t signature = 0, ms = 0, ls = 0;
  // The check above covers all 52 bytes, so these three reads cannot fail. Offsets 16 and 20 are
  // the product version; the file version sits before it at 8 and 12.
  resource.U32(fixed, signature);
  resource.U32(fixed + 16, ms);
  resource.U32(fixed + 20, ls);
  if (signature != kFixedInfoSignature) return Malformed(L"the fixed part's signature is wrong");
  Reading reading;
  reading.found = Found::Version;
  reading.version = FromFixedInfo(ms, ls);
  return reading;
}

bool MayInstallOver(const uint8_t* installer, size_t size, const PlayerVersion& installed) {
  if (installed.IsZero()) return true;
  const Reading reading = ReadProductVersion(installer, size);
  // The found test comes first because version stays zero without it, and a zero version would
  // compare as older than the installed one.
  if (reading.found != Found::Version || PlayerVersion::Compare(reading.version, installed) >= 0) return true;
  InstallLog::CodeAndText(LogLevel::Error, kLogOlderThanInstalled,
                          reading.version.Dotted() + L" " + installed.Dotted());
  return false;
}

}  // namespace InstallerVersion
