#include "security/signature_verifier.h"

#include <algorithm>
#include <cstring>

#include "security/certificate_policy.h"
#include "security/der_reader.h"

namespace SignatureVerifier {
namespace {

constexpr uint8_t kOctetStringTag = 0x04;
constexpr uint8_t kHighTagNumber = 0x1F;  // the tag number continues in further octets
constexpr uint8_t kLongLength = 0x80;     // the length's low bits count its octets
// Four octets give at most 0xFFFFFFFF, which fits size_t even where that has 32 bits.
constexpr size_t kMaxLengthOctets = 4;

constexpr uint8_t kSequenceTag = 0x30;
constexpr uint8_t kSetTag = 0x31;
constexpr uint8_t kIntegerTag = 0x02;
constexpr uint8_t kOidTag = 0x06;
constexpr uint8_t kExplicitZeroTag = 0xA0;  // [0], constructed
// 1.2.840.113549.1.7.2, signedData.
constexpr uint8_t kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

void AppendBytes(std::vector<uint8_t>& out, ByteView bytes) {
  out.insert(out.end(), bytes.data, bytes.data + bytes.size);
}

// A DER header for tag and length, in the shortest form.
void AppendHeader(std::vector<uint8_t>& out, uint8_t tag, size_t length) {
  out.push_back(tag);
  if (length < kLongLength) {
    out.push_back(static_cast<uint8_t>(length));
    return;
  }
  uint8_t octets[sizeof(size_t)];
  size_t count = 0;
  // Octets are collected lowest first and then pushed in reverse, as DER wants the highest first.
  // Length 300 (0x12C) gives 0x2C, 0x01 with count 2, so the header ends as tag, 0x82, 0x01, 0x2C.
  for (size_t rest = length; rest != 0; rest >>= 8) octets[count++] = static_cast<uint8_t>(rest & 0xFF);
  out.push_back(static_cast<uint8_t>(kLongLength | count));
  while (count > 0) out.push_back(octets[--count]);
}

bool Fail(uint32_t& error, uint32_t code) {
  error = code;
  return false;
}

// Checks one link and names the first check that failed.
bool CheckLink(CertificateSource& source, CertificateSource::Certificate subject, CertificateSource::Certificate issuer,
               uint32_t& error) {
  uint32_t failed = 0;
  if (!source.CheckIssuedBy(subject, issuer, failed, error)) return false;
  if (failed == 0) return true;
  error = (failed & kTimeCheck) && !(failed & kSignatureCheck) ? kErrorOutsideValidity : kErrorBadCertificateSignature;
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
    // The size test above guarantees two bytes, so bytes.size - 2 cannot wrap.
    const size_t octets = first & ~kLongLength;
    // 0x80 is the indefinite length of BER.
    if (octets == 0 || octets > kMaxLengthOctets || bytes.size - 2 < octets) return false;
    length = 0;
    for (size_t i = 0; i < octets; ++i) length = (length << 8) | bytes.data[2 + i];
    header += octets;
  }
  // Compared by subtraction because header + length could overflow a 32-bit size_t; header never
  // exceeds bytes.size here.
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

namespace {

// One element of a message of which only the first bytes (head) are at hand, by its
// offsets in the whole message: its header must lie in head, its content may run past it.
struct Span {
  uint64_t begin = 0;         // the identifier octet
  uint64_t contentBegin = 0;  // the first content octet
  uint64_t end = 0;           // one past the last content octet
};

// Reads elements one after another within [begin, end) of a message of total bytes whose
// first head.size bytes are at hand: the same rules and the same errors as DerReader over
// the whole message, for every element whose header lies in head. A header that begins in
// head but does not end there (or lies beyond it) is refused as kErrorMalformed: the
// message holds more before its content than any signed-data message needs.
class SpanReader {
 public:
  SpanReader(ByteView head, uint64_t begin, uint64_t end) : head_(head), position_(begin), end_(end) {}
  SpanReader(ByteView head, const Span& within) : SpanReader(head, within.contentBegin, within.end) {}

  bool AtEnd() const { return position_ == end_; }

  bool Next(uint8_t tag, Span& element, uint32_t& error) {
    const uint64_t left = end_ - position_;
    // The octets of the header that are at hand: at most 2 + kMaxLengthOctets.
    const uint64_t inHead = position_ < head_.size ? head_.size - position_ : 0;
    const size_t available = static_cast<size_t>(std::min<uint64_t>({left, inHead, 2 + kMaxLengthOctets}));
    const uint8_t* octets = head_.data + (position_ < head_.size ? position_ : 0);
    if (left > 0 && available == 0) return Fail(error, kErrorMalformed);
    if (left > 0 && octets[0] != tag) return Fail(error, kErrorUnexpectedTag);
    if (left < 2) return Fail(error, kErrorTruncated);
    if (available < 2) return Fail(error, kErrorMalformed);
    const uint8_t first = octets[1];
    const size_t count = (first & kLongLength) ? first & ~kLongLength : 0;
    const bool badLengthForm = (first & kLongLength) && (count == 0 || count > kMaxLengthOctets);
    if ((octets[0] & kHighTagNumber) == kHighTagNumber || badLengthForm) {
      return Fail(error, badLengthForm ? kErrorMalformed : kErrorTruncated);
    }
    uint64_t header = 2;
    uint64_t length = first;
    if (count > 0) {
      if (left - 2 < count) return Fail(error, kErrorTruncated);
      if (available - 2 < count) return Fail(error, kErrorMalformed);
      length = 0;
      for (size_t i = 0; i < count; ++i) length = (length << 8) | octets[2 + i];
      header += count;
    }
    if (length > left - header) return Fail(error, kErrorTruncated);
    element.begin = position_;
    element.contentBegin = position_ + header;
    element.end = element.contentBegin + length;
    position_ = element.end;
    return true;
  }

  uint64_t Position() const { return position_; }

 private:
  ByteView head_;
  uint64_t position_;
  uint64_t end_;
};

// The whole of an element that must lie in head; false (kErrorMalformed) when it does not.
bool InHead(ByteView head, const Span& span, ByteView& bytes, uint32_t& error) {
  if (span.end > head.size) return Fail(error, kErrorMalformed);
  bytes = {head.data + span.begin, static_cast<size_t>(span.end - span.begin)};
  return true;
}

}  // namespace

bool LocateSignedContent(ByteView head, uint64_t total, SignedDataLayout& layout, uint32_t& error) {
  SignedDataLayout found;
  SpanReader top(head, 0, total);
  Span contentInfo;
  if (!top.Next(kSequenceTag, contentInfo, error)) return false;
  if (!top.AtEnd()) {
    // crypt32 would read the first message and ignore what follows it.
    return Fail(error, kErrorNotOneDerMessage);
  }

  SpanReader info(head, contentInfo);
  Span typeElement, explicitContent, signedData;
  ByteView typeBytes;
  if (!info.Next(kOidTag, typeElement, error) || !InHead(head, typeElement, typeBytes, error)) return false;
  const ByteView type{head.data + typeElement.contentBegin,
                      static_cast<size_t>(typeElement.end - typeElement.contentBegin)};
  if (!SameBytes(type, {kSignedDataOid, sizeof kSignedDataOid})) return Fail(error, kErrorNotSignedData);
  if (!info.Next(kExplicitZeroTag, explicitContent, error)) return false;
  SpanReader wrapped(head, explicitContent);
  if (!wrapped.Next(kSequenceTag, signedData, error)) return false;
  if (!info.AtEnd() || !wrapped.AtEnd()) return Fail(error, kErrorMalformed);

  SpanReader fields(head, signedData);
  Span version, digestAlgorithms, encapsulated;
  if (!fields.Next(kIntegerTag, version, error) || !fields.Next(kSetTag, digestAlgorithms, error) ||
      !fields.Next(kSequenceTag, encapsulated, error)) {
    return false;
  }
  ByteView unused;
  if (!InHead(head, version, unused, error) || !InHead(head, digestAlgorithms, unused, error)) return false;
  SpanReader encapsulation(head, encapsulated);
  Span contentType, explicitContentBytes, octets;
  if (!encapsulation.Next(kOidTag, contentType, error)) return false;
  if (!InHead(head, contentType, unused, error)) return false;
  if (encapsulation.AtEnd()) return Fail(error, kErrorNoContent);
  if (!encapsulation.Next(kExplicitZeroTag, explicitContentBytes, error)) return false;
  SpanReader contentOctets(head, explicitContentBytes);
  if (!contentOctets.Next(kOctetStringTag, octets, error)) return false;
  if (!encapsulation.AtEnd() || !contentOctets.AtEnd()) return Fail(error, kErrorMalformed);

  found.typeElement = {static_cast<size_t>(typeElement.begin),
                       static_cast<size_t>(typeElement.end - typeElement.begin)};
  found.version = {static_cast<size_t>(version.begin), static_cast<size_t>(version.end - version.begin)};
  found.digestAlgorithms = {static_cast<size_t>(digestAlgorithms.begin),
                            static_cast<size_t>(digestAlgorithms.end - digestAlgorithms.begin)};
  found.contentType = {static_cast<size_t>(contentType.begin),
                       static_cast<size_t>(contentType.end - contentType.begin)};
  found.contentOffset = octets.contentBegin;
  found.contentLength = octets.end - octets.contentBegin;
  found.total = total;
  layout = found;
  return true;
}

bool DetachSignedData(ByteView head, const SignedDataLayout& layout, ByteView tail, std::vector<uint8_t>& detached,
                      uint32_t& error) {
  const auto part = [&head](const SignedDataLayout::Part& p) { return ByteView{head.data + p.offset, p.length}; };
  if (tail.size != layout.total - layout.contentOffset - layout.contentLength) return Fail(error, kErrorTruncated);
  const ByteView typeElement = part(layout.typeElement);
  const ByteView version = part(layout.version);
  const ByteView digestAlgorithms = part(layout.digestAlgorithms);
  const ByteView contentTypeElement = part(layout.contentType);

  // The same message with the encapsulated content info reduced to its content type.
  std::vector<uint8_t> reducedEncapsulation;
  AppendHeader(reducedEncapsulation, kSequenceTag, contentTypeElement.size);
  AppendBytes(reducedEncapsulation, contentTypeElement);
  const size_t signedDataLength = version.size + digestAlgorithms.size + reducedEncapsulation.size() + tail.size;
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
  AppendBytes(message, tail);
  detached = std::move(message);
  return true;
}

bool SplitSignedData(ByteView package, std::vector<uint8_t>& detached, ByteView& content, uint32_t& error) {
  SignedDataLayout layout;
  if (!LocateSignedContent(package, package.size, layout, error)) return false;
  const size_t contentEnd = static_cast<size_t>(layout.contentOffset + layout.contentLength);
  if (!DetachSignedData(package, layout, {package.data + contentEnd, package.size - contentEnd}, detached, error)) {
    return false;
  }
  content = {package.data + layout.contentOffset, static_cast<size_t>(layout.contentLength)};
  return true;
}

bool SameBytes(ByteView a, ByteView b) {
  if (a.size != b.size) return false;
  // The size test keeps memcmp from being called with the null pointer an empty view may hold.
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
  // The order matters: values[0] may be read only once valueCount is known to be 1. An empty
  // contentDigest is refused explicitly, as it would otherwise equal an empty OCTET STRING.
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
  const Sha256::Digest digest = Sha256::Of({reinterpret_cast<const char*>(encoding.data), encoding.size});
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
  NotSigned,  // the authority's key did not sign the top (or the check could not run)
  Refused,    // it did, and error names the rule the authority or the link breaks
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
      case Reach::Accepted:
        return true;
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
