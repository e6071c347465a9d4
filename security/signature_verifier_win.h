#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>

#include "platform/system_library.h"
#include "security/sha256.h"
#include "security/signature_verifier.h"

namespace SignatureVerifier {
// A buffer of size bytes (at least one) from the heap; throws std::bad_alloc.
std::unique_ptr<uint8_t[]> HeapContent(size_t size);
}  // namespace SignatureVerifier

// What VerifyMessage calls besides the crypt32 table's entry points, each forwarding to
// the real one. A test derives from it and overrides one member: a loader that leaves the
// table incomplete, or one that loads the real table and then wraps its slots; an
// allocation that fails.
class VerifierApi {
 public:
  virtual ~VerifierApi() = default;
  virtual bool LoadCrypt32Table(Crypt32Table& table) const { return ::LoadCrypt32Table(table); }
  // The content buffer of size bytes; throws std::bad_alloc when memory runs out.
  virtual std::unique_ptr<uint8_t[]> AllocateContent(size_t size) const { return SignatureVerifier::HeapContent(size); }
};

const VerifierApi& RealVerifierApi();

namespace SignatureVerifier {

struct CheckOptions {
  SignerPurpose purpose = SignerPurpose::Package;
  const std::set<Sha256::Digest>* revoked = nullptr;  // nullptr: none
};

// Verifies a message, a PKCS #7 signed message in DER with its content attached (a
// package, or the signed tree manifest), and hands out that content: the message's
// signature by the signer's certificate over the content, and that the signed
// messageDigest, where there are signed attributes, is the digest of that content (both
// on one message decoded by crypt32 from the message taken apart by SplitSignedData: the
// detached signature, then the content beside it, hashed once; the signer is the
// certificate the message carries under the issuer and serial number its signer info
// names), and that the certificates the message carries chain the signer up to one of
// the built-in authorities of context, tried in order (WalkChain), each link checked for
// its issuer's signature and its validity period now, and the authority reached within
// its own validity period, under the certificate policy of certificate_policy.h: the
// signer info's digest and signature algorithms (CheckSignerAlgorithms), a signer for
// options.purpose, issuers that are CAs allowed to issue for it within their path
// length, no unknown critical extension, SHA-256 or stronger signatures and strong keys;
// no certificate the walk passes through (the authority reached included) is in
// options.revoked (kErrorRevoked). Names play no part. The content handed out is exactly
// the bytes that were verified.
//
// Every crypt32 call goes through context.crypt32, loaded on first use (and released
// again, with the context's slot emptied, when it cannot be completed). content and
// contentLength are cleared at the start and receive the content only when true is
// returned; on false the thread's last error holds the reason: crypt32's error (also
// when an authority of the context is no certificate crypt32 reads), one of the kError*
// of signature_verifier.h, or ERROR_NOT_ENOUGH_MEMORY. Writes no log entry. Every
// certificate context, the message and the certificate store it opened are released
// before it returns.
bool VerifyMessage(CryptoContext& context, const uint8_t* message, uint32_t length, const CheckOptions& options,
                   std::unique_ptr<uint8_t[]>& content, uint32_t& contentLength,
                   const VerifierApi& api = RealVerifierApi());

// VerifyMessage with the default options: a package signer, nothing revoked.
bool VerifyPackage(CryptoContext& context, const uint8_t* package, uint32_t length, std::unique_ptr<uint8_t[]>& content,
                   uint32_t& contentLength, const VerifierApi& api = RealVerifierApi());

}  // namespace SignatureVerifier
