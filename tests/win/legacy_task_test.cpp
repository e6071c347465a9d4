// The work item of Task Scheduler 1.0, for real under Wine with the reported Windows
// version set to 5.1 and 5.2: what "-createDefaultTask" saves, read back from the .job
// file in the prefix by its published layout; the update of an existing item; the
// removal; and the schedule state around both, checked with reg.exe.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log_capture.h"
#include "platform/scoped_handle.h"
#include "support/install_support.h"
#include "support/wine_support.h"
#include "task/task_registrar.h"
#include "task/task_scheduler_win.h"

namespace {

using test::RegView;
using Entries = std::vector<std::wstring>;

// Task Scheduler 1.0 names the file after the work item, so this path has to agree with kTaskName,
// which SaveWorkItem passes to NewWorkItem. If the two drift apart, the helpers prepare one file
// and the tests read another.
const std::wstring kJobFile = L"C:\\windows\\tasks\\Velmo Pluvo Player Updater.job";
const std::wstring kStateKey = L"HKLM\\SOFTWARE\\Pelmarondi\\PluvoPlayer";

// A .job file by the documented layout: 68 bytes of fixed data, then the running
// instance count, five counted UTF-16 strings (application name, parameters, working
// directory, author, comment), user data, reserved data and the triggers.
struct JobTrigger {
  // ReadJob copies raw file bytes over this struct, so the order and width of the fields are the
  // file format. Ten 16-bit fields take 20 bytes, four 32-bit fields 16 and six 16-bit fields 12,
  // which gives 48; the 32-bit group starts at offset 20, a multiple of four, so no padding slips
  // in.
  uint16_t size, reserved1, beginYear, beginMonth, beginDay, endYear, endMonth, endDay, startHour, startMinute;
  uint32_t minutesDuration, minutesInterval, flags, type;
  uint16_t specific0, specific1, specific2, padding, reserved2, randomMinutes;
};

// Every field that carries meaning, for comparing triggers with a readable difference.
// Of the type-specific words only those of daily (days) and weekly triggers (weeks,
// days of the week) are shown: Wine leaves the unused ones and the padding undefined.
std::string Describe(const JobTrigger& t) {
  char text[300];
  std::snprintf(text, sizeof text,
                "size %u reserved1 %u begin %u-%u-%u end %u-%u-%u start %u:%u duration %u interval %u flags %#x "
                "type %u specific %u/%u reserved2 %u random %u",
                t.size, t.reserved1, t.beginYear, t.beginMonth, t.beginDay, t.endYear, t.endMonth, t.endDay,
                t.startHour, t.startMinute, t.minutesDuration, t.minutesInterval, t.flags, t.type, t.specific0,
                t.type == TASK_TIME_TRIGGER_WEEKLY ? t.specific1 : 0, t.reserved2, t.randomMinutes);
  return text;
}
static_assert(sizeof(JobTrigger) == 48, "the 48-byte trigger record");

struct Job {
  uint16_t productVersion = 0, fileVersion = 0;
  uint32_t priority = 0, maxRunTime = 0, flags = 0;
  std::wstring applicationName, parameters, workingDirectory, author, comment;
  std::string userData;
  std::vector<JobTrigger> triggers;
};

// A forward cursor over the bytes of a file. A read that would pass the end returns zero or an
// empty string, leaves the position where it was and clears ok_, which is never set again, so a
// caller may read many fields and check once at the end. The string is held by reference and must
// outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  size_t at() const { return at_; }
  void Seek(size_t at) { at_ = at; }
  template <typename T>
  T Number() {
    T value{};
    // The test comes before the copy, so a partial number is never read: at offset 14 of 15 bytes,
    // a two-byte number would end at 16 and is refused.
    if (at_ + sizeof value > bytes_.size()) {
      ok_ = false;
      return value;
    }
    // Copied rather than read through a cast pointer, because counted strings of varying length
    // can leave the position at an offset that is not aligned for T.
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return value;
  }
  std::string Bytes(size_t count) {
    if (at_ + count > bytes_.size()) {
      ok_ = false;
      return {};
    }
    std::string part = bytes_.substr(at_, count);
    at_ += count;
    return part;
  }
  // A count of UTF-16 units including the terminator, then the units.
  std::wstring Text() {
    const uint16_t units = Number<uint16_t>();
    std::wstring text;
    // When the data ends inside the string, the failing Number() still appends its zero before the
    // loop stops. With five units announced and three present, the text gets three units and a
    // zero, which the next line takes off again.
    for (uint16_t i = 0; i < units && ok_; ++i) text.push_back(static_cast<wchar_t>(Number<uint16_t>()));
    // An empty string may be stored with a count of 0 or as a lone terminator with a count of 1;
    // both come back empty.
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// Returns nothing only when the file cannot be read. A file that is too short or whose offsets
// disagree still gives a Job, filled as far as the bytes go, and the EXPECT checks below mark the
// test as failed. The fields must be read in file order, since each read starts where the last one
// ended.
std::optional<Job> ReadJob(const std::wstring& path = kJobFile) {
  const std::optional<std::string> bytes = test::ReadFileBytes(path);
  if (!bytes) return std::nullopt;
  Reader reader(*bytes);
  Job job;
  job.productVersion = reader.Number<uint16_t>();
  job.fileVersion = reader.Number<uint16_t>();
  reader.Bytes(16);  // job id
  // The two offsets sit at bytes 20 and 22, after two words and the 16-byte id.
  // RemoveTriggersFromFile relies on the second position.
  const uint16_t applicationNameOffset = reader.Number<uint16_t>();
  const uint16_t triggerOffset = reader.Number<uint16_t>();
  reader.Bytes(8);  // error retry count and interval, idle deadline and wait
  job.priority = reader.Number<uint32_t>();
  job.maxRunTime = reader.Number<uint32_t>();
  reader.Bytes(8);  // exit code, status
  job.flags = reader.Number<uint32_t>();
  reader.Bytes(16);  // last run time
  // The reads so far add up to 2+2+16+2+2+8+4+4+8+4+16 = 68, so this catches a field added or
  // dropped above.
  EXPECT_EQ(reader.at(), 68u);
  reader.Number<uint16_t>();  // running instance count
  // The strings are reached by reading on, not by jumping, and the stored offset is only compared:
  // after the two-byte instance count it has to be 70.
  EXPECT_EQ(reader.at(), applicationNameOffset);
  job.applicationName = reader.Text();
  job.parameters = reader.Text();
  job.workingDirectory = reader.Text();
  job.author = reader.Text();
  job.comment = reader.Text();
  // The inner call runs first and moves past the count, so Bytes starts at the data itself.
  job.userData = reader.Bytes(reader.Number<uint16_t>());
  reader.Bytes(reader.Number<uint16_t>());  // reserved data
  EXPECT_EQ(reader.at(), triggerOffset);
  const uint16_t count = reader.Number<uint16_t>();
  for (uint16_t i = 0; i < count && reader.ok(); ++i) {
    const std::string record = reader.Bytes(sizeof(JobTrigger));
    // A failed read gives an empty record, and copying 48 bytes from it would run past its end.
    if (!reader.ok()) break;
    JobTrigger trigger;
    std::memcpy(&trigger, record.data(), sizeof trigger);
    job.triggers.push_back(trigger);
  }
  EXPECT_TRUE(reader.ok()) << "the .job file ends early";
  return job;
}

// Wine's scheduler service reads a .job file soon after it changes, and while it has the
// file open, others meet a sharing violation. Waits (up to 5 s) until nobody holds it.
void WaitUntilNobodyHolds(const std::wstring& path = kJobFile) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    // Share mode 0 asks for exclusive access, so the open fails with a sharing violation while
    // another handle to the file exists. A missing file gives a different error and ends the wait
    // at once, which lets callers use this before the first item is saved.
    const ScopedFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file || GetLastError() != ERROR_SHARING_VIOLATION) return;
    Sleep(10);
  }
  ADD_FAILURE() << test::Narrow(path) << " stays held open";
}

// Makes a work item of the task's name with the given parts through Task Scheduler 1.0,
// as another program (or an earlier version) might have left it.
void SaveWorkItem(const std::wstring& application, const std::vector<TASK_TRIGGER>& triggers) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  {
    ScopedComPtr<ITaskScheduler> scheduler;
    ASSERT_EQ(CoCreateInstance(SchedulerCom::kClsidCTaskScheduler, nullptr, CLSCTX_INPROC_SERVER,
                               SchedulerCom::kIidTaskScheduler, scheduler.ReceiveVoid()),
              S_OK);
    ScopedComPtr<ITask> item;
    ASSERT_EQ(
        scheduler->NewWorkItem(kTaskName, SchedulerCom::kClsidCTask, SchedulerCom::kIidTask, item.ReceiveUnknown()),
        S_OK);
    ASSERT_EQ(item->SetApplicationName(application.c_str()), S_OK);
    ASSERT_EQ(item->SetParameters(L"-old"), S_OK);
    ASSERT_EQ(item->SetCreator(L"Somebody Else"), S_OK);
    ASSERT_EQ(item->SetComment(L"an older comment"), S_OK);
    ASSERT_EQ(item->SetFlags(TASK_FLAG_DELETE_WHEN_DONE), S_OK);
    for (TASK_TRIGGER record : triggers) {
      ScopedComPtr<ITaskTrigger> trigger;
      WORD index = 0;
      ASSERT_EQ(item->CreateTrigger(&index, trigger.Receive()), S_OK);
      ASSERT_EQ(trigger->SetTrigger(&record), S_OK);
    }
    ScopedComPtr<IPersistFile> file;
    ASSERT_EQ(item->QueryInterface(SchedulerCom::kIidPersistFile, file.ReceiveVoid()), S_OK);
    ASSERT_EQ(file->Save(nullptr, TRUE), S_OK);
  }
  CoUninitialize();
  WaitUntilNobodyHolds();
}

// Builds a trigger that runs from 6 May of the given year to 8 July 2030. The interval has to stay
// below the fixed duration of 720 minutes, because the scheduler refuses a repetition as long as
// its duration.
TASK_TRIGGER Trigger(WORD year, WORD hour, WORD minute, DWORD interval, TASK_TRIGGER_TYPE type) {
  TASK_TRIGGER trigger;
  // Clears the reserved words and the type union as well, so a type other than daily or weekly is
  // passed with zeros there.
  std::memset(&trigger, 0, sizeof trigger);
  trigger.cbTriggerSize = sizeof trigger;
  trigger.wBeginYear = year;
  trigger.wBeginMonth = 5;
  trigger.wBeginDay = 6;
  trigger.wEndYear = 2030;
  trigger.wEndMonth = 7;
  trigger.wEndDay = 8;
  trigger.rgFlags = TASK_TRIGGER_FLAG_HAS_END_DATE;
  trigger.wStartHour = hour;
  trigger.wStartMinute = minute;
  trigger.MinutesDuration = 720;
  trigger.MinutesInterval = interval;
  trigger.TriggerType = type;
  // Three days rather than one, since a new item of the program uses one; a trigger replaced
  // instead of edited would show up.
  if (type == TASK_TIME_TRIGGER_DAILY) trigger.Type.Daily.DaysInterval = 3;
  if (type == TASK_TIME_TRIGGER_WEEKLY) {
    trigger.Type.Weekly.WeeksInterval = 2;
    trigger.Type.Weekly.rgfDaysOfTheWeek = TASK_MONDAY | TASK_FRIDAY;
  }
  return trigger;
}

// Each test starts without a work item and without schedule state, and with its own temporary
// folder as the current directory of the program. The log lies below that folder, so runs within
// one test share it while separate tests do not.
class LegacyTask : public ::testing::Test {
 protected:
  void SetUp() override {
    // DeleteFileW fails while the scheduler service has the file open, so the wait has to come
    // first.
    WaitUntilNobodyHolds();
    DeleteFileW(kJobFile.c_str());
    test::RegDeleteKeyTree(kStateKey, RegView::Bits32);
    ASSERT_TRUE(test::CreateFolders(dir_ / L"Pelmaron\\Pluvo"));
  }
  void TearDown() override {
    DeleteFileW(kJobFile.c_str());
    test::RegDeleteKeyTree(kStateKey, RegView::Bits32);
  }

  // A run of the product, which starts only once nobody holds the work item's file and
  // returns only once nobody does.
  test::ProcessResult Run(const std::wstring& arguments) {
    WaitUntilNobodyHolds();
    test::ProcessResult result = test::RunProduct(arguments, dir_.Path());
    WaitUntilNobodyHolds();
    return result;
  }
  std::vector<std::wstring> Log() const { return test::LogEntries(dir_ / L"Pelmaron\\Pluvo\\PluvoInstall.log"); }
  std::optional<std::string> State(const std::wstring& value) {
    return test::RegQueryValue(kStateKey, value, RegView::Bits32);
  }
  void StoreState(bool attempts, bool lastCheck, bool frequency) {
    if (attempts) test::RegAddValue(kStateKey, L"UpdateAttempts", L"REG_DWORD", L"4", RegView::Bits32);
    if (lastCheck) test::RegAddValue(kStateKey, L"LastUpdateCheck", L"REG_QWORD", L"12345", RegView::Bits32);
    if (frequency) test::RegAddValue(kStateKey, L"CheckFrequency", L"REG_DWORD", L"3", RegView::Bits32);
  }

  test::TempFolder dir_;
};

TEST_F(LegacyTask, CreateDefaultTaskSavesTheHourlyWorkItemOnNtFive) {
  for (const wchar_t* version : {L"winxp", L"winxp64"}) {
    SCOPED_TRACE(test::Narrow(version));
    const test::ScopedWindowsVersion reported(version);
    // SetUp runs once for the whole test, so each version needs its own clean start. Otherwise the
    // second pass would find the item of the first and exercise the update instead of the
    // creation.
    WaitUntilNobodyHolds();
    DeleteFileW(kJobFile.c_str());
    test::RegDeleteKeyTree(kStateKey, RegView::Bits32);
    EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
    EXPECT_EQ(Log(), Entries{});

    const std::optional<Job> job = ReadJob();
    ASSERT_TRUE(job) << "no .job file in the prefix";
    EXPECT_EQ(job->applicationName, test::ProductExe());
    EXPECT_EQ(job->parameters, L"");
    EXPECT_EQ(job->workingDirectory, L"");
    EXPECT_EQ(job->author, L"Velmo Systems Incorporated");
    EXPECT_EQ(job->comment, test::ProductText(110));
    // Checks the wording itself; the comparison above would also hold if both sides gave the same
    // wrong text.
    EXPECT_EQ(job->comment.substr(0, 16), L"This task keeps ");
    EXPECT_EQ(job->flags, static_cast<uint32_t>(TASK_FLAG_RUN_IF_CONNECTED_TO_INTERNET));
    ASSERT_EQ(job->triggers.size(), 1u);
    const JobTrigger& t = job->triggers[0];
    EXPECT_EQ(t.size, 48);
    EXPECT_EQ(t.beginYear, 2000);
    EXPECT_EQ(t.beginMonth, 1);
    EXPECT_EQ(t.beginDay, 1);
    EXPECT_EQ(t.endYear, 0);
    EXPECT_EQ(t.endMonth, 0);
    EXPECT_EQ(t.endDay, 0);
    EXPECT_EQ(t.startHour, 0);
    // The start minute is not fixed by the test; whatever is chosen has to be a valid minute from
    // 0 to 59.
    EXPECT_LT(t.startMinute, 60);
    // A daily trigger lasting 1440 minutes, which is 24 times 60, and repeating every 60 covers
    // the whole day hour by hour until the next day's start takes over.
    EXPECT_EQ(t.minutesDuration, 1440u);
    EXPECT_EQ(t.minutesInterval, 60u);
    EXPECT_EQ(t.flags, 0u);
    EXPECT_EQ(t.type, static_cast<uint32_t>(TASK_TIME_TRIGGER_DAILY));
    EXPECT_EQ(t.specific0, 1) << "every day";
    EXPECT_EQ(t.reserved1, 0);
    EXPECT_EQ(t.reserved2, 0);
    EXPECT_EQ(t.randomMinutes, 0);

    EXPECT_EQ(State(L"UpdateAttempts"), "0x0");
    EXPECT_EQ(State(L"CheckFrequency"), "0x1");
    EXPECT_TRUE(State(L"LastUpdateCheck")) << "written as 0";
  }
}

TEST_F(LegacyTask, AnExistingWorkItemGetsTheHourlyIntervalOnItsFirstTriggerAndThisExecutable) {
  const test::ScopedWindowsVersion reported(L"winxp");
  SaveWorkItem(L"C:\\Old Place\\PluvoPlayerUpdateService.exe",
               {Trigger(2010, 7, 15, 15, TASK_TIME_TRIGGER_DAILY), Trigger(2011, 9, 45, 30, TASK_TIME_TRIGGER_WEEKLY)});
  const std::optional<Job> before = ReadJob();
  ASSERT_TRUE(before);
  ASSERT_EQ(before->triggers.size(), 2u);
  // The starting interval must not be 60 already, or the test would pass without the program
  // changing anything.
  ASSERT_EQ(before->triggers[0].minutesInterval, 15u);

  EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
  EXPECT_EQ(Log(), Entries{});
  const std::optional<Job> after = ReadJob();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->applicationName, test::ProductExe()) << "the item starts the executable that saved it";
  EXPECT_EQ(after->parameters, before->parameters);
  EXPECT_EQ(after->workingDirectory, before->workingDirectory);
  EXPECT_EQ(after->author, before->author);
  EXPECT_EQ(after->comment, before->comment);
  EXPECT_EQ(after->flags, before->flags);
  EXPECT_EQ(after->priority, before->priority);
  EXPECT_EQ(after->maxRunTime, before->maxRunTime);
  ASSERT_EQ(after->triggers.size(), 2u);
  // The expected trigger is the old one with 15 replaced by 60, so a change to its dates, start
  // time, duration or day interval also fails the comparison.
  JobTrigger expected = before->triggers[0];
  expected.minutesInterval = 60;
  EXPECT_EQ(Describe(after->triggers[0]), Describe(expected)) << "only the interval of the first trigger changes";
  EXPECT_EQ(after->triggers[0].minutesInterval, 60u);
  EXPECT_EQ(Describe(after->triggers[1]), Describe(before->triggers[1]));
}

// The executable installed again from another folder, started by its bare name from the
// old folder: the work item and the service both start the new copy, by its real path.
TEST_F(LegacyTask, InstallFromANewFolderRepointsTheWorkItemAndTheService) {
  const test::ScopedWindowsVersion reported(L"winxp");
  const std::wstring service = L"VelmoPluvoPlayerUpdateSvc";
  // A registration left by an earlier test would blur which run set the service's path.
  test::RemoveService(service);
  test::TempFolder oldPlace, newPlace;
  const std::wstring oldCopy = oldPlace / L"PluvoPlayerUpdateService.exe";
  const std::wstring newCopy = newPlace / L"PluvoPlayerUpdateService.exe";
  ASSERT_TRUE(CopyFileW(test::ProductExe().c_str(), oldCopy.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(test::ProductExe().c_str(), newCopy.c_str(), FALSE));

  WaitUntilNobodyHolds();
  EXPECT_EQ(test::RunProgram(oldCopy, L"PluvoPlayerUpdateService -install", dir_.Path()).exitCode, 0u);
  WaitUntilNobodyHolds();
  std::optional<Job> job = ReadJob();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->applicationName, oldCopy);
  // at() throws on an empty list, which ends the test here instead of reading a trigger that is
  // not there.
  const JobTrigger trigger = job->triggers.at(0);

  // The current directory is the old folder, which holds a file of the same name. A path worked
  // out from the bare name on the command line would lead to the old copy, so only the real path
  // of the running module gives newCopy.
  EXPECT_EQ(test::RunProgram(newCopy, L"PluvoPlayerUpdateService -install", oldPlace.Path()).exitCode, 0u);
  WaitUntilNobodyHolds();
  job = ReadJob();
  ASSERT_TRUE(job);
  EXPECT_EQ(job->applicationName, newCopy);
  ASSERT_EQ(job->triggers.size(), 1u);
  EXPECT_EQ(Describe(job->triggers[0]), Describe(trigger)) << "the same hourly trigger";
  const std::optional<test::ServiceRegistration> registration = test::QueryRegistration(service);
  ASSERT_TRUE(registration);
  EXPECT_EQ(registration->binaryPath, L"\"" + newCopy + L"\"");
  test::RemoveService(service);
}

// Wine's scheduler saves an item that has no trigger with a default one, so the file is
// rewritten with an empty trigger list, which Wine then loads as such.
void RemoveTriggersFromFile() {
  std::optional<std::string> bytes = test::ReadFileBytes(kJobFile);
  ASSERT_TRUE(bytes && bytes->size() > 68);
  uint16_t triggerOffset = 0;
  // Byte 22 holds the trigger offset, after 2+2+16+2 bytes; the size check above guarantees that
  // it can be read.
  std::memcpy(&triggerOffset, bytes->data() + 22, sizeof triggerOffset);
  ASSERT_LT(triggerOffset + 2u, bytes->size());
  // Attributes such as hidden or read-only can make opening an existing file for writing fail.
  SetFileAttributesW(kJobFile.c_str(), FILE_ATTRIBUTE_NORMAL);
  WaitUntilNobodyHolds();
  // Keeps everything before the triggers and adds two zero bytes, a trigger count of 0. The stored
  // offset stays right because nothing in front of it moves.
  ASSERT_TRUE(test::WriteFileBytes(kJobFile, bytes->substr(0, triggerOffset) + std::string(2, '\0'))) << GetLastError();
  ASSERT_TRUE(ReadJob());
  ASSERT_EQ(ReadJob()->triggers.size(), 0u);
}

TEST_F(LegacyTask, AnExistingWorkItemWithoutTriggersIsLeftUnchanged) {
  const test::ScopedWindowsVersion reported(L"winxp");
  SaveWorkItem(L"C:\\elsewhere.exe", {Trigger(2010, 7, 15, 15, TASK_TIME_TRIGGER_DAILY)});
  RemoveTriggersFromFile();
  const std::optional<std::string> before = test::ReadFileBytes(kJobFile);
  ASSERT_TRUE(before);
  EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
  const Entries log = Log();
  ASSERT_EQ(log.size(), 1u);
  // The prefix is 13 characters long and includes the space after the code, so a longer number
  // that begins with 1246 does not match.
  EXPECT_EQ(log[0].substr(0, 13), L"[error] 1246 ");
  EXPECT_EQ(test::ReadFileBytes(kJobFile), before);
}

TEST_F(LegacyTask, AWorkItemTheSchedulerCannotReadEndsWith1244AndIsNotReplaced) {
  const test::ScopedWindowsVersion reported(L"winxp");
  // The 15 bytes are fewer than the 68 of fixed data, so the item exists by name but cannot be
  // loaded. That differs from a missing item, for which a new one is created.
  ASSERT_TRUE(test::WriteFileBytes(kJobFile, "not a work item"));
  EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
  const Entries log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].substr(0, 13), L"[error] 1244 ");
  EXPECT_EQ(test::ReadFileBytes(kJobFile), std::optional<std::string>("not a work item"));
}

// Deleting the schedule state stops at the first value that cannot be deleted; the work
// item is removed whatever came of that.
TEST_F(LegacyTask, DeleteTaskRemovesTheWorkItemAfterTheScheduleStateChain) {
  const test::ScopedWindowsVersion reported(L"winxp");
  // The values are deleted in the order UpdateAttempts, LastUpdateCheck, CheckFrequency. In the
  // third row the first goes, the second is missing and ends the chain, and CheckFrequency stays
  // although it could be deleted.
  struct Row {
    const char* name;
    bool key, attempts, lastCheck, frequency;
    bool attemptsAfter, lastCheckAfter, frequencyAfter;
  } rows[] = {
      {"all three", true, true, true, true, false, false, false},
      {"no UpdateAttempts: the others stay", true, false, true, true, false, true, true},
      {"no LastUpdateCheck: CheckFrequency stays", true, true, false, true, false, false, true},
      {"no CheckFrequency", true, true, true, false, false, false, false},
      {"no key at all", false, false, false, false, false, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SaveWorkItem(L"C:\\x.exe", {Trigger(2010, 1, 2, 15, TASK_TIME_TRIGGER_DAILY)});
    ASSERT_TRUE(test::FileExists(kJobFile));
    // Some rows leave values behind by design, so the key is cleared before the next row is set
    // up.
    test::RegDeleteKeyTree(kStateKey, RegView::Bits32);
    // An unrelated value shows that single values are deleted and not the key as a whole.
    if (r.key) test::RegAddValue(kStateKey, L"Other", L"REG_SZ", L"kept", RegView::Bits32);
    StoreState(r.attempts, r.lastCheck, r.frequency);
    EXPECT_EQ(Run(L"-deleteTask").exitCode, 0u);
    EXPECT_FALSE(test::FileExists(kJobFile)) << "the work item is removed";
    EXPECT_EQ(State(L"UpdateAttempts").has_value(), r.attemptsAfter);
    EXPECT_EQ(State(L"LastUpdateCheck").has_value(), r.lastCheckAfter);
    EXPECT_EQ(State(L"CheckFrequency").has_value(), r.frequencyAfter);
    if (r.key) {
      EXPECT_EQ(State(L"Other"), "kept");
    }
    EXPECT_EQ(Log(), Entries{}) << "neither registry failures nor a missing item are logged";
  }
  EXPECT_EQ(Run(L"-deleteTask").exitCode, 0u);
  EXPECT_EQ(Log(), Entries{}) << "no work item to remove";
}

TEST_F(LegacyTask, UninstallRemovesTheWorkItemToo) {
  const test::ScopedWindowsVersion reported(L"winxp64");
  EXPECT_EQ(Run(L"-createDefaultTask").exitCode, 0u);
  ASSERT_TRUE(test::FileExists(kJobFile));
  EXPECT_EQ(Run(L"-uninstall").exitCode, 0u);
  EXPECT_FALSE(test::FileExists(kJobFile));
  EXPECT_FALSE(State(L"UpdateAttempts"));
}

// In this process, with verbose logging: the info codes, and COM balanced on every path.
TEST_F(LegacyTask, RegistrationAndRemovalInProcessBalanceCom) {
  LogCapture log;
  const test::CountingComApi com;
  const TaskRegistrar registrar(L"C:\\Pluvo\\PluvoPlayerUpdateService.exe", SchedulerGeneration::Legacy, com);
  EXPECT_TRUE(registrar.Register());
  WaitUntilNobodyHolds();
  // The item from the first call exists by now, so this call goes through the update of an
  // existing item.
  EXPECT_TRUE(registrar.RegisterWithLegacyScheduler());
  WaitUntilNobodyHolds();
  EXPECT_TRUE(TaskRegistrar::DeleteWithLegacyScheduler(com));
  EXPECT_FALSE(TaskRegistrar::DeleteWithLegacyScheduler(com)) << "nothing left to delete";
  EXPECT_EQ(log.Messages(), (Entries{L"1625", L"1624"}));
  // Two registrations and two deletions make four, so the deletion that finds nothing initialises
  // and uninitialises COM too.
  EXPECT_EQ(com.Initializations(), 4);
  EXPECT_EQ(com.Uninitializations(), 4);
  EXPECT_FALSE(test::FileExists(kJobFile));
}

TEST_F(LegacyTask, ComFailuresAreLoggedWithTheErrorOfTheirMoment) {
  struct Row {
    const char* name;
    bool refuseInitialize;
    Entries expected;
    int uninitializations;
  } rows[] = {
      // CoInitialize failing leaves nothing to uninitialise.
      {"initialisation", true, {L"1243 31", L"1294 31"}, 0},
      // The scheduler object failing: COM is uninitialised first, then the error read.
      {"scheduler object", false, {L"1242 7777", L"1293 7777"}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    LogCapture log;
    // The refused call decides how far each operation gets. Both a registration and a deletion run
    // per row, which is why the second row expects two uninitialisations.
    const test::RefusingComApi com(r.refuseInitialize ? test::ComCall::Initialize : test::ComCall::CreateInstance);
    const TaskRegistrar registrar(L"C:\\x.exe", SchedulerGeneration::Legacy, com);
    EXPECT_FALSE(registrar.RegisterWithLegacyScheduler());
    EXPECT_FALSE(TaskRegistrar::DeleteWithLegacyScheduler(com));
    EXPECT_EQ(log.Messages(), r.expected);
    EXPECT_EQ(com.Uninitializations(), r.uninitializations);
    // Initializations() counts only the successful ones: in the first row COM is asked and
    // refuses, and 0 is expected. The same number therefore fits both checks.
    EXPECT_EQ(com.Initializations(), r.uninitializations);
  }
  EXPECT_FALSE(test::FileExists(kJobFile));
}

}  // namespace
