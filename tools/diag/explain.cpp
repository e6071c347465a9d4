/*
 * Runs the update cycle with its effects taken away and tells, as text or JSON, what the next
 * cycle would do. Run gives UpdateCycle::Run a registry that refuses and records writes and
 * actions that do nothing, while the caller's HTTP port, clock and digests are passed on as they
 * are, so documents are still requested. What the cycle returns, logs and tries to write is
 * gathered in one Explanation. FormatText and FormatJson work from that alone, and both take their
 * wording from Reason, ResultOf and ManifestStanding.
 */
#include "tools/diag/explain.h"

#include <cstring>

#include "log/install_log.h"
#include "codes/log_codes.h"
#include "config/auto_update_mode.h"
#include "config/group_policy.h"
#include "server/current_major.h"
#include "server/http_fetcher.h"
#include "server/patch_document.h"
#include "server/player_type.h"
#include "server/rollout.h"
#include "server/version_document.h"
#include "security/tree_manifest.h"
#include "tools/diag/diag_text.h"
#include "tools/diag/error_text.h"
#include "update/installer_launch.h"
#include "update/manifest_check.h"
#include "update/update_state.h"

namespace Explain {
namespace {

using RegistryResult::kAccessDenied;
using RegistryResult::kMoreData;

using UpdateCycle::Binding;
using UpdateCycle::DocumentRequest;
using UpdateCycle::ManifestVerdict;

using Writes = std::vector<RefusedWrite>;

// A key that reads through and refuses every change, noting what it was asked to write.
class ReadOnlyKey : public RegistryKey {
 public:
  // inner is null for a key that was opened for writing or created. The key keeps a reference to
  // writes, so that list must outlive it.
  ReadOnlyKey(std::unique_ptr<RegistryKey> inner, std::wstring path, Writes& writes, bool asIfDue = false)
      : inner_(std::move(inner)), path_(std::move(path)), writes_(writes), asIfDue_(asIfDue) {}
  uint32_t QueryValue(const wchar_t* name, void* buffer, uint32_t& size) override {
    // 2 is ERROR_FILE_NOT_FOUND: a key with nothing behind it reads as one that holds no values.
    if (!inner_) return 2;
    // The name is tested for null before a string is made of it. Only this one value is replaced;
    // the others are still read from the real key.
    if (asIfDue_ && name && std::wstring(name) == UpdateState::kLastUpdateCheck) {
      // Read as update-now leaves it: 0, so that the next start is due.
      if (size < 8) {
        // Follows the registry's own convention: a buffer that is too small gets the size it needs
        // along with the error, so a caller can ask again.
        size = 8;
        return kMoreData;
      }
      std::memset(buffer, 0, 8);
      size = 8;
      return 0;
    }
    return inner_->QueryValue(name, buffer, size);
  }
  uint32_t SetValue(const wchar_t* name, uint32_t type, const void* data, uint32_t size) override {
    // The bytes are copied because the caller's buffer need not last beyond this call. They are
    // kept raw with their type, and WriteText interprets them later.
    writes_.push_back({path_, name ? name : L"", type, std::string(static_cast<const char*>(data), size)});
    // The cycle sees a failed write and may act on the failure; Run takes out the one log entry
    // that exists only because of this refusal.
    return kAccessDenied;
  }
  uint32_t DeleteValue(const wchar_t* name) override {
    // A deletion goes into the same list, marked by "-" before the name. It has no bytes, so
    // WriteText prints it without a value.
    writes_.push_back({path_, std::wstring(L"-") + (name ? name : L""), 0, {}});
    return kAccessDenied;
  }

 private:
  std::unique_ptr<RegistryKey> inner_;
  std::wstring path_;
  Writes& writes_;
  bool asIfDue_;
};

// Stands between the cycle and the real registry: reads go through, while keys opened for writing
// or created are never touched. The methods are const as the port demands, yet still add to the
// list, which they hold by reference. Both the inner registry and the list must outlive this
// object.
class ReadOnlyRegistry : public RegistryPort {
 public:
  ReadOnlyRegistry(const RegistryPort& inner, Writes& writes, bool asIfDue)
      : inner_(inner), writes_(writes), asIfDue_(asIfDue) {}
  uint32_t OpenKey(const wchar_t* path, RegistryView view, RegistryAccess access,
                   std::unique_ptr<RegistryKey>& key) const override {
    // Cleared first, so that a failed open does not leave the caller with an earlier key.
    key.reset();
    // The real key is not opened here and success is returned in any case, so an intended write is
    // recorded even where the key is absent or this user may not change it. Reading through such a
    // key finds no values.
    if (access != RegistryAccess::Read) {
      // Opened to delete or set values: hand out a key that refuses and records.
      key = std::make_unique<ReadOnlyKey>(nullptr, path, writes_);
      return 0;
    }
    std::unique_ptr<RegistryKey> inner;
    const uint32_t result = inner_.OpenKey(path, view, RegistryAccess::Read, inner);
    if (result == 0) key = std::make_unique<ReadOnlyKey>(std::move(inner), path, writes_, asIfDue_);
    // The real result is passed on, so a missing or denied key looks to the cycle as it would in a
    // real run.
    return result;
  }
  // Reports success without creating anything, because the cycle must go on to set its values for
  // them to be recorded. The view is dropped, so the report shows only the path.
  uint32_t CreateKey(const wchar_t* path, RegistryView, std::unique_ptr<RegistryKey>& key) const override {
    key = std::make_unique<ReadOnlyKey>(nullptr, path, writes_);
    return 0;
  }

 private:
  const RegistryPort& inner_;
  Writes& writes_;
  bool asIfDue_;
};

// The observer passes its context as an untyped pointer. It must point to exactly this vector
// type, as &e.entries in Run does; if the type of Explanation's entries changes, this cast must
// change with it, and the compiler will not notice.
void Record(void* entries, LogLevel level, const std::wstring& message) {
  static_cast<std::vector<std::pair<LogLevel, std::wstring>>*>(entries)->emplace_back(level, message);
}

using DiagText::VariantName;

// The entries of the cycle that are only "started" and "ended".
bool IsFrame(const std::wstring& message) {
  // The whole message is compared, so an entry with more text after the number is not taken for a
  // frame and is shown.
  return message == InstallLog::Number(UpdateCycle::kLogStarted) ||
         message == InstallLog::Number(UpdateCycle::kLogEnded);
}

std::wstring Meaning(const std::wstring& message) {
  const size_t blank = message.find(L' ');
  // Without a blank, find gives npos and substr takes the whole message, so a message that is only
  // a number works too.
  const std::wstring code = message.substr(0, blank);
  // Must come before std::stoi, which throws on text without a number or on one too large. With
  // digits only and at most five of them, the largest value is 99999.
  if (code.empty() || code.find_first_not_of(L"0123456789") != std::wstring::npos || code.size() > 5) return L"";
  const LogCodes::Meaning* meaning = LogCodes::Find(std::stoi(code));
  return meaning ? meaning->text : L"";
}

std::wstring WriteText(const RefusedWrite& write) {
  std::wstring text = L"HKLM\\" + write.path + L" " + write.value;
  const auto* b = reinterpret_cast<const unsigned char*>(write.bytes.data());
  // A value is printed only when type and size agree. The size test also has to come first because
  // the optional that the conversion returns is dereferenced unchecked. Strings and other types
  // show just the path and the name.
  if (write.type == RegistryType::kDword && write.bytes.size() == 4) {
    text += L" = " + std::to_wstring(*UpdateState::NumberFromBytes(b, 4));
  } else if (write.type == RegistryType::kQword && write.bytes.size() == 8) {
    // The schedule's QWORD is a file time; any other (the accepted manifest serial) a number.
    const uint64_t value = *UpdateState::LastUpdateCheckFromBytes(b, 8);
    // A schedule value of 0 is printed as "0"; as a file time it would read as a date in 1601.
    const bool time = write.value == UpdateState::kLastUpdateCheck && value != 0;
    text += L" = " + (time ? DiagText::FormatTime(DiagText::TimeOfFileTime(value)) + L" UTC" : std::to_wstring(value));
  }
  return text;
}

// The number (HRESULTs in hexadecimal), the name and the text (tools/diag/error_text.h).
std::wstring WindowsError(uint32_t error, const LogReader::ErrorDescriber& describeError) {
  return ErrorText::Describe(error, describeError);
}

// Widens byte by byte, which is right for ASCII alone; the bytes of a UTF-8 sequence would each
// become a character of their own.
std::wstring Widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// "2027-03-09 09:00:00 UTC" of seconds since 1970.
std::wstring UtcText(int64_t seconds) {
  std::string iso = TreeManifest::FormatTime(seconds);  // YYYY-MM-DDTHH:MM:SSZ
  // The expected form has 20 characters, with the "T" at index 10 and the "Z" last:
  // "2027-03-09T09:00:00Z" becomes "2027-03-09 09:00:00". Text of another length is kept as it is
  // and still gets " UTC".
  if (iso.size() == 20) {
    iso[10] = ' ';
    iso.pop_back();
  }
  return Widened(iso) + L" UTC";
}

// The signed manifest's exchange: the first, once the cycle asked for it.
const DocumentRequest* ManifestRequest(const Explanation& e) {
  // The pointer leads into e.documents, so it is valid only while that vector is unchanged. It
  // relies on the cycle putting the manifest's request first.
  return e.manifest.verdict == ManifestVerdict::NotAsked || e.documents.empty() ? nullptr : &e.documents.front();
}

bool IsManifestRequest(const Explanation& e, const DocumentRequest& d) {
  // Recognised by its path, not its position, so the lists of ordinary documents can leave it out
  // wherever it stands. If the cycle did not ask for the manifest, no request counts as one.
  return e.manifest.verdict != ManifestVerdict::NotAsked && !d.path.empty() &&
         SignedManifest::PathText(d.path) == TreeManifest::kPathText;
}

// The transfer itself failed: no response, or the body cut short.
bool TransferFailed(const DocumentRequest& d, const LogReader::ErrorDescriber& describeError, DocumentResult& result) {
  // Without a response there is no body to speak of, so this is tested before the error of a body
  // that began and broke off.
  if (!d.responded) {
    result.result = L"failed";
    result.problem = L"no response, " + WindowsError(d.error, describeError);
  } else if (d.error != 0) {
    result.result = L"failed";
    result.problem = L"the body was cut short after " + std::to_wstring(d.bodyBytes) + L" bytes, " +
                     WindowsError(d.error, describeError);
  }
  // The answer is read back from result, so the caller must pass one that does not already say
  // "failed".
  return std::wstring(result.result) == L"failed";
}

// The first document that failed or was rejected, and what became of it. The signed
// manifest is not one of them: it has its own standing.
const DocumentRequest* FirstUnusable(const Explanation& e, const LogReader::ErrorDescriber& describeError,
                                     DocumentResult& result) {
  for (const DocumentRequest& d : e.documents) {
    // Entries without a path are skipped, since they name no document that could be reported.
    if (d.path.empty() || IsManifestRequest(e, d)) continue;
    // Overwritten for each document, so when nullptr is returned result still describes the last
    // one judged. Callers must go by the pointer.
    result = ResultOf(e, d, describeError);
    if (std::wstring(result.result) != L"fetched") return &d;
  }
  return nullptr;
}

// The cycle held the machine back from an offer it would otherwise have taken.
bool HeldBack(const Explanation& e) { return e.verdict == CycleVerdict::Kind::HeldBack; }

const wchar_t* VerdictText(const RolloutStanding& r) { return r.inRollout ? L"in the rollout" : L"held back"; }

std::wstring StandingText(const RolloutStanding& r) {
  // The number is absent when no MachineGuid could be read; the verdict is printed all the same,
  // as Rollout::Decide gave it.
  return VariantName(r.type) + L" " + r.offered + L" is offered to " + std::to_wstring(r.percent) + L"% of machines; " +
         (r.number ? L"this machine's number is " + std::to_wstring(*r.number)
                   : std::wstring(L"this machine has no readable MachineGuid")) +
         L": " + VerdictText(r);
}

// "Group Policy AutoUpdateMode is 1 (notify)".
std::wstring PolicyModeText(AutoUpdateMode mode) {
  return std::wstring(L"Group Policy ") + GroupPolicy::Value::kAutoUpdateMode + L" is " +
         std::to_wstring(static_cast<int>(mode)) + L" (" + ModeWord(mode) + L")";
}

// "Group Policy CheckFrequencyDays is 3".
std::wstring PolicyFrequencyText(uint32_t days) {
  return std::wstring(L"Group Policy ") + GroupPolicy::Value::kCheckFrequencyDays + L" is " + std::to_wstring(days);
}

// When a failed check leaves the next one: the schedule stores the default frequency
// then, which the policy's replaces.
std::wstring NextCheckAfterFailure(const Explanation& e) {
  // This wording is fixed, so it has to be changed together with the schedule's default frequency.
  if (!e.policyCheckFrequencyDays) return L"; the next check would be due in one day.";
  // The sentence gives the clamped number of days, which is what takes effect, while the
  // parentheses quote the policy's value as it was set; the two can differ.
  const uint32_t days = UpdateState::ClampCheckFrequency(*e.policyCheckFrequencyDays);
  return L"; the next check would be due in " + std::to_wstring(days) + (days == 1 ? L" day (" : L" days (") +
         PolicyFrequencyText(*e.policyCheckFrequencyDays) + L").";
}

// Turns the outcome into one sentence for the administrator. Several outcomes cover more than one
// cause, so the cases also look at the policy, the cycle's verdict and the first document that
// failed.
std::wstring Reason(const Explanation& e, const LaunchPlaces& places, const LogReader::ErrorDescriber& describeError) {
  DocumentResult unusable;
  const UpdateCycle::DocumentRequest* first = FirstUnusable(e, describeError, unusable);
  // Only the last part of the path is shown: "/a/b.xml" gives "b.xml". Without a slash rfind
  // returns npos, and npos + 1 wraps to 0, which keeps the whole path.
  const std::wstring which = first ? first->path.substr(first->path.rfind(L'/') + 1) : L"";
  switch (e.outcome) {
    case Outcome::ModeNotSilent:
      // A policy mode is tested before the flags of pps.cfg because it replaces them; the sentence
      // must name the setting that decided.
      if (e.policyMode)
        return std::wstring(e.autoUpdateDisabled ? L"Nothing: auto-update is disabled ("
                                                 : L"Nothing: silent updating is not enabled (") +
               PolicyModeText(*e.policyMode) + L"; pps.cfg's flags do not count).";
      if (e.autoUpdateDisabled) return L"Nothing: auto-update is disabled (AutoUpdateDisable in pps.cfg).";
      return L"Nothing: silent updating is not enabled (SilentAutoUpdateEnable in pps.cfg is not true; notify mode).";
    case Outcome::NotDue:
      // With a policy the sentence names its frequency, since pointing to the server's
      // CheckFrequency would send the reader to a value that does not count.
      if (e.policyCheckFrequencyDays)
        return L"Nothing: no check is due yet (" + PolicyFrequencyText(*e.policyCheckFrequencyDays) +
               L": LastUpdateCheck + " +
               std::to_wstring(UpdateState::ClampCheckFrequency(*e.policyCheckFrequencyDays)) +
               L" day(s) has not passed, whatever CheckFrequency the server sent; --as-if-due explains the check "
               L"itself).";
      return L"Nothing: no check is due yet (LastUpdateCheck + CheckFrequency days has not passed; --as-if-due "
             L"explains the check itself).";
    case Outcome::ManifestRefused: {
      const DocumentRequest* request = ManifestRequest(e);
      DocumentResult failed;
      // If nothing answered, the host is the finding and not the manifest, so the sentence names
      // the host. The request's own host is used if it has one, otherwise the one from the
      // settings.
      if (request && !request->responded && TransferFailed(*request, describeError, failed))
        return L"No update: the document host " + (request->host.empty() ? e.documentHost : request->host) +
               L" could not be reached (" + failed.problem + L")" + NextCheckAfterFailure(e);
      return L"No update: " + ManifestStanding(e, describeError) + NextCheckAfterFailure(e);
    }
    case Outcome::CurrentMajorFailed:
      // Here first may be null, so it is tested before its fields. The sentence about the host is
      // used only for a document that had no binding to the manifest; other cases give the
      // document's result and problem.
      if (first && !first->responded && first->binding == Binding::Unchecked)
        return L"No update: the document host " + first->host + L" could not be reached (" + unusable.problem + L")" +
               NextCheckAfterFailure(e);
      return L"No update: the current-major document " +
             std::wstring(first ? L"was " + std::wstring(unusable.result) + L" (" + unusable.problem + L")"
                                : L"could not be fetched or was rejected") +
             NextCheckAfterFailure(e);
    case Outcome::NothingToUpdate:
      // Being held back has no outcome of its own: OutcomeOf maps it to NothingToUpdate, and only
      // e.verdict still tells the rollout, the target version and a plain lack of updates apart.
      if (HeldBack(e))
        return L"No update: this machine is held back from a staged rollout of an out-of-date variant (see \"Staged "
               L"rollouts\"); the schedule would move on, and a later check updates the variant once the rollout "
               L"includes this machine.";
      if (e.verdict == CycleVerdict::Kind::HeldByTarget && e.targetHeld)
        return L"No update: " + CycleVerdict::TargetWords(*e.targetHeld) + L"; the schedule would move on.";
      return L"No update: no installed variant is out of date (or may be updated silently); the schedule would move "
             L"on.";
    case Outcome::DocumentUnavailable:
      return L"No update: " + which + L" was " + unusable.result + L" (" + unusable.problem +
             L"), so the installed variants it describes could not be compared with the server's; the schedule would "
             L"move on as after a check.";
    case Outcome::AttemptLimit:
      return L"No update: UpdateAttempts has reached its limit; silent updating would be switched off (notify mode "
             L"written into pps.cfg).";
    case Outcome::InstallerWouldStart: {
      // Dereferenced without a test: this outcome requires e.launch to be set, which Run does from
      // the cycle's launched record. An Explanation built in another way must keep that pairing.
      const Launch& l = *e.launch;
      std::wstring text =
          (l.rollback ? L"Roll " + VariantName(l.type) + L" back by Group Policy from " + l.installedVersion + L" to "
                      : L"Update " + VariantName(l.type) + L" to ") +
          (l.serverVersion.empty() ? std::wstring(L"the server's version") : l.serverVersion) + L" with the " +
          (l.patch ? L"patch" : L"full installer") + L": download http://" + places.installerHost + l.requestPath +
          L" into a new folder below " + places.tempFolder + L", verify its signature, write " + places.installerFile +
          L" and start \"" + l.commandLine + L"\". The schedule would stay as it is.";
      return text;
    }
  }
  // Reached only by a value outside the enumeration, since each outcome above returns. The switch
  // has no default, so a compiler can warn when a new outcome lacks its sentence.
  return L"";
}

// The cycle's actions, none of them done: the launch succeeds as the installer would
// start (the attempt it would count reaches the read-only registry, which notes it), the
// mode switch succeeds, no platform error; the leftovers of dead downloads are left alone
// (explaining changes nothing). What the cycle decided comes back in its outcome.
class ActionsThatChangeNothing final : public UpdateCycle::Actions {
 public:
  bool LaunchInstaller(const PlayerUpdate&, const InstallerLaunch::LaunchControl& control) const override {
    // The callback may be unset, so it is tested first. It has to run before success is returned,
    // because the attempt is counted there.
    if (control.installerStarting) control.installerStarting();
    return true;
  }
  explicit ActionsThatChangeNothing(ManifestVerifier verifyManifest) : verifyManifest_(verifyManifest) {}
  bool SetAutoUpdateMode(int) const override { return true; }
  uint32_t LastError() const override { return 0; }
  void RemoveDownloadLeftovers(uint64_t) const override {}
  // The signature check is the one action that is really carried out, through the function given
  // to Run. Without such a function the result is a failure with a code of its own, which
  // ManifestStanding recognises and words differently from a bad signature.
  bool VerifyManifest(const std::string& message, std::string& content, uint32_t& error) const override {
    if (verifyManifest_) return verifyManifest_(message, content, error);
    error = kErrorNoManifestVerifier;
    return false;
  }

 private:
  ManifestVerifier verifyManifest_;
};

}  // namespace

const wchar_t* OutcomeName(Outcome outcome) {
  using UpdateCycle::Decision;
  // The outcomes that are the cycle's own decisions carry the decisions' names.
  switch (outcome) {
    case Outcome::ModeNotSilent:
      return UpdateCycle::DecisionName(Decision::ModeNotSilent);
    case Outcome::NotDue:
      return UpdateCycle::DecisionName(Decision::NotDue);
    case Outcome::ManifestRefused:
      return UpdateCycle::DecisionName(Decision::ManifestRefused);
    case Outcome::CurrentMajorFailed:
      return UpdateCycle::DecisionName(Decision::CurrentMajorFailed);
    case Outcome::NothingToUpdate:
      return UpdateCycle::DecisionName(Decision::NothingToUpdate);
    // Named here because no decision of the cycle stands for it: it comes from the verdict,
    // whatever the decision was.
    case Outcome::DocumentUnavailable:
      return L"document-unavailable";
    case Outcome::AttemptLimit:
      return UpdateCycle::DecisionName(Decision::AttemptLimit);
    // One name for two decisions, InstallerStarted and InstallerFailed, which mean the same when
    // nothing is really started.
    case Outcome::InstallerWouldStart:
      return L"installer-would-start";
  }
  return L"";
}

// 1 means that a check failed or the attempts ran out. Having nothing to do and being about to
// install both give 0, and so does a machine held back from a rollout. A new outcome gives 0
// unless it is added to the list here.
int ExitCode(Outcome outcome) {
  switch (outcome) {
    case Outcome::ManifestRefused:
    case Outcome::CurrentMajorFailed:
    case Outcome::DocumentUnavailable:
    case Outcome::AttemptLimit:
      return 1;
    default:
      return 0;
  }
}

namespace {

// The explanation's outcome of the cycle's verdict (tools/diag/cycle_verdict.h): what
// update-now reports of a run, said as what the next cycle would do.
Outcome OutcomeOf(CycleVerdict::Kind verdict, UpdateCycle::Decision decision) {
  using Kind = CycleVerdict::Kind;
  // The verdict is looked at before the decision and wins over it: an unavailable document must
  // not be reported as nothing to update. The remaining verdicts leave the choice to the decision.
  switch (verdict) {
    case Kind::DocumentUnavailable:
      return Outcome::DocumentUnavailable;
    case Kind::HeldBack:
      return Outcome::NothingToUpdate;
    default:
      break;
  }
  switch (decision) {
    case UpdateCycle::Decision::ModeNotSilent:
      return Outcome::ModeNotSilent;
    case UpdateCycle::Decision::NotDue:
      return Outcome::NotDue;
    case UpdateCycle::Decision::ManifestRefused:
      return Outcome::ManifestRefused;
    case UpdateCycle::Decision::CurrentMajorFailed:
      return Outcome::CurrentMajorFailed;
    case UpdateCycle::Decision::NothingToUpdate:
      return Outcome::NothingToUpdate;
    case UpdateCycle::Decision::AttemptLimit:
      return Outcome::AttemptLimit;
    // The explanation's launch always succeeds: a failure is one of the download.
    case UpdateCycle::Decision::InstallerStarted:
    case UpdateCycle::Decision::InstallerFailed:
      return Outcome::InstallerWouldStart;
  }
  return Outcome::NothingToUpdate;
}

std::wstring UrlOf(const UpdateCycle::DocumentRequest& d) {
  // No slash is put between host and path, so the path must begin with one.
  return (d.secure ? L"https://" : L"http://") + d.host + d.path;
}

// The code table's meaning of a reader's code.
std::wstring MeaningOf(int code) {
  // Unlike Meaning, this falls back to the bare number, so a problem or a note is never empty when
  // the table lacks the code.
  const LogCodes::Meaning* meaning = LogCodes::Find(code);
  return meaning ? meaning->text : std::to_wstring(code);
}

}  // namespace

Outcome OutcomeOf(const UpdateCycle::Outcome& cycle) {
  // Goes through the same record and verdict that Run stores in the Explanation, so the outcome
  // and e.verdict cannot disagree.
  return OutcomeOf(CycleVerdict::Of(CycleRecord::Of(cycle, 0)), cycle.decision);
}

// The order matters: the Explanation is made first because the registry and the log observer write
// into its lists during the cycle, and the steps after the cycle only read, move or filter what
// was gathered.
Explanation Run(const ServiceSettings& settings, const Environment& environment, const PlatformFacts& facts,
                bool asIfDue, ManifestVerifier verifyManifest, std::optional<AutoUpdateMode> policyMode) {
  Explanation e;
  e.autoUpdateDisabled = settings.autoUpdateDisabled;
  e.silentAutoUpdateEnabled = settings.silentAutoUpdateEnabled;
  e.policyMode = policyMode;
  e.policyCheckFrequencyDays = settings.policyCheckFrequencyDays;
  e.documentHost = settings.documentHost;
  // Holds a reference to e.refusedWrites, so every key the cycle opens adds to the Explanation
  // directly.
  const ReadOnlyRegistry registry(environment.registry, e.refusedWrites, asIfDue);
  const ActionsThatChangeNothing actions(verifyManifest);
  // Only the registry and the actions are replaced; the cycle gets the caller's other ports and
  // facts unchanged.
  const UpdateCycle::Platform readOnly{
      {environment.http, registry, environment.clock, environment.digests}, actions, facts};
  UpdateCycle::Outcome cycle;
  {
    // The block ends the observer's life right after the cycle, so nothing logged later can get
    // into e.entries.
    const InstallLog::ScopedObserver capture(&Record, &e.entries, true);
    cycle = UpdateCycle::Run(settings, readOnly);
  }
  // The outcome as update-now and status take it: from the cycle's returned outcome.
  const CycleRecord::Record record = CycleRecord::Of(cycle, 0);
  e.verdict = CycleVerdict::Of(record);
  e.targetHeld = record.targetHeld;
  e.outcome = OutcomeOf(cycle);
  e.checkDue = cycle.checkDue;
  e.manifest = cycle.manifest;
  e.manifestRequiredByBuild = settings.manifestRequired;
  e.modeSwitchedTo = cycle.modeWritten;
  if (cycle.launched) {
    const UpdateCycle::Launched& l = *cycle.launched;
    // Filled by position, so the order must follow the fields of Launch. Several are strings, and
    // swapping two of them would compile without complaint.
    e.launch = Launch{l.type,          l.patch,    l.packagePath,     InstallerLaunch::CommandLine(l.patch),
                      l.serverVersion, l.rollback, l.installedVersion};
  }
  // A document the accepted manifest does not list is named but was never requested.
  for (const UpdateCycle::DocumentRequest& d : cycle.documents)
    if (!d.path.empty() && d.binding != Binding::NotListed) e.requests.push_back(UrlOf(d));
  // Moved only after the loop above has built its URLs from the same vector; cycle.documents must
  // not be read from here on.
  e.documents = std::move(cycle.documents);
  // The serial the cycle would store is one of the writes this view refused: the real
  // cycle stores it and logs no failure.
  bool serialRefused = false;
  // One refused write of the serial is enough, whichever key it was meant for.
  for (const RefusedWrite& write : e.refusedWrites) serialRefused |= write.value == UpdateState::kManifestSerial;
  if (serialRefused) {
    const std::wstring notStored = InstallLog::Number(SignedManifest::kLogSerialNotStored);
    std::vector<std::pair<LogLevel, std::wstring>> kept;
    // Only messages equal to the bare code are dropped; the others keep their order.
    for (auto& entry : e.entries)
      if (entry.second != notStored) kept.push_back(std::move(entry));
    e.entries = std::move(kept);
  }
  std::optional<std::wstring> machineGuid;
  bool guidRead = false;
  for (const UpdateCycle::Offer& offer : cycle.offers) {
    // An offer without a percentage, or with one that covers all machines, is not staged and has
    // no standing to report.
    if (!offer.rollout || *offer.rollout >= Rollout::kAll) continue;
    // Read at most once, and only if there is a staged offer. The separate flag is needed because
    // an empty machineGuid is also a valid result, which must not cause a second read.
    if (!guidRead) machineGuid = Rollout::ReadMachineGuid(registry);
    guidRead = true;
    const Rollout::Verdict verdict = Rollout::Decide(machineGuid, offer.type, offer.serverVersion, offer.rollout);
    e.rollouts.push_back({offer.type, offer.serverVersion.Dotted(), *offer.rollout, verdict.number, verdict.inRollout});
  }
  e.readings = std::move(cycle.readings);
  return e;
}

// The checks run from the outside in: the manifest's binding, the transfer, the manifest's own
// verdict, then what the readers found. The first that refuses the document gives its problem.
DocumentResult ResultOf(const Explanation& e, const UpdateCycle::DocumentRequest& d,
                        const LogReader::ErrorDescriber& describeError) {
  DocumentResult result;
  // Refused by the accepted manifest: what the readers made of the withheld body is no
  // finding of its own.
  if (d.binding == Binding::NotListed) {
    // This has to come before the transfer check: a document that is not listed was never
    // requested, and would otherwise be reported as one that got no response.
    result.result = L"rejected";
    result.problem = L"not in the signed list";
    return result;
  }
  if (d.binding == Binding::Mismatch) {
    result.result = L"rejected";
    result.problem = L"differs from its entry in the signed list";
    return result;
  }
  if (TransferFailed(d, describeError, result)) return result;
  if (IsManifestRequest(e, d)) {
    // Verdicts that do not refuse leave the result as "fetched".
    if (SignedManifest::Refuses(e.manifest.verdict)) {
      result.result = L"rejected";
      result.problem = ManifestStanding(e, describeError);
    }
    return result;
  }
  // Every reading of a body from this path: the first rejection makes the document
  // rejected; what did not refuse it is a note.
  for (const DocumentReading& reading : e.readings) {
    // One path can have several readings, so all of them are gone through and matched by path, not
    // by position.
    if (reading.path != d.path) continue;
    for (uint32_t i = 0; i < reading.verdict.offersWithoutEntry; ++i)
      result.notes.push_back(MeaningOf(PatchDocument::kLogNoEntry));
    switch (reading.verdict.kind) {
      case DocumentVerdict::Kind::NotRead:
      case DocumentVerdict::Kind::Accepted:
        break;
      case DocumentVerdict::Kind::NoOffer:
      case DocumentVerdict::Kind::EntryIncomplete:
        // These readings found nothing usable for an offer but did not reject the document, so
        // they add a note and leave the result alone.
        result.notes.push_back(MeaningOf(reading.verdict.code));
        break;
      case DocumentVerdict::Kind::Rejected:
        // Keeps the first rejection; a later one would otherwise replace its problem.
        if (std::wstring(result.result) != L"fetched") break;
        result.result = L"rejected";
        result.problem = MeaningOf(reading.verdict.code) + L"; " + std::to_wstring(d.bodyBytes) +
                         L" bytes arrived (the HTTP status is not recorded: an error page such as a 404 reads as a "
                         L"rejected document)";
        break;
    }
  }
  return result;
}

// The one place that words the manifest's verdict, shared by the reason, the text and the JSON.
// The sentences start in lower case and have no full stop because the callers put them into longer
// ones.
std::wstring ManifestStanding(const Explanation& e, const LogReader::ErrorDescriber& describeError) {
  const UpdateCycle::ManifestCheck& m = e.manifest;
  const DocumentRequest* request = ManifestRequest(e);
  const std::wstring list = L"the update server's signed list";
  switch (m.verdict) {
    case ManifestVerdict::NotAsked:
      // Empty because there is nothing to tell; ManifestJson writes null in this case.
      return L"";
    case ManifestVerdict::Absent:
      return L"the update server publishes no signed list; the documents are trusted as far as TLS goes";
    case ManifestVerdict::Accepted:
      return list + L" (serial " + std::to_wstring(m.serial) + L", valid until " + UtcText(m.expires) +
             L") was verified: every document and the package are checked against it";
    case ManifestVerdict::Unavailable:
      // Four causes share this verdict, and the order of the tests separates them. Status 0 is no
      // response, 200 with an error is a body cut short, 200 without an error is a list that was
      // too large, and any other status is quoted.
      if (m.httpStatus == 0)
        return list + L" could not be fetched (no response, " + WindowsError(m.error, describeError) + L")";
      if (m.httpStatus == 200 && m.error != 0)
        return list + L" could not be fetched (the body was cut short after " +
               std::to_wstring(request ? request->bodyBytes : 0) + L" bytes, " + WindowsError(m.error, describeError) +
               L")";
      if (m.httpStatus == 200)
        return list + L" is larger than " + std::to_wstring(TreeManifest::kMaxSignedBytes) +
               L" bytes and was refused unread";
      return L"the update server answered its signed list's request with HTTP status " + std::to_wstring(m.httpStatus) +
             L" (neither the list nor a 404)";
    case ManifestVerdict::Missing:
      // The build's requirement is named first because it holds even on a machine that never
      // accepted a list. Otherwise a highestAccepted of 0 means that the stored serial could not
      // be read.
      if (e.manifestRequiredByBuild) return L"the server publishes no signed list and this program requires one";
      return L"the server publishes no signed list; one was accepted here before (" +
             (m.highestAccepted ? L"serial " + std::to_wstring(m.highestAccepted)
                                : std::wstring(L"its serial could not be read")) +
             L"), so a server without one is refused";
    case ManifestVerdict::BadSignature: {
      // A rule of the package check is preferred. The missing verifier comes next and gets no
      // describer, since its code is this program's own and a system message for it would mislead;
      // whatever is left is described as a Windows error.
      const wchar_t* rule = LogCodes::PackageCheckError(m.error);
      const std::wstring why = rule ? std::wstring(rule)
                               : m.error == kErrorNoManifestVerifier
                                   ? WindowsError(m.error, nullptr) + L": this companion has no signature check"
                                   : WindowsError(m.error, describeError);
      return list + L" was refused: its signature did not pass the check: " + why;
    }
    case ManifestVerdict::Malformed:
      return L"the signed list is malformed: " + Widened(m.fault);
    case ManifestVerdict::Expired:
      return list + L" expired on " + UtcText(m.expires) + L": this machine will not update until it is refreshed";
    case ManifestVerdict::RolledBack:
      return L"the list is older than one this machine already accepted (serial " + std::to_wstring(m.serial) +
             L" against " + std::to_wstring(m.highestAccepted) + L")";
  }
  return L"";
}

// Writes one report with CR LF line ends. Sections without content are left out along with their
// headings.
std::wstring FormatText(const Explanation& e, const LaunchPlaces& places,
                        const LogReader::ErrorDescriber& describeError) {
  // Every line that holds what the server, pps.cfg or the registry gave is shown escaped
  // (DiagText::Shown): a control character in it moves no cursor and ends no line.
  using DiagText::Shown;
  std::wstring text = L"Next update cycle: " + std::wstring(OutcomeName(e.outcome)) + L"\r\n";
  // The line end is added after Shown, which would otherwise escape it as "\x0D\x0A". The same
  // holds for the lines below.
  text += Shown(Reason(e, places, describeError)) + L"\r\n";
  if (const DocumentRequest* request = ManifestRequest(e))
    text += Shown(L"Signed list" + (request->path.empty() ? L"" : L" (" + UrlOf(*request) + L")") + L": " +
                  ManifestStanding(e, describeError)) +
            L"\r\n";
  // Collected apart from the report, because only after the loop is it known whether a document is
  // left to justify the heading.
  std::wstring documents;
  for (const UpdateCycle::DocumentRequest& d : e.documents) {
    if (d.path.empty() || IsManifestRequest(e, d)) continue;
    const DocumentResult result = ResultOf(e, d, describeError);
    documents += Shown(L"  " + UrlOf(d) + L": " + result.result +
                       (std::wstring(result.result) == L"fetched" ? L", " + std::to_wstring(d.bodyBytes) + L" bytes"
                                                                  : L": " + result.problem)) +
                 L"\r\n";
    for (const std::wstring& note : result.notes) documents += L"    note: " + Shown(note) + L"\r\n";
  }
  if (!documents.empty()) text += L"Documents:\r\n" + documents;
  if (!e.rollouts.empty()) {
    text += L"Staged rollouts:\r\n";
    for (const RolloutStanding& r : e.rollouts) text += L"  " + Shown(StandingText(r)) + L"\r\n";
  }
  if (!e.refusedWrites.empty()) {
    text += L"The cycle would write (not written):\r\n";
    for (const RefusedWrite& write : e.refusedWrites) text += L"  " + Shown(WriteText(write)) + L"\r\n";
  }
  bool header = false;
  for (const auto& entry : e.entries) {
    // Frames are skipped before the heading is written, so a cycle that logged only its start and
    // end gets no log section.
    if (IsFrame(entry.second)) continue;
    if (!header) text += L"What the cycle would log:\r\n";
    header = true;
    const std::wstring meaning = Meaning(entry.second);
    // The message may hold foreign text and is escaped; the meaning comes from the program's own
    // code table and is added as it is.
    text += L"  [" + std::wstring(InstallLog::LevelWord(entry.first)) + L"] " + Shown(entry.second) +
            (meaning.empty() ? L"" : L": " + meaning) + L"\r\n";
  }
  return text;
}

namespace {

// The manifest's standing as one JSON object, null in each field that does not apply.
std::wstring ManifestJson(const Explanation& e, const LogReader::ErrorDescriber& describeError) {
  using DiagText::JsonString;
  const UpdateCycle::ManifestCheck& m = e.manifest;
  const bool asked = m.verdict != ManifestVerdict::NotAsked;
  // Only under these three verdicts was the list read, so only then do its serial and its expiry
  // mean anything.
  const bool read = m.verdict == ManifestVerdict::Accepted || m.verdict == ManifestVerdict::Expired ||
                    m.verdict == ManifestVerdict::RolledBack;
  // An unavailable manifest has an error only if the transfer failed; one refused for its size or
  // by its HTTP status has none, and null is written.
  const bool hasError =
      m.verdict == ManifestVerdict::BadSignature || (m.verdict == ManifestVerdict::Unavailable && m.error != 0);
  const DocumentRequest* request = ManifestRequest(e);
  // Writes null where a number does not apply, so a consumer can tell a missing value from a real
  // 0.
  const auto number = [](bool applies, uint64_t value) {
    return applies ? std::to_wstring(value) : std::wstring(L"null");
  };
  return L"{\"verdict\":" + JsonString(UpdateCycle::ManifestVerdictName(m.verdict)) + L",\"standing\":" +
         (asked ? JsonString(ManifestStanding(e, describeError)) : L"null") + L",\"url\":" +
         (request && !request->path.empty() ? JsonString(UrlOf(*request)) : L"null") + L",\"required\":" +
         (asked ? (m.required ? L"true" : L"false") : L"null") + L",\"requiredByBuild\":" +
         (e.manifestRequiredByBuild ? L"true" : L"false") + L",\"highestAccepted\":" +
         number(asked && m.highestAccepted != 0, m.highestAccepted) + L",\"serial\":" + number(read, m.serial) +
         L",\"expires\":" + (read ? JsonString(Widened(TreeManifest::FormatTime(m.expires))) : L"null") +
         L",\"httpStatus\":" + number(m.httpStatus != 0, m.httpStatus) + L",\"error\":" + number(hasError, m.error) +
         L",\"fault\":" + (m.verdict == ManifestVerdict::Malformed ? JsonString(Widened(m.fault)) : L"null") + L"}";
}

}  // namespace

// Builds the object by hand in a fixed order. Text from outside goes through JsonString, which
// both quotes and escapes it, while numbers and true, false or null are written bare.
std::wstring FormatJson(const Explanation& e, const LaunchPlaces& places,
                        const LogReader::ErrorDescriber& describeError) {
  using DiagText::JsonString;
  std::wstring json = L"{\"outcome\":" + JsonString(OutcomeName(e.outcome));
  json += L",\"exitCode\":" + std::to_wstring(ExitCode(e.outcome));
  json += L",\"reason\":" + JsonString(Reason(e, places, describeError));
  json += L",\"autoUpdateDisabled\":" + std::wstring(e.autoUpdateDisabled ? L"true" : L"false");
  json += L",\"silentAutoUpdateEnabled\":" + std::wstring(e.silentAutoUpdateEnabled ? L"true" : L"false");
  json += L",\"policyAutoUpdateMode\":" +
          (e.policyMode ? std::to_wstring(static_cast<int>(*e.policyMode)) : std::wstring(L"null"));
  json += L",\"policyCheckFrequencyDays\":" +
          (e.policyCheckFrequencyDays ? std::to_wstring(*e.policyCheckFrequencyDays) : std::wstring(L"null"));
  // Three states: null when the cycle gave no answer on the schedule, otherwise true or false.
  json += L",\"checkDue\":" + std::wstring(!e.checkDue ? L"null" : *e.checkDue ? L"true" : L"false");
  json += L",\"manifest\":" + ManifestJson(e, describeError);
  // Without a launch the key is left out altogether, and so is modeSwitchedTo below; targetHeld,
  // in contrast, is written as null. Consumers have to allow for both forms.
  if (e.launch) {
    const Launch& l = *e.launch;
    json += L",\"launch\":{\"variant\":" + JsonString(VariantName(l.type)) + L",\"package\":" +
            JsonString(l.patch ? L"patch" : L"full") + L",\"url\":" +
            JsonString(L"http://" + places.installerHost + l.requestPath) + L",\"commandLine\":" +
            JsonString(l.commandLine) + L",\"serverVersion\":" + JsonString(l.serverVersion) + L",\"rollback\":" +
            (l.rollback ? L"true" : L"false") + L",\"tempFolder\":" + JsonString(places.tempFolder) +
            L",\"installerFile\":" + JsonString(places.installerFile) + L"}";
  }
  if (e.modeSwitchedTo) json += L",\"modeSwitchedTo\":" + InstallLog::Number(*e.modeSwitchedTo);
  json += L",\"requests\":[";
  for (size_t i = 0; i < e.requests.size(); ++i) json += (i ? L"," : L"") + JsonString(e.requests[i]);
  json += L"],\"documents\":[";
  // A flag is used in place of the index because the loop skips some documents; testing the index
  // would leave a comma before the first one written.
  bool first = true;
  for (const UpdateCycle::DocumentRequest& d : e.documents) {
    if (d.path.empty() || IsManifestRequest(e, d)) continue;
    json += std::wstring(first ? L"" : L",") + L"{\"url\":" + JsonString(UrlOf(d)) + L",\"responded\":" +
            (d.responded ? L"true" : L"false") + L",\"error\":" + std::to_wstring(d.error) + L",\"bytes\":" +
            std::to_wstring(d.bodyBytes);
    // The HTTP layer the cycle uses does not give the response's status.
    const DocumentResult result = ResultOf(e, d, describeError);
    json += L",\"httpStatus\":null,\"result\":" + JsonString(result.result) + L",\"problem\":" +
            JsonString(result.problem) + L",\"notes\":[";
    for (size_t i = 0; i < result.notes.size(); ++i) json += (i ? L"," : L"") + JsonString(result.notes[i]);
    json += L"],\"binding\":" + JsonString(UpdateCycle::BindingName(d.binding)) + L"}";
    first = false;
  }
  json += L"],\"rollouts\":[";
  for (size_t i = 0; i < e.rollouts.size(); ++i) {
    const RolloutStanding& r = e.rollouts[i];
    // The first literal is wrapped because two plain literals cannot be joined with +; one side
    // has to be a std::wstring.
    json += std::wstring(i ? L"," : L"") + L"{\"variant\":" + JsonString(VariantName(r.type)) + L",\"offered\":" +
            JsonString(r.offered) + L",\"percent\":" + std::to_wstring(r.percent) + L",\"number\":" +
            (r.number ? std::to_wstring(*r.number) : std::wstring(L"null")) + L",\"inRollout\":" +
            (r.inRollout ? L"true" : L"false") + L",\"verdict\":" + JsonString(VerdictText(r)) + L"}";
  }
  json += L"],\"targetHeld\":";
  if (e.targetHeld) {
    const CycleRecord::TargetHeld& t = *e.targetHeld;
    json += L"{\"variant\":" + JsonString(VariantName(t.type)) + L",\"above\":" + (t.above ? L"true" : L"false") +
            L",\"prefix\":" + JsonString(t.prefix) + L",\"offered\":" + JsonString(t.offered) + L"}";
  } else {
    json += L"null";
  }
  json += L",\"refusedWrites\":[";
  // WriteText is passed without Shown, since JsonString does the escaping and the backslashes of
  // an earlier escape would be doubled.
  for (size_t i = 0; i < e.refusedWrites.size(); ++i)
    json += (i ? L"," : L"") + JsonString(WriteText(e.refusedWrites[i]));
  json += L"],\"entries\":[";
  // Every captured entry is written, the start and end frames included, but without its level; the
  // text report leaves out the frames and shows the levels.
  for (size_t i = 0; i < e.entries.size(); ++i) json += (i ? L"," : L"") + JsonString(e.entries[i].second);
  return json + L"]}";
}

}  // namespace Explain
