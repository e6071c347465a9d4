#include "server/xml_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Nested(2) gives "<e><e></e></e>"; zero levels give the inner text alone.
std::string Nested(int levels, const std::string& inner = "") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<e>";
  text += inner;
  for (int i = 0; i < levels; ++i) text += "</e>";
  return text;
}

// The deepest element nesting the parser's tree shows, for comparing with the scan.
int TreeDepth(const rapidxml::xml_node<>* node) {
  // The node passed in is not counted. For the document node of "<a><b/></a>", b yields 0, a
  // yields 1 + 0, and the document yields 2. It takes a stack frame per level, so it is called on
  // trees that Parse has accepted.
  int deepest = 0;
  for (auto* child = node->first_node(); child; child = child->next_sibling()) {
    // Comments, text and CDATA sections are nodes too, but they add no level.
    if (child->type() == rapidxml::node_element) deepest = std::max(deepest, 1 + TreeDepth(child));
  }
  return deepest;
}

TEST(XmlNestingDepth, FollowsTheParsersGrammar) {
  struct Row {
    const char* name;
    std::string text;
    int depth;
  } rows[] = {
      {"empty", "", 0},
      {"one element", "<a/>", 1},
      {"self-closing leaf counts", "<a><b/></a>", 2},
      {"siblings do not add up", "<a><b></b><c></c></a>", 2},
      {"byte-order mark skipped", "\xEF\xBB\xBF<a><b/></a>", 2},
      {"declaration and comment", "<?xml version=\"1.0\"?><!-- <x><y><z> --><a/>", 1},
      {"CDATA hides tags", "<a><![CDATA[<x><y><z>]]></a>", 1},
      {"attribute values hide tags", "<a v='<x><y>' w=\"<z>\"/>", 1},
      {"quote inside a name is a name character", "<a\"><b><c></c></b></a\">", 3},
      {"DOCTYPE brackets hide tags", "<!DOCTYPE d [<!ELEMENT x (y)>]><a/>", 1},
      {"other <! constructs end at >", "<!foo <x> <a><b/></a>", 2},
      {"text with /> opens nothing", "<a>/></a>", 1},
      {"processing instruction hides tags", "<a><?pi <x><y> ?></a>", 1},
      {"closing names unchecked", "<a><b></x></y>", 2},
      {"unterminated processing instruction", "<a><b/><?pi <c><d> ?", 2},
      {"unterminated comment", "<a><b/><!-- <c><d> --", 2},
      {"unterminated CDATA", "<a><b/><![CDATA[ <c><d> ]]", 2},
      {"unterminated <! construct", "<a><b/><!x <c", 2},
      {"ends that overlap their start", "<?>?><!--->--><a/>", 1},
  };
  for (const Row& row : rows) {
    // The scan has to give a depth for malformed rows as well, since it runs on text nobody has
    // parsed yet.
    EXPECT_EQ(XmlDocument::NestingDepth(row.text.c_str()), row.depth) << row.name;
    std::unique_ptr<XmlDocument::Parsed> document;
    // A refused row leaves no document to look into, so for those rows the scan's number stands
    // alone.
    if (XmlDocument::Parse(row.text.c_str(), document) == XmlDocument::Result::Parsed) {
      EXPECT_EQ(TreeDepth(&document->tree), row.depth) << row.name;
    }
  }
}

TEST(XmlNestingDepth, TextThatHidesNoTagsFromTheParserCountsItsLevels) {
  // "/>" and quotes in character data or a name must not hide the levels after them.
  std::string text;
  // Each unit opens one level that stays open. A scan that took "/>" for the end of the tag would
  // lose the level, and one that took the quote for the start of a value would swallow the next
  // "<a>".
  for (int i = 0; i < 100; ++i) text += "<a>/>\"";
  EXPECT_GT(XmlDocument::NestingDepth(text.c_str()), XmlDocument::kMaxDepth);
  std::string names;
  // Both quotes belong to the element's name here. A scan looking for a closing quote would run
  // past the ">" into the following tags.
  for (int i = 0; i < 100; ++i) names += "<a\"'>";
  EXPECT_GT(XmlDocument::NestingDepth(names.c_str()), XmlDocument::kMaxDepth);
}

std::string Repeated(const std::string& unit, size_t totalBytes) {
  std::string text;
  // The last unit may pass totalBytes by less than its own length, which the reserve covers:
  // 5-byte units for 7 bytes give 10.
  text.reserve(totalBytes + unit.size());
  while (text.size() < totalBytes) text += unit;
  return text;
}

// A megabyte of constructs whose end the scan searches for. Each search stays within
// the text, so the scan is linear in every build, the sanitizer build included. This
// suite runs as its own ctest entry with a timeout of a few seconds: a search that
// measures the rest of the text again for every construct fails it.
TEST(XmlScanTime, MegabyteOfSkippedConstructs) {
  // At 5 bytes a piece, "<?p?>" fits about 209,716 times. Measuring the remaining text for each
  // would touch some 110 billion bytes instead of one million.
  constexpr size_t kSize = 1 << 20;
  struct Row {
    const char* name;
    std::string text;
    int depth;
  } rows[] = {
      {"processing instructions", Repeated("<?p?>", kSize), 0},
      {"comments", Repeated("<!---->", kSize), 0},
      {"other <! constructs", Repeated("<!x>", kSize), 0},
      {"CDATA sections", "<a>" + Repeated("<![CDATA[]]>", kSize) + "</a>", 1},
      {"declarations between elements", "<a>" + Repeated("<?p?><b/>", kSize) + "</a>", 2},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(XmlDocument::NestingDepth(row.text.c_str()), row.depth) << row.name;
    std::unique_ptr<XmlDocument::Parsed> document;
    // Fatal on failure, because the next line reads the document.
    ASSERT_EQ(XmlDocument::Parse(row.text.c_str(), document), XmlDocument::Result::Parsed) << row.name;
    EXPECT_EQ(TreeDepth(&document->tree), row.depth) << row.name;
  }
}

TEST(XmlParse, RefusesDocumentsNestedDeeperThanTheLimit) {
  std::unique_ptr<XmlDocument::Parsed> document;
  EXPECT_EQ(XmlDocument::Parse(Nested(XmlDocument::kMaxDepth).c_str(), document), XmlDocument::Result::Parsed);
  ASSERT_TRUE(document);
  EXPECT_EQ(TreeDepth(&document->tree), XmlDocument::kMaxDepth);
  // One level past the limit is refused, and the document left by the accepted parse above is
  // dropped as well, so a caller can't go on with the old one.
  EXPECT_EQ(XmlDocument::Parse(Nested(XmlDocument::kMaxDepth + 1).c_str(), document), XmlDocument::Result::Malformed);
  EXPECT_FALSE(document);
  // Unclosed levels count as well: the parser recurses before it sees the end.
  std::string open(300000 * 3, ' ');
  for (size_t i = 0; i < open.size(); i += 3) open.replace(i, 3, "<e>");
  EXPECT_EQ(XmlDocument::Parse(open.c_str(), document), XmlDocument::Result::Malformed);
}

TEST(XmlParse, ParsesACopyAndLeavesTheInputAlone) {
  const std::string input = "<version><Player major=\"11&amp;\"/></version>";
  std::unique_ptr<XmlDocument::Parsed> document;
  ASSERT_EQ(XmlDocument::Parse(input.c_str(), document), XmlDocument::Result::Parsed);
  // rapidxml works in place: it writes terminators and expands entities in its buffer. Run on the
  // caller's text, it would have altered "&amp;" here.
  EXPECT_EQ(input, "<version><Player major=\"11&amp;\"/></version>");
  const auto* player = XmlDocument::FirstChild(XmlDocument::FirstChild(&document->tree, "version"), "Player");
  ASSERT_NE(player, nullptr);
  EXPECT_STREQ(XmlDocument::Attribute(player, "major"), "11&");
  EXPECT_EQ(XmlDocument::Attribute(player, "Major"), nullptr);
  // The player pointer leads into the document that this call replaces, so it must not be used
  // from here on.
  EXPECT_EQ(XmlDocument::Parse("<a>", document), XmlDocument::Result::Malformed);
  EXPECT_EQ(XmlDocument::Parse("text", document), XmlDocument::Result::Malformed);
}

TEST(XmlNumbers, SignedReadsAsA32BitStrtol) {
  struct Row {
    const char* text;
    int32_t value;
  } rows[] = {
      {"11", 11},
      {"11beta", 11},
      {"abc", 0},
      {"", 0},
      {"  -7", -7},
      {"+5", 5},
      {"0x10", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"-2147483649", INT32_MIN},
      {"99999999999999999999", 2147483647},
      {"\t\n12", 12},
  };
  for (const Row& row : rows) EXPECT_EQ(XmlDocument::ReadSigned32(row.text), row.value) << row.text;
}

// A minus sign negates modulo 2^32, so "-1" is 4294967295 and "-4294967295" is 1. The range is
// checked on the digits before that: 4294967296 does not fit, so it gives the maximum with or
// without the sign.
TEST(XmlNumbers, UnsignedReadsAsA32BitStrtoul) {
  struct Row {
    const char* text;
    uint32_t value;
  } rows[] = {
      {"24", 24},
      {"24h", 24},
      {"abc", 0},
      {"-1", 4294967295u},
      {"-4294967295", 1},
      {"-4294967296", 4294967295u},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"99999999999999999999999", 4294967295u},
      {" +3", 3},
      {"- 3", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(XmlDocument::ReadUnsigned32(row.text), row.value) << row.text;
}

}  // namespace
