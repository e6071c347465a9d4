#include "update/installer_version.h"

#include <gtest/gtest.h>

#include <cstdio>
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

InstallerVersion::Reading Read(const PeImage& image) {
  return ReadProductVersion(image.bytes.data(), image.bytes.size());
}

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

// Each row as Windows (GetFileVersionInfoW under Wine 8) reads it: rows it reads a
// version of all the same say so, with the version the image was made with.
TEST_P(BrokenImage, IsReadAsWindowsReadsIt) {
  PeImage image = PeImage::Make(11, 2, 202, 228);
  GetParam().breakIt(image);
  const InstallerVersion::Reading reading = Read(image);
  EXPECT_EQ(reading.found, GetParam().found);
  EXPECT_EQ(reading.version.Dotted(), GetParam().found == Found::Version ? L"11.2.202.228" : L"0.0.0.0");
  EXPECT_EQ(reading.problem.empty(), GetParam().found != Found::Malformed);
}

const BrokenRow kBrokenRows[] = {
    {"NotMz", [](PeImage& i) { i.bytes[0] = 'X'; }, Found::None},
    {"PeOffsetPastTheEnd", [](PeImage& i) { i.Put32(PeImage::kPeOffsetField, 0xFFFFFFF0u); }, Found::None},
    {"NoPeSignature", [](PeImage& i) { i.bytes[PeImage::kPeHeader] = 'N'; }, Found::None},
    {"UnknownOptionalHeader", [](PeImage& i) { i.Put16(PeImage::kOptional, 0x107); }, Found::None},
    // Windows reads the resource directory's entry whatever NumberOfRvaAndSizes says.
    {"TooFewDirectories", [](PeImage& i) { i.Put32(PeImage::kOptional + 92, 2); }, Found::Version},
    // The section table then starts where the directories are: no section holds the resources.
    {"OptionalHeaderTooShortForTheDirectory", [](PeImage& i) { i.Put16(PeImage::kCoff + 16, 96 + 16); },
     Found::Malformed},
    {"NoResources", [](PeImage& i) { i.Put32(PeImage::kOptional + 96 + 20, 0); }, Found::None},
    {"NoVersionResource", [](PeImage& i) { i.PutSection32(PeImage::kRoot + 16, 3); }, Found::None},
    {"OnlyANamedEntry",
     [](PeImage& i) { i.PutSection16(PeImage::kRoot + 12, 1), i.PutSection16(PeImage::kRoot + 14, 0); }, Found::None},
    {"NoSectionHoldsTheResources", [](PeImage& i) { i.Put32(PeImage::kSections + 12, 0x5000); }, Found::Malformed},
    {"SectionHeadersPastTheEnd",
     [](PeImage& i) { i.Put16(PeImage::kCoff + 2, 0xFFFF), i.Put32(PeImage::kSections + 12, 0x5000); },
     Found::Malformed},
    {"SectionDataPastTheEnd", [](PeImage& i) { i.Put32(PeImage::kSections + 20, 0x7FFFFFFF); }, Found::Malformed},
    {"SectionSizePastTheEnd", [](PeImage& i) { i.Put32(PeImage::kSections + 16, 0xFFFFFFFF); }, Found::Malformed},
    {"EntryCountPastTheSection", [](PeImage& i) { i.PutSection16(PeImage::kRoot + 14, 0xFFFF); }, Found::Malformed},
    {"TypeLeadsToData", [](PeImage& i) { i.PutSection32(PeImage::kRoot + 20, PeImage::kDataEntry); }, Found::Malformed},
    {"SubdirectoryPastTheSection", [](PeImage& i) { i.PutSection32(PeImage::kRoot + 20, 0xFFFFFFF0u); },
     Found::Malformed},
    // Windows takes the entry after the directory's header when no language it prefers is
    // there, even when the directory counts none.
    {"EmptyLanguageDirectory", [](PeImage& i) { i.PutSection16(PeImage::kLanguageDirectory + 14, 0); }, Found::Version},
    {"LanguageLeadsToADirectory",
     [](PeImage& i) { i.PutSection32(PeImage::kLanguageDirectory + 20, 0x80000000u | PeImage::kRoot); },
     Found::Malformed},
    {"DataEntryPastTheSection", [](PeImage& i) { i.PutSection32(PeImage::kLanguageDirectory + 20, 0x7FFFFFF0); },
     Found::Malformed},
    {"DataBelowTheSection", [](PeImage& i) { i.PutSection32(PeImage::kDataEntry, 0x10); }, Found::Malformed},
    {"DataPastTheSection", [](PeImage& i) { i.PutSection32(PeImage::kDataEntry + 4, 0xFFFFFFFF); }, Found::Malformed},
    {"DataTooShortForTheKey", [](PeImage& i) { i.PutSection32(PeImage::kDataEntry + 4, 20); }, Found::Malformed},
    {"DataTooShortForTheFixedPart", [](PeImage& i) { i.PutSection32(PeImage::kDataEntry + 4, 60); }, Found::Malformed},
    // Windows finds the fixed part after the key whatever the key says ...
    {"OtherKey", [](PeImage& i) { i.PutSection16(PeImage::kVersionInfo + 6, 'X'); }, Found::Version},
    // ... but a key that runs on (no zero before the fixed part's) moves it past the data.
    {"KeyWithoutItsZero",
     [](PeImage& i) {
       i.PutSection16(PeImage::kVersionInfo + 36, 'X'), i.PutSection16(PeImage::kVersionInfo + 38, 'X');
     },
     Found::Malformed},
    {"NoFixedPart", [](PeImage& i) { i.PutSection16(PeImage::kVersionInfo + 2, 0); }, Found::Malformed},
    // A printable byte where wType lies: Windows reads the 16-bit form, its key "I" in
    // single bytes, and finds no fixed part after it.
    {"PrintableType", [](PeImage& i) { i.PutSection16(PeImage::kVersionInfo + 4, 'I'); }, Found::Malformed},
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

// The crafted images of the fuzz corpus, each read in the locales Wine 8 was measured in:
// the language Windows takes is the neutral one, the thread's, the user's, the user's
// primary language, the system's, English (United States), else the first. Each
// language's resource says its language id as the third number.
std::vector<uint8_t> CorpusFile(const std::string& name) {
  const std::string path = std::string(PLUVO_SOURCE_DIR) + "/fuzz/corpus/installer_version_fuzz/" + name;
  std::vector<uint8_t> bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
  }
  EXPECT_FALSE(bytes.empty()) << path;
  return bytes;
}

InstallerVersion::Locale LocaleOf(uint16_t thread, uint16_t user) {
  InstallerVersion::Locale locale;
  locale.thread = thread;
  locale.user = user;
  locale.system = user;  // Wine takes both from one locale
  return locale;
}

struct CraftedRow {
  const char* file;
  InstallerVersion::Locale locale;
  const wchar_t* version;  // nullptr: none
};

class CraftedImage : public ::testing::TestWithParam<CraftedRow> {};

TEST_P(CraftedImage, IsReadAsWindowsReadsIt) {
  const CraftedRow& row = GetParam();
  const std::vector<uint8_t> bytes = CorpusFile(row.file);
  const InstallerVersion::Reading reading = ReadProductVersion(bytes.data(), bytes.size(), row.locale);
  if (!row.version) {
    const std::wstring version = reading.version.Dotted();
    EXPECT_NE(reading.found, Found::Version) << std::string(version.begin(), version.end());
    return;
  }
  ASSERT_EQ(reading.found, Found::Version) << std::string(reading.problem.begin(), reading.problem.end());
  EXPECT_EQ(reading.version.Dotted(), row.version);
}

const InstallerVersion::Locale kEnglishUs = LocaleOf(0x409, 0x409);
const InstallerVersion::Locale kGerman = LocaleOf(0x407, 0x407);
const InstallerVersion::Locale kSwissGerman = LocaleOf(0x807, 0x807);
const InstallerVersion::Locale kFrench = LocaleOf(0x40C, 0x40C);
const InstallerVersion::Locale kFrenchThreadEnglishUser = LocaleOf(0x40C, 0x409);

const CraftedRow kCraftedRows[] = {
    // Id 1 (VS_VERSION_INFO) only: not a named resource ahead of it, not another id.
    {"version_named_beside_id1", kEnglishUs, L"11.2.202.100"},
    {"version_only_named", kEnglishUs, nullptr},
    {"version_id2_only", kEnglishUs, nullptr},
    {"version_id1_after_id0", kEnglishUs, L"1.0.0.0"},
    {"version_languages_neutral_and_english", kGerman, L"1.0.0.0"},
    {"version_languages_german_and_english", kEnglishUs, L"1.0.1033.0"},
    {"version_languages_german_and_english", kGerman, L"1.0.1031.0"},
    {"version_languages_german_and_english", kSwissGerman, L"1.0.1033.0"},
    {"version_languages_german_and_french", kEnglishUs, L"1.0.1031.0"},
    {"version_languages_german_and_french", kFrench, L"1.0.1036.0"},
    {"version_languages_german_and_french", kFrenchThreadEnglishUser, L"1.0.1036.0"},
    {"version_languages_swiss_german_and_english", kSwissGerman, L"1.0.2055.0"},
    {"version_languages_swiss_german_and_english", kGerman, L"1.0.1033.0"},
    {"version_languages_czech_and_english_neutral", kEnglishUs, L"1.0.9.0"},
    {"version_languages_czech_and_english_neutral", kSwissGerman, L"1.0.5.0"},
    {"version_languages_english_neutral_and_german", kGerman, L"1.0.1031.0"},
    {"version_languages_british_and_australian", kEnglishUs, L"1.0.2057.0"},
    // Offsets in the tree count from the resource directory's own address ...
    {"version_directory_inside_section", kEnglishUs, L"9.9.9.9"},
    // ... and the data's address is found through the section table, in any section.
    {"version_data_in_other_section", kEnglishUs, L"5.6.7.8"},
    // wLength zero stands for the resource's size, and wValueLength then counts for nothing.
    {"version_length_zero", kEnglishUs, L"3.1.4.1"},
    {"version_length_and_value_length_zero", kEnglishUs, L"3.1.4.2"},
    {"version_length_zero_data_in_other_section", kEnglishUs, L"5.6.7.8"},
    // A resource that Windows reads in the 16-bit form (a printable byte where wType lies).
    {"version_sixteen_bit_form", kEnglishUs, nullptr},
    // A fixed part past wLength, or longer than wValueLength, is none.
    {"version_length_inside_fixed_part", kEnglishUs, nullptr},
    {"version_value_length_short", kEnglishUs, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Corpus, CraftedImage, ::testing::ValuesIn(kCraftedRows),
                         [](const ::testing::TestParamInfo<CraftedRow>& info) {
                           return std::string(info.param.file) + "_" + std::to_string(info.index);
                         });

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
  PeImage image = row.installerVersion[0] < 0 ? PeImage::Make(1, 0, 0, 0, 3)
                                              : PeImage::Make(static_cast<uint16_t>(row.installerVersion[0]),
                                                              static_cast<uint16_t>(row.installerVersion[1]),
                                                              static_cast<uint16_t>(row.installerVersion[2]),
                                                              static_cast<uint16_t>(row.installerVersion[3]));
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

// A rollback by policy takes only an installer that shows it is the target: older than
// what is installed is then the point, anything outside the prefix or without a readable
// version is refused.
TEST(InstallerVersion, ARollbackTakesOnlyAnInstallerUnderTheTarget) {
  struct Row {
    const char* name;
    int version[4];  // -1: no version resource; -2: a malformed one
    const wchar_t* prefix;
    bool goesOn;
    const wchar_t* logged;
  } rows[] = {
      {"under the prefix", {11, 2, 202, 233}, L"11.2", true, nullptr},
      {"exactly the target", {11, 2, 202, 233}, L"11.2.202.233", true, nullptr},
      {"another build of the target's minor",
       {11, 2, 202, 234},
       L"11.2.202.233",
       false,
       L"1204 11.2.202.234 11.2.202.233"},
      {"whole components", {11, 20, 1, 1}, L"11.2", false, L"1204 11.20.1.1 11.2"},
      {"the installed generation itself", {12, 0, 0, 1}, L"11", false, L"1204 12.0.0.1 11"},
      {"no version resource", {-1, 0, 0, 0}, L"11", false, L"1204 none 11"},
      {"a malformed version resource", {-2, 0, 0, 0}, L"11", false, L"1204 none 11"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PeImage image = row.version[0] == -1 ? PeImage::Make(1, 0, 0, 0, 3)
                    : row.version[0] == -2
                        ? PeImage::Make(1, 0, 0, 0)
                        : PeImage::Make(static_cast<uint16_t>(row.version[0]), static_cast<uint16_t>(row.version[1]),
                                        static_cast<uint16_t>(row.version[2]), static_cast<uint16_t>(row.version[3]));
    if (row.version[0] == -2) image.PutSection32(PeImage::kFixedInfo, 0);
    const std::optional<VersionPrefix> prefix = VersionPrefix::Parse(row.prefix);
    ASSERT_TRUE(prefix);
    LogCapture log;
    const InstallerVersion::MemoryBytes bytes(image.bytes.data(), image.bytes.size());
    EXPECT_EQ(InstallerVersion::MayRollBackTo(bytes, *prefix), row.goesOn);
    EXPECT_EQ(log.Messages(), row.logged ? std::vector<std::wstring>{row.logged} : std::vector<std::wstring>{});
  }
}

}  // namespace
