#pragma once

// The platform-free rules of the package check: the DER framing of a package, the signed
// digest against the digest of the content carried, and the walk up the certificate chain
// a package carries to one of the built-in certificate authorities. The same rules check
// the signed tree manifest (security/tree_manifest.h), with a signer of its own purpose.
// The crypt32 side is security/signature_verifier_win.h.

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "security/sha256.h"

namespace SignatureVerifier {

// The reasons the rules below give for a rejection, as the Windows error codes crypt32
// itself uses for them (winerror.h), so that the log shows one kind of code.
inline constexpr uint32_t kErrorNotOneDerMessage = 0x80093103;         // CRYPT_E_ASN1_CORRUPT
inline constexpr uint32_t kErrorMalformed = 0x80093103;                // CRYPT_E_ASN1_CORRUPT
inline constexpr uint32_t kErrorTruncated = 0x80093102;                // CRYPT_E_ASN1_EOD
inline constexpr uint32_t kErrorUnexpectedTag = 0x8009310B;            // CRYPT_E_ASN1_BADTAG
inline constexpr uint32_t kErrorNotSignedData = 0x80091004;            // CRYPT_E_INVALID_MSG_TYPE
inline constexpr uint32_t kErrorNoContent = 0x8009200D;                // CRYPT_E_BAD_MSG
inline constexpr uint32_t kErrorNoSignedDigest = 0x8009100F;           // CRYPT_E_ATTRIBUTES_MISSING
inline constexpr uint32_t kErrorDigestMismatch = 0x80091007;           // CRYPT_E_HASH_VALUE
inline constexpr uint32_t kErrorIssuerNotCa = 0x80096019;              // TRUST_E_BASIC_CONSTRAINTS
inline constexpr uint32_t kErrorChainTooLong = 0x800B010A;             // CERT_E_CHAINING
inline constexpr uint32_t kErrorBadCertificateSignature = 0x80096004;  // TRUST_E_CERT_SIGNATURE
inline constexpr uint32_t kErrorOutsideValidity = 0x800B0101;          // CERT_E_EXPIRED (also: not yet valid)
inline constexpr uint32_t kErrorRevoked = 0x80092010;                  // CRYPT_E_REVOKED

// What a signer's certificate signs. One key per purpose: a package signer cannot sign a
// manifest, nor a manifest signer a package (CheckSignerUsage in certificate_policy.h).
enum class SignerPurpose { Package, Manifest };

struct ByteView {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// One DER element: identifier octet, definite length, content.
struct DerElement {
  uint8_t tag = 0;
  size_t headerLength = 0;  // identifier and length octets
  size_t contentLength = 0;
};

// Reads the element at the start of bytes. Only one-octet identifiers and definite
// lengths of at most four octets are read (indefinite lengths are BER, not DER); false
// when the header is malformed or the content would run past size. element is left
// untouched on failure.
[[nodiscard]] bool ReadDerElement(ByteView bytes, DerElement& element);

// True when bytes are exactly one DER element: nothing missing, nothing after it.
[[nodiscard]] bool IsOneDerElement(ByteView bytes);

// The content of a DER OCTET STRING that spans all of bytes; false otherwise.
[[nodiscard]] bool ReadOctetString(ByteView bytes, ByteView& content);

// True when both hold the same bytes.
[[nodiscard]] bool SameBytes(ByteView a, ByteView b);

// Takes a package apart: an attached PKCS #7 / CMS signed-data message in DER (a
// ContentInfo of type signedData whose encapsulated content is present, as one primitive
// OCTET STRING). content receives a view of that content inside package; detached
// receives the same message without it, every other byte unchanged: a detached
// signature of the content, which the platform verifies with the content handed to it
// separately (its decoder then never has to hold the content as one ASN.1 value). The
// signature covers the content or the signed attributes, never the message's framing,
// so the detached form verifies exactly when the attached one does. False, with error
// set (kErrorTruncated, kErrorUnexpectedTag, kErrorMalformed, kErrorNotOneDerMessage,
// kErrorNotSignedData, kErrorNoContent), when the package is not such a message;
// detached and content are then unchanged.
[[nodiscard]] bool SplitSignedData(ByteView package, std::vector<uint8_t>& detached, ByteView& content,
                                   uint32_t& error);

// Where the parts of an attached signed-data message lie, found from its first bytes
// alone: what SplitSignedData finds in a whole message, so that a message too large to
// hold can be checked as it is read. Every offset is from the message's first byte.
struct SignedDataLayout {
  struct Part {
    size_t offset = 0;
    size_t length = 0;
  };
  // The elements the detached form keeps from before the content; they lie in the head.
  Part typeElement, version, digestAlgorithms, contentType;
  uint64_t contentOffset = 0;  // the content octets, as SplitSignedData's content
  uint64_t contentLength = 0;
  uint64_t total = 0;  // the message's length; what follows the content is its tail
};

// Reads the framing of a message of total bytes from head, its first bytes (at most
// total), with SplitSignedData's rules and errors; an element before the content that does
// not lie wholly in head is refused with kErrorMalformed. layout is set only on success.
[[nodiscard]] bool LocateSignedContent(ByteView head, uint64_t total, SignedDataLayout& layout, uint32_t& error);

// The detached form of a located message (SplitSignedData's detached) from its head and its
// tail, the total - contentOffset - contentLength bytes that follow the content.
// kErrorTruncated when tail has another length.
[[nodiscard]] bool DetachSignedData(ByteView head, const SignedDataLayout& layout, ByteView tail,
                                    std::vector<uint8_t>& detached, uint32_t& error);

// "1.2.840.113549.1.9.4", the signed attribute that holds the digest of the content.
inline constexpr const char* kMessageDigestOid = "1.2.840.113549.1.9.4";

struct Attribute {
  const char* oid;
  const ByteView* values;
  size_t valueCount;
};

// The check that the signature covers the content actually carried. Without signed
// attributes the signature is over the content itself and true is returned. With them,
// the signature covers only the attributes, so they must hold exactly one messageDigest
// attribute with exactly one value, an OCTET STRING equal to contentDigest (the digest
// the platform computed over the content it decoded). error receives the reason on false.
[[nodiscard]] bool SignedDigestMatches(const Attribute* attributes, size_t count, ByteView contentDigest,
                                       uint32_t& error);

// The walk of the chain a package carries, from the signer's certificate up to a
// built-in authority, verifies at most this many certificates against an issuer found
// in the package. A chain that needs more is refused.
inline constexpr int kMaxChainSteps = 32;

// What a check of one certificate against its issuer left failed.
inline constexpr uint32_t kSignatureCheck = 0x1;  // the issuer's key did not sign it
inline constexpr uint32_t kTimeCheck = 0x2;       // not within its validity period now

// The certificates of one package as the walk sees them. A Certificate stays valid as
// long as the source lives; the source releases them.
class CertificateSource {
 public:
  using Certificate = const void*;
  virtual ~CertificateSource() = default;

  // The first certificate the package carries that is the issuer of subject (by name
  // and key identifier); nullptr when there is none.
  virtual Certificate FindIssuer(Certificate subject) = 0;
  // True when both are the same certificate (the same encoding).
  [[nodiscard]] virtual bool SameCertificate(Certificate a, Certificate b) = 0;
  // The certificate's DER encoding, as the package (or the program) holds it; valid as
  // long as the certificate is.
  virtual ByteView Encoded(Certificate certificate) = 0;
  // Checks subject's signature with issuer's key and subject's validity period at the
  // current time, each whatever the other's outcome. False when the check itself could
  // not run (error receives why); otherwise failedChecks receives the checks that failed
  // (kSignatureCheck, kTimeCheck), 0 when both passed. issuer is never null.
  [[nodiscard]] virtual bool CheckIssuedBy(Certificate subject, Certificate issuer, uint32_t& failedChecks,
                                           uint32_t& error) = 0;
  // Checks certificate's own validity period at the current time (a built-in
  // authority's: nothing above it checks it). False when the check could not run (error
  // receives why); otherwise withinValidity receives the outcome. This default asks
  // CheckIssuedBy with the certificate as its own issuer and keeps only the time check.
  [[nodiscard]] virtual bool CheckValidNow(Certificate certificate, bool& withinValidity, uint32_t& error);
};

// Walks from signer up the chain the source carries, for at most kMaxChainSteps steps,
// applying the certificate policy of certificate_policy.h for purpose on the way:
// - every certificate the walk passes through (the signer, each issuer, the authority
//   reached) is refused with kErrorRevoked when the SHA-256 of its encoding is in
//   revoked (nullptr: none is);
// - the signer must be readable, meet CheckCertificate and be a signer for purpose
//   (CheckSignerUsage);
// - each step finds the issuer of the current certificate and ends the walk when there
//   is none or it is the certificate itself (a self-signed top); otherwise the issuer
//   must be a CA allowed to issue for purpose with room below it for the CAs walked so
//   far (CheckIssuer), meet CheckCertificate, and the current certificate must pass both
//   checks against it; the walk goes on with the issuer;
// - the certificate reached (the top) is then held against each of the authorities in
//   turn (authorityCount of them). The first whose key signed the top and that meets
//   the rules for it accepts the chain: it need not be marked a CA but must meet the
//   rest of CheckIssuer (the top counted as a CA below it unless it is that authority's
//   own certificate) and the key and critical-extension rules of CheckCertificate (its
//   own signature is never checked, so its algorithm plays no part); the top must be
//   within its validity period, and so must the authority itself (CheckValidNow).
// error receives the reason on false: when an authority signed the top, the first such
// authority's reason; otherwise the reason a check could not run, or
// kErrorBadCertificateSignature (the chain reaches none of them, or there are none).
[[nodiscard]] bool WalkChain(CertificateSource& source, CertificateSource::Certificate signer,
                             const CertificateSource::Certificate* authorities, size_t authorityCount,
                             SignerPurpose purpose, const std::set<Sha256::Digest>* revoked, uint32_t& error);

// The same walk to the one authority trusted, with nothing revoked.
[[nodiscard]] bool WalkChain(CertificateSource& source, CertificateSource::Certificate signer,
                             CertificateSource::Certificate trusted, SignerPurpose purpose, uint32_t& error);

// The policy part of WalkChain for a message whose authority is not at hand (the
// publisher's tool at signing time): the same rules for the signer and every issuer
// found in the source for purpose, no signature or validity check, nothing about the
// authority and nothing revoked.
[[nodiscard]] bool CheckCarriedChain(CertificateSource& source, CertificateSource::Certificate signer,
                                     SignerPurpose purpose, uint32_t& error);

}  // namespace SignatureVerifier
