/*
 * Judges a finished tree as clients would, by running the service's own document readers over it,
 * and gathers problems, warnings and predictions in one LintReport. Run goes through policy,
 * authorities, manifest and current-major values, then lints both channels and predicts what each
 * given client would do. The order matters: CheckManifest needs caPaths_, ReadDocument and
 * CheckPackage consult the bound_ it sets, and Record needs the current_ that ReadCurrentMajor
 * fills. The sets of reported lines, checked directories and checked packages keep something
 * reached in several ways from being judged or reported anew each time.
 */
#include "tools/publish/tree/tree_lint.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "log/install_log.h"
#include "codes/log_codes.h"
#include "server/current_major.h"
#include "server/patch_document.h"
#include "server/player_update.h"
#include "server/rollout.h"
#include "server/version_document.h"
#include "tools/publish/tree/manifest_publishing.h"
#include "tools/publish/signing/package_signing.h"
#include "tools/publish/text/text_escape.h"
#include "tools/publish/tree/server_tree.h"
#include "tools/publish/tree/tree_builder.h"

namespace Publish {
namespace {

namespace fs = std::filesystem;

// Why the client rejected a document: the meaning of the fault its reader returned, from
// the program's code table, without the document's name (the problem line names the
// file).
std::string Reason(const DocumentVerdict& verdict) {
  // A code without an entry in the table falls through to the bare word "rejected".
  if (const LogCodes::Meaning* meaning = LogCodes::Find(verdict.code)) {
    const int code = verdict.code;
    std::wstring text = meaning->text;
    const size_t document = text.find(L".xml: ");
    // The name is cut only when no blank comes before ".xml: ", that is, when the text begins with
    // it. "version.xml: bad root" has ".xml: " at 7 and its first blank at 12, so 7 + 6 = 13
    // characters go and "bad root" stays.
    if (document != std::wstring::npos && text.find(L' ') > document) text.erase(0, document + 6);
    return AsciiText(text) + " (code " + std::to_string(code) + ")";
  }
  return "rejected";
}

// The version as a document wrote it, else its numbers.
std::string Text(const PlayerVersion& version) {
  return TreeFile(L"/" + (version.text.empty() ? version.Dotted() : version.text));
}

std::string ChannelName(bool beta) { return beta ? "beta" : "release"; }

// The values of the current-major document, all zero until ReadCurrentMajor has accepted it.
struct CurrentMajor {
  int32_t major = 0;
  int32_t majorBeta = 0;
  PlayerVersion loudVer;
  PlayerVersion loudVerBeta;
};

// Good for a single Run, which moves report_ out at its end while bound_ may still point into it.
class Linter {
 public:
  Linter(const std::string& treeDir, const LintOptions& options) : root_(treeDir), options_(options) {
    // Without the option machineGuid_ stays unset, which means any machine, not a machine lacking
    // the value. Predict then gives both outcomes of a partly rolled out offer.
    if (!options.machineGuid.empty())
      machineGuid_ = std::wstring(options.machineGuid.begin(), options.machineGuid.end());
  }

  LintReport Run() {
    ReadPolicy();
    // Authorities given by the caller replace the one the tree records; the two are never
    // combined.
    caPaths_ = options_.caPaths;
    if (caPaths_.empty() && fs::is_regular_file(root_ / kAuthorityFile)) {
      caPaths_.push_back((root_ / kAuthorityFile).string());
    }
    report_.authorities = caPaths_;
    if (caPaths_.empty()) {
      report_.warnings.push_back("no --ca, and the tree records no authority (" + std::string(kAuthorityFile) +
                                 ", written by build): packages are checked for their framing only");
    }
    CheckManifest();
    // Outside silent updating the service checks nothing; else the manifest is the first
    // thing a due check asks for: refused, it ends the check.
    const bool checks = SilentUpdatingOn(report_.policy.settings);
    // A missing manifest leaves refusal_ empty, because only clients that require one mind. Such a
    // tree gets its warning from CheckManifest and still has its predictions worked out.
    const bool refused = !checks || !refusal_.empty();
    for (PlayerType type : kPlayerTypes) {
      for (const InstalledClient& client : options_.installed) {
        if (client.type == type && !checks) {
          const AutoUpdateMode mode = report_.policy.policy.autoUpdateMode.value_or(AutoUpdateMode::Notify);
          report_.predictions.push_back(Head(client) + "nothing: Group Policy sets " + ModeName(mode) +
                                        " mode (AutoUpdateMode " + std::to_string(static_cast<int>(mode)) +
                                        "): the service does not check");
        } else if (client.type == type && refused) {
          report_.predictions.push_back(Head(client) + "nothing: the tree's manifest " + refusal_ +
                                        ": the client refuses the whole tree");
        }
      }
    }
    // No record can be composed without the current-major values, so the channel checks are
    // dropped, and clients that were not answered above get no prediction.
    if (!ReadCurrentMajor()) return std::move(report_);
    // Both channels are linted even when the manifest is refused or policy stops the checks, as
    // the tree's own faults do not depend on that. options_.beta steers the predictions only.
    for (bool beta : {false, true}) CheckChannel(beta);
    // The outer loop fixes the order to that of kPlayerTypes, however the options list the
    // clients. Predict relies on it: the variants already in updated_ are those a run takes first.
    for (PlayerType type : kPlayerTypes) {
      for (const InstalledClient& client : options_.installed) {
        if (client.type == type && !refused) Predict(client);
      }
    }
    return std::move(report_);
  }

 private:
  void Problem(const std::string& line) {
    // insert tells whether the line is new, so the same wording appears once, at the place where
    // it was first found. Warnings do not pass through here.
    if (reported_.insert(line).second) report_.problems.push_back(line);
  }

  // "Plugin 33.0.0.1 (release): ", with a target "Plugin 33.0.0.1 (release, target
  // prefix 32, reads /DIR): ", the directory once the current-major values are known.
  std::string Head(const InstalledClient& client) const {
    std::string channel = ChannelName(options_.beta);
    const VersionTarget& target = TargetOf(client.type);
    if (target.prefix) {
      channel += ", target prefix " + AsciiText(target.prefix->Text());
      // Run asks for the heads of refused clients before ReadCurrentMajor, while current_ is still
      // zero and a record built from it would name the wrong directory.
      if (report_.currentMajorRead)
        channel += ", reads /" + TreeFile(Record(client.type, client.version, options_.beta, target).BaseDir());
    }
    return std::string(PlayerTypeElementName(client.type)) + " " + Text(client.version) + " (" + channel + "): ";
  }

  // Points into report_.policy, so ReadPolicy has to have run.
  const VersionTarget& TargetOf(PlayerType type) const {
    return report_.policy.settings.policyTargets[PlayerIndex(type)];
  }

  // The machine's policy as the service reads it over a pps.cfg that enables silent
  // updating; each value it ignores is a warning.
  void ReadPolicy() {
    ServiceSettings settings;
    settings.silentAutoUpdateEnabled = true;
    report_.policy = ReadMachinePolicy(options_.policy, settings);
    for (const GroupPolicy::Ignored& ignored : report_.policy.policy.ignored) {
      report_.warnings.push_back("Group Policy value " + IgnoredText(ignored) + ": the service ignores it");
    }
  }

  // The tree's manifest as the client would judge it; what it refuses is a problem, and
  // every file of the tree is held against an accepted one.
  void CheckManifest() {
    // A reference into report_, so whatever was learned before one of the early returns below
    // still reaches the caller.
    ManifestStanding& standing = report_.manifest;
    const std::string path = ServerPathOf(ManifestTreeFile());
    const fs::path file = root_ / ManifestTreeFile();
    if (!fs::is_regular_file(file)) {
      // A warning only, and refusal_ stays empty, which keeps the predictions going.
      report_.warnings.push_back(path +
                                 ": missing: clients that require a manifest refuse the whole tree (build "
                                 "writes one with --manifest-cert and --manifest-key)");
      return;
    }
    Bytes message;
    std::string error;
    if (!ReadFileBytes(file.string(), message, error)) {
      Problem(error);
      standing.verdict = UpdateCycle::ManifestVerdict::Unavailable;
      standing.problem = error;
      refusal_ = "cannot be read";
      return;
    }
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    // Validity periods count here, since ignoreValidity keeps its default: a manifest whose signer
    // has expired is judged as of now.
    const ManifestReading reading = ReadManifest(message, caPaths_, now);
    standing.verdict = reading.verdict;
    standing.problem = reading.problem;
    // An expired manifest still has readable contents, and its file list and revoked certificates
    // are used below and in CheckPackage.
    standing.read = reading.verdict == UpdateCycle::ManifestVerdict::Accepted ||
                    reading.verdict == UpdateCycle::ManifestVerdict::Expired;
    if (standing.read) standing.contents = reading.contents;
    // Each refusal_ is worded to follow "the tree's manifest" in the prediction that Run writes,
    // so it has to begin with a verb or read on from there. The Problem line tells the same to the
    // maintainer of the tree.
    switch (reading.verdict) {
      case UpdateCycle::ManifestVerdict::Accepted:
        break;
      case UpdateCycle::ManifestVerdict::Expired:
        refusal_ = reading.problem;
        Problem(path + ": " + reading.problem + ": clients refuse the whole tree (sign it anew with refresh)");
        break;
      case UpdateCycle::ManifestVerdict::Malformed:
        refusal_ = "is no manifest the client reads";
        Problem(path + ": " + reading.problem + ": clients refuse the whole tree");
        break;
      case UpdateCycle::ManifestVerdict::Unavailable:
        refusal_ = "is larger than the client reads";
        Problem(path + ": " + reading.problem + ": clients refuse the whole tree");
        break;
      default:
        refusal_ = "fails verification";
        Problem(path + ": fails verification: " + reading.problem + ": clients refuse the whole tree");
        break;
    }
    if (!standing.read) return;
    // The limit is inclusive: 48 hours are 172800 seconds, so a manifest with exactly that long to
    // go is warned about and one with 172801 is not.
    if (reading.verdict == UpdateCycle::ManifestVerdict::Accepted &&
        standing.contents.expires - now <= kExpiringSoonSeconds) {
      report_.warnings.push_back(path + ": expires at " + TreeManifest::FormatTime(standing.contents.expires) +
                                 ", within 48 hours: sign it anew with refresh before then");
    }
    std::map<std::string, TreeManifest::Entry> present;
    // Returning here leaves bound_ unset, so the later checks examine the files without holding
    // them against the manifest.
    if (!ListTreeFiles(root_.string(), present, error)) {
      Problem(error);
      return;
    }
    // Done for an expired manifest as well, so that differences show before it is signed anew.
    for (const std::string& line : ListingDifferences(standing.contents.files, present)) Problem(line);
    // Set for an accepted manifest only. Otherwise Unbound answers empty, and the remaining checks
    // look for the documents' and packages' own faults.
    if (reading.verdict == UpdateCycle::ManifestVerdict::Accepted) bound_ = &standing.contents;
  }

  // Why a client holding the accepted manifest refuses the file of the tree with bytes,
  // empty when it does not (or no manifest was accepted). The difference itself is a
  // problem CheckManifest reported.
  std::string Unbound(const std::string& file, const Bytes& bytes) const {
    if (!bound_) return "";
    const TreeManifest::Entry* listed = TreeManifest::Find(*bound_, ServerPathOf(file));
    if (!listed) return "is not listed in the tree's manifest";
    const TreeManifest::Entry entry = EntryOf(bytes);
    if (listed->size != entry.size || listed->sha256 != entry.sha256) return "does not match the tree's manifest";
    return "";
  }

  // Why the accepted manifest refuses the document at path.
  std::string RefusalOf(const std::wstring& path) const {
    // Reads the file a second time because ReadVersion hands back a code and not the reason. The
    // result of the read is not looked at: Predict calls this only after ReadVersion had the same
    // file in hand and found it refused.
    const std::string file = TreeFile(path);
    Bytes bytes;
    std::string error;
    ReadFileBytes((root_ / file).string(), bytes, error);
    return Unbound(file, bytes);
  }

  // The body the client would receive for path; false (and a problem) when it is missing,
  // false when the accepted manifest refuses it (refused receives why).
  bool ReadDocument(const std::wstring& path, std::string& body, std::string* refused = nullptr) {
    const std::string file = TreeFile(path);
    Bytes bytes;
    std::string error;
    if (!fs::is_regular_file(root_ / file) || !ReadFileBytes((root_ / file).string(), bytes, error)) {
      Problem("/" + file + ": missing");
      return false;
    }
    // No problem is recorded for a refusal, since CheckManifest has listed the difference already.
    // A caller that passes refused can tell the two failures apart: it stays empty when the file
    // is missing.
    const std::string unbound = Unbound(file, bytes);
    if (!unbound.empty()) {
      if (refused) *refused = unbound;
      return false;
    }
    body.assign(bytes.begin(), bytes.end());
    return true;
  }

  bool ReadCurrentMajor() {
    std::string body;
    std::string refused;
    if (!ReadDocument(ServerPath::kCurrentMajorDocument, body, &refused)) {
      // A missing file was reported by ReadDocument. A refused one is reported here too, because
      // it stops clients before they reach any version document.
      if (!refused.empty()) {
        Problem(TreeFile(ServerPath::kCurrentMajorDocument).insert(0, "/") + ": refused by the client: it " + refused);
      }
      return false;
    }
    PlayerRecords records;
    std::optional<int32_t> frequency;
    // A named local, so that it lives until the function ends; a temporary would be gone before
    // the reader runs.
    const InstallLog::ScopedSilence silence;
    // The reader makes its records through this function. The installed version is left blank and
    // the channel set to release, since only the current-major values are taken from them.
    const DocumentVerdict verdict = ParseCurrentMajorDocument(
        body.c_str(), records, frequency,
        [](PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loud,
           const PlayerVersion& loudBeta) {
          return std::make_unique<PlayerUpdate>(type, major, majorBeta, loud, loudBeta, PlayerVersion{}, true);
        });
    if (!verdict.Accepted()) {
      Problem(TreeFile(ServerPath::kCurrentMajorDocument).insert(0, "/") +
              ": rejected by the client: " + Reason(verdict));
      return false;
    }
    // Comes after the rejection check on purpose: the pointer is dereferenced without a test of
    // its own.
    const PlayerUpdate& plugin = *records[PlayerIndex(PlayerType::Plugin)];
    current_ = {plugin.major, plugin.majorBeta, plugin.loudVer, plugin.loudVerBeta};
    // Besides telling the caller, this lets Head name directories from now on.
    report_.currentMajorRead = true;
    report_.major = current_.major;
    report_.majorBeta = current_.majorBeta;
    report_.loudVer = current_.loudVer;
    report_.loudVerBeta = current_.loudVerBeta;
    return true;
  }

  // Fills in the tree's current-major values, so its paths mean something only after
  // ReadCurrentMajor has succeeded. Without a target the record is that of a client with no
  // policy.
  PlayerUpdate Record(PlayerType type, const PlayerVersion& installed, bool beta,
                      const VersionTarget& target = {}) const {
    return ClientRecord(type, current_.major, current_.majorBeta, current_.loudVer, current_.loudVerBeta, installed,
                        beta, target);
  }

  // The version.xml reading for one variant; false when the document is missing
  // (rejection -1), refused under the manifest (kRefusedByManifest) or was rejected
  // (rejection: the code of the reader's verdict).
  static constexpr int kRefusedByManifest = -2;
  bool ReadVersion(std::unique_ptr<PlayerUpdate>& record, int& rejection, bool reportMissing) {
    std::string body;
    const std::string file = TreeFile(record->VersionXmlPath());
    // Tested ahead of ReadDocument, which would record a plain "missing" at once. This way
    // CheckDirectory, which passes reportMissing as false, can say which clients read the file.
    if (!fs::is_regular_file(root_ / file)) {
      if (reportMissing) Problem("/" + file + ": missing");
      rejection = -1;
      return false;
    }
    std::string refused;
    if (!ReadDocument(record->VersionXmlPath(), body, &refused) && !refused.empty()) {
      rejection = kRefusedByManifest;
      return false;
    }
    std::optional<int32_t> frequency = 1;
    const InstallLog::ScopedSilence silence;
    const DocumentVerdict verdict = ParseVersionDocument(frequency, record, body.c_str());
    if (verdict.Accepted()) return true;
    rejection = verdict.code;
    // A document that merely has no offer for the variant is left to the caller. CheckDirectory,
    // for one, complains when it finds no variant in the directory at all.
    if (verdict.kind != DocumentVerdict::Kind::NoOffer) {
      Problem("/" + file + ": rejected by the client for " + PlayerTypeElementName(record->type) + ": " +
              Reason(verdict));
    }
    return false;
  }

  // Empty when the client would accept the package at path; else why not ("is
  // missing", "fails verification"), the problem reported once. version: what the
  // document offers, which the installer inside must name as its product version (a
  // problem, though the client would still take it).
  std::string CheckPackage(const std::wstring& path, const std::string& what, const PlayerVersion& version) {
    const std::string file = TreeFile(path);
    const auto known = checkedPackages_.find(file);
    // A package reached again, by another document or a client, gets the first verdict without new
    // problem lines. The version passed with a later call is not compared.
    if (known != checkedPackages_.end()) return known->second;
    // The new entry is empty, which means accepted, and each failure below stores its wording and
    // returns it in one go. The reference holds because inserting into a std::map does not move
    // its elements.
    std::string& verdict = checkedPackages_[file];
    Bytes package, content;
    std::string error;
    if (!fs::is_regular_file(root_ / file)) {
      Problem("/" + file + ": missing (" + what + ")");
      return verdict = "is missing";
    }
    if (!ReadFileBytes((root_ / file).string(), package, error)) {
      Problem(error);
      return verdict = "cannot be read";
    }
    // Nothing is recorded here, as CheckManifest has named the file already; the verdict is kept
    // for the predictions.
    const std::string unbound = Unbound(file, package);
    if (!unbound.empty()) return verdict = unbound;
    Verification how;
    // Taken from any manifest that could be read, an expired one included, since its revoked list
    // is still the latest the tree has.
    how.revoked = report_.manifest.read ? &report_.manifest.contents.revoked : nullptr;
    // With no authority to verify under, only the outer form of the message is checked, and the
    // revoked list plays no part.
    const bool good =
        caPaths_.empty() ? CheckPackageFraming(package, error) : VerifyMessage(package, caPaths_, how, content, error);
    if (!good) {
      Problem("/" + file + ": fails verification: " + error);
      return verdict = "fails verification";
    }
    const std::string mismatch = InstallerVersionProblem(package, version);
    if (!mismatch.empty()) Problem("/" + file + ": " + mismatch + " (" + what + ")");
    return verdict;
  }

  // Walks the variant's patch offers as the client does, with no installed files
  // matching, so every offer for the variant is examined.
  void CheckPatches(std::unique_ptr<PlayerUpdate>& record) {
    std::string body;
    if (!ReadDocument(record->PatchXmlPath(), body)) return;
    std::vector<PlayerUpdate> examined;
    const InstallLog::ScopedSilence silence;
    const DocumentVerdict verdict = ParsePatchDocument(record, body.c_str(), [&examined](PlayerUpdate& entry) {
      // Answering that nothing matched keeps the reader going past this offer. The copies let the
      // checks run after it has finished.
      entry.patchMatched = false;
      examined.push_back(entry);
    });
    const std::string file = "/" + TreeFile(record->PatchXmlPath());
    // A rejection does not end the check: offers read before the fault are still examined below.
    if (!verdict.Accepted()) {
      Problem(file + ": rejected by the client for " + PlayerTypeElementName(record->type) + ": " + Reason(verdict));
    }
    for (const PlayerUpdate& entry : examined) {
      const std::string offer =
          file + ": the " + PlayerTypeElementName(record->type) + " offer for " + TreeFile(entry.patchUrl);
      report_.patches.push_back(
          {file, record->type, entry.serverVersion, "/" + TreeFile(entry.PatchUrl()), entry.hash32, entry.hash64});
      // A bad hash32 is a problem because every client has to match it, whatever its word size. A
      // bad hash64 shuts out 64-bit Windows alone, so it is only a warning.
      if (!FileDigest::IsDigestText(entry.hash32)) {
        Problem(offer + " never matches: \"hash32\" is not 64 lower-case hexadecimal characters");
      } else if (!FileDigest::IsDigestText(entry.hash64)) {
        // The 64-bit client digests both player files and takes the offer only when both
        // match, so it silently falls back to the full installer.
        const std::string what = entry.hash64.empty()
                                     ? " gives no \"hash64\""
                                     : " has a \"hash64\" that is not 64 lower-case hexadecimal characters";
        report_.warnings.push_back(
            offer + what +
            ": clients on 64-bit Windows, which must match both player files, get the full installer "
            "instead (give file64 or hash64 beside file32 or hash32 in the release description)");
      }
      CheckPackage(entry.PatchUrl(), "patch package named by " + file, entry.serverVersion);
    }
  }

  void CheckDirectory(bool beta, const PlayerVersion& installed, const std::string& who) {
    bool anyVariant = false;
    for (PlayerType type : kPlayerTypes) {
      auto record = std::make_unique<PlayerUpdate>(Record(type, installed, beta));
      // The key joins document and variant, as one version.xml holds several variants. A directory
      // met twice, for instance as the current generation and again in the folder walk, is judged
      // once. Setting anyVariant keeps the second visit from calling it empty.
      if (!checkedDirectories_.insert(TreeFile(record->VersionXmlPath()) + PlayerTypeElementName(type)).second) {
        anyVariant = true;
        continue;
      }
      int rejection = 0;
      if (!ReadVersion(record, rejection, false)) {
        // The variants are read from this same document, so one line stands for all of them and
        // the loop ends.
        if (rejection == -1) {
          Problem("/" + TreeFile(record->VersionXmlPath()) + ": missing (read by " + who + ")");
          return;
        }
        // A document the manifest refuses is one problem, reported against the manifest.
        if (rejection == kRefusedByManifest) anyVariant = true;
        continue;
      }
      anyVariant = true;
      const std::string name = PlayerTypeElementName(type);
      const std::string file = "/" + TreeFile(record->VersionXmlPath());
      if (!record->minVersion.IsZero() && PlayerVersion::Compare(record->serverVersion, record->minVersion) <= 0) {
        Problem(file + ": " + name + " " + Text(record->serverVersion) +
                " never triggers: it is not newer than minVer " + Text(record->minVersion));
      }
      // Applies only in the directory of the loud version itself, which is read by clients at
      // exactly that version. An offer no newer than that has nothing to give them.
      if (!installed.IsZero() &&
          PlayerVersion::Compare(installed, (beta ? current_.loudVerBeta : current_.loudVer)) == 0 &&
          PlayerVersion::Compare(record->serverVersion, installed) <= 0) {
        Problem(file + ": " + name + " " + Text(record->serverVersion) +
                " never triggers: it is not newer than the loud version " + Text(installed));
      }
      // No value means an offer to every machine. Zero is listed as staged too, and warned about
      // since the offer then reaches no machine.
      if (record->rollout) {
        report_.staged.push_back({file, type, record->serverVersion, *record->rollout});
        if (*record->rollout == 0) {
          report_.warnings.push_back(file + ": " + name + " " + Text(record->serverVersion) +
                                     " is paused: offered to no machine (rollout 0%)");
        }
      }
      CheckPackage(record->InstallerPath(), "installer named by " + file, record->serverVersion);
      CheckPatches(record);
    }
    if (!anyVariant) {
      Problem("/" + TreeFile(Record(PlayerType::Plugin, installed, beta).VersionXmlPath()) +
              ": offers no variant (read by " + who + ")");
    }
  }

  void CheckChannel(bool beta) {
    const int32_t major = beta ? current_.majorBeta : current_.major;
    const PlayerVersion& loud = beta ? current_.loudVerBeta : current_.loudVer;
    const std::string channel = ChannelName(beta);

    PlayerVersion generation;
    generation.major = static_cast<uint32_t>(major);
    if (PlayerVersion::Compare(generation, loud) == 0) generation.buildMinor = 1;
    CheckDirectory(beta, generation, "every " + channel + " client of generation " + std::to_string(major));

    // A generation one behind reads a directory of its own; without it those clients
    // get nothing.
    if (major >= 2 && options_.installed.empty()) {
      PlayerVersion previous;
      previous.major = static_cast<uint32_t>(major - 1);
      if (PlayerVersion::Compare(previous, loud) == 0) previous.buildMinor = 1;
      const PlayerUpdate record = Record(PlayerType::Plugin, previous, beta);
      // Only the presence of the document is asked here; its contents are left to the folder walk
      // below.
      if (!fs::is_regular_file(root_ / TreeFile(record.VersionXmlPath()))) {
        report_.warnings.push_back(channel + " clients of generation " + std::to_string(major - 1) +
                                   " (one behind) get nothing: they read /" + TreeFile(record.VersionXmlPath()) +
                                   ", which is missing (describe [" + (beta ? "beta" : "release") +
                                   ".previous.VARIANT] to update them)");
      }
    }

    if (!loud.IsZero()) {
      const PlayerUpdate record = Record(PlayerType::Plugin, loud, beta);
      // The directory a loud version should have, built from its text as the document gave it. If
      // the record names another one, clients at that version are sent elsewhere and the entry has
      // no effect.
      const std::wstring own = std::wstring(ServerPath::kPrefix) + loud.text + (beta ? ServerPath::kBetaSuffix : L"");
      if (record.BaseDir() != own) {
        Problem(std::string(beta ? "loudVerBeta " : "loudVer ") + Text(loud) +
                " never triggers: the client serves it from /" + TreeFile(record.BaseDir()));
      } else {
        CheckDirectory(beta, loud, channel + " clients at " + Text(loud));
      }
    }

    // Every other generation directory published for this channel.
    std::error_code code;
    const fs::path prefix = root_ / TreeFile(ServerPath::kPrefix);
    // When the folder cannot be opened, code is set and the iterator is already at its end, so the
    // loop does not run.
    for (const auto& entry : fs::directory_iterator(prefix, code)) {
      const std::string name = entry.path().filename().string();
      // Only plain numbers are generations, so names with dots, as loud versions have, drop out.
      // Nine digits at most keep stoul from throwing and the result within 32 bits: 999999999 is
      // below 4294967295.
      if (!entry.is_directory() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9)
        continue;
      // One generation folder can serve both channels, and the subfolder shows which of them is
      // published: "beta" for beta, "xml" for release.
      if (beta && !fs::is_directory(entry.path() / "beta")) continue;
      if (!beta && !fs::is_directory(entry.path() / "xml")) continue;
      PlayerVersion installed;
      installed.major = static_cast<uint32_t>(std::stoul(name));
      // A major of 0 alone makes the zero version, which stands for not installed.
      if (installed.major == 0) continue;
      if (PlayerVersion::Compare(installed, loud) == 0) installed.buildMinor = 1;
      const PlayerUpdate record = Record(PlayerType::Plugin, installed, beta);
      // The folder has to be the one that the record of its own generation asks for, otherwise no
      // client reads it and linting it would say nothing useful.
      if (TreeFile(record.BaseDir()) != TreeFile(ServerPath::kPrefix) + name + (beta ? "/beta" : "")) {
        Problem("/" + TreeFile(ServerPath::kPrefix) + name + (beta ? "/beta" : "") +
                ": never requested: the client serves generation " + name + " from /" + TreeFile(record.BaseDir()));
        continue;
      }
      CheckDirectory(beta, installed, channel + " clients of generation " + name);
    }
  }

  // Follows one client through a check: installed version, version document, assessment, rollout,
  // patch offers, package, and its place among the variants to update. Every way out leaves at
  // least one prediction. Only a client that gets its update enters updated_, where later calls
  // find it.
  void Predict(const InstalledClient& client) {
    const std::string name = PlayerTypeElementName(client.type);
    const std::string head = Head(client);
    if (client.version.IsZero()) {
      report_.predictions.push_back(head + "nothing: not installed");
      return;
    }
    if (client.type == PlayerType::ActiveX && options_.windows8) {
      report_.predictions.push_back(head + "nothing: ActiveX is not updated on Windows 8 and later");
      return;
    }
    // The policy's target goes into the record, so it can change both the directory that is read
    // and the assessment below.
    auto record =
        std::make_unique<PlayerUpdate>(Record(client.type, client.version, options_.beta, TargetOf(client.type)));
    int rejection = 0;
    if (!ReadVersion(record, rejection, true)) {
      // A document may leave out a variant that nobody has, but here a client has it installed, so
      // the gap is a problem and not just a prediction.
      if (rejection == VersionDocument::kLogNoVariantElement) {
        Problem("/" + TreeFile(record->VersionXmlPath()) + ": has no " + name + " element for installed " + name + " " +
                Text(client.version));
      }
      report_.predictions.push_back(head + "nothing: /" + TreeFile(record->VersionXmlPath()) +
                                    (rejection == -1 ? " is missing"
                                     : rejection == kRefusedByManifest
                                         ? " is refused: it " + RefusalOf(record->VersionXmlPath())
                                     : rejection == VersionDocument::kLogNoVariantElement ? " offers no " + name
                                                                                          : " is rejected"));
      return;
    }
    // The client's machine: its Windows generation and word size, as the options say.
    const PlatformFacts facts{options_.windows8 ? OsGeneration::kWindows8OrLater : OsGeneration::kVistaOr7,
                              !client.digest64.empty()};
    const PlayerUpdate::Assessment assessment = record->AssessFrom(client.version, machineGuid_, facts);
    // What a machine in the offer's rollout would do: the same record offered to every
    // machine decides whether it is an update or a rollback.
    PlayerUpdate everyMachine = *record;
    everyMachine.rollout.reset();
    // Asked of the copy because a machine held back has that as its standing, which would hide
    // that the offer is a rollback.
    const bool rollback =
        everyMachine.AssessFrom(client.version, machineGuid_, facts).standing == PlayerUpdate::Standing::Rollback;
    const bool update = assessment.Taken();
    // The service decides a staged rollout last, once the versions call for an update: a
    // machine held back would take the offer otherwise.
    const bool heldBack = assessment.standing == PlayerUpdate::Standing::HeldBack;
    // What remains here is settled by the versions or the policy target, whatever the rollout
    // says.
    if (!update && !heldBack) {
      const std::string prefix = record->target.prefix ? AsciiText(record->target.prefix->Text()) : "";
      if (assessment.standing == PlayerUpdate::Standing::HeldByTarget) {
        report_.predictions.push_back(head + "nothing: held by the target prefix " + prefix + " (offer " +
                                      Text(record->serverVersion) + ")");
      } else if (assessment.standing == PlayerUpdate::Standing::AboveTarget) {
        report_.predictions.push_back(
            head + "nothing: above the target prefix " + prefix +
            (record->target.rollback
                 ? ", and the offer " + Text(record->serverVersion) + " is no older version under it to roll back to"
                 : ", rollback off (offer " + Text(record->serverVersion) + ")"));
      } else if (assessment.standing == PlayerUpdate::Standing::TooOld) {
        report_.predictions.push_back(head + "nothing: older than minVer " + Text(record->minVersion) +
                                      " (server offers " + Text(record->serverVersion) + ")");
      } else {
        // Standings without wording of their own end here. The head gives the installed version,
        // so both can be compared.
        report_.predictions.push_back(head + "nothing: server offers " + Text(record->serverVersion));
      }
      return;
    }
    const uint32_t percent = record->rollout.value_or(Rollout::kAll);
    const std::string rolledOut =
        Text(record->serverVersion) + " is rolled out to " + std::to_string(percent) + "% of machines";
    std::string stage;      // before the outcome of a machine in the rollout
    bool bothWays = false;  // any machine: the held-back outcome follows
    // Paused (pluvo-publish pause, or a schedule before its first step): every machine,
    // whatever its number, waits.
    if (heldBack && percent == 0) {
      report_.predictions.push_back(head + "nothing: paused (rollout 0%): " + Text(record->serverVersion) +
                                    " is offered to no machine");
      return;
    }
    if (machineGuid_) {
      // AssessFrom has decided already; this second call supplies the machine's number for the
      // explanation. Number 40 at a rollout of 25 reads "machine number 40, not below 25%", while
      // number 24 is in.
      const Rollout::Verdict verdict =
          Rollout::Decide(machineGuid_, client.type, record->serverVersion, record->rollout);
      const std::string place = verdict.number ? "machine number " + std::to_string(*verdict.number) +
                                                     (verdict.inRollout ? ", below " : ", not below ") +
                                                     std::to_string(percent) + "%"
                                               : "no MachineGuid the service can use";
      if (!verdict.inRollout) {
        report_.predictions.push_back(head + "held back (" + place + "): nothing this check: " + rolledOut);
        return;
      }
      // A machine in the rollout without a number gets no stage text, as there is no place to
      // state.
      if (verdict.number) stage = "in the rollout (" + place + "): ";
    } else if (heldBack) {
      // With no machine given, a partial rollout has two answers. The rest of the function works
      // out the one for a machine inside it, and say adds the other.
      stage = "in the rollout (" + std::to_string(percent) + "% of machines): ";
      bothWays = true;
    }
    // Captures by reference and is defined once stage and bothWays are settled. Every later
    // outcome goes through it, so none can miss its held-back line.
    const auto say = [&](const std::string& outcome) {
      report_.predictions.push_back(head + stage + outcome);
      if (bothWays) {
        report_.predictions.push_back(head + "held back (" + std::to_string(Rollout::kAll - percent) +
                                      "% of machines): nothing this check: " + rolledOut);
      }
    };
    std::string body;
    std::string without64;  // an offer whose hash32 matches, but which gives 64-bit Windows nothing to match
    // A rollback installs the target's full installer: the service reads no patch offer.
    if (!rollback && ReadDocument(record->PatchXmlPath(), body)) {
      // As in facts above, a digest of the second player file is what marks the client as running
      // on 64-bit Windows.
      const bool wow64 = !client.digest64.empty();
      const InstallLog::ScopedSilence silence;
      // The reader's verdict is not used. The callback answers through patchMatched, and that
      // alone decides below between the patch and the full installer.
      ParsePatchDocument(record, body.c_str(), [&client, wow64, &without64](PlayerUpdate& entry) {
        const bool match32 = PatchDocument::DigestMatches(entry.hash32, client.digest32.c_str());
        entry.patchMatched = match32 && (!wow64 || PatchDocument::DigestMatches(entry.hash64, client.digest64.c_str()));
        // Remembers the first offer that failed for want of a usable hash64 only. If hash32
        // matches and hash64 is blank, 64-bit Windows gets the full installer, and the prediction
        // can say why.
        if (match32 && wow64 && without64.empty() && !FileDigest::IsDigestText(entry.hash64)) {
          without64 = "/" + TreeFile(entry.PatchUrl());
        }
      });
    }
    const std::wstring package = record->patchMatched ? record->PatchUrl() : record->InstallerPath();
    // If the channel checks have met this package, the verdict comes from checkedPackages_ without
    // a second problem line.
    const std::string refused =
        CheckPackage(package, "package for " + name + " " + Text(client.version), record->serverVersion);
    if (!refused.empty()) {
      // Returning here keeps the variant out of updated_, so the lines of later variants do not
      // wait for it.
      say("nothing: its " + std::string(record->patchMatched ? "patch /" : "full installer /") + TreeFile(package) +
          " " + refused + ", so each check ends without an update");
      return;
    }
    // The variants before this one in update order that a run updates first; one staged
    // for part of the machines goes first only on the machines in its rollout.
    std::string earlier, staged;
    size_t count = 0, stagedCount = 0;
    // Stops at the client's own variant, which is there already if another client of the same type
    // came before. With X and a staged Y ahead, the line ends "once X and Y are up to date (one
    // variant per run; sooner where Y is held back by its rollout)".
    for (const Update& variant : updated_) {
      if (variant.name == name) break;
      earlier += (count == 0 ? "" : " and ") + variant.name;
      ++count;
      if (variant.staged) staged += (stagedCount++ == 0 ? "" : " or ") + variant.name;
    }
    const bool known =
        std::any_of(updated_.begin(), updated_.end(), [&name](const Update& u) { return u.name == name; });
    // Several clients of one type make a single entry, and the first of them decides whether it
    // counts as staged.
    if (!known) updated_.push_back({name, bothWays});
    const std::string later =
        count == 0 ? ""
                   : ", once " + earlier + (count == 1 ? " is" : " are") + " up to date (one variant per run" +
                         (stagedCount == 0 ? "" : "; sooner where " + staged + " is held back by its rollout") + ")";
    // Left out when some other offer matched after all, since the client then gets a patch and has
    // nothing to be told.
    const std::string no64 = record->patchMatched || without64.empty()
                                 ? ""
                                 : " (the patch " + without64 +
                                       " matches the 32-bit player file, but its offer gives 64-bit "
                                       "Windows no valid \"hash64\" to match)";
    // The no64 remark has no place here: patch offers were not read for a rollback.
    if (rollback) {
      say("rollback by policy to " + Text(record->serverVersion) + ": full installer /" + TreeFile(package) +
          " (from " + Text(client.version) + ")" + later);
      return;
    }
    say((record->patchMatched ? "patch /" : "full installer /") + TreeFile(package) + " (to " +
        Text(record->serverVersion) + ")" + no64 + later);
  }

  fs::path root_;
  // Only a reference, so the caller's options must outlive the Linter.
  const LintOptions& options_;
  LintReport report_;
  CurrentMajor current_;
  struct Update {
    std::string name;
    bool staged = false;  // on the machines in its rollout only
  };
  std::vector<Update> updated_;              // the variants predicted to be updated, in update order
  std::optional<std::wstring> machineGuid_;  // options_.machineGuid; nothing: any machine
  // The lines Problem has recorded, for telling repeats.
  std::set<std::string> reported_;
  std::map<std::string, std::string> checkedPackages_;  // file to CheckPackage's verdict
  // Empty means that packages are checked for their framing only.
  std::vector<std::string> caPaths_;
  std::string refusal_;  // why the client refuses the manifest, and so the tree; empty when it does not
  // Points into report_.manifest.contents, and is null unless that manifest was accepted and the
  // tree's files could be listed.
  const TreeManifest::Contents* bound_ = nullptr;  // the accepted manifest
  // The version.xml file name followed directly by the variant's element name.
  std::set<std::string> checkedDirectories_;
};

}  // namespace

LintReport LintTree(const std::string& treeDir, const LintOptions& options) { return Linter(treeDir, options).Run(); }

}  // namespace Publish
