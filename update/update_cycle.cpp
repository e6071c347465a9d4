#include "update/update_cycle.h"

#include <utility>

#include "config/auto_update_mode.h"
#include "log/install_log.h"
#include "server/http_fetcher.h"
#include "server/server_documents.h"
#include "server/version_document.h"
#include "update/manifest_check.h"
#include "update/update_state.h"

namespace UpdateCycle {
namespace {

// Passes every call on and notes in the outcome how far each exchange got.
class RecordingExchange : public HttpExchange {
 public:
  RecordingExchange(std::unique_ptr<HttpExchange> inner, std::vector<DocumentRequest>& documents)
      : inner_(std::move(inner)), documents_(documents), index_(documents.size()) {
    documents_.emplace_back();
  }
  bool OpenSession(const std::wstring& userAgent) override { return Note(inner_->OpenSession(userAgent)); }
  bool Connect(const std::wstring& host, uint16_t port) override {
    Entry().host = host;
    return Note(inner_->Connect(host, port));
  }
  bool OpenRequest(const std::wstring& path, bool secure, const TransferLimits& limits) override {
    Entry().path = path;
    Entry().secure = secure;
    return Note(inner_->OpenRequest(path, secure, limits));
  }
  bool Send() override { return Note(inner_->Send()); }
  bool ReceiveResponse() override {
    const bool received = Note(inner_->ReceiveResponse());
    Entry().responded = received;
    return received;
  }
  bool QueryStatus(uint32_t& status) override { return Note(inner_->QueryStatus(status)); }
  bool QueryDataAvailable(uint32_t& available) override { return Note(inner_->QueryDataAvailable(available)); }
  bool ReadData(char* buffer, uint32_t capacity, uint32_t& read) override {
    const bool ok = Note(inner_->ReadData(buffer, capacity, read));
    if (ok) Entry().bodyBytes += read;
    return ok;
  }
  void Close() override { inner_->Close(); }
  uint32_t LastError() const override { return inner_->LastError(); }

 private:
  // The vector may grow while this exchange lives: the entry is found by its index.
  DocumentRequest& Entry() { return documents_[index_]; }
  bool Note(bool ok) {
    // The first error stays: if one step fails with 5 and a later one with 6, the entry keeps 5.
    // LastError is asked straight after the failing call, before anything else can replace it.
    if (!ok && Entry().error == 0) Entry().error = inner_->LastError();
    return ok;
  }

  std::unique_ptr<HttpExchange> inner_;
  std::vector<DocumentRequest>& documents_;
  size_t index_;
};

// Creating an exchange adds its entry at once, even if it is never opened, which gives the list
// its order. NewExchange is const but still grows the vector, through the reference. Both
// references must outlive this object.
class RecordingHttp : public HttpPort {
 public:
  RecordingHttp(const HttpPort& inner, std::vector<DocumentRequest>& documents)
      : inner_(inner), documents_(documents) {}
  std::unique_ptr<HttpExchange> NewExchange() const override {
    return std::make_unique<RecordingExchange>(inner_.NewExchange(), documents_);
  }

 private:
  const HttpPort& inner_;
  std::vector<DocumentRequest>& documents_;
};

struct Records {
  PlayerRecords players;
  std::optional<int32_t> checkFrequency;
  std::vector<DocumentReading> versionReadings;  // one per installed variant

  // The first variant, in update order, that is to be updated now, with its assessment
  // (nullptr when none is). Each record logs its own entries each time it is asked.
  const PlayerUpdate* FirstOutOfDate(const RegistryPort& registry, const PlatformFacts& facts,
                                     PlayerUpdate::Assessment& assessment) const {
    for (const std::unique_ptr<PlayerUpdate>& record : players) {
      if (!record) continue;
      assessment = record->AssessAndLog(registry, facts);
      if (assessment.Taken()) return record.get();
    }
    return nullptr;
  }
};

// The schedule moves on: checked now, at the server's frequency (1 without one).
// A value that cannot be written leaves the one stored before: the schedule then runs on
// from it, as it would have without this check.
void StoreSchedule(const Records& records, const Platform& platform) {
  static_cast<void>(UpdateState::StoreLastUpdateCheck(false, platform.registry, platform.clock));
  if (records.checkFrequency) {
    static_cast<void>(
        UpdateState::StoreCheckFrequency(static_cast<uint32_t>(*records.checkFrequency), platform.registry));
  } else {
    static_cast<void>(UpdateState::StoreCheckFrequency(std::nullopt, platform.registry));
  }
}

// A due check, with the decision noted in outcome. Returns false when an installer was
// started, so the schedule is left for the next start to check again. The tree's signed
// manifest comes first; once it is accepted, every document and the package are held
// against it.
bool Check(Records& records, const ServiceSettings& settings, const Platform& platform, Outcome& outcome) {
  const RecordingHttp recording(platform.http, outcome.documents);
  TreeManifest::Contents manifest;
  outcome.manifest = SignedManifest::Check(settings, platform, recording, manifest);
  if (SignedManifest::Refuses(outcome.manifest.verdict)) {
    outcome.decision = Decision::ManifestRefused;
    return true;
  }
  const bool bound = outcome.manifest.verdict == ManifestVerdict::Accepted;
  const SignedManifest::BoundHttp boundHttp(recording, manifest, outcome.documents);
  const HttpPort& http = bound ? static_cast<const HttpPort&>(boundHttp) : recording;
  const DocumentVerdict currentMajor = HttpFetcher::GetCurrentMajor(
      records.players, records.checkFrequency, settings.documentHost, http, HttpFetcher::HeapFetchMemory(),
      CurrentMajorDocument::InstalledRecords(platform.registry, settings.policyTargets));
  if (currentMajor.kind != DocumentVerdict::Kind::NotRead)
    outcome.readings.push_back({ServerPath::kCurrentMajorDocument, std::nullopt, currentMajor});
  if (!currentMajor.Accepted()) {
    InstallLog::Code(LogLevel::Info, kLogCurrentMajorFailed);
    outcome.decision = Decision::CurrentMajorFailed;
    return true;
  }
  // Every patch offer of the cycle compares with the same installed files.
  const OncePerFileDigester digests(platform.digests);
  records.versionReadings =
      LoadVersionDocuments(records.players, records.checkFrequency, settings.documentHost, http, platform.registry);
  outcome.readings.insert(outcome.readings.end(), records.versionReadings.begin(), records.versionReadings.end());
  PlayerUpdate::Assessment assessment;
  if (records.FirstOutOfDate(platform.registry, platform.facts, assessment)) {
    const std::vector<DocumentReading> patches =
        LoadPatchDocuments(records.players, settings.documentHost, http, platform.registry, digests, platform.facts);
    outcome.readings.insert(outcome.readings.end(), patches.begin(), patches.end());
  }

  uint32_t attempts = 0;
  if (UpdateState::ReadUpdateAttempts(attempts, platform.registry) && attempts >= kAttemptLimit) {
    InstallLog::Code(LogLevel::Error, kLogAttemptLimitReached);
    const int mode = static_cast<int>(AutoUpdateMode::Notify);
    outcome.decision = Decision::AttemptLimit;
    // Only a mode that reached pps.cfg is reported as written; the next due check tries again.
    if (platform.actions.SetAutoUpdateMode(mode)) outcome.modeWritten = mode;
    return true;
  }

  const PlayerUpdate* record = records.FirstOutOfDate(platform.registry, platform.facts, assessment);
  if (!record) {
    outcome.decision = Decision::NothingToUpdate;
    return true;
  }
  const bool rollback = assessment.standing == PlayerUpdate::Standing::Rollback;
  outcome.launched = Launched{record->type,
                              record->patchMatched,
                              InstallerLaunch::RequestPath(*record),
                              record->serverVersion.text,
                              0,
                              false,
                              assessment.installed.Dotted(),
                              rollback};
  InstallerLaunch::LaunchControl control;
  control.installerHost = settings.installerHost;
  if (rollback) control.rollbackTarget = record->target.prefix;
  control.installerStarting = [&platform, &outcome] {
    outcome.launched->installerStarting = true;
    // An attempt that cannot be counted still starts: the count is the limit's, not a gate.
    static_cast<void>(UpdateState::CountAttempt(platform.registry));
  };
  if (bound) control.manifest = &manifest;
  const VariantCodes codes = CodesOf(record->type);
  if (platform.actions.LaunchInstaller(*record, control)) {
    InstallLog::Code(LogLevel::Info, codes.started);
    outcome.decision = Decision::InstallerStarted;
    return false;
  }
  const uint32_t error = platform.actions.LastError();
  InstallLog::CodeAndError(LogLevel::Error, codes.failed, error);
  outcome.decision = Decision::InstallerFailed;
  outcome.launched->error = error;
  return true;
}

// The version document's reading of type, nullptr when none was read (the variant is
// not installed).
const DocumentReading* VersionReadingOf(const Records& records, PlayerType type) {
  for (const DocumentReading& reading : records.versionReadings)
    if (reading.variant == type) return &reading;
  return nullptr;
}

// What the check made of each variant, for the outcome: its standing, the offers
// accepted (and the rollouts that held this machine back from one), and the installed
// variants whose version document could not be used.
void NoteOffers(const Records& records, const RegistryPort& registry, const PlatformFacts& facts, Outcome& outcome) {
  for (const std::unique_ptr<PlayerUpdate>& slot : records.players) {
    if (!slot) continue;
    const PlayerUpdate& record = *slot;
    VariantStanding& standing = outcome.variants[PlayerIndex(record.type)];
    if (record.target.prefix) standing.target = record.target.prefix->Text();
    const DocumentReading* reading = VersionReadingOf(records, record.type);
    if (!reading) {
      standing.standing = Standing::NotInstalled;
      continue;
    }
    if (reading->verdict.kind == DocumentVerdict::Kind::Rejected)
      outcome.uncompared.push_back({record.type, reading->path, reading->verdict.code});
    if (!reading->verdict.Accepted()) {
      standing.standing =
          reading->verdict.kind == DocumentVerdict::Kind::NoOffer ? Standing::UpToDate : Standing::Uncompared;
      continue;
    }
    if (record.serverVersion.IsZero()) {
      standing.standing = Standing::UpToDate;
      continue;
    }
    Offer offer{record.type, record.serverVersion, record.rollout, false, std::nullopt};
    const PlayerUpdate::Assessment assessment = record.Assess(registry, facts);
    offer.heldBack = assessment.standing == PlayerUpdate::Standing::HeldBack;
    if (offer.heldBack) offer.number = assessment.rollout.number;
    outcome.offers.push_back(offer);
    switch (assessment.standing) {
      case PlayerUpdate::Standing::NoNewerOffer:
        standing.standing = Standing::UpToDate;
        break;
      case PlayerUpdate::Standing::TooOld:
        standing.standing = Standing::TooOld;
        break;
      case PlayerUpdate::Standing::Needed:
        standing.standing = Standing::OutOfDate;
        break;
      case PlayerUpdate::Standing::HeldByTarget:
        standing.standing = Standing::HeldByTarget;
        break;
      case PlayerUpdate::Standing::AboveTarget:
        standing.standing = Standing::AboveTarget;
        break;
      case PlayerUpdate::Standing::Rollback:
        standing.standing = Standing::Rollback;
        break;
      case PlayerUpdate::Standing::HeldBack:
        standing.standing = Standing::HeldBack;
        standing.number = assessment.rollout.number;
        standing.percent = record.rollout.value_or(Rollout::kAll);
        break;
    }
  }
}

}  // namespace

VariantCodes CodesOf(PlayerType type) {
  switch (type) {
    case PlayerType::ActiveX:
      return {1609, 1234};
    case PlayerType::Plugin:
      return {1610, 1300};
    case PlayerType::Pepper:
      return {1621, 1306};
  }
  return {1621, 1306};
}

const wchar_t* DecisionName(Decision decision) {
  switch (decision) {
    case Decision::ModeNotSilent:
      return L"mode-not-silent";
    case Decision::NotDue:
      return L"not-due";
    case Decision::ManifestRefused:
      return L"manifest-refused";
    case Decision::CurrentMajorFailed:
      return L"current-major-failed";
    case Decision::NothingToUpdate:
      return L"nothing-to-update";
    case Decision::AttemptLimit:
      return L"attempt-limit";
    case Decision::InstallerStarted:
      return L"installer-started";
    case Decision::InstallerFailed:
      return L"installer-failed";
  }
  return L"";
}

const wchar_t* StandingName(Standing standing) {
  switch (standing) {
    case Standing::NotChecked:
      return L"not-checked";
    case Standing::NotInstalled:
      return L"not-installed";
    case Standing::Uncompared:
      return L"uncompared";
    case Standing::UpToDate:
      return L"up-to-date";
    case Standing::OutOfDate:
      return L"out-of-date";
    case Standing::HeldBack:
      return L"held-back";
    case Standing::TooOld:
      return L"too-old";
    case Standing::HeldByTarget:
      return L"held-by-target";
    case Standing::AboveTarget:
      return L"above-target";
    case Standing::Rollback:
      return L"rollback";
  }
  return L"";
}

const wchar_t* BindingName(Binding binding) {
  switch (binding) {
    case Binding::Unchecked:
      return L"unchecked";
    case Binding::Matched:
      return L"matched";
    case Binding::NotListed:
      return L"not-listed";
    case Binding::Mismatch:
      return L"mismatch";
  }
  return L"";
}

const wchar_t* ManifestVerdictName(ManifestVerdict verdict) {
  switch (verdict) {
    case ManifestVerdict::NotAsked:
      return L"not-asked";
    case ManifestVerdict::Absent:
      return L"absent";
    case ManifestVerdict::Accepted:
      return L"accepted";
    case ManifestVerdict::Unavailable:
      return L"unavailable";
    case ManifestVerdict::Missing:
      return L"missing";
    case ManifestVerdict::BadSignature:
      return L"bad-signature";
    case ManifestVerdict::Malformed:
      return L"malformed";
    case ManifestVerdict::Expired:
      return L"expired";
    case ManifestVerdict::RolledBack:
      return L"rolled-back";
  }
  return L"";
}

Outcome Run(const ServiceSettings& settings, const Platform& platform) {
  Outcome outcome;
  InstallLog::Code(LogLevel::Info, kLogStarted);
  // Everything this run creates is younger than its start.
  platform.actions.RemoveDownloadLeftovers(platform.clock.NowFileTime());
  if (!SilentUpdatingOn(settings)) {
    outcome.decision = Decision::ModeNotSilent;
  } else {
    outcome.checkDue = UpdateState::IsCheckDue(platform.registry, platform.clock, settings.policyCheckFrequencyDays);
    if (!*outcome.checkDue) {
      outcome.decision = Decision::NotDue;
    } else {
      Records records;
      if (Check(records, settings, platform, outcome)) StoreSchedule(records, platform);
      NoteOffers(records, platform.registry, platform.facts, outcome);
    }
  }
  InstallLog::Code(LogLevel::Info, kLogEnded);
  return outcome;
}

}  // namespace UpdateCycle
