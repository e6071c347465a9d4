// The program's own SHA-256 against the published test vectors and against OpenSSL's,
// over every length around the padding's block boundaries.
#include "server/sha256.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>

namespace {

std::string Hex(const Sha256::Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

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
      {"896 bits", "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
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

}  // namespace
