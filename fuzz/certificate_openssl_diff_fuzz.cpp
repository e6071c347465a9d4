// Reads the same bytes as a certificate with ReadCertificate and with OpenSSL (d2i_X509)
// and holds every field the certificate policy uses to OpenSSL's reading of it: key usage
// (digitalSignature, keyCertSign), extended key usage (code signing, kManifestSigningOid,
// anyExtendedKeyUsage), basic constraints (cA, pathLenConstraint), which critical
// extensions the policy does not know, the public key's type and size, and the signature
// algorithm. The publisher's tool and the tests read certificates with OpenSSL, the
// service with this reader: where both take a certificate they must take the same one.
//
// Whenever ReadCertificate takes the bytes:
//  - if OpenSSL takes them too, each field above agrees with OpenSSL's, read extension by
//    extension with X509_get_ext_d2i;
//  - the bytes are projected onto what the policy reads: the serial number, names,
//    validity, unique identifiers, signature value and algorithm parameters replaced by
//    fixed valid ones, the key identifiers' values by empty ones, every other extension by
//    one of a private OID with the same criticality. ReadCertificate must read the
//    projection as it read the bytes, and OpenSSL must take it (d2i_X509, each of the
//    three extensions the policy reads decoding) and agree on every field, also through
//    X509_get_key_usage, X509_get_extended_key_usage, X509_get_extension_flags and
//    X509_get_pathlen.
// ReadCertificate refusing what OpenSSL takes is no finding: the reader takes DER forms
// only (security/certificate_policy.cpp says which), OpenSSL takes more (indefinite
// lengths, BOOLEANs other than 00 and FF, set unused bits it masks, a key usage's trailing
// zero bits).
//
// The differences the oracle allows, each one the policy means:
//  1. What the policy does not read: serial number, names, validity, unique identifiers,
//     the signature value, algorithm parameters (other than an EC key's named curve) and
//     the content of every extension but basic constraints, key usage and extended key
//     usage. OpenSSL refusing a certificate for one of those is no finding (the
//     projection shows it). On the service crypt32 reads and checks them; the chain
//     walk's source matches names, validity and signatures.
//  2. A critical subject or authority key identifier: the walk knows both (crypt32
//     processes them), OpenSSL flags them as unsupported critical extensions
//     (EXFLAG_CRITICAL).
//  3. A key usage of no bits (03 01 00, or bits only past the first sixteen, which OpenSSL
//     does not look at): DER, so the reader takes it, while OpenSSL marks the certificate
//     invalid (RFC 5280 asks for at least one bit). The policy refuses such a certificate
//     in every role: no digitalSignature for a signer, no keyCertSign for an issuer.
//  4. The point of an EC key: the reader takes the curve and the point's form (size and
//     first octet), not whether it lies on the curve; OpenSSL gives no key for a point
//     off the curve. Such a key verifies no signature, so the chain walk refuses it.
//  5. A key the policy does not take (another curve or algorithm, an RSA key whose
//     numbers are not DER): the reader gives size 0 and CheckCertificate refuses it as a
//     weak key, whatever size OpenSSL reads.
#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "security/certificate_policy.h"

namespace {

using SignatureVerifier::ByteView;
using SignatureVerifier::CertificateFields;
using SignatureVerifier::KeyType;
using Bytes = std::vector<uint8_t>;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Element {
  uint8_t tag = 0;
  ByteView whole, content;
};

// The elements of a DER encoding ReadCertificate has taken, one after another.
class Elements {
 public:
  explicit Elements(ByteView bytes) : rest_(bytes) {}
  bool AtEnd() const { return rest_.size == 0; }
  bool NextIs(uint8_t tag) const { return rest_.size > 0 && rest_.data[0] == tag; }
  Element Next() {
    SignatureVerifier::DerElement element;
    Check(SignatureVerifier::ReadDerElement(rest_, element));
    const size_t size = element.headerLength + element.contentLength;
    Element out{element.tag, {rest_.data, size}, {rest_.data + element.headerLength, element.contentLength}};
    rest_ = {rest_.data + size, rest_.size - size};
    return out;
  }

 private:
  ByteView rest_;
};

void Append(Bytes& out, ByteView view) { out.insert(out.end(), view.data, view.data + view.size); }
void Append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else if (n < 0x10000) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  Append(out, content);
  return out;
}

bool Is(ByteView view, const Bytes& bytes) {
  return view.size == bytes.size() && std::memcmp(view.data, bytes.data(), view.size) == 0;
}

const Bytes kBasicConstraints = {0x55, 0x1D, 0x13};
const Bytes kKeyUsage = {0x55, 0x1D, 0x0F};
const Bytes kExtendedKeyUsage = {0x55, 0x1D, 0x25};
const Bytes kSubjectKeyId = {0x55, 0x1D, 0x0E};
const Bytes kAuthorityKeyId = {0x55, 0x1D, 0x23};
const Bytes kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
const Bytes kNull = {0x05, 0x00};

// An AlgorithmIdentifier with its OID and, where it had parameters, NULL ones; an EC key's
// named curve is kept when keepParameters.
Bytes ProjectAlgorithm(ByteView content, bool keepParameters) {
  Elements elements(content);
  Bytes out;
  Append(out, elements.Next().whole);
  if (!elements.AtEnd()) {
    if (keepParameters) {
      Append(out, elements.Next().whole);
    } else {
      Append(out, kNull);
    }
  }
  return Tlv(0x30, out);
}

Bytes ProjectExtensions(ByteView explicitContent) {
  Elements outer(explicitContent);
  Elements list(outer.Next().content);
  Bytes out;
  unsigned index = 0;
  while (!list.AtEnd()) {
    Elements extension(list.Next().content);
    const Element oid = extension.Next();
    bool critical = false;
    if (extension.NextIs(0x01)) critical = extension.Next().content.data[0] == 0xFF;
    const Element value = extension.Next();
    Bytes projected;
    if (Is(oid.content, kBasicConstraints) || Is(oid.content, kKeyUsage) || Is(oid.content, kExtendedKeyUsage)) {
      Append(projected, oid.whole);
      if (critical) Append(projected, Bytes{0x01, 0x01, 0xFF});
      Append(projected, value.whole);
    } else if (Is(oid.content, kSubjectKeyId) || Is(oid.content, kAuthorityKeyId)) {
      Append(projected, oid.whole);
      if (critical) Append(projected, Bytes{0x01, 0x01, 0xFF});
      Append(projected, Tlv(0x04, Is(oid.content, kSubjectKeyId) ? Bytes{0x04, 0x01, 0x01} : Bytes{0x30, 0x00}));
    } else {
      // 1.3.6.1.4.1.60313.99.(index / 100).(index % 100), one OID per extension (the
      // reader refuses two of one).
      Append(projected, Tlv(0x06, {0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xD7, 0x19, 0x63,
                                   static_cast<uint8_t>(index / 100), static_cast<uint8_t>(index % 100)}));
      if (critical) Append(projected, Bytes{0x01, 0x01, 0xFF});
      Append(projected, Tlv(0x04, kNull));
    }
    ++index;
    Append(out, Tlv(0x30, projected));
  }
  return Tlv(0xA3, Tlv(0x30, out));
}

// The certificate reduced to what the policy reads (see the top of this file).
Bytes Project(ByteView certificate, const CertificateFields& fields) {
  Elements top(certificate);
  Elements body(top.Next().content);
  const Element tbs = body.Next();
  const Element algorithm = body.Next();
  Elements reader(tbs.content);
  Bytes out;
  if (reader.NextIs(0xA0)) Append(out, reader.Next().whole);
  reader.Next();  // serial
  Append(out, Bytes{0x02, 0x01, 0x01});
  reader.Next();
  Append(out, ProjectAlgorithm(algorithm.content, false));
  const Bytes name = Tlv(0x30, Tlv(0x31, Tlv(0x30, {0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 0x04, 'T', 'e', 's', 't'})));
  const Bytes time = {'2', '5', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'};
  reader.Next();
  Append(out, name);
  reader.Next();
  Append(out, Tlv(0x30, [&] {
           Bytes validity = Tlv(0x17, time);
           Append(validity, Tlv(0x17, time));
           return validity;
         }()));
  reader.Next();
  Append(out, name);
  Elements key(reader.Next().content);
  const Element keyAlgorithm = key.Next();
  Bytes publicKey;
  {
    Elements inner(keyAlgorithm.content);
    const bool ec = Is(inner.Next().content, kEcPublicKey);
    Append(publicKey, ProjectAlgorithm(keyAlgorithm.content, ec && fields.keyBits != 0));
  }
  Append(publicKey, key.Next().whole);
  Append(out, Tlv(0x30, publicKey));
  while (reader.NextIs(0x81) || reader.NextIs(0x82)) reader.Next();
  if (reader.NextIs(0xA3)) Append(out, ProjectExtensions(reader.Next().content));

  Bytes certificateBody = Tlv(0x30, out);
  Append(certificateBody, ProjectAlgorithm(algorithm.content, false));
  Append(certificateBody, Bytes{0x03, 0x01, 0x00});
  return Tlv(0x30, certificateBody);
}

bool SameFields(const CertificateFields& a, const CertificateFields& b) {
  return SignatureVerifier::SameBytes(a.signatureAlgorithm, b.signatureAlgorithm) && a.keyType == b.keyType &&
         a.keyBits == b.keyBits && a.hasBasicConstraints == b.hasBasicConstraints && a.isCa == b.isCa &&
         a.hasPathLength == b.hasPathLength && a.pathLength == b.pathLength && a.hasKeyUsage == b.hasKeyUsage &&
         a.digitalSignature == b.digitalSignature && a.keyCertSign == b.keyCertSign &&
         a.hasExtendedKeyUsage == b.hasExtendedKeyUsage && a.codeSigning == b.codeSigning &&
         a.manifestSigning == b.manifestSigning && a.anyExtendedKeyUsage == b.anyExtendedKeyUsage &&
         a.unknownCritical == b.unknownCritical;
}

const ASN1_OBJECT* ManifestSigning() {
  static ASN1_OBJECT* object = OBJ_txt2obj(SignatureVerifier::kManifestSigningOid, 1);
  return object;
}

// Key usage as OpenSSL judges it empty: its first two octets clear.
bool NoBitsInFirstTwoOctets(const ASN1_BIT_STRING* usage) {
  for (int bit = 0; bit < 16; ++bit) {
    if (ASN1_BIT_STRING_get_bit(usage, bit)) return false;
  }
  return true;
}

// The fields the policy uses against OpenSSL's reading of x, extension by extension.
// Returns whether the key usage has no bit in its first two octets (allowed difference 3).
bool CompareExtensions(X509* x, const CertificateFields& fields) {
  int critical = 0;
  auto* usage = static_cast<ASN1_BIT_STRING*>(X509_get_ext_d2i(x, NID_key_usage, &critical, nullptr));
  Check(fields.hasKeyUsage == (usage != nullptr));
  bool emptyUsage = false;
  if (usage) {
    Check(fields.digitalSignature == (ASN1_BIT_STRING_get_bit(usage, 0) == 1));
    Check(fields.keyCertSign == (ASN1_BIT_STRING_get_bit(usage, 5) == 1));
    emptyUsage = NoBitsInFirstTwoOctets(usage);
    ASN1_BIT_STRING_free(usage);
  }

  auto* extended = static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(x, NID_ext_key_usage, &critical, nullptr));
  Check(fields.hasExtendedKeyUsage == (extended != nullptr));
  if (extended) {
    bool codeSigning = false, manifestSigning = false, any = false;
    for (int i = 0; i < sk_ASN1_OBJECT_num(extended); ++i) {
      const ASN1_OBJECT* purpose = sk_ASN1_OBJECT_value(extended, i);
      codeSigning |= OBJ_obj2nid(purpose) == NID_code_sign;
      any |= OBJ_obj2nid(purpose) == NID_anyExtendedKeyUsage;
      manifestSigning |= OBJ_cmp(purpose, ManifestSigning()) == 0;
    }
    Check(fields.codeSigning == codeSigning && fields.manifestSigning == manifestSigning &&
          fields.anyExtendedKeyUsage == any);
    EXTENDED_KEY_USAGE_free(extended);
  }

  auto* constraints = static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_basic_constraints, &critical, nullptr));
  Check(fields.hasBasicConstraints == (constraints != nullptr));
  if (constraints) {
    Check(fields.isCa == (constraints->ca != 0));
    Check(fields.hasPathLength == (constraints->pathlen != nullptr));
    if (constraints->pathlen) {
      uint64_t length = 0;
      // Negative path lengths the reader refuses; one past 64 bits reads as UINT32_MAX.
      Check(constraints->pathlen->type == V_ASN1_INTEGER);
      const uint32_t expected = ASN1_INTEGER_get_uint64(&length, constraints->pathlen) && length < UINT32_MAX
                                    ? static_cast<uint32_t>(length)
                                    : UINT32_MAX;
      Check(fields.pathLength == expected);
    }
    BASIC_CONSTRAINTS_free(constraints);
  }

  // Critical extensions other than the five the walk knows.
  bool unknownCritical = false;
  for (int i = 0; i < X509_get_ext_count(x); ++i) {
    X509_EXTENSION* extension = X509_get_ext(x, i);
    if (!X509_EXTENSION_get_critical(extension)) continue;
    const ASN1_OBJECT* object = X509_EXTENSION_get_object(extension);
    const ByteView oid{OBJ_get0_data(object), OBJ_length(object)};
    if (!Is(oid, kBasicConstraints) && !Is(oid, kKeyUsage) && !Is(oid, kExtendedKeyUsage) && !Is(oid, kSubjectKeyId) &&
        !Is(oid, kAuthorityKeyId)) {
      unknownCritical = true;
    }
  }
  Check(fields.unknownCritical == unknownCritical);
  return emptyUsage;
}

void CompareAlgorithmAndKey(X509* x, const CertificateFields& fields) {
  const ASN1_OBJECT* algorithm = nullptr;
  X509_ALGOR_get0(&algorithm, nullptr, nullptr, X509_get0_tbs_sigalg(x));
  Check(SignatureVerifier::SameBytes(fields.signatureAlgorithm, {OBJ_get0_data(algorithm), OBJ_length(algorithm)}));
  Check(X509_get_signature_nid(x) == OBJ_obj2nid(algorithm));

  EVP_PKEY* key = X509_get0_pubkey(x);
  if (fields.keyBits == 0) return;  // allowed difference 5
  if (fields.keyType == KeyType::Rsa) {
    Check(key && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA);
    Check(static_cast<size_t>(EVP_PKEY_get_bits(key)) == fields.keyBits);
  } else {
    Check(fields.keyType == KeyType::Ec);
    if (!key) return;  // allowed difference 4: a point off the curve
    Check(EVP_PKEY_get_base_id(key) == EVP_PKEY_EC);
    char group[64] = {};
    size_t length = 0;
    Check(EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1);
    const int curve = OBJ_txt2nid(group);
    const int expected = fields.keyBits == 256   ? NID_X9_62_prime256v1
                         : fields.keyBits == 384 ? NID_secp384r1
                                                 : NID_secp521r1;
    Check(curve == expected);
    Check(static_cast<size_t>(EVP_PKEY_get_bits(key)) == fields.keyBits);
  }
}

X509* OpensslRead(ByteView bytes) {
  const unsigned char* cursor = bytes.data;
  X509* x = d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size));
  if (x && cursor != bytes.data + bytes.size) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView bytes{data, size};
  CertificateFields fields;
  uint32_t error = 0;
  if (!SignatureVerifier::ReadCertificate(bytes, fields, error)) return 0;

  if (X509* original = OpensslRead(bytes)) {
    CompareExtensions(original, fields);
    CompareAlgorithmAndKey(original, fields);
    X509_free(original);
  }

  const Bytes projection = Project(bytes, fields);
  CertificateFields projected;
  Check(SignatureVerifier::ReadCertificate({projection.data(), projection.size()}, projected, error));
  Check(SameFields(fields, projected));

  X509* x = OpensslRead({projection.data(), projection.size()});
  Check(x != nullptr);
  const bool emptyUsage = CompareExtensions(x, fields);
  CompareAlgorithmAndKey(x, fields);
  const uint32_t flags = X509_get_extension_flags(x);
  if (flags & EXFLAG_INVALID) {
    Check(emptyUsage);  // allowed difference 3; every other cause is in a field compared above
  } else {
    const uint32_t usage = X509_get_key_usage(x);
    Check(fields.hasKeyUsage ? ((usage & KU_DIGITAL_SIGNATURE) != 0) == fields.digitalSignature &&
                                   ((usage & KU_KEY_CERT_SIGN) != 0) == fields.keyCertSign
                             : usage == UINT32_MAX);
    const uint32_t extended = X509_get_extended_key_usage(x);
    Check(fields.hasExtendedKeyUsage ? ((extended & XKU_CODE_SIGN) != 0) == fields.codeSigning &&
                                           ((extended & XKU_ANYEKU) != 0) == fields.anyExtendedKeyUsage
                                     : extended == UINT32_MAX);
    Check(((flags & EXFLAG_BCONS) != 0) == fields.hasBasicConstraints);
    Check(((flags & EXFLAG_CA) != 0) == fields.isCa);
    const long pathLength = X509_get_pathlen(x);
    if (!fields.hasPathLength) Check(pathLength == -1);
    if (fields.hasPathLength && fields.pathLength < INT32_MAX)
      Check(pathLength == static_cast<long>(fields.pathLength));
    // EXFLAG_CRITICAL only ever adds the key identifiers (allowed difference 2).
    Check(!(flags & EXFLAG_CRITICAL) || fields.unknownCritical || [&] {
      for (int i = 0; i < X509_get_ext_count(x); ++i) {
        X509_EXTENSION* e = X509_get_ext(x, i);
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(e));
        if (X509_EXTENSION_get_critical(e) &&
            (nid == NID_subject_key_identifier || nid == NID_authority_key_identifier))
          return true;
      }
      return false;
    }());
  }
  X509_free(x);
  ERR_clear_error();
  return 0;
}
