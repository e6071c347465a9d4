#pragma once

// A release tree as the update server serves it to a simulated fleet: the documents
// (every ".xml" file) held in memory by their server paths, every other file (the
// packages) known by its size only.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/player_type.h"
#include "server/player_version.h"

namespace Publish {

enum class DocumentKind { CurrentMajor, Version, Patch, Other };
inline constexpr size_t kDocumentKinds = 4;
// "currentmajor.xml", "version.xml", "patch.xml", "other": the columns of a forecast.
const char* DocumentKindName(DocumentKind kind);
// The kind of a server path, by its name as the service composes it.
DocumentKind KindOfPath(const std::wstring& serverPath);

class ServedTree {
 public:
  struct Document {
    std::string body;
    DocumentKind kind = DocumentKind::Other;
  };

  // Reads the tree at root: files below it by their server paths ("/" and the path
  // relative to root). Folders that are links are not entered. False with error set
  // when root cannot be read, a document is larger than kMaxDocumentBytes or the tree
  // holds more than kMaxDocuments documents.
  bool Load(const std::string& root, std::string& error);
  // A document (or any small file put with Put) for a test.
  void Put(const std::wstring& serverPath, std::string body);
  void PutPackage(const std::wstring& serverPath, uint64_t size);

  const Document* FindDocument(const std::wstring& serverPath) const;
  std::optional<uint64_t> PackageSize(const std::wstring& serverPath) const;

  // Every version.xml of the tree is given rollout="PERCENT" on type's element (an
  // attribute there already is replaced), so every reading of it by the service sees
  // that percentage. A document without the element is left as it is. False with error
  // set when a rewritten document does not read back with that percentage.
  bool OverrideRollout(PlayerType type, uint32_t percent, std::string& error);

  // Every version each version.xml of the tree offers for type (documents the service
  // rejects for type are skipped).
  std::vector<PlayerVersion> OfferedVersions(PlayerType type) const;
  // The rollout percentage the tree's version.xml documents that offer `offered` for
  // type give it, the lowest when they differ; nothing when each offers it to every
  // machine (no percentage, or 100 and above) or none offers it.
  std::optional<uint32_t> LowestRollout(PlayerType type, const PlayerVersion& offered) const;

  static constexpr uint64_t kMaxDocumentBytes = 16u << 20;
  static constexpr size_t kMaxDocuments = 100000;

 private:
  std::unordered_map<std::wstring, Document> documents_;
  std::unordered_map<std::wstring, uint64_t> packages_;
};

}  // namespace Publish
