#include "server/server_documents.h"

#include <map>
#include <string>

#include "server/http_fetcher.h"
#include "server/patch_document.h"
#include "server/player_inventory.h"
#include "server/version_document.h"

namespace {

// Bodies by request path, for one call: a path is fetched again only while its body is
// empty.
class BodiesOfOneCall {
 public:
  explicit BodiesOfOneCall(const HttpPort& http) : http_(http) {}
  const std::string& Of(const std::wstring& path) {
    std::string& body = bodies_[path];
    if (body.empty()) HttpFetcher::Get(body, path, http_);
    return body;
  }

 private:
  const HttpPort& http_;
  std::map<std::wstring, std::string> bodies_;
};

}  // namespace

void LoadVersionDocuments(const PlayerRecords& records, std::optional<int32_t>& checkFrequency, const HttpPort& http,
                          const RegistryPort& registry) {
  BodiesOfOneCall bodies(http);
  for (const std::unique_ptr<PlayerUpdate>& record : records) {
    if (!record || !PlayerInventory::IsInstalled(record->type, registry)) continue;
    ParseVersionDocument(checkFrequency, record, bodies.Of(record->VersionXmlPath()).c_str());
  }
}

void LoadPatchDocuments(const PlayerRecords& records, const HttpPort& http, const RegistryPort& registry,
                        const FileDigester& digests) {
  const PatchDocument::DigestCheck check = PatchDocument::InstalledFileCheck(registry, digests);
  BodiesOfOneCall bodies(http);
  for (const std::unique_ptr<PlayerUpdate>& record : records) {
    if (!record || !record->NeedsUpdate(registry)) continue;
    ParsePatchDocument(record, bodies.Of(record->PatchXmlPath()).c_str(), check);
  }
}
