#include "server/current_major.h"

#include <new>

#include "log/install_log.h"
#include "server/xml_document.h"

namespace CurrentMajorDocument {

RecordFactory InstalledRecords(const RegistryPort& registry, const std::array<VersionTarget, kVariantCount>& targets) {
  return [&registry, targets](PlayerType type, int32_t major, int32_t majorBeta, const PlayerVersion& loudVer,
                              const PlayerVersion& loudVerBeta) {
    return std::make_unique<PlayerUpdate>(type, major, majorBeta, loudVer, loudVerBeta, registry,
                                          targets[PlayerIndex(type)]);
  };
}

}  // namespace CurrentMajorDocument

namespace {

using namespace CurrentMajorDocument;

DocumentVerdict Reject(int code) {
  InstallLog::Code(LogLevel::Warning, code);
  return VerdictOf(kFaults, code);
}

// Reads an optional loud version; absent is the zero version.
bool ReadLoudVersion(const char* text, PlayerVersion& version) {
  version = PlayerVersion();
  // Only a text that is present and does not parse gives false; a null text succeeds with the zero
  // version set above.
  return !text || PlayerVersion::Parse(text, version);
}

}  // namespace

DocumentVerdict ParseCurrentMajorDocument(const char* text, PlayerRecords& records,
                                          std::optional<int32_t>& checkFrequency, const RecordFactory& makeRecord) {
  if (!text) return {};
  const auto clear = [&records, &checkFrequency] {
    for (std::unique_ptr<PlayerUpdate>& record : records) record.reset();
    checkFrequency.reset();
  };
  clear();

  // The attribute texts point into the document's copy, which lives to the end.
  std::unique_ptr<XmlDocument::Parsed> document;
  switch (XmlDocument::Parse(text, document)) {
    case XmlDocument::Result::OutOfMemory:
      return Reject(kLogNoMemoryForDocument);
    case XmlDocument::Result::Malformed:
      return Reject(kLogMalformed);
    case XmlDocument::Result::Parsed:
      break;
  }
  const auto* version = XmlDocument::FirstChild(&document->tree, "version");
  if (!version) return Reject(kLogNoVersionElement);
  const auto* player = XmlDocument::FirstChild(version, "Player");
  if (!player) return Reject(kLogNoPlayerElement);
  const char* majorText = XmlDocument::Attribute(player, "major");
  const char* majorBetaText = XmlDocument::Attribute(player, "majorBeta");
  const char* loudVerText = XmlDocument::Attribute(player, "loudVer");
  const char* loudVerBetaText = XmlDocument::Attribute(player, "loudVerBeta");
  if (!majorText || !majorBetaText) return Reject(kLogNoMajor);

  const int32_t major = XmlDocument::ReadSigned32(majorText);
  const int32_t majorBeta = XmlDocument::ReadSigned32(majorBetaText);
  PlayerVersion loudVer, loudVerBeta;
  if (!ReadLoudVersion(loudVerText, loudVer)) return Reject(kLogBadLoudVer);
  if (!ReadLoudVersion(loudVerBetaText, loudVerBeta)) return Reject(kLogBadLoudVerBeta);

  try {
    for (PlayerType type : kPlayerTypes)
      records[PlayerIndex(type)] = makeRecord(type, major, majorBeta, loudVer, loudVerBeta);
    checkFrequency = 1;
  } catch (const std::bad_alloc&) {
    clear();
    return Reject(kLogNoMemoryForRecords);
  }
  return DocumentVerdict::Accept();
}
