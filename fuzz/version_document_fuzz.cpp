// version.xml as the fetcher delivers it (its body ends at the first zero byte), read
// for every variant; an accepted offer is then decided for a machine with a fixed
// MachineGuid and for one without any.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/xml_depth_oracle.h"
#include "server/rollout.h"
#include "server/version_document.h"

namespace {

constexpr uint32_t kUnchanged = 77;

// The rollout's part of the decision, for an offer that was accepted.
void CheckRolloutDecision(const PlayerUpdate& record) {
  if (record.rollout && *record.rollout > Rollout::kAll) std::abort();
  const PlayerVersion installed{0, 0, 0, 1, L""};
  const std::optional<std::wstring> guid = std::wstring(L"f72ee73e-07f0-4da7-afc9-7e9ade0dd491");
  PlayerUpdate everyMachine = record;
  everyMachine.rollout.reset();
  const bool offered = everyMachine.NeedsUpdateFrom(installed, std::nullopt, PlatformFacts{});

  const Rollout::Verdict verdict = Rollout::Decide(guid, record.type, record.serverVersion, record.rollout);
  const bool partial = record.rollout && *record.rollout < Rollout::kAll;
  if (verdict.number.has_value() != partial) std::abort();
  if (verdict.number && (*verdict.number >= 100 || verdict.inRollout != (*verdict.number < *record.rollout)))
    std::abort();
  if (record.NeedsUpdateFrom(installed, guid, PlatformFacts{}) != (offered && verdict.inRollout)) std::abort();
  // Without a MachineGuid only an offer to every machine is taken.
  if (record.NeedsUpdateFrom(installed, std::nullopt, PlatformFacts{}) != (offered && !partial)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (PlayerType type : kPlayerTypes) {
    auto record = std::make_unique<PlayerUpdate>(type, 11, 12, PlayerVersion{}, PlayerVersion{}, PlayerVersion{}, true);
    record->rollout = kUnchanged;
    std::optional<int32_t> checkFrequency = -7;
    const DocumentVerdict verdict = ParseVersionDocument(checkFrequency, record, body.c_str());
    // Every verdict but acceptance is a fault of the reader's table.
    const bool accepted = verdict.Accepted();
    if (!accepted && VerdictOf(VersionDocument::kFaults, verdict.code) != verdict) std::abort();
    // A rejected document changes nothing.
    if (!accepted && (!record->serverVersion.IsZero() || !record->minVersion.IsZero() || *checkFrequency != -7 ||
                      record->rollout != kUnchanged)) {
      std::abort();
    }
    if (!record->serverVersion.text.empty()) std::abort();
    if (accepted) CheckRolloutDecision(*record);
  }
  fuzz::CheckNestingScan(body.c_str());
  return 0;
}
