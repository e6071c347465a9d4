/*
 * Checks how an update run is judged once it is over. Log lines are parsed into the entries of a
 * Run, flags add whether an attempt was counted, a check stored and silent updating switched on,
 * and Judge turns these into an exit code, a key and a sentence. The flags are needed because the
 * log can be silent about a run that did start an installer. The other tests cover cutting a run's
 * part out of the log and naming service states.
 */
#include "tools/diag/update_now.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Lines that do not parse are kept as entries too, so Judge has to cope with them.
std::vector<LogReader::Entry> Entries(const std::vector<std::wstring>& lines) {
  std::vector<LogReader::Entry> entries;
  for (const std::wstring& line : lines) entries.push_back(LogReader::Parse(line));
  return entries;
}

std::wstring NoText(uint32_t) { return L""; }

struct JudgeRow {
  const char* name;
  std::vector<std::wstring> lines;
  bool attemptCounted;
  bool checkStored;
  bool silent;
  int exitCode;
  const char* key;
  const wchar_t* text;
};

class UpdateNowJudge : public ::testing::TestWithParam<JudgeRow> {};

TEST_P(UpdateNowJudge, NamesTheOutcome) {
  const JudgeRow& row = GetParam();
  UpdateNow::Run run;
  run.entries = Entries(row.lines);
  run.attemptCounted = row.attemptCounted;
  run.checkStored = row.checkStored;
  run.silentUpdating = row.silent;
  const UpdateNow::Outcome outcome = UpdateNow::Judge(run, NoText);
  EXPECT_EQ(outcome.exitCode, row.exitCode);
  EXPECT_EQ(outcome.key, row.key);
  // Only the start is compared, so the rows need not repeat the whole sentence.
  EXPECT_EQ(outcome.text.rfind(row.text, 0), 0u) << std::string(outcome.text.begin(), outcome.text.end());
}

// Only a logged error gives exit code 1; an unreachable server still gives 0. Of two errors the
// first names the outcome, 1202 and not 1300. The word [error] in a line that is no entry does not
// count as one.
const JudgeRow kJudgeRows[] = {
    {"Started", {L"2024-3-9+7-5-3.0 [info] 1608", L"2024-3-9+7-5-4.0 [info] 1610", L"2024-3-9+7-5-4.1 [info] 1612"},
     true, false, true, 0, "installer-started", L"the Plugin installer was started"},
    // Without verbose logging only errors reach the log: the counted attempt tells.
    {"StartedWithoutVerboseLog", {}, true, false, true, 0, "installer-started", L"an installer was started"},
    {"OlderInstallerRefused",
     {L"2024-3-9+7-5-4.0 [error] 1202 11.2.202.100 11.2.202.228", L"2024-3-9+7-5-4.1 [error] 1300 1638"}, false, true,
     true, 1, "error", L"the cycle logged an error: 1202 11.2.202.100 11.2.202.228 (installer download: the verified"},
    {"ServerUnreachable", {L"2024-3-9+7-5-4.0 [info] 1432"}, false, true, true, 0, "server-unreachable",
     L"the update server's current-major document"},
    {"NothingToUpdate", {L"2024-3-9+7-5-3.0 [info] 1608", L"2024-3-9+7-5-4.1 [info] 1612"}, false, true, true, 0,
     "nothing-to-update", L"checked: no installed variant"},
    {"NotifyMode", {L"2024-3-9+7-5-3.0 [info] 1608", L"2024-3-9+7-5-4.1 [info] 1612"}, false, false, false, 0,
     "no-check", L"no check was made: pps.cfg does not switch silent updating on"},
    {"LineThatIsNoEntry", {L"garbage [error] x"}, false, true, true, 0, "nothing-to-update", L"checked"},
};

INSTANTIATE_TEST_SUITE_P(Rows, UpdateNowJudge, ::testing::ValuesIn(kJudgeRows),
                         [](const ::testing::TestParamInfo<JudgeRow>& info) { return std::string(info.param.name); });

TEST(UpdateNow, TheRunsPartOfTheLogIsWhatWasAppended) {
  // The number is the log's size in bytes before the run: of six bytes, those from offset 4 on are
  // new.
  EXPECT_EQ(UpdateNow::Appended("abcdef", 4), "ef");
  EXPECT_EQ(UpdateNow::Appended("abcdef", 6), "");
  EXPECT_EQ(UpdateNow::Appended("ab", 4), "ab") << "a log replaced by a shorter one is all new";
}

TEST(UpdateNow, StateNames) {
  EXPECT_EQ(UpdateNow::StateName(1), L"STOPPED");
  EXPECT_EQ(UpdateNow::StateName(4), L"RUNNING");
  // A number without a name is shown as its digits.
  EXPECT_EQ(UpdateNow::StateName(99), L"99");
}

}  // namespace
