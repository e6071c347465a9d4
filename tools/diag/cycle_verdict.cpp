/*
 * Sums up the record of a finished update cycle as a kind, a short key, a failed-or-not answer and
 * an English sentence. Of combines the cycle's decision with the details recorded beside it, and
 * Key and Failed work from the kind alone. Words calls Of itself and then reads the optional parts
 * of the record that Of found present for that kind. A change to the conditions in Of therefore
 * has to be checked against the matching case in Words.
 */
#include "tools/diag/cycle_verdict.h"

#include "codes/log_codes.h"
#include "tools/diag/diag_text.h"
#include "tools/diag/explain.h"
#include "update/installer_version.h"

namespace CycleVerdict {
namespace {

using UpdateCycle::Binding;
using UpdateCycle::Decision;
using UpdateCycle::ManifestVerdict;

// A launch that failed before the installer process because the package was refused,
// rather than because it could not be downloaded or written.
bool IsRefusal(uint32_t error) {
  // A refusal code that is in neither place makes Of report the package as unavailable instead of
  // refused.
  return LogCodes::PackageCheckError(error) != nullptr || error == InstallerVersion::kErrorOlderThanInstalled;
}

// Adds no separator, so path has to begin with its own slash.
std::wstring Url(const CycleRecord::Exchange& x) { return L"https://" + x.host + x.path; }

// What became of an exchange that made the cycle fail, as the rest of a sentence whose
// subject is the document; fault: the reader's code that refused what arrived (0: none
// known).
std::wstring ExchangeWords(const CycleRecord::Exchange& x, const ErrorText::SystemText& systemText, int fault = 0) {
  // The tests go from the most specific cause to the least. The signed list comes first, since a
  // document it refused is described that way whatever else the exchange recorded.
  if (x.binding == Binding::NotListed) return L"was refused: it is not in the signed list";
  if (x.binding == Binding::Mismatch) return L"was refused: it differs from its entry in the signed list";
  if (!x.responded) return L"got no response (" + ErrorText::Describe(x.error, systemText) + L")";
  // A response began but ended in an error, so the byte count is that of a partial body.
  if (x.error != 0)
    return L"was cut short after " + std::to_wstring(x.bodyBytes) + L" bytes (" +
           ErrorText::Describe(x.error, systemText) + L")";
  // From here on the body arrived without a transport error, so its content was the reason for the
  // refusal.
  const std::wstring bytes = std::to_wstring(x.bodyBytes);
  // A fault of 0 and a code without a known meaning both give a null pointer here and fall through
  // to the general wording below.
  if (const LogCodes::Meaning* meaning = fault ? LogCodes::Find(fault) : nullptr)
    return L"was rejected: " + std::wstring(meaning->text) + L" (" + bytes +
           L" bytes arrived; an error page such as a 404 reads as a rejected document)";
  return L"was rejected: its " + bytes +
         L" bytes arrived and were refused (the log says why; an error page such as a 404 reads as a rejected "
         L"document)";
}

std::wstring ManifestWords(const CycleRecord::Record& r, const ErrorText::SystemText& systemText,
                           bool requiredByBuild) {
  // The standing explain gives the same check, from the same values.
  Explain::Explanation e;
  // An Explanation is filled only with the list's verdict, the build's requirement and one
  // document carrying the byte count; its other fields keep their defaults. If ManifestStanding
  // comes to read more of it, this has to supply that too.
  e.manifest = r.manifest;
  e.manifestRequiredByBuild = requiredByBuild;
  UpdateCycle::DocumentRequest request;
  request.bodyBytes = r.manifestBytes;
  e.documents.push_back(request);
  return Explain::ManifestStanding(e, systemText);
}

std::wstring VariantOf(PlayerType type) { return DiagText::VariantName(type); }

}  // namespace

// One decision can give several kinds, depending on what else was recorded.
Kind Of(const CycleRecord::Record& r) {
  switch (r.decision) {
    case Decision::ModeNotSilent:
      return Kind::ModeNotSilent;
    case Decision::NotDue:
      return Kind::NotDue;
    case Decision::ManifestRefused:
      // The server counts as unreachable only if the list was unavailable, no HTTP status came and
      // no recorded exchange got a response. A list answered with status 404 is therefore
      // ManifestRefused.
      return r.manifest.verdict == ManifestVerdict::Unavailable && r.manifest.httpStatus == 0 &&
                     !(r.exchange && r.exchange->responded)
                 ? Kind::ServerUnreachable
                 : Kind::ManifestRefused;
    case Decision::CurrentMajorFailed:
      // Without a recorded exchange there is no sign of a connection problem, so the failure is
      // put down to the document.
      return r.exchange && !r.exchange->responded ? Kind::ServerUnreachable : Kind::CurrentMajorFailed;
    case Decision::NothingToUpdate:
      // The order matters: an installed player that could not be compared is a failure, while
      // being held back or held by the target is not. Testing those first would hide the failure.
      if (r.uncompared) return Kind::DocumentUnavailable;
      if (r.heldBack) return Kind::HeldBack;
      return r.targetHeld ? Kind::HeldByTarget : Kind::NothingToUpdate;
    case Decision::AttemptLimit:
      return Kind::AttemptLimit;
    case Decision::InstallerStarted:
      return Kind::InstallerStarted;
    case Decision::InstallerFailed:
      // installerStarting separates a failed process start from everything before it. Below, the
      // error code tells a refused package from one that could not be fetched or written; with no
      // launch recorded, the result is PackageUnavailable.
      if (r.launched && r.launched->installerStarting) return Kind::InstallerNotStarted;
      return r.launched && IsRefusal(r.launched->error) ? Kind::PackageRefused : Kind::PackageUnavailable;
  }
  // Reached only by a decision that has no case above, which then passes as nothing to update.
  return Kind::NothingToUpdate;
}

// Returns string literals, so the pointer stays valid and must not be freed. A kind without a case
// gives an empty string.
const char* Key(Kind kind) {
  switch (kind) {
    case Kind::ModeNotSilent:
      return "mode-not-silent";
    case Kind::NotDue:
      return "not-due";
    case Kind::ServerUnreachable:
      return "server-unreachable";
    case Kind::ManifestRefused:
      return "manifest-refused";
    case Kind::CurrentMajorFailed:
      return "current-major-failed";
    case Kind::DocumentUnavailable:
      return "document-unavailable";
    case Kind::AttemptLimit:
      return "attempt-limit";
    case Kind::NothingToUpdate:
      return "nothing-to-update";
    case Kind::HeldBack:
      return "held-back";
    case Kind::HeldByTarget:
      return "held-by-target";
    case Kind::InstallerStarted:
      return "installer-started";
    case Kind::PackageUnavailable:
      return "package-unavailable";
    case Kind::PackageRefused:
      return "package-refused";
    case Kind::InstallerNotStarted:
      return "installer-not-started";
  }
  return "";
}

// Lists the good outcomes, so a kind added later counts as failed until it is named here. NotDue,
// ModeNotSilent and AttemptLimit are failures too, because the cycle brought no check or no
// update.
bool Failed(Kind kind) {
  return kind != Kind::NothingToUpdate && kind != Kind::HeldBack && kind != Kind::HeldByTarget &&
         kind != Kind::InstallerStarted;
}

std::wstring Words(const CycleRecord::Record& r, const ErrorText::SystemText& systemText,
                   bool manifestRequiredByBuild) {
  // Added where the cycle ended before any installed player was compared: server unreachable, list
  // refused or current-major document failed.
  const wchar_t* const nextDay = L"; the next check is due in a day";
  const std::wstring variant = r.launched ? VariantOf(r.launched->type) : L"";
  const std::wstring offer = r.launchedOffer.empty() ? L"" : L" " + r.launchedOffer;
  switch (Of(r)) {
    case Kind::ModeNotSilent:
      return L"no check was made: pps.cfg does not switch silent updating on, or disables auto-update";
    case Kind::NotDue:
      return L"no check was made: the schedule said none was due (\"LastUpdateCheck\" was written again after it "
             L"was reset)";
    case Kind::ServerUnreachable:
      // Two decisions lead here. With an exchange the sentence names its address; without one it
      // was the signed list that could not be fetched, and ManifestWords describes that.
      return L"the update server could not be reached: " +
             (r.exchange ? Url(*r.exchange) + L" " + ExchangeWords(*r.exchange, systemText)
                         : ManifestWords(r, systemText, manifestRequiredByBuild)) +
             nextDay;
    case Kind::ManifestRefused:
      return L"the update server's signed list was refused: " + ManifestWords(r, systemText, manifestRequiredByBuild) +
             nextDay;
    case Kind::CurrentMajorFailed:
      // Passes the reader's fault along, so a body that arrived complete can be described by the
      // meaning of its code.
      return L"the current-major document " +
             (r.exchange ? Url(*r.exchange) + L" " + ExchangeWords(*r.exchange, systemText, r.exchange->fault)
                         : std::wstring(L"was rejected")) +
             nextDay;
    case Kind::DocumentUnavailable:
      // Of returns this kind only when uncompared is set, so it can be dereferenced. The fault
      // comes from uncomparedFault here, not from the exchange.
      return L"the " + VariantOf(*r.uncompared) + L" player's version document " +
             (r.exchange ? Url(*r.exchange) + L" " + ExchangeWords(*r.exchange, systemText, r.uncomparedFault)
                         : std::wstring(L"could not be used")) +
             L"; the installed player was not compared with the server's offer, and the schedule moved on as after a "
             L"check";
    case Kind::AttemptLimit:
      // Reaching the limit has two endings: silent updating is switched off, or writing the mode
      // failed and the next check tries again.
      if (!r.modeWritten)
        return L"\"UpdateAttempts\" reached its limit, but switching silent updating off failed: notify mode could "
               L"not be written into pps.cfg (the log says why); the next check tries again";
      return L"\"UpdateAttempts\" reached its limit: silent updating was switched off (notify mode written into "
             L"pps.cfg)";
    case Kind::NothingToUpdate:
      return L"checked: no installed variant is to be updated";
    case Kind::HeldBack: {
      const CycleRecord::HeldBack& h = *r.heldBack;
      // A machine is included when its number is below the percentage. With 20% and number 57 the
      // text says "its number is 57, not below 20"; without a number, the missing MachineGuid is
      // the reason given.
      return L"checked: this machine is held back from the staged rollout of " + VariantOf(h.type) + L" " + h.offered +
             L" to " + std::to_wstring(h.percent) + L"% of machines (" +
             (h.number ? L"its number is " + std::to_wstring(*h.number) + L", not below " + std::to_wstring(h.percent)
                       : std::wstring(L"it has no readable MachineGuid")) +
             L"); a later check updates it once the rollout includes it";
    }
    case Kind::HeldByTarget:
      // The remark about the schedule is added only when an offer was not taken, not when the
      // installed player is above the target.
      return L"checked: " + TargetWords(*r.targetHeld) +
             (r.targetHeld->above ? L"" : L"; the schedule moved on as after a check with nothing to update");
    case Kind::InstallerStarted:
      return L"the " + variant + L" installer (" + (r.launched->patch ? L"patch" : L"full installer") + offer +
             L") was started (its own result is not waited for)" +
             (r.launched->rollback ? L": a rollback by Group Policy from the installed " + r.launched->installedVersion
                                   : std::wstring());
    case Kind::PackageUnavailable:
      // This is the one package kind that Of also returns without a recorded launch, hence the
      // test and the error 0 in its place.
      return L"the " + variant + L" package" + offer + L" could not be downloaded or written: " +
             ErrorText::Describe(r.launched ? r.launched->error : 0, systemText) +
             L"; the schedule moved on as after a check";
    case Kind::PackageRefused:
      // The same error code means two things. In a rollback an older installer is intended, so the
      // code says that its version does not match the target prefix. This test has to come before
      // the general one for the code.
      if (r.launched->error == InstallerVersion::kErrorOlderThanInstalled && r.launched->rollback)
        return L"the " + variant + L" package" + offer +
               L" of a rollback by Group Policy was refused: its verified installer does not carry a version under "
               L"the target prefix (" +
               ErrorText::Describe(r.launched->error, nullptr) + L")";
      if (r.launched->error == InstallerVersion::kErrorOlderThanInstalled)
        return L"the " + variant + L" package" + offer +
               L" was refused: its verified installer is older than the installed player (" +
               ErrorText::Describe(r.launched->error, nullptr) + L")";
      return L"the " + variant + L" package" + offer + L" was refused: " +
             ErrorText::Describe(r.launched->error, systemText);
    case Kind::InstallerNotStarted:
      // Of requires a launch for this kind, so it is read without a test.
      return L"the " + variant + L" installer" + offer + L" was verified and written, but could not be started: " +
             ErrorText::Describe(r.launched->error, systemText);
  }
  return L"";
}

std::wstring TargetWords(const CycleRecord::TargetHeld& t) {
  const std::wstring variant = VariantOf(t.type);
  // The variant's name is also the suffix of the policy's name, so a change to VariantName would
  // change the policy named to the reader.
  const std::wstring policy = L"Group Policy's TargetVersionPrefix_" + variant + L" " + t.prefix;
  if (t.above)
    return L"the installed " + variant + L" player is above " + policy + L" and was left as it is (RollbackToTarget_" +
           variant + L" is off, or the offer " + t.offered + L" does not lie under the prefix)";
  return variant + L" " + t.offered + L" is offered, but " + policy + L" does not take it";
}

}  // namespace CycleVerdict
