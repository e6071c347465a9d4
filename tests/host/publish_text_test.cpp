// pluvo-publish's text module: the lines it prints, its JSON and the service's wide
// texts made narrow.
#include "tools/publish/text/json_text.h"
#include "tools/publish/text/text_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PublishText, PrintableTextEscapesEveryByteOutsidePrintableAscii) {
  EXPECT_EQ(Publish::PrintableText(std::string("a\nb\rc\td\\e\x01\x1b\x7f\x80\xff ~\0", 17)),
            "a\\nb\\rc\\td\\e\\x01\\x1b\\x7f\\x80\\xff ~\\x00");
  // Escaping twice changes nothing: the tool escapes every line it prints, some of which
  // hold the reader's escaped text.
  const std::string once = Publish::PrintableText("a\nb\x1b");
  EXPECT_EQ(once, "a\\nb\\x1b");
  EXPECT_EQ(Publish::PrintableText(once), once);
}

TEST(PublishText, AsciiTextMarksWhatIsNotAscii) {
  const std::wstring text = {L'/', L'a', static_cast<wchar_t>(0xE9), L'\0', static_cast<wchar_t>(0x7F), L'b'};
  EXPECT_EQ(Publish::AsciiText(text), std::string("/a??\x7f"
                                                  "b"));
}

// Whatever a tree's path or a lint line holds, the JSON stays one line of ASCII that a
// reader turns back into the same characters.
TEST(PublishText, JsonStringsAreAsciiAndOneLine) {
  struct Row {
    const char* name;
    std::string text;
    std::string json;
  } rows[] = {
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line ends and tab", "a\nb\r\tc", "\"a\\nb\\r\\tc\""},
      {"other control characters", "\x01\x1b", "\"\\u0001\\u001b\""},
      {"UTF-8 as its characters",
       "tr\xC3\xA9"
       "e \xF0\x9F\x98\x80",
       "\"tr\\u00e9e \\ud83d\\ude00\""},
      {"a byte that is not UTF-8",
       "a\xFF"
       "b",
       "\"a\\ufffdb\""},
      {"cut short at the end", "a\xC3", "\"a\\ufffd\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Publish::JsonLine(Publish::Json(r.text)), r.json);
  }
}

TEST(PublishText, JsonDocumentPutsEachMemberAndEachRowOnALine) {
  Publish::Json json;
  json["published"] = "2027-03-02T09:00:00Z";
  json["days"] = 2;
  json["groups"] = Publish::Json::array({{{"name", "offices"}, {"share", 0.5}}, {{"name", "homes"}, {"share", 1.0}}});
  json["empty"] = Publish::Json::array();
  json["names"] = {"a", "b"};
  json["peak"] = Publish::Json::object();
  EXPECT_EQ(Publish::JsonDocument(json),
            "{\n"
            "  \"published\": \"2027-03-02T09:00:00Z\",\n"
            "  \"days\": 2,\n"
            "  \"groups\": [\n"
            "    {\"name\":\"offices\",\"share\":0.5},\n"
            "    {\"name\":\"homes\",\"share\":1.0}\n"
            "  ],\n"
            "  \"empty\": [],\n"
            "  \"names\": [\"a\",\"b\"],\n"
            "  \"peak\": {}\n"
            "}\n");
}

TEST(PublishText, RoundedKeepsTheDigitsAndNeverGivesMinusZero) {
  struct Row {
    double value;
    int digits;
    std::string json;
  } rows[] = {
      {2.0 / 3, 6, "0.666667"}, {12.25, 1, "12.3"}, {-0.04, 1, "0.0"}, {1234567.4, 0, "1234567.0"}, {-2.5, 0, "-3.0"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.json);
    EXPECT_EQ(Publish::JsonLine(Publish::Rounded(r.value, r.digits)), r.json);
  }
}

}  // namespace
