#pragma once

// Reading DER elements one after another, shared by the package framing and the
// certificate reader of the package check. Internal to security/.

#include <cstddef>
#include <cstdint>

#include "security/signature_verifier.h"

namespace SignatureVerifier {

class DerReader {
 public:
  explicit DerReader(ByteView bytes) : rest_(bytes) {}

  [[nodiscard]] bool AtEnd() const { return rest_.size == 0; }
  // True when the next element carries tag (without reading it).
  [[nodiscard]] bool NextIs(uint8_t tag) const { return rest_.size > 0 && rest_.data[0] == tag; }

  // The next element, which must carry tag: whole receives all of it, content its
  // content octets. On false error names why and nothing is consumed.
  [[nodiscard]] bool Next(uint8_t tag, ByteView& whole, ByteView& content, uint32_t& error) {
    if (rest_.size > 0 && rest_.data[0] != tag) {
      error = kErrorUnexpectedTag;
      return false;
    }
    DerElement element;
    if (!ReadDerElement(rest_, element)) {
      error = HeaderError();
      return false;
    }
    const size_t size = element.headerLength + element.contentLength;
    whole = {rest_.data, size};
    content = {rest_.data + element.headerLength, element.contentLength};
    rest_ = {rest_.data + size, rest_.size - size};
    return true;
  }
  [[nodiscard]] bool Next(uint8_t tag, ByteView& content, uint32_t& error) {
    ByteView whole;
    return Next(tag, whole, content, error);
  }

  ByteView Rest() const { return rest_; }

 private:
  // Why the header at the start of rest_ could not be read: bytes missing, or a form
  // DER does not have.
  uint32_t HeaderError() const {
    if (rest_.size < 2) return kErrorTruncated;
    const uint8_t first = rest_.data[1];
    constexpr uint8_t kLongLength = 0x80;
    constexpr uint8_t kMaxLengthOctets = 4;
    if ((first & kLongLength) && ((first & ~kLongLength) == 0 || (first & ~kLongLength) > kMaxLengthOctets)) {
      return kErrorMalformed;
    }
    return kErrorTruncated;
  }

  ByteView rest_;
};

namespace Der {
inline constexpr uint8_t kBoolean = 0x01;
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kBitString = 0x03;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kOid = 0x06;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kSet = 0x31;
// Context-specific, constructed: [0], [1], [3].
inline constexpr uint8_t kExplicit0 = 0xA0;
inline constexpr uint8_t kExplicit1 = 0xA1;
inline constexpr uint8_t kExplicit3 = 0xA3;
// Context-specific, primitive: [1], [2] (a certificate's unique identifiers).
inline constexpr uint8_t kImplicit1 = 0x81;
inline constexpr uint8_t kImplicit2 = 0x82;
}  // namespace Der

}  // namespace SignatureVerifier
