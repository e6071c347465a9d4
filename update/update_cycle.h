#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/service_settings.h"
#include "platform/clock.h"
#include "platform/http_port.h"
#include "platform/platform_facts.h"
#include "platform/registry_port.h"
#include "server/document_verdict.h"
#include "server/file_digest.h"
#include "server/player_update.h"
#include "update/environment.h"
#include "update/installer_launch.h"

class EventReporter;

// The one piece of work of each service start: if the administrator allows silent
// updating and a check is due, ask the update server what is current, update at most
// one out-of-date variant (in the order ActiveX, Plugin, Pepper) and record the outcome
// in the schedule state.
namespace UpdateCycle {

inline constexpr int kLogStarted = 1608;              // info
inline constexpr int kLogCurrentMajorFailed = 1432;   // info: fetched nothing usable
inline constexpr int kLogAttemptLimitReached = 1301;  // error: silent updating is switched off
inline constexpr int kLogEnded = 1612;                // info
inline constexpr uint32_t kAttemptLimit = 7;

// What the cycle does on the machine beyond the ports: the program's operations in the
// service, test doubles on the host.
class Actions {
 public:
  virtual ~Actions() = default;
  // Downloads, verifies and starts the variant's installer; true once it runs. Calls
  // control.installerStarting right before it creates the installer process, and only
  // then: a download, verification or write that fails is no attempt.
  virtual bool LaunchInstaller(const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) const = 0;
  // Writes the auto-update mode into pps.cfg.
  virtual bool SetAutoUpdateMode(int mode) const = 0;
  // The platform's last error code at that moment, for the failure entries.
  virtual uint32_t LastError() const = 0;
  // Removes the download folders that runs which died during a transfer left behind,
  // those made before olderThan (a file time). Called at the start of every cycle.
  virtual void RemoveDownloadLeftovers(uint64_t olderThan) const = 0;
  // Verifies message, the tree's signed manifest as the server sent it: a PKCS #7
  // signed-data message whose signer is a manifest signer chaining to a built-in
  // authority. content receives the signed content on true; on false error says why.
  virtual bool VerifyManifest(const std::string& message, std::string& content, uint32_t& error) const = 0;
};

// What the cycle works with: the environment's ports, the actions, and the facts of the
// machine it decides for (the defaults are those of no machine in particular).
struct Platform : Environment {
  const Actions& actions;
  PlatformFacts facts{};
};

// The codes of a variant: info when its installer was started, error (with the
// platform's error code) when that failed.
struct VariantCodes {
  int started;
  int failed;
};
VariantCodes CodesOf(PlayerType type);

// Where the cycle ended.
enum class Decision {
  ModeNotSilent,       // silent updating is not enabled, or auto-update is disabled
  NotDue,              // the schedule says no check is due yet
  ManifestRefused,     // the tree's signed manifest is missing where required, or failed
  CurrentMajorFailed,  // no response to "currentmajor.xml", or the document was rejected
  NothingToUpdate,     // no installed variant is to be updated now
  AttemptLimit,        // "UpdateAttempts" reached kAttemptLimit: the mode was switched to notify
  InstallerStarted,    // the variant's installer process was created
  InstallerFailed,     // downloading, verifying or starting the installer failed
};
const wchar_t* DecisionName(Decision decision);

// The record handed to the installer launch.
struct Launched {
  PlayerType type = PlayerType::ActiveX;
  bool patch = false;          // the installed files matched a patch offer
  std::wstring packagePath;    // the package's path on the installer host
  std::wstring serverVersion;  // as the server's version document gave it
  uint32_t error = 0;          // InstallerFailed: the error logged with the variant's failure code
  // The launch got as far as creating the installer process (the attempt was counted):
  // with InstallerFailed, the verified installer was written but would not start.
  bool installerStarting = false;
  std::wstring installedVersion;  // the variant's installed version (Dotted) when the launch was decided
  bool rollback = false;          // a rollback by Group Policy to an older version than the installed one
};

// How the cycle stood with the tree's signed manifest (TreeManifest::kPath).
enum class ManifestVerdict {
  NotAsked,      // no check was made (the mode, or no check due)
  Absent,        // the server publishes none (404) and none is required: documents as before
  Accepted,      // verified and current: every document and package is held against it
  Unavailable,   // no response, a status other than 200 and 404, or a body past the limit
  Missing,       // 404 where one is required (by the build, or because one was accepted before)
  BadSignature,  // the message, its signer or the signer's chain failed the check (error)
  Malformed,     // the signed content is not a manifest (fault)
  Expired,       // past its expiry by more than the allowed clock skew (expires)
  RolledBack,    // its serial is below the highest this machine accepted (serial, highestAccepted)
};
const wchar_t* ManifestVerdictName(ManifestVerdict verdict);

struct ManifestCheck {
  ManifestVerdict verdict = ManifestVerdict::NotAsked;
  uint32_t error = 0;            // Unavailable: the platform's error (0 with a status); BadSignature: why
  uint32_t httpStatus = 0;       // the response's status, 0 when there was none
  std::string fault;             // Malformed: the line and what is wrong with it
  uint64_t serial = 0;           // Accepted, Expired, RolledBack
  int64_t expires = 0;           // Accepted, Expired: seconds since 1970 UTC
  uint64_t highestAccepted = 0;  // the highest serial accepted before this cycle (0: none)
  bool required = false;         // a manifest was required (the build, or one accepted before)
};

// How a fetched document stood against the accepted manifest.
enum class Binding {
  Unchecked,  // no manifest was accepted (or nothing arrived to check)
  Matched,    // listed, and the body has the listed size and digest
  NotListed,  // refused: the manifest does not list the path
  Mismatch,   // refused: the body's size or digest is not the listed one
};

// "unchecked", "matched", "not-listed", "mismatch": the names the companion and the
// cycle's record use.
const wchar_t* BindingName(Binding binding);

// One exchange with the document host, as far as it got.
struct DocumentRequest {
  std::wstring host;  // "" when no connection was attempted
  std::wstring path;  // "" when the request was never opened
  bool secure = false;
  bool responded = false;  // a response arrived (whatever its status: an error page is a response)
  uint32_t error = 0;      // the platform's error of the first step that failed, 0 when none did
  uint64_t bodyBytes = 0;  // body bytes read
  Binding binding = Binding::Unchecked;
};

// A variant's offer, as its accepted version document gave it.
struct Offer {
  PlayerType type = PlayerType::ActiveX;
  PlayerVersion serverVersion;
  std::optional<uint32_t> rollout;  // percent of machines offered it; nothing: every machine
  // A staged rollout held this machine back from the offer, which would otherwise have
  // updated it; number: the machine's (nothing without a readable MachineGuid).
  bool heldBack = false;
  std::optional<uint32_t> number;
};

// Where a variant stood at the end of the check.
enum class Standing {
  NotChecked,    // no check reached its version document (the mode, the schedule, or an earlier failure)
  NotInstalled,  // the variant is not installed: its version document was not asked for
  Uncompared,    // its version document did not arrive or was rejected
  UpToDate,      // nothing newer is offered (or the ActiveX player of Windows 8 and later, serviced by Windows)
  OutOfDate,     // a newer version is offered and this machine is to take it
  HeldBack,      // a newer version is offered, but a staged rollout does not include this machine yet
  TooOld,        // the installed version is older than the offer's minVer: no silent update
  HeldByTarget,  // a newer version is offered, outside the variant's Group Policy target prefix
  AboveTarget,   // the installed version is above the target prefix and is left as it is
  Rollback,      // the installed version is above the target prefix: the target's older offer is to be installed
};

// "not-checked", "not-installed", "uncompared", "up-to-date", "out-of-date",
// "held-back", "too-old", "held-by-target", "above-target", "rollback".
const wchar_t* StandingName(Standing standing);

struct VariantStanding {
  Standing standing = Standing::NotChecked;
  std::optional<uint32_t> number;  // HeldBack: the machine's number (nothing without a readable MachineGuid)
  uint32_t percent = 0;            // HeldBack: the offer's rollout percentage
  std::wstring target;             // the variant's Group Policy target prefix; empty without one
};

// An installed variant whose version document did not arrive or was refused, so that it
// could not be compared with the server's offer. A document that has no element of the
// variant is no such document: the server offers nothing for it.
struct Uncompared {
  PlayerType type = PlayerType::ActiveX;
  std::wstring path;  // the version document's request path
  int fault = 0;      // the reader's code (VersionDocument::kLog*)
};

// What one run decided and did.
struct Outcome {
  Decision decision = Decision::ModeNotSilent;
  std::optional<bool> checkDue;      // the schedule's answer, when the mode let the cycle ask
  std::optional<Launched> launched;  // InstallerStarted and InstallerFailed
  std::optional<int>
      modeWritten;         // the auto-update mode written into pps.cfg (AttemptLimit; nothing when the write failed)
  ManifestCheck manifest;  // asked first in every due check
  std::vector<DocumentRequest> documents;  // in the order they were asked for
  std::vector<Offer> offers;               // every variant whose version document was accepted, in update order
  std::vector<Uncompared> uncompared;      // in update order
  // What the readers made of every document body read, in the order read: the
  // current-major document, the version documents, then the patch documents.
  std::vector<DocumentReading> readings;
  // Every variant's standing, indexed by PlayerIndex.
  std::array<VariantStanding, kPlayerTypeCount> variants;
};

// Runs the cycle to its end, after removing the leftovers of downloads of earlier runs
// (in every mode: a run that died must not leave anything for good). "UpdateAttempts"
// grows by one right before an installer process is created; the limit of kAttemptLimit
// counts installers that were started and did not bring the player up to date. Each
// installed player file's digest is computed at most once per cycle, whatever the
// number of patch offers. Running out of memory in the parts it calls leaves it with
// std::bad_alloc, without its end entry. Returns what it decided; the service records it
// for the companion (update/cycle_record.h), the companion's explanation reports it.
Outcome Run(const ServiceSettings& settings, const Platform& platform);

// The service's cycle: Settings(), the machine's facts as the service context read them,
// and the environment's registry, HTTP, clock and digests, with the installer launched through the environment's HTTP
// port and the mode written into pps.cfg (Windows build only); its outcome is stored as the cycle record, with the
// clock's time at its start. The transfer under way ends at once when the environment's HTTP port sees the stop
// request, and later ones fail; the cycle then goes on to its end with the transfers failing (a download as a failed
// download). Once the record is stored, the cycle's events (CycleEvents::Of of the outcome and of the error entries
// the cycle logged on this thread) go to the Application log through events; a report that fails is logged, as a
// warning, and changes nothing.
void Run(const Environment& environment, const PlatformFacts& facts, const EventReporter& events);

// The service's check of the tree's signed manifest (Windows build only): message
// verified by crypt32 for a manifest signer under one of the built-in authorities
// (SignatureVerifier::VerifyMessage); content receives what it signs.
bool VerifyManifestMessage(const std::string& message, std::string& content, uint32_t& error);

}  // namespace UpdateCycle
