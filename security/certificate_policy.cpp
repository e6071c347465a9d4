#include "security/certificate_policy.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "security/der_reader.h"

namespace SignatureVerifier {
namespace {

// Wraps an OID table in a view. The length is deduced from the array, so it cannot drift from the
// table: kEcPublicKey gives 7, kP384 gives 5. The tables hold content octets without tag and
// length, the form in which DerReader::Next delivers an OID, and they have static storage, so the
// views do not dangle.
template <size_t N>
constexpr ByteView Oid(const uint8_t (&bytes)[N]) {
  return {bytes, N};
}

// Digests: 2.16.840.1.101.3.4.2.1 to .3 (SHA-256, SHA-384, SHA-512).
constexpr uint8_t kSha256[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
constexpr uint8_t kSha384[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02};
constexpr uint8_t kSha512[] = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
// 1.2.840.113549.1.1.1 rsaEncryption; .11 to .13 sha256/384/512WithRSAEncryption.
constexpr uint8_t kRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
constexpr uint8_t kSha256Rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
constexpr uint8_t kSha384Rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
constexpr uint8_t kSha512Rsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
// 1.2.840.10045.4.3.2 to .4 ecdsa-with-SHA256/384/512; 1.2.840.10045.2.1 id-ecPublicKey.
constexpr uint8_t kSha256Ecdsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
constexpr uint8_t kSha384Ecdsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x03};
constexpr uint8_t kSha512Ecdsa[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x04};
constexpr uint8_t kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
// Named curves: 1.2.840.10045.3.1.7 P-256, 1.3.132.0.34 P-384, 1.3.132.0.35 P-521.
constexpr uint8_t kP256[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr uint8_t kP384[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr uint8_t kP521[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
// Extensions 2.5.29.x.
constexpr uint8_t kSubjectKeyId[] = {0x55, 0x1D, 0x0E};
constexpr uint8_t kKeyUsage[] = {0x55, 0x1D, 0x0F};
constexpr uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr uint8_t kAuthorityKeyId[] = {0x55, 0x1D, 0x23};
constexpr uint8_t kExtendedKeyUsage[] = {0x55, 0x1D, 0x25};
// 1.3.6.1.5.5.7.3.3 id-kp-codeSigning; 2.5.29.37.0 anyExtendedKeyUsage.
constexpr uint8_t kCodeSigning[] = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};
constexpr uint8_t kAnyExtendedKeyUsage[] = {0x55, 0x1D, 0x25, 0x00};
// kManifestSigningOid, 1.3.6.1.4.1.60313.1.1 (60313 in base 128: 3, 87, 25).
constexpr uint8_t kManifestSigning[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xD7, 0x19, 0x01, 0x01};
// 1.2.840.113549.1.7.2 signedData.
constexpr uint8_t kSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// A BIT STRING numbers its bits from the most significant end, so bit n of the first octet is 0x80
// >> n; for bit 5 that is 0x04.
constexpr uint8_t kDigitalSignatureBit = 0x80;  // bit 0 of the first octet
constexpr uint8_t kKeyCertSignBit = 0x04;       // bit 5

// Returns false so that a refusal fits in one return statement, also as the right side of "AtEnd()
// || Fail(...)", where error is written only if octets are left over.
bool Fail(uint32_t& error, uint32_t code) {
  error = code;
  return false;
}

bool IsOneOf(ByteView oid, std::initializer_list<ByteView> allowed) {
  for (const ByteView& candidate : allowed) {
    if (SameBytes(oid, candidate)) return true;
  }
  return false;
}

// The reader takes the DER forms (X.690 clauses 8 and 11) of the primitive values the
// policy reads, so that no other reader of the same bytes (crypt32 on the service, OpenSSL
// in the publisher's tool) can take a different value from them:
//   BOOLEAN     one octet, 0x00 FALSE or 0xFF TRUE (11.1). BER takes any non-zero octet
//               as TRUE; a reader that tests for 0xFF would not.
//   INTEGER     at least one octet, the fewest that hold the value: the first nine bits
//               are neither all zero nor all one (8.3.2). OpenSSL refuses the padded form.
//   BIT STRING  an initial octet counting the unused bits of the last octet, 0 to 7, and
//               0 when no octet follows (8.6.2); the unused bits are zero (11.2.1). OpenSSL
//               masks unused bits it finds set, where another reader may read them.
//   named bit list (key usage)  a BIT STRING whose trailing zero bits are removed
//               (11.2.2): its last significant bit is set, and a list of no bits is the
//               single octet 00. OpenSSL accepts trailing zero bits and reads the same bits
//               from them; DER forbids them, so the reader refuses them. Every reader
//               takes the same bits from such a list, so this is no policy outcome apart
//               from OpenSSL's, and it costs no certificate OpenSSL makes (it writes the
//               trailing zero bits as unused ones).
//   OBJECT IDENTIFIER  at least one octet, each subidentifier in the fewest octets (no
//               leading 0x80) and the last octet ending one (8.19.2). OpenSSL refuses
//               other forms.
// A BOOLEAN or INTEGER component equal to its DEFAULT (an extension's critical FALSE,
// basicConstraints' cA FALSE, version v1) should be left out in DER; the reader takes it
// when present, as OpenSSL does, since every reader takes the same value from it.

bool IsDerInteger(ByteView content) {
  if (content.size == 0) return false;
  if (content.size == 1) return true;
  const bool padded =
      (content.data[0] == 0x00 && !(content.data[1] & 0x80)) || (content.data[0] == 0xFF && (content.data[1] & 0x80));
  return !padded;
}

bool IsDerBitString(ByteView content) {
  if (content.size == 0) return false;
  const uint8_t unused = content.data[0];
  if (unused > 7 || (content.size == 1 && unused != 0)) return false;
  const uint8_t unusedMask = static_cast<uint8_t>((1u << unused) - 1);
  return content.size == 1 || (content.data[content.size - 1] & unusedMask) == 0;
}

bool IsDerNamedBitList(ByteView content) {
  if (!IsDerBitString(content)) return false;
  if (content.size == 1) return true;
  const uint8_t lastSignificantBit = static_cast<uint8_t>(1u << content.data[0]);
  return (content.data[content.size - 1] & lastSignificantBit) != 0;
}

bool IsDerOid(ByteView content) {
  if (content.size == 0 || (content.data[content.size - 1] & 0x80)) return false;
  for (size_t i = 0; i < content.size; ++i) {
    const bool startsSubidentifier = i == 0 || !(content.data[i - 1] & 0x80);
    if (startsSubidentifier && content.data[i] == 0x80) return false;
  }
  return true;
}

bool ReadOid(DerReader& reader, ByteView& oid, uint32_t& error) {
  if (!reader.Next(Der::kOid, oid, error)) return false;
  return IsDerOid(oid) || Fail(error, kErrorMalformed);
}

bool ReadBoolean(DerReader& reader, bool& value, uint32_t& error) {
  ByteView content;
  if (!reader.Next(Der::kBoolean, content, error)) return false;
  if (content.size != 1 || (content.data[0] != 0x00 && content.data[0] != 0xFF)) return Fail(error, kErrorMalformed);
  value = content.data[0] == 0xFF;
  return true;
}

// A non-negative INTEGER, saturating at UINT32_MAX.
bool ReadCount(DerReader& reader, uint32_t& value, uint32_t& error) {
  ByteView content;
  if (!reader.Next(Der::kInteger, content, error)) return false;
  if (!IsDerInteger(content) || (content.data[0] & 0x80)) return Fail(error, kErrorMalformed);
  uint64_t number = 0;
  for (size_t i = 0; i < content.size; ++i) {
    number = (number << 8) | content.data[i];
    if (number > UINT32_MAX) {
      value = UINT32_MAX;
      return true;
    }
  }
  value = static_cast<uint32_t>(number);
  return true;
}

// An AlgorithmIdentifier: the OID and, in parameters, what follows it (may be empty).
bool ReadAlgorithm(ByteView content, ByteView& oid, ByteView& parameters, uint32_t& error) {
  DerReader reader(content);
  if (!ReadOid(reader, oid, error)) return false;
  parameters = reader.Rest();
  if (!parameters.size) return true;
  DerElement element;
  if (!ReadDerElement(parameters, element) || element.headerLength + element.contentLength != parameters.size) {
    return Fail(error, kErrorMalformed);
  }
  return true;
}

bool ReadBasicConstraints(ByteView value, CertificateFields& fields, uint32_t& error) {
  DerReader outer(value);
  ByteView sequence;
  if (!outer.Next(Der::kSequence, sequence, error)) return false;
  if (!outer.AtEnd()) return Fail(error, kErrorMalformed);
  DerReader reader(sequence);
  // Both members are optional. An empty SEQUENCE therefore reads well and leaves isCa false, which
  // CheckIssuer refuses when it requires a CA.
  fields.hasBasicConstraints = true;
  if (reader.NextIs(Der::kBoolean) && !ReadBoolean(reader, fields.isCa, error)) return false;
  if (reader.NextIs(Der::kInteger)) {
    if (!ReadCount(reader, fields.pathLength, error)) return false;
    fields.hasPathLength = true;
  }
  return reader.AtEnd() || Fail(error, kErrorMalformed);
}

// KeyUsage ::= BIT STRING { digitalSignature (0), ..., keyCertSign (5), ... }, a named
// bit list: bit 0 is the most significant bit of the first octet after the unused-bits
// count. With the unused bits zero, a bit beyond the last significant one reads as not
// set, which is how OpenSSL reads them too.
bool ReadKeyUsage(ByteView value, CertificateFields& fields, uint32_t& error) {
  DerReader outer(value);
  ByteView bits;
  if (!outer.Next(Der::kBitString, bits, error)) return false;
  if (!outer.AtEnd() || !IsDerNamedBitList(bits)) return Fail(error, kErrorMalformed);
  fields.hasKeyUsage = true;
  if (bits.size > 1) {
    fields.digitalSignature = (bits.data[1] & kDigitalSignatureBit) != 0;
    fields.keyCertSign = (bits.data[1] & kKeyCertSignBit) != 0;
  }
  return true;
}

bool ReadExtendedKeyUsage(ByteView value, CertificateFields& fields, uint32_t& error) {
  DerReader outer(value);
  ByteView sequence;
  if (!outer.Next(Der::kSequence, sequence, error)) return false;
  if (!outer.AtEnd()) return Fail(error, kErrorMalformed);
  fields.hasExtendedKeyUsage = true;
  for (DerReader reader(sequence); !reader.AtEnd();) {
    ByteView purpose;
    if (!ReadOid(reader, purpose, error)) return false;
    if (SameBytes(purpose, Oid(kCodeSigning))) fields.codeSigning = true;
    if (SameBytes(purpose, Oid(kManifestSigning))) fields.manifestSigning = true;
    if (SameBytes(purpose, Oid(kAnyExtendedKeyUsage))) fields.anyExtendedKeyUsage = true;
  }
  return true;
}

// Orders OIDs by their octets, for finding two of a kind.
bool OidLess(const ByteView& a, const ByteView& b) {
  // Compares the shared prefix first, then lets the shorter OID win: 55 1D 25 sorts before 55 1D
  // 25 00. memcmp is skipped for an empty prefix, as a view of size 0 might hold a null pointer.
  const size_t common = a.size < b.size ? a.size : b.size;
  const int order = common ? std::memcmp(a.data, b.data, common) : 0;
  return order < 0 || (order == 0 && a.size < b.size);
}

bool ReadExtensions(ByteView explicitContent, CertificateFields& fields, uint32_t& error) {
  DerReader outer(explicitContent);
  ByteView list;
  if (!outer.Next(Der::kSequence, list, error)) return false;
  if (!outer.AtEnd()) return Fail(error, kErrorMalformed);
  std::vector<ByteView> oids;
  for (DerReader extensions(list); !extensions.AtEnd();) {
    ByteView extension;
    if (!extensions.Next(Der::kSequence, extension, error)) return false;
    DerReader reader(extension);
    ByteView oid, value;
    bool critical = false;
    if (!ReadOid(reader, oid, error)) return false;
    if (reader.NextIs(Der::kBoolean) && !ReadBoolean(reader, critical, error)) return false;
    if (!reader.Next(Der::kOctetString, value, error)) return false;
    if (!reader.AtEnd()) return Fail(error, kErrorMalformed);
    oids.push_back(oid);
    bool known = true;
    if (SameBytes(oid, Oid(kBasicConstraints))) {
      if (!ReadBasicConstraints(value, fields, error)) return false;
    } else if (SameBytes(oid, Oid(kKeyUsage))) {
      if (!ReadKeyUsage(value, fields, error)) return false;
    } else if (SameBytes(oid, Oid(kExtendedKeyUsage))) {
      if (!ReadExtendedKeyUsage(value, fields, error)) return false;
    } else {
      known = SameBytes(oid, Oid(kSubjectKeyId)) || SameBytes(oid, Oid(kAuthorityKeyId));
    }
    if (critical && !known) fields.unknownCritical = true;
  }
  // Two extensions of one OID are not allowed: which one another reader would take is
  // unknown.
  std::sort(oids.begin(), oids.end(), OidLess);
  for (size_t i = 1; i < oids.size(); ++i) {
    if (SameBytes(oids[i - 1], oids[i])) return Fail(error, kErrorMalformed);
  }
  return true;
}

// The bit length of a positive INTEGER's content; 0 when it is zero, negative or not DER.
size_t PositiveBits(ByteView integer) {
  if (!IsDerInteger(integer) || (integer.data[0] & 0x80)) return 0;
  const size_t i = integer.data[0] == 0 ? 1 : 0;  // a DER INTEGER has at most one 00 before the value
  if (i == integer.size) return 0;
  size_t bits = (integer.size - i - 1) * 8;
  for (uint8_t top = integer.data[i]; top; top >>= 1) ++bits;
  return bits;
}

// An EC point of a curve of curveBits bits: 04 X Y uncompressed or 02/03 X compressed (SEC 1
// 2.3.3), each coordinate in (curveBits + 7) / 8 octets. Whether it lies on the curve is
// for the signature check to find: the reader only takes its size.
bool IsEcPointForm(ByteView point, size_t curveBits) {
  const size_t coordinate = (curveBits + 7) / 8;
  if (point.size == 0) return false;
  if (point.data[0] == 0x04) return point.size == 1 + 2 * coordinate;
  return (point.data[0] == 0x02 || point.data[0] == 0x03) && point.size == 1 + coordinate;
}

// subjectPublicKeyInfo: the key's type and size. A key the policy does not know, or one
// it cannot read, is no reading error: it is refused by CheckCertificate (size 0).
bool ReadPublicKey(ByteView info, CertificateFields& fields, uint32_t& error) {
  DerReader reader(info);
  ByteView algorithm, key, oid, parameters;
  if (!reader.Next(Der::kSequence, algorithm, error) || !reader.Next(Der::kBitString, key, error)) return false;
  if (!reader.AtEnd() || !IsDerBitString(key)) return Fail(error, kErrorMalformed);
  if (!ReadAlgorithm(algorithm, oid, parameters, error)) return false;
  // Both key types are octets in a BIT STRING without unused bits.
  const bool octets = key.size > 1 && key.data[0] == 0;
  const ByteView keyOctets = octets ? ByteView{key.data + 1, key.size - 1} : ByteView{};
  uint32_t ignored = 0;
  if (SameBytes(oid, Oid(kEcPublicKey))) {
    fields.keyType = KeyType::Ec;
    DerReader curveReader(parameters);
    ByteView curve;
    size_t curveBits = 0;
    if (curveReader.Next(Der::kOid, curve, ignored) && curveReader.AtEnd()) {
      if (SameBytes(curve, Oid(kP256))) curveBits = 256;
      if (SameBytes(curve, Oid(kP384))) curveBits = 384;
      if (SameBytes(curve, Oid(kP521))) curveBits = 521;
    }
    if (curveBits && octets && IsEcPointForm(keyOctets, curveBits)) fields.keyBits = curveBits;
    return true;
  }
  if (!SameBytes(oid, Oid(kRsa))) return true;
  fields.keyType = KeyType::Rsa;
  // RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }, both positive.
  if (!octets) return true;
  DerReader keyReader(keyOctets);
  ByteView sequence, modulus, exponent;
  if (!keyReader.Next(Der::kSequence, sequence, ignored) || !keyReader.AtEnd()) return true;
  DerReader numbers(sequence);
  if (!numbers.Next(Der::kInteger, modulus, ignored) || !numbers.Next(Der::kInteger, exponent, ignored) ||
      !numbers.AtEnd() || PositiveBits(exponent) == 0) {
    return true;
  }
  fields.keyBits = PositiveBits(modulus);
  return true;
}

}  // namespace

bool ReadCertificate(ByteView certificate, CertificateFields& fields, uint32_t& error) {
  fields = CertificateFields();
  DerReader top(certificate);
  ByteView body;
  if (!top.Next(Der::kSequence, body, error)) return false;
  if (!top.AtEnd()) return Fail(error, kErrorMalformed);

  DerReader outer(body);
  ByteView tbs, outerAlgorithmWhole, outerAlgorithm, signature;
  if (!outer.Next(Der::kSequence, tbs, error) ||
      !outer.Next(Der::kSequence, outerAlgorithmWhole, outerAlgorithm, error) ||
      !outer.Next(Der::kBitString, signature, error)) {
    return false;
  }
  if (!outer.AtEnd() || !IsDerBitString(signature)) return Fail(error, kErrorMalformed);

  DerReader reader(tbs);
  uint32_t version = 0;
  if (reader.NextIs(Der::kExplicit0)) {
    ByteView wrapped;
    if (!reader.Next(Der::kExplicit0, wrapped, error)) return false;
    DerReader versionReader(wrapped);
    if (!ReadCount(versionReader, version, error)) return false;
    if (!versionReader.AtEnd() || version > 2) return Fail(error, kErrorMalformed);
  }
  ByteView serial, algorithmWhole, algorithm, issuer, validity, subject, publicKey, unused;
  if (!reader.Next(Der::kInteger, serial, error) || !reader.Next(Der::kSequence, algorithmWhole, algorithm, error) ||
      !reader.Next(Der::kSequence, issuer, error) || !reader.Next(Der::kSequence, validity, error) ||
      !reader.Next(Der::kSequence, subject, error) || !reader.Next(Der::kSequence, publicKey, error)) {
    return false;
  }
  if (!IsDerInteger(serial)) return Fail(error, kErrorMalformed);
  // The algorithm the issuer says it signed with must be the one the signature is
  // checked with.
  if (!SameBytes(algorithmWhole, outerAlgorithmWhole)) return Fail(error, kErrorMalformed);
  ByteView oid, parameters;
  if (!ReadAlgorithm(algorithm, oid, parameters, error)) return false;
  fields.signatureAlgorithm = oid;
  if (!ReadPublicKey(publicKey, fields, error)) return false;
  // The issuer's and subject's unique identifiers: BIT STRINGs, unread.
  for (const uint8_t tag : {Der::kImplicit1, Der::kImplicit2}) {
    if (!reader.NextIs(tag)) continue;
    if (!reader.Next(tag, unused, error)) return false;
    if (!IsDerBitString(unused)) return Fail(error, kErrorMalformed);
  }
  if (reader.NextIs(Der::kExplicit3)) {
    if (version != 2) return Fail(error, kErrorMalformed);
    ByteView extensions;
    if (!reader.Next(Der::kExplicit3, extensions, error) || !ReadExtensions(extensions, fields, error)) return false;
  }
  return reader.AtEnd() || Fail(error, kErrorMalformed);
}

// Works on fields that ReadCertificate has filled with success. Passing false for
// signatureAlgorithm drops just the last rule; the critical-extension and key rules still apply.
bool CheckCertificate(const CertificateFields& fields, bool signatureAlgorithm, uint32_t& error) {
  if (fields.unknownCritical) return Fail(error, kErrorUnknownCritical);
  // For EC the comparison with 256 amounts to a list of curves, since ReadPublicKey stores 256,
  // 384, 521 or, for any other curve, 0. A new curve there is accepted here as soon as its size
  // reaches 256.
  const bool strongKey = (fields.keyType == KeyType::Rsa && fields.keyBits >= kMinRsaBits) ||
                         (fields.keyType == KeyType::Ec && fields.keyBits >= 256);
  if (!strongKey) return Fail(error, kErrorWeakKey);
  if (signatureAlgorithm &&
      !IsOneOf(fields.signatureAlgorithm, {Oid(kSha256Rsa), Oid(kSha384Rsa), Oid(kSha512Rsa), Oid(kSha256Ecdsa),
                                           Oid(kSha384Ecdsa), Oid(kSha512Ecdsa)})) {
    return Fail(error, kErrorWeakAlgorithm);
  }
  return true;
}

bool CheckSignerUsage(const CertificateFields& fields, SignerPurpose purpose, uint32_t& error) {
  // One key per purpose: the manifest says which packages the server may hand out and
  // which signers are revoked, so a package key (kept where installers are signed) must
  // not speak for that list, nor a manifest key sign an installer. A certificate for both
  // is for neither.
  const bool forPackages = fields.codeSigning && !fields.manifestSigning;
  const bool forManifests = fields.manifestSigning && !fields.codeSigning;
  if (!fields.hasExtendedKeyUsage || !(purpose == SignerPurpose::Package ? forPackages : forManifests)) {
    return Fail(error, kErrorWrongUsage);
  }
  if (fields.hasKeyUsage && !fields.digitalSignature) return Fail(error, kErrorWrongUsage);
  return true;
}

bool CheckIssuer(const CertificateFields& fields, bool requireCa, uint32_t casBelow, SignerPurpose purpose,
                 uint32_t& error) {
  // Only an authority may vouch for another certificate; otherwise any end entity the
  // built-in authority ever certified could mint signers of its own.
  if (requireCa && !(fields.hasBasicConstraints && fields.isCa)) return Fail(error, kErrorIssuerNotCa);
  // An authority limited to other purposes (a TLS authority, a package-only one below a
  // manifest) must not vouch for the signer, and one whose key is not for certificates
  // must not sign them.
  const bool forPurpose = purpose == SignerPurpose::Package ? fields.codeSigning : fields.manifestSigning;
  if (fields.hasExtendedKeyUsage && !forPurpose && !fields.anyExtendedKeyUsage) {
    return Fail(error, kErrorIssuerPurpose);
  }
  if (fields.hasKeyUsage && !fields.keyCertSign) return Fail(error, kErrorIssuerPurpose);
  if (fields.hasPathLength && casBelow > fields.pathLength) return Fail(error, kErrorPathLength);
  return true;
}

namespace {

// The parts of the first signer info of message: the OIDs of its algorithms, the whole of
// its signed attributes (empty when there are none) and its signature's octets.
bool ReadFirstSigner(ByteView message, ByteView& digestAlgorithm, ByteView& signatureAlgorithm,
                     ByteView& signedAttributes, ByteView& signature, uint32_t& error) {
  DerReader top(message);
  ByteView contentInfo;
  if (!top.Next(Der::kSequence, contentInfo, error)) return false;
  DerReader info(contentInfo);
  ByteView type, wrapped, signedData, unused;
  if (!info.Next(Der::kOid, type, error)) return false;
  if (!SameBytes(type, Oid(kSignedData))) return Fail(error, kErrorNotSignedData);
  if (!info.Next(Der::kExplicit0, wrapped, error)) return false;
  DerReader inner(wrapped);
  if (!inner.Next(Der::kSequence, signedData, error)) return false;

  // SignedData: version, digestAlgorithms, encapContentInfo, [0] certificates, [1] CRLs,
  // signerInfos.
  DerReader fields(signedData);
  if (!fields.Next(Der::kInteger, unused, error) || !fields.Next(Der::kSet, unused, error) ||
      !fields.Next(Der::kSequence, unused, error)) {
    return false;
  }
  if (fields.NextIs(Der::kExplicit0) && !fields.Next(Der::kExplicit0, unused, error)) return false;
  if (fields.NextIs(Der::kExplicit1) && !fields.Next(Der::kExplicit1, unused, error)) return false;
  ByteView signerInfos, signerInfo;
  if (!fields.Next(Der::kSet, signerInfos, error)) return false;
  if (!fields.AtEnd()) return Fail(error, kErrorMalformed);
  DerReader signers(signerInfos);
  if (!signers.Next(Der::kSequence, signerInfo, error)) return false;

  // SignerInfo: version, sid (issuerAndSerialNumber or [0] subjectKeyIdentifier),
  // digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature, [1] unsignedAttrs.
  DerReader signer(signerInfo);
  ByteView digest, signatureAlgorithmContent, parameters;
  signedAttributes = {};
  if (!signer.Next(Der::kInteger, unused, error)) return false;
  if (signer.NextIs(Der::kSequence)) {
    if (!signer.Next(Der::kSequence, unused, error)) return false;
  } else if (!signer.Next(0x80, unused, error)) {
    return false;
  }
  if (!signer.Next(Der::kSequence, digest, error)) return false;
  if (signer.NextIs(Der::kExplicit0) && !signer.Next(Der::kExplicit0, signedAttributes, unused, error)) return false;
  if (!signer.Next(Der::kSequence, signatureAlgorithmContent, error) ||
      !signer.Next(Der::kOctetString, signature, error)) {
    return false;
  }
  if (signer.NextIs(Der::kExplicit1) && !signer.Next(Der::kExplicit1, unused, error)) return false;
  if (!signer.AtEnd()) return Fail(error, kErrorMalformed);
  return ReadAlgorithm(digest, digestAlgorithm, parameters, error) &&
         ReadAlgorithm(signatureAlgorithmContent, signatureAlgorithm, parameters, error);
}

bool DigestOf(ByteView oid, DigestAlgorithm& digest) {
  if (SameBytes(oid, Oid(kSha256))) {
    digest = DigestAlgorithm::Sha256;
  } else if (SameBytes(oid, Oid(kSha384))) {
    digest = DigestAlgorithm::Sha384;
  } else if (SameBytes(oid, Oid(kSha512))) {
    digest = DigestAlgorithm::Sha512;
  } else {
    return false;
  }
  return true;
}

}  // namespace

bool ReadSignerAlgorithms(ByteView message, ByteView& digestAlgorithm, ByteView& signatureAlgorithm, uint32_t& error) {
  ByteView attributes, signature;
  return ReadFirstSigner(message, digestAlgorithm, signatureAlgorithm, attributes, signature, error);
}

bool ReadSignerInfo(ByteView message, SignerInfoParts& parts, uint32_t& error) {
  ByteView digest, signature, attributes, value;
  if (!ReadFirstSigner(message, digest, signature, attributes, value, error)) return false;
  SignerInfoParts read;
  if (!DigestOf(digest, read.digest)) return Fail(error, kErrorWeakAlgorithm);
  if (IsOneOf(signature, {Oid(kRsa), Oid(kSha256Rsa), Oid(kSha384Rsa), Oid(kSha512Rsa)})) {
    read.ecdsa = false;
  } else if (IsOneOf(signature, {Oid(kSha256Ecdsa), Oid(kSha384Ecdsa), Oid(kSha512Ecdsa)})) {
    read.ecdsa = true;
  } else {
    return Fail(error, kErrorWeakAlgorithm);
  }
  read.signedAttributes = attributes;
  read.signature = value;
  parts = read;
  return true;
}

unsigned ListedDigests(ByteView digestAlgorithms) {
  DerReader outer(digestAlgorithms);
  ByteView set;
  uint32_t error = 0;
  unsigned listed = 0;
  if (!outer.Next(Der::kSet, set, error)) return 0;
  DerReader algorithms(set);
  ByteView algorithm, oid, parameters;
  while (!algorithms.AtEnd() && algorithms.Next(Der::kSequence, algorithm, error)) {
    DigestAlgorithm digest;
    if (ReadAlgorithm(algorithm, oid, parameters, error) && DigestOf(oid, digest)) {
      listed |= 1u << static_cast<unsigned>(digest);
    }
  }
  return listed;
}

bool EcdsaSignatureToFixed(ByteView der, size_t fieldSize, std::vector<uint8_t>& fixed) {
  DerReader outer(der);
  ByteView sequence;
  uint32_t error = 0;
  if (fieldSize == 0 || !outer.Next(Der::kSequence, sequence, error) || !outer.AtEnd()) return false;
  DerReader numbers(sequence);
  std::vector<uint8_t> out(2 * fieldSize, 0);
  for (size_t i = 0; i < 2; ++i) {
    ByteView number;
    if (!numbers.Next(Der::kInteger, number, error) || number.size == 0) return false;
    // Positive, in the fewest octets: a leading zero only before a high bit.
    if (number.data[0] & 0x80) return false;
    if (number.data[0] == 0 && (number.size == 1 || !(number.data[1] & 0x80))) return false;  // zero, or not minimal
    const uint8_t* digits = number.data;
    size_t count = number.size;
    if (digits[0] == 0) {
      ++digits;
      --count;
    }
    if (count > fieldSize) return false;
    std::memcpy(out.data() + i * fieldSize + (fieldSize - count), digits, count);
  }
  if (!numbers.AtEnd()) return false;
  fixed = std::move(out);
  return true;
}

bool CheckSignerAlgorithms(ByteView message, uint32_t& error) {
  ByteView digest, signature;
  if (!ReadSignerAlgorithms(message, digest, signature, error)) return false;
  if (!IsOneOf(digest, {Oid(kSha256), Oid(kSha384), Oid(kSha512)})) return Fail(error, kErrorWeakAlgorithm);
  // Plain rsaEncryption is accepted here, unlike in CheckCertificate, because a signer info names
  // its digest in a separate field, which the line above has already limited to the SHA-2 digests.
  // A certificate has no such field, so its signature OID must name the digest itself.
  if (!IsOneOf(signature, {Oid(kRsa), Oid(kSha256Rsa), Oid(kSha384Rsa), Oid(kSha512Rsa), Oid(kSha256Ecdsa),
                           Oid(kSha384Ecdsa), Oid(kSha512Ecdsa)})) {
    return Fail(error, kErrorWeakAlgorithm);
  }
  return true;
}

}  // namespace SignatureVerifier
