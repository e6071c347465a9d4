#include "server/current_major.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "server/xml_document.h"

namespace {

struct Slots {
  PlayerRecords records;
  std::unique_ptr<PlayerUpdate>& activeX = records[PlayerIndex(PlayerType::ActiveX)];
  std::unique_ptr<PlayerUpdate>& plugin = records[PlayerIndex(PlayerType::Plugin)];
  std::unique_ptr<PlayerUpdate>& pepper = records[PlayerIndex(PlayerType::Pepper)];
  std::optional<int32_t> checkFrequency;
  bool AllEmpty() const { return !activeX && !plugin && !pepper && !checkFrequency; }
};

// Records as the registry would give them for a Plugin 10.3.183.90 on the release
// channel and nothing else installed, without reading a registry.
std::unique_ptr<PlayerUpdate> MakeRecord(PlayerType type, int32_t major, int32_t majorBeta,
                                         const PlayerVersion& loudVer, const PlayerVersion& loudVerBeta) {
  const PlayerVersion installed = type == PlayerType::Plugin ? PlayerVersion{10, 3, 183, 90, L""} : PlayerVersion{};
  return std::make_unique<PlayerUpdate>(type, major, majorBeta, loudVer, loudVerBeta, installed, true);
}

bool Parse(const std::string& body, Slots& slots) {
  return ParseCurrentMajorDocument(body.c_str(), slots.records, slots.checkFrequency, MakeRecord).Accepted();
}

const std::string kMinimal = "<version><Player major=\"11\" majorBeta=\"12\"/></version>";

// A valid document whose elements nest depth levels deep (version and Player are two).
std::string NestedDocument(int depth) {
  // The loops start at 2 because version and Player already count. A depth of 4 adds two nested
  // <e> elements, and a depth of 2 adds none.
  std::string text = "<version><Player major=\"11\" majorBeta=\"12\">";
  for (int i = 2; i < depth; ++i) text += "<e>";
  for (int i = 2; i < depth; ++i) text += "</e>";
  return text + "</Player></version>";
}

TEST(CurrentMajorDocument, RejectsWithTheFirstFaultsCode) {
  struct Row {
    const char* name;
    std::string body;
    const wchar_t* code;
  } rows[] = {
      {"empty body", "", L"1458"},
      {"HTML error page", "<html><body><h1>404 Not Found</h1><hr></body></html>", L"1457"},
      {"well-formed HTML", "<html><body>Not Found</body></html>", L"1458"},
      {"truncated", "<version><Player major=\"11\" majorBe", L"1457"},
      {"text before the root", "x<version/>", L"1457"},
      {"no Player", "<version><Other major=\"11\" majorBeta=\"12\"/></version>", L"1464"},
      {"Player outside version", "<Player major=\"11\" majorBeta=\"12\"/><version/>", L"1464"},
      {"root name in another case", "<Version><Player major=\"11\" majorBeta=\"12\"/></Version>", L"1458"},
      {"Player in another case", "<version><player major=\"11\" majorBeta=\"12\"/></version>", L"1464"},
      {"no major", "<version><Player majorBeta=\"12\"/></version>", L"1463"},
      {"no majorBeta", "<version><Player major=\"11\" MajorBeta=\"12\"/></version>", L"1463"},
      {"loudVer with two dots", "<version><Player major=\"11\" majorBeta=\"12\" loudVer=\"10.3.183\"/></version>",
       L"1478"},
      {"loudVerBeta with two dots",
       "<version><Player major=\"11\" majorBeta=\"12\" loudVer=\"10.3.183.90\" loudVerBeta=\"11.1\"/></version>",
       L"1479"},
      {"both bad: loudVer first",
       "<version><Player major=\"11\" majorBeta=\"12\" loudVer=\"x\" loudVerBeta=\"y\"/></version>", L"1478"},
      {"missing major beats bad loudVer", "<version><Player majorBeta=\"12\" loudVer=\"x\"/></version>", L"1463"},
      {"first version wins even without Player", "<version/><version><Player major=\"1\" majorBeta=\"2\"/></version>",
       L"1464"},
      {"nested deeper than the limit", NestedDocument(XmlDocument::kMaxDepth + 1), L"1457"},
  };
  for (const Row& row : rows) {
    LogCapture log;
    Slots slots;
    EXPECT_FALSE(Parse(row.body, slots)) << row.name;
    EXPECT_TRUE(slots.AllEmpty()) << row.name;
    EXPECT_EQ(log.Messages(), std::vector<std::wstring>{row.code}) << row.name;
    EXPECT_EQ(log.Entries().at(0).first, LogLevel::Warning) << row.name;
  }
}

TEST(CurrentMajorDocument, MinimalDocumentGivesThreeRecordsAndFrequencyOne) {
  LogCapture log;
  Slots slots;
  ASSERT_TRUE(Parse(kMinimal, slots));
  EXPECT_TRUE(log.Messages().empty());
  ASSERT_TRUE(slots.activeX && slots.plugin && slots.pepper && slots.checkFrequency);
  // The document says nothing of a frequency, so the 1 comes from the parser itself.
  EXPECT_EQ(*slots.checkFrequency, 1);
  const PlayerUpdate* records[] = {slots.activeX.get(), slots.plugin.get(), slots.pepper.get()};
  const PlayerType types[] = {PlayerType::ActiveX, PlayerType::Plugin, PlayerType::Pepper};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(records[i]->type, types[i]);
    EXPECT_EQ(records[i]->major, 11);
    EXPECT_EQ(records[i]->majorBeta, 12);
    EXPECT_TRUE(records[i]->loudVer.IsZero());
    EXPECT_TRUE(records[i]->loudVer.text.empty());
    EXPECT_TRUE(records[i]->loudVerBeta.IsZero());
  }
  // The directory is named after major, 11, and not after majorBeta, 12.
  EXPECT_EQ(slots.pepper->VersionXmlPath(), L"/pub/pluvoplayer/update/current/sau/11/xml/version.xml");
}

TEST(CurrentMajorDocument, LoudVersionsReachTheRecordsAndTheirDirectory) {
  Slots slots;
  ASSERT_TRUE(
      Parse("<version><Player major=\"11\" majorBeta=\"12\" loudVer=\"10.3.183.90\" "
            "loudVerBeta=\"12.0.0.38beta\"/></version>",
            slots));
  const PlayerVersion& loud = slots.plugin->loudVer;
  EXPECT_EQ(std::vector<uint32_t>({loud.major, loud.minor, loud.buildMajor, loud.buildMinor}),
            std::vector<uint32_t>({10, 3, 183, 90}));
  EXPECT_EQ(loud.text, L"10.3.183.90");
  EXPECT_EQ(slots.pepper->loudVerBeta.buildMinor, 38u);
  EXPECT_EQ(slots.pepper->loudVerBeta.text, L"12.0.0.38beta");
  // The installed Plugin is at the loud version: it is served from that directory.
  EXPECT_EQ(slots.plugin->BaseDir(), L"/pub/pluvoplayer/update/current/sau/10.3.183.90");
  EXPECT_EQ(slots.activeX->BaseDir(), L"/pub/pluvoplayer/update/current/sau/11");
}

// Numbers are read leniently: "11beta" gives 11, "abc" gives 0, " 11" gives 11, and 99999999999 is
// held at INT32_MAX. Only a missing attribute is an error, not an odd value. Where an element or
// attribute occurs twice, the first one counts.
TEST(CurrentMajorDocument, ReadingRules) {
  struct Row {
    const char* name;
    std::string body;
    int32_t major, majorBeta;
  } rows[] = {
      {"numbers by strtol", "<version><Player major=\"11beta\" majorBeta=\"abc\"/></version>", 11, 0},
      {"negative and out of range", "<version><Player major=\"-3\" majorBeta=\"99999999999\"/></version>", -3,
       INT32_MAX},
      {"first Player wins",
       "<version><Player major=\"11\" majorBeta=\"12\"/><Player major=\"20\" majorBeta=\"21\"/></version>", 11, 12},
      {"first attribute of a name wins", "<version><Player major=\"11\" major=\"5\" majorBeta=\"12\"/></version>", 11,
       12},
      {"first version wins",
       "<version><Player major=\"11\" majorBeta=\"12\"/></version><version><Player major=\"1\" majorBeta=\"2\"/>"
       "</version>",
       11, 12},
      {"nested as deep as the limit", NestedDocument(XmlDocument::kMaxDepth), 11, 12},
      {"other elements and attributes ignored",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><!-- c --><other/><version x=\"1\"><SAUConfig/>"
       "<Player a=\"b\" major=\" 11\" majorBeta=\"12\">text<inner/></Player></version>",
       11, 12},
      {"byte-order mark read as absent", "\xEF\xBB\xBF" + kMinimal, 11, 12},
  };
  for (const Row& row : rows) {
    Slots slots;
    ASSERT_TRUE(Parse(row.body, slots)) << row.name;
    // Looking at Pepper is enough, since the minimal document's test shows the same numbers in all
    // three records.
    EXPECT_EQ(slots.pepper->major, row.major) << row.name;
    EXPECT_EQ(slots.pepper->majorBeta, row.majorBeta) << row.name;
  }
}

TEST(CurrentMajorDocument, MemoryRunningOutForARecordEmptiesEverySlot) {
  int made = 0;
  auto failSecond = [&made](PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
                            const PlayerVersion& loudVerBeta) -> std::unique_ptr<PlayerUpdate> {
    if (++made == 2) throw std::bad_alloc();
    return MakeRecord(type, major, majorBeta, loudVer, loudVerBeta);
  };
  LogCapture log;
  Slots slots;
  EXPECT_FALSE(ParseCurrentMajorDocument(kMinimal.c_str(), slots.records, slots.checkFrequency, failSecond));
  EXPECT_TRUE(slots.AllEmpty());
  EXPECT_EQ(log.Messages(), std::vector<std::wstring>{L"1430"});
}

TEST(CurrentMajorDocument, MissingTextReturnsFalseSilently) {
  LogCapture log;
  Slots slots;
  EXPECT_FALSE(ParseCurrentMajorDocument(nullptr, slots.records, slots.checkFrequency, MakeRecord));
  EXPECT_TRUE(slots.AllEmpty());
  EXPECT_TRUE(log.Messages().empty());
}

}  // namespace
