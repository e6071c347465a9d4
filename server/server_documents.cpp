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
  BodiesOfOneCall(const std::wstring& host, const HttpPort& http) : host_(host), http_(http) {}
  const std::string& Of(const std::wstring& path) {
    std::string& body = bodies_[path];
    // A body that did not arrive stays empty and is read as such (rejected).
    if (body.empty()) static_cast<void>(HttpFetcher::Get(body, path, host_, http_));
    return body;
  }

 private:
  const std::wstring& host_;
  const HttpPort& http_;
  std::map<std::wstring, std::string> bodies_;
};

}  // namespace

std::vector<DocumentReading> LoadVersionDocuments(const PlayerRecords& records, std::optional<int32_t>& checkFrequency,
                                                  const std::wstring& host, const HttpPort& http,
                                                  const RegistryPort& registry) {
  std::vector<DocumentReading> readings;
  BodiesOfOneCall bodies(host, http);
  for (const std::unique_ptr<PlayerUpdate>& record : records) {
    if (!record || !PlayerInventory::IsInstalled(record->type, registry)) continue;
    const std::wstring path = record->VersionXmlPath();
    const DocumentVerdict verdict = ParseVersionDocument(checkFrequency, record, bodies.Of(path).c_str());
    readings.push_back({path, record->type, verdict});
  }
  return readings;
}

std::vector<DocumentReading> LoadPatchDocuments(const PlayerRecords& records, const std::wstring& host,
                                                const HttpPort& http, const RegistryPort& registry,
                                                const FileDigester& digests, const PlatformFacts& facts) {
  std::vector<DocumentReading> readings;
  const PatchDocument::DigestCheck check = PatchDocument::InstalledFileCheck(registry, digests, facts);
  BodiesOfOneCall bodies(host, http);
  for (const std::unique_ptr<PlayerUpdate>& record : records) {
    // A rollback installs the target's full installer: a patch only moves the installed
    // files forward.
    if (!record || record->AssessAndLog(registry, facts).standing != PlayerUpdate::Standing::Needed) continue;
    const std::wstring path = record->PatchXmlPath();
    const DocumentVerdict verdict = ParsePatchDocument(record, bodies.Of(path).c_str(), check);
    readings.push_back({path, record->type, verdict});
  }
  return readings;
}
