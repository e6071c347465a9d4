#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/auto_update_mode.h"
#include "log/install_log.h"
#include "tools/diag/cycle_verdict.h"
#include "tools/diag/log_reader.h"
#include "update/update_cycle.h"

// What the next update cycle would do, found by running the cycle itself over ports
// that change nothing and reporting the outcome it returns: registry reads go to the
// machine, every registry write is refused (and recorded), the installer launch and the
// switch to notify mode do nothing but answer success, and log entries are captured
// instead of written. Documents are fetched for real from the configured server; no
// package is downloaded.
namespace Explain {

enum class Outcome {
  ModeNotSilent,        // silent updating is not enabled, or auto-update is disabled
  NotDue,               // the schedule says no check is due yet
  ManifestRefused,      // the server's signed list was refused: unreachable, missing where required, or failed
  CurrentMajorFailed,   // the server could not be reached or its current-major document was unusable
  NothingToUpdate,      // every installed variant is current (or may not be updated silently)
  DocumentUnavailable,  // nothing would be updated because a version document failed or was rejected
  AttemptLimit,         // "UpdateAttempts" reached its limit: the mode would be switched to notify
  InstallerWouldStart,  // an installer package would be downloaded, verified and started
};
const wchar_t* OutcomeName(Outcome outcome);

// The companion's exit status for an outcome: 1 for those where the cycle fails (the
// document host unreachable, its signed list refused or its documents unusable, the
// attempt limit reached), 0 for the others.
int ExitCode(Outcome outcome);

// A write the cycle tried and the read-only registry refused.
struct RefusedWrite {
  std::wstring path;   // below HKEY_LOCAL_MACHINE
  std::wstring value;  // "" for the creation of the key itself
  uint32_t type = 0;
  std::string bytes;
};

struct Launch {
  PlayerType type = PlayerType::ActiveX;
  bool patch = false;             // the installed files match a patch offer
  std::wstring requestPath;       // the package's path on the installer host
  std::wstring commandLine;       // the installer's command line
  std::wstring serverVersion;     // as the server's version document gave it
  bool rollback = false;          // a rollback by Group Policy to an older version
  std::wstring installedVersion;  // the installed version it replaces, dotted
};

// An offer rolled out to part of the machines, and where this machine stands in it.
struct RolloutStanding {
  PlayerType type = PlayerType::ActiveX;
  std::wstring offered;            // the offered version, its four numbers dotted
  uint32_t percent = 0;            // below 100
  std::optional<uint32_t> number;  // this machine's, 0 to 99; nothing without a readable MachineGuid
  bool inRollout = false;
};

struct Explanation {
  Outcome outcome = Outcome::ModeNotSilent;
  // How the cycle ended, as update-now would report that run; outcome is said of it.
  CycleVerdict::Kind verdict = CycleVerdict::Kind::ModeNotSilent;
  bool autoUpdateDisabled = false;
  bool silentAutoUpdateEnabled = false;
  // The mode Group Policy set, which the settings hold (nothing: pps.cfg's flags), and the
  // policy's check frequency, which replaces the server's: the reason names them.
  std::optional<AutoUpdateMode> policyMode;
  std::optional<uint32_t> policyCheckFrequencyDays;
  std::wstring documentHost;             // the settings' document host
  std::optional<bool> checkDue;          // the schedule's answer, when the mode let the cycle ask
  UpdateCycle::ManifestCheck manifest;   // the tree's signed manifest, as the cycle judged it
  bool manifestRequiredByBuild = false;  // the settings' manifestRequired (the build's choice)
  std::optional<Launch> launch;
  std::optional<int> modeSwitchedTo;   // the mode the cycle would write into pps.cfg
  std::vector<std::wstring> requests;  // "https://HOST/PATH" of every document request opened
  // Every exchange, as far as it got; the first is the signed manifest's once the cycle
  // asked for it. A document the accepted manifest does not list was refused before its
  // request was opened: it carries the path the cycle logged for it (1328).
  std::vector<UpdateCycle::DocumentRequest> documents;
  // What the readers made of each body the cycle read, in the order read (the cycle's
  // outcome): which of them reject their document is DocumentResult's.
  std::vector<DocumentReading> readings;
  std::vector<RefusedWrite> refusedWrites;
  // Every accepted offer rolled out to less than every machine, in update order, with
  // this machine's number and verdict (server/rollout.h), whether or not the variant is
  // out of date; the cycle's HeldBack standings are the ones that decided.
  std::vector<RolloutStanding> rollouts;
  // The first variant a Group Policy target prefix kept where it was (as the cycle's
  // record keeps it); nothing when none did.
  std::optional<CycleRecord::TargetHeld> targetHeld;
  // Every entry the cycle would log (verbose). The warning that the accepted serial could
  // not be stored (1459) is left out when it was this read-only view that refused it.
  std::vector<std::pair<LogLevel, std::wstring>> entries;
};

// The explanation's outcome of a cycle's outcome: what update-now would report of that
// run (tools/diag/cycle_verdict.h), said as what the next cycle would do (its launch
// always succeeds, so a failed one would start).
Outcome OutcomeOf(const UpdateCycle::Outcome& cycle);

// Runs UpdateCycle::Run(settings, ...) over the environment's http, clock and digests, a
// read-only view of the environment's registry and the machine's facts, and reports the outcome it returns (the
// launch it would make counts as started); no installer is downloaded or started, no
// mode written, no leftover removed. Changes nothing and writes no log entry; the log's
// verbose switch and observer are restored afterwards.
// asIfDue: the schedule reads as due ("LastUpdateCheck" as 0, as update-now stores it),
// the registry itself unchanged.
// verifyManifest checks the tree's signed manifest as the service does (the program's
// crypt32 check on Windows); without one a published manifest counts as failing its
// signature check (kErrorNoManifestVerifier).
// policyMode: the mode Group Policy set when the settings took it (ApplyGroupPolicy).
using ManifestVerifier = bool (*)(const std::string& message, std::string& content, uint32_t& error);
inline constexpr uint32_t kErrorNoManifestVerifier = 0x80090005;  // NTE_BAD_DATA
Explanation Run(const ServiceSettings& settings, const Environment& environment, const PlatformFacts& facts,
                bool asIfDue = false, ManifestVerifier verifyManifest = nullptr,
                std::optional<AutoUpdateMode> policyMode = std::nullopt);

// What became of one document: "fetched", "failed" (no response, or the body cut
// short) or "rejected" (a response arrived and the cycle refused what it read, or the
// accepted signed manifest refused it: not listed, or not what it lists); why, in plain
// words, and notes the cycle logged that did not refuse it. The signed manifest's own
// request is "fetched" when the cycle went on with it (accepted, or a 404 where none is
// required) and "rejected" with its standing otherwise; it is never the unusable
// document of a reason (ManifestStanding says what became of it).
struct DocumentResult {
  const wchar_t* result = L"fetched";
  std::wstring problem;
  std::vector<std::wstring> notes;
};
// describeError gives the system's text of a Windows error ("" or nullptr: none).
DocumentResult ResultOf(const Explanation& explanation, const UpdateCycle::DocumentRequest& document,
                        const LogReader::ErrorDescriber& describeError);

// The signed manifest's standing in plain words ("" when the cycle did not ask for it):
// accepted with its serial and expiry, absent, or why it was refused.
std::wstring ManifestStanding(const Explanation& explanation, const LogReader::ErrorDescriber& describeError);

// Where the launch would put its files, for the report.
struct LaunchPlaces {
  std::wstring installerHost;
  std::wstring tempFolder;     // the download folder is made below it
  std::wstring installerFile;  // the current directory's PluvoPlayerInstaller.exe
};

// The report: plain text lines, or one JSON object.
std::wstring FormatText(const Explanation& explanation, const LaunchPlaces& places,
                        const LogReader::ErrorDescriber& describeError = nullptr);
std::wstring FormatJson(const Explanation& explanation, const LaunchPlaces& places,
                        const LogReader::ErrorDescriber& describeError = nullptr);

}  // namespace Explain
