/*
 * Checks a digest's text form: two lower-case hex digits for each byte, high half first, closed by
 * a zero, with 40 bytes cut to 64 characters instead of 80.
 */
#include "server/file_digest.h"

#include <gtest/gtest.h>

namespace {

TEST(FileDigestText, LowerCaseHexHighHalfFirstAtMost64Characters) {
  char digest[FileDigest::kTextSize] = {};
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  FileDigest::FormatHex(bytes, sizeof bytes, digest);
  EXPECT_STREQ(digest, "000fa5ff");
  unsigned char many[40];
  for (int i = 0; i < 40; ++i) many[i] = static_cast<unsigned char>(0xA0 + i % 10);
  FileDigest::FormatHex(many, sizeof many, digest);
  EXPECT_EQ(std::string(digest).size(), 64u);
  EXPECT_EQ(std::string(digest).substr(0, 6), "a0a1a2");
}

}  // namespace
