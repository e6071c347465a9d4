#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry_port.h"
#include "update/update_cycle.h"

// What the service's last update cycle decided, kept for the administrator's companion:
// "update-now" starts the service and, once it has stopped, reads how that run ended
// from here rather than from the log's text; "status" shows it. The service writes it
// from the cycle's returned outcome at the end of every cycle (a REG_SZ "LastCycle"
// under UpdateState::kKeyPath, one line of ASCII "key=value" fields); startedAt tells a
// reader which run it belongs to, so that an older run's record is never taken for the
// run a reader started.
namespace CycleRecord {

inline constexpr const wchar_t* kValueName = L"LastCycle";
inline constexpr int kLogNotStored = 1460;  // warning + Windows error: the record could not be written
// The longest text Store writes and Parse and Read accept, in characters (a record with a
// host name of a few hundred characters still fits).
inline constexpr size_t kMaxTextLength = 4096;

// The exchange that made the cycle fail or left a variant uncompared: the signed
// manifest's (ManifestRefused), the current-major document's (CurrentMajorFailed), or the
// version document of the first uncompared variant.
struct Exchange {
  std::wstring host;
  std::wstring path;
  bool responded = false;
  uint32_t error = 0;  // the platform's error of the step that failed, 0 when none did
  uint64_t bodyBytes = 0;
  UpdateCycle::Binding binding = UpdateCycle::Binding::Unchecked;
  // The current-major document's: the code its reader refused what arrived with (the
  // cycle's reading); 0 when none is known (a record written before it was kept).
  int fault = 0;
};

struct HeldBack {
  PlayerType type = PlayerType::ActiveX;
  std::wstring offered;            // the offered version, dotted
  std::optional<uint32_t> number;  // the machine's, nothing without a readable MachineGuid
  uint32_t percent = 0;
};

// The first variant a Group Policy target prefix kept where it was.
struct TargetHeld {
  PlayerType type = PlayerType::ActiveX;
  bool above = false;    // the installed version is above the target (else: the offer lies outside it)
  std::wstring prefix;   // the target prefix
  std::wstring offered;  // the offered version, dotted
};

struct Record {
  uint64_t startedAt = 0;  // file time (UTC) at which the cycle started
  UpdateCycle::Decision decision = UpdateCycle::Decision::ModeNotSilent;
  UpdateCycle::ManifestCheck manifest;  // without its fault text
  uint64_t manifestBytes = 0;           // body bytes of the manifest's request
  std::optional<Exchange> exchange;
  std::optional<PlayerType> uncompared;           // the first installed variant left uncompared
  int uncomparedFault = 0;                        // the reader's code for its document (VersionDocument::kLog*)
  std::optional<UpdateCycle::Launched> launched;  // InstallerStarted, InstallerFailed
  std::wstring launchedOffer;                     // the launched variant's offered version, dotted
  std::optional<HeldBack> heldBack;               // the first offer a rollout held this machine back from
  std::optional<TargetHeld> targetHeld;           // the first variant a Group Policy target kept
  std::optional<int> modeWritten;                 // AttemptLimit
};
[[nodiscard]] bool operator==(const Record& a, const Record& b);
inline bool operator!=(const Record& a, const Record& b) { return !(a == b); }

// The record of an outcome, for a cycle that started at startedAt.
Record Of(const UpdateCycle::Outcome& outcome, uint64_t startedAt);

// One line of printable ASCII, its texts percent-encoded.
std::wstring Format(const Record& record);
// Reads what Format writes: "v=1" first, then known fields, each once (fields of a later
// version, lower-case names with well-formed values, are skipped). Nothing for anything
// else.
std::optional<Record> Parse(const std::wstring& text);

// Stores the record as "LastCycle"; false, after logging kLogNotStored, when it could not
// be written or its text is longer than kMaxTextLength (ERROR_FILENAME_EXCED_RANGE).
[[nodiscard]] bool Store(const Record& record, const RegistryPort& registry);
// The stored record; nothing when there is none or it is not one.
std::optional<Record> Read(const RegistryPort& registry);

}  // namespace CycleRecord
