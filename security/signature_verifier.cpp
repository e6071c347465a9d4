#include "security/signature_verifier.h"

#include <cstring>

#include "security/certificate_policy.h"
#include "security/der_reader.h"

namespace SignatureVerifier {
namespace {

constexpr uint8_t kOctetStringTag = 0x04;
constexpr uint8_t kHighTagNumber = 0x1F;   // the tag number continues in further octets
constexpr uint8_t kLongLength = 0x80;      // the length's low bits count its octets
constexpr size_t kMaxLengthOctets = 4;

constexpr uint8_t kSequenceTag = 0x30;
constexpr uint8_t kSetTag = 0x31;
constexpr uint8_t kIntegerTag = 0x02;
constexpr uint8_t kOidTag = 0x06;
constexpr uint8_t kExplicitZeroTag = 0xA0;  // [0], constructed
// 1.2.840.113549.1.7.2, signedData.
constexpr uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

void AppendBytes(std::vector<uint8_t>& out, ByteView bytes) { out.insert(out.end(), bytes.data, bytes.data + bytes.size); }

// A DER header for tag and length, in the shortest form.
void AppendHeader(std::vector<uint8_t>& out, uint8_t tag, size_t length) {
  out.push_back(tag);
  if (length < kLongLength) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t octets[sizeof(size_t)];
  size_t count = 0;
  for (size_t rest = length; rest != 0; rest >>= 8) octets[count++] = static_cast<uint8_t>(rest & 0xFF);
  out.push_back(static_cast<uint8_t>(kLongLength | count));
  while (count > 0) out.push_back(octets[--count]);
}

bool Fail(uint32_t& error, uint32_t code) {
  error = code;
  return false;
}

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

bool SplitSignedData(ByteView package, std::vector<uint8_t>& detached, ByteView& content, uint32_t& error) {
  DerReader top(package);
  ByteView contentInfo;
  if (!top.Next(kSequenceTag, contentInfo, error)) return false;
  if (!top.AtEnd()) {
    // crypt32 would read the first message and ignore what follows it.
    error = kErrorNotOneDerMessage;
    return false;
  }

  DerReader info(contentInfo);
  ByteView typeElement, type, explicitContent;
  if (!info.Next(kOidTag, typeElement, type, error)) return false;
  if (!SameBytes(type, {kSignedDataOid, sizeof kSignedDataOid})) {
    error = kErrorNotSignedData;
    return false;
  }
  if (!info.Next(kExplicitZeroTag, explicitContent, error)) return false;
  DerReader wrapped(explicitContent);
  ByteView signedData;
  if (!wrapped.Next(kSequenceTag, signedData, error)) return false;
  if (!info.AtEnd() || !wrapped.AtEnd()) {
    error = kErrorMalformed;
    return false;
  }

  DerReader fields(signedData);
  ByteView version, digestAlgorithms, encapsulated, unused;
  if (!fields.Next(kIntegerTag, version, unused, error) || !fields.Next(kSetTag, digestAlgorithms, unused, error) ||
      !fields.Next(kSequenceTag, encapsulated, error)) {
    return false;
  }
  const ByteView signedDataRest = fields.Rest();  // certificates, CRLs, signer infos
  DerReader encapsulation(encapsulated);
  ByteView contentTypeElement, explicitContentBytes, octets;
  if (!encapsulation.Next(kOidTag, contentTypeElement, unused, error)) return false;
  if (encapsulation.AtEnd()) {
    error = kErrorNoContent;
    return false;
  }
  if (!encapsulation.Next(kExplicitZeroTag, explicitContentBytes, error)) return false;
  DerReader contentOctets(explicitContentBytes);
  if (!contentOctets.Next(kOctetStringTag, octets, error)) return false;
  if (!encapsulation.AtEnd() || !contentOctets.AtEnd()) {
    error = kErrorMalformed;
    return false;
  }

  // The same message with the encapsulated content info reduced to its content type.
  std::vector<uint8_t> reducedEncapsulation;
  AppendHeader(reducedEncapsulation, kSequenceTag, contentTypeElement.size);
  AppendBytes(reducedEncapsulation, contentTypeElement);
  const size_t signedDataLength = version.size + digestAlgorithms.size + reducedEncapsulation.size() + signedDataRest.size;
  std::vector<uint8_t> signedDataHeader;
  AppendHeader(signedDataHeader, kSequenceTag, signedDataLength);
  const size_t explicitLength = signedDataHeader.size() + signedDataLength;
  std::vector<uint8_t> explicitHeader;
  AppendHeader(explicitHeader, kExplicitZeroTag, explicitLength);
  const size_t contentInfoLength = typeElement.size + explicitHeader.size() + explicitLength;

  std::vector<uint8_t> message;
  message.reserve(contentInfoLength + 8);
  AppendHeader(message, kSequenceTag, contentInfoLength);
  AppendBytes(message, typeElement);
  AppendBytes(message, {explicitHeader.data(), explicitHeader.size()});
  AppendBytes(message, {signedDataHeader.data(), signedDataHeader.size()});
  AppendBytes(message, version);
  AppendBytes(message, digestAlgorithms);
  AppendBytes(message, {reducedEncapsulation.data(), reducedEncapsulation.size()});
  AppendBytes(message, signedDataRest);
  detached = std::move(message);
  content = octets;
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

bool CertificateSource::CheckValidNow(Certificate certificate, bool& withinValidity, uint32_t& error) {
  uint32_t failed = 0;
  if (!CheckIssuedBy(certificate, certificate, failed, error)) return false;
  withinValidity = (failed & kTimeCheck) == 0;
  return true;
}

namespace {

using Certificate = CertificateSource::Certificate;

bool IsRevoked(CertificateSource& source, Certificate certificate, const std::set<Sha256::Digest>* revoked) {
  if (!revoked || revoked->empty()) return false;
  const ByteView encoding = source.Encoded(certificate);
  const Sha256::Digest digest =
      Sha256::Of({reinterpret_cast<const char*>(encoding.data), encoding.size});
  return revoked->count(digest) != 0;
}

// The walk from signer up the carried chain. top receives the certificate reached,
// casBelow the CAs walked between the signer and top's issuer. checkLinks: each link is
// checked for its issuer's signature and its validity (WalkChain), or only the policy is
// applied (CheckCarriedChain).
bool WalkCarried(CertificateSource& source, Certificate signer, SignerPurpose purpose,
                 const std::set<Sha256::Digest>* revoked, bool checkLinks, Certificate& top, uint32_t& casBelow,
                 uint32_t& error) {
  if (IsRevoked(source, signer, revoked)) return Fail(error, kErrorRevoked);
  CertificateFields fields;
  if (!ReadCertificate(source.Encoded(signer), fields, error) || !CheckCertificate(fields, true, error) ||
      !CheckSignerUsage(fields, purpose, error)) {
    return false;
  }
  Certificate current = signer;
  casBelow = 0;
  for (int steps = 0;; ++steps) {
    const Certificate issuer = source.FindIssuer(current);
    if (!issuer || source.SameCertificate(issuer, current)) break;
    if (steps == kMaxChainSteps) return Fail(error, kErrorChainTooLong);
    if (IsRevoked(source, issuer, revoked)) return Fail(error, kErrorRevoked);
    if (!ReadCertificate(source.Encoded(issuer), fields, error) ||
        !CheckIssuer(fields, true, casBelow, purpose, error) || !CheckCertificate(fields, true, error)) {
      return false;
    }
    if (checkLinks && !CheckLink(source, current, issuer, error)) return false;
    current = issuer;
    ++casBelow;
  }
  top = current;
  return true;
}

// How the top of a walked chain stands with one authority.
enum class Reach {
  Accepted,
  NotSigned,     // the authority's key did not sign the top (or the check could not run)
  Refused,       // it did, and error names the rule the authority or the link breaks
};

Reach HoldAgainst(CertificateSource& source, Certificate top, uint32_t casBelow, Certificate authority,
                  SignerPurpose purpose, const std::set<Sha256::Digest>* revoked, uint32_t& error) {
  uint32_t failed = 0;
  if (!source.CheckIssuedBy(top, authority, failed, error)) return Reach::NotSigned;
  if ((failed & ~kTimeCheck) != 0) {
    error = kErrorBadCertificateSignature;
    return Reach::NotSigned;
  }
  if (IsRevoked(source, authority, revoked)) {
    error = kErrorRevoked;
    return Reach::Refused;
  }
  // A carried copy of the authority's own certificate is no CA below it.
  if (casBelow > 0 && source.SameCertificate(top, authority)) --casBelow;
  CertificateFields fields;
  if (!ReadCertificate(source.Encoded(authority), fields, error) ||
      !CheckIssuer(fields, false, casBelow, purpose, error) || !CheckCertificate(fields, false, error)) {
    return Reach::Refused;
  }
  if (failed & kTimeCheck) {
    error = kErrorOutsideValidity;
    return Reach::Refused;
  }
  // Nothing above the authority vouches for its validity period: an expired one is no
  // longer trusted, one not yet valid not yet.
  bool within = false;
  if (!source.CheckValidNow(authority, within, error)) return Reach::Refused;
  if (!within) {
    error = kErrorOutsideValidity;
    return Reach::Refused;
  }
  return Reach::Accepted;
}

}  // namespace

bool WalkChain(CertificateSource& source, Certificate signer, const Certificate* authorities, size_t authorityCount,
               SignerPurpose purpose, const std::set<Sha256::Digest>* revoked, uint32_t& error) {
  Certificate top = nullptr;
  uint32_t casBelow = 0;
  if (!WalkCarried(source, signer, purpose, revoked, true, top, casBelow, error)) return false;
  // Several authorities can have signed the top (a renewed authority keeps its key), so
  // one that refuses does not end the search.
  bool reached = false;
  uint32_t verdict = kErrorBadCertificateSignature;
  for (size_t i = 0; i < authorityCount; ++i) {
    uint32_t reason = 0;
    switch (HoldAgainst(source, top, casBelow, authorities[i], purpose, revoked, reason)) {
      case Reach::Accepted: return true;
      case Reach::Refused:
        if (!reached) verdict = reason;
        reached = true;
        break;
      case Reach::NotSigned:
        if (!reached && reason != kErrorBadCertificateSignature) verdict = reason;
        break;
    }
  }
  return Fail(error, verdict);
}

bool WalkChain(CertificateSource& source, Certificate signer, Certificate trusted, SignerPurpose purpose,
               uint32_t& error) {
  return WalkChain(source, signer, &trusted, 1, purpose, nullptr, error);
}

bool CheckCarriedChain(CertificateSource& source, Certificate signer, SignerPurpose purpose, uint32_t& error) {
  Certificate top = nullptr;
  uint32_t casBelow = 0;
  return WalkCarried(source, signer, purpose, nullptr, false, top, casBelow, error);
}

}  // namespace SignatureVerifier
