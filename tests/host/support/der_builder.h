#pragma once

// Small DER fixtures for the package-check tests: elements, and X.509 certificates
// made field by field (the signature bytes are filler: the certificate reader and the
// policy never check a signature, the chain walk's source does).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace der {

using Bytes = std::vector<uint8_t>;

// Picks the shortest length form, as DER requires: 127 octets give the single length octet 7F, 200
// give 81 C8, and 300 give 82 01 2C. Content must stay below 0x1000000 octets, because at most
// three length octets are written.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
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
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes Seq(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }
inline Bytes Oid(const Bytes& content) { return Tlv(0x06, content); }

// OIDs' content octets.
inline const Bytes kSha1Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
inline const Bytes kMd5Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
inline const Bytes kSha224Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0E};
inline const Bytes kPss = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
inline const Bytes kSha256Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
inline const Bytes kSha384Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0C};
inline const Bytes kSha512Rsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0D};
inline const Bytes kRsa = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
inline const Bytes kSha1Ecdsa = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x01};
inline const Bytes kSha256Ecdsa = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
inline const Bytes kEcPublicKey = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
inline const Bytes kP256 = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
inline const Bytes kP384 = {0x2B, 0x81, 0x04, 0x00, 0x22};
inline const Bytes kP521 = {0x2B, 0x81, 0x04, 0x00, 0x23};
inline const Bytes kP224 = {0x2B, 0x81, 0x04, 0x00, 0x21};
inline const Bytes kDsa = {0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01};
inline const Bytes kSha256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};
inline const Bytes kSha512 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03};
inline const Bytes kSha1 = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
inline const Bytes kMd5 = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
inline const Bytes kBasicConstraints = {0x55, 0x1D, 0x13};
inline const Bytes kKeyUsage = {0x55, 0x1D, 0x0F};
inline const Bytes kExtendedKeyUsage = {0x55, 0x1D, 0x25};
inline const Bytes kSubjectKeyId = {0x55, 0x1D, 0x0E};
inline const Bytes kAuthorityKeyId = {0x55, 0x1D, 0x23};
inline const Bytes kSubjectAltName = {0x55, 0x1D, 0x11};
inline const Bytes kNameConstraints = {0x55, 0x1D, 0x1E};
inline const Bytes kCodeSigning = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x03};
inline const Bytes kServerAuth = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x01};
inline const Bytes kClientAuth = {0x2B, 0x06, 0x01, 0x05, 0x05, 0x07, 0x03, 0x02};
inline const Bytes kAnyExtendedKeyUsage = {0x55, 0x1D, 0x25, 0x00};
// 1.3.6.1.4.1.60313.1.1, SignatureVerifier::kManifestSigningOid.
inline const Bytes kManifestSigning = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xD7, 0x19, 0x01, 0x01};

// Key usage bits of the first octet.
inline constexpr uint8_t kDigitalSignature = 0x80;
inline constexpr uint8_t kKeyEncipherment = 0x20;
inline constexpr uint8_t kKeyCertSign = 0x04;
inline constexpr uint8_t kCrlSign = 0x02;

struct Extension {
  Bytes oid;
  bool critical;
  Bytes value;             // the DER inside the extension's OCTET STRING
  int criticalOctet = -1;  // when critical: the BOOLEAN's octet (-1: 0xFF)
};

inline Bytes BasicConstraints(bool ca, int pathLength = -1) {
  Bytes content;
  if (ca) content = Tlv(0x01, {0xFF});
  if (pathLength >= 0) content = Cat({content, Tlv(0x02, {static_cast<uint8_t>(pathLength)})});
  return Tlv(0x30, content);
}
// A key usage of the first octet's bits in DER: the trailing zero bits are unused.
inline Bytes KeyUsage(uint8_t bits) {
  uint8_t unused = 0;
  while (unused < 8 && bits && !(bits & (1u << unused))) ++unused;
  return bits ? Tlv(0x03, {unused, bits}) : Tlv(0x03, {0x00});
}
inline Bytes ExtendedKeyUsage(const std::vector<Bytes>& purposes) {
  Bytes content;
  for (const Bytes& purpose : purposes) content = Cat({content, Oid(purpose)});
  return Tlv(0x30, content);
}

// An RSA public key whose modulus has exactly bits bits, exponent 65537.
inline Bytes RsaKey(size_t bits) {
  Bytes modulus;
  const size_t octets = (bits + 7) / 8;
  for (size_t i = 0; i < octets; ++i) modulus.push_back(0xA5);
  const size_t topBits = bits % 8 == 0 ? 8 : bits % 8;
  modulus[0] = static_cast<uint8_t>((1u << (topBits - 1)) | 0x01);
  if (modulus[0] & 0x80) modulus.insert(modulus.begin(), 0x00);  // positive, in the fewest octets
  const Bytes key = Seq({Tlv(0x02, modulus), Tlv(0x02, {0x01, 0x00, 0x01})});
  Bytes bitString{0x00};
  bitString.insert(bitString.end(), key.begin(), key.end());
  return Seq({Seq({Oid(kRsa), Tlv(0x05, {})}), Tlv(0x03, bitString)});
}

// An EC key on curve whose uncompressed point has the curve's size (its coordinates are
// filler: no reader here checks that it lies on the curve).
inline Bytes EcKey(const Bytes& curve) {
  const size_t coordinate = curve == kP384 ? 48 : curve == kP521 ? 66 : curve == kP224 ? 28 : 32;
  Bytes point{0x00, 0x04};
  point.resize(2 + 2 * coordinate, 0x11);
  return Seq({Seq({Oid(kEcPublicKey), Oid(curve)}), Tlv(0x03, point)});
}

inline Bytes OtherKey(const Bytes& algorithm) {
  return Seq({Seq({Oid(algorithm)}), Tlv(0x03, {0x00, 0x02, 0x01, 0x05})});
}

struct CertificateProfile {
  int version = 2;  // v3; -1: no version field (v1)
  Bytes signatureAlgorithm = kSha256Rsa;
  Bytes outerSignatureAlgorithm;  // empty: the same as signatureAlgorithm
  Bytes publicKey = RsaKey(2048);
  std::vector<Extension> extensions;
  bool noExtensionsField = false;
  uint8_t serial = 1;
  Bytes serialContent;                              // empty: the one octet serial
  Bytes signatureValue = {0x00, 0x5A, 0x5A, 0x5A};  // the BIT STRING's content
};

inline Bytes Algorithm(const Bytes& oid) {
  // The RSA algorithms carry NULL parameters, the ECDSA ones none.
  if (oid.size() == 9 && oid[5] == 0x0D) return Seq({Oid(oid), Tlv(0x05, {})});
  return Seq({Oid(oid)});
}

inline Bytes Certificate(const CertificateProfile& profile) {
  const Bytes name = Seq({Tlv(0x31, Seq({Oid({0x55, 0x04, 0x03}), Tlv(0x0C, {'T', 'e', 's', 't'})}))});
  const Bytes validity = Seq({Tlv(0x17, Bytes(13, '0')), Tlv(0x17, Bytes(13, '9'))});
  Bytes tbs;
  if (profile.version >= 0) tbs = Tlv(0xA0, Tlv(0x02, {static_cast<uint8_t>(profile.version)}));
  const Bytes serial = profile.serialContent.empty() ? Bytes{profile.serial} : profile.serialContent;
  tbs = Cat({tbs, Tlv(0x02, serial), Algorithm(profile.signatureAlgorithm), name, validity, name, profile.publicKey});
  if (!profile.noExtensionsField && !profile.extensions.empty()) {
    Bytes list;
    for (const Extension& e : profile.extensions) {
      Bytes ext = Oid(e.oid);
      if (e.critical) ext = Cat({ext, Tlv(0x01, {static_cast<uint8_t>(e.criticalOctet < 0 ? 0xFF : e.criticalOctet)})});
      ext = Cat({ext, Tlv(0x04, e.value)});
      list = Cat({list, Tlv(0x30, ext)});
    }
    tbs = Cat({tbs, Tlv(0xA3, Tlv(0x30, list))});
  }
  const Bytes& outer =
      profile.outerSignatureAlgorithm.empty() ? profile.signatureAlgorithm : profile.outerSignatureAlgorithm;
  return Seq({Tlv(0x30, tbs), Algorithm(outer), Tlv(0x03, profile.signatureValue)});
}

// The profiles of a package chain.
inline CertificateProfile CodeSigner() {
  CertificateProfile profile;
  profile.extensions = {{kBasicConstraints, true, BasicConstraints(false)},
                        {kKeyUsage, true, KeyUsage(kDigitalSignature)},
                        {kExtendedKeyUsage, false, ExtendedKeyUsage({kCodeSigning})},
                        {kSubjectKeyId, false, Tlv(0x04, {1, 2, 3, 4})}};
  return profile;
}

// The signer of a tree manifest: the code signer's profile with the manifest-signing
// usage instead of code signing.
inline CertificateProfile ManifestSigner() {
  CertificateProfile profile = CodeSigner();
  profile.extensions[2].value = ExtendedKeyUsage({kManifestSigning});
  return profile;
}

inline CertificateProfile Authority(int pathLength = -1) {
  CertificateProfile profile;
  profile.extensions = {{kBasicConstraints, true, BasicConstraints(true, pathLength)},
                        {kKeyUsage, true, KeyUsage(kKeyCertSign | kCrlSign)},
                        {kAuthorityKeyId, false, Tlv(0x30, Tlv(0x80, {1, 2, 3, 4}))}};
  return profile;
}

}  // namespace der
