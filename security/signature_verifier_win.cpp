#include "security/signature_verifier_win.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "security/certificate_policy.h"
#include "security/sha256.h"

namespace SignatureVerifier {
namespace {

constexpr DWORD kEncoding = PKCS_7_ASN_ENCODING | X509_ASN_ENCODING;
constexpr DWORD kSigner = 0;  // packages carry one signer
constexpr DWORD kMaxDigestSize = 64;

bool IsComplete(const Crypt32Table& t) {
  return t.module && t.cryptGetMessageCertificates && t.certCreateCertificateContext && t.certFindCertificateInStore &&
         t.certVerifySubjectCertificateContext && t.certFreeCertificateContext && t.cryptMsgOpenToDecode &&
         t.cryptMsgUpdate && t.cryptMsgGetParam && t.cryptMsgClose && t.certCloseStore &&
         t.certGetSubjectCertificateFromStore && t.certVerifyTimeValidity && t.cryptImportPublicKeyInfo;
}

// The context's table, loaded on first use. On failure the table is released and the
// context's slot emptied; error holds the loader's reason.
bool PrepareTable(CryptoContext& context, const VerifierApi& api, uint32_t& error) {
  if (context.crypt32) {
    if (IsComplete(*context.crypt32)) return true;
    error = ERROR_PROC_NOT_FOUND;
    return false;
  }
  context.crypt32 = std::make_unique<Crypt32Table>();
  if (api.LoadCrypt32Table(*context.crypt32) && IsComplete(*context.crypt32)) return true;
  error = GetLastError();
  if (error == ERROR_SUCCESS) error = ERROR_PROC_NOT_FOUND;
  ReleaseTable(context.crypt32);
  return false;
}

ByteView Encoding(PCCERT_CONTEXT certificate) { return {certificate->pbCertEncoded, certificate->cbCertEncoded}; }

// The package's certificates through crypt32. Every issuer it finds stays owned here
// until it is destroyed.
class MessageCertificates : public CertificateSource {
 public:
  MessageCertificates(const Crypt32Table& table, HCERTSTORE store) : table_(table), store_(store) {}

  Certificate FindIssuer(Certificate subject) override {
    PCCERT_CONTEXT found =
        table_.certFindCertificateInStore(store_, kEncoding, 0, CERT_FIND_ISSUER_OF, AsContext(subject), nullptr);
    if (!found) return nullptr;
    found_.emplace_back(found, table_.certFreeCertificateContext);
    return found;
  }

  bool SameCertificate(Certificate a, Certificate b) override {
    return SameBytes(Encoding(AsContext(a)), Encoding(AsContext(b)));
  }

  ByteView Encoded(Certificate certificate) override { return Encoding(AsContext(certificate)); }

  bool CheckIssuedBy(Certificate subject, Certificate issuer, uint32_t& failedChecks, uint32_t& error) override {
    DWORD flags = CERT_STORE_SIGNATURE_FLAG | CERT_STORE_TIME_VALIDITY_FLAG;
    if (!table_.certVerifySubjectCertificateContext(AsContext(subject), AsContext(issuer), &flags)) {
      error = GetLastError();
      return false;
    }
    failedChecks = flags;
    return true;
  }

  bool CheckValidNow(Certificate certificate, bool& withinValidity, uint32_t&) override {
    // -1 before notBefore, 1 after notAfter; now when no time is given.
    withinValidity = table_.certVerifyTimeValidity(nullptr, AsContext(certificate)->pCertInfo) == 0;
    return true;
  }

 private:
  static PCCERT_CONTEXT AsContext(Certificate certificate) { return static_cast<PCCERT_CONTEXT>(certificate); }

  const Crypt32Table& table_;
  HCERTSTORE store_;
  std::vector<ScopedCertContext> found_;
};

// A parameter of the message into buffer, aligned for the pointers the records it holds
// carry. False, with error set, when the message has no such parameter.
bool GetAlignedParam(const Crypt32Table& t, HCRYPTMSG message, DWORD type, std::vector<uint64_t>& buffer, DWORD& size,
                     uint32_t& error) {
  size = 0;
  if (!t.cryptMsgGetParam(message, type, kSigner, nullptr, &size)) {
    error = GetLastError();
    return false;
  }
  buffer.assign((size + sizeof(uint64_t) - 1) / sizeof(uint64_t), 0);
  if (size && !t.cryptMsgGetParam(message, type, kSigner, buffer.data(), &size)) {
    error = GetLastError();
    return false;
  }
  return true;
}

bool Fail(uint32_t& error, uint32_t code) {
  error = code;
  return false;
}

// advapi32's hash for a digest other than SHA-256, which the program computes itself.
ALG_ID CapiAlgorithm(DigestAlgorithm digest) {
  return digest == DigestAlgorithm::Sha384   ? CALG_SHA_384
         : digest == DigestAlgorithm::Sha512 ? CALG_SHA_512
                                             : CALG_SHA_256;
}

// The advapi32 table and a provider for hashes and RSA keys, set up on first use.
class Advapi32 {
 public:
  Advapi32(CryptoContext& context, const VerifierApi& api) : context_(context), api_(api) {}

  bool Prepare(uint32_t& error) {
    if (provider_) return true;
    if (!context_.advapi32) {
      context_.advapi32 = std::make_unique<Advapi32Table>();
      if (!api_.LoadAdvapi32Table(*context_.advapi32)) {
        error = GetLastError();
        if (error == ERROR_SUCCESS) error = ERROR_PROC_NOT_FOUND;
        ReleaseTable(context_.advapi32);
        return false;
      }
    }
    const Advapi32Table& t = *context_.advapi32;
    if (!t.cryptAcquireContextW || !t.cryptCreateHash || !t.cryptHashData || !t.cryptGetHashParam ||
        !t.cryptSetHashParam || !t.cryptVerifySignatureW || !t.cryptDestroyKey) {
      error = ERROR_PROC_NOT_FOUND;
      return false;
    }
    if (!t.cryptAcquireContextW(provider_.Receive(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) {
      error = GetLastError();
      return false;
    }
    return true;
  }
  const Advapi32Table& Table() const { return *context_.advapi32; }
  HCRYPTPROV Provider() const { return provider_.Get(); }

 private:
  CryptoContext& context_;
  const VerifierApi& api_;
  ScopedCryptProvider provider_;
};

// One digest of bytes that arrive in pieces: the program's SHA-256, or advapi32's hash.
class Digester {
 public:
  bool Start(DigestAlgorithm digest, Advapi32& advapi32, uint32_t& error) {
    digest_ = digest;
    if (digest == DigestAlgorithm::Sha256) return true;
    if (!advapi32.Prepare(error)) return false;
    table_ = &advapi32.Table();
    if (!table_->cryptCreateHash(advapi32.Provider(), CapiAlgorithm(digest), 0, 0, hash_.Receive())) {
      error = GetLastError();
      return false;
    }
    return true;
  }
  bool Add(const uint8_t* bytes, size_t size, uint32_t& error) {
    if (digest_ == DigestAlgorithm::Sha256) {
      sha256_.Add(bytes, size);
      return true;
    }
    if (!table_->cryptHashData(hash_.Get(), bytes, static_cast<DWORD>(size), 0)) {
      error = GetLastError();
      return false;
    }
    return true;
  }
  bool Finish(std::vector<uint8_t>& value, uint32_t& error) {
    if (digest_ == DigestAlgorithm::Sha256) {
      const Sha256::Digest digest = sha256_.Finish();
      value.assign(digest.begin(), digest.end());
      return true;
    }
    BYTE bytes[kMaxDigestSize];
    DWORD size = sizeof bytes;
    if (!table_->cryptGetHashParam(hash_.Get(), HP_HASHVAL, bytes, &size, 0)) {
      error = GetLastError();
      return false;
    }
    value.assign(bytes, bytes + size);
    return true;
  }

 private:
  DigestAlgorithm digest_ = DigestAlgorithm::Sha256;
  const Advapi32Table* table_ = nullptr;
  Sha256::Hasher sha256_;
  ScopedCryptHash hash_;
};

bool ReadExactly(MessageReader& reader, uint8_t* buffer, uint32_t size, uint32_t& error) {
  while (size > 0) {
    uint32_t read = 0;
    if (!reader.Read(buffer, size, read)) {
      error = GetLastError();
      return false;
    }
    if (read == 0 || read > size) {
      error = ERROR_HANDLE_EOF;  // the message ends before its length
      return false;
    }
    buffer += read;
    size -= read;
  }
  return true;
}

// The message as it is read: the framing from its head, then the content to the sink and
// its digests, then the tail kept.
class MessagePass {
 public:
  MessagePass(ContentSink& sink, StreamedMessage& found) : sink_(sink), found_(found) {}

  // Reads the whole message. digests lists the DigestAlgorithm bits to hash the content
  // with, besides SHA-256 (always).
  bool Run(MessageReader& reader, uint64_t length, bool digestMessage, Advapi32& advapi32, const VerifierApi& api,
           uint32_t& error) {
    head_.resize(static_cast<size_t>(std::min<uint64_t>(length, kMessageHeadSize)));
    if (!ReadExactly(reader, head_.data(), static_cast<uint32_t>(head_.size()), error)) return false;
    if (!LocateSignedContent(Head(), length, layout_, error)) return false;
    contentEnd_ = layout_.contentOffset + layout_.contentLength;
    if (length - contentEnd_ > kMaxMessageTail) return Fail(error, kErrorTooLarge);
    const SignedDataLayout::Part& algorithms = layout_.digestAlgorithms;
    listed_ = ListedDigests({head_.data() + algorithms.offset, algorithms.length});
    for (const DigestAlgorithm digest : {DigestAlgorithm::Sha384, DigestAlgorithm::Sha512}) {
      if (!(listed_ & Bit(digest))) continue;
      if (!others_[Index(digest)].Start(digest, advapi32, error)) return false;
    }
    tail_.reserve(static_cast<size_t>(length - contentEnd_));
    digestMessage_ = digestMessage;
    if (!sink_.Begin(layout_.contentLength)) return SinkFailed(error);

    if (!Route(0, head_.data(), head_.size(), error)) return false;
    uint64_t position = head_.size();
    std::unique_ptr<uint8_t[]> piece;
    if (position < length) {
      piece = api.AllocatePiece(kMessagePieceSize);
      if (!piece) throw std::bad_alloc();
    }
    while (position < length) {
      const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(kMessagePieceSize, length - position));
      if (!ReadExactly(reader, piece.get(), want, error) || !Route(position, piece.get(), want, error)) return false;
      position += want;
    }
    found_.length = length;
    found_.contentLength = layout_.contentLength;
    found_.contentSha256 = sha256_.Finish();
    if (digestMessage_) found_.messageSha256 = message_.Finish();
    return true;
  }

  ByteView Head() const { return {head_.data(), head_.size()}; }
  ByteView Tail() const { return {tail_.data(), tail_.size()}; }
  const SignedDataLayout& Layout() const { return layout_; }

  // The content's digest with the signer's algorithm; kErrorDigestNotListed when the
  // content was not hashed with it.
  bool ContentDigest(DigestAlgorithm digest, std::vector<uint8_t>& value, uint32_t& error) {
    if (digest == DigestAlgorithm::Sha256) {
      value.assign(found_.contentSha256.begin(), found_.contentSha256.end());
      return true;
    }
    if (!(listed_ & Bit(digest))) return Fail(error, kErrorDigestNotListed);
    return others_[Index(digest)].Finish(value, error);
  }

 private:
  static unsigned Bit(DigestAlgorithm digest) { return 1u << static_cast<unsigned>(digest); }
  static size_t Index(DigestAlgorithm digest) { return digest == DigestAlgorithm::Sha384 ? 0 : 1; }

  bool SinkFailed(uint32_t& error) {
    found_.sinkFailed = true;
    error = GetLastError();
    return false;
  }

  // The bytes at position of the message: the content's to the digests and the sink, what
  // follows it to the tail (the framing before it is in the head).
  bool Route(uint64_t position, const uint8_t* bytes, size_t size, uint32_t& error) {
    if (digestMessage_) message_.Add(bytes, size);
    const uint64_t end = position + size;
    const uint64_t contentFrom = std::max(position, layout_.contentOffset);
    const uint64_t contentTo = std::min(end, contentEnd_);
    if (contentFrom < contentTo) {
      const uint8_t* content = bytes + (contentFrom - position);
      const size_t count = static_cast<size_t>(contentTo - contentFrom);
      sha256_.Add(content, count);
      for (Digester& other : others_) {
        if (&other == &others_[0] && !(listed_ & Bit(DigestAlgorithm::Sha384))) continue;
        if (&other == &others_[1] && !(listed_ & Bit(DigestAlgorithm::Sha512))) continue;
        if (!other.Add(content, count, error)) return false;
      }
      if (!sink_.Take(content, static_cast<uint32_t>(count))) return SinkFailed(error);
    }
    const uint64_t tailFrom = std::max(position, contentEnd_);
    if (tailFrom < end) tail_.insert(tail_.end(), bytes + (tailFrom - position), bytes + size);
    return true;
  }

  ContentSink& sink_;
  StreamedMessage& found_;
  std::vector<uint8_t> head_;
  std::vector<uint8_t> tail_;
  SignedDataLayout layout_;
  uint64_t contentEnd_ = 0;
  unsigned listed_ = 0;
  bool digestMessage_ = false;
  Sha256::Hasher sha256_;
  Sha256::Hasher message_;
  Digester others_[2];  // SHA-384, SHA-512
};

// The signer's certificate, found among the certificates the message carries (store) by
// the issuer and serial number its signer info names.
bool FindSigner(const Crypt32Table& t, HCRYPTMSG message, HCERTSTORE store, ScopedCertContext& signer,
                uint32_t& error) {
  std::vector<uint64_t> buffer;
  DWORD size = 0;
  if (!GetAlignedParam(t, message, CMSG_SIGNER_CERT_INFO_PARAM, buffer, size, error)) return false;
  signer = ScopedCertContext(
      t.certGetSubjectCertificateFromStore(store, kEncoding, reinterpret_cast<PCERT_INFO>(buffer.data())),
      t.certFreeCertificateContext);
  if (!signer) {
    error = GetLastError();
    return false;
  }
  return true;
}

// The signature, PKCS #1 v1.5 with the signer's RSA key, over digest (advapi32 wants the
// signature's octets least significant first).
bool VerifyRsa(const Crypt32Table& t, Advapi32& advapi32, PCCERT_CONTEXT signer, DigestAlgorithm algorithm,
               const std::vector<uint8_t>& digest, ByteView signature, uint32_t& error) {
  if (!advapi32.Prepare(error)) return false;
  const Advapi32Table& a = advapi32.Table();
  HCRYPTKEY key = 0;
  if (!t.cryptImportPublicKeyInfo(advapi32.Provider(), X509_ASN_ENCODING, &signer->pCertInfo->SubjectPublicKeyInfo,
                                  &key)) {
    error = GetLastError();
    return false;
  }
  ScopedCryptHash hash;
  bool verified = a.cryptCreateHash(advapi32.Provider(), CapiAlgorithm(algorithm), 0, 0, hash.Receive()) &&
                  a.cryptSetHashParam(hash.Get(), HP_HASHVAL, digest.data(), 0);
  if (verified) {
    std::vector<uint8_t> reversed(signature.data, signature.data + signature.size);
    std::reverse(reversed.begin(), reversed.end());
    verified = a.cryptVerifySignatureW(hash.Get(), reversed.data(), static_cast<DWORD>(reversed.size()), key, nullptr,
                                       0) != FALSE;
  }
  if (!verified) error = GetLastError();
  a.cryptDestroyKey(key);
  return verified;
}

// The signature with the signer's ECDSA key over digest, cut to the curve's size as ECDSA
// uses a longer digest.
bool VerifyEcdsa(CryptoContext& context, const Crypt32Table& t, const VerifierApi& api, PCCERT_CONTEXT signer,
                 const std::vector<uint8_t>& digest, ByteView signature, uint32_t& error) {
  if (!t.cryptImportPublicKeyInfoEx2) return Fail(error, ERROR_PROC_NOT_FOUND);
  if (!context.bcrypt) {
    context.bcrypt = std::make_unique<BcryptTable>();
    if (!api.LoadBcryptTable(*context.bcrypt)) {
      error = GetLastError();
      if (error == ERROR_SUCCESS) error = ERROR_PROC_NOT_FOUND;
      ReleaseTable(context.bcrypt);
      return false;
    }
  }
  const BcryptTable& b = *context.bcrypt;
  if (!b.bcryptVerifySignature || !b.bcryptDestroyKey) return Fail(error, ERROR_PROC_NOT_FOUND);
  // The public key is the curve point: 04, then both coordinates of the field's size.
  const CRYPT_BIT_BLOB& point = signer->pCertInfo->SubjectPublicKeyInfo.PublicKey;
  if (point.cbData < 3 || point.pbData[0] != 0x04) return Fail(error, kErrorWeakKey);
  const size_t fieldSize = (point.cbData - 1) / 2;
  std::vector<uint8_t> fixed;
  if (!EcdsaSignatureToFixed(signature, fieldSize, fixed)) return Fail(error, static_cast<uint32_t>(NTE_BAD_SIGNATURE));
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!t.cryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, &signer->pCertInfo->SubjectPublicKeyInfo, 0, nullptr, &key)) {
    error = GetLastError();
    return false;
  }
  const ULONG digestSize = static_cast<ULONG>(std::min(digest.size(), fieldSize));
  const NTSTATUS status = b.bcryptVerifySignature(key, nullptr, const_cast<PUCHAR>(digest.data()), digestSize,
                                                  fixed.data(), static_cast<ULONG>(fixed.size()), 0);
  b.bcryptDestroyKey(key);
  constexpr NTSTATUS kInvalidSignature = static_cast<NTSTATUS>(0xC000A000L);  // STATUS_INVALID_SIGNATURE
  if (status == 0) return true;
  error = status == kInvalidSignature ? static_cast<uint32_t>(NTE_BAD_SIGNATURE) : HRESULT_FROM_NT(status);
  return false;
}

// Wine's crypt32 does not compare the content with the signed messageDigest attribute,
// and here crypt32 never sees the content: the digest of the content that passed, as the
// signer's digest algorithm says, is held against the attribute as crypt32 decoded it.
bool CheckSignedDigest(const Crypt32Table& t, HCRYPTMSG message, const std::vector<uint8_t>& digest, uint32_t& error) {
  DWORD size = 0;
  if (!t.cryptMsgGetParam(message, CMSG_SIGNER_AUTH_ATTR_PARAM, kSigner, nullptr, &size)) {
    error = GetLastError();
    // Windows reports a signer without signed attributes this way, Wine with size 0.
    return error == static_cast<uint32_t>(CRYPT_E_ATTRIBUTES_MISSING);
  }
  const ByteView contentDigest{digest.data(), digest.size()};
  if (size == 0) return SignedDigestMatches(nullptr, 0, contentDigest, error);
  std::vector<uint64_t> buffer;
  if (!GetAlignedParam(t, message, CMSG_SIGNER_AUTH_ATTR_PARAM, buffer, size, error)) return false;
  const auto* attributes = reinterpret_cast<const CRYPT_ATTRIBUTES*>(buffer.data());
  std::vector<std::vector<ByteView>> values(attributes->cAttr);
  std::vector<Attribute> views(attributes->cAttr);
  for (DWORD i = 0; i < attributes->cAttr; ++i) {
    const CRYPT_ATTRIBUTE& attribute = attributes->rgAttr[i];
    for (DWORD v = 0; v < attribute.cValue; ++v) {
      values[i].push_back({attribute.rgValue[v].pbData, attribute.rgValue[v].cbData});
    }
    views[i] = {attribute.pszObjId, values[i].data(), values[i].size()};
  }
  return SignedDigestMatches(views.data(), views.size(), contentDigest, error);
}

// The signature over what the signer signed: the signed attributes (their [0] tag read as
// the SET OF they are encoded for the signature), or else the content itself.
bool CheckSignature(CryptoContext& context, const Crypt32Table& t, Advapi32& advapi32, const VerifierApi& api,
                    PCCERT_CONTEXT signer, const SignerInfoParts& parts, const std::vector<uint8_t>& contentDigest,
                    uint32_t& error) {
  std::vector<uint8_t> digest = contentDigest;
  if (parts.signedAttributes.size) {
    Digester attributes;
    static const uint8_t kSetTag = 0x31;
    if (!attributes.Start(parts.digest, advapi32, error) || !attributes.Add(&kSetTag, 1, error) ||
        !attributes.Add(parts.signedAttributes.data + 1, parts.signedAttributes.size - 1, error) ||
        !attributes.Finish(digest, error)) {
      return false;
    }
  }
  if (parts.ecdsa) return VerifyEcdsa(context, t, api, signer, digest, parts.signature, error);
  return VerifyRsa(t, advapi32, signer, parts.digest, digest, parts.signature, error);
}

// The context's authorities as crypt32 certificates, in order, into authorities. False,
// with error set, when crypt32 cannot read one of them.
bool OpenAuthorities(const CryptoContext& context, const Crypt32Table& t, std::vector<ScopedCertContext>& authorities,
                     uint32_t& error) {
  // Room first: a context crypt32 creates is never left unowned by a growing vector.
  authorities.reserve(context.authorities.size());
  for (const TrustedAuthority& authority : context.authorities) {
    authorities.emplace_back(
        t.certCreateCertificateContext(kEncoding, authority.data, static_cast<DWORD>(authority.length)),
        t.certFreeCertificateContext);
    if (!authorities.back()) {
      error = GetLastError();
      return false;
    }
  }
  return true;
}

// The checks with a complete table. Every object it opens is released before it
// returns; the caller sets the thread's error afterwards, so that no release can
// overwrite it.
bool Verify(CryptoContext& context, const Crypt32Table& t, MessageReader& reader, uint64_t length,
            const CheckOptions& options, bool digestMessage, ContentSink& sink, StreamedMessage& found,
            const VerifierApi& api, uint32_t& error) {
  Advapi32 advapi32(context, api);
  MessagePass pass(sink, found);
  if (!pass.Run(reader, length, digestMessage, advapi32, api, error)) return false;
  // crypt32 decodes the message without its content: the signature, signer infos and
  // certificates only.
  std::vector<uint8_t> signature;
  if (!DetachSignedData(pass.Head(), pass.Layout(), pass.Tail(), signature, error)) return false;
  // MD5, SHA-1 and the like are refused before anything is verified.
  const ByteView detached{signature.data(), signature.size()};
  SignerInfoParts parts;
  if (!CheckSignerAlgorithms(detached, error) || !ReadSignerInfo(detached, parts, error)) return false;

  // The signer's certificate is released before the store it came from.
  ScopedCertStore store;
  ScopedCertContext signer;
  ScopedCryptMsg message(t.cryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr),
                         t.cryptMsgClose);
  if (!message || !t.cryptMsgUpdate(message.Get(), signature.data(), static_cast<DWORD>(signature.size()), TRUE)) {
    error = GetLastError();
    return false;
  }
  store = ScopedCertStore(
      t.cryptGetMessageCertificates(kEncoding, 0, 0, signature.data(), static_cast<DWORD>(signature.size())),
      t.certCloseStore);
  if (!store) {
    error = GetLastError();
    return false;
  }
  std::vector<uint8_t> contentDigest;
  if (!FindSigner(t, message.Get(), store.Get(), signer, error) ||
      !pass.ContentDigest(parts.digest, contentDigest, error) ||
      !CheckSignature(context, t, advapi32, api, signer.Get(), parts, contentDigest, error) ||
      !CheckSignedDigest(t, message.Get(), contentDigest, error)) {
    return false;
  }
  message.Reset();

  std::vector<ScopedCertContext> authorities;
  if (!OpenAuthorities(context, t, authorities, error)) return false;
  std::vector<CertificateSource::Certificate> trusted;
  for (const ScopedCertContext& authority : authorities) trusted.push_back(authority.Get());
  // The issuers found are released with the walk's source, before the store.
  MessageCertificates certificates(t, store.Get());
  return WalkChain(certificates, signer.Get(), trusted.data(), trusted.size(), options.purpose, options.revoked, error);
}

// A message in memory, read in pieces.
class MemoryReader : public MessageReader {
 public:
  MemoryReader(const uint8_t* bytes, uint32_t length) : bytes_(bytes), left_(length) {}
  bool Read(uint8_t* buffer, uint32_t size, uint32_t& read) override {
    read = std::min(size, left_);
    if (read) std::memcpy(buffer, bytes_, read);
    bytes_ += read;
    left_ -= read;
    return true;
  }

 private:
  const uint8_t* bytes_;
  uint32_t left_;
};

// The content collected in a buffer of its own.
class BufferSink : public ContentSink {
 public:
  explicit BufferSink(const VerifierApi& api) : api_(api) {}
  bool Begin(uint64_t length) override {
    buffer_ = api_.AllocateContent(static_cast<size_t>(length));
    if (!buffer_) throw std::bad_alloc();
    return true;
  }
  bool Take(const uint8_t* bytes, uint32_t size) override {
    std::memcpy(buffer_.get() + used_, bytes, size);
    used_ += size;
    return true;
  }
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;

 private:
  const VerifierApi& api_;
};

}  // namespace

std::unique_ptr<uint8_t[]> HeapContent(size_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size ? size : 1]); }

bool VerifyMessageStream(CryptoContext& context, MessageReader& reader, uint64_t length, const CheckOptions& options,
                         bool digestMessage, ContentSink& sink, StreamedMessage& found, const VerifierApi& api) {
  found = StreamedMessage();
  uint32_t error = ERROR_SUCCESS;
  bool verified = false;
  try {
    verified = PrepareTable(context, api, error) &&
               Verify(context, *context.crypt32, reader, length, options, digestMessage, sink, found, api, error);
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::length_error&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!verified) SetLastError(error == ERROR_SUCCESS ? static_cast<DWORD>(NTE_BAD_SIGNATURE) : error);
  return verified;
}

bool VerifyMessage(CryptoContext& context, const uint8_t* message, uint32_t length, const CheckOptions& options,
                   std::unique_ptr<uint8_t[]>& content, uint32_t& contentLength, const VerifierApi& api) {
  content.reset();
  contentLength = 0;
  MemoryReader reader(message, message ? length : 0);
  BufferSink sink(api);
  StreamedMessage found;
  if (!VerifyMessageStream(context, reader, message ? length : 0, options, false, sink, found, api)) return false;
  content = std::move(sink.buffer_);
  contentLength = static_cast<uint32_t>(found.contentLength);
  return true;
}

bool VerifyPackage(CryptoContext& context, const uint8_t* package, uint32_t length, std::unique_ptr<uint8_t[]>& content,
                   uint32_t& contentLength, const VerifierApi& api) {
  return VerifyMessage(context, package, length, CheckOptions(), content, contentLength, api);
}

}  // namespace SignatureVerifier

const VerifierApi& RealVerifierApi() {
  static const VerifierApi api;
  return api;
}
