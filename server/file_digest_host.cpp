// The native build has no cryptographic service: every digest fails as if advapi32's
// hash entry points could not be resolved. Tests of the patch decision supply their own
// digest check; FileDigest::Compute itself is tested under Wine.
#include "log/install_log.h"
#include "server/file_digest.h"

struct FileDigestApi {};

const FileDigestApi& RealFileDigestApi() {
  static const FileDigestApi api;
  return api;
}

namespace FileDigest {

bool Compute(const wchar_t*, char (&)[kTextSize], bool, const FileDigestApi&) {
  InstallLog::CodeAndError(LogLevel::Warning, kLogNoHashFunctions, 0);
  return false;
}

}  // namespace FileDigest
