#include "tools/publish/tree/tree_pause.h"

#include <filesystem>
#include <map>
#include <memory>
#include <system_error>

#include "log/install_log.h"
#include "server/player_update.h"
#include "server/version_document.h"
#include "server/xml_document.h"
#include "tools/publish/tree/server_tree.h"

namespace Publish {
namespace {

namespace fs = std::filesystem;

// What the service reads of one variant's offer in a document.
struct Offer {
  PlayerVersion version;
  PlayerVersion minVersion;
  std::optional<uint32_t> rollout;
  uint32_t checkFrequency = 0;

  bool operator==(const Offer& other) const {
    return PlayerVersion::Compare(version, other.version) == 0 &&
           PlayerVersion::Compare(minVersion, other.minVersion) == 0 && rollout == other.rollout &&
           checkFrequency == other.checkFrequency;
  }
  bool operator!=(const Offer& other) const { return !(*this == other); }
};

// The service's reading of text for type: the offer, or nothing when it reads none
// (the document rejected, or no element of the variant).
std::optional<Offer> ReadOffer(PlayerType type, const std::string& text) {
  const InstallLog::ScopedSilence silence;
  auto record = std::make_unique<PlayerUpdate>(type, 0, 0, PlayerVersion{}, PlayerVersion{}, PlayerVersion{}, true);
  std::optional<int32_t> frequency = 1;
  if (!ParseVersionDocument(frequency, record, text.c_str())) return std::nullopt;
  return Offer{record->serverVersion, record->minVersion, record->rollout,
               frequency ? static_cast<uint32_t>(*frequency) : 0};
}

// text with the rollout of the element the service reads for type (the first element
// of its name below the first "version") set to 0: its value replaced, or the attribute
// added after the element's name. False when there is no such element.
bool WithZeroRollout(std::string& text, PlayerType type) {
  std::unique_ptr<XmlDocument::Parsed> parsed;
  if (XmlDocument::Parse(text.c_str(), parsed) != XmlDocument::Result::Parsed) return false;
  const auto* version = XmlDocument::FirstChild(&parsed->tree, "version");
  const auto* variant = version ? XmlDocument::FirstChild(version, PlayerTypeElementName(type)) : nullptr;
  if (!variant) return false;
  // The parser works in place on a copy of text, so its names and values point at the
  // places they have in text.
  const char* base = parsed->text.data();
  for (const auto* attribute = variant->first_attribute(); attribute; attribute = attribute->next_attribute()) {
    if (std::string(attribute->name(), attribute->name_size()) != "rollout") continue;
    const size_t value = static_cast<size_t>(attribute->value() - base);
    if (value == 0 || value > text.size()) return false;
    const char quote = text[value - 1];
    if (quote != '"' && quote != '\'') return false;
    const size_t end = text.find(quote, value);
    if (end == std::string::npos) return false;
    text.replace(value, end - value, "0");
    return true;
  }
  const size_t afterName = static_cast<size_t>(variant->name() - base) + variant->name_size();
  text.insert(afterName, " rollout=\"0\"");
  return true;
}

// Every version.xml of the tree: relative file name to its text.
bool ReadVersionDocuments(const std::string& treeDir, std::map<std::string, std::string>& documents,
                          std::string& error) {
  const fs::path root(treeDir);
  const std::wstring suffix(ServerPath::kVersionDocumentSuffix);
  const std::string tail(suffix.begin(), suffix.end());
  std::error_code code;
  for (fs::recursive_directory_iterator it(root, code), end; !code && it != end; it.increment(code)) {
    if (!it->is_regular_file()) continue;
    const std::string relative = it->path().lexically_relative(root).generic_string();
    const std::string path = ServerPathOf(relative);
    if (path.size() < tail.size() || path.compare(path.size() - tail.size(), tail.size(), tail) != 0) continue;
    Bytes bytes;
    if (!ReadFileBytes(it->path().string(), bytes, error)) return false;
    documents[relative] = std::string(bytes.begin(), bytes.end());
  }
  if (code) {
    error = treeDir + ": cannot be listed: " + code.message();
    return false;
  }
  return true;
}

}  // namespace

bool PauseVariant(const std::string& treeDir, PlayerType type, const ManifestRenewal* renewal, PauseOutcome& outcome,
                  std::string& error) {
  const char* name = PlayerTypeElementName(type);
  std::error_code code;
  const bool hasManifest = fs::is_regular_file(fs::path(treeDir) / ManifestTreeFile(), code);
  if (hasManifest && !renewal) {
    error = treeDir + ": has a signed manifest (/" + ManifestTreeFile() +
            "), which must list the paused documents: give --manifest-cert and --manifest-key to sign it anew";
    return false;
  }
  if (!hasManifest && renewal) {
    error = treeDir + ": holds no manifest (/" + ManifestTreeFile() +
            ") to sign anew: pause it without the "
            "manifest options";
    return false;
  }
  std::map<std::string, std::string> documents;
  if (!ReadVersionDocuments(treeDir, documents, error)) return false;

  PauseOutcome result;
  std::map<std::string, Bytes> changed;
  for (const auto& [relative, text] : documents) {
    const std::optional<Offer> before = ReadOffer(type, text);
    if (!before) continue;
    if (before->rollout == 0u) {
      result.already.push_back(ServerPathOf(relative));
      continue;
    }
    std::string paused = text;
    const std::optional<Offer> expected = Offer{before->version, before->minVersion, 0u, before->checkFrequency};
    if (!WithZeroRollout(paused, type) || ReadOffer(type, paused) != expected) {
      error = ServerPathOf(relative) + ": cannot set " + name +
              "'s rollout to 0: the document does not read back "
              "with it";
      return false;
    }
    for (PlayerType other : kPlayerTypes) {
      if (other != type && ReadOffer(other, paused) != ReadOffer(other, text)) {
        error = ServerPathOf(relative) + ": setting " + name + "'s rollout to 0 would change " +
                PlayerTypeElementName(other) + "'s offer";
        return false;
      }
    }
    result.paused.push_back(ServerPathOf(relative));
    changed[relative] = Bytes(paused.begin(), paused.end());
  }
  if (result.paused.empty() && result.already.empty()) {
    error = treeDir + ": no version.xml offers " + name;
    return false;
  }
  if (changed.empty()) {
    outcome = std::move(result);
    return true;
  }
  if (renewal) {
    TreeManifest::Contents written;
    if (!RenewTreeManifestWith(treeDir, *renewal, changed, written, error)) return false;
    result.manifest = written;
  } else {
    for (const auto& [relative, bytes] : changed) {
      if (!ReplaceFileBytes((fs::path(treeDir) / relative).string(), bytes, error)) return false;
    }
  }
  outcome = std::move(result);
  return true;
}

}  // namespace Publish
