#include "server/version_document.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "server/xml_document.h"

namespace {

std::unique_ptr<PlayerUpdate> Record(PlayerType type) {
  return std::make_unique<PlayerUpdate>(type, 11, 12, PlayerVersion{}, PlayerVersion{},
                                        PlayerVersion{10, 3, 183, 90, L""}, true);
}

// count nested elements: with version and SAUConfig around them, count + 2 levels.
std::string Levels(int count) {
  std::string open, close;
  for (int i = 0; i < count; ++i) open += "<e>", close += "</e>";
  return open + close;
}

// Leaves out the text member, so a comparison through this helper says nothing about it.
std::vector<uint32_t> Numbers(const PlayerVersion& v) { return {v.major, v.minor, v.buildMajor, v.buildMinor}; }

// Has a Plugin element only, so the same body is a good document for a Plugin record and a
// rejected one, with 1437, for a Pepper record.
const std::string kPlugin =
    "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" minVer=\"11.0.0.0\"/>"
    "<SAUConfig checkFrequency=\"24\"/></version>";

TEST(VersionDocument, AcceptedDocumentFillsTheRecordAndTheFrequency) {
  LogCapture log;
  auto record = Record(PlayerType::Plugin);
  std::optional<int32_t> frequency = 1;
  ASSERT_TRUE(ParseVersionDocument(frequency, record, kPlugin.c_str()));
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_EQ(Numbers(record->serverVersion), std::vector<uint32_t>({11, 2, 202, 233}));
  EXPECT_TRUE(record->serverVersion.text.empty());
  EXPECT_EQ(Numbers(record->minVersion), std::vector<uint32_t>({11, 0, 0, 0}));
  EXPECT_EQ(*frequency, 24);
}

TEST(VersionDocument, RejectsWithTheFirstFaultsCodeAndChangesNothing) {
  struct Row {
    const char* name;
    PlayerType type;
    std::string body;
    const wchar_t* code;
  } rows[] = {
      {"empty body", PlayerType::Plugin, "", L"1411"},
      {"HTML error page", PlayerType::Plugin, "<html><body><p>500<br></p></body></html>", L"1431"},
      {"no version", PlayerType::Plugin, "<Version/>", L"1411"},
      {"no element for the variant", PlayerType::Pepper, kPlugin, L"1437"},
      {"variant name in another case", PlayerType::Plugin,
       "<version><plugin major=\"1\" minor=\"1\" buildMajor=\"1\" buildMinor=\"1\"/><SAUConfig checkFrequency=\"1\"/>"
       "</version>",
       L"1437"},
      {"no buildMinor", PlayerType::Plugin,
       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\"/><SAUConfig checkFrequency=\"24\"/></version>",
       L"1434"},
      {"no major, no SAUConfig", PlayerType::Plugin,
       "<version><Plugin minor=\"2\" buildMajor=\"202\" buildMinor=\"1\"/></version>", L"1434"},
      {"no SAUConfig", PlayerType::Plugin,
       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"1\"/></version>", L"1439"},
      {"SAUConfig outside version", PlayerType::Plugin,
       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"1\"/></version>"
       "<SAUConfig checkFrequency=\"24\"/>",
       L"1439"},
      {"no checkFrequency", PlayerType::Plugin,
       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"1\"/><SAUConfig frequency=\"2\"/>"
       "</version>",
       L"1436"},
      {"checkFrequency only on a second SAUConfig", PlayerType::Plugin,
       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"1\"/><SAUConfig/>"
       "<SAUConfig checkFrequency=\"2\"/></version>",
       L"1436"},
      {"minVer with one dot", PlayerType::Plugin,
       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"1\" minVer=\"10.2\"/>"
       "<SAUConfig checkFrequency=\"24\"/></version>",
       L"1452"},
      {"nested deeper than the limit", PlayerType::Plugin,
       "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"1\"/><SAUConfig "
       "checkFrequency=\"24\">" +
           Levels(63) + "</SAUConfig></version>",
       L"1431"},
  };
  for (const Row& row : rows) {
    LogCapture log;
    auto record = Record(row.type);
    std::optional<int32_t> frequency = 7;
    EXPECT_FALSE(ParseVersionDocument(frequency, record, row.body.c_str())) << row.name;
    EXPECT_EQ(log.Messages(), std::vector<std::wstring>{row.code}) << row.name;
    EXPECT_TRUE(record->serverVersion.IsZero()) << row.name;
    EXPECT_TRUE(record->minVersion.IsZero()) << row.name;
    EXPECT_EQ(*frequency, 7) << row.name;
  }
}

TEST(VersionDocument, ReadingRules) {
  struct Row {
    const char* name;
    PlayerType type;
    std::string body;
    std::vector<uint32_t> server;
    int32_t frequency;
  } rows[] = {
      {"the same body serves another variant",
       PlayerType::ActiveX,
       "<version><Plugin major=\"1\" minor=\"1\" buildMajor=\"1\" buildMinor=\"1\"/>"
       "<ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"228\"/><SAUConfig checkFrequency=\"12\"/>"
       "</version>",
       {11, 2, 202, 228},
       12},
      {"numbers by strtoul",
       PlayerType::Plugin,
       "<version><Plugin major=\"11beta\" minor=\"abc\" buildMajor=\"-1\" buildMinor=\"4294967296\"/>"
       "<SAUConfig checkFrequency=\"abc\"/></version>",
       {11, 0, 4294967295u, 4294967295u},
       0},
      {"a huge frequency keeps its 32-bit pattern",
       PlayerType::Plugin,
       "<version><Plugin major=\"1\" minor=\"0\" buildMajor=\"0\" buildMinor=\"0\"/>"
       "<SAUConfig checkFrequency=\"4294967295\"/></version>",
       {1, 0, 0, 0},
       -1},
      {"first variant element wins",
       PlayerType::Pepper,
       "<version><Pepper major=\"3\" minor=\"0\" buildMajor=\"0\" buildMinor=\"0\"/>"
       "<Pepper major=\"9\" minor=\"9\" buildMajor=\"9\" buildMinor=\"9\"/><SAUConfig checkFrequency=\"5\"/>"
       "<SAUConfig checkFrequency=\"6\"/></version>",
       {3, 0, 0, 0},
       5},
      {"byte-order mark read as absent",
       PlayerType::Plugin,
       "\xEF\xBB\xBF<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
       "<SAUConfig checkFrequency=\"24\"/></version>",
       {11, 2, 202, 233},
       24},
  };
  for (const Row& row : rows) {
    LogCapture log;
    auto record = Record(row.type);
    std::optional<int32_t> frequency = 1;
    ASSERT_TRUE(ParseVersionDocument(frequency, record, row.body.c_str())) << row.name;
    EXPECT_EQ(Numbers(record->serverVersion), row.server) << row.name;
    EXPECT_TRUE(record->minVersion.IsZero()) << row.name;
    EXPECT_EQ(*frequency, row.frequency) << row.name;
    EXPECT_TRUE(log.Messages().empty()) << row.name;
  }
}

TEST(VersionDocument, MissingInputsReturnFalseSilently) {
  LogCapture log;
  auto record = Record(PlayerType::Plugin);
  std::optional<int32_t> frequency = 1;
  std::unique_ptr<PlayerUpdate> noRecord;
  std::optional<int32_t> noFrequency;
  EXPECT_FALSE(ParseVersionDocument(frequency, record, nullptr));
  EXPECT_FALSE(ParseVersionDocument(frequency, noRecord, kPlugin.c_str()));
  EXPECT_FALSE(ParseVersionDocument(noFrequency, record, kPlugin.c_str()));
  EXPECT_TRUE(log.Messages().empty());
  EXPECT_TRUE(record->serverVersion.IsZero());
}

// The attribute text goes in straight after a closing quote, so callers must supply the leading
// space. An empty string gives a document without a rollout.
std::string PluginWithRollout(const std::string& attribute) {
  return "<version><Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"" + attribute +
         "/><SAUConfig checkFrequency=\"24\"/></version>";
}

// "rollout": one to three decimal digits up to 100, leading zeros allowed ("050" is 50),
// nothing else; the attribute as the XML reader gives it, with entities expanded.
TEST(VersionDocumentRollout, AcceptedPercentages) {
  struct Row {
    const char* name;
    std::string attribute;
    std::optional<uint32_t> rollout;
  } rows[] = {
      {"absent: every machine", "", std::nullopt},
      {"0", " rollout=\"0\"", 0u},
      {"7", " rollout=\"7\"", 7u},
      {"99", " rollout=\"99\"", 99u},
      {"100", " rollout=\"100\"", 100u},
      {"leading zero", " rollout=\"050\"", 50u},
      {"three zeros", " rollout=\"000\"", 0u},
      {"single quotes", " rollout='42'", 42u},
      {"a character reference for a digit", " rollout=\"&#53;0\"", 50u},
      {"first of two attributes", " rollout=\"20\" rollout=\"abc\"", 20u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    auto record = Record(PlayerType::Plugin);
    record->rollout = 33u;  // from an earlier document: replaced
    std::optional<int32_t> frequency = 1;
    ASSERT_TRUE(ParseVersionDocument(frequency, record, PluginWithRollout(row.attribute).c_str()));
    EXPECT_EQ(record->rollout, row.rollout);
    EXPECT_EQ(Numbers(record->serverVersion), std::vector<uint32_t>({11, 2, 202, 233}));
    EXPECT_EQ(*frequency, 24);
    EXPECT_TRUE(log.Messages().empty());
  }
}

TEST(VersionDocumentRollout, ARolloutOnAnotherVariantIsNotThisOnes) {
  const std::string body =
      "<version><ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" rollout=\"abc\"/>"
      "<Plugin major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\" rollout=\"10\"/>"
      "<Pepper major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"233\"/>"
      "<SAUConfig checkFrequency=\"24\" rollout=\"20\"/></version>";
  struct Row {
    PlayerType type;
    bool accepted;
    std::optional<uint32_t> rollout;
  } rows[] = {{PlayerType::ActiveX, false, std::nullopt},
              {PlayerType::Plugin, true, 10u},
              {PlayerType::Pepper, true, std::nullopt}};
  for (const Row& row : rows) {
    SCOPED_TRACE(PlayerTypeElementName(row.type));
    LogCapture log;
    auto record = Record(row.type);
    std::optional<int32_t> frequency = 1;
    EXPECT_EQ(ParseVersionDocument(frequency, record, body.c_str()).Accepted(), row.accepted);
    EXPECT_EQ(record->rollout, row.rollout);
    EXPECT_EQ(log.Messages(), row.accepted ? std::vector<std::wstring>{} : std::vector<std::wstring>{L"1453"});
  }
}

TEST(VersionDocumentRollout, AnythingButAWholePercentRejectsTheDocumentAndChangesNothing) {
  for (const char* value : {"", "-1", "-0", "101", "1000", "0100", " 50", "50 ", "5.0", "+5", "abc", "0x10", "50%",
                            "1e2", "5\t", "\xd9\xa5"}) {
    SCOPED_TRACE(value);
    LogCapture log;
    auto record = Record(PlayerType::Plugin);
    record->rollout = 33u;
    std::optional<int32_t> frequency = 7;
    const std::string body = PluginWithRollout(std::string(" minVer=\"11.0.0.0\" rollout=\"") + value + "\"");
    EXPECT_FALSE(ParseVersionDocument(frequency, record, body.c_str()));
    EXPECT_EQ(log.Messages(), std::vector<std::wstring>{L"1453"});
    EXPECT_EQ(log.Entries().at(0).first, LogLevel::Warning);
    EXPECT_TRUE(record->serverVersion.IsZero());
    EXPECT_TRUE(record->minVersion.IsZero());
    EXPECT_EQ(record->rollout, std::optional<uint32_t>(33u));
    EXPECT_EQ(*frequency, 7);
  }
}

TEST(VersionDocumentRollout, ABadMinVerIsTheFirstFault) {
  LogCapture log;
  auto record = Record(PlayerType::Plugin);
  std::optional<int32_t> frequency = 7;
  EXPECT_FALSE(ParseVersionDocument(frequency, record, PluginWithRollout(" rollout=\"abc\" minVer=\"11\"").c_str()));
  EXPECT_EQ(log.Messages(), std::vector<std::wstring>{L"1452"});
}

}  // namespace
