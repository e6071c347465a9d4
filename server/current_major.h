#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "server/document_verdict.h"
#include "server/player_update.h"

// "currentmajor.xml": the player generation the server offers on the release and on
// the beta channel, and each channel's optional loud version. The document has no
// per-variant content; all three records get the same four values.
namespace CurrentMajorDocument {

inline constexpr int kLogNoMemoryForDocument = 1456;  // warning
inline constexpr int kLogMalformed = 1457;            // warning: not well-formed, or nested too deep
inline constexpr int kLogNoVersionElement = 1458;     // warning
inline constexpr int kLogNoPlayerElement = 1464;      // warning
inline constexpr int kLogNoMajor = 1463;              // warning: "major" or "majorBeta" missing
inline constexpr int kLogBadLoudVer = 1478;           // warning: "loudVer" has fewer than three "."
inline constexpr int kLogBadLoudVerBeta = 1479;       // warning: the same for "loudVerBeta"
inline constexpr int kLogNoMemoryForRecords = 1430;   // warning

// Every fault rejects the document: the records need all of it.
inline constexpr DocumentFault kFaults[] = {
    {kLogNoMemoryForDocument, DocumentVerdict::Kind::Rejected},
    {kLogMalformed, DocumentVerdict::Kind::Rejected},
    {kLogNoVersionElement, DocumentVerdict::Kind::Rejected},
    {kLogNoPlayerElement, DocumentVerdict::Kind::Rejected},
    {kLogNoMajor, DocumentVerdict::Kind::Rejected},
    {kLogBadLoudVer, DocumentVerdict::Kind::Rejected},
    {kLogBadLoudVerBeta, DocumentVerdict::Kind::Rejected},
    {kLogNoMemoryForRecords, DocumentVerdict::Kind::Rejected},
};

// Creates the record of one variant from the document's values; may throw
// std::bad_alloc.
using RecordFactory = std::function<std::unique_ptr<PlayerUpdate>(
    PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer, const PlayerVersion& loudVerBeta)>;

// The service's factory: the record's constructor reads the variant's installed
// version and release channel from registry (which must outlive the factory), and each
// record gets its variant's Group Policy target (none by default; the array is copied).
RecordFactory InstalledRecords(const RegistryPort& registry,
                               const std::array<VersionTarget, kVariantCount>& targets = {});

}  // namespace CurrentMajorDocument

// Reads the zero-terminated body. When the document is accepted, fills every slot of
// records with a new record of its variant (in update order, through makeRecord) and
// sets checkFrequency to 1, and returns Accepted. Otherwise logs the first fault (the
// codes above), leaves every slot and checkFrequency empty and returns its verdict; a
// null text returns NotRead without logging or changing anything.
DocumentVerdict ParseCurrentMajorDocument(const char* text, PlayerRecords& records,
                                          std::optional<int32_t>& checkFrequency,
                                          const CurrentMajorDocument::RecordFactory& makeRecord);
