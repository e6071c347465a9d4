// patch.xml as the fetcher delivers it (its body ends at the first zero byte). The
// digest check is scripted: a "hash32" that starts with "a" matches.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/xml_depth_oracle.h"
#include "server/patch_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  const std::wstring folder = L"/pub/pluvoplayer/update/current/sau/11/install/patch/";
  for (PlayerType type : kPlayerTypes) {
    auto record = std::make_unique<PlayerUpdate>(type, 11, 12, PlayerVersion{}, PlayerVersion{}, PlayerVersion{}, true);
    int checks = 0;
    bool matchedBefore = false;
    auto check = [&](PlayerUpdate& r) {
      if (matchedBefore) std::abort();  // nothing is examined after the first match
      ++checks;
      // Every examined package path is one plain folder below the patch folder.
      const std::wstring url = r.PatchUrl();
      if (url.compare(0, folder.size(), folder) != 0) std::abort();
      const std::wstring rest = url.substr(folder.size());
      if (rest.find(L"..") != std::wstring::npos || rest.find(L'/') != rest.rfind(L'/')) std::abort();
      r.patchMatched = !r.hash32.empty() && r.hash32[0] == 'a';
      matchedBefore = r.patchMatched;
    };
    const DocumentVerdict verdict = ParsePatchDocument(record, body.c_str(), check);
    if (record->patchMatched && checks == 0) std::abort();
    // Every verdict but acceptance is a fault of the reader's table that ends the walk.
    if (!verdict.Accepted() && (VerdictOf(PatchDocument::kFaults, verdict.code).kind != verdict.kind ||
                                verdict.code == PatchDocument::kLogNoEntry))
      std::abort();
  }
  fuzz::CheckNestingScan(body.c_str());
  return 0;
}
