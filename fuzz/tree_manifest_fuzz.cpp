// Reads arbitrary bytes as the signed content of a tree manifest: a refusal leaves the
// contents alone and names a line in one printable line; what is read is written back
// by the writer and read again as the same, and every listed path is a plain request
// path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "security/tree_manifest.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TreeManifest::Contents contents;
  contents.serial = 7;
  std::string fault;
  if (!TreeManifest::Parse(text, contents, fault)) {
    Check(contents.serial == 7 && contents.files.empty());
    Check(!fault.empty() && fault.find('\n') == std::string::npos);
    for (char c : fault) Check(c >= ' ' && c <= '~');
    return 0;
  }
  Check(contents.serial >= 1 && contents.serial <= TreeManifest::kMaxSerial);
  for (const auto& [path, entry] : contents.files) {
    Check(!path.empty() && path[0] == '/' && path.size() <= TreeManifest::kMaxPathLength);
    Check(path.find(' ') == std::string::npos && entry.size <= TreeManifest::kMaxFileBytes);
  }
  // Only the order of the entries may differ from the writer's.
  const std::string written = TreeManifest::Format(contents);
  Check(written.size() == text.size());
  TreeManifest::Contents again;
  Check(TreeManifest::Parse(written, again, fault));
  Check(again.serial == contents.serial && again.expires == contents.expires);
  Check(again.files.size() == contents.files.size() && again.revoked == contents.revoked);
  Check(TreeManifest::Format(again) == written);
  return 0;
}
