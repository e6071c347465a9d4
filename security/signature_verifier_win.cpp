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
  return t.module && t.cryptVerifyDetachedMessageSignature && t.cryptGetMessageCertificates &&
         t.certCreateCertificateContext && t.certFindCertificateInStore && t.certVerifySubjectCertificateContext &&
         t.certFreeCertificateContext && t.cryptMsgOpenToDecode && t.cryptMsgUpdate && t.cryptMsgGetParam &&
         t.cryptMsgClose && t.certCloseStore;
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
  if (api.loadCrypt32Table(*context.crypt32) && IsComplete(*context.crypt32)) return true;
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

 private:
  static PCCERT_CONTEXT AsContext(Certificate certificate) { return static_cast<PCCERT_CONTEXT>(certificate); }

  const Crypt32Table& table_;
  HCERTSTORE store_;
  std::vector<ScopedCertContext> found_;
};

// Wine's crypt32 does not compare the content with the signed messageDigest attribute,
// so a message with signed attributes would verify with any content. The detached
// signature is decoded once more here, the content hashed by the platform as the
// signer's digest algorithm says, and that digest held against the attribute.
bool CheckSignedDigest(const Crypt32Table& t, const std::vector<uint8_t>& signature, ByteView content,
                       uint32_t& error) {
  ScopedCryptMsg message(t.cryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, nullptr),
                         t.cryptMsgClose);
  if (!message || !t.cryptMsgUpdate(message.Get(), signature.data(), static_cast<DWORD>(signature.size()), TRUE) ||
      !t.cryptMsgUpdate(message.Get(), content.data, static_cast<DWORD>(content.size), TRUE)) {
    error = GetLastError();
    return false;
  }
  BYTE digest[kMaxDigestSize];
  DWORD digestSize = sizeof digest;
  if (!t.cryptMsgGetParam(message.Get(), CMSG_COMPUTED_HASH_PARAM, kSigner, digest, &digestSize)) {
    error = GetLastError();
    return false;
  }

  DWORD size = 0;
  if (!t.cryptMsgGetParam(message.Get(), CMSG_SIGNER_AUTH_ATTR_PARAM, kSigner, nullptr, &size)) {
    error = GetLastError();
    // Windows reports a signer without signed attributes this way, Wine with size 0.
    return error == static_cast<uint32_t>(CRYPT_E_ATTRIBUTES_MISSING);
  }
  if (size == 0) return SignedDigestMatches(nullptr, 0, {digest, digestSize}, error);
  // CRYPT_ATTRIBUTES holds pointers: the buffer must be aligned for them.
  std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  if (!t.cryptMsgGetParam(message.Get(), CMSG_SIGNER_AUTH_ATTR_PARAM, kSigner, buffer.data(), &size)) {
    error = GetLastError();
    return false;
  }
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

// The checks with a complete table. Every object it opens is released before it
// returns; the caller sets the thread's error afterwards, so that no release can
// overwrite it.
bool Verify(const CryptoContext& context, const Crypt32Table& t, const uint8_t* package, uint32_t length,
            const VerifierApi& api, std::unique_ptr<uint8_t[]>& content, uint32_t& contentLength, uint32_t& error) {
  // crypt32 is handed the content apart from the message: its decoder refuses values
  // that large (Wine's at 32 MiB) and would hold a copy of it besides.
  std::vector<uint8_t> signature;
  ByteView signedContent;
  if (!SplitSignedData({package, length}, signature, signedContent, error)) return false;
  // MD5, SHA-1 and the like are refused before crypt32 is asked to verify anything.
  if (!CheckSignerAlgorithms({signature.data(), signature.size()}, error)) return false;

  CRYPT_VERIFY_MESSAGE_PARA parameters = {};
  parameters.cbSize = sizeof parameters;
  parameters.dwMsgAndCertEncodingType = kEncoding;
  const BYTE* parts[] = {signedContent.data};
  DWORD partSizes[] = {static_cast<DWORD>(signedContent.size)};
  PCCERT_CONTEXT signerContext = nullptr;
  const BOOL verified = t.cryptVerifyDetachedMessageSignature(
      &parameters, kSigner, signature.data(), static_cast<DWORD>(signature.size()), 1, parts, partSizes, &signerContext);
  if (!verified) error = GetLastError();
  ScopedCertContext signer(signerContext, t.certFreeCertificateContext);
  if (!verified) return false;
  if (!signer) {
    error = static_cast<uint32_t>(CRYPT_E_NO_SIGNER);
    return false;
  }
  if (!CheckSignedDigest(t, signature, signedContent, error)) return false;

  ScopedCertStore store(
      t.cryptGetMessageCertificates(kEncoding, 0, 0, signature.data(), static_cast<DWORD>(signature.size())),
      t.certCloseStore);
  if (!store) {
    error = GetLastError();
    return false;
  }
  ScopedCertContext trusted(
      t.certCreateCertificateContext(kEncoding, context.trustedCertificate, context.trustedCertificateLength),
      t.certFreeCertificateContext);
  if (!trusted) {
    error = GetLastError();
    return false;
  }
  {
    // The issuers found are released with the walk's source, before the store.
    MessageCertificates certificates(t, store.Get());
    if (!WalkChain(certificates, signer.Get(), trusted.Get(), error)) return false;
  }
  std::unique_ptr<uint8_t[]> buffer = api.allocateContent(signedContent.size);
  if (!buffer) throw std::bad_alloc();
  if (signedContent.size) std::memcpy(buffer.get(), signedContent.data, signedContent.size);
  content = std::move(buffer);
  contentLength = static_cast<uint32_t>(signedContent.size);
  return true;
}

}  // namespace

std::unique_ptr<uint8_t[]> HeapContent(size_t size) { return std::unique_ptr<uint8_t[]>(new uint8_t[size ? size : 1]); }

bool VerifyPackage(CryptoContext& context, const uint8_t* package, uint32_t length, std::unique_ptr<uint8_t[]>& content,
                   uint32_t& contentLength, const VerifierApi& api) {
  content.reset();
  contentLength = 0;
  uint32_t error = ERROR_SUCCESS;
  bool verified = false;
  try {
    verified = PrepareTable(context, api, error) &&
               Verify(context, *context.crypt32, package, length, api, content, contentLength, error);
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

}  // namespace SignatureVerifier

const VerifierApi& RealVerifierApi() {
  static const VerifierApi api;
  return api;
}
