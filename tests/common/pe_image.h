#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// A minimal program image for the version-resource reader: DOS and PE headers, one
// ".rsrc" section holding a resource tree type -> name -> language -> data, the data
// being a VS_VERSIONINFO with its fixed part. Every field a reader follows sits at a
// named offset, so that a test can break exactly one.
struct PeImage {
  // File offsets of the fields a test may change.
  static constexpr size_t kPeOffsetField = 0x3C;
  static constexpr size_t kPeHeader = 0x40;
  static constexpr size_t kCoff = kPeHeader + 4;
  static constexpr size_t kOptional = kCoff + 20;
  static constexpr size_t kOptionalSize = 224;  // PE32 with 16 data directories
  static constexpr size_t kSections = kOptional + kOptionalSize;
  static constexpr size_t kResourceRva = 0x1000;
  static constexpr size_t kSectionFile = 0x200;
  // Within the resource section.
  static constexpr size_t kRoot = 0x00;
  static constexpr size_t kNameDirectory = 0x18;
  static constexpr size_t kLanguageDirectory = 0x30;
  static constexpr size_t kDataEntry = 0x48;
  static constexpr size_t kVersionInfo = 0x58;
  static constexpr size_t kFixedInfo = kVersionInfo + 40;
  static constexpr size_t kVersionInfoSize = 40 + 52;
  static constexpr size_t kSectionSize = kVersionInfo + kVersionInfoSize;

  std::vector<uint8_t> bytes;

  // The image of a program whose product version is a.b.c.d; typeId is the resource
  // type of the one resource (16: RT_VERSION).
  static PeImage Make(uint16_t a, uint16_t b, uint16_t c, uint16_t d, uint32_t typeId = 16) {
    PeImage image;
    image.bytes.assign(kSectionFile + kSectionSize, 0);
    image.bytes[0] = 'M';
    image.bytes[1] = 'Z';
    image.Put32(kPeOffsetField, kPeHeader);
    image.Put32(kPeHeader, 0x00004550);
    image.Put16(kCoff, 0x14c);
    image.Put16(kCoff + 2, 1);  // one section
    image.Put16(kCoff + 16, kOptionalSize);
    image.Put16(kOptional, 0x10b);
    image.Put32(kOptional + 92, 16);
    image.Put32(kOptional + 96 + 16, kResourceRva);
    image.Put32(kOptional + 96 + 20, kSectionSize);
    std::memcpy(&image.bytes[kSections], ".rsrc", 5);
    image.Put32(kSections + 8, kSectionSize);
    image.Put32(kSections + 12, kResourceRva);
    image.Put32(kSections + 16, kSectionSize);
    image.Put32(kSections + 20, kSectionFile);
    // The tree: one id entry on each level.
    image.Directory(kRoot, typeId, 0x80000000u | kNameDirectory);
    image.Directory(kNameDirectory, 1, 0x80000000u | kLanguageDirectory);
    image.Directory(kLanguageDirectory, 0x409, kDataEntry);
    image.PutSection32(kDataEntry, kResourceRva + kVersionInfo);
    image.PutSection32(kDataEntry + 4, kVersionInfoSize);
    // VS_VERSIONINFO and VS_FIXEDFILEINFO.
    image.PutSection16(kVersionInfo, kVersionInfoSize);
    image.PutSection16(kVersionInfo + 2, 52);
    const char* key = "VS_VERSION_INFO";
    for (size_t i = 0; key[i]; ++i) image.PutSection16(kVersionInfo + 6 + 2 * i, static_cast<uint8_t>(key[i]));
    image.PutSection32(kFixedInfo, 0xFEEF04BD);
    image.PutSection32(kFixedInfo + 4, 0x00010000);
    image.PutSection32(kFixedInfo + 8, (uint32_t{a} << 16) | b);  // file version: the same
    image.PutSection32(kFixedInfo + 12, (uint32_t{c} << 16) | d);
    image.PutSection32(kFixedInfo + 16, (uint32_t{a} << 16) | b);
    image.PutSection32(kFixedInfo + 20, (uint32_t{c} << 16) | d);
    return image;
  }

  void Put16(size_t offset, uint32_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
  }
  void Put32(size_t offset, uint32_t value) {
    Put16(offset, value & 0xFFFF);
    Put16(offset + 2, value >> 16);
  }
  void PutSection16(size_t offset, uint32_t value) { Put16(kSectionFile + offset, value); }
  void PutSection32(size_t offset, uint32_t value) { Put32(kSectionFile + offset, value); }

 private:
  void Directory(size_t offset, uint32_t id, uint32_t target) {
    PutSection16(offset + 14, 1);  // one id entry
    PutSection32(offset + 16, id);
    PutSection32(offset + 20, target);
  }
};
