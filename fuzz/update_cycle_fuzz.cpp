// Runs whole update cycles over the host fakes with fuzzed settings, schedule state,
// installed players, launch results, transport faults, server documents and the tree's
// signed manifest, and checks each against a small model of the decision, step by step
// as the cycle takes it: the mode gate, the schedule, the manifest, the current-major
// document, the attempt limit, then a launch or nothing. What the cycle leaves behind
// (schedule values, attempts, the mode, the accepted serial) must be what its decision
// says, and the outcome it returns must name what it did and how each document stood
// against the manifest. The companion's explanation, run first on the same state, must
// change nothing and say the same.
//
// The input: a flag byte, the schedule's bytes, one byte per variant, then the bodies of
// "currentmajor.xml", "version.xml" and "patch.xml" and the manifest's part, split at
// 0xFF bytes. The manifest's part is empty (the tree publishes none) or a flag byte and
// a position (ManifestChoice). An optional fifth part gives one variant a Group Policy
// target (PolicyChoice); without it there is none. The settings are otherwise the
// defaults (no manifest required) and no serial was accepted before, so a tree without
// one is read as before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/player_keys.h"
#include "config/service_settings.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_cycle_actions.h"
#include "fakes/fake_digester.h"
#include "fakes/fake_http.h"
#include "fakes/fake_registry.h"
#include "log/install_log.h"
#include "security/sha256.h"
#include "security/tree_manifest.h"
#include "server/current_major.h"
#include "server/version_pin.h"
#include "tools/diag/explain.h"
#include "update/manifest_check.h"
#include "update/update_cycle.h"
#include "update/update_state.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr uint64_t kDay = 864000000000ull;
constexpr uint64_t kNow = 134000000000000000ull;  // 2025-08-18T14:13:20Z
constexpr int64_t kNowSeconds = 1755526400;
constexpr uint64_t kSerial = 1755000000;
const std::wstring kState = UpdateState::kKeyPath;
const std::wstring kSau = L"/pub/pluvoplayer/update/current/sau/";

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  // The rest, split at 0xFF bytes into at most count parts; zero bytes become blanks
  // (a zero ends a piece of a fetched body, which the model leaves aside).
  std::vector<std::string> Parts(size_t count) {
    std::vector<std::string> parts(1);
    for (; offset_ < size_; ++offset_) {
      const char c = static_cast<char>(data_[offset_]);
      if (data_[offset_] == 0xFF && parts.size() < count) {
        parts.emplace_back();
      } else {
        parts.back() += c == '\0' ? ' ' : c;
      }
    }
    parts.resize(count);
    return parts;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

const wchar_t* const kVersions[] = {nullptr,     L"11.1.0.0", L"11.2.202.233", L"12.0.0.1",
                                    L"10.3.1.1", L"x",        L"11.2.202.300"};

void Entry(void* entries, LogLevel level, const std::wstring& message) {
  static_cast<std::vector<std::pair<LogLevel, std::wstring>>*>(entries)->emplace_back(level, message);
}

// The registry values below the schedule key.
struct Schedule {
  std::optional<FakeRegistry::Value> lastCheck, frequency, attempts;
  static Schedule Of(const FakeRegistry& registry) {
    return {registry.Get(kState, L"LastUpdateCheck"), registry.Get(kState, L"CheckFrequency"),
            registry.Get(kState, L"UpdateAttempts")};
  }
};
bool Same(const std::optional<FakeRegistry::Value>& a, const std::optional<FakeRegistry::Value>& b) {
  return a.has_value() == b.has_value() && (!a || (a->type == b->type && a->bytes == b->bytes));
}

// What the tree publishes at TreeManifest::kPath, from the manifest's part of the input:
// its first byte's low two bits say how the documents stand (none published; every one
// listed as served; one document served with one byte changed, at the position the
// second byte picks; one left out of the list), the next two bits which document (the
// current-major, version or patch document, each at every path it is served at), 0x20
// that the message is not signed, 0x40 that it expired a day ago.
struct ManifestChoice {
  enum class Documents { NotPublished, AllListed, OneChanged, OneNotListed };
  Documents documents = Documents::NotPublished;
  int which = 0;  // 0 currentmajor.xml, 1 version.xml, 2 patch.xml
  bool notSigned = false;
  bool expired = false;
  size_t position = 0;

  static ManifestChoice Of(const std::string& part) {
    ManifestChoice choice;
    if (part.empty()) return choice;
    const uint8_t flags = static_cast<uint8_t>(part[0]);
    choice.documents = static_cast<Documents>(flags % 4);
    choice.which = (flags >> 2) % 4 % 3;
    choice.notSigned = (flags & 0x20) != 0;
    choice.expired = (flags & 0x40) != 0;
    choice.position = part.size() > 1 ? static_cast<uint8_t>(part[1]) : 0;
    return choice;
  }
  bool Published() const { return documents != Documents::NotPublished; }
  // Whether the cycle accepts it (when the transport lets it arrive whole).
  bool Valid() const { return Published() && !notSigned && !expired; }
};

// A Group Policy target for one variant, from the policy part's first byte: the low two
// bits pick the variant (0: none), 0x04 switches rollback on, the next three bits pick
// the prefix.
struct PolicyChoice {
  std::optional<PlayerType> type;
  VersionTarget target;

  static PolicyChoice Of(const std::string& part) {
    static const wchar_t* const kPrefixes[] = {L"11", L"11.2", L"11.1", L"10", L"12", L"11.2.202.233", L"9", L"13"};
    PolicyChoice choice;
    if (part.empty() || static_cast<uint8_t>(part[0]) % 4 == 0) return choice;
    const uint8_t flags = static_cast<uint8_t>(part[0]);
    choice.type = kPlayerTypes[flags % 4 - 1];
    choice.target.rollback = (flags & 0x04) != 0;
    choice.target.prefix = VersionPrefix::Parse(kPrefixes[(flags >> 3) % 8]);
    return choice;
  }
};

// body with one byte changed (or, empty, one byte added): the same size but another
// digest, or another size.
std::string ChangedBody(std::string body, size_t position) {
  if (body.empty()) return "x";
  char& c = body[position % body.size()];
  c = c == 'x' ? 'y' : 'x';
  return body;
}

// The fake actions' check of a signed manifest, for the explanation.
bool VerifyAsTheFakeActions(const std::string& message, std::string& content, uint32_t& error) {
  return FakeCycleActions(nullptr, nullptr, nullptr, nullptr).VerifyManifest(message, content, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t flags = in.Byte();
  ServiceSettings settings;
  settings.silentAutoUpdateEnabled = (flags & 0x01) == 0;
  settings.autoUpdateDisabled = (flags & 0x02) != 0;
  const bool launchSucceeds = (flags & 0x04) == 0;
  const bool reachesInstaller = (flags & 0x08) == 0;
  const uint8_t fault = (flags >> 4) % 4;  // none, no response, no body, none
  // The MachineGuid: none, one of two in the 64-bit view, or one only in the 32-bit view
  // (which is not the machine's).
  const uint8_t guidChoice = flags >> 6;

  FakeRegistry registry;
  FakeClock clock(kNow);
  FakeDigester digests;
  digests.Put(L"C:\\player.dll", std::string(64, 'd'));
  const wchar_t* const guids[] = {L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491", L"3f2504e0-4f89-11d3-9a0c-0305e82c3301"};
  const std::wstring cryptography = L"SOFTWARE\\Microsoft\\Cryptography";
  if (guidChoice == 1 || guidChoice == 2)
    registry.SetString(cryptography, L"MachineGuid", guids[guidChoice - 1], RegistryView::Bits64);
  if (guidChoice == 3) registry.SetString(cryptography, L"MachineGuid", guids[0], RegistryView::Bits32);
  const uint8_t last = in.Byte();
  if (last % 4 == 1) registry.SetQword(kState, L"LastUpdateCheck", kNow - (last / 4) * kDay / 4);
  if (last % 4 == 2) registry.SetQword(kState, L"LastUpdateCheck", kNow + (last / 4) * kDay);
  if (last % 4 == 3) registry.Set(kState, L"LastUpdateCheck", RegistryType::kQword, std::string(3, 'x'));
  const uint8_t frequency = in.Byte();
  if (frequency % 2) registry.SetDword(kState, L"CheckFrequency", frequency / 2 == 127 ? 0xFFFFFFFFu : frequency / 16);
  const uint8_t attempts = in.Byte();
  if (attempts % 2) registry.SetDword(kState, L"UpdateAttempts", attempts / 2 % 10);
  for (PlayerType type : {PlayerType::ActiveX, PlayerType::Plugin, PlayerType::Pepper}) {
    const wchar_t* version = kVersions[in.Byte() % (sizeof kVersions / sizeof kVersions[0])];
    if (!version) continue;
    registry.SetString(test::InstalledKeyOf(type), L"Version", version);
    registry.SetString(test::InstalledKeyOf(type), L"PlayerPath", L"C:\\player.dll");
  }

  FakeHttp server;
  const std::vector<std::string> bodies = in.Parts(5);
  const ManifestChoice manifestChoice = ManifestChoice::Of(bodies[3]);
  const PolicyChoice policy = PolicyChoice::Of(bodies[4]);
  if (policy.type) settings.policyTargets[PlayerIndex(*policy.type)] = policy.target;
  using Documents = ManifestChoice::Documents;
  // Every document the server serves, by path, with the body it serves and whether it is
  // the one the manifest's choice picked.
  struct Served {
    std::string body;
    bool picked;
  };
  std::map<std::wstring, Served> served;
  served[kSau + L"currentmajor.xml"] = {bodies[0], manifestChoice.which == 0};
  for (int major = 9; major <= 13; ++major) {
    served[kSau + std::to_wstring(major) + L"/xml/version.xml"] = {bodies[1], manifestChoice.which == 1};
    served[kSau + std::to_wstring(major) + L"/xml/patch.xml"] = {bodies[2], manifestChoice.which == 2};
  }
  TreeManifest::Contents manifest;
  manifest.serial = kSerial;
  manifest.expires = manifestChoice.expired ? kNowSeconds - 86400 : kNowSeconds + 7 * 86400;
  for (const auto& [path, document] : served) {
    const bool picked = document.picked && manifestChoice.Published();
    if (picked && manifestChoice.documents == Documents::OneNotListed) continue;
    manifest.files[SignedManifest::PathText(path)] = {document.body.size(), Sha256::Of(document.body)};
  }
  // What each path answers with; a path served with its body changed is no longer the
  // body the manifest lists.
  for (auto& [path, document] : served) {
    if (document.picked && manifestChoice.documents == Documents::OneChanged)
      document.body = ChangedBody(document.body, manifestChoice.position);
    server.Put(path, document.body);
  }
  if (manifestChoice.Published()) {
    const std::string text = TreeManifest::Format(manifest);
    server.Put(TreeManifest::kPath, manifestChoice.notSigned ? text : FakeCycleActions::Signed(text));
  }
  if (fault == 1) server.Fail(FakeHttp::Step::Send, FakeHttp::kCannotConnect);
  if (fault == 2) server.Fail(FakeHttp::Step::QueryDataAvailable, 12002);

  // The model's inputs, read before anything runs.
  const Schedule before = Schedule::Of(registry);
  const bool silent = SilentUpdatingOn(settings);
  const bool due = UpdateState::IsCheckDue(registry, clock);
  // The manifest arrives whole unless the transport fails; a 404 has no body to read.
  const bool manifestArrives = fault == 0 || fault == 3;
  const bool manifestAccepted = manifestArrives && manifestChoice.Valid();
  // The binding the accepted manifest gives a document request for path.
  auto bindingOf = [&](const std::wstring& path) {
    const TreeManifest::Entry* entry = TreeManifest::Find(manifest, SignedManifest::PathText(path));
    if (!entry) return UpdateCycle::Binding::NotListed;
    const std::string& body = served.at(path).body;
    return body.size() == entry->size && Sha256::Of(body) == entry->sha256 ? UpdateCycle::Binding::Matched
                                                                           : UpdateCycle::Binding::Mismatch;
  };
  const bool pickedRefused = manifestAccepted && (manifestChoice.documents == Documents::OneChanged ||
                                                  manifestChoice.documents == Documents::OneNotListed);
  bool currentMajorAccepted = false;
  if (fault != 1) {
    PlayerRecords records;
    std::optional<int32_t> frequency;
    const InstallLog::ScopedObserver quiet(nullptr, nullptr, false);
    currentMajorAccepted = ParseCurrentMajorDocument(fault == 2 ? "" : bodies[0].c_str(), records, frequency,
                                                     CurrentMajorDocument::InstalledRecords(registry))
                               .Accepted();
  }
  uint32_t attemptsBefore = 0;
  const bool attemptsKnown = UpdateState::ReadUpdateAttempts(attemptsBefore, registry);
  const int writesBefore = registry.Calls(FakeRegistry::Call::SetValue) +
                           registry.Calls(FakeRegistry::Call::CreateKey) +
                           registry.Calls(FakeRegistry::Call::DeleteValue);

  // The explanation first: it must change nothing.
  const Explain::Explanation explanation = Explain::Run(settings, Environment{server, registry, clock, digests},
                                                        PlatformFacts{}, false, &VerifyAsTheFakeActions);
  Check(registry.Calls(FakeRegistry::Call::SetValue) + registry.Calls(FakeRegistry::Call::CreateKey) +
            registry.Calls(FakeRegistry::Call::DeleteValue) ==
        writesBefore);
  Check(registry.OpenKeys() == 0);
  const size_t explainRequests = server.Requests().size();
  Check(explanation.documents.size() == explainRequests);

  // The cycle itself.
  std::vector<PlayerType> launched;
  std::vector<int> modes;
  const FakeCycleActions actions(
      [&](const PlayerUpdate& record, const InstallerLaunch::LaunchControl& control) {
        launched.push_back(record.type);
        // The package is held against the accepted manifest, and only then.
        Check((control.manifest != nullptr) == manifestAccepted);
        if (control.manifest) Check(control.manifest->serial == kSerial);
        // Only a variant with a rollback target is handed one, and only its own.
        if (control.rollbackTarget) {
          Check(policy.type == record.type && policy.target.rollback);
          Check(*control.rollbackTarget == *policy.target.prefix);
        }
        if (reachesInstaller) control.installerStarting();
        return launchSucceeds && reachesInstaller;
      },
      [&](int mode) {
        modes.push_back(mode);
        return true;
      },
      [] { return 5u; }, nullptr);
  const UpdateCycle::Platform platform{{server, registry, clock, digests}, actions};
  std::vector<std::pair<LogLevel, std::wstring>> entries;
  UpdateCycle::Outcome outcome;
  {
    const InstallLog::ScopedObserver capture(&Entry, &entries, true);
    outcome = UpdateCycle::Run(settings, platform);
  }
  const Schedule after = Schedule::Of(registry);
  Check(registry.OpenKeys() == 0);
  using D = UpdateCycle::Decision;

  // The model, step by step.
  if (!silent) {
    Check(outcome.decision == D::ModeNotSilent);
    Check(!outcome.checkDue);
  } else if (!due) {
    Check(outcome.decision == D::NotDue);
    Check(outcome.checkDue == false);
  } else if (fault == 1 || (manifestChoice.Published() && !manifestAccepted)) {
    // No response to the signed manifest, the first request, or one that is refused:
    // nothing else is asked.
    using V = UpdateCycle::ManifestVerdict;
    Check(outcome.decision == D::ManifestRefused);
    Check(outcome.manifest.verdict == (!manifestArrives           ? V::Unavailable
                                       : manifestChoice.notSigned ? V::BadSignature
                                                                  : V::Expired));
    Check(outcome.documents.size() == 1);
  } else if (!currentMajorAccepted || (pickedRefused && manifestChoice.which == 0)) {
    Check(outcome.decision == D::CurrentMajorFailed);
    Check(outcome.documents.size() == 2);  // the manifest, then currentmajor.xml
  } else if (attemptsKnown && attemptsBefore >= UpdateCycle::kAttemptLimit) {
    Check(outcome.decision == D::AttemptLimit);
  } else if (launched.empty()) {
    Check(outcome.decision == D::NothingToUpdate);
  } else {
    Check(outcome.decision == (launchSucceeds && reachesInstaller ? D::InstallerStarted : D::InstallerFailed));
  }
  if (silent) Check(outcome.checkDue == due);

  // The manifest: accepted when published and valid, absent when not published, and
  // the accepted serial stored; the documents bound to it as it lists them.
  using V = UpdateCycle::ManifestVerdict;
  if (!silent || !due) {
    Check(outcome.manifest.verdict == V::NotAsked);
  } else if (manifestAccepted) {
    Check(outcome.manifest.verdict == V::Accepted);
    Check(outcome.manifest.serial == kSerial);
  } else if (!manifestChoice.Published() && fault != 1) {
    Check(outcome.manifest.verdict == V::Absent);
  }
  Check(registry.Number(kState, L"ManifestSerial") ==
        (outcome.manifest.verdict == V::Accepted ? std::optional<uint64_t>(kSerial) : std::nullopt));
  for (size_t i = 0; i < outcome.documents.size(); ++i) {
    const UpdateCycle::DocumentRequest& d = outcome.documents[i];
    const bool bound = i > 0 && outcome.manifest.verdict == V::Accepted;
    Check(d.binding == (bound ? bindingOf(d.path) : UpdateCycle::Binding::Unchecked));
  }
  // A refused version document leaves nothing to compare with; a refused patch
  // document matches no installed files.
  if (pickedRefused && manifestChoice.which == 1) Check(launched.empty());
  if (pickedRefused && manifestChoice.which == 2 && outcome.launched) Check(!outcome.launched->patch);

  // What each decision leaves behind.
  const bool checked = outcome.decision != D::ModeNotSilent && outcome.decision != D::NotDue;
  const bool started = outcome.decision == D::InstallerStarted;
  const bool launchedOne = started || outcome.decision == D::InstallerFailed;
  Check(launched.size() == (launchedOne ? 1u : 0u));
  Check(outcome.launched.has_value() == launchedOne);
  if (launchedOne) {
    Check(outcome.launched->type == launched[0]);
    Check(registry.Get(test::InstalledKeyOf(launched[0]), L"Version").has_value());
    Check(outcome.launched->error == (started ? 0u : 5u));
  }
  Check(modes == (outcome.decision == D::AttemptLimit ? std::vector<int>{1} : std::vector<int>{}));
  Check(outcome.modeWritten == (outcome.decision == D::AttemptLimit ? std::optional<int>(1) : std::nullopt));
  if (!checked || started) {
    Check(Same(after.lastCheck, before.lastCheck));
    Check(Same(after.frequency, before.frequency));
  } else {
    Check(registry.Number(kState, L"LastUpdateCheck") == kNow);
    Check(after.frequency.has_value());
    if (outcome.decision == D::CurrentMajorFailed || outcome.decision == D::ManifestRefused)
      Check(registry.Number(kState, L"CheckFrequency") == 1u);
  }
  const bool counted = launchedOne && reachesInstaller;
  if (counted) {
    Check(registry.Number(kState, L"UpdateAttempts") == (attemptsKnown ? attemptsBefore : 0u) + 1);
  } else {
    Check(Same(after.attempts, before.attempts));
  }
  // Every exchange is in the outcome, in order.
  const std::vector<FakeHttp::Request>& requests = server.Requests();
  Check(outcome.documents.size() == requests.size() - explainRequests);
  for (size_t i = 0; i < outcome.documents.size(); ++i) {
    const UpdateCycle::DocumentRequest& d = outcome.documents[i];
    // A path the accepted manifest does not list is refused before its request is
    // opened: the server never sees it, and the outcome still names it.
    const bool refusedUnopened = d.binding == UpdateCycle::Binding::NotListed;
    if (!refusedUnopened) Check(d.path == requests[explainRequests + i].path);
    Check(requests[explainRequests + i].path.empty() == refusedUnopened);
    Check(d.responded == (fault != 1 && !refusedUnopened));
    // A manifest the tree does not publish: its 404 has no body to read.
    const bool bodyRead = i > 0 || manifestChoice.Published();
    Check(d.error == (fault == 1 ? FakeHttp::kCannotConnect : fault == 2 && bodyRead ? 12002u : 0u));
  }
  Check(!entries.empty() && entries.front().second == L"1608" && entries.back().second == L"1612");

  // Each variant's standing: the launched one was out of date, one not installed was
  // never compared, and one held back is so with its offer's percentage.
  for (PlayerType type : kPlayerTypes) {
    const UpdateCycle::VariantStanding& s = outcome.variants[PlayerIndex(type)];
    const bool targeted = policy.type == type;
    const bool rollback = s.standing == UpdateCycle::Standing::Rollback;
    if (outcome.launched && outcome.launched->type == type) {
      Check(s.standing == UpdateCycle::Standing::OutOfDate || rollback);
      Check(outcome.launched->rollback == rollback);
      // A rollback installs the full installer of an offer older than what is installed.
      if (rollback) Check(!outcome.launched->patch);
    }
    // The target's standings come only from a target, a rollback only with its switch.
    if (s.standing == UpdateCycle::Standing::HeldByTarget || s.standing == UpdateCycle::Standing::AboveTarget)
      Check(targeted);
    if (rollback) Check(targeted && policy.target.rollback);
    Check(s.target == (targeted && s.standing != UpdateCycle::Standing::NotChecked ? policy.target.prefix->Text()
                                                                                   : std::wstring()));
    // A variant with a target takes only an offer under its prefix, read from the
    // directory of the prefix's generation.
    if (targeted && outcome.launched && outcome.launched->type == type) {
      for (const UpdateCycle::Offer& offer : outcome.offers)
        if (offer.type == type) Check(Matches(*policy.target.prefix, offer.serverVersion));
      const std::wstring directory = kSau + GenerationDirectory(*policy.target.prefix);
      const std::wstring& path = outcome.launched->packagePath;
      Check(path.rfind(directory, 0) == 0 && (path[directory.size()] == L'/' || path[directory.size()] == L'.'));
    }
    if (!registry.Get(test::InstalledKeyOf(type), L"Version"))
      Check(s.standing == UpdateCycle::Standing::NotInstalled || s.standing == UpdateCycle::Standing::NotChecked);
    if (s.standing != UpdateCycle::Standing::HeldBack) Check(!s.number && s.percent == 0);
  }
  if (outcome.decision != D::NothingToUpdate && outcome.decision != D::InstallerStarted &&
      outcome.decision != D::InstallerFailed && outcome.decision != D::AttemptLimit) {
    for (const UpdateCycle::VariantStanding& s : outcome.variants)
      Check(s.standing == UpdateCycle::Standing::NotChecked);
  }

  // The explanation said the same: the outcome of the real cycle's outcome (its launch
  // always succeeds), the documents, the launch and, when the real launch succeeded too,
  // every entry.
  Check(explanation.outcome == Explain::OutcomeOf(outcome));
  if (explanation.outcome == Explain::Outcome::DocumentUnavailable) {
    // Nothing to update because a document failed or was refused: one of them says so.
    Check(outcome.decision == D::NothingToUpdate);
    bool unusable = false;
    for (const UpdateCycle::DocumentRequest& d : explanation.documents)
      unusable |= !d.path.empty() && std::wstring(Explain::ResultOf(explanation, d, nullptr).result) != L"fetched";
    Check(unusable);
    bool fetchedCleanly = true;
    for (const DocumentReading& r : explanation.readings) fetchedCleanly &= r.verdict.Accepted();
    for (const UpdateCycle::DocumentRequest& d : explanation.documents) {
      const bool refusedByManifest =
          d.binding == UpdateCycle::Binding::NotListed || d.binding == UpdateCycle::Binding::Mismatch;
      fetchedCleanly &= d.responded && d.error == 0 && !refusedByManifest;
    }
    Check(!fetchedCleanly);
  }
  Check(explanation.checkDue == outcome.checkDue);
  Check(explanation.manifest.verdict == outcome.manifest.verdict);
  Check(explanation.documents.size() == outcome.documents.size());
  for (size_t i = 0; i < outcome.documents.size(); ++i) {
    Check(explanation.documents[i].path == outcome.documents[i].path);
    Check(explanation.documents[i].binding == outcome.documents[i].binding);
  }
  Check(explanation.launch.has_value() == outcome.launched.has_value());
  if (explanation.launch) {
    Check(explanation.launch->type == outcome.launched->type);
    Check(explanation.launch->patch == outcome.launched->patch);
    Check(explanation.launch->requestPath == outcome.launched->packagePath);
  }
  Check(explanation.modeSwitchedTo == outcome.modeWritten);
  if (outcome.decision != D::InstallerFailed) Check(explanation.entries == entries);

  // Each time the cycle held the machine back, it was from an offer the explanation
  // lists as held back, with the same number and percentage.
  for (const Explain::RolloutStanding& r : explanation.rollouts) {
    Check(r.percent < 100);
    Check(r.number.has_value() == (guidChoice == 1 || guidChoice == 2));
    Check(r.inRollout == (r.number && *r.number < r.percent));
  }
  for (PlayerType type : kPlayerTypes) {
    const UpdateCycle::VariantStanding& s = outcome.variants[PlayerIndex(type)];
    if (s.standing != UpdateCycle::Standing::HeldBack) continue;
    bool listed = false;
    for (const Explain::RolloutStanding& r : explanation.rollouts)
      listed |= r.type == type && !r.inRollout && r.number == s.number && r.percent == s.percent;
    Check(listed);
  }
  return 0;
}
