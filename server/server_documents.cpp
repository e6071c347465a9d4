/*
 * Walks the variant records in a fixed order, skips those the current phase does not concern, and
 * passes each remaining one's document, downloaded or already held from an earlier variant with
 * the same path, to the phase's parser, which fills in the record.
 */
#include "server/server_documents.h"

#include <map>
#include <string>

#include "server/http_fetcher.h"
#include "server/patch_document.h"
#include "server/player_inventory.h"
#include "server/version_document.h"

bool LoadServerDocuments(const std::unique_ptr<PlayerUpdate>& activeX, const std::unique_ptr<PlayerUpdate>& plugin,
                         const std::unique_ptr<PlayerUpdate>& pepper, const std::unique_ptr<int32_t>& checkFrequency,
                         bool patchPhase, const HttpPort& http, const RegistryPort& registry,
                         const FileDigester& digests) {
  const PatchDocument::DigestCheck check = PatchDocument::InstalledFileCheck(registry, digests);
  // Bodies by request path, for this call only.
  std::map<std::wstring, std::string> bodies;
  for (const std::unique_ptr<PlayerUpdate>* slot : {&activeX, &plugin, &pepper}) {
    const std::unique_ptr<PlayerUpdate>& record = *slot;
    if (!record) continue;
    const bool wanted = patchPhase ? record->NeedsUpdate(registry) : PlayerInventory::IsInstalled(record->type, registry);
    if (!wanted) continue;

    const std::wstring path = patchPhase ? record->PatchXmlPath() : record->VersionXmlPath();
    // Adds an empty body for a new path; the reference stays valid because a map does not move its
    // elements.
    std::string& body = bodies[path];
    if (body.empty()) HttpFetcher::Get(body, path, http);

    if (patchPhase) {
      ParsePatchDocument(record, body.c_str(), check);
    } else {
      // A body that is still empty parses as a document without elements, so it ends in the
      // warning for a missing "version" element.
      ParseVersionDocument(checkFrequency, record, body.c_str());
    }
  }
  return true;
}
