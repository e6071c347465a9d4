// version.xml as the fetcher delivers it (its body ends at the first zero byte), read
// for every variant.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/xml_depth_oracle.h"
#include "server/version_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  for (PlayerType type : kPlayerTypes) {
    auto record = std::make_unique<PlayerUpdate>(type, 11, 12, PlayerVersion{}, PlayerVersion{}, PlayerVersion{}, true);
    auto checkFrequency = std::make_unique<int32_t>(-7);
    const bool accepted = ParseVersionDocument(checkFrequency, record, body.c_str());
    // A rejected document changes nothing.
    if (!accepted && (!record->serverVersion.IsZero() || !record->minVersion.IsZero() || *checkFrequency != -7)) {
      std::abort();
    }
    if (!record->serverVersion.text.empty()) std::abort();
  }
  fuzz::CheckNestingScan(body.c_str());
  return 0;
}
