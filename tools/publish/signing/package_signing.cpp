/*
 * Signs content into PKCS #7 messages that carry it, and checks such messages by the rules the
 * service itself applies. OpenSSL does the parsing, encoding and cryptography, while the
 * SignatureVerifier functions decide on framing, algorithms and the certificate chain, with
 * MessageCertificates as the link between the two. SignMessage puts its own result through the
 * checks that need no authority before handing it out. VerifyMessage goes from framing over
 * algorithms, signature and signed digest to the chain walk, and gives the content out only when
 * all have passed. Rule codes become texts in RuleText. OpenSSL's error queue is shared by the
 * calls of a thread, so it is cleared where a failure is expected or already reported.
 */
#include "tools/publish/signing/package_signing.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "security/certificate_policy.h"
#include "security/signature_verifier.h"
#include "security/sha256.h"
#include "tools/publish/text/text_escape.h"
#include "update/installer_version.h"

namespace Publish {
namespace {

namespace SV = SignatureVerifier;

// Deleters that let unique_ptr release OpenSSL objects on the many early returns below.
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct Pkcs7Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
};
// Frees the stack and the certificates in it, for stacks that own what was pushed, such as the
// chain in SignMessage.
struct X509StackFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};
// Frees the stack alone. PKCS7_get0_signers returns certificates that still belong to the message,
// so freeing them here would free them twice.
struct X509StackShallowFree {
  void operator()(STACK_OF(X509) * p) const { sk_X509_free(p); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackFree>;

// Reports the oldest queued error, usually the cause of the others, and drops the rest so that
// they can't turn up in a later message.
std::string OpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no detail";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

BioPtr OpenFile(const std::string& path, std::string& error) {
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) error = path + ": cannot be read";
  return bio;
}

// Tries DER first and PEM second, so callers needn't know the form. Of a PEM file with several
// certificates only the first is read.
X509Ptr ReadCertificate(const std::string& path, std::string& error) {
  Bytes bytes;
  if (!ReadFileBytes(path, bytes, error)) return nullptr;
  // d2i_X509 moves the pointer it is given, so it gets a copy and the PEM attempt can start again
  // from the first byte.
  const unsigned char* cursor = bytes.data();
  X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(bytes.size())));
  if (!certificate) {
    BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
    certificate.reset(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  }
  // A PEM file leaves errors behind from the DER attempt even though it was read in the end.
  ERR_clear_error();
  if (!certificate) error = path + ": not a certificate (DER or PEM)";
  return certificate;
}

// A name as one line, RFC 2253 order ("CN=Signer,O=Maker").
std::string Name(const X509_NAME* name) {
  BioPtr out(BIO_new(BIO_s_mem()));
  // Without the ESC_MSB flag, characters outside ASCII stay readable as UTF-8 instead of becoming
  // backslash escapes.
  X509_NAME_print_ex(out.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  // The data still belongs to the BIO, so it is copied into the string before the BIO goes.
  const long size = BIO_get_mem_data(out.get(), &data);
  return std::string(data, data + (size > 0 ? size : 0));
}

// Certificate times are in UTC and are printed so, without conversion to local time.
std::string TimeText(const ASN1_TIME* time) {
  std::tm parts{};
  if (ASN1_TIME_to_tm(time, &parts) != 1) return "(unreadable)";
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  return text;
}

std::string Describe(X509* certificate) {
  return Name(X509_get_subject_name(certificate)) + " (issued by " + Name(X509_get_issuer_name(certificate)) +
         "), valid from " + TimeText(X509_get0_notBefore(certificate)) + " to " +
         TimeText(X509_get0_notAfter(certificate));
}

// The certificates of the message's certificate set, as the service's chain walk sees
// them.
class MessageCertificates : public SV::CertificateSource {
 public:
  // ignoreValidity: every certificate counts as within its validity period.
  explicit MessageCertificates(const STACK_OF(X509) * certificates, bool ignoreValidity = false)
      : certificates_(certificates), ignoreValidity_(ignoreValidity) {}

  // Returns the first match in the order of the set, or null when the message carries no issuer. A
  // match rests on names and key identifiers only; whether the issuer's key really made the
  // signature is left to CheckIssuedBy.
  Certificate FindIssuer(Certificate subject) override {
    X509* child = Cast(subject);
    for (int i = 0; certificates_ && i < sk_X509_num(certificates_); ++i) {
      X509* candidate = sk_X509_value(certificates_, i);
      if (IsIssuerOf(candidate, child)) return candidate;
    }
    return nullptr;
  }
  // Compares the certificates themselves, not the pointers: an authority read from a file and its
  // copy in the message are separate objects.
  bool SameCertificate(Certificate a, Certificate b) override { return X509_cmp(Cast(a), Cast(b)) == 0; }
  // OpenSSL keeps the encoding a certificate was read from; i2d gives those bytes back
  // for a DER certificate.
  SV::ByteView Encoded(Certificate certificate) override {
    // The cache owns the bytes behind the returned view. Entries of a std::map stay where they are
    // when others are added, so earlier views remain valid while this object lives; an unordered
    // or vector cache would need that checked again.
    Bytes& encoding = encodings_[certificate];
    // A certificate that can't be encoded leaves its entry empty, and the caller gets a view of
    // size 0.
    if (encoding.empty()) {
      unsigned char* der = nullptr;
      const int length = i2d_X509(Cast(certificate), &der);
      if (length > 0) encoding.assign(der, der + length);
      OPENSSL_free(der);
      ERR_clear_error();
    }
    return {encoding.data(), encoding.size()};
  }
  // Two kinds of failure: false with error set when the issuer's key can't be read at all, and
  // true with bits in failedChecks when the check ran and found the signature or the time wrong.
  // Both bits can be set at once.
  bool CheckIssuedBy(Certificate subject, Certificate issuer, uint32_t& failedChecks, uint32_t& error) override {
    // Recorded before anything can fail, so that after a broken walk the pair names the link it
    // broke at.
    lastIssuer = issuer;
    lastSubject = subject;
    EVP_PKEY* key = X509_get0_pubkey(Cast(issuer));
    if (!key) {
      error = SV::kErrorBadCertificateSignature;
      return false;
    }
    failedChecks = 0;
    // X509_verify gives 0 for a wrong signature and a negative number for an error, so anything
    // but 1 counts as failed.
    if (X509_verify(Cast(subject), key) != 1) failedChecks |= SV::kSignatureCheck;
    ERR_clear_error();
    // The period tested is the subject's, not the issuer's.
    if (!WithinValidity(Cast(subject))) failedChecks |= SV::kTimeCheck;
    return true;
  }
  bool CheckValidNow(Certificate certificate, bool& withinValidity, uint32_t&) override {
    withinValidity = WithinValidity(Cast(certificate));
    return true;
  }

  // The last pair given to CheckIssuedBy, null before the first call. VerifyMessage reads it to
  // explain why a chain didn't end at an authority.
  Certificate lastIssuer = nullptr;
  Certificate lastSubject = nullptr;

 private:
  // The verifier's handles are untyped const pointers, while many OpenSSL calls take a non-const
  // X509. The handles passed in must therefore be X509 pointers.
  static X509* Cast(Certificate certificate) { return const_cast<X509*>(static_cast<const X509*>(certificate)); }

  bool WithinValidity(X509* certificate) const {
    // X509_cmp_current_time gives a negative number for a time that has come, a positive one for a
    // time ahead and 0 for one it can't read. An unreadable date thus fails both comparisons and
    // the certificate counts as outside its period.
    return ignoreValidity_ || (X509_cmp_current_time(X509_get0_notBefore(certificate)) < 0 &&
                               X509_cmp_current_time(X509_get0_notAfter(certificate)) > 0);
  }

  // By name, and by key identifier where the subject names its issuer's key.
  static bool IsIssuerOf(X509* candidate, X509* subject) {
    // Names alone don't settle it: two authorities may share a name after a change of key, and
    // then the key identifiers below pick the right one.
    if (X509_NAME_cmp(X509_get_issuer_name(subject), X509_get_subject_name(candidate)) != 0) return false;
    const ASN1_OCTET_STRING* authorityKey = X509_get0_authority_key_id(subject);
    const ASN1_OCTET_STRING* subjectKey = X509_get0_subject_key_id(candidate);
    // Compared only when both certificates have the extension; otherwise the matching name is
    // enough.
    if (authorityKey && subjectKey) return ASN1_OCTET_STRING_cmp(authorityKey, subjectKey) == 0;
    return true;
  }

  // Borrowed from the message, which must outlive this object; null is treated as an empty set.
  const STACK_OF(X509) * certificates_;
  const bool ignoreValidity_;
  std::map<Certificate, Bytes> encodings_;
};

// What a message of purpose is called in the rules' texts.
const char* MessageNoun(SV::SignerPurpose purpose) {
  return purpose == SV::SignerPurpose::Package ? "package" : "manifest";
}

// The rule of the service's check of a message of purpose that code names.
std::string RuleText(uint32_t code, bool atAuthority, SV::SignerPurpose purpose,
                     const std::string& authorityDetail = "") {
  // The purpose changes the wording only where the rules differ, in usage and issuer purpose;
  // elsewhere it supplies the noun.
  const bool package = purpose == SV::SignerPurpose::Package;
  const std::string noun = MessageNoun(purpose);
  switch (code) {
    case SV::kErrorIssuerNotCa:
      return "chain: an issuer in the " + noun + " is not a certificate authority (basic constraint CA=true missing)";
    case SV::kErrorChainTooLong:
      return "chain: longer than the client's limit of " + std::to_string(SV::kMaxChainSteps) + " steps";
    case SV::kErrorOutsideValidity:
      return "validity: a certificate of the chain is expired or not yet valid";
    case SV::kErrorBadCertificateSignature:
      // One code covers two cases. When the walk had got as far as an authority, its key didn't
      // sign the last certificate; otherwise a link inside the message is broken. authorityDetail
      // appears in the first case only.
      return atAuthority ? "chain: does not end at the certificate authority" + authorityDetail
                         : "chain: a certificate's signature does not verify with its issuer's key";
    case SV::kErrorWrongUsage:
      return package ? "usage: the signer's certificate is not for code signing (it needs the extended key usage code "
                       "signing, 1.3.6.1.5.5.7.3.3, without manifest signing, and a key usage, where present, with "
                       "digitalSignature)"
                     : std::string(
                           "usage: the signer's certificate is not a manifest signer (it needs the extended "
                           "key usage manifest signing, ") +
                           SV::kManifestSigningOid +
                           ", without code signing, and a key usage, where present, with digitalSignature: one key "
                           "per purpose)";
    case SV::kErrorIssuerPurpose:
      return package ? "usage: an issuer may not issue code-signing certificates (its extended key usage lacks code "
                       "signing and anyExtendedKeyUsage, or its key usage lacks keyCertSign)"
                     : std::string(
                           "usage: an issuer may not issue manifest signers (its extended key usage lacks "
                           "manifest signing, ") +
                           SV::kManifestSigningOid + ", and anyExtendedKeyUsage, or its key usage lacks keyCertSign)";
    case SV::kErrorPathLength:
      return "chain: more certificate authorities below an issuer than its path length constraint allows";
    case SV::kErrorUnknownCritical:
      return "extensions: a certificate of the chain has a critical extension the client does not process";
    case SV::kErrorWeakAlgorithm:
      return "algorithm: a digest or signature algorithm other than SHA-256, SHA-384 or SHA-512 with RSA or ECDSA "
             "(MD5 and SHA-1 are refused)";
    case SV::kErrorWeakKey:
      return "key: a key other than RSA of 2048 bits or more or EC on P-256, P-384 or P-521";
    case SV::kErrorRevoked:
      return "revoked: a certificate of the chain is on the manifest's revoked list";
    // Faults of encoding share one text, since for the user they come to the same thing.
    case SV::kErrorTruncated:
    case SV::kErrorMalformed:
    case SV::kErrorUnexpectedTag:
    case SV::kErrorNotSignedData:
      return "encoding: a certificate or the signer info is not DER the client reads";
  }
  // Reached by codes without a text of their own, so a new rule in the verifier should get a case
  // above.
  return "chain: rejected";
}

// The service's check that signed attributes, where there are any, hold the digest of
// the content carried.
bool CheckSignedDigest(PKCS7_SIGNER_INFO* signer, const SV::ByteView& content, std::string& error) {
  STACK_OF(X509_ATTRIBUTE)* attributes = PKCS7_get_signed_attributes(signer);
  // The count is negative when the signer has no attribute set at all. With no attributes the
  // signature covers the content directly and there is no separate digest to compare; messages
  // made by SignMessage are of this kind.
  const int count = sk_X509_ATTRIBUTE_num(attributes);
  if (count <= 0) return true;

  const X509_ALGOR* algorithm = signer->digest_alg;
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm);
  // The digest is computed with the algorithm the signer names, since messageDigest was made with
  // that one.
  const EVP_MD* md = EVP_get_digestbyobj(object);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (!md || EVP_Digest(content.data, content.size, digest, &digestSize, md, nullptr) != 1) {
    error = "content digest: the signer's digest algorithm is unknown";
    return false;
  }

  // The list handed to the verifier holds bare pointers into these three vectors. They get their
  // full size first, so that no later growth moves a string or a view that list already points to.
  std::vector<std::string> oids(count);
  std::vector<std::vector<Bytes>> encodings(count);
  std::vector<std::vector<SV::ByteView>> views(count);
  std::vector<SV::Attribute> list;
  for (int i = 0; i < count; ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(attributes, i);
    char oid[128] = {};
    // The final 1 asks for the dotted number even where OpenSSL knows a name, so messageDigest
    // comes out as 1.2.840.113549.1.9.4.
    OBJ_obj2txt(oid, sizeof oid, X509_ATTRIBUTE_get0_object(attribute), 1);
    oids[i] = oid;
    for (int v = 0; v < X509_ATTRIBUTE_count(attribute); ++v) {
      ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, v);
      unsigned char* der = nullptr;
      // Given a null pointer, i2d allocates the buffer itself, which is why it is released with
      // OPENSSL_free after the copy.
      const int length = i2d_ASN1_TYPE(value, &der);
      encodings[i].emplace_back(der, der + (length > 0 ? length : 0));
      OPENSSL_free(der);
    }
    // Done once the attribute's values are all stored, so that the views point at their final
    // place.
    for (const Bytes& encoding : encodings[i]) views[i].push_back({encoding.data(), encoding.size()});
    list.push_back({oids[i].c_str(), views[i].data(), views[i].size()});
  }
  uint32_t code = 0;
  if (!SV::SignedDigestMatches(list.data(), list.size(), {digest, digestSize}, code)) {
    error = "content digest: the signed messageDigest is not the digest of the content";
    return false;
  }
  return true;
}

}  // namespace

bool ReadFileBytes(const std::string& path, Bytes& bytes, std::string& error) {
  // Opening a stream needn't set errno, so it is cleared first; a leftover value would otherwise
  // be reported as the cause.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Saved at once, because building the message may change errno.
    const int cause = errno;
    error = path + (cause == ENOENT ? ": does not exist"
                                    : ": cannot be read" + (cause ? ": " + std::string(std::strerror(cause)) : ""));
    return false;
  }
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    error = path + ": cannot be read";
    return false;
  }
  return true;
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes, std::string& error) {
  // An existing file is replaced. A failed open isn't tested here: the stream stays failed through
  // write and close, and the check after them reports it.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a full disk shows up in the check below and not unnoticed in
  // the destructor.
  out.close();
  if (!out) {
    error = path + ": cannot be written";
    return false;
  }
  return true;
}

std::string Sha256Hex(const Bytes& bytes) {
  return Sha256::Hex(Sha256::Of(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

bool SignPackage(const std::string& certPem, const std::string& keyPem, const std::string& chainPem,
                 const Bytes& content, Bytes& package, std::string& error) {
  return SignMessage(certPem, keyPem, chainPem, content, SV::SignerPurpose::Package, package, error);
}

// Takes PEM files only; an empty chainPem means no intermediates. The signer's own certificate is
// put into the message by PKCS7_sign, so the chain file needs just the certificates above it.
bool SignMessage(const std::string& certPem, const std::string& keyPem, const std::string& chainPem,
                 const Bytes& content, SV::SignerPurpose purpose, Bytes& package, std::string& error) {
  BioPtr certBio = OpenFile(certPem, error);
  if (!certBio) return false;
  X509Ptr signer(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
  if (!signer) {
    error = certPem + ": not a PEM certificate";
    return false;
  }
  BioPtr keyBio = OpenFile(keyPem, error);
  if (!keyBio) return false;
  KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
  if (!key) {
    error = keyPem + ": not a PEM private key (an encrypted key is not supported)";
    return false;
  }
  // Without this check a mix-up of files would show only as a failed signing, without the names of
  // the two files.
  if (X509_check_private_key(signer.get(), key.get()) != 1) {
    error = keyPem + ": not the key of " + certPem;
    return false;
  }
  X509StackPtr chain(sk_X509_new_null());
  if (!chainPem.empty()) {
    BioPtr chainBio = OpenFile(chainPem, error);
    if (!chainBio) return false;
    while (X509* certificate = PEM_read_bio_X509(chainBio.get(), nullptr, nullptr, nullptr)) {
      // The stack takes over the certificate and frees it with the rest.
      sk_X509_push(chain.get(), certificate);
    }
    if (sk_X509_num(chain.get()) == 0) {
      error = chainPem + ": holds no PEM certificate";
      return false;
    }
  }
  // The loop above ends when no further certificate is found, which leaves an error in the queue;
  // left there, it would be reported as the cause of a later signing failure.
  ERR_clear_error();

  // The BIO reads straight from content without a copy.
  BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  Pkcs7Ptr message(
      PKCS7_sign(signer.get(), key.get(), chain.get(), data.get(), PKCS7_BINARY | PKCS7_NOATTR | PKCS7_NOSMIMECAP));
  if (!message) {
    error = "signing failed: " + OpenSslError();
    return false;
  }
  unsigned char* der = nullptr;
  const int length = i2d_PKCS7(message.get(), &der);
  if (length <= 0) {
    error = "encoding failed: " + OpenSslError();
    return false;
  }
  package.assign(der, der + length);
  OPENSSL_free(der);
  if (!CheckPackageFraming(package, error)) return false;
  // What the service would refuse whatever authority it trusts is refused here.
  uint32_t code = 0;
  // The set holds the signer's certificate and the chain just added, so a missing code-signing
  // usage, for example, comes out now and not at a client.
  MessageCertificates certificates(message->d.sign->cert);
  if (!SV::CheckSignerAlgorithms({package.data(), package.size()}, code) ||
      !SV::CheckCarriedChain(certificates, signer.get(), purpose, code)) {
    error =
        std::string("the service would refuse this ") + MessageNoun(purpose) + ": " + RuleText(code, false, purpose);
    package.clear();
    // A refused message isn't left with the caller.
    return false;
  }
  return true;
}

// Only the outcome of the split matters here; the detached message and the content view are
// dropped. noun is the word for the message in the error text.
bool CheckPackageFraming(const Bytes& package, std::string& error, const std::string& noun) {
  std::vector<uint8_t> detached;
  SV::ByteView content;
  uint32_t code = 0;
  if (!SV::SplitSignedData({package.data(), package.size()}, detached, content, code)) {
    error = code == SV::kErrorNoContent ? "framing: the " + noun + " does not carry its content (a detached signature)"
                                        : "framing: not one DER PKCS #7 signed-data message with its content attached";
    return false;
  }
  return true;
}

// An empty result means no contradiction was found, which includes an installer without a version
// resource and a message that can't be split. Framing faults are CheckPackageFraming's to report.
std::string InstallerVersionProblem(const Bytes& package, const PlayerVersion& version) {
  std::vector<uint8_t> detached;
  SV::ByteView content;
  uint32_t code = 0;
  if (!SV::SplitSignedData({package.data(), package.size()}, detached, content, code)) return {};
  const InstallerVersion::Reading reading = InstallerVersion::ReadProductVersion(content.data, content.size);
  const std::string expected = AsciiText(version.Dotted());
  switch (reading.found) {
    case InstallerVersion::Found::None:
      return {};
    case InstallerVersion::Found::Malformed:
      return "the installer's version resource cannot be read (" + AsciiText(reading.problem) + "), the release says " +
             expected;
    case InstallerVersion::Found::Version:
      break;
  }
  if (PlayerVersion::Compare(reading.version, version) == 0) return {};
  return "the installer's product version is " + AsciiText(reading.version.Dotted()) + ", the release says " + expected;
}

// One authority and the defaults of Verification; use VerifyMessage for several authorities,
// another purpose or a revoked list.
bool VerifyPackage(const Bytes& package, const std::string& caPath, Bytes& content, std::string& error) {
  return VerifyMessage(package, {caPath}, Verification{}, content, error);
}

// Two paths read "a.pem or b.pem"; none gives an empty text.
std::string AuthorityList(const std::vector<std::string>& caPaths) {
  std::string list;
  for (size_t i = 0; i < caPaths.size(); ++i) list += (i ? " or " : "") + caPaths[i];
  return list;
}

// content is written only when the result is true. failedRule, where given, gets a code only from
// the chain walk and stays 0 for failures of the earlier steps, so 0 together with false means
// that the fault lies before the chain.
bool VerifyMessage(const Bytes& package, const std::vector<std::string>& caPaths, const Verification& how,
                   Bytes& content, std::string& error, uint32_t* failedRule) {
  if (failedRule) *failedRule = 0;
  std::vector<X509Ptr> authorities;
  for (const std::string& caPath : caPaths) {
    // Kept in the order of caPaths, because the failure text below pairs the two lists by index.
    authorities.push_back(ReadCertificate(caPath, error));
    if (!authorities.back()) return false;
  }
  if (authorities.empty()) {
    error = "no certificate authority to verify against";
    return false;
  }
  const std::string noun = MessageNoun(how.purpose);
  if (!CheckPackageFraming(package, error, noun)) return false;

  uint32_t code = 0;
  // Comes before the signature, so that a weak algorithm is named as such and not as a signature
  // that happens to verify or fail.
  if (!SV::CheckSignerAlgorithms({package.data(), package.size()}, code)) {
    error = RuleText(code, false, how.purpose);
    return false;
  }

  const unsigned char* cursor = package.data();
  Pkcs7Ptr message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(package.size())));
  // The type must be known before the signed-data part of the message is touched, since that is
  // one member of a union.
  if (!message || !PKCS7_type_is_signed(message.get())) {
    ERR_clear_error();
    error = "framing: not a PKCS #7 signed-data message";
    return false;
  }
  STACK_OF(PKCS7_SIGNER_INFO)* signers = PKCS7_get_signer_info(message.get());
  if (sk_PKCS7_SIGNER_INFO_num(signers) < 1) {
    error = "signature: the " + noun + " has no signer";
    return false;
  }

  // The signature of the first signer, the one the client checks, over the content.
  BioPtr out(BIO_new(BIO_s_mem()));
  // PKCS7_NOVERIFY skips only OpenSSL's own chain check, which WalkChain replaces below; the
  // signature is still verified. The content it covers is written to out.
  if (PKCS7_verify(message.get(), nullptr, nullptr, nullptr, out.get(), PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    error = "signature: does not verify over the content (" + OpenSslError() + ")";
    return false;
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(out.get(), &data);
  // Copied out of the BIO and held locally until the chain has passed too.
  Bytes signedContent(data, data + size);

  if (!CheckSignedDigest(sk_PKCS7_SIGNER_INFO_value(signers, 0), {signedContent.data(), signedContent.size()}, error)) {
    return false;
  }

  std::unique_ptr<STACK_OF(X509), X509StackShallowFree> signerCertificates(
      PKCS7_get0_signers(message.get(), nullptr, 0));
  // PKCS7_get0_signers finds the certificates through the signer infos and gives null when the
  // message lacks one. Its order is that of the signer infos, so index 0 belongs to the signer
  // whose digest was checked above.
  if (!signerCertificates || sk_X509_num(signerCertificates.get()) < 1) {
    ERR_clear_error();
    error = "chain: the " + noun + " does not carry the signer's certificate";
    return false;
  }
  MessageCertificates certificates(message->d.sign->cert, how.ignoreValidity);
  std::vector<SV::CertificateSource::Certificate> trusted;
  // Bare pointers into authorities, which must stay alive and unchanged until the failure text is
  // built.
  for (const X509Ptr& authority : authorities) trusted.push_back(authority.get());
  if (!SV::WalkChain(certificates, sk_X509_value(signerCertificates.get(), 0), trusted.data(), trusted.size(),
                     how.purpose, how.revoked, code)) {
    if (failedRule) *failedRule = code;
    // The count of authorities, one past the last index, stands for "none reached".
    size_t reached = authorities.size();
    for (size_t i = 0; i < authorities.size(); ++i) {
      // Comparing pointers is enough here: the walk is given these very objects, and CheckIssuedBy
      // records the issuer it was called with.
      if (certificates.lastIssuer == authorities[i].get()) reached = i;
    }
    std::string detail;
    if (reached < authorities.size() && certificates.lastSubject) {
      X509* top = static_cast<X509*>(const_cast<void*>(certificates.lastSubject));
      std::string named;
      for (size_t i = 0; i < authorities.size(); ++i) {
        // Three authorities join as A, B or C: the second gets ", " before it and the last " or ".
        named += std::string(i ? (i + 1 == authorities.size() ? " or " : ", ") : "") + "\"" +
                 Name(X509_get_subject_name(authorities[i].get())) + "\" of " + caPaths[i];
      }
      detail = ": the " + noun + "'s last certificate, \"" + Name(X509_get_subject_name(top)) + "\", is issued by \"" +
               Name(X509_get_issuer_name(top)) + "\" but not signed by the authority " + named +
               " (another key, or intermediates missing: sign with " +
               (how.purpose == SV::SignerPurpose::Package ? "--chain" : "--manifest-chain") + ")";
    }
    // The detail is passed along whatever the code, but RuleText uses it only for a bad
    // certificate signature at an authority.
    error = RuleText(code, reached < authorities.size(), how.purpose, detail);
    return false;
  }
  content = std::move(signedContent);
  return true;
}

// Digests the DER encoding and not the file, so the PEM and DER files of one certificate give the
// same result.
bool CertificateSha256(const std::string& path, Sha256::Digest& digest, std::string& error) {
  Bytes der;
  if (!ReadAuthorityDer(path, der, error)) return false;
  digest = Sha256::Of(std::string_view(reinterpret_cast<const char*>(der.data()), der.size()));
  return true;
}

bool IsWindowsExecutable(const Bytes& bytes) {
  // 0x40 is the size of the DOS header, whose last four bytes, from 0x3C, hold the offset of the
  // PE signature. The size test comes first because the reads below depend on it.
  if (bytes.size() < 0x40 || bytes[0] != 'M' || bytes[1] != 'Z') return false;
  // Least significant byte first: F8 00 00 00 gives 248. Each byte is widened to unsigned before
  // its shift, since 0x80 shifted by 24 would overflow an int.
  const uint32_t offset = static_cast<uint32_t>(bytes[0x3C]) | static_cast<uint32_t>(bytes[0x3D]) << 8 |
                          static_cast<uint32_t>(bytes[0x3E]) << 16 | static_cast<uint32_t>(bytes[0x3F]) << 24;
  // The subtraction can't wrap, as the size is at least 64. In a file of 68 bytes the offset 64 is
  // the largest accepted, and its four signature bytes end exactly at the end of the file.
  if (offset < 0x40 || offset > bytes.size() - 4) return false;
  return bytes[offset] == 'P' && bytes[offset + 1] == 'E' && bytes[offset + 2] == 0 && bytes[offset + 3] == 0;
}

bool DescribeCertificateFile(const std::string& path, std::string& text, std::string& error) {
  X509Ptr certificate = ReadCertificate(path, error);
  if (!certificate) return false;
  text = Describe(certificate.get());
  return true;
}

// Only describes the certificate the message carries for its first signer; neither the signature
// nor the chain is checked, so the text says who is named and not who signed.
bool DescribePackageSigner(const Bytes& package, std::string& text, std::string& error) {
  const unsigned char* cursor = package.data();
  Pkcs7Ptr message(d2i_PKCS7(nullptr, &cursor, static_cast<long>(package.size())));
  // A message that didn't parse or isn't signed data becomes a null stack and shares the error
  // below.
  std::unique_ptr<STACK_OF(X509), X509StackShallowFree> signers(
      message && PKCS7_type_is_signed(message.get()) ? PKCS7_get0_signers(message.get(), nullptr, 0) : nullptr);
  ERR_clear_error();
  if (!signers || sk_X509_num(signers.get()) < 1) {
    error = "the package carries no signer's certificate";
    return false;
  }
  text = Describe(sk_X509_value(signers.get(), 0));
  return true;
}

// Accepts PEM or DER and gives DER. The encoding is the one the certificate was read from, so a
// DER certificate comes back byte for byte.
bool ReadAuthorityDer(const std::string& path, Bytes& der, std::string& error) {
  X509Ptr certificate = ReadCertificate(path, error);
  if (!certificate) return false;
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate.get(), &bytes);
  if (length <= 0) {
    ERR_clear_error();
    error = path + ": the certificate cannot be encoded";
    return false;
  }
  der.assign(bytes, bytes + length);
  OPENSSL_free(bytes);
  return true;
}

}  // namespace Publish
