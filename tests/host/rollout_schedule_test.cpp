// A variant's rollout on a schedule: the step in force at each second, and the
// description's schedules read strictly, every fault naming the step, its line and
// what is wrong.
#include "tools/publish/description/rollout_schedule.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "security/tree_manifest.h"
#include "tools/publish/description/release_description.h"

namespace {

// Turns a UTC text into the seconds the schedule functions take. A text ParseTime refuses marks
// the test as failed without stopping it, with the text in the message, so a mistyped time in a
// table shows itself. kRamp calls this during static initialisation, outside any test.
int64_t Time(const char* text) {
  int64_t seconds = 0;
  EXPECT_TRUE(TreeManifest::ParseTime(text, seconds)) << text;
  return seconds;
}

// 1% at publication, 10% a day later, 50% after three days, every machine after six.
const Publish::RolloutSchedule kRamp = {{Time("2027-03-02T09:00:00Z"), 1},
                                        {Time("2027-03-03T09:00:00Z"), 10},
                                        {Time("2027-03-05T09:00:00Z"), 50},
                                        {Time("2027-03-08T09:00:00Z"), 100}};

// Pins each step as a half-open interval: it holds from its own second up to, but not including,
// the next step's. The pairs one second apart sit on either side of a boundary: 08:59:59 on 3
// March still gives 1%, 09:00:00 gives 10%. The last step has no end.
TEST(RolloutSchedule, EachStepHoldsFromItsSecondUntilTheNext) {
  struct Case {
    const char* name;
    const char* at;
    // Counted from 0, and nullopt before the first step, which is a different answer from step 0
    // being in force.
    std::optional<size_t> step;
    uint32_t percent;
  };
  const Case cases[] = {
      {"LongBeforeTheFirstStep", "2027-01-01T00:00:00Z", std::nullopt, 0},
      {"OneSecondBeforeTheFirstStep", "2027-03-02T08:59:59Z", std::nullopt, 0},
      {"ExactlyAtTheFirstStep", "2027-03-02T09:00:00Z", 0, 1},
      {"OneSecondBeforeTheSecondStep", "2027-03-03T08:59:59Z", 0, 1},
      {"ExactlyAtTheSecondStep", "2027-03-03T09:00:00Z", 1, 10},
      {"BetweenSteps", "2027-03-04T17:30:00Z", 1, 10},
      {"ExactlyAtTheThirdStep", "2027-03-05T09:00:00Z", 2, 50},
      {"OneSecondBeforeTheLastStep", "2027-03-08T08:59:59Z", 2, 50},
      {"ExactlyAtTheLastStep", "2027-03-08T09:00:00Z", 3, 100},
      {"LongAfterTheLastStep", "2031-01-01T00:00:00Z", 3, 100},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Publish::StepInForce(kRamp, Time(c.at)), c.step) << c.name;
    EXPECT_EQ(Publish::PercentInForce(kRamp, Time(c.at)), c.percent) << c.name;
  }
  // An empty schedule answers as one that has not begun: no step and 0%, not every machine.
  EXPECT_EQ(Publish::StepInForce({}, Time("2027-03-02T09:00:00Z")), std::nullopt);
  EXPECT_EQ(Publish::PercentInForce({}, Time("2027-03-02T09:00:00Z")), 0u);
}

// The wording counts steps from 1, where StepInForce counts from 0: on 7 March index 2 is in force
// and the text says "step 3 of 4". Before the first step there is no "since" to give, and at the
// last there is no "next".
TEST(RolloutSchedule, StandingSaysTheStepInForceAndTheNext) {
  const struct {
    const char* at;
    const char* standing;
  } cases[] = {
      {"2027-03-02T08:59:59Z", "0% until its first step, 1% at 2027-03-02T09:00:00Z"},
      {"2027-03-02T09:00:00Z", "1% since 2027-03-02T09:00:00Z (step 1 of 4; next 10% at 2027-03-03T09:00:00Z)"},
      {"2027-03-07T23:00:00Z", "50% since 2027-03-05T09:00:00Z (step 3 of 4; next 100% at 2027-03-08T09:00:00Z)"},
      {"2027-03-08T09:00:00Z", "100% since 2027-03-08T09:00:00Z (step 4 of 4, the last)"},
  };
  for (const auto& c : cases) EXPECT_EQ(Publish::ScheduleStanding(kRamp, Time(c.at)), c.standing) << c.at;
}

const std::string kHead =
    "check_frequency = 1\n"        // line 1
    "[release]\n"                  // line 2
    "major = 2\n"                  // line 3
    "[release.current.ActiveX]\n"  // line 4
    "version = \"2.0.0.1\"\n"      // line 5
    "installer = \"a.p7\"\n";      // line 6
// The path by which faults name the schedule. A fault in one step adds its index and key, as in
// [1].from.
constexpr const char* kField = "release.current.ActiveX.rollout";

// The rollout is put in as raw TOML, so a case can pass an integer, a float, an array or a value
// of the wrong type.
std::string Described(const std::string& rollout) { return kHead + "rollout = " + rollout + "\n"; }

// A schedule with one step per line from line 8 on.
std::string Steps(std::initializer_list<const char*> steps) {
  std::string text = "[\n";
  for (const char* step : steps) text += std::string("  ") + step + ",\n";
  return text + "]";
}

// An array of inline tables and repeated [[...]] tables must read to the same steps, with offsets
// turned into UTC.
TEST(RolloutSchedule, DescriptionGivesTheStepsInEitherTableForm) {
  // The inline form writes the second step as 09:00 at +01:00, which is 08:00 UTC, so both forms
  // have to meet this one list.
  const Publish::RolloutSchedule expected = {{Time("2027-03-02T09:00:00Z"), 1}, {Time("2027-03-03T08:00:00Z"), 10}};
  const std::string inlineForm = Described(
      Steps({"{ from = 2027-03-02T09:00:00Z, percent = 1 }", "{ from = 2027-03-03T09:00:00+01:00, percent = 10 }"}));
  // Built on kHead directly, since these steps are tables with headers of their own and not a
  // value after "rollout = ".
  const std::string tableForm = kHead +
                                "[[release.current.ActiveX.rollout]]\nfrom = 2027-03-02T09:00:00Z\npercent = 1\n"
                                "[[release.current.ActiveX.rollout]]\nfrom = 2027-03-03T08:00:00Z\npercent = 10\n";
  for (const std::string& text : {inlineForm, tableForm}) {
    Publish::ReleaseDescription description;
    std::string error;
    ASSERT_TRUE(Publish::ReadReleaseDescription(text, description, error)) << error;
    // The text has no beta tables, so beta takes the release's variants. Looking at both channels
    // shows that the schedule is carried over too.
    for (const Publish::ChannelRelease* channel : {&description.release, &description.beta}) {
      const Publish::VariantRelease& variant = channel->directories.at(Publish::DirectoryRole::Current).at(0);
      // Stops the test on a wrong count, because the loop below indexes the schedule by the
      // expected size.
      ASSERT_EQ(variant.schedule.size(), expected.size()) << channel->field;
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(variant.schedule[i].from, expected[i].from) << channel->field << " step " << i;
        EXPECT_EQ(variant.schedule[i].percent, expected[i].percent) << channel->field << " step " << i;
      }
      EXPECT_EQ(variant.rollout, std::nullopt) << channel->field << ": the schedule gives the percentage";
      // Before its first step a scheduled variant gives 0%, not nullopt: nullopt is what a variant
      // without any rollout gives.
      EXPECT_EQ(Publish::RolloutAt(variant, Time("2027-03-02T08:59:59Z")), 0u) << channel->field;
      EXPECT_EQ(Publish::RolloutAt(variant, Time("2027-03-03T08:00:00Z")), 10u) << channel->field;
    }
  }
}

// Covers which variants get a line at all: Pepper's fixed 30 has no schedule to report and must
// add none.
TEST(RolloutSchedule, BuildSaysOnceWhatEachScheduledVariantGives) {
  // Without beta tables the beta channel copies the release's: one line per variant.
  const std::string text = kHead + "rollout = [{ from = 2027-03-02T09:00:00Z, percent = 5 }]\n" +
                           "[release.current.Pepper]\nversion = \"2.0.0.1\"\ninstaller = \"p.p7\"\nrollout = 30\n";
  Publish::ReleaseDescription description;
  std::string error;
  ASSERT_TRUE(Publish::ReadReleaseDescription(text, description, error)) << error;
  // The variant's field path, then the text ScheduleStanding gives. Comparing the whole vector
  // makes an extra line for Pepper or for the beta channel fail the test.
  const std::vector<std::string> expected = {
      "release.current.ActiveX: rollout 5% since 2027-03-02T09:00:00Z (step 1 of 1, the last)"};
  EXPECT_EQ(Publish::ScheduleStandings(description, Time("2027-03-02T09:00:00Z")), expected);
}

// RolloutAt must let the time matter only where there is a schedule. A variant with neither a
// percentage nor a schedule gives nullopt, which has to stay distinct from 0%.
TEST(RolloutSchedule, FixedOrAbsentRolloutIsTheSameAtEveryTime) {
  Publish::VariantRelease fixed;
  fixed.rollout = 25;
  Publish::VariantRelease every;
  for (const char* at : {"2000-01-01T00:00:00Z", "2027-03-02T09:00:00Z", "2200-12-31T23:59:59Z"}) {
    EXPECT_EQ(Publish::RolloutAt(fixed, Time(at)), 25u) << at;
    EXPECT_EQ(Publish::RolloutAt(every, Time(at)), std::nullopt) << at;
  }
}

// Each case holds one fault, and the complete message is compared, so a change of wording, path or
// line number in the reader has to be made here as well.
TEST(RolloutSchedule, FaultsNameTheStepAndItsLine) {
  const std::string step0 = std::string(kField) + "[0]";
  const std::string step1 = std::string(kField) + "[1]";
  struct Case {
    const char* name;
    std::string rollout;
    std::string error;
  };
  const Case cases[] = {
      {"Empty", "[]",
       std::string(kField) + ": line 7: an empty schedule offers nothing: give its steps, such as [{ from = "
                             "2027-03-02T09:00:00Z, percent = 1 }]"},
      {"StepNotATable", "[25]",
       step0 + ": line 7: a step is a table such as { from = 2027-03-02T09:00:00Z, percent = 1 }"},
      {"TimeWithoutOffset", Steps({"{ from = 2027-03-02T09:00:00, percent = 1 }"}),
       step0 + ".from: line 8: needs its offset from UTC (Z, or such as +01:00)"},
      {"DateOnly", Steps({"{ from = 2027-03-02, percent = 1 }"}),
       step0 + ".from: line 8: must be a date and time with its offset from UTC, such as 2027-03-02T09:00:00Z"},
      {"TimeAsString", Steps({"{ from = \"2027-03-02T09:00:00Z\", percent = 1 }"}),
       step0 + ".from: line 8: must be a date and time with its offset from UTC, such as 2027-03-02T09:00:00Z"},
      {"FractionOfASecond", Steps({"{ from = 2027-03-02T09:00:00.5Z, percent = 1 }"}),
       step0 + ".from: line 8: whole seconds only: a step holds from the start of a second"},
      {"YearOutOfRange", Steps({"{ from = 1999-12-31T23:59:59Z, percent = 1 }"}),
       step0 + ".from: line 8: the year 1999 is outside 2000 to 2200"},
      {"FromMissing", Steps({"{ percent = 1 }"}), step0 + ".from: line 8: missing: the UTC time the step begins"},
      {"PercentMissing", Steps({"{ from = 2027-03-02T09:00:00Z }"}),
       step0 + ".percent: line 8: missing: the percent of machines from then on"},
      {"UnknownKey", Steps({"{ from = 2027-03-02T09:00:00Z, percent = 1, until = 2027-03-03T09:00:00Z }"}),
       step0 + ".until: line 8: unknown field (a step has from and percent)"},
      {"PercentAbove", Steps({"{ from = 2027-03-02T09:00:00Z, percent = 101 }"}),
       step0 + ".percent: line 8: 101 is outside 0 to 100 percent"},
      {"PercentBeyondSixtyFourBits", Steps({"{ from = 2027-03-02T09:00:00Z, percent = 99999999999999999999 }"}),
       step0 + ".percent: line 8: 99999999999999999999 is outside 0 to 100 percent"},
      {"PercentAsString", Steps({"{ from = 2027-03-02T09:00:00Z, percent = \"10%\" }"}),
       step0 + ".percent: line 8: must be an integer, a whole percent of machines from 0 to 100"},
      {"StepAtTheSameTime",
       Steps({"{ from = 2027-03-02T09:00:00Z, percent = 1 }", "{ from = 2027-03-02T10:00:00+01:00, percent = 10 }"}),
       step1 + ".from: line 9: 2027-03-02T09:00:00Z is not after the step before it (line 8), 2027-03-02T09:00:00Z: "
               "steps go in time order"},
      {"StepsOutOfOrder",
       Steps({"{ from = 2027-03-03T09:00:00Z, percent = 1 }", "{ from = 2027-03-02T09:00:00Z, percent = 10 }"}),
       step1 + ".from: line 9: 2027-03-02T09:00:00Z is not after the step before it (line 8), 2027-03-03T09:00:00Z: "
               "steps go in time order"},
      {"PercentDecreasing",
       Steps({"{ from = 2027-03-02T09:00:00Z, percent = 50 }", "{ from = 2027-03-03T09:00:00Z, percent = 10 }"}),
       step1 + ".percent: line 9: 10 is below the 50 of the step before it (line 8): a schedule only widens its "
               "rollout (to stop an offer, pause it in the built tree)"},
      {"Float", "25.5",
       std::string(kField) + ": must be an integer, a whole percent of machines from 0 to 100 (such as rollout = 25), "
                             "or a schedule of steps (such as rollout = [{ from = 2027-03-02T09:00:00Z, percent = 1 "
                             "}, { from = 2027-03-03T09:00:00Z, percent = 10 }])"},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so a message left by the case before cannot satisfy the comparison.
    Publish::ReleaseDescription description;
    std::string error;
    EXPECT_FALSE(Publish::ReadReleaseDescription(Described(c.rollout), description, error)) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// Fills a schedule exactly to the limit, then adds one step more. The text is kept without its
// closing bracket so that it can be extended.
TEST(RolloutSchedule, StepsUpToTheLimitAndAnEqualPercentAreAccepted) {
  std::string steps = "[\n";
  for (size_t i = 0; i < Publish::kMaxRolloutSteps; ++i) {
    // Steps one hour apart, so each time is after the one before. Halving the index gives
    // neighbours the same percentage: steps 0 and 1 have 0, steps 2 and 3 have 1, steps 98 and 99
    // have 49.
    const int64_t from = Time("2027-03-02T09:00:00Z") + static_cast<int64_t>(i) * 3600;
    steps += "{ from = " + TreeManifest::FormatTime(from) + ", percent = " + std::to_string(i / 2) + " },\n";
  }
  Publish::ReleaseDescription description;
  std::string error;
  ASSERT_TRUE(Publish::ReadReleaseDescription(Described(steps + "]"), description, error)) << error;
  EXPECT_EQ(description.release.directories.at(Publish::DirectoryRole::Current).at(0).schedule.size(),
            Publish::kMaxRolloutSteps);
  // 360000 seconds is 100 hours, one hour after the last accepted step at 99 hours, and 100% is
  // above its 49%. The added step is valid in itself, which leaves the count as the only fault.
  const std::string one =
      "{ from = " + TreeManifest::FormatTime(Time("2027-03-02T09:00:00Z") + 360000) + ", percent = 100 },\n";
  EXPECT_FALSE(Publish::ReadReleaseDescription(Described(steps + one + "]"), description, error));
  EXPECT_EQ(error, std::string(kField) + ": line 7: 101 steps, more than 100");
}

}  // namespace
