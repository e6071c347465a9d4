#pragma once

#include <cstdint>
#include <functional>
#include <string>

class ComApi;  // platform/com_api.h (Windows build)
const ComApi& RealComApi();

// The generation of the operating system's task scheduler.
enum class SchedulerGeneration : int32_t {
  Legacy = 1,       // Task Scheduler 1.0 (ITaskScheduler), before NT 6.0
  TaskService = 2,  // Task Scheduler 2.0 (ITaskService), NT 6.0 and later
};

// The generation for a version that GetVersionExA reported: Task Scheduler 2.0 on the NT
// platform (2) from major version 6 on, the legacy scheduler everywhere else.
SchedulerGeneration GenerationForVersion(uint32_t platformId, uint32_t majorVersion);

// One random draw: true with a 32-bit value, false when the source failed.
using RandomDraw = bool (*)(uint32_t& value);

// The hourly scheduled task "Velmo Pluvo Player Updater" that starts the program without
// arguments (which has the service started). One registrar serves one registration.
class TaskRegistrar {
 public:
  TaskRegistrar(std::wstring executablePath, SchedulerGeneration generation, const ComApi& com)
      : ExecutablePath(std::move(executablePath)), Generation(generation), com_(com) {}

  // Removes the task through the scheduler of this Windows version. True when the
  // scheduler deleted it.
  [[nodiscard]] static bool RemoveTask();

  // Registers for executablePath with the generation of this Windows version. False,
  // without a log entry, when the registrar cannot be allocated.
  [[nodiscard]] static bool RegisterTask(const std::wstring& executablePath);
  // The generation of this Windows version (GetVersionExA).
  static SchedulerGeneration CurrentGeneration();

  // Legacy registers through Task Scheduler 1.0, every other value through 2.0.
  [[nodiscard]] bool Register() const;
  // A new task gets the whole definition; an existing one the first trigger's repetition
  // interval of one hour and one action that starts ExecutablePath in place of the
  // actions it had, and is registered again. Failures are logged.
  [[nodiscard]] bool RegisterWithTaskService() const;
  // The same through Task Scheduler 1.0: a new work item, or the existing one's first
  // trigger with a 60-minute interval and ExecutablePath as its application.
  [[nodiscard]] bool RegisterWithLegacyScheduler() const;

  // Remove the task; true only when the scheduler reported plain success. A task that
  // cannot be deleted (missing, for one) gives false without a log entry.
  [[nodiscard]] static bool DeleteWithTaskService(const ComApi& com);
  [[nodiscard]] static bool DeleteWithLegacyScheduler(const ComApi& com);

  // "2000-01-01T00:MM:00Z": tens of the minute from the first draw modulo 6, units from
  // the second modulo 10; a failed draw gives the digit 0.
  static std::wstring MakeStartBoundary(RandomDraw draw = DrawRandom);
  // The legacy trigger's start minute: one draw modulo 60, 0 when it fails.
  static uint16_t MakeStartMinute(RandomDraw draw = DrawRandom);
  // The runtime library's rand_s.
  [[nodiscard]] static bool DrawRandom(uint32_t& value);

  const std::wstring ExecutablePath;  // the program the task starts
  const SchedulerGeneration Generation;

 private:
  const ComApi& com_;
};

inline constexpr wchar_t kTaskName[] = L"Velmo Pluvo Player Updater";
inline constexpr wchar_t kTaskAuthor[] = L"Velmo Systems Incorporated";
// String resource of the task description.
inline constexpr unsigned int kTaskDescriptionId = 110;

// Log codes of the Task Scheduler 2.0 registration; every error carries the thread's
// last error. 1273 to 1275, 1282 and 1283 are errors after which the operation goes on.
namespace TaskServiceLog {
constexpr int kInitializeFailed = 1258;
constexpr int kSecurityFailed = 1259;
constexpr int kServiceNotCreated = 1260;
constexpr int kConnectFailed = 1261;
constexpr int kRootFolderFailed = 1262;
constexpr int kExistingDefinitionFailed = 1263;
constexpr int kExistingTriggersFailed = 1264;
constexpr int kExistingTriggerCountFailed = 1265;
constexpr int kExistingHasNoTrigger = 1266;
constexpr int kExistingFirstTriggerFailed = 1267;
constexpr int kExistingRepetitionFailed = 1268;
constexpr int kExistingIntervalFailed = 1269;
constexpr int kExistingRegisterFailed = 1270;
constexpr int kNewDefinitionFailed = 1271;
constexpr int kSettingsFailed = 1272;
constexpr int kCompatibilityFailed = 1273;
constexpr int kBatteriesFailed = 1274;
constexpr int kNetworkFailed = 1275;
constexpr int kRegistrationInfoFailed = 1276;
constexpr int kAuthorFailed = 1277;
constexpr int kDescriptionFailed = 1278;
constexpr int kTriggersFailed = 1279;
constexpr int kTriggerNotCreated = 1280;
constexpr int kNoDailyTrigger = 1281;
constexpr int kTriggerIdFailed = 1282;
constexpr int kStartBoundaryFailed = 1283;
constexpr int kDaysIntervalFailed = 1284;
constexpr int kRepetitionFailed = 1285;
constexpr int kDurationFailed = 1286;
constexpr int kIntervalFailed = 1287;
constexpr int kActionsFailed = 1288;
constexpr int kActionNotCreated = 1289;
constexpr int kNoExecAction = 1290;
constexpr int kPathFailed = 1291;
constexpr int kRegisterFailed = 1292;
constexpr int kExistingActionsNotCleared = 1310;
constexpr int kExistingRegistered = 1626;  // info
constexpr int kNewRegistered = 1627;       // info
}  // namespace TaskServiceLog

// Log codes of the Task Scheduler 1.0 registration; every error and warning carries the
// thread's last error.
namespace LegacySchedulerLog {
constexpr int kSchedulerNotCreated = 1242;
constexpr int kInitializeFailed = 1243;
constexpr int kActivateFailed = 1244;
constexpr int kTriggerCountFailed = 1245;
constexpr int kHasNoTrigger = 1246;
constexpr int kFirstTriggerFailed = 1247;
constexpr int kReadTriggerFailed = 1248;
constexpr int kWriteTriggerFailed = 1249;
constexpr int kExistingNotPersistable = 1250;
constexpr int kExistingSaveFailed = 1251;
constexpr int kNewWorkItemFailed = 1252;
constexpr int kAccountFailed = 1253;
constexpr int kTriggerNotCreated = 1254;
constexpr int kNewTriggerFailed = 1255;
constexpr int kNewNotPersistable = 1256;
constexpr int kNewSaveFailed = 1257;
constexpr int kExistingApplicationNameFailed = 1311;
constexpr int kCreatorFailed = 1421;          // warning
constexpr int kCommentFailed = 1422;          // warning
constexpr int kApplicationNameFailed = 1423;  // warning
constexpr int kFlagsFailed = 1424;            // warning
constexpr int kExistingSaved = 1624;          // info
constexpr int kNewSaved = 1625;               // info
}  // namespace LegacySchedulerLog

// Log codes of the task removal; each carries the thread's last error.
namespace TaskRemovalLog {
constexpr int kLegacySchedulerNotCreated = 1293;
constexpr int kLegacyInitializeFailed = 1294;
constexpr int kInitializeFailed = 1295;
constexpr int kSecurityFailed = 1296;
constexpr int kServiceNotCreated = 1297;
constexpr int kConnectFailed = 1298;
constexpr int kRootFolderFailed = 1299;
}  // namespace TaskRemovalLog
