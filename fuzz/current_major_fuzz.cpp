// currentmajor.xml as the fetcher delivers it (its body ends at the first zero byte).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/xml_depth_oracle.h"
#include "server/current_major.h"

namespace {

std::unique_ptr<PlayerUpdate> MakeRecord(PlayerType type, int32_t major, int32_t majorBeta,
                                         const PlayerVersion& loudVer, const PlayerVersion& loudVerBeta) {
  // Installed at the release loud version, so that its text becomes a directory name.
  return std::make_unique<PlayerUpdate>(type, major, majorBeta, loudVer, loudVerBeta, loudVer,
                                        type != PlayerType::Pepper);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  PlayerRecords records;
  std::optional<int32_t> checkFrequency;
  const DocumentVerdict verdict = ParseCurrentMajorDocument(body.c_str(), records, checkFrequency, MakeRecord);
  // Every verdict but acceptance is a fault of the reader's table.
  const bool accepted = verdict.Accepted();
  if (!accepted && VerdictOf(CurrentMajorDocument::kFaults, verdict.code) != verdict) std::abort();
  const std::unique_ptr<PlayerUpdate>& activeX = records[PlayerIndex(PlayerType::ActiveX)];
  const std::unique_ptr<PlayerUpdate>& plugin = records[PlayerIndex(PlayerType::Plugin)];
  const std::unique_ptr<PlayerUpdate>& pepper = records[PlayerIndex(PlayerType::Pepper)];
  if (accepted) {
    if (!activeX || !plugin || !pepper || !checkFrequency || *checkFrequency != 1) std::abort();
    if (activeX->major != pepper->major || plugin->loudVer.text != pepper->loudVer.text) std::abort();
    if (activeX->VersionXmlPath().size() >= 260) std::abort();
  } else if (activeX || plugin || pepper || checkFrequency) {
    std::abort();
  }
  fuzz::CheckNestingScan(body.c_str());
  return 0;
}
