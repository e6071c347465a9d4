#include "server/patch_document.h"

#include <cstring>

#include "log/install_log.h"
#include "platform/platform_facts.h"
#include "server/player_inventory.h"
#include "server/xml_document.h"

namespace PatchDocument {

bool IsAcceptedPatchPath(const char* path) {
  // "." alone would name the patch folder itself, not a folder below it.
  if (!path || !*path || std::strcmp(path, ".") == 0 || std::strstr(path, "..")) return false;
  for (const char* p = path; *p; ++p) {
    const char c = *p;
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!plain) return false;
  }
  return true;
}

DigestCheck InstalledFileCheck(const RegistryPort& registry, const FileDigester& digests, const PlatformFacts& facts) {
  return [&registry, &digests, &facts](PlayerUpdate& record) { CheckPatchDigests(record, registry, digests, facts); };
}

bool DigestMatches(const std::string& expected, const char* digest) {
  constexpr size_t kLength = FileDigest::kTextSize - 1;
  return expected.size() == kLength && std::strlen(digest) == kLength && expected == digest;
}

}  // namespace PatchDocument

namespace {

using namespace PatchDocument;

DocumentVerdict Reject(int code) {
  InstallLog::Code(LogLevel::Warning, code);
  return VerdictOf(kFaults, code);
}

// An accepted path is plain ASCII, so its UTF-16 form is the same characters.
std::wstring WidenAscii(const char* text) { return std::wstring(text, text + std::strlen(text)); }

// The digest of the variant's player file in one registry view; empty when the path
// is missing or the digest fails (which FileDigest::Compute logs).
void DigestOfPlayerFile(PlayerType type, RegistryView view, char (&digest)[FileDigest::kTextSize],
                        const RegistryPort& registry, const FileDigester& digests) {
  wchar_t path[PlayerInventory::kPlayerPathCapacity] = {};
  static_cast<void>(PlayerInventory::ReadPlayerPath(type, view, path, registry));  // unread: left empty
  if (path[0] == L'\0') return;
  const bool disableRedirection = view == RegistryView::Bits64;
  // A file that cannot be hashed leaves digest empty, which matches no offer.
  static_cast<void>(digests.Compute(path, digest, disableRedirection));
}

}  // namespace

DocumentVerdict ParsePatchDocument(const std::unique_ptr<PlayerUpdate>& record, const char* text,
                                   const DigestCheck& check) {
  if (!text || !record) return {};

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
  const auto* first = XmlDocument::FirstChild(&document->tree, "patch");
  if (!first) return Reject(kLogNoPatchElement);

  uint32_t withoutEntry = 0;
  const auto Ended = [&withoutEntry](int code) {
    DocumentVerdict verdict = Reject(code);
    verdict.offersWithoutEntry = withoutEntry;
    return verdict;
  };
  for (const auto* offer = first; offer; offer = offer->next_sibling()) {
    if (offer->type() != rapidxml::node_element) continue;
    if (record->patchMatched) continue;  // decided: later offers are not examined
    const auto* entry = variantName ? XmlDocument::FirstChild(offer, variantName) : nullptr;
    if (!entry) {
      InstallLog::Code(LogLevel::Warning, kLogNoEntry);
      ++withoutEntry;
      continue;
    }
    const char* hash32 = XmlDocument::Attribute(entry, "hash32");
    const char* hash64 = XmlDocument::Attribute(entry, "hash64");
    const char* path = XmlDocument::Attribute(entry, "path");
    // A path that could change what the package request names is treated as missing:
    // the walk ends and the full installer is used.
    if (!hash32 || !hash64 || !IsAcceptedPatchPath(path)) return Ended(kLogIncompleteEntry);

    record->hash32 = hash32;
    record->hash64 = hash64;
    if (!record->SetPatchUrl(WidenAscii(path))) return Ended(kLogIncompleteEntry);
    if (check) check(*record);
  }
  DocumentVerdict walked = DocumentVerdict::Accept();
  walked.offersWithoutEntry = withoutEntry;
  return walked;
}

void CheckPatchDigests(PlayerUpdate& record, const RegistryPort& registry, const FileDigester& digests,
                       const PlatformFacts& facts) {
  char digest32[FileDigest::kTextSize] = {};
  DigestOfPlayerFile(record.type, RegistryView::Bits32, digest32, registry, digests);
  bool match = DigestMatches(record.hash32, digest32);
  if (facts.isWow64 && match) {
    char digest64[FileDigest::kTextSize] = {};
    DigestOfPlayerFile(record.type, RegistryView::Bits64, digest64, registry, digests);
    match = DigestMatches(record.hash64, digest64);
  }
  record.patchMatched = match;
}
