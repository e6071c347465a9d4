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

// What the verification calls besides the tables' entry points, each forwarding to the
// real one. A test derives from it and overrides one member: a loader that leaves a table
// incomplete, or one that loads the real table and then wraps its slots; an allocation
// that fails.
class VerifierApi {
 public:
  virtual ~VerifierApi() = default;
  [[nodiscard]] virtual bool LoadCrypt32Table(Crypt32Table& table) const { return ::LoadCrypt32Table(table); }
  [[nodiscard]] virtual bool LoadAdvapi32Table(Advapi32Table& table) const { return ::LoadAdvapi32Table(table); }
  [[nodiscard]] virtual bool LoadBcryptTable(BcryptTable& table) const { return ::LoadBcryptTable(table); }
  // The content buffer of size bytes (a message verified in memory); throws std::bad_alloc
  // when memory runs out.
  virtual std::unique_ptr<uint8_t[]> AllocateContent(size_t size) const { return SignatureVerifier::HeapContent(size); }
  // The buffer a message is read through, kMessagePieceSize bytes; throws std::bad_alloc.
  virtual std::unique_ptr<uint8_t[]> AllocatePiece(size_t size) const { return SignatureVerifier::HeapContent(size); }
};

const VerifierApi& RealVerifierApi();

namespace SignatureVerifier {

struct CheckOptions {
  SignerPurpose purpose = SignerPurpose::Package;
  const std::set<Sha256::Digest>* revoked = nullptr;  // nullptr: none
};

// A message read from its first byte to its last, in pieces (a package from its download
// file). Read fills buffer with up to size bytes and sets read (0 only at the end); false
// with the thread's last error set when reading fails.
class MessageReader {
 public:
  virtual ~MessageReader() = default;
  [[nodiscard]] virtual bool Read(uint8_t* buffer, uint32_t size, uint32_t& read) = 0;
};

// Where the content goes while the message is read, before anything of it is verified:
// Begin with its length, then every byte of it once, in order. Each returns false with
// the thread's last error set when the content cannot be taken.
class ContentSink {
 public:
  virtual ~ContentSink() = default;
  [[nodiscard]] virtual bool Begin(uint64_t length) = 0;
  [[nodiscard]] virtual bool Take(const uint8_t* bytes, uint32_t size) = 0;
};

// What a streamed verification found besides its verdict.
struct StreamedMessage {
  uint64_t length = 0;  // the message's bytes read
  uint64_t contentLength = 0;
  Sha256::Digest contentSha256{};  // of the content handed to the sink
  Sha256::Digest messageSha256{};  // of every byte of the message, when asked for
  bool sinkFailed = false;         // the sink refused; the last error is its own
};

// The first bytes of a message read before its framing is known: the content must start
// within them.
inline constexpr uint32_t kMessageHeadSize = 64u << 10;
// The most the message may carry after its content (certificates, CRLs, signer infos),
// all of which is held while it is checked; beyond it the message is refused with
// kErrorTooLarge before its content is read.
inline constexpr uint64_t kMaxMessageTail = 4u << 20;
// The pieces a message is read in.
inline constexpr uint32_t kMessagePieceSize = 1u << 20;
// CRYPT_E_ASN1_LARGE: more after the content than kMaxMessageTail.
inline constexpr uint32_t kErrorTooLarge = 0x80093104;
// CRYPT_E_UNKNOWN_ALGO: the signer's digest algorithm is not among those the message lists
// before its content, so the content was not hashed with it as it passed.
inline constexpr uint32_t kErrorDigestNotListed = 0x80091002;

// Verifies a message, a PKCS #7 signed message in DER with its content attached (a
// package, or the signed tree manifest), of length bytes read once through reader, in
// pieces of kMessagePieceSize, and hands its content to sink as it passes; the memory it
// holds does not grow with the content. What is established:
// - the framing, read from the first kMessageHeadSize bytes (LocateSignedContent);
// - the signer info's digest and signature algorithms (CheckSignerAlgorithms);
// - the signer: the certificate the message carries under the issuer and serial number
//   its signer info names (crypt32 decodes the message without its content);
// - the signature, checked with the signer's key over the digest of the content, or of
//   the signed attributes where there are any (RSA through advapi32, ECDSA through
//   crypt32's key import and bcrypt); the content is hashed here as it passes, with the
//   program's SHA-256 or advapi32's SHA-384 and SHA-512, never by crypt32;
// - that the signed messageDigest, where there are signed attributes, is the digest of
//   the content;
// - that the certificates the message carries chain the signer up to one of the built-in
//   authorities of context, tried in order (WalkChain), each link checked for its
//   issuer's signature and its validity period now, and the authority reached within its
//   own validity period, under the certificate policy of certificate_policy.h: a signer
//   for options.purpose, issuers that are CAs allowed to issue for it within their path
//   length, no unknown critical extension, SHA-256 or stronger signatures and strong
//   keys; no certificate the walk passes through (the authority reached included) is in
//   options.revoked (kErrorRevoked). Names play no part.
// The content the sink received is exactly the bytes that were verified, but it was
// handed out before the verdict: on false the caller discards it. messageSha256 is
// computed only when digestMessage is set.
//
// The tables are loaded into context on first use (and released again, with the context's
// slot emptied, when one cannot be completed). On false the thread's last error holds the
// reason: the reader's or the sink's error, crypt32's, advapi32's or bcrypt's (an invalid
// signature is NTE_BAD_SIGNATURE), one of the kError* of signature_verifier.h or above, or
// ERROR_NOT_ENOUGH_MEMORY. Writes no log entry. Every object it opened is released before
// it returns.
[[nodiscard]] bool VerifyMessageStream(CryptoContext& context, MessageReader& reader, uint64_t length,
                                       const CheckOptions& options, bool digestMessage, ContentSink& sink,
                                       StreamedMessage& found, const VerifierApi& api = RealVerifierApi());

// VerifyMessageStream over a message in memory, its content handed out in a buffer of its
// own (from api.AllocateContent). content and contentLength are cleared at the start and
// receive the content only when true is returned.
[[nodiscard]] bool VerifyMessage(CryptoContext& context, const uint8_t* message, uint32_t length,
                                 const CheckOptions& options, std::unique_ptr<uint8_t[]>& content,
                                 uint32_t& contentLength, const VerifierApi& api = RealVerifierApi());

// VerifyMessage with the default options: a package signer, nothing revoked.
[[nodiscard]] bool VerifyPackage(CryptoContext& context, const uint8_t* package, uint32_t length,
                                 std::unique_ptr<uint8_t[]>& content, uint32_t& contentLength,
                                 const VerifierApi& api = RealVerifierApi());

}  // namespace SignatureVerifier
