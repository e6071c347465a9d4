#include "server/file_digest.h"

namespace FileDigest {

void FormatHex(const unsigned char* bytes, size_t count, char (&digest)[kTextSize]) {
  static const char kDigits[] = "0123456789abcdef";
  size_t out = 0;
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
