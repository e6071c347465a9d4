#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// SHA-256 (FIPS 180-4) of bytes in memory, computed by the program itself so that the
// service, the companion and the publisher's tools give one number for the same bytes on
// every platform. Files are digested through the platform's cryptographic service
// (server/file_digest.h), not here.
namespace Sha256 {

using Digest = std::array<uint8_t, 32>;

Digest Of(std::string_view bytes);

// The same digest over bytes that arrive in pieces (a package as it is read).
class Hasher {
 public:
  Hasher();
  void Add(const void* bytes, size_t size);
  // The digest of everything added; the hasher is spent afterwards.
  Digest Finish();

 private:
  uint32_t state_[8];
  uint8_t block_[64];
  size_t blockUsed_ = 0;
  uint64_t total_ = 0;
};

// The digest as 64 lowercase hexadecimal digits, and back (lowercase only, exactly 64).
std::string Hex(const Digest& digest);
[[nodiscard]] bool ParseHex(std::string_view text, Digest& digest);

}  // namespace Sha256
