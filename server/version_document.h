#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "server/document_verdict.h"
#include "server/player_update.h"

// A variant's "version.xml": the version the server offers for the variant, the oldest
// installed version it updates silently, and the interval of the update checks. One
// document may serve several variants; each reading looks only at its own variant's
// element and at "SAUConfig".
namespace VersionDocument {

inline constexpr int kLogNoMemoryForDocument = 1410;  // warning
inline constexpr int kLogMalformed = 1431;            // warning: not well-formed, or nested too deep
inline constexpr int kLogNoVersionElement = 1411;     // warning
inline constexpr int kLogNoVariantElement = 1437;     // warning
inline constexpr int kLogNoVersionNumbers = 1434;     // warning: "major", "minor", "buildMajor" or "buildMinor" missing
inline constexpr int kLogNoSauConfig = 1439;          // warning
inline constexpr int kLogNoCheckFrequency = 1436;     // warning
inline constexpr int kLogBadMinVer = 1452;            // warning: "minVer" has fewer than three "."
inline constexpr int kLogBadRollout = 1453;           // warning: "rollout" is not a whole percent from 0 to 100

// What each code means for the document: only a document without the variant's element
// is no rejection (the server offers the variant nothing).
inline constexpr DocumentFault kFaults[] = {
    {kLogNoMemoryForDocument, DocumentVerdict::Kind::Rejected}, {kLogMalformed, DocumentVerdict::Kind::Rejected},
    {kLogNoVersionElement, DocumentVerdict::Kind::Rejected},    {kLogNoVariantElement, DocumentVerdict::Kind::NoOffer},
    {kLogNoVersionNumbers, DocumentVerdict::Kind::Rejected},    {kLogNoSauConfig, DocumentVerdict::Kind::Rejected},
    {kLogNoCheckFrequency, DocumentVerdict::Kind::Rejected},    {kLogBadMinVer, DocumentVerdict::Kind::Rejected},
    {kLogBadRollout, DocumentVerdict::Kind::Rejected},
};

}  // namespace VersionDocument

// Reads the zero-terminated body for record's variant. When the document is accepted,
// sets record's serverVersion (empty text), minVersion (zero without "minVer"), rollout
// (Rollout::ParsePercent of the variant's "rollout"; nothing without one: every machine)
// and checkFrequency, and returns Accepted. Otherwise logs the first fault (the codes
// above), changes nothing and returns the fault's verdict (kFaults); a null text, an
// empty slot or an empty checkFrequency (no current-major document was accepted) returns
// NotRead without logging.
DocumentVerdict ParseVersionDocument(std::optional<int32_t>& checkFrequency,
                                     const std::unique_ptr<PlayerUpdate>& record, const char* text);
