/*
 * Builds small PE images in memory, damages or alters chosen fields, and checks what
 * ReadProductVersion reports and what MayInstallOver decides from it. A reading ends as a version,
 * as none, or as malformed, and the two tables below list which image leads to which. The decision
 * tests use the same images, compare the installer's version with an installed one, and capture
 * the log to see that a refusal is written and a go-ahead is silent.
 */
#include "update/installer_version.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "common/pe_image.h"

namespace {

using InstallerVersion::Found;
using InstallerVersion::ReadProductVersion;

// Leaves the text member as PlayerVersion constructs it, so rows set the four numbers only.
PlayerVersion Version(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  PlayerVersion v;
  v.major = a;
  v.minor = b;
  v.buildMajor = c;
  v.buildMinor = d;
  return v;
}

// Callers may pass a temporary image: it lives until the end of the full expression, so the bytes
// are still there while the reading is used.
InstallerVersion::Reading Read(const PeImage& image) { return ReadProductVersion(image.bytes.data(), image.bytes.size()); }

TEST(InstallerVersion, ReadsTheProductVersionOfTheFixedPart) {
  PeImage image = PeImage::Make(11, 2, 202, 228);
  // The file version stands at offset 8 of the fixed part, ahead of the product version at 16. The
  // value is 1 in the high half and 2 in the low half, so a reader taking the wrong pair would
  // start with 1.2 instead of 11.2.
  image.PutSection32(PeImage::kFixedInfo + 8, 0x00010002);  // a file version that differs
  const InstallerVersion::Reading reading = Read(image);
  ASSERT_EQ(reading.found, Found::Version) << std::string(reading.problem.begin(), reading.problem.end());
  EXPECT_EQ(reading.version.Dotted(), L"11.2.202.228");
  EXPECT_TRUE(reading.version.text.empty());
  // The largest value of all four 16-bit halves: a half that was sign-extended or mixed with its
  // neighbour would show here.
  EXPECT_EQ(Read(PeImage::Make(65535, 65535, 65535, 65535)).version.Dotted(), L"65535.65535.65535.65535");
}

TEST(InstallerVersion, APe32PlusImageIsReadToo) {
  PeImage image = PeImage::Make(12, 0, 1, 7);
  // PE32+: the directories start 16 bytes later; move the resource directory there.
  image.Put16(PeImage::kOptional, 0x20b);
  // Clears the PE32 directory count and the PE32 resource entry (index 2, 8 bytes each, hence + 16
  // for the address and + 20 for the size). A reader that kept the 32-bit offsets would then find
  // no resources, and the test would fail.
  image.Put32(PeImage::kOptional + 92, 0);
  image.Put32(PeImage::kOptional + 96 + 16, 0);
  image.Put32(PeImage::kOptional + 96 + 20, 0);
  // In PE32+ the count is at 108 and the directories start at 112, so the resource entry lies at
  // 112 + 16.
  image.Put32(PeImage::kOptional + 108, 16);
  image.Put32(PeImage::kOptional + 112 + 16, PeImage::kResourceRva);
  image.Put32(PeImage::kOptional + 112 + 20, PeImage::kSectionSize);
  const InstallerVersion::Reading reading = Read(image);
  ASSERT_EQ(reading.found, Found::Version);
  EXPECT_EQ(reading.version.Dotted(), L"12.0.1.7");
}

// One kind of damage done to an otherwise sound image, and the outcome it must lead to.
struct BrokenRow {
  const char* name;
  std::function<void(PeImage&)> breakIt;
  Found found;
};

class BrokenImage : public ::testing::TestWithParam<BrokenRow> {};

// Each row gets a fresh image, so the damage of one cannot reach another. Whatever the outcome, no
// version numbers may be left in the reading.
TEST_P(BrokenImage, IsReadAsWhatItIs) {
  PeImage image = PeImage::Make(11, 2, 202, 228);
  GetParam().breakIt(image);
  const InstallerVersion::Reading reading = Read(image);
  EXPECT_EQ(reading.found, GetParam().found);
  EXPECT_TRUE(reading.version.IsZero());
  // Compares two truth values: the problem text must be filled for Malformed and empty for None.
  EXPECT_EQ(reading.problem.empty(), GetParam().found != Found::Malformed);
}

// None covers files that are no usable PE image or announce no version resource; damage met after
// that point is Malformed. Two directories are too few because the resource directory has index 2,
// and a header of 96 + 16 bytes ends just where its entry begins. The high bit of an entry's
// offset marks a subdirectory, which is what the two "LeadsTo" rows turn round. Offsets near the
// 32-bit limit catch sums that wrap: 0xFFFFFFF0 + 24 would become 8. Data of 20 bytes ends inside
// the key, data of 60 inside the fixed part.
const BrokenRow kBrokenRows[] = {
    {"NotMz", [](PeImage& i) { i.bytes[0] = 'X'; }, Found::None},
    {"PeOffsetPastTheEnd", [](PeImage& i) { i.Put32(PeImage::kPeOffsetField, 0xFFFFFFF0u); }, Found::None},
    {"NoPeSignature", [](PeImage& i) { i.bytes[PeImage::kPeHeader] = 'N'; }, Found::None},
    {"UnknownOptionalHeader", [](PeImage& i) { i.Put16(PeImage::kOptional, 0x107); }, Found::None},
    {"TooFewDirectories", [](PeImage& i) { i.Put32(PeImage::kOptional + 92, 2); }, Found::None},
    {"OptionalHeaderTooShortForTheDirectory", [](PeImage& i) { i.Put16(PeImage::kCoff + 16, 96 + 16); }, Found::None},
    {"NoResources", [](PeImage& i) { i.Put32(PeImage::kOptional + 96 + 20, 0); }, Found::None},
    {"NoVersionResource", [](PeImage& i) { i.PutSection32(PeImage::kRoot + 16, 3); }, Found::None},
    {"OnlyANamedEntry", [](PeImage& i) { i.PutSection16(PeImage::kRoot + 12, 1), i.PutSection16(PeImage::kRoot + 14, 0); },
     Found::None},
    {"NoSectionHoldsTheResources", [](PeImage& i) { i.Put32(PeImage::kSections + 12, 0x5000); }, Found::Malformed},
    {"SectionHeadersPastTheEnd", [](PeImage& i) { i.Put16(PeImage::kCoff + 2, 0xFFFF), i.Put32(PeImage::kSections + 12, 0x5000); },
     Found::Malformed},
    {"SectionDataPastTheEnd", [](PeImage& i) { i.Put32(PeImage::kSections + 20, 0x7FFFFFFF); }, Found::Malformed},
    {"SectionSizePastTheEnd", [](PeImage& i) { i.Put32(PeImage::kSections + 16, 0xFFFFFFFF); }, Found::Malformed},
    {"EntryCountPastTheSection", [](PeImage& i) { i.PutSection16(PeImage::kRoot + 14, 0xFFFF); }, Found::Malformed},
    {"TypeLeadsToData", [](PeImage& i) { i.PutSection32(PeImage::kRoot + 20, PeImage::kDataEntry); }, Found::Malformed},
    {"SubdirectoryPastTheSection", [](PeImage& i) { i.PutSection32(PeImage::kRoot + 20, 0xFFFFFFF0u); },
     Found::Malformed},
    {"EmptyLanguageDirectory", [](PeImage& i) { i.PutSection16(PeImage::kLanguageDirectory + 14, 0); },
     Found::Malformed},
    {"LanguageLeadsToADirectory",
     [](PeImage& i) { i.PutSection32(PeImage::kLanguageDirectory + 20, 0x80000000u | PeImage::kRoot); },
     Found::Malformed},
    {"DataEntryPastTheSection", [](PeImage& i) { i.PutSection32(PeImage::kLanguageDirectory + 20, 0x7FFFFFF0); },
     Found::Malformed},
    {"DataBelowTheSection", [](PeImage& i) { i.PutSection32(PeImage::kDataEntry, 0x10); }, Found::Malformed},
    {"DataPastTheSection", [](PeImage& i) { i.PutSection32(PeImage::kDataEntry + 4, 0xFFFFFFFF); }, Found::Malformed},
    {"DataTooShortForTheKey", [](PeImage& i) { i.PutSection32(PeImage::kDataEntry + 4, 20); }, Found::Malformed},
    {"DataTooShortForTheFixedPart", [](PeImage& i) { i.PutSection32(PeImage::kDataEntry + 4, 60); }, Found::Malformed},
    {"OtherKey", [](PeImage& i) { i.PutSection16(PeImage::kVersionInfo + 6, 'X'); }, Found::Malformed},
    {"NoFixedPart", [](PeImage& i) { i.PutSection16(PeImage::kVersionInfo + 2, 0); }, Found::Malformed},
    {"LengthShorterThanTheFixedPart", [](PeImage& i) { i.PutSection16(PeImage::kVersionInfo, 60); }, Found::Malformed},
    {"WrongSignature", [](PeImage& i) { i.PutSection32(PeImage::kFixedInfo, 0xFEEF04BE); }, Found::Malformed},
};

// The row's name becomes part of the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, BrokenImage, ::testing::ValuesIn(kBrokenRows),
                         [](const ::testing::TestParamInfo<BrokenRow>& info) { return std::string(info.param.name); });

TEST(InstallerVersion, EveryCutOfTheImageIsReadWithinItsBytes) {
  // Each prefix in a buffer of its own size: a read past it shows under the sanitizer.
  const PeImage image = PeImage::Make(11, 2, 202, 228);
  // Stops short of the full size, since the whole image does give a version. Even the cut that
  // lacks just the last byte must not.
  for (size_t size = 0; size < image.bytes.size(); ++size) {
    const std::vector<uint8_t> cut(image.bytes.begin(), image.bytes.begin() + size);
    // data() of an empty vector need not be null, so the null pointer is passed explicitly for
    // size 0.
    const InstallerVersion::Reading reading = ReadProductVersion(cut.empty() ? nullptr : cut.data(), cut.size());
    EXPECT_NE(reading.found, Found::Version) << size;
  }
  // A null pointer must give None even when the size claims that there are bytes.
  EXPECT_EQ(ReadProductVersion(nullptr, 100).found, Found::None);
}

struct OverRow {
  const char* name;
  int installerVersion[4];  // -1: no version resource
  PlayerVersion installed;
  bool goesOn;
  // Null where nothing may be logged; otherwise the whole message: the code, the installer's
  // version, then the installed one.
  const wchar_t* logged;
};

class MayInstallOver : public ::testing::TestWithParam<OverRow> {};

TEST_P(MayInstallOver, RefusesOnlyAnOlderVersion) {
  const OverRow& row = GetParam();
  PeImage image = row.installerVersion[0] < 0
                      ? PeImage::Make(1, 0, 0, 0, 3)
                      : PeImage::Make(static_cast<uint16_t>(row.installerVersion[0]), static_cast<uint16_t>(row.installerVersion[1]),
                                      static_cast<uint16_t>(row.installerVersion[2]), static_cast<uint16_t>(row.installerVersion[3]));
  // Must exist before the call, so that it catches what the call logs.
  LogCapture log;
  EXPECT_EQ(InstallerVersion::MayInstallOver(image.bytes.data(), image.bytes.size(), row.installed), row.goesOn);
  EXPECT_EQ(log.Messages(), row.logged ? std::vector<std::wstring>{row.logged} : std::vector<std::wstring>{});
  if (row.logged) {
    EXPECT_EQ(log.Entries()[0].first, LogLevel::Error);
  }
}

const OverRow kOverRows[] = {
    {"OlderBuild", {11, 2, 202, 100}, Version(11, 2, 202, 228), false, L"1202 11.2.202.100 11.2.202.228"},
    {"OlderMajor", {10, 9, 999, 999}, Version(11, 0, 0, 0), false, L"1202 10.9.999.999 11.0.0.0"},
    {"Equal", {11, 2, 202, 228}, Version(11, 2, 202, 228), true, nullptr},
    {"NewerLastNumber", {11, 2, 202, 229}, Version(11, 2, 202, 228), true, nullptr},
    {"Newer", {11, 3, 0, 0}, Version(11, 2, 202, 228), true, nullptr},
    // The registry form may hold numbers no fixed part can: such an installed version
    // is newer than any installer of the same first numbers.
    {"InstalledPastSixteenBits", {11, 2, 65535, 0}, Version(11, 2, 70000, 0), false, L"1202 11.2.65535.0 11.2.70000.0"},
    {"NoVersionResource", {-1, 0, 0, 0}, Version(11, 2, 202, 228), true, nullptr},
    {"NothingInstalled", {1, 0, 0, 0}, Version(0, 0, 0, 0), true, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Rows, MayInstallOver, ::testing::ValuesIn(kOverRows),
                         [](const ::testing::TestParamInfo<OverRow>& info) { return std::string(info.param.name); });

TEST(InstallerVersion, AMalformedVersionResourceGoesOnAsNone) {
  PeImage image = PeImage::Make(1, 0, 0, 0);
  image.PutSection32(PeImage::kFixedInfo, 0);
  LogCapture log;
  EXPECT_TRUE(InstallerVersion::MayInstallOver(image.bytes.data(), image.bytes.size(), Version(11, 2, 202, 228)));
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
