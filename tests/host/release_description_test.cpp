// The publisher's release-description reader on malformed and hostile text: every
// fault is one printable line naming the line or the field, and text nested too deep
// for the parser is refused before it is parsed.
#include "tools/publish/description/release_description.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// A small description that the reader accepts. It opens with a top-level key, so cases can put
// further top-level keys in front of it; text added at the end falls into the last table unless it
// starts a table of its own.
const std::string kMinimal =
    "check_frequency = 1\n"
    "[release]\nmajor = 2\n[release.current.ActiveX]\nversion = \"2.0.0.1\"\ninstaller = \"a.p7\"\n"
    "[beta]\nmajor = 2\n[beta.current.ActiveX]\nversion = \"2.0.0.1\"\ninstaller = \"a.p7\"\n";

// Builds the long and deeply nested inputs; a count of zero gives an empty string.
std::string Repeat(const std::string& text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

struct Case {
  const char* name;
  std::string text;
  const char* error;  // nullptr: accepted
};

TEST(ReleaseDescription, FaultsAreOnePrintableLine) {
  const Case cases[] = {
      {"Minimal", kMinimal, nullptr},
      {"BareWordValue", "a=i", "line 1: the next token is not a float"},
      {"DoubledEquals", "check_frequency = = 2\n", "line 1: bad format: unknown value appeared: here"},
      {"FourThousandFiveHundredDottedKeys", "a" + Repeat(".a", 4500) + " = 1\n",
       "line 1: a key of more than 32 dotted parts"},
      {"DottedKeyOfThirtyTwoParts", "a" + Repeat(".a", 31) + " = 1\n" + kMinimal, "a: unknown field"},
      {"DottedTableName", "x = 1\n[" + Repeat("t.", 40) + "t]\n", "line 2: a key of more than 32 dotted parts"},
      {"DotsInValuesAndStringsAreNoKeyParts",
       "check_frequency = 1\n\"" + Repeat("q.", 40) + "\" = '" + Repeat("s.", 40) + "'\n",
       "q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.q.: unknown field"},
      {"ArraysThirtyThreeDeep", "a = " + Repeat("[", 33) + Repeat("]", 33) + "\n",
       "line 1: arrays and inline tables nested more than 32 deep"},
      {"ArraysThirtyTwoDeep", "a = " + Repeat("[", 32) + Repeat("]", 32) + "\n" + kMinimal, "a: unknown field"},
      {"InlineTablesDeep", "x = 1\ny = 2\na = " + Repeat("{b = ", 200) + "1" + Repeat("}", 200) + "\n",
       "line 3: arrays and inline tables nested more than 32 deep"},
      {"BracketsInMultiLineStringsAndCommentsAreText",
       "a = \"\"\"\n" + Repeat("[", 40) + "\n\"\"\"\n# " + Repeat("{", 40) + "\nb = '''" + Repeat("[", 40) + "'''\n" +
           kMinimal,
       "a: unknown field"},
      {"QuotesEndingMultiLineStrings", "a = [\"\"\"x\"\"\"\", '''x''''', " + Repeat("[", 33) + Repeat("]", 33) + "]\n",
       "line 1: arrays and inline tables nested more than 32 deep"},
      {"FiveQuotesEndAMultiLineString", "check_frequency = 1\na = \"\"\"x\"\"\"\"\"\n", "a: unknown field"},
      {"ControlCharactersInAKey", "check_frequency = 1\n\"\\u001b[31mkey\\n\" = 2\n", "\\x1b[31mkey\\n: unknown field"},
      {"ControlCharactersInAPath",
       kMinimal + "[[release.current.ActiveX.patch]]\npath = \"a\\r\\nb\\t\\u007f\"\npackage = \"p.p7\"\nhash32 = \"" +
           std::string(64, 'a') + "\"\n",
       "release.current.ActiveX.patch[0].path: \"a\\r\\nb\\t\\x7f\" is not a folder name the client accepts "
       "(letters, digits, \".\", \"-\" and \"_\" only, not empty, without \"..\")"},
      {"IntegerBeyondSixtyFourBits", "check_frequency = 99999999999999999999\n",
       "check_frequency: 99999999999999999999 is outside 1 to 3 days"},
      {"NonAscii", "# Sch\xc3\xb6n\n" + kMinimal, "line 1: only ASCII text is accepted"},
      {"UpperCaseDigest",
       kMinimal + "[[release.current.ActiveX.patch]]\npath = \"p\"\npackage = \"p.p7\"\nhash32 = \"" +
           std::string(64, 'A') + "\"\n",
       "release.current.ActiveX.patch[0].hash32: must be a SHA-256 digest of 64 lower-case hexadecimal characters "
       "(the client never matches another form)"},
  };
  for (const Case& c : cases) {
    Publish::ReleaseDescription description;
    std::string error;
    const bool read = Publish::ReadReleaseDescription(c.text, description, error);
    EXPECT_EQ(read, c.error == nullptr) << c.name << ": " << error;
    EXPECT_EQ(error, c.error ? c.error : "") << c.name;
  }
}

// "rollout = VALUE" in the release channel's current ActiveX table: a whole percent or
// the one-line refusal, naming the field.
TEST(ReleaseDescription, RolloutIsAWholePercent) {
  const std::string kNotInteger =
      "release.current.ActiveX.rollout: must be an integer, a whole percent of machines from 0 to 100 (such as "
      "rollout = 25), or a schedule of steps (such as rollout = [{ from = 2027-03-02T09:00:00Z, percent = 1 }, { "
      "from = 2027-03-03T09:00:00Z, percent = 10 }])";
  struct RolloutCase {
    const char* name;
    const char* value;  // nullptr: no rollout key
    std::optional<uint32_t> percent;
    std::string error;  // empty: accepted
  };
  const RolloutCase cases[] = {
      {"Absent", nullptr, std::nullopt, ""},
      {"Quarter", "25", 25, ""},
      {"Zero", "0", 0, ""},
      {"Every", "100", 100, ""},
      {"TomlHexInteger", "0x19", 25, ""},
      {"Above", "101", std::nullopt, "release.current.ActiveX.rollout: 101 is outside 0 to 100 percent"},
      {"Negative", "-1", std::nullopt, "release.current.ActiveX.rollout: -1 is outside 0 to 100 percent"},
      {"BeyondSixtyFourBits", "99999999999999999999", std::nullopt,
       "release.current.ActiveX.rollout: 99999999999999999999 is outside 0 to 100 percent"},
      {"Float", "25.0", std::nullopt, kNotInteger},
      {"String", "\"25\"", std::nullopt, kNotInteger},
      {"PercentString", "\"25%\"", std::nullopt, kNotInteger},
      {"Bool", "true", std::nullopt, kNotInteger},
      {"ArrayOfNumbers", "[25]", std::nullopt,
       "release.current.ActiveX.rollout[0]: line 5: a step is a table such as { from = 2027-03-02T09:00:00Z, "
       "percent = 1 }"},
  };
  const std::string table = "[release.current.ActiveX]\n";
  for (const RolloutCase& c : cases) {
    std::string text = kMinimal;
    if (c.value) text.insert(text.find(table) + table.size(), std::string("rollout = ") + c.value + "\n");
    Publish::ReleaseDescription description;
    std::string error;
    const bool read = Publish::ReadReleaseDescription(text, description, error);
    EXPECT_EQ(read, c.error.empty()) << c.name << ": " << error;
    EXPECT_EQ(error, c.error) << c.name;
    if (!read) continue;
    const auto& release = description.release.directories.at(Publish::DirectoryRole::Current);
    const auto& beta = description.beta.directories.at(Publish::DirectoryRole::Current);
    EXPECT_EQ(release.at(0).rollout, c.percent) << c.name;
    EXPECT_EQ(beta.at(0).rollout, std::nullopt) << c.name << ": the beta channel's own table has none";
  }
}

// With no beta tables in the text, the beta channel takes over the release's variants including
// their rollout. In the previous test beta had its own table and so inherited nothing.
TEST(ReleaseDescription, WithoutBetaTablesBetaClientsGetTheReleasesRollout) {
  const std::string text =
      "check_frequency = 1\n[release]\nmajor = 2\n[release.current.ActiveX]\nversion = \"2.0.0.1\"\n"
      "installer = \"a.p7\"\nrollout = 10\n[release.current.Pepper]\nversion = \"2.0.0.1\"\ninstaller = \"p.p7\"\n";
  Publish::ReleaseDescription description;
  std::string error;
  ASSERT_TRUE(Publish::ReadReleaseDescription(text, description, error)) << error;
  for (const Publish::ChannelRelease* channel : {&description.release, &description.beta}) {
    const auto& variants = channel->directories.at(Publish::DirectoryRole::Current);
    // Fatal on purpose, as the next lines index both elements.
    ASSERT_EQ(variants.size(), 2u) << channel->field;
    EXPECT_EQ(variants[0].rollout, 10u) << channel->field;
    // The rollout belongs to a single variant: the 10 percent for ActiveX must not carry over to
    // Pepper.
    EXPECT_EQ(variants[1].rollout, std::nullopt) << channel->field << ": Pepper is offered to every machine";
  }
}

}  // namespace
