// The task through Task Scheduler 2.0. Wine 8.0's scheduler cannot show it (no
// ITrigger::put_Id, ITrigger::get_Repetition, ITriggerCollection::get_Count or get_Item,
// and it saves tasks without triggers and actions), so the real executable talks to a
// test double of the scheduler's COM server registered in this prefix under the
// scheduler's class id (tests/win/doubles/task_service_double.cpp). It records every
// call with its arguments and can fail any one of them. One test runs Wine's own
// scheduler and pins down what it does today.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "support/install_support.h"
#include "support/wine_support.h"
#include "task/task_registrar.h"

namespace {

using test::RegView;
using Entries = std::vector<std::wstring>;
using Values = std::map<std::wstring, std::wstring>;

// Every access to this key in these tests goes through the 32-bit registry view. HKLM\SOFTWARE has
// separate 32-bit and 64-bit trees, so a lookup with the other view would miss the values the
// program wrote.
const std::wstring kStateKey = L"HKLM\\SOFTWARE\\Pelmarondi\\PluvoPlayer";
// Only the minute may vary, from 00 to 59; date, hour, seconds and the final Z are fixed. A
// matching text is exactly 20 characters long, and Calls() cuts the boundary out by that length.
const std::wregex kStartBoundary(L"2000-01-01T00:[0-5][0-9]:00Z");

// Adds the quotes without escaping anything inside. The double records text arguments in this
// form, and the service's registered binary path is compared in it too.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// The calls of a new registration, in order; the start boundary as "BOUNDARY".
Entries NewTaskCalls(const std::wstring& program, const std::wstring& description) {
  // Compared for equality as a whole, so an added, missing or reordered call fails a test.
  // Positions count as well: GetTask is at index 3, where one test appends its failure mark. The
  // last two literals have no comma between them and form a single entry.
  return {
      L"IClassFactory::CreateInstance",
      L"ITaskService::Connect VT_EMPTY VT_EMPTY VT_EMPTY VT_EMPTY",
      L"ITaskService::GetFolder \"\\\"",
      L"ITaskFolder::GetTask \"Velmo Pluvo Player Updater\"",
      L"ITaskService::NewTask 0",
      L"ITaskDefinition::get_Settings",
      L"ITaskSettings::put_Compatibility 1",
      L"ITaskSettings::put_DisallowStartIfOnBatteries 0",
      L"ITaskSettings::put_RunOnlyIfNetworkAvailable -1",
      L"ITaskDefinition::get_RegistrationInfo",
      L"IRegistrationInfo::put_Author \"Velmo Systems Incorporated\"",
      L"IRegistrationInfo::put_Description " + Quoted(description),
      L"ITaskDefinition::get_Triggers",
      L"ITriggerCollection::Create 2",
      L"ITrigger::QueryInterface IDailyTrigger",
      L"ITrigger::put_Id \"UpdateTrigger\"",
      L"ITrigger::put_StartBoundary BOUNDARY",
      L"IDailyTrigger::put_DaysInterval 1",
      L"ITrigger::get_Repetition",
      L"IRepetitionPattern::put_Duration \"P1D\"",
      L"IRepetitionPattern::put_Interval \"PT1H\"",
      L"ITaskDefinition::get_Actions",
      L"IActionCollection::Create 0",
      L"IAction::QueryInterface IExecAction",
      L"IExecAction::put_Path " + Quoted(program),
      L"ITaskFolder::RegisterTaskDefinition \"Velmo Pluvo Player Updater\" flags=6 user=VT_BSTR:\"SYSTEM\" "
      L"password=VT_EMPTY logonType=3 sddl=VT_BSTR:\"\"",
  };
}

// The calls of an update of the existing task by the program at program.
Entries UpdateCalls(const std::wstring& program) {
  return {
      L"IClassFactory::CreateInstance",
      L"ITaskService::Connect VT_EMPTY VT_EMPTY VT_EMPTY VT_EMPTY",
      L"ITaskService::GetFolder \"\\\"",
      L"ITaskFolder::GetTask \"Velmo Pluvo Player Updater\"",
      L"IRegisteredTask::get_Definition",
      L"ITaskDefinition::get_Triggers",
      L"ITriggerCollection::get_Count",
      L"ITriggerCollection::get_Item 1",
      L"ITrigger::get_Repetition",
      L"IRepetitionPattern::put_Interval \"PT1H\"",
      L"ITaskDefinition::get_Actions",
      L"IActionCollection::Clear",
      L"IActionCollection::Create 0",
      L"IAction::QueryInterface IExecAction",
      L"IExecAction::put_Path " + Quoted(program),
      L"ITaskFolder::RegisterTaskDefinition \"Velmo Pluvo Player Updater\" flags=6 user=VT_BSTR:\"SYSTEM\" "
      L"password=VT_EMPTY logonType=3 sddl=VT_BSTR:\"\"",
  };
}
const Entries kUpdateCalls = UpdateCalls(test::ProductExe());

// An existing task as an earlier version, or an administrator, might have left it.
const Values kExistingTask = {
    {L"name", L"Velmo Pluvo Player Updater"},
    {L"author", L"Somebody Else"},
    {L"description", L"an older description"},
    {L"compatibility", L"2"},
    {L"triggers", L"2"},
    {L"trigger1.type", L"2"},
    {L"trigger1.id", L"Old"},
    {L"trigger1.startBoundary", L"2010-05-06T07:15:00Z"},
    {L"trigger1.daysInterval", L"3"},
    {L"trigger1.repetition.duration", L"P1D"},
    {L"trigger1.repetition.interval", L"PT15M"},
    {L"trigger2.type", L"1"},
    {L"trigger2.startBoundary", L"2011-01-01T00:00:00Z"},
    {L"actions", L"1"},
    {L"action1.type", L"0"},
    {L"action1.path", L"C:\\Old Place\\PluvoPlayerUpdateService.exe"},
    {L"user", L"Administrator"},
    {L"logonType", L"1"},
    {L"flags", L"6"},
};

// Gives each test its own double and its own folder. The product runs in child processes, so a
// test sees its effects only through the exit code, the log below dir_, the registry and what the
// double recorded and stored.
class TaskService : public ::testing::Test {
 protected:
  // The state key belongs to the prefix and outlives a test that was cut short, so it is deleted
  // here as well as in TearDown. If the log folder cannot be made, the fatal assertion keeps the
  // test body from running.
  void SetUp() override {
    test::RegDeleteKeyTree(kStateKey, RegView::Bits32);
    ASSERT_TRUE(test::CreateFolders(dir_ / L"Pelmaron\\Pluvo"));
  }
  void TearDown() override { test::RegDeleteKeyTree(kStateKey, RegView::Bits32); }

  // The program path is quoted because it may contain spaces; the arguments are appended as given.
  // Passing another program lets a test run a copy, which then registers its own path.
  test::ProcessResult Run(const std::wstring& arguments, const std::wstring& program = test::ProductExe()) {
    return test::RunProcess(test::Quote(program) + L" " + arguments, dir_.Path());
  }
  Entries Log() const { return test::LogEntries(dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log"); }
  // For tests that run the product several times and must see only the entries of the latest run.
  // The result of the deletion is ignored, so it does not matter if no log was written yet.
  void ClearLog() { DeleteFileW((dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log").c_str()); }
  // The double's calls with the start boundary checked and replaced by "BOUNDARY".
  Entries Calls() const {
    // Works on a copy, with the random minute taken out so that whole lists can be compared. A
    // call recorded as put_StartBoundary "2000-01-01T00:37:00Z" becomes put_StartBoundary
    // BOUNDARY.
    Entries calls = double_.Calls();
    for (std::wstring& call : calls) {
      // The prefix includes the opening quote, so the next 20 characters are the boundary itself
      // and whatever follows starts at the closing quote.
      const std::wstring prefix = L"ITrigger::put_StartBoundary \"";
      if (call.compare(0, prefix.size(), prefix) != 0) continue;
      const std::wstring boundary = call.substr(prefix.size(), 20);
      const std::wstring rest = call.substr(prefix.size() + 20);
      EXPECT_TRUE(std::regex_match(boundary, kStartBoundary)) << test::Narrow(call);
      EXPECT_TRUE(rest == L"\"" || rest == L"\" -> failed") << "a genuine BSTR, nothing after the text";
      // Dropping the first character of the rest removes the closing quote and keeps a failure
      // mark: a rest of '" -> failed' leaves ' -> failed', so a refused call still reads as
      // refused after the replacement.
      call = L"ITrigger::put_StartBoundary BOUNDARY" + rest.substr(1);
    }
    return calls;
  }

  // As a member it exists before SetUp and until after TearDown, so every child process started by
  // a test reaches the double and not Wine's own scheduler.
  test::TaskServiceDouble double_;
  test::TempFolder dir_;
};

TEST_F(TaskService, CreateDefaultTaskRegistersTheWholeDefinitionForSystem) {
  EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
  EXPECT_EQ(Log(), Entries{}) << "a switch run logs only errors";
  EXPECT_EQ(Calls(), NewTaskCalls(test::ProductExe(), test::ProductText(110)));
  EXPECT_EQ(double_.UnreleasedObjects(), Entries{});

  // The service object is released as soon as the new definition is in hand.
  const Entries record = double_.Record();
  // The record mixes the calls with lines for objects that appear (+) and go away (-). The two
  // lines straight after NewTask therefore show the order: first the definition arrives, then the
  // service is released.
  const auto newTask = std::find(record.begin(), record.end(), L"ITaskService::NewTask 0");
  ASSERT_NE(newTask, record.end());
  ASSERT_NE(newTask + 1, record.end());
  EXPECT_EQ(*(newTask + 1), L"+ITaskDefinition");
  EXPECT_EQ(*(newTask + 2), L"-ITaskService");

  // The boundary is random, so it is checked by pattern and then erased before the exact
  // comparison of all other values. If it were missing, the lookup would insert an empty text and
  // the pattern check would fail.
  Values stored = double_.Store();
  EXPECT_TRUE(std::regex_match(stored[L"trigger1.startBoundary"], kStartBoundary));
  stored.erase(L"trigger1.startBoundary");
  EXPECT_EQ(stored, (Values{
                        {L"name", L"Velmo Pluvo Player Updater"},
                        {L"author", L"Velmo Systems Incorporated"},
                        {L"description", test::ProductText(110)},
                        {L"compatibility", L"1"},
                        {L"disallowStartIfOnBatteries", L"0"},
                        {L"runOnlyIfNetworkAvailable", L"-1"},
                        {L"triggers", L"1"},
                        {L"trigger1.type", L"2"},
                        {L"trigger1.id", L"UpdateTrigger"},
                        {L"trigger1.daysInterval", L"1"},
                        {L"trigger1.repetition.duration", L"P1D"},
                        {L"trigger1.repetition.interval", L"PT1H"},
                        {L"actions", L"1"},
                        {L"action1.type", L"0"},
                        {L"action1.path", test::ProductExe()},
                        {L"user", L"SYSTEM"},
                        {L"logonType", L"3"},
                        {L"flags", L"6"},
                    }));
  // SetUp deleted the key, so these values can only come from this run. The numbers are compared
  // in hexadecimal text form; for LastUpdateCheck only its presence is checked.
  EXPECT_EQ(test::RegQueryValue(kStateKey, L"UpdateAttempts", RegView::Bits32), "0x0");
  EXPECT_EQ(test::RegQueryValue(kStateKey, L"CheckFrequency", RegView::Bits32), "0x1");
  EXPECT_TRUE(test::RegQueryValue(kStateKey, L"LastUpdateCheck", RegView::Bits32));
}

TEST_F(TaskService, InstallRegistersTheServiceAndThenTheTask) {
  // The service is registered in the prefix and not in the test's folder, so it is removed before
  // the run, in case an earlier one left it, and again at the end.
  test::RemoveService(L"VelmoPluvoPlayerUpdateSvc");
  EXPECT_EQ(Run(L"-install").exitCode, 0u);
  EXPECT_EQ(Log(), Entries{});
  EXPECT_TRUE(test::QueryRegistration(L"VelmoPluvoPlayerUpdateSvc"));
  EXPECT_EQ(double_.Store()[L"action1.path"], test::ProductExe());
  EXPECT_EQ(double_.UnreleasedObjects(), Entries{});
  test::RemoveService(L"VelmoPluvoPlayerUpdateSvc");
}

// The executable installed again from another folder: the service and the task both
// start the new copy, named by its real path, however it was started. The second
// "-install" finds the service not running (1226 1062) and reconfigures it all the same.
TEST_F(TaskService, InstallFromANewFolderMovesTheServiceAndTheTaskAction) {
  test::RemoveService(L"VelmoPluvoPlayerUpdateSvc");
  test::TempFolder oldPlace, newPlace;
  const std::wstring oldCopy = oldPlace / L"PluvoPlayerUpdateService.exe";
  const std::wstring newCopy = newPlace / L"PluvoPlayerUpdateService.exe";
  ASSERT_TRUE(CopyFileW(test::ProductExe().c_str(), oldCopy.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(test::ProductExe().c_str(), newCopy.c_str(), FALSE));

  EXPECT_EQ(Run(L"-install", oldCopy).exitCode, 0u);
  EXPECT_EQ(double_.Store()[L"action1.path"], oldCopy);
  // Only the recorded calls are dropped. The task stored by the first installation stays, and the
  // second run has to find it.
  double_.ClearRecord();
  // Started by its bare name from the PATH, from the old folder as current directory.
  const test::ProcessResult r = test::RunProgram(newCopy, L"PluvoPlayerUpdateService -install", oldPlace.Path());
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  const std::optional<test::ServiceRegistration> registration = test::QueryRegistration(L"VelmoPluvoPlayerUpdateSvc");
  ASSERT_TRUE(registration);
  // The registered path has to be in quotes, since Windows cannot tell where an unquoted path with
  // spaces ends and its arguments begin.
  EXPECT_EQ(registration->binaryPath, Quoted(newCopy));
  // The update list, not the one for a new task, shows that the task from the old folder was found
  // by its name and changed in place.
  EXPECT_EQ(Calls(), UpdateCalls(newCopy));
  Values stored = double_.Store();
  EXPECT_EQ(stored[L"actions"], L"1");
  EXPECT_EQ(stored[L"action1.path"], newCopy);
  EXPECT_EQ(stored[L"trigger1.repetition.interval"], L"PT1H");
  EXPECT_EQ(double_.UnreleasedObjects(), Entries{});
  test::RemoveService(L"VelmoPluvoPlayerUpdateSvc");
}

TEST_F(TaskService, AnExistingTaskGetsTheHourlyIntervalAndThisExecutableAndIsRegisteredAgainForSystem) {
  double_.WriteStore(kExistingTask);
  EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
  EXPECT_EQ(Log(), Entries{});
  EXPECT_EQ(Calls(), kUpdateCalls);
  EXPECT_EQ(double_.UnreleasedObjects(), Entries{});
  // Four values change, among them the interval from PT15M to PT1H. Everything else must survive
  // the update: the author, the description, the three-day interval, the old start boundary and
  // the second trigger.
  Values expected = kExistingTask;
  expected[L"trigger1.repetition.interval"] = L"PT1H";
  expected[L"user"] = L"SYSTEM";
  expected[L"logonType"] = L"3";
  expected[L"action1.path"] = test::ProductExe();
  EXPECT_EQ(double_.Store(), expected) << "one action, starting the executable that registered it";
}

TEST_F(TaskService, AnExistingTaskWithoutTriggersIsLeftAsItIs) {
  Values existing = kExistingTask;
  existing[L"triggers"] = L"0";
  double_.WriteStore(existing);
  EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
  const Entries log = Log();
  ASSERT_EQ(log.size(), 1u);
  // Thirteen characters cover "[error] 1266 " with its trailing space. The last-error number
  // behind it is left out of the comparison.
  EXPECT_EQ(log[0].substr(0, 13), L"[error] 1266 ");
  // The calls stop at get_Count. Nothing after it runs, neither the change of the action nor the
  // registration, which is why the store can be compared with the values written before.
  EXPECT_EQ(Calls(), Entries(kUpdateCalls.begin(), kUpdateCalls.begin() + 7));
  EXPECT_EQ(double_.UnreleasedObjects(), Entries{});
  EXPECT_EQ(double_.Store(), existing);
}

TEST_F(TaskService, AGetTaskFailureOtherThanAMissingTaskReplacesTheTaskWithANewOne) {
  double_.WriteStore(kExistingTask);
  double_.Fail(L"ITaskFolder::GetTask");
  EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
  EXPECT_EQ(Log(), Entries{}) << "the result of GetTask is not looked at";
  // The run goes the way of a new task although one of that name exists. Registering under the
  // same name then overwrites it, so the trigger id "Old" is gone and "UpdateTrigger" stands in
  // its place.
  Entries expected = NewTaskCalls(test::ProductExe(), test::ProductText(110));
  expected[3] += L" -> failed";
  EXPECT_EQ(Calls(), expected);
  EXPECT_EQ(double_.Store()[L"action1.path"], test::ProductExe());
  EXPECT_EQ(double_.Store()[L"trigger1.id"], L"UpdateTrigger");
}

// Each call of the scheduler failing in turn, with the entry it leaves (the thread's
// last error after the failed call, 4242 here), and whether the task still got
// registered. A step that ends the operation is the last call made.
TEST_F(TaskService, EveryStepFailingLeavesItsCodeAndEndsOrGoesOnAsItShould) {
  struct Row {
    const wchar_t* call;
    bool existing;
    int code;
    bool registered;
  } rows[] = {
      {L"IClassFactory::CreateInstance", false, 1260, false},
      {L"ITaskService::Connect", false, 1261, false},
      {L"ITaskService::GetFolder", false, 1262, false},
      {L"ITaskService::NewTask", false, 1271, false},
      {L"ITaskDefinition::get_Settings", false, 1272, false},
      {L"ITaskSettings::put_Compatibility", false, 1273, true},
      {L"ITaskSettings::put_DisallowStartIfOnBatteries", false, 1274, true},
      {L"ITaskSettings::put_RunOnlyIfNetworkAvailable", false, 1275, true},
      {L"ITaskDefinition::get_RegistrationInfo", false, 1276, false},
      {L"IRegistrationInfo::put_Author", false, 1277, false},
      {L"IRegistrationInfo::put_Description", false, 1278, false},
      {L"ITaskDefinition::get_Triggers", false, 1279, false},
      {L"ITriggerCollection::Create", false, 1280, false},
      {L"ITrigger::QueryInterface", false, 1281, false},
      {L"ITrigger::put_Id", false, 1282, true},
      {L"ITrigger::put_StartBoundary", false, 1283, true},
      {L"IDailyTrigger::put_DaysInterval", false, 1284, false},
      {L"ITrigger::get_Repetition", false, 1285, false},
      {L"IRepetitionPattern::put_Duration", false, 1286, false},
      {L"IRepetitionPattern::put_Interval", false, 1287, false},
      {L"ITaskDefinition::get_Actions", false, 1288, false},
      {L"IActionCollection::Create", false, 1289, false},
      {L"IAction::QueryInterface", false, 1290, false},
      {L"IExecAction::put_Path", false, 1291, false},
      {L"ITaskFolder::RegisterTaskDefinition", false, 1292, false},
      {L"IRegisteredTask::get_Definition", true, 1263, false},
      {L"ITaskDefinition::get_Triggers", true, 1264, false},
      {L"ITriggerCollection::get_Count", true, 1265, false},
      {L"ITriggerCollection::get_Item", true, 1267, false},
      {L"ITrigger::get_Repetition", true, 1268, false},
      {L"IRepetitionPattern::put_Interval", true, 1269, false},
      {L"ITaskDefinition::get_Actions", true, 1288, false},
      {L"IActionCollection::Clear", true, 1310, false},
      {L"IActionCollection::Create", true, 1289, false},
      {L"IAction::QueryInterface", true, 1290, false},
      {L"IExecAction::put_Path", true, 1291, false},
      {L"ITaskFolder::RegisterTaskDefinition", true, 1270, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(test::Narrow(r.call) + (r.existing ? " (existing task)" : " (new task)"));
    ClearLog();
    double_.ClearRecord();
    // A store holding another task stands for no task of the name.
    double_.WriteStore(r.existing ? kExistingTask : Values{{L"name", L"Another Task"}});
    double_.Fail(r.call, 4242);
    EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
    EXPECT_EQ(Log(), (Entries{L"[error] " + std::to_wstring(r.code) + L" 4242"}));
    EXPECT_EQ(double_.UnreleasedObjects(), Entries{});
    const Entries calls = Calls();
    ASSERT_FALSE(calls.empty());
    const bool failedCallMade = std::any_of(
        calls.begin(), calls.end(), [&](const std::wstring& c) { return c.find(L" -> failed") != std::wstring::npos; });
    EXPECT_TRUE(failedCallMade);
    const Values stored = double_.Store();
    if (r.registered) {
      EXPECT_EQ(calls.back().substr(0, 36), L"ITaskFolder::RegisterTaskDefinition ");
      EXPECT_EQ(stored.count(L"action1.path"), 1u) << "registered all the same";
    } else {
      EXPECT_NE(calls.back().find(L" -> failed"), std::wstring::npos) << "the failed step is the last call";
      const Values untouched = r.existing ? kExistingTask : Values{{L"name", L"Another Task"}};
      EXPECT_EQ(stored, untouched) << "the store is untouched";
    }
  }
}

TEST_F(TaskService, WithoutItsTextTheDescriptionIsMissingLocalization) {
  test::TempFolder copyDir;
  // The copy lacks only text 110, the one used for the description elsewhere in these tests. The
  // copy registers itself, so the expected action path is the copy's and not the product's.
  const std::wstring copy = test::ProductWithoutTexts(copyDir.Path(), {110});
  EXPECT_EQ(Run(L"-createDefaultTask", copy).exitCode, 0u);
  EXPECT_EQ(Calls(), NewTaskCalls(copy, L"MISSING LOCALIZATION"));
  EXPECT_EQ(double_.Store()[L"description"], L"MISSING LOCALIZATION");
}

TEST_F(TaskService, DeleteTaskRemovesTheTaskFromTheRootFolder) {
  double_.WriteStore(kExistingTask);
  test::RegAddValue(kStateKey, L"UpdateAttempts", L"REG_DWORD", L"2", RegView::Bits32);
  test::RegAddValue(kStateKey, L"LastUpdateCheck", L"REG_QWORD", L"99", RegView::Bits32);
  test::RegAddValue(kStateKey, L"CheckFrequency", L"REG_DWORD", L"2", RegView::Bits32);
  EXPECT_EQ(Run(L"-deleteTask").exitCode, 0u);
  EXPECT_EQ(Log(), Entries{});
  EXPECT_EQ(Calls(),
            (Entries{L"IClassFactory::CreateInstance", L"ITaskService::Connect VT_EMPTY VT_EMPTY VT_EMPTY VT_EMPTY",
                     L"ITaskService::GetFolder \"\\\"", L"ITaskFolder::DeleteTask \"Velmo Pluvo Player Updater\" 0"}));
  EXPECT_FALSE(double_.HasStore());
  EXPECT_EQ(double_.UnreleasedObjects(), Entries{});
  EXPECT_FALSE(test::RegQueryValue(kStateKey, L"UpdateAttempts", RegView::Bits32));
  EXPECT_FALSE(test::RegQueryValue(kStateKey, L"LastUpdateCheck", RegView::Bits32));
  EXPECT_FALSE(test::RegQueryValue(kStateKey, L"CheckFrequency", RegView::Bits32));

  // Nothing left to delete: false, and no entry.
  double_.ClearRecord();
  EXPECT_EQ(Run(L"-deleteTask").exitCode, 0u);
  EXPECT_EQ(Log(), Entries{});
  EXPECT_EQ(Calls().back(), L"ITaskFolder::DeleteTask \"Velmo Pluvo Player Updater\" 0");
}

TEST_F(TaskService, RemovalFailuresLeaveTheirCodes) {
  // The steps up to the folder have codes of their own, 1297 to 1299, where registration uses 1260
  // to 1262. A refused DeleteTask leaves no entry, just as a missing task does.
  const std::pair<const wchar_t*, Entries> rows[] = {
      {L"IClassFactory::CreateInstance", {L"[error] 1297 4242"}},
      {L"ITaskService::Connect", {L"[error] 1298 4242"}},
      {L"ITaskService::GetFolder", {L"[error] 1299 4242"}},
      {L"ITaskFolder::DeleteTask", {}},
  };
  for (const auto& [call, expected] : rows) {
    SCOPED_TRACE(test::Narrow(call));
    ClearLog();
    double_.ClearRecord();
    double_.WriteStore(kExistingTask);
    double_.Fail(call, 4242);
    EXPECT_EQ(Run(L"-deleteTask").exitCode, 0u);
    EXPECT_EQ(Log(), expected);
    // Whichever step is refused, the task must still be stored; the failed call is also the last
    // one made.
    EXPECT_TRUE(double_.HasStore());
    EXPECT_NE(Calls().back().find(L" -> failed"), std::wstring::npos);
    EXPECT_EQ(double_.UnreleasedObjects(), Entries{});
  }
}

TEST_F(TaskService, UninstallRemovesTheTaskToo) {
  double_.WriteStore(kExistingTask);
  EXPECT_EQ(Run(L"-uninstall").exitCode, 0u);
  EXPECT_FALSE(double_.HasStore());
  EXPECT_EQ(Log(), Entries{});
}

// In this process, with verbose logging on: the info codes, the COM library calls
// failing (ole32 under Wine cannot be made to), and COM balanced on every path.
TEST_F(TaskService, InThisProcessTheInfoCodesAppearAndComIsBalanced) {
  LogCapture log;
  const test::CountingComApi com;
  const TaskRegistrar registrar(L"C:\\Pluvo\\PluvoPlayerUpdateService.exe", SchedulerGeneration::TaskService, com);
  // The four calls build on each other: the first finds no task and creates it, the second updates
  // it, the third deletes it and the fourth finds nothing and returns false. Each initialises COM
  // once and must undo that once, which gives the two counts of 4.
  EXPECT_TRUE(registrar.RegisterWithTaskService());
  EXPECT_TRUE(registrar.RegisterWithTaskService());
  EXPECT_TRUE(TaskRegistrar::DeleteWithTaskService(com));
  EXPECT_FALSE(TaskRegistrar::DeleteWithTaskService(com));
  EXPECT_EQ(log.Messages(), (Entries{L"1627", L"1626"}));
  EXPECT_EQ(com.Initializations(), 4);
  EXPECT_EQ(com.Uninitializations(), 4);
  EXPECT_EQ(double_.UnreleasedObjects(), Entries{});
}

TEST_F(TaskService, ComLibraryFailuresAreLoggedBeforeComIsUninitialised) {
  // Each row runs two operations, a registration and a removal, so it expects two entries. An
  // operation that got past CoInitializeEx owes one CoUninitialize, hence 2; when CoInitializeEx
  // itself is refused nothing may be undone, hence 0.
  struct Row {
    const char* name;
    test::ComCall refused;
    Entries expected;
    int uninitializations;
  } rows[] = {
      {"CoInitializeEx", test::ComCall::InitializeEx, {L"1258 31", L"1295 31"}, 0},
      {"CoInitializeSecurity", test::ComCall::InitializeSecurity, {L"1259 31", L"1296 31"}, 2},
      {"CoCreateInstance", test::ComCall::CreateInstance, {L"1260 31", L"1297 31"}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    const test::RefusingComApi com(r.refused);
    const TaskRegistrar registrar(L"C:\\x.exe", SchedulerGeneration::TaskService, com);
    EXPECT_FALSE(registrar.RegisterWithTaskService());
    EXPECT_FALSE(TaskRegistrar::DeleteWithTaskService(com));
    // The second number is the thread's last error. CoUninitialize may change it, so the entry has
    // to be written before COM is shut down for the 31 to appear.
    EXPECT_EQ(log.Messages(), r.expected);
    EXPECT_EQ(com.Uninitializations(), r.uninitializations);
    // Only successful initialisations are counted: the refused CoInitializeEx gives 0 here, not 2.
    EXPECT_EQ(com.Initializations(), r.uninitializations);
  }
  EXPECT_FALSE(double_.HasStore());
}

TEST_F(TaskService, EveryGenerationButLegacyRegistersThroughTheTaskService) {
  // Besides 2, the list has values outside the two generations the probe below reports. They must
  // not fall through to the legacy scheduler or be refused. The store is kept between rounds, so
  // the first one creates the task and the later ones update it; both begin with the same call.
  for (int32_t generation : {2, 0, 3, -1}) {
    SCOPED_TRACE(generation);
    double_.ClearRecord();
    const TaskRegistrar registrar(L"C:\\x.exe", static_cast<SchedulerGeneration>(generation), RealComApi());
    EXPECT_TRUE(registrar.Register());
    EXPECT_EQ(double_.Calls().front(), L"IClassFactory::CreateInstance");
  }
}

TEST_F(TaskService, StartBoundariesFromTheRuntimeRandomSource) {
  std::set<std::wstring> boundaries;
  std::set<uint16_t> minutes;
  // With 300 draws from 60 minutes, about 59 or 60 different ones are expected. More than 30 is
  // therefore met by any working random source with a wide margin, while a constant one gives 1.
  for (int i = 0; i < 300; ++i) {
    const std::wstring boundary = TaskRegistrar::MakeStartBoundary();
    EXPECT_TRUE(std::regex_match(boundary, kStartBoundary)) << test::Narrow(boundary);
    boundaries.insert(boundary);
    const uint16_t minute = TaskRegistrar::MakeStartMinute();
    EXPECT_LT(minute, 60);
    minutes.insert(minute);
  }
  EXPECT_GT(boundaries.size(), 30u) << "rand_s draws";
  EXPECT_GT(minutes.size(), 30u);
}

// The generation each reported Windows version gives (the probe's manifest declares
// Windows 10, so that Wine reports 10.0), and the executable using it.
TEST(SchedulerGenerationUnderWine, FollowsTheReportedWindowsVersion) {
  const std::wstring probe = test::Quote(test::WindowsPathOf(test::UnixEnv("PLUVO_GENERATION_PROBE")));
  // The first number in the output is the generation and the second the version Wine reports. The
  // change lies between 5.2, which still gives 1, and 6.0, which gives 2.
  const std::pair<const wchar_t*, const char*> rows[] = {
      {L"win2k", "1 5.0 2\r\n"}, {L"winxp", "1 5.1 2\r\n"}, {L"winxp64", "1 5.2 2\r\n"}, {L"vista", "2 6.0 2\r\n"},
      {L"win7", "2 6.1 2\r\n"},  {L"win8", "2 6.2 2\r\n"},  {L"win10", "2 10.0 2\r\n"},
  };
  for (const auto& [version, expected] : rows) {
    SCOPED_TRACE(test::Narrow(version));
    // Lives for one row only, so the prefix is back to its own version before the next row sets
    // another.
    const test::ScopedWindowsVersion reported(version);
    const test::ProcessResult r = test::RunProcess(probe);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.output, expected);
  }
}

// Wine's Task Scheduler 1.0 is built on its 2.0 service and would talk to the double
// as well (with calls the double does not serve), so the legacy run goes without it.
TEST(SchedulerGenerationUnderWine, TheExecutableUsesTheSchedulerOfTheReportedVersion) {
  test::TempFolder dir;
  // The legacy scheduler keeps a task as a .job file, so the presence of this file tells which of
  // the two schedulers a run used.
  const std::wstring job = L"C:\\windows\\tasks\\Velmo Pluvo Player Updater.job";
  {
    const test::ScopedWindowsVersion reported(L"winxp");
    EXPECT_EQ(test::RunProduct(L"-createDefaultTask", dir.Path()).exitCode, 0u);
    EXPECT_TRUE(test::FileExists(job)) << "the legacy scheduler saved a work item";
    EXPECT_EQ(test::RunProduct(L"-deleteTask", dir.Path()).exitCode, 0u);
    EXPECT_FALSE(test::FileExists(job));
  }
  // Created only after the block above has closed, when the legacy run is over and the reported
  // version is restored.
  test::TaskServiceDouble taskService;
  for (const wchar_t* version : {L"vista", L"win8"}) {
    SCOPED_TRACE(test::Narrow(version));
    const test::ScopedWindowsVersion reported(version);
    taskService.ClearRecord();
    EXPECT_EQ(test::RunProduct(L"-createDefaultTask", dir.Path()).exitCode, 0u);
    EXPECT_TRUE(taskService.HasStore()) << "registered through Task Scheduler 2.0";
    EXPECT_FALSE(test::FileExists(job));
    // Deleting under the same reported version checks that removal picks the same scheduler as
    // registration, and leaves an empty store for the next version.
    EXPECT_EQ(test::RunProduct(L"-deleteTask", dir.Path()).exitCode, 0u);
    EXPECT_FALSE(taskService.HasStore());
  }
}

// Wine 8.0's own Task Scheduler 2.0, as it is: the trigger id and the repetition
// pattern are not implemented, so the registration logs 1282, goes on, and ends at
// 1285 without registering anything. When this changes, Wine has changed.
TEST(WineTaskScheduler, RegistrationEndsAtTheRepetitionPatternAndStoresNothing) {
  test::TempFolder dir;
  ASSERT_TRUE(test::CreateFolders(dir / L"Pelmaron\\Pluvo"));
  const std::wstring log = dir / L"Pelmaron\\Pluvo\\PluvoInstall.log";
  const std::string prefix = test::UnixEnv("WINEPREFIX");
  const std::wstring stored64 =
      test::WindowsPathOf(prefix + "/drive_c/windows/system32/tasks/Velmo Pluvo Player Updater");
  const std::wstring stored32 =
      test::WindowsPathOf(prefix + "/drive_c/windows/syswow64/tasks/Velmo Pluvo Player Updater");

  EXPECT_EQ(test::RunProduct(L"-createDefaultTask", dir.Path()).exitCode, 0u);
  const Entries entries = test::LogEntries(log);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].substr(0, 13), L"[error] 1282 ");
  EXPECT_EQ(entries[1].substr(0, 13), L"[error] 1285 ");
  EXPECT_FALSE(test::FileExists(stored64));
  EXPECT_FALSE(test::FileExists(stored32));

  DeleteFileW(log.c_str());
  EXPECT_EQ(test::RunProduct(L"-deleteTask", dir.Path()).exitCode, 0u);
  EXPECT_EQ(test::LogEntries(log), Entries{}) << "a task that is not there is no failure";
}

}  // namespace
