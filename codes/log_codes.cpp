/*
 * Turns the numbers of the program's log into readable explanations, from two tables fixed at
 * compile time. A log code leads to a row with its level, the kind of detail that goes with it and
 * a sentence of meaning; an error of the package check leads to a sentence alone. The two lookups
 * work differently: log codes are found by binary search, which depends on the rows' order, while
 * package errors are found by a plain scan in whatever order they stand. Both give null for a
 * number without a row, so a caller has to test the result. Nothing here changes at run time, so
 * the pointers handed out stay valid as long as the program runs, and lookups from several threads
 * need no lock.
 */
#include "codes/log_codes.h"

#include <algorithm>
#include <iterator>

// The modules' named codes. Only their constants are used here: the table names each
// code by the constant its module writes, so a renumbered code keeps its meaning.
#include "app/dispatcher.h"
#include "app/service_controller.h"
#include "app/service_host.h"
#include "config/auto_update_mode.h"
#include "config/service_settings.h"
#include "server/current_major.h"
#include "server/file_digest.h"
#include "server/http_fetcher.h"
#include "server/patch_document.h"
#include "server/player_update.h"
#include "server/rollout.h"
#include "security/certificate_policy.h"
#include "security/signature_verifier.h"
#include "server/version_document.h"
#include "task/task_registrar.h"
#include "update/cycle_record.h"
#include "update/installer_launch.h"
#include "update/installer_version.h"
#include "update/manifest_check.h"
#include "update/update_cycle.h"

namespace LogCodes {
namespace {

// One row per line, ordered by code (Find searches it by halves; the build checks the
// order). A code is named by its module's constant; a bare number is a code its module
// writes without a name.
constexpr Meaning kMeanings[] = {
    {FileDigest::kLogNoHashFunctions, LogLevel::Warning, Detail::WindowsError, L"file digest: the hash entry points cannot be resolved"},
    {FileDigest::kLogNoCryptContext, LogLevel::Warning, Detail::WindowsError, L"file digest: no cryptographic context"},
    {FileDigest::kLogNoHashObject, LogLevel::Warning, Detail::WindowsError, L"file digest: the hash object cannot be created"},
    {FileDigest::kLogHashDataFailed, LogLevel::Warning, Detail::WindowsError, L"file digest: adding a piece to the hash failed"},
    {FileDigest::kLogFileNotOpened, LogLevel::Warning, Detail::WindowsError, L"file digest: the player file does not open"},
    {FileDigest::kLogFileEmpty, LogLevel::Warning, Detail::WindowsError, L"file digest: the player file is empty"},
    {FileDigest::kLogHashSizeFailed, LogLevel::Warning, Detail::WindowsError, L"file digest: the digest length cannot be queried"},
    {FileDigest::kLogHashValueFailed, LogLevel::Warning, Detail::WindowsError, L"file digest: the digest cannot be queried"},
    {FileDigest::kLogRedirectionNotDisabled, LogLevel::Warning, Detail::WindowsError, L"file digest: redirection cannot be switched off"},
    {FileDigest::kLogRedirectionNotRestored, LogLevel::Warning, Detail::WindowsError, L"file digest: redirection cannot be restored"},
    {InstallerLaunch::kLogNoTempFolder, LogLevel::Error, Detail::WindowsError, L"installer download: the temporary folder is unavailable or its path is too long"},
    {InstallerVersion::kLogOlderThanInstalled, LogLevel::Error, Detail::Text, L"installer download: the verified installer is older than the installed player and is refused (the installer's product version, then the installed version; the variant's failure code follows with 1638)"},
    {InstallerLaunch::kLogNoTempFileName, LogLevel::Error, Detail::WindowsError, L"installer download: no unique temporary file name"},
    {InstallerLaunch::kLogTempFileNotDeleted, LogLevel::Error, Detail::WindowsError, L"installer download: deleting the unique temporary file failed"},
    {InstallerLaunch::kLogFolderNotCreated, LogLevel::Error, Detail::WindowsError, L"installer download: creating the download folder failed"},
    {InstallerLaunch::kLogFileNotCreated, LogLevel::Error, Detail::WindowsError, L"installer download: creating the download file failed"},
    {InstallerLaunch::kLogQueryFailed, LogLevel::Error, Detail::WindowsError, L"installer download: asking for available data failed"},
    {InstallerLaunch::kLogNoReadBuffer, LogLevel::Error, Detail::WindowsError, L"installer download: out of memory for a read buffer"},
    {InstallerLaunch::kLogReadFailed, LogLevel::Error, Detail::WindowsError, L"installer download: reading data failed"},
    {InstallerLaunch::kLogWriteFailed, LogLevel::Error, Detail::WindowsError, L"installer download: writing to the download file failed, or the package refused (223: past 1 GiB; 112: it would leave less than 256 MiB free)"},
    {InstallerLaunch::kLogNoResponse, LogLevel::Error, Detail::WindowsError, L"installer download: opening the HTTP session, connecting, opening the request, sending it or receiving the response failed"},
    {InstallerLaunch::kLogInstallerNotCreated, LogLevel::Error, Detail::WindowsError, L"installer download: creating the installer file failed"},
    {InstallerLaunch::kLogInstallerNotWritten, LogLevel::Error, Detail::WindowsError, L"installer download: writing the installer file failed"},
    {InstallerLaunch::kLogPackageRejected, LogLevel::Error, Detail::WindowsError, L"installer download: the package did not pass the package check (the error says why)"},
    {InstallerLaunch::kLogInstallerNotStarted, LogLevel::Error, Detail::WindowsError, L"installer download: creating the installer process failed"},
    {ServiceControllerLog::kCreateManagerNotOpened, LogLevel::Error, Detail::WindowsError, L"service registration: the service manager cannot be opened"},
    {ServiceControllerLog::kCreateFailed, LogLevel::Error, Detail::WindowsError, L"service registration: creating the service failed"},
    {ServiceControllerLog::kStartManagerNotOpened, LogLevel::Error, Detail::WindowsError, L"service start: the service manager cannot be opened"},
    {ServiceControllerLog::kStartServiceNotOpened, LogLevel::Error, Detail::WindowsError, L"service start: the service cannot be opened"},
    {ServiceControllerLog::kStartFailed, LogLevel::Error, Detail::WindowsError, L"service start: the service manager refused the start"},
    {ServiceControllerLog::kStopManagerNotOpened, LogLevel::Error, Detail::WindowsError, L"service stop: the service manager cannot be opened"},
    {ServiceControllerLog::kStopServiceNotOpened, LogLevel::Error, Detail::WindowsError, L"service stop: the service cannot be opened"},
    {ServiceControllerLog::kStopFailed, LogLevel::Error, Detail::WindowsError, L"service stop: the stop request failed (also when the service is not running)"},
    {ServiceControllerLog::kDeleteManagerNotOpened, LogLevel::Error, Detail::WindowsError, L"service removal: the service manager cannot be opened"},
    {ServiceControllerLog::kDeleteServiceNotOpened, LogLevel::Error, Detail::WindowsError, L"service removal: the service cannot be opened"},
    {ServiceControllerLog::kDeleteFailed, LogLevel::Error, Detail::WindowsError, L"service removal: removing the service failed"},
    {ServiceControllerLog::kDescriptionManagerNotOpened, LogLevel::Error, Detail::WindowsError, L"service description: the service manager cannot be opened"},
    {ServiceControllerLog::kDescriptionServiceNotOpened, LogLevel::Error, Detail::WindowsError, L"service description: the service cannot be opened"},
    {ServiceControllerLog::kDescriptionFailed, LogLevel::Error, Detail::WindowsError, L"service description: setting the description failed"},
    {1233, LogLevel::Error, Detail::WindowsError, L"the service's settings (pps.cfg and the server hosts) cannot be read"},
    {1234, LogLevel::Error, Detail::WindowsError, L"downloading, verifying or starting the ActiveX installer failed"},
    {InstallerLaunch::kLogNoCommandLine, LogLevel::Error, Detail::WindowsError, L"installer download: out of memory while building the command line"},
    {InstallerLaunch::kLogNoLaunchMemory, LogLevel::Error, Detail::WindowsError, L"installer download: out of memory at the start of the launch"},
    {ServiceSettingsLog::kInstallerHostNotConverted, LogLevel::Error, Detail::WindowsError, L"the server domain of pps.cfg cannot be converted into the installer host"},
    {ServiceSettingsLog::kDocumentHostNotConverted, LogLevel::Error, Detail::WindowsError, L"the server domain of pps.cfg cannot be converted into the document host"},
    {DispatcherLog::kControllerUnavailable, LogLevel::Error, Detail::WindowsError, L"the service controller cannot be created (out of memory)"},
    {ServiceHost::Log::kNoControlHandler, LogLevel::Error, Detail::WindowsError, L"the control handler cannot be registered"},
    {ServiceHost::Log::kNoServiceContext, LogLevel::Error, Detail::WindowsError, L"the service's work starts without its context (a fault of the program)"},
    {LegacySchedulerLog::kSchedulerNotCreated, LogLevel::Error, Detail::WindowsError, L"legacy task registration: creating the Task Scheduler 1.0 object failed"},
    {LegacySchedulerLog::kInitializeFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: COM cannot be initialized"},
    {LegacySchedulerLog::kActivateFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: opening the existing work item failed with another error than not found"},
    {LegacySchedulerLog::kTriggerCountFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: reading the trigger count failed"},
    {LegacySchedulerLog::kHasNoTrigger, LogLevel::Error, Detail::WindowsError, L"legacy task registration: the existing work item has no trigger"},
    {LegacySchedulerLog::kFirstTriggerFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: getting the first trigger failed"},
    {LegacySchedulerLog::kReadTriggerFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: reading the first trigger's record failed"},
    {LegacySchedulerLog::kWriteTriggerFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: writing the changed trigger record failed"},
    {LegacySchedulerLog::kExistingNotPersistable, LogLevel::Error, Detail::WindowsError, L"legacy task registration: the existing work item has no persistence interface"},
    {LegacySchedulerLog::kExistingSaveFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: saving the existing work item failed"},
    {LegacySchedulerLog::kNewWorkItemFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: creating the new work item failed"},
    {LegacySchedulerLog::kAccountFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: setting the account failed"},
    {LegacySchedulerLog::kTriggerNotCreated, LogLevel::Error, Detail::WindowsError, L"legacy task registration: creating the trigger failed"},
    {LegacySchedulerLog::kNewTriggerFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: writing the new trigger record failed"},
    {LegacySchedulerLog::kNewNotPersistable, LogLevel::Error, Detail::WindowsError, L"legacy task registration: the new work item has no persistence interface"},
    {LegacySchedulerLog::kNewSaveFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: saving the new work item failed"},
    {TaskServiceLog::kInitializeFailed, LogLevel::Error, Detail::WindowsError, L"task registration: COM cannot be initialized"},
    {TaskServiceLog::kSecurityFailed, LogLevel::Error, Detail::WindowsError, L"task registration: COM security cannot be initialized"},
    {TaskServiceLog::kServiceNotCreated, LogLevel::Error, Detail::WindowsError, L"task registration: creating the Task Scheduler service object failed"},
    {TaskServiceLog::kConnectFailed, LogLevel::Error, Detail::WindowsError, L"task registration: connecting to the Task Scheduler failed"},
    {TaskServiceLog::kRootFolderFailed, LogLevel::Error, Detail::WindowsError, L"task registration: opening the root folder failed"},
    {TaskServiceLog::kExistingDefinitionFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing task's definition failed"},
    {TaskServiceLog::kExistingTriggersFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing definition's triggers failed"},
    {TaskServiceLog::kExistingTriggerCountFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing definition's trigger count failed"},
    {TaskServiceLog::kExistingHasNoTrigger, LogLevel::Error, Detail::WindowsError, L"task registration: the existing definition has no trigger"},
    {TaskServiceLog::kExistingFirstTriggerFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing definition's first trigger failed"},
    {TaskServiceLog::kExistingRepetitionFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the existing trigger's repetition pattern failed"},
    {TaskServiceLog::kExistingIntervalFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the existing trigger's repetition interval failed"},
    {TaskServiceLog::kExistingRegisterFailed, LogLevel::Error, Detail::WindowsError, L"task registration: registering the updated definition failed"},
    {TaskServiceLog::kNewDefinitionFailed, LogLevel::Error, Detail::WindowsError, L"task registration: creating a new definition failed"},
    {TaskServiceLog::kSettingsFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the new definition's settings failed"},
    {TaskServiceLog::kCompatibilityFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the compatibility failed"},
    {TaskServiceLog::kBatteriesFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the battery start setting failed"},
    {TaskServiceLog::kNetworkFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the network setting failed"},
    {TaskServiceLog::kRegistrationInfoFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the registration information failed"},
    {TaskServiceLog::kAuthorFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the author failed"},
    {TaskServiceLog::kDescriptionFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the description failed"},
    {TaskServiceLog::kTriggersFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the new definition's triggers failed"},
    {TaskServiceLog::kTriggerNotCreated, LogLevel::Error, Detail::WindowsError, L"task registration: creating the daily trigger failed"},
    {TaskServiceLog::kNoDailyTrigger, LogLevel::Error, Detail::WindowsError, L"task registration: the trigger has no daily-trigger interface"},
    {TaskServiceLog::kTriggerIdFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the trigger id failed"},
    {TaskServiceLog::kStartBoundaryFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the start boundary failed"},
    {TaskServiceLog::kDaysIntervalFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the days interval failed"},
    {TaskServiceLog::kRepetitionFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the new trigger's repetition pattern failed"},
    {TaskServiceLog::kDurationFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the repetition duration failed"},
    {TaskServiceLog::kIntervalFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the repetition interval failed"},
    {TaskServiceLog::kActionsFailed, LogLevel::Error, Detail::WindowsError, L"task registration: reading the action collection failed"},
    {TaskServiceLog::kActionNotCreated, LogLevel::Error, Detail::WindowsError, L"task registration: creating the program action failed"},
    {TaskServiceLog::kNoExecAction, LogLevel::Error, Detail::WindowsError, L"task registration: the action has no program-action interface"},
    {TaskServiceLog::kPathFailed, LogLevel::Error, Detail::WindowsError, L"task registration: setting the action's program path failed"},
    {TaskServiceLog::kRegisterFailed, LogLevel::Error, Detail::WindowsError, L"task registration: registering the new definition failed"},
    {TaskRemovalLog::kLegacySchedulerNotCreated, LogLevel::Error, Detail::WindowsError, L"task removal: creating the Task Scheduler 1.0 object failed"},
    {TaskRemovalLog::kLegacyInitializeFailed, LogLevel::Error, Detail::WindowsError, L"task removal: COM cannot be initialized for the legacy scheduler"},
    {TaskRemovalLog::kInitializeFailed, LogLevel::Error, Detail::WindowsError, L"task removal: COM cannot be initialized"},
    {TaskRemovalLog::kSecurityFailed, LogLevel::Error, Detail::WindowsError, L"task removal: COM security cannot be initialized"},
    {TaskRemovalLog::kServiceNotCreated, LogLevel::Error, Detail::WindowsError, L"task removal: creating the Task Scheduler 2.0 service object failed"},
    {TaskRemovalLog::kConnectFailed, LogLevel::Error, Detail::WindowsError, L"task removal: connecting to the Task Scheduler failed"},
    {TaskRemovalLog::kRootFolderFailed, LogLevel::Error, Detail::WindowsError, L"task removal: opening the root folder failed"},
    {1300, LogLevel::Error, Detail::WindowsError, L"downloading, verifying or starting the Plugin installer failed"},
    {UpdateCycle::kLogAttemptLimitReached, LogLevel::Error, Detail::None, L"\"UpdateAttempts\" is 7 or more; silent updating is switched off"},
    {ServiceControllerLog::kExistsManagerNotOpened, LogLevel::Error, Detail::WindowsError, L"service lookup: the service manager cannot be opened"},
    {ServiceControllerLog::kReconfigureManagerNotOpened, LogLevel::Error, Detail::WindowsError, L"service reconfiguration: the service manager cannot be opened"},
    {ServiceControllerLog::kReconfigureServiceNotOpened, LogLevel::Error, Detail::WindowsError, L"service reconfiguration: the service cannot be opened"},
    {1306, LogLevel::Error, Detail::WindowsError, L"downloading, verifying or starting the Pepper installer failed"},
    {ServiceHost::Log::kCycleOutOfMemory, LogLevel::Error, Detail::None, L"the update cycle ran out of memory"},
    {TaskServiceLog::kExistingActionsNotCleared, LogLevel::Error, Detail::WindowsError, L"task registration: removing the existing task's actions failed (the task is left as it was)"},
    {LegacySchedulerLog::kExistingApplicationNameFailed, LogLevel::Error, Detail::WindowsError, L"legacy task registration: setting the existing work item's application name failed (it is left as it was)"},
    {SignedManifest::kLogUnavailable, LogLevel::Error, Detail::WindowsError, L"signed manifest: no response from the document host, or its body cut short (nothing is updated this check)"},
    {SignedManifest::kLogUnexpectedStatus, LogLevel::Error, Detail::Number, L"signed manifest: the server answered with an HTTP status other than 200 or 404 (detail: the status)"},
    {SignedManifest::kLogTooLarge, LogLevel::Error, Detail::Number, L"signed manifest: larger than the limit, refused unread (detail: the limit in bytes)"},
    {SignedManifest::kLogMissing, LogLevel::Error, Detail::Number, L"signed manifest: the server publishes none, and this machine requires one (detail: the highest serial it accepted, 0 when the program itself requires one)"},
    {SignedManifest::kLogBadSignature, LogLevel::Error, Detail::WindowsError, L"signed manifest: its signature, its signer or the signer's chain failed the check (the error says why)"},
    {SignedManifest::kLogMalformed, LogLevel::Error, Detail::Text, L"signed manifest: the signed list is not in the manifest format (detail: the line and what is wrong)"},
    {SignedManifest::kLogExpired, LogLevel::Error, Detail::Text, L"signed manifest: expired; nothing is updated until the server refreshes it (detail: its expiry, then this machine's time, UTC)"},
    {SignedManifest::kLogRolledBack, LogLevel::Error, Detail::Text, L"signed manifest: older than one this machine already accepted (detail: its serial, then the highest accepted)"},
    {SignedManifest::kLogDocumentNotListed, LogLevel::Error, Detail::Text, L"signed manifest: a document it does not list was refused (detail: the path)"},
    {SignedManifest::kLogDocumentMismatch, LogLevel::Error, Detail::Text, L"signed manifest: a document whose size or digest differs from its entry was refused (detail: the path)"},
    {InstallerLaunch::kLogPackageNotListed, LogLevel::Error, Detail::Text, L"installer download: the signed manifest does not list the package, which is refused (detail: the path)"},
    {InstallerLaunch::kLogPackageSizeDiffers, LogLevel::Error, Detail::Text, L"installer download: the package is longer or shorter than its manifest entry and is refused; a longer one is read no further (detail: the path)"},
    {InstallerLaunch::kLogPackageDigestDiffers, LogLevel::Error, Detail::Text, L"installer download: the package's SHA-256 differs from its manifest entry and is refused before its signature is checked (detail: the path)"},
    {InstallerLaunch::kLogPackageRevoked, LogLevel::Error, Detail::Text, L"installer download: the package is signed under a certificate the signed manifest revokes and is refused (detail: the path)"},
    {1400, LogLevel::Warning, Detail::WindowsError, L"document fetch: opening the session failed"},
    {1401, LogLevel::Warning, Detail::WindowsError, L"document fetch: no connection (connect failed or no session)"},
    {1402, LogLevel::Warning, Detail::WindowsError, L"document fetch: no request (open failed or no connection)"},
    {1403, LogLevel::Warning, Detail::WindowsError, L"document fetch: the request was not sent (send failed or no request)"},
    {1404, LogLevel::Warning, Detail::WindowsError, L"document fetch: the availability query of a read pass failed"},
    {1405, LogLevel::Warning, Detail::None, L"document fetch: memory ran out in a read pass"},
    {1406, LogLevel::Warning, Detail::WindowsError, L"document fetch: a read failed"},
    {1407, LogLevel::Warning, Detail::WindowsError, L"document fetch: no response (receive failed or not sent)"},
    {1408, LogLevel::Warning, Detail::None, L"document fetch: the fetch ends without a response"},
    {VersionDocument::kLogNoMemoryForDocument, LogLevel::Warning, Detail::None, L"version.xml: no memory for the XML document"},
    {VersionDocument::kLogNoVersionElement, LogLevel::Warning, Detail::None, L"version.xml: no \"version\" element"},
    {InstallerLaunch::kLogFileNotClosed, LogLevel::Warning, Detail::WindowsError, L"installer download: closing the download file failed"},
    {InstallerLaunch::kLogFolderNotRemoved, LogLevel::Warning, Detail::WindowsError, L"installer download: removing the download folder failed"},
    {InstallerLaunch::kLogInstallerNotClosed, LogLevel::Warning, Detail::WindowsError, L"installer download: closing the installer file failed"},
    {AutoUpdateModeLog::kSetModeNoMemoryForFileManager, LogLevel::Warning, Detail::None, L"out of memory before pps.cfg is read to switch the auto-update mode"},
    {AutoUpdateModeLog::kQueryNoMemoryForFileManager, LogLevel::Warning, Detail::None, L"out of memory before pps.cfg is read for its silent-update switch"},
    {LegacySchedulerLog::kCreatorFailed, LogLevel::Warning, Detail::WindowsError, L"legacy task registration: setting the creator failed"},
    {LegacySchedulerLog::kCommentFailed, LogLevel::Warning, Detail::WindowsError, L"legacy task registration: setting the comment failed"},
    {LegacySchedulerLog::kApplicationNameFailed, LogLevel::Warning, Detail::WindowsError, L"legacy task registration: setting the application name failed"},
    {LegacySchedulerLog::kFlagsFailed, LogLevel::Warning, Detail::WindowsError, L"legacy task registration: setting the flags failed"},
    {InstallerLaunch::kLogGuidNotText, LogLevel::Warning, Detail::None, L"installer download: turning a GUID into text failed"},
    {InstallerLaunch::kLogNoGuidName, LogLevel::Warning, Detail::None, L"installer download: no GUID name; a temporary file name is used instead"},
    {ServiceControllerLog::kReconfigureFailed, LogLevel::Warning, Detail::WindowsError, L"service reconfiguration: changing the service's configuration failed"},
    {AutoUpdateModeLog::kSetModeNoMemoryWhileReading, LogLevel::Warning, Detail::None, L"out of memory while pps.cfg is read to switch the auto-update mode"},
    {AutoUpdateModeLog::kQueryNoMemoryWhileReading, LogLevel::Warning, Detail::None, L"out of memory while pps.cfg is read for its silent-update switch"},
    {CurrentMajorDocument::kLogNoMemoryForRecords, LogLevel::Warning, Detail::None, L"currentmajor.xml: no memory for the records"},
    {VersionDocument::kLogMalformed, LogLevel::Warning, Detail::None, L"version.xml: the body is not well-formed XML or is nested too deep"},
    {UpdateCycle::kLogCurrentMajorFailed, LogLevel::Info, Detail::None, L"fetching the current-major document failed, or the document was rejected"},
    {VersionDocument::kLogNoVersionNumbers, LogLevel::Warning, Detail::None, L"version.xml: \"major\", \"minor\", \"buildMajor\" or \"buildMinor\" missing"},
    {VersionDocument::kLogNoCheckFrequency, LogLevel::Warning, Detail::None, L"version.xml: no \"checkFrequency\" attribute"},
    {VersionDocument::kLogNoVariantElement, LogLevel::Warning, Detail::None, L"version.xml: no element for the variant in \"version\""},
    {VersionDocument::kLogNoSauConfig, LogLevel::Warning, Detail::None, L"version.xml: no \"SAUConfig\" element"},
    {InstallerLaunch::kLogLeftoverNotRemoved, LogLevel::Warning, Detail::WindowsError, L"a download folder left by a run that died could not be removed (tried again next run)"},
    {PatchDocument::kLogNoMemoryForDocument, LogLevel::Warning, Detail::None, L"patch.xml: no memory for the XML document"},
    {PatchDocument::kLogMalformed, LogLevel::Warning, Detail::None, L"patch.xml: the body is not well-formed XML or is nested too deep"},
    {PatchDocument::kLogNoPatchElement, LogLevel::Warning, Detail::None, L"patch.xml: no \"patch\" element"},
    {PatchDocument::kLogIncompleteEntry, LogLevel::Warning, Detail::None, L"patch.xml: an examined entry lacks \"hash32\", \"hash64\" or an accepted \"path\""},
    {PatchDocument::kLogNoEntry, LogLevel::Warning, Detail::None, L"patch.xml: an offer has no entry for the variant (while nothing has matched yet)"},
    {ServiceHost::Log::kNoServiceTable, LogLevel::Error, Detail::WindowsError, L"the service table cannot be allocated"},
    {VersionDocument::kLogBadMinVer, LogLevel::Warning, Detail::None, L"version.xml: \"minVer\" is not a version with three dots"},
    {VersionDocument::kLogBadRollout, LogLevel::Warning, Detail::None, L"version.xml: \"rollout\" is not a whole percent from 0 to 100"},
    {CurrentMajorDocument::kLogNoMemoryForDocument, LogLevel::Warning, Detail::None, L"currentmajor.xml: no memory for the XML document"},
    {CurrentMajorDocument::kLogMalformed, LogLevel::Warning, Detail::None, L"currentmajor.xml: the body is not well-formed XML or is nested too deep"},
    {CurrentMajorDocument::kLogNoVersionElement, LogLevel::Warning, Detail::None, L"currentmajor.xml: no \"version\" element"},
    {SignedManifest::kLogSerialNotStored, LogLevel::Warning, Detail::None, L"signed manifest: its serial could not be stored as the highest accepted"},
    {CycleRecord::kLogNotStored, LogLevel::Warning, Detail::WindowsError, L"update cycle: its outcome could not be recorded for the companion (\"LastCycle\")"},
    {CurrentMajorDocument::kLogNoMajor, LogLevel::Warning, Detail::None, L"currentmajor.xml: \"major\" or \"majorBeta\" missing"},
    {CurrentMajorDocument::kLogNoPlayerElement, LogLevel::Warning, Detail::None, L"currentmajor.xml: no \"Player\" element in \"version\""},
    {1467, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: opening the session failed"},
    {1468, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: no connection (connect failed or no session)"},
    {1469, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: no request (open failed or no connection)"},
    {1470, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: the request was not sent (send failed or no request)"},
    {1471, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: the availability query of a read pass failed"},
    {1472, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: a read failed"},
    {1473, LogLevel::Warning, Detail::None, L"current-major fetch: memory ran out in a read pass"},
    {1474, LogLevel::Warning, Detail::WindowsError, L"current-major fetch: no response (receive failed or not sent)"},
    {1475, LogLevel::Warning, Detail::None, L"current-major fetch: the fetch ends without a response"},
    {HttpFetcher::kLogCurrentMajorRejected, LogLevel::Warning, Detail::None, L"current-major fetch: a response arrived but the document was rejected"},
    {CurrentMajorDocument::kLogBadLoudVer, LogLevel::Warning, Detail::None, L"currentmajor.xml: \"loudVer\" is not a version with three dots"},
    {CurrentMajorDocument::kLogBadLoudVerBeta, LogLevel::Warning, Detail::None, L"currentmajor.xml: \"loudVerBeta\" is not a version with three dots"},
    {InstallerLaunch::kLogDownloadStarts, LogLevel::Info, Detail::None, L"installer download: the download starts"},
    {InstallerLaunch::kLogInstallerStarted, LogLevel::Info, Detail::None, L"installer download: the installer process was created"},
    {ServiceControllerLog::kCreated, LogLevel::Info, Detail::None, L"service registration: the service was created"},
    {ServiceControllerLog::kStartRequested, LogLevel::Info, Detail::None, L"service start: the start request was accepted"},
    {ServiceControllerLog::kStopRequested, LogLevel::Info, Detail::None, L"service stop: the stop request was accepted"},
    {ServiceControllerLog::kDeleted, LogLevel::Info, Detail::None, L"service removal: the service was removed"},
    {AutoUpdateModeLog::kSilentAutoUpdateEnabled, LogLevel::Info, Detail::None, L"pps.cfg switches silent auto-update on"},
    {UpdateCycle::kLogStarted, LogLevel::Info, Detail::None, L"the cycle starts"},
    {1609, LogLevel::Info, Detail::None, L"the ActiveX installer was started"},
    {1610, LogLevel::Info, Detail::None, L"the Plugin installer was started"},
    {UpdateCycle::kLogEnded, LogLevel::Info, Detail::None, L"the cycle ends"},
    {ServiceSettingsLog::kAutoUpdateDisabled, LogLevel::Info, Detail::None, L"\"AutoUpdateDisable\" is true in pps.cfg"},
    {ServiceSettingsLog::kAutoUpdateNotDisabled, LogLevel::Info, Detail::None, L"\"AutoUpdateDisable\" is false in pps.cfg"},
    {ServiceSettingsLog::kSilentAutoUpdateEnabled, LogLevel::Info, Detail::None, L"\"SilentAutoUpdateEnable\" is true in pps.cfg"},
    {ServiceSettingsLog::kSilentAutoUpdateNotEnabled, LogLevel::Info, Detail::None, L"\"SilentAutoUpdateEnable\" is false in pps.cfg"},
    {DispatcherLog::kRunStarted, LogLevel::Info, Detail::None, L"a run of the program starts"},
    {ServiceHost::Log::kDispatcherStarting, LogLevel::Info, Detail::None, L"the program connects to the service manager to run as the service"},
    {ServiceHost::Log::kNotStartedAsService, LogLevel::Info, Detail::WindowsError, L"not started by the Service Control Manager (connecting to it failed)"},
    {ServiceHost::Log::kDispatcherReturned, LogLevel::Info, Detail::None, L"the dispatcher returned after the service stopped"},
    {1621, LogLevel::Info, Detail::None, L"the Pepper installer was started"},
    {ServiceHost::Log::kControlReceived, LogLevel::Info, Detail::Number, L"service control received (detail: the control code)"},
    {ServiceHost::Log::kStopping, LogLevel::Info, Detail::None, L"the stop control is being handled"},
    {LegacySchedulerLog::kExistingSaved, LogLevel::Info, Detail::None, L"legacy task registration: the existing work item was saved with the 60-minute interval"},
    {LegacySchedulerLog::kNewSaved, LogLevel::Info, Detail::None, L"legacy task registration: the new work item was saved"},
    {TaskServiceLog::kExistingRegistered, LogLevel::Info, Detail::None, L"task registration: the existing task was registered again with the one-hour interval"},
    {TaskServiceLog::kNewRegistered, LogLevel::Info, Detail::None, L"task registration: the new task was registered"},
    {ServiceSettingsLog::kInstallerHostConfigured, LogLevel::Info, Detail::Text, L"installer host taken from the server domain in pps.cfg"},
    {ServiceSettingsLog::kDocumentHostConfigured, LogLevel::Info, Detail::Text, L"document host taken from the server domain in pps.cfg"},
    {1630, LogLevel::Info, Detail::Text, L"document fetch: connected or tried to (detail: the request path)"},
    {1631, LogLevel::Info, Detail::Text, L"current-major fetch: connected or tried to (detail: the request path)"},
    {PlayerUpdate::kLogUpdateNeeded, LogLevel::Info, Detail::None, L"the variant is out of date and is to be updated"},
    {PlayerUpdate::kLogTooOldForSilentUpdate, LogLevel::Info, Detail::None, L"the installed version is older than the oldest the server updates silently"},
    {Rollout::kLogHeldBack, LogLevel::Info, Detail::Text, L"the offer is rolled out to part of the machines and this one is held back for now (detail: the machine's number from 0 to 99, or none when the machine has no readable GUID, then the rollout percentage)"},
    {SignedManifest::kLogAccepted, LogLevel::Info, Detail::Text, L"signed manifest: verified and current; every document and the package are held against it (detail: its serial and expiry)"},
    {SignedManifest::kLogAbsent, LogLevel::Info, Detail::None, L"signed manifest: the server publishes none and none is required yet; the documents are read without one"},
    {InstallerLaunch::kLogLeftoverRemoved, LogLevel::Info, Detail::Text, L"a download folder left by a run that died was removed (detail: the folder)"},
};

// Compares each row with the one before it and stops at the first pair that does not rise. It is
// constexpr and reads only constants, so the static_assert below can run it during compilation and
// it costs nothing when the program starts. For the neighbouring rows 1233 and 1234 the test
// passes; with the two swapped, 1234 would stand before 1233 and the result would be false.
constexpr bool OrderedByCode() {
  // Starts at the second row, because each step looks back at row i - 1; from 0 the index would
  // wrap around to the largest size_t. The bound comes from the array itself, so added rows are
  // covered without a change here.
  for (size_t i = 1; i < std::size(kMeanings); ++i) {
    // The comparison is "not less than", so equal codes fail as well as falling ones. Two rows for
    // 1400 would give 1400 >= 1400 and return false. Without this a duplicate would go unnoticed:
    // Find would return the first of the two rows, and the text of the second could never be
    // reached through it.
    if (kMeanings[i - 1].code >= kMeanings[i].code) return false;
  }
  // Reached when every neighbouring pair rises strictly. That is enough for the whole table: if
  // each code is greater than the one before it, it is greater than all earlier ones, so no two
  // rows anywhere share a code.
  return true;
}
// Most rows take their code from a constant in a module's header, so a new value there can put a
// row out of place although no line of the table changed. The build then stops here, and the row
// has to move to where its new value belongs. The same happens when a new code equals one already
// in use by another module. The check covers order and uniqueness only: a code that a module
// writes but that has no row here passes the build, and Find returns null for it.
static_assert(OrderedByCode(), "the rows of kMeanings must be ordered by code, each code once");

namespace SV = SignatureVerifier;

// One row of the package check's table: an error value and its explanation. Unlike a log code's
// row it carries no level and no kind of detail, because the value is itself the detail of a log
// entry such as the one for a rejected package. Rows are filled in by position, so the error has
// to stay the first member and the text the second.
struct PackageError {
  // The whole 32-bit value as GetLastError gives it, not just its low 16 bits. It is unsigned
  // because the crypt32 values have the top bit set: 0x80090006 is 2148073478, which does not fit
  // a 32-bit int and would read there as -2146893818. Since the rows are brace-initialized, a
  // constant that does not fit this type is refused by the compiler.
  uint32_t error;
  // Points to a string literal, which lives as long as the program, so nobody frees it and the
  // pointer can be passed on without a copy. A long text is written as several literals side by
  // side that the compiler joins without adding anything, so the space between two words has to
  // stand inside one of the pieces.
  const wchar_t* text;
};

// The errors the package check gives, its own (security/) and those crypt32 gives for
// a package it cannot use.
constexpr PackageError kPackageErrors[] = {
    {SV::kErrorWrongUsage, L"package check: the signer's certificate is not for code signing (extended key usage "
                           L"code signing missing or beside manifest signing, or a key usage without "
                           L"digitalSignature); for the signed manifest: not for manifest signing alone"},
    {SV::kErrorIssuerPurpose, L"package check: an issuer of the chain may not issue code-signing certificates (its "
                              L"extended key usage excludes code signing, or its key usage lacks keyCertSign); for "
                              L"the signed manifest: manifest-signing ones"},
    {SV::kErrorPathLength, L"package check: more certificate authorities below an issuer than its path length "
                           L"constraint allows"},
    {SV::kErrorUnknownCritical, L"package check: a certificate of the chain has a critical extension the check does "
                                L"not process"},
    {SV::kErrorWeakAlgorithm, L"package check: a digest or signature algorithm other than SHA-256, SHA-384 or "
                              L"SHA-512 with RSA or ECDSA (MD5 and SHA-1 are refused)"},
    {SV::kErrorWeakKey, L"package check: a key other than RSA of 2048 bits or more, or EC on P-256, P-384 or P-521"},
    {SV::kErrorIssuerNotCa, L"package check: an issuer of the chain is not a certificate authority (basic "
                            L"constraint CA=true missing)"},
    {SV::kErrorChainTooLong, L"package check: the chain is longer than the walk's limit"},
    {SV::kErrorBadCertificateSignature, L"package check: a certificate's signature does not verify with its issuer's "
                                        L"key, or the chain does not end at the built-in authority"},
    {SV::kErrorOutsideValidity, L"package check: a certificate of the chain, or the built-in authority it reaches, is "
                                L"expired or not yet valid"},
    {SV::kErrorRevoked, L"package check: a certificate of the chain, or the built-in authority it reaches, is "
                        L"revoked by the signed manifest"},
    {SV::kErrorDigestMismatch, L"package check: the signed content digest is not the digest of the content"},
    {SV::kErrorNoSignedDigest, L"package check: signed attributes without a content digest"},
    {SV::kErrorNotSignedData, L"package check: the package is no signed-data message"},
    {SV::kErrorNoContent, L"package check: the package does not carry its content"},
    {SV::kErrorMalformed, L"package check: the package or a certificate in it is not DER"},
    {SV::kErrorTruncated, L"package check: the package or a certificate in it ends too early (cut off, or empty)"},
    {SV::kErrorUnexpectedTag, L"package check: the package or a certificate in it has an unexpected element (for "
                              L"example an error page instead of a package)"},
    {0x80090006, L"package check: the message's signature does not verify over the content"},  // NTE_BAD_SIGNATURE
    {0x80092004, L"package check: the signer's certificate is not in the package"},            // CRYPT_E_NOT_FOUND
    {0x8009200E, L"package check: the package has no signer"},                                 // CRYPT_E_NO_SIGNER
};

}  // namespace

// Explains why a package or the signed manifest was refused, given the error the check left
// behind. It compares the value with the rows from the top and returns the text of the first
// match. For 0x80092004 it passes the check's own errors and 0x80090006, then returns the sentence
// about the signer's certificate not being in the package. The caller receives a pointer into
// constant data and must not free or change it.
const wchar_t* PackageCheckError(uint32_t error) {
  // A scan from first to last row, so new rows may be added in any place; this table has no
  // counterpart to the order check of kMeanings. With about twenty rows, read when a failure is
  // being explained, a search by halves would gain little. If two rows had the same error, the
  // upper one would win and the build would not report it, so a new error needs a look through the
  // existing rows first.
  for (const PackageError& row : kPackageErrors) {
    // The whole value has to match. An error that shares only its low 16 bits with a row, such as
    // 6 against 0x80090006, does not get that row's text.
    if (row.error == error) return row.text;
  }
  // The normal outcome for an error outside the table, not a failure of the lookup: a package can
  // also be refused for a general Windows error, for instance when reading it fails. Callers have
  // to test for null before they print the text, and still have the number itself to show.
  return nullptr;
}

// Looks a log code up by halving the table, which takes about eight comparisons for its more than
// two hundred rows. The search finds the first row whose code is not below the wanted one, and the
// last line decides whether that row is really the wanted one. For 1404 it stops at the row 1404
// and returns it. For a code without a row it stops at the next higher one, or at the end, and the
// result is null. The row belongs to the table, so the caller keeps no ownership.
const Meaning* Find(int code) {
  // One past the last row: the limit of the search and also its answer when every code is below
  // the wanted one. It marks a position and must not be read through.
  const Meaning* end = std::end(kMeanings);
  // std::lower_bound relies on rows sorted by the same comparison it is given, which the
  // static_assert above guarantees. On unsorted rows it would not fail visibly but could miss a
  // code that is present. It calls the comparison with the row first and the wanted code second,
  // which is why the two parameters have different types and cannot be swapped. The comparison has
  // to stay a strict "less than": with "less or equal" the search would stop one row behind the
  // match, and the test below would report the code as unknown.
  const Meaning* row =
      std::lower_bound(std::begin(kMeanings), end, code, [](const Meaning& m, int c) { return m.code < c; });
  // The test against end has to come first, because a code above the last row's leaves row at end,
  // where there is nothing to read. The second test catches the gaps: a missing code leaves row at
  // its next higher neighbour, and a code below the first row, a negative one for example, leaves
  // it at the first row. Without that test the caller would get the meaning of a different code.
  return row != end && row->code == code ? row : nullptr;
}

// Gives the whole table for callers that go through all codes, for example to list them. The rows
// come in rising order of code, each code once, so a listing needs no sorting or removal of
// duplicates. Valid indexes run from 0 to count - 1. The rows are constant and shared with Find,
// so a pointer from Find points into this same array, and subtracting the two gives the row's
// index.
const Meaning* All(size_t& count) {
  // The number of rows, not of bytes. Whatever count held before is overwritten, so the caller
  // need not set it. The value is taken from the array's type and follows the table when rows are
  // added or removed.
  count = std::size(kMeanings);
  // The array turns into a pointer to its first row here and loses its length, so the pointer is
  // of use only together with count.
  return kMeanings;
}

}  // namespace LogCodes
