#include "security/signature_verifier_win.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/scoped_handle.h"
#include "security/certificate_policy.h"

namespace SignatureVerifier {
namespace {

constexpr DWORD kEncoding = PKCS_7_ASN_ENCODING | X509_ASN_ENCODING;
constexpr DWORD kSigner = 0;  // packages carry one signer
constexpr DWORD kMaxDigestSize = 64;

bool IsComplete(const Crypt32Table& t) {
  return t.module && t.cryptGetMessageCertificates && t.certCreateCertificateContext &&
         t.certFindCertificateInStore && t.certVerifySubjectCertificateContext && t.certFreeCertificateContext &&
         t.cryptMsgOpenToDecode && t.cryptMsgUpdate && t.cryptMsgGetParam && t.cryptMsgClose && t.certCloseStore &&
         t.certGetSubjectCertificateFromStore && t.cryptMsgControl && t.certVerifyTimeValidity;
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

ByteView Encoding(PCCERT_CONTEXT certificate) {
  return {certificate->pbCertEncoded, certificate->cbCertEncoded};
}

// The package's certificates through crypt32. Every issuer it finds stays owned here
// until it is destroyed.
class MessageCertificates : public CertificateSource {
 public:
  MessageCertificates(const Crypt32Table& table, HCERTSTORE store) : table_(table), store_(store) {}

  Certificate FindIssuer(Certificate subject) override {
    PCCERT_CONTEXT found = table_.certFindCertificateInStore(store_, kEncoding, 0, CERT_FIND_ISSUER_OF,
                                                              AsContext(subject), nullptr);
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
bool GetAlignedParam(const Crypt32Table& t, HCRYPTMSG message, DWORD type, std::vector<uint64_t>& buffer,
                     DWORD& size, uint32_t& error) {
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

// The signer's certificate, found among the certificates the message carries (store) by
// the issuer and serial number its signer info names, and the message's signature
// checked with that certificate's key over what the message hashed.
bool CheckSignature(const Crypt32Table& t, HCRYPTMSG message, HCERTSTORE store, ScopedCertContext& signer,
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
  if (!t.cryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, signer.Get()->pCertInfo)) {
    error = GetLastError();
    return false;
  }
  return true;
}

// Wine's crypt32 does not compare the content with the signed messageDigest attribute,
// so a message with signed attributes would verify with any content. The digest the
// message computed over the content it was given, as the signer's digest algorithm says,
// is held against the attribute here.
bool CheckSignedDigest(const Crypt32Table& t, HCRYPTMSG message, uint32_t& error) {
  BYTE digest[kMaxDigestSize];
  DWORD digestSize = sizeof digest;
  if (!t.cryptMsgGetParam(message, CMSG_COMPUTED_HASH_PARAM, kSigner, digest, &digestSize)) {
    error = GetLastError();
    return false;
  }

  DWORD size = 0;
  if (!t.cryptMsgGetParam(message, CMSG_SIGNER_AUTH_ATTR_PARAM, kSigner, nullptr, &size)) {
    error = GetLastError();
    // Windows reports a signer without signed attributes this way, Wine with size 0.
    return error == static_cast<uint32_t>(CRYPT_E_ATTRIBUTES_MISSING);
  }
  if (size == 0) return SignedDigestMatches(nullptr, 0, {digest, digestSize}, error);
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
  return SignedDigestMatches(views.data(), views.size(), {digest, digestSize}, error);
}

// The message's own checks on one decoded message, which hashes the content once: the
// detached signature, then the content, are fed to it; the signer is taken from the
// certificates it carries (opened as a store of their own, into store, which outlives the
// message); its signature is verified with the signer's key, and the digest it computed
// is held against the signed messageDigest. The message, and with it crypt32's copy of
// the content, is closed before this returns.
bool CheckMessage(const Crypt32Table& t, const std::vector<uint8_t>& signature, ByteView content,
                  ScopedCertStore& store, ScopedCertContext& signer, uint32_t& error) {
  ScopedCryptMsg message(t.cryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr),
                         t.cryptMsgClose);
  if (!message || !t.cryptMsgUpdate(message.Get(), signature.data(), static_cast<DWORD>(signature.size()), TRUE) ||
      !t.cryptMsgUpdate(message.Get(), content.data, static_cast<DWORD>(content.size), TRUE)) {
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
  return CheckSignature(t, message.Get(), store.Get(), signer, error) && CheckSignedDigest(t, message.Get(), error);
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
bool Verify(const CryptoContext& context, const Crypt32Table& t, const uint8_t* message, uint32_t length,
            const CheckOptions& options, const VerifierApi& api, std::unique_ptr<uint8_t[]>& content,
            uint32_t& contentLength, uint32_t& error) {
  // crypt32 is handed the content apart from the message: its decoder refuses values
  // that large (Wine's at 32 MiB).
  std::vector<uint8_t> signature;
  ByteView signedContent;
  if (!SplitSignedData({message, length}, signature, signedContent, error)) return false;
  // MD5, SHA-1 and the like are refused before crypt32 is asked to verify anything.
  if (!CheckSignerAlgorithms({signature.data(), signature.size()}, error)) return false;

  // The signer's certificate is released before the store it came from.
  ScopedCertStore store;
  ScopedCertContext signer;
  if (!CheckMessage(t, signature, signedContent, store, signer, error)) return false;
  std::vector<ScopedCertContext> authorities;
  if (!OpenAuthorities(context, t, authorities, error)) return false;
  std::vector<CertificateSource::Certificate> trusted;
  for (const ScopedCertContext& authority : authorities) trusted.push_back(authority.Get());
  {
    // The issuers found are released with the walk's source, before the store.
    MessageCertificates certificates(t, store.Get());
    if (!WalkChain(certificates, signer.Get(), trusted.data(), trusted.size(), options.purpose, options.revoked,
                   error)) {
      return false;
    }
  }
  // Allocated only now that the message is closed: crypt32's copy of the content is gone.
  std::unique_ptr<uint8_t[]> buffer = api.AllocateContent(signedContent.size);
  if (!buffer) throw std::bad_alloc();
  if (signedContent.size) std::memcpy(buffer.get(), signedContent.data, signedContent.size);
  content = std::move(buffer);
  contentLength = static_cast<uint32_t>(signedContent.size);
  return true;
}

}  // namespace

std::unique_ptr<uint8_t[]> HeapContent(size_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size ? size : 1]); }

bool VerifyMessage(CryptoContext& context, const uint8_t* message, uint32_t length, const CheckOptions& options,
                   std::unique_ptr<uint8_t[]>& content, uint32_t& contentLength, const VerifierApi& api) {
  content.reset();
  contentLength = 0;
  uint32_t error = ERROR_SUCCESS;
  bool verified = false;
  try {
    verified = PrepareTable(context, api, error) &&
               Verify(context, *context.crypt32, message, length, options, api, content, contentLength, error);
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::length_error&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (!verified) {
    content.reset();
    contentLength = 0;
    SetLastError(error == ERROR_SUCCESS ? static_cast<DWORD>(NTE_BAD_SIGNATURE) : error);
  }
  return verified;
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
