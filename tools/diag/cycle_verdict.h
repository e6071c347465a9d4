#pragma once

#include <string>

#include "tools/diag/error_text.h"
#include "update/cycle_record.h"

// How an update cycle ended, in the companion's terms, from the cycle's own outcome
// (CycleRecord::Of of what UpdateCycle::Run returned): the one place where "explain",
// "update-now" and "status" take their outcome from. Never from the log's text.
namespace CycleVerdict {

enum class Kind {
  ModeNotSilent,        // pps.cfg does not switch silent updating on, or disables auto-update
  NotDue,               // the schedule said no check was due
  ServerUnreachable,    // no response from the document host (the signed list's or the current-major request)
  ManifestRefused,      // the tree's signed list was refused (missing where required, failing its check, ...)
  CurrentMajorFailed,   // the current-major document arrived and was rejected
  DocumentUnavailable,  // an installed variant's version document failed or was rejected: it was not compared
  AttemptLimit,         // UpdateAttempts reached its limit: notify mode was written
  NothingToUpdate,      // every installed variant is current (or may not be updated silently)
  HeldBack,             // nothing to update because a staged rollout held this machine back
  HeldByTarget,         // nothing to update because a Group Policy target prefix kept a variant where it was
  InstallerStarted,     // the installer process was created
  PackageUnavailable,   // the package could not be downloaded or written
  PackageRefused,       // the package was refused: its signature check, the signed list, an older installer
  InstallerNotStarted,  // the verified installer was written but its process could not be created
};

Kind Of(const CycleRecord::Record& record);

// "server-unreachable", "installer-not-started", ...
const char* Key(Kind kind);

// True when the cycle did not check or did not update what was out of date: update-now
// ends with exit status 1 (a held-back machine, a variant kept by its Group Policy
// target, nothing to update and a started installer are no failure).
bool Failed(Kind kind);

// One line saying how the cycle ended, in the past tense, with the Windows error's name
// and text, the document or package at fault and the machine's rollout number where they
// apply. Texts that came from the server or the registry (host, paths, versions) are
// shown as they are: the caller escapes the line for its output. manifestRequiredByBuild
// is the build's choice (the signed list's words depend on it).
std::wstring Words(const CycleRecord::Record& record, const ErrorText::SystemText& systemText,
                   bool manifestRequiredByBuild);

// How a Group Policy target kept a variant where it was, as the rest of a sentence:
// "Plugin 11.3.0.1 is offered, but Group Policy's TargetVersionPrefix_Plugin 11.2 does not
// take it", or that the installed player is above it and was left as it is.
std::wstring TargetWords(const CycleRecord::TargetHeld& held);

}  // namespace CycleVerdict
