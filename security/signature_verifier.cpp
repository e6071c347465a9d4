#include "security/signature_verifier.h"

#include <cstring>

namespace SignatureVerifier {
namespace {

constexpr uint8_t kOctetStringTag = 0x04;
constexpr uint8_t kHighTagNumber = 0x1F;   // the tag number continues in further octets
constexpr uint8_t kLongLength = 0x80;      // the length's low bits count its octets
constexpr size_t kMaxLengthOctets = 4;

// Checks one link and names the first check that failed.
bool CheckLink(CertificateSource& source, CertificateSource::Certificate subject,
               CertificateSource::Certificate issuer, uint32_t& error) {
  uint32_t failed = 0;
  if (!source.CheckIssuedBy(subject, issuer, failed, error)) return false;
  if (failed == 0) return true;
  error = (failed & kTimeCheck) && !(failed & kSignatureCheck) ? kErrorOutsideValidity
                                                               : kErrorBadCertificateSignature;
  return false;
}

}  // namespace

bool ReadDerElement(ByteView bytes, DerElement& element) {
  if (bytes.size < 2 || !bytes.data) return false;
  const uint8_t tag = bytes.data[0];
  if ((tag & kHighTagNumber) == kHighTagNumber) return false;
  const uint8_t first = bytes.data[1];
  size_t header = 2;
  size_t length = first;
  if (first & kLongLength) {
    const size_t octets = first & ~kLongLength;
    // 0x80 is the indefinite length of BER.
    if (octets == 0 || octets > kMaxLengthOctets || bytes.size - 2 < octets) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | bytes.data[2 + i];
    header += octets;
  }
  if (length > bytes.size - header) return false;
  element.tag = tag;
  element.headerLength = header;
  element.contentLength = length;
  return true;
}

bool IsOneDerElement(ByteView bytes) {
  DerElement element;
  return ReadDerElement(bytes, element) && element.headerLength + element.contentLength == bytes.size;
}

bool ReadOctetString(ByteView bytes, ByteView& content) {
  DerElement element;
  if (!IsOneDerElement(bytes) || !ReadDerElement(bytes, element) || element.tag != kOctetStringTag) return false;
  content.data = bytes.data + element.headerLength;
  content.size = element.contentLength;
  return true;
}

bool SameBytes(ByteView a, ByteView b) {
  if (a.size != b.size) return false;
  return a.size == 0 || std::memcmp(a.data, b.data, a.size) == 0;
}

bool SignedDigestMatches(const Attribute* attributes, size_t count, ByteView contentDigest, uint32_t& error) {
  if (count == 0) return true;
  const Attribute* digest = nullptr;
  for (size_t i = 0; i < count; ++i) {
    if (!attributes[i].oid || std::strcmp(attributes[i].oid, kMessageDigestOid) != 0) continue;
    if (digest) {
      // Two digests: which one the platform compared, if any, is unknown.
      error = kErrorDigestMismatch;
      return false;
    }
    digest = &attributes[i];
  }
  if (!digest) {
    error = kErrorNoSignedDigest;
    return false;
  }
  ByteView signedDigest;
  if (digest->valueCount != 1 || !ReadOctetString(digest->values[0], signedDigest) || contentDigest.size == 0 ||
      !SameBytes(signedDigest, contentDigest)) {
    error = kErrorDigestMismatch;
    return false;
  }
  return true;
}

bool WalkChain(CertificateSource& source, CertificateSource::Certificate signer,
               CertificateSource::Certificate trusted, uint32_t& error) {
  CertificateSource::Certificate current = signer;
  for (int steps = 0;; ++steps) {
    const CertificateSource::Certificate issuer = source.FindIssuer(current);
    if (!issuer || source.SameCertificate(issuer, current)) break;
    if (steps == kMaxChainSteps) {
      error = kErrorChainTooLong;
      return false;
    }
    // Only an authority may vouch for another certificate; otherwise any end entity the
    // built-in authority ever certified could mint signers of its own.
    if (!source.IsCertificateAuthority(issuer)) {
      error = kErrorIssuerNotCa;
      return false;
    }
    if (!CheckLink(source, current, issuer, error)) return false;
    current = issuer;
  }
  return CheckLink(source, current, trusted, error);
}

}  // namespace SignatureVerifier
