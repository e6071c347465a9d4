/*
 * Holds a release tree in memory so that simulated clients can be served from it without touching
 * the disk. Load walks a folder and sorts its files into documents, kept whole, and packages, kept
 * as sizes; lookups then go by server path. The rollout functions read the version documents
 * through the service's own parser, so what they report or rewrite is what a client would see. An
 * override has to be made before the tree is read for a forecast, since it changes the stored text
 * itself.
 */
#include "tools/publish/forecast/forecast_tree.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "log/install_log.h"
#include "server/player_update.h"
#include "server/version_document.h"
#include "server/xml_document.h"

namespace Publish {
namespace {

namespace fs = std::filesystem;

bool EndsWith(const std::wstring& text, const wchar_t* suffix) {
  // The length is compared first, since the subtraction would wrap around for a text shorter than
  // the suffix.
  const std::wstring tail(suffix);
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::wstring ServerPathOf(const fs::path& relative) {
  // Going component by component puts a "/" before each, whatever separator the platform uses:
  // a/b.xml becomes /a/b.xml. Each byte outside ASCII becomes one "?".
  std::wstring path;
  for (const fs::path& part : relative) {
    path += L'/';
    for (char c : part.string()) path.push_back(static_cast<unsigned char>(c) < 0x80 ? static_cast<wchar_t>(c) : L'?');
  }
  return path;
}

// The service's reading of text for type: the record, or nothing when it rejects it.
std::unique_ptr<PlayerUpdate> ReadOffer(PlayerType type, const std::string& text) {
  const InstallLog::ScopedSilence silence;
  auto record = std::make_unique<PlayerUpdate>(type, 0, 0, PlayerVersion{}, PlayerVersion{}, PlayerVersion{}, true);
  // The parser wants a frequency to read into; its outcome is not used here, only the record's.
  std::optional<int32_t> frequency = 1;
  if (!ParseVersionDocument(frequency, record, text.c_str())) return nullptr;
  return record;
}

// text with rollout="PERCENT" on the variant element the service reads (the first
// element called name below the first "version"); false when there is none.
bool WithRollout(std::string& text, const char* name, uint32_t percent) {
  // The text is changed only in the last step of either branch, so a false return leaves it as it
  // was.
  std::unique_ptr<XmlDocument::Parsed> parsed;
  if (XmlDocument::Parse(text.c_str(), parsed) != XmlDocument::Result::Parsed) return false;
  const auto* version = XmlDocument::FirstChild(&parsed->tree, "version");
  const auto* variant = version ? XmlDocument::FirstChild(version, name) : nullptr;
  if (!variant) return false;
  // The parser works in place on a copy of text, so its names point at the places they
  // have in text.
  const char* base = parsed->text.data();
  const std::string digits = std::to_string(percent);
  for (const auto* attribute = variant->first_attribute(); attribute; attribute = attribute->next_attribute()) {
    if (std::string(attribute->name(), attribute->name_size()) != "rollout") continue;
    const size_t value = static_cast<size_t>(attribute->value() - base);
    // The character before the value is its opening quote, single or double, and the closing one
    // is looked for in the unparsed text, so the whole raw value goes: percent 5 turns
    // rollout="25" into rollout="5".
    const char quote = text[value - 1];
    const size_t end = text.find(quote, value);
    if (end == std::string::npos) return false;
    text.replace(value, end - value, digits);
    return true;
  }
  // Without the attribute it is put straight after the element's name, where the leading space
  // sets it apart: <Plugin version="1"> becomes <Plugin rollout="10" version="1">.
  const size_t afterName = static_cast<size_t>(variant->name() - base) + variant->name_size();
  text.insert(afterName, " rollout=\"" + digits + "\"");
  return true;
}

}  // namespace

const char* DocumentKindName(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::CurrentMajor:
      return "currentmajor.xml";
    case DocumentKind::Version:
      return "version.xml";
    case DocumentKind::Patch:
      return "patch.xml";
    case DocumentKind::Other:
      return "other";
  }
  return "other";
}

DocumentKind KindOfPath(const std::wstring& serverPath) {
  // The first document is matched by its whole path, the other two by their endings, because those
  // exist once per directory. A file that merely shares the first one's name deeper in the tree
  // does not count as it.
  if (serverPath == ServerPath::kCurrentMajorDocument) return DocumentKind::CurrentMajor;
  if (EndsWith(serverPath, ServerPath::kVersionDocumentSuffix)) return DocumentKind::Version;
  if (EndsWith(serverPath, ServerPath::kPatchDocumentSuffix)) return DocumentKind::Patch;
  return DocumentKind::Other;
}

bool ServedTree::Load(const std::string& root, std::string& error) {
  std::error_code code;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, code);
  if (code) {
    error = root + ": cannot be read: " + code.message();
    return false;
  }
  for (const fs::recursive_directory_iterator end; it != end; it.increment(code)) {
    if (code) break;
    const fs::directory_entry& entry = *it;
    if (!entry.is_regular_file(code)) continue;
    const fs::path relative = entry.path().lexically_relative(root);
    const std::wstring path = ServerPathOf(relative);
    const uint64_t size = entry.file_size(code);
    if (code) break;
    // The comparison is exact, so only a lower-case ".xml" makes a document; all else is kept by
    // size alone and its content is not read.
    if (entry.path().extension() != ".xml") {
      packages_[path] = size;
      continue;
    }
    // Checked before the file is opened, so an oversized document is not read into memory.
    if (size > kMaxDocumentBytes) {
      error = entry.path().string() + ": larger than " + std::to_string(kMaxDocumentBytes) + " bytes";
      return false;
    }
    if (documents_.size() >= kMaxDocuments) {
      error = root + ": more than " + std::to_string(kMaxDocuments) + " documents";
      return false;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      error = entry.path().string() + ": cannot be read";
      return false;
    }
    Put(path, std::move(body));
  }
  // A step of the walk or a size query that failed leaves the loop with code set. What was read
  // until then stays in the maps, but the load counts as failed.
  if (code) {
    error = root + ": cannot be read: " + code.message();
    return false;
  }
  return true;
}

void ServedTree::Put(const std::wstring& serverPath, std::string body) {
  // The kind is worked out once, here, so that later passes over the documents need not match
  // paths again. A second document at the same path replaces the first.
  documents_[serverPath] = Document{std::move(body), KindOfPath(serverPath)};
}

void ServedTree::PutPackage(const std::wstring& serverPath, uint64_t size) { packages_[serverPath] = size; }

const ServedTree::Document* ServedTree::FindDocument(const std::wstring& serverPath) const {
  // The pointer stays good while the entry exists, even when more documents are added, since an
  // unordered_map does not move its elements.
  const auto found = documents_.find(serverPath);
  return found == documents_.end() ? nullptr : &found->second;
}

std::optional<uint64_t> ServedTree::PackageSize(const std::wstring& serverPath) const {
  const auto found = packages_.find(serverPath);
  if (found == packages_.end()) return std::nullopt;
  return found->second;
}

bool ServedTree::OverrideRollout(PlayerType type, uint32_t percent, std::string& error) {
  const char* name = PlayerTypeElementName(type);
  for (auto& [path, document] : documents_) {
    if (document.kind != DocumentKind::Version) continue;
    // The change is made on a copy and stored only once it has been read back. When a document
    // fails, those handled before it keep their new percentage, so the tree should not be used
    // after a false return.
    std::string text = document.body;
    if (!WithRollout(text, name, percent)) continue;
    const std::unique_ptr<PlayerUpdate> record = ReadOffer(type, text);
    // A record without any percentage compares unequal too, so an attribute the service ignores is
    // caught here as well.
    if (!record || record->rollout != percent) {
      error = "cannot give " + std::string(name) + " a rollout of " + std::to_string(percent) + "% in " +
              std::string(path.begin(), path.end()) + ": the document does not read back with it";
      return false;
    }
    document.body = std::move(text);
  }
  return true;
}

std::vector<PlayerVersion> ServedTree::OfferedVersions(PlayerType type) const {
  // One entry per accepted document, so a version offered in several directories appears several
  // times, in the map's unspecified order.
  std::vector<PlayerVersion> versions;
  for (const auto& [path, document] : documents_) {
    if (document.kind != DocumentKind::Version) continue;
    if (const std::unique_ptr<PlayerUpdate> record = ReadOffer(type, document.body))
      versions.push_back(record->serverVersion);
  }
  return versions;
}

std::optional<uint32_t> ServedTree::LowestRollout(PlayerType type, const PlayerVersion& offered) const {
  std::optional<uint32_t> lowest;
  for (const auto& [path, document] : documents_) {
    if (document.kind != DocumentKind::Version) continue;
    const std::unique_ptr<PlayerUpdate> record = ReadOffer(type, document.body);
    if (!record || PlayerVersion::Compare(record->serverVersion, offered) != 0) continue;
    // Offers open to every machine are passed over rather than counted as 100: documents at 25, at
    // 10 and without a percentage give 10, and documents that are all unrestricted give nothing.
    if (!record->rollout || *record->rollout >= Rollout::kAll) continue;
    if (!lowest || *record->rollout < *lowest) lowest = record->rollout;
  }
  return lowest;
}

}  // namespace Publish
