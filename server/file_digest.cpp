/*
 * Converts digest bytes to text, checks the form of such text, and remembers another digester's
 * results by path and redirection flag.
 */
#include "server/file_digest.h"

namespace FileDigest {

void FormatHex(const unsigned char* bytes, size_t count, char (&digest)[kTextSize]) {
  static const char kDigits[] = "0123456789abcdef";
  size_t out = 0;
  // The bound reserves the terminator's place: the last pair starts at out = 62 and fills 62 and
  // 63, then 64 + 2 fails the test and index 64 takes the zero.
  for (size_t i = 0; i < count && out + 2 < kTextSize; ++i) {
    digest[out++] = kDigits[bytes[i] >> 4];
    digest[out++] = kDigits[bytes[i] & 0x0F];
  }
  digest[out] = '\0';
}

bool IsDigestText(const std::string& text) {
  if (text.size() != kTextSize - 1) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace FileDigest

bool OncePerFileDigester::Compute(const wchar_t* path, char (&digest)[FileDigest::kTextSize],
                                  bool disableRedirection) const {
  auto key = std::make_pair(std::wstring(path), disableRedirection);
  auto found = known_.find(key);
  if (found == known_.end()) {
    char computed[FileDigest::kTextSize] = {};
    // Stays empty when the computation fails, and is stored all the same, so a failure is not
    // retried.
    std::optional<std::string> text;
    if (digests_.Compute(path, computed, disableRedirection)) text = std::string(computed);
    found = known_.emplace(std::move(key), std::move(text)).first;
  }
  if (!found->second) return false;
  const std::string& text = *found->second;
  text.copy(digest, FileDigest::kTextSize - 1);
  // std::string::copy writes no terminator, so it is added here.
  digest[text.size() < FileDigest::kTextSize ? text.size() : FileDigest::kTextSize - 1] = '\0';
  return true;
}
