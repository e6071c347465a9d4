#include "server/server_documents.h"

#include <map>
#include <string>

#include "server/http_fetcher.h"
#include "server/patch_document.h"
#include "server/player_inventory.h"
#include "server/version_document.h"

bool LoadServerDocuments(const std::unique_ptr<PlayerUpdate>& activeX, const std::unique_ptr<PlayerUpdate>& plugin,
                         const std::unique_ptr<PlayerUpdate>& pepper, const std::unique_ptr<int32_t>& checkFrequency,
                         bool patchPhase) {
  // Bodies by request path, for this call only.
  std::map<std::wstring, std::string> bodies;
  for (const std::unique_ptr<PlayerUpdate>* slot : {&activeX, &plugin, &pepper}) {
    const std::unique_ptr<PlayerUpdate>& record = *slot;
    if (!record) continue;
    const bool wanted = patchPhase ? record->NeedsUpdate() : PlayerInventory::IsInstalled(record->type);
    if (!wanted) continue;

    const std::wstring path = patchPhase ? record->PatchXmlPath() : record->VersionXmlPath();
    std::string& body = bodies[path];
    if (body.empty()) HttpFetcher::Get(body, path);

    if (patchPhase) {
      ParsePatchDocument(record, body.c_str());
    } else {
      ParseVersionDocument(checkFrequency, record, body.c_str());
    }
  }
  return true;
}
