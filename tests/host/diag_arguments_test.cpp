// The companion's command line: each command with its options, --json anywhere, help
// and version exiting 0 on standard output, usage errors exiting 2 on standard error
// naming the word at fault.
#include "tools/diag/arguments.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using DiagArguments::Command;

// Builds the argument list as main would get it, with the program name first. Splitting is by
// white space without quoting, so a word that is exactly %20 stands for a single blank, which
// could not be written otherwise.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words{"PluvoUpdateDiag"};
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word == "%20" ? " " : word);
  return words;
}

// A command line and the complete result expected from it. Options that were not given are listed
// with their defaults too, so a row also fails when an option sets something it should not.
struct Accepted {
  const char* name;
  const char* line;
  Command command;
  bool json;
  const char* file;
  const char* since;
  bool errorsOnly;
  bool asIfDue;
  // 900 is the default, and it is expected for the commands without --wait as well.
  uint32_t waitSeconds;
};

class DiagArgumentsAccepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(DiagArgumentsAccepted, TakesTheCommandAndItsOptionsInAnyOrder) {
  const Accepted& row = GetParam();
  const DiagArguments::Parsed parsed = DiagArguments::Parse(Words(row.line), "1.2.3");
  // Checked first and with the error text shown, because the fields below are of interest only
  // when parsing ran to the end.
  ASSERT_FALSE(parsed.stop) << parsed.err;
  EXPECT_EQ(parsed.command, row.command);
  EXPECT_EQ(parsed.json, row.json);
  EXPECT_EQ(parsed.file, row.file);
  EXPECT_EQ(parsed.since, row.since);
  EXPECT_EQ(parsed.errorsOnly, row.errorsOnly);
  EXPECT_EQ(parsed.asIfDue, row.asIfDue);
  EXPECT_EQ(parsed.waitSeconds, row.waitSeconds);
}

// The first field becomes part of the test's name, so it must be unique within the table and
// consist of letters and digits. Waits of 1 and 86400 seconds are the two ends of the accepted
// range, and a value may follow --wait after a blank or an equals sign.
INSTANTIATE_TEST_SUITE_P(
    Rows, DiagArgumentsAccepted,
    ::testing::Values(
        Accepted{"Status", "status", Command::Status, false, "", "", false, false, 900},
        Accepted{"JsonBeforeTheCommand", "--json status", Command::Status, true, "", "", false, false, 900},
        Accepted{"JsonAfterTheCommand", "status --json", Command::Status, true, "", "", false, false, 900},
        Accepted{"LogDefault", "log", Command::Log, false, "", "", false, false, 900},
        Accepted{"LogEverything", "log --errors my.log --since 2024-03-09T07:05Z --json", Command::Log, true, "my.log",
                 "2024-03-09T07:05Z", true, false, 900},
        Accepted{"LogOptionsFirst", "--json log --since 2024-03-09 --errors x.log", Command::Log, true, "x.log",
                 "2024-03-09", true, false, 900},
        Accepted{"Explain", "explain", Command::Explain, false, "", "", false, false, 900},
        Accepted{"ExplainAsIfDue", "explain --as-if-due --json", Command::Explain, true, "", "", false, true, 900},
        Accepted{"UpdateNow", "update-now", Command::UpdateNow, false, "", "", false, false, 900},
        Accepted{"UpdateNowWait", "update-now --wait 120", Command::UpdateNow, false, "", "", false, false, 120},
        Accepted{"UpdateNowWaitEquals", "update-now --wait=86400 --json", Command::UpdateNow, true, "", "", false,
                 false, 86400},
        Accepted{"UpdateNowJsonFirst", "--json update-now --wait 1", Command::UpdateNow, true, "", "", false, false,
                 1}),
    [](const ::testing::TestParamInfo<Accepted>& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  const char* line;
  const char* error;  // a part of standard error's first line
  // Goes directly before --help in the expected sentence, so it is either empty or a command with
  // a blank after it: "log " gives "PluvoUpdateDiag log --help".
  const char* hint;   // the help it points to
};

class DiagArgumentsRefused : public ::testing::TestWithParam<Refused> {};

TEST_P(DiagArgumentsRefused, ExitsTwoOnStandardErrorNamingTheWord) {
  const Refused& row = GetParam();
  const DiagArguments::Parsed parsed = DiagArguments::Parse(Words(row.line), "1.2.3");
  ASSERT_TRUE(parsed.stop);
  EXPECT_EQ(parsed.exitCode, 2);
  // Standard output stays empty on a usage error, so a script that reads it does not mistake the
  // error for a result.
  EXPECT_EQ(parsed.out, "");
  // rfind with position 0 can match only at the very start, so this tests for a prefix.
  EXPECT_EQ(parsed.err.rfind("PluvoUpdateDiag: ", 0), 0u) << parsed.err;
  // The word at fault has to be in the first line. The usage hint comes later and names the
  // command, so searching the whole text could find a match there by accident.
  const std::string first = parsed.err.substr(0, parsed.err.find('\n'));
  EXPECT_NE(first.find(row.error), std::string::npos) << parsed.err;
  EXPECT_NE(parsed.err.find(std::string("Run \"PluvoUpdateDiag ") + row.hint + "--help\" for the usage."),
            std::string::npos)
      << parsed.err;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DiagArgumentsRefused,
    ::testing::Values(Refused{"NoCommand", "", "a command is needed (commands: log, status, explain, update-now)", ""},
                      Refused{"OnlyJson", "--json", "a command is needed", ""},
                      Refused{"UnknownCommand", "frobnicate",
                              "unknown command frobnicate (commands: log, status, explain, update-now)", ""},
                      Refused{"UnknownCommandAfterJson", "--json statu", "unknown command statu", ""},
                      Refused{"UnknownOption", "--frob status", "--frob", "status "},
                      Refused{"StatusTakesNoWord", "status extra", "extra", "status "},
                      Refused{"OptionOfAnotherCommand", "status --errors", "--errors", "status "},
                      Refused{"LogTwoFiles", "log a.log b.log", "b.log", "log "},
                      Refused{"SinceNotATime", "log --since yesterday", "not a time: yesterday", "log "},
                      Refused{"SinceNoDay", "log --since 2024-02-30", "not a time: 2024-02-30", "log "},
                      Refused{"SinceMissing", "log --since", "--since", "log "},
                      Refused{"WaitMissing", "update-now --wait", "--wait", "update-now "},
                      Refused{"WaitZero", "update-now --wait 0", "0", "update-now "},
                      Refused{"WaitTooLong", "update-now --wait 86401", "86401", "update-now "},
                      Refused{"WaitNotANumber", "update-now --wait x", "x", "update-now "},
                      Refused{"WaitHuge", "update-now --wait 99999999999999999999", "99999999999999999999",
                              "update-now "},
                      Refused{"WaitNegative", "update-now --wait -5", "-5", "update-now "},
                      Refused{"UpdateNowUnknown", "update-now --now", "--now", "update-now "},
                      Refused{"ExplainUnknown", "explain --due", "--due", "explain "}),
    [](const ::testing::TestParamInfo<Refused>& info) { return std::string(info.param.name); });

TEST(DiagArgumentsHelp, HelpAndVersionExitZeroOnStandardOutput) {
  for (const char* line : {"-h", "--help", "--json --help", "status -h"}) {
    SCOPED_TRACE(line);
    const DiagArguments::Parsed parsed = DiagArguments::Parse(Words(line), "1.2.3");
    EXPECT_TRUE(parsed.stop);
    EXPECT_EQ(parsed.exitCode, 0);
    EXPECT_EQ(parsed.err, "");
    EXPECT_NE(parsed.out.find("PluvoUpdateDiag"), std::string::npos) << parsed.out;
  }
  // The program's help names every command; a command's help its own options.
  DiagArguments::Parsed parsed = DiagArguments::Parse(Words("--help"), "1.2.3");
  for (const char* command : {"log", "status", "explain", "update-now", "--version", "--json"})
    EXPECT_NE(parsed.out.find(command), std::string::npos) << command;
  EXPECT_NE(parsed.out.find("2 for a usage error"), std::string::npos) << parsed.out;
  for (const auto& [line, option] : std::vector<std::pair<const char*, const char*>>{{"log --help", "--since"},
                                                                                     {"log -h", "--errors"},
                                                                                     {"explain --help", "--as-if-due"},
                                                                                     {"update-now --help", "--wait"}}) {
    SCOPED_TRACE(line);
    parsed = DiagArguments::Parse(Words(line), "1.2.3");
    EXPECT_EQ(parsed.exitCode, 0);
    EXPECT_NE(parsed.out.find(option), std::string::npos) << parsed.out;
  }
  EXPECT_EQ(parsed.out.find("--since"), std::string::npos) << "update-now's help is its own";

  for (const char* line : {"--version", "status --version"}) {
    parsed = DiagArguments::Parse(Words(line), "1.2.3");
    EXPECT_TRUE(parsed.stop);
    EXPECT_EQ(parsed.exitCode, 0);
    EXPECT_EQ(parsed.out, "PluvoUpdateDiag 1.2.3\n");
    EXPECT_EQ(parsed.err, "");
  }
}

}  // namespace
