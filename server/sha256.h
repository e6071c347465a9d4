#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// SHA-256 (FIPS 180-4) of bytes in memory, computed by the program itself so that the
// service, the companion and the publisher's tools give one number for the same bytes on
// every platform. Files are digested through the platform's cryptographic service
// (server/file_digest.h), not here.
namespace Sha256 {

using Digest = std::array<uint8_t, 32>;

Digest Of(std::string_view bytes);

}  // namespace Sha256
