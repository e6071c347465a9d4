#pragma once

// The certificate policy of the package check, platform-free so that the service and
// the publisher's tool apply the same rules: what the package's signer info and every
// certificate of its chain must be, read from their DER encodings (the certificates are
// outside input: a package carries them). The signed tree manifest is checked by the same
// policy; only the signer's purpose differs (SignerPurpose): a package signer has the
// extended key usage code signing, a manifest signer kManifestSigningOid, and no
// certificate is both.
//
// Each rule that refuses gives the Windows error (winerror.h) that names it best:
//   kErrorWrongUsage     CERT_E_WRONG_USAGE   the signer is not for the purpose: its
//                                             extended key usage lacks the purpose's
//                                             usage or also has the other purpose's, or
//                                             a key usage without digitalSignature
//   kErrorIssuerPurpose  CERT_E_PURPOSE       an issuer may not issue for the purpose:
//                                             its extended key usage has neither the
//                                             purpose's usage nor anyExtendedKeyUsage,
//                                             or its key usage lacks keyCertSign
//   kErrorIssuerNotCa    TRUST_E_BASIC_CONSTRAINTS  an issuer is no CA (signature_verifier.h)
//   kErrorPathLength     CERT_E_PATHLENCONST  more CAs below an issuer than its
//                                             pathLenConstraint allows
//   kErrorUnknownCritical CERT_E_CRITICAL     a critical extension the walk does not
//                                             process
//   kErrorWeakAlgorithm  NTE_BAD_ALGID        a digest or signature algorithm other than
//                                             SHA-256/384/512 (with RSA or ECDSA)
//   kErrorWeakKey        NTE_BAD_KEY          a key other than RSA of 2048 bits or more
//                                             or EC on P-256, P-384 or P-521
//   kErrorMalformed etc. CRYPT_E_ASN1_*       a certificate or signer info this reader
//                                             does not take as DER

#include <cstddef>
#include <cstdint>
#include <vector>

#include "security/signature_verifier.h"

namespace SignatureVerifier {

inline constexpr uint32_t kErrorWrongUsage = 0x800B0110;       // CERT_E_WRONG_USAGE
inline constexpr uint32_t kErrorIssuerPurpose = 0x800B0106;    // CERT_E_PURPOSE
inline constexpr uint32_t kErrorPathLength = 0x800B0104;       // CERT_E_PATHLENCONST
inline constexpr uint32_t kErrorUnknownCritical = 0x800B0105;  // CERT_E_CRITICAL
inline constexpr uint32_t kErrorWeakAlgorithm = 0x80090008;    // NTE_BAD_ALGID
inline constexpr uint32_t kErrorWeakKey = 0x80090003;          // NTE_BAD_KEY

// The project's private extended key usage of a manifest signer.
inline constexpr const char* kManifestSigningOid = "1.3.6.1.4.1.60313.1.1";

// The smallest RSA modulus the policy takes, in bits.
inline constexpr size_t kMinRsaBits = 2048;

enum class KeyType { Other, Rsa, Ec };

// What the policy reads from one X.509 certificate. Views point into the encoding the
// certificate was read from.
struct CertificateFields {
  ByteView signatureAlgorithm;  // the OID's content octets (outer and TBS agree)
  KeyType keyType = KeyType::Other;
  // RSA: the modulus's bit length. EC: 256, 384 or 521 for the curves P-256, P-384,
  // P-521, 0 for any other curve.
  size_t keyBits = 0;

  bool hasBasicConstraints = false;
  bool isCa = false;
  bool hasPathLength = false;
  uint32_t pathLength = 0;  // larger values read as UINT32_MAX

  bool hasKeyUsage = false;
  bool digitalSignature = false;
  bool keyCertSign = false;

  bool hasExtendedKeyUsage = false;
  bool codeSigning = false;
  bool manifestSigning = false;  // kManifestSigningOid
  bool anyExtendedKeyUsage = false;

  // A critical extension other than basic constraints, key usage, extended key usage
  // and the subject and authority key identifiers.
  bool unknownCritical = false;
};

// Reads certificate, which must be exactly one DER X.509 certificate (v1 to v3;
// extensions only in v3, each at most once, the TBS signature algorithm the same as the
// outer one; its BOOLEANs, INTEGERs, BIT STRINGs and OIDs in their DER forms, key usage's
// named bits without trailing zero bits). False with error (kErrorTruncated, kErrorUnexpectedTag, kErrorMalformed)
// otherwise; fields is then in an unspecified state.
[[nodiscard]] bool ReadCertificate(ByteView certificate, CertificateFields& fields, uint32_t& error);

// The rules every certificate whose signature is checked must meet: no unknown critical
// extension, a strong enough key, and (when signatureAlgorithm is set) signed with
// SHA-256 or stronger by RSA or ECDSA. Checked in that order; error receives the first
// rule broken.
[[nodiscard]] bool CheckCertificate(const CertificateFields& fields, bool signatureAlgorithm, uint32_t& error);

// The signer's own usage for purpose: an extended key usage present, with code signing
// and without kManifestSigningOid for a package signer, with kManifestSigningOid and
// without code signing for a manifest signer (anyExtendedKeyUsage alone is enough for
// neither); and a key usage, where present, with digitalSignature. kErrorWrongUsage
// otherwise.
[[nodiscard]] bool CheckSignerUsage(const CertificateFields& fields, SignerPurpose purpose, uint32_t& error);

// An issuer of a certificate of the chain: a CA (when requireCa: the built-in authority
// need not be marked one), allowed to issue for purpose (an extended key usage, where
// present, with the purpose's usage or anyExtendedKeyUsage; a key usage, where present,
// with keyCertSign), and with at most pathLenConstraint CAs below it; casBelow counts the
// CA certificates between it and the signer.
[[nodiscard]] bool CheckIssuer(const CertificateFields& fields, bool requireCa, uint32_t casBelow,
                               SignerPurpose purpose, uint32_t& error);

// The algorithms of the first signer info of message (a PKCS #7 signed-data message in
// DER, content attached or not), the one crypt32 verifies as signer 0: its digest
// algorithm SHA-256, SHA-384 or SHA-512, its signature algorithm rsaEncryption or RSA
// or ECDSA with one of those. kErrorWeakAlgorithm when not; a reader error when the
// message is not such a message.
[[nodiscard]] bool CheckSignerAlgorithms(ByteView message, uint32_t& error);

// The OIDs of the first signer info's digest and signature algorithms (content octets,
// views into message).
[[nodiscard]] bool ReadSignerAlgorithms(ByteView message, ByteView& digestAlgorithm, ByteView& signatureAlgorithm,
                                        uint32_t& error);

// The digests a signer may use, as bits of ListedDigests (1 << value).
enum class DigestAlgorithm : unsigned { Sha256 = 0, Sha384 = 1, Sha512 = 2 };

// What the signature check needs of the first signer info of message, read with the rules
// of CheckSignerAlgorithms (kErrorWeakAlgorithm for another algorithm).
struct SignerInfoParts {
  DigestAlgorithm digest = DigestAlgorithm::Sha256;
  bool ecdsa = false;         // ECDSA; otherwise RSA (PKCS #1 v1.5)
  ByteView signedAttributes;  // the whole [0] element; empty when there are none
  ByteView signature;         // the signature value's octets
};
[[nodiscard]] bool ReadSignerInfo(ByteView message, SignerInfoParts& parts, uint32_t& error);

// The digests of DigestAlgorithm that a signed-data message's digestAlgorithms element (the
// whole SET) lists, as bits; what cannot be read lists nothing.
unsigned ListedDigests(ByteView digestAlgorithms);

// An ECDSA signature as a message carries it (SEQUENCE of two INTEGERs, in DER) as the two
// numbers of fieldSize octets each, big-endian, one after the other. False when it is no
// such DER value: a number negative, zero, not in the fewest octets or wider than fieldSize.
[[nodiscard]] bool EcdsaSignatureToFixed(ByteView der, size_t fieldSize, std::vector<uint8_t>& fixed);

}  // namespace SignatureVerifier
