#include "server/version_document.h"

#include "log/install_log.h"
#include "server/rollout.h"
#include "server/xml_document.h"

namespace {

using namespace VersionDocument;

}  // namespace

DocumentVerdict ParseVersionDocument(std::optional<int32_t>& checkFrequency,
                                     const std::unique_ptr<PlayerUpdate>& record, const char* text) {
  if (!text || !record || !checkFrequency) return {};
  const auto Reject = [](int code) {
    InstallLog::Code(LogLevel::Warning, code);
    return VerdictOf(kFaults, code);
  };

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
  const char* variantName = PlayerTypeElementName(record->type);
  const auto* version = XmlDocument::FirstChild(&document->tree, "version");
  if (!version) return Reject(kLogNoVersionElement);
  const auto* variant = variantName ? XmlDocument::FirstChild(version, variantName) : nullptr;
  if (!variant) return Reject(kLogNoVariantElement);
  const char* major = XmlDocument::Attribute(variant, "major");
  const char* minor = XmlDocument::Attribute(variant, "minor");
  const char* buildMajor = XmlDocument::Attribute(variant, "buildMajor");
  const char* buildMinor = XmlDocument::Attribute(variant, "buildMinor");
  const char* minVer = XmlDocument::Attribute(variant, "minVer");
  const char* rolloutText = XmlDocument::Attribute(variant, "rollout");
  if (!major || !minor || !buildMajor || !buildMinor) return Reject(kLogNoVersionNumbers);
  const auto* sauConfig = XmlDocument::FirstChild(version, "SAUConfig");
  if (!sauConfig) return Reject(kLogNoSauConfig);
  const char* checkFrequencyText = XmlDocument::Attribute(sauConfig, "checkFrequency");
  if (!checkFrequencyText) return Reject(kLogNoCheckFrequency);

  PlayerVersion serverVersion;
  serverVersion.major = XmlDocument::ReadUnsigned32(major);
  serverVersion.minor = XmlDocument::ReadUnsigned32(minor);
  serverVersion.buildMajor = XmlDocument::ReadUnsigned32(buildMajor);
  serverVersion.buildMinor = XmlDocument::ReadUnsigned32(buildMinor);
  const uint32_t frequency = XmlDocument::ReadUnsigned32(checkFrequencyText);
  PlayerVersion minVersion;
  if (minVer && !PlayerVersion::Parse(minVer, minVersion)) return Reject(kLogBadMinVer);
  std::optional<uint32_t> rollout;
  if (rolloutText) {
    rollout = Rollout::ParsePercent(rolloutText);
    if (!rollout) return Reject(kLogBadRollout);
  }

  record->serverVersion = serverVersion;
  record->minVersion = minVersion;
  record->rollout = rollout;
  checkFrequency = static_cast<int32_t>(frequency);
  return DocumentVerdict::Accept();
}
