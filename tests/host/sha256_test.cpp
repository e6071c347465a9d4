// The program's own SHA-256 against the published test vectors and against OpenSSL's,
// over every length around the padding's block boundaries.
#include "security/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <algorithm>
#include <string>

namespace {

using Sha256::Hex;

Sha256::Digest OpenSslDigest(const std::string& bytes) {
  Sha256::Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

// Bytes of every value, in a sequence that does not repeat with the block length.
std::string Bytes(size_t size) {
  std::string bytes(size, '\0');
  uint32_t state = 0x9E3779B9u;
  for (char& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

TEST(Sha256, PublishedVectors) {
  struct Row {
    const char* name;
    std::string message;
    const char* digest;
  } rows[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"448 bits: the length no longer fits the first block",
       "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a's", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Hex(Sha256::Of(row.message)), row.digest);
  }
}

TEST(Sha256, AgreesWithOpenSslAtEveryLengthAroundTheBlockBoundaries) {
  // 0 to 200 bytes covers one and two padding blocks (55, 56: the length's 9 bytes just
  // fit, no longer fit; 63, 64, 65: a whole block and one byte either side; 119, 120
  // the same in the second block) and three-block messages.
  for (size_t size = 0; size <= 200; ++size) {
    SCOPED_TRACE(size);
    const std::string bytes = Bytes(size);
    EXPECT_EQ(Hex(Sha256::Of(bytes)), Hex(OpenSslDigest(bytes)));
  }
  for (size_t size : {size_t{4095}, size_t{4096}, size_t{4097}, size_t{(1u << 20) + 3}}) {
    SCOPED_TRACE(size);
    const std::string bytes = Bytes(size);
    EXPECT_EQ(Hex(Sha256::Of(bytes)), Hex(OpenSslDigest(bytes)));
  }
}

TEST(Sha256, ZeroBytesInsideTheInputAreData) {
  const std::string bytes("a\0b", 3);
  EXPECT_EQ(Hex(Sha256::Of(bytes)), Hex(OpenSslDigest(bytes)));
  EXPECT_NE(Hex(Sha256::Of(bytes)), Hex(Sha256::Of("a")));
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  const std::string bytes = Bytes(1000);
  for (size_t piece : {size_t{1}, size_t{7}, size_t{63}, size_t{64}, size_t{65}, size_t{999}, size_t{1000}}) {
    SCOPED_TRACE(piece);
    Sha256::Hasher hasher;
    for (size_t at = 0; at < bytes.size(); at += piece)
      hasher.Add(bytes.data() + at, std::min(piece, bytes.size() - at));
    EXPECT_EQ(Hex(hasher.Finish()), Hex(OpenSslDigest(bytes)));
  }
}

TEST(Sha256, HexReadsBackOnlyItsOwnForm) {
  const Sha256::Digest digest = Sha256::Of("abc");
  Sha256::Digest read{};
  ASSERT_TRUE(Sha256::ParseHex(Hex(digest), read));
  EXPECT_EQ(read, digest);
  std::string upper = Hex(digest);
  upper[0] = 'B';
  for (const std::string& bad : {upper, Hex(digest).substr(1), Hex(digest) + "0", std::string(64, 'g')}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(Sha256::ParseHex(bad, read));
  }
}

}  // namespace
