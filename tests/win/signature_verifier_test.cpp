// Package and manifest verification with Wine's real crypt32, on the messages that
// tests/pki/make_test_pki.py made for this test run under the build's CA (and the other
// authorities it made). The crypt32 table is the real one; where a test needs to see what
// was acquired and released, its slots are wrapped by counting forwarders that call the
// real entry points.
#include "security/trusted_ca.h"
#include "security/signature_verifier_win.h"
#include "security/certificate_policy.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "security/sha256.h"
#include "support/wine_support.h"

namespace {

using namespace SignatureVerifier;

using test::PkiFile;

const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

struct Outcome {
  bool verified;
  DWORD error;
  std::string content;
  uint32_t contentLength;
};

Outcome Verify(CryptoContext& context, const std::string& package, const VerifierApi& api = RealVerifierApi()) {
  std::unique_ptr<uint8_t[]> content(new uint8_t[1]);
  uint32_t contentLength = 12345;
  SetLastError(ERROR_SUCCESS);
  const bool verified =
      VerifyPackage(context, Bytes(package), static_cast<uint32_t>(package.size()), content, contentLength, api);
  const DWORD error = GetLastError();
  Outcome outcome{verified, error, {}, contentLength};
  if (content) outcome.content.assign(reinterpret_cast<const char*>(content.get()), contentLength);
  EXPECT_EQ(content != nullptr, verified) << "content is handed out exactly when the package is accepted";
  return outcome;
}

Outcome VerifyWith(CryptoContext& context, const std::string& message, const CheckOptions& options) {
  std::unique_ptr<uint8_t[]> content(new uint8_t[1]);
  uint32_t contentLength = 12345;
  SetLastError(ERROR_SUCCESS);
  const bool verified =
      VerifyMessage(context, Bytes(message), static_cast<uint32_t>(message.size()), options, content, contentLength);
  const DWORD error = GetLastError();
  Outcome outcome{verified, error, {}, contentLength};
  if (content) outcome.content.assign(reinterpret_cast<const char*>(content.get()), contentLength);
  EXPECT_EQ(content != nullptr, verified) << "content is handed out exactly when the package is accepted";
  return outcome;
}

// --- counting forwarders ----------------------------------------------------------

Crypt32Table g_real;
std::map<const void*, int> g_held;  // what the verifier holds: contexts, stores, messages
int g_pendingCloses = 0;            // stores closed while contexts of theirs were still held
int g_signatureChecks = 0;          // signature verifications (advapi32's or bcrypt's)
int g_signaturesFailed = 0;         // ... of which answered FALSE
int g_nullIssuers = 0;

void Acquired(const void* object) {
  if (object) ++g_held[object];
}
void Released(const void* object) {
  if (object && --g_held[object] == 0) g_held.erase(object);
}

// The bytes of content handed to crypt32 to hash: every update of a decoded message after
// its first (the detached signature), and the parts of a detached verification.
size_t g_contentBytesHashed = 0;
std::map<HCRYPTMSG, int> g_updates;  // per open message
bool g_messageOpenAtContentCopy = false;

BOOL WINAPI CountedVerifyDetached(PCRYPT_VERIFY_MESSAGE_PARA para, DWORD index, const BYTE* blob, DWORD size,
                                  DWORD parts, const BYTE* partData[], DWORD partSizes[], PCCERT_CONTEXT* signer) {
  for (DWORD i = 0; i < parts; ++i) g_contentBytesHashed += partSizes[i];
  const BOOL ok =
      g_real.cryptVerifyDetachedMessageSignature(para, index, blob, size, parts, partData, partSizes, signer);
  if (signer) Acquired(*signer);
  ++g_signatureChecks;
  if (!ok) ++g_signaturesFailed;
  return ok;
}
BOOL WINAPI CountedMsgControl(HCRYPTMSG message, DWORD flags, DWORD type, const void* para) {
  const BOOL ok = g_real.cryptMsgControl(message, flags, type, para);
  if (type == CMSG_CTRL_VERIFY_SIGNATURE) {
    ++g_signatureChecks;
    if (!ok) ++g_signaturesFailed;
  }
  return ok;
}
BOOL WINAPI CountedMsgUpdate(HCRYPTMSG message, const BYTE* data, DWORD size, BOOL final) {
  if (g_updates[message]++ > 0) g_contentBytesHashed += size;
  return g_real.cryptMsgUpdate(message, data, size, final);
}
PCCERT_CONTEXT WINAPI CountedGetSubject(HCERTSTORE store, DWORD encoding, PCERT_INFO id) {
  PCCERT_CONTEXT found = g_real.certGetSubjectCertificateFromStore(store, encoding, id);
  Acquired(found);
  return found;
}
HCERTSTORE WINAPI CountedGetCertificates(DWORD encoding, HCRYPTPROV_LEGACY provider, DWORD flags, const BYTE* blob,
                                         DWORD size) {
  HCERTSTORE store = g_real.cryptGetMessageCertificates(encoding, provider, flags, blob, size);
  Acquired(store);
  return store;
}
PCCERT_CONTEXT WINAPI CountedCreateContext(DWORD encoding, const BYTE* bytes, DWORD size) {
  PCCERT_CONTEXT context = g_real.certCreateCertificateContext(encoding, bytes, size);
  Acquired(context);
  return context;
}
PCCERT_CONTEXT WINAPI CountedFind(HCERTSTORE store, DWORD encoding, DWORD flags, DWORD type, const void* para,
                                  PCCERT_CONTEXT previous) {
  PCCERT_CONTEXT found = g_real.certFindCertificateInStore(store, encoding, flags, type, para, previous);
  Acquired(found);
  return found;
}
BOOL WINAPI CountedVerifySubject(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer, DWORD* flags) {
  if (!issuer) {
    ++g_nullIssuers;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;  // the real one would crash the process
  }
  return g_real.certVerifySubjectCertificateContext(subject, issuer, flags);
}
BOOL WINAPI CountedFree(PCCERT_CONTEXT context) {
  Released(context);
  return g_real.certFreeCertificateContext(context);
}
BOOL WINAPI CountedCloseStore(HCERTSTORE store, DWORD flags) {
  Released(store);
  if (!g_real.certCloseStore(store, flags | CERT_CLOSE_STORE_CHECK_FLAG) &&
      GetLastError() == static_cast<DWORD>(CRYPT_E_PENDING_CLOSE)) {
    ++g_pendingCloses;
  }
  return TRUE;
}
HCRYPTMSG WINAPI CountedOpenToDecode(DWORD encoding, DWORD flags, DWORD type, HCRYPTPROV_LEGACY provider,
                                     PCERT_INFO recipient, PCMSG_STREAM_INFO stream) {
  HCRYPTMSG message = g_real.cryptMsgOpenToDecode(encoding, flags, type, provider, recipient, stream);
  Acquired(message);
  return message;
}
BOOL WINAPI CountedMsgClose(HCRYPTMSG message) {
  Released(message);
  g_updates.erase(message);
  return g_real.cryptMsgClose(message);
}

Advapi32Table g_realAdvapi32;
BcryptTable g_realBcrypt;

BOOL WINAPI CountedVerifySignature(HCRYPTHASH hash, const BYTE* signature, DWORD size, HCRYPTKEY key,
                                   LPCWSTR description, DWORD flags) {
  const BOOL ok = g_realAdvapi32.cryptVerifySignatureW(hash, signature, size, key, description, flags);
  ++g_signatureChecks;
  if (!ok) ++g_signaturesFailed;
  return ok;
}
NTSTATUS WINAPI CountedBcryptVerify(BCRYPT_KEY_HANDLE key, void* padding, PUCHAR digest, ULONG digestSize,
                                    PUCHAR signature, ULONG size, ULONG flags) {
  const NTSTATUS status = g_realBcrypt.bcryptVerifySignature(key, padding, digest, digestSize, signature, size, flags);
  ++g_signatureChecks;
  if (status != 0) ++g_signaturesFailed;
  return status;
}

bool CountingLoader(Crypt32Table& table) {
  if (!LoadCrypt32Table(table)) return false;
  g_real.certCloseStore = table.certCloseStore;
  g_real.certCreateCertificateContext = table.certCreateCertificateContext;
  g_real.certFindCertificateInStore = table.certFindCertificateInStore;
  g_real.certFreeCertificateContext = table.certFreeCertificateContext;
  g_real.certVerifySubjectCertificateContext = table.certVerifySubjectCertificateContext;
  g_real.cryptGetMessageCertificates = table.cryptGetMessageCertificates;
  g_real.cryptMsgClose = table.cryptMsgClose;
  g_real.cryptMsgOpenToDecode = table.cryptMsgOpenToDecode;
  g_real.cryptVerifyDetachedMessageSignature = table.cryptVerifyDetachedMessageSignature;
  g_real.cryptMsgUpdate = table.cryptMsgUpdate;
  g_real.certGetSubjectCertificateFromStore = table.certGetSubjectCertificateFromStore;
  g_real.cryptMsgControl = table.cryptMsgControl;
  table.cryptVerifyDetachedMessageSignature = CountedVerifyDetached;
  table.cryptGetMessageCertificates = CountedGetCertificates;
  table.certCreateCertificateContext = CountedCreateContext;
  table.certFindCertificateInStore = CountedFind;
  table.certVerifySubjectCertificateContext = CountedVerifySubject;
  table.certFreeCertificateContext = CountedFree;
  table.certCloseStore = CountedCloseStore;
  table.cryptMsgOpenToDecode = CountedOpenToDecode;
  table.cryptMsgClose = CountedMsgClose;
  table.cryptMsgUpdate = CountedMsgUpdate;
  table.certGetSubjectCertificateFromStore = CountedGetSubject;
  table.cryptMsgControl = CountedMsgControl;
  return true;
}

// crypt32 keeps a copy of the content while its message is open: copying the content out
// before the message is closed would hold it three times (package, crypt32's, ours).
std::unique_ptr<uint8_t[]> CountedContent(size_t size) {
  if (!g_updates.empty()) g_messageOpenAtContentCopy = true;
  return HeapContent(size);
}

// The verifier's calls with the table's slots counted and the content copy watched.
class CountingApi : public VerifierApi {
 public:
  bool LoadCrypt32Table(Crypt32Table& table) const override { return CountingLoader(table); }
  bool LoadAdvapi32Table(Advapi32Table& table) const override {
    if (!::LoadAdvapi32Table(table)) return false;
    g_realAdvapi32.cryptVerifySignatureW = table.cryptVerifySignatureW;
    table.cryptVerifySignatureW = CountedVerifySignature;
    return true;
  }
  bool LoadBcryptTable(BcryptTable& table) const override {
    if (!::LoadBcryptTable(table)) return false;
    g_realBcrypt.bcryptVerifySignature = table.bcryptVerifySignature;
    table.bcryptVerifySignature = CountedBcryptVerify;
    return true;
  }
  std::unique_ptr<uint8_t[]> AllocateContent(size_t size) const override { return CountedContent(size); }
};

// --- the verdicts -----------------------------------------------------------------

// Which part of the check turned a package down. Several reasons share one code (crypt32
// reports malformed DER as CRYPT_E_ASN1_CORRUPT just as the framing check does, and an
// expired certificate as CERT_E_EXPIRED just as the walk does): the stage tells them apart.
enum class Stage {
  Accepted,
  BeforeSignature,  // the framing or the signer's algorithms: crypt32 never saw the message
  Signature,        // crypt32's verification of the signature said no
  AfterSignature,   // the signature verified; the signed digest or the chain walk said no
};

struct Row {
  const char* package;  // packages/NAME.p7
  DWORD error;          // 0: accepted
  const char* content;  // the content an accepted package hands out
  Stage stage = Stage::Accepted;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.package; }

class PackageVerdict : public ::testing::TestWithParam<Row> {};

TEST_P(PackageVerdict, MatchesTheRow) {
  const Row& row = GetParam();
  const std::string package = PkiFile(std::string("packages/") + row.package + ".p7");
  g_held.clear();
  g_pendingCloses = 0;
  g_nullIssuers = 0;
  g_signatureChecks = 0;
  g_signaturesFailed = 0;
  g_contentBytesHashed = 0;
  g_updates.clear();
  g_messageOpenAtContentCopy = false;
  Outcome outcome;
  {
    CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
    const CountingApi api;
    outcome = Verify(context, package, api);
  }
  if (row.error == 0) {
    EXPECT_TRUE(outcome.verified) << std::hex << outcome.error;
    const std::string expected = PkiFile(std::string("content/") + row.content);
    EXPECT_EQ(outcome.contentLength, expected.size());
    EXPECT_TRUE(outcome.content == expected) << "the content differs from what was signed";
    EXPECT_EQ(g_contentBytesHashed, 0u) << "crypt32 is never handed the content: it is hashed as it is read";
    EXPECT_FALSE(g_messageOpenAtContentCopy) << "the message is closed before the content is copied out";
  } else {
    EXPECT_FALSE(outcome.verified);
    EXPECT_EQ(outcome.error, row.error) << std::hex << outcome.error << " instead of " << row.error;
    EXPECT_EQ(outcome.contentLength, 0u);
  }
  const Stage stage = g_signatureChecks == 0   ? Stage::BeforeSignature
                      : g_signaturesFailed > 0 ? Stage::Signature
                      : outcome.verified       ? Stage::Accepted
                                               : Stage::AfterSignature;
  EXPECT_EQ(static_cast<int>(stage), static_cast<int>(row.stage))
      << "0 accepted, 1 before the signature, 2 the signature, 3 after it";
  EXPECT_TRUE(g_held.empty()) << g_held.size() << " crypt32 objects were not released";
  EXPECT_EQ(g_pendingCloses, 0) << "the store was closed while contexts of it were held";
  EXPECT_EQ(g_nullIssuers, 0);
}

constexpr DWORD kOutsideValidity = CERT_E_EXPIRED;
constexpr DWORD kBadCertificateSignature = TRUST_E_CERT_SIGNATURE;
constexpr DWORD kWrongUsage = CERT_E_WRONG_USAGE;
constexpr DWORD kBadAlgorithm = NTE_BAD_ALGID;

// The policy's codes are the platform's own.
static_assert(SignatureVerifier::kErrorWrongUsage == static_cast<uint32_t>(CERT_E_WRONG_USAGE));
static_assert(SignatureVerifier::kErrorIssuerPurpose == static_cast<uint32_t>(CERT_E_PURPOSE));
static_assert(SignatureVerifier::kErrorPathLength == static_cast<uint32_t>(CERT_E_PATHLENCONST));
static_assert(SignatureVerifier::kErrorUnknownCritical == static_cast<uint32_t>(CERT_E_CRITICAL));
static_assert(SignatureVerifier::kErrorWeakAlgorithm == static_cast<uint32_t>(NTE_BAD_ALGID));
static_assert(SignatureVerifier::kErrorWeakKey == static_cast<uint32_t>(NTE_BAD_KEY));
static_assert(SignatureVerifier::kErrorIssuerNotCa == static_cast<uint32_t>(TRUST_E_BASIC_CONSTRAINTS));

INSTANTIATE_TEST_SUITE_P(
    Packages, PackageVerdict,
    ::testing::Values(
        // Signed under the built-in authority.
        Row{"direct", 0, "installer.exe"}, Row{"direct_noattr", 0, "installer.exe"},
        Row{"direct_ca", 0, "installer.exe"}, Row{"direct_ca_noattr", 0, "installer.exe"},
        Row{"intermediate", 0, "installer.exe"}, Row{"any_usage_intermediate", 0, "installer.exe"},
        Row{"not_executable", 0, "not_executable.bin"},
        // The walk verifies at most 32 links carried in the package.
        Row{"chain31", 0, "installer.exe"}, Row{"chain32", 0, "installer.exe"},
        Row{"chain33", SignatureVerifier::kErrorChainTooLong, nullptr, Stage::AfterSignature},
        // Certificates outside their validity period, anywhere in the chain.
        Row{"expired_signer", kOutsideValidity, nullptr, Stage::AfterSignature},
        Row{"future_signer", kOutsideValidity, nullptr, Stage::AfterSignature},
        Row{"expired_intermediate", kOutsideValidity, nullptr, Stage::AfterSignature},
        // Chains that do not end at the built-in authority.
        Row{"other_ca_chain", kBadCertificateSignature, nullptr, Stage::AfterSignature},
        Row{"lookalike_ca", kBadCertificateSignature, nullptr, Stage::AfterSignature},
        Row{"lookalike_ca_uncarried", kBadCertificateSignature, nullptr, Stage::AfterSignature},
        // Issuers that are no certificate authority.
        Row{"end_entity_issuer", SignatureVerifier::kErrorIssuerNotCa, nullptr, Stage::AfterSignature},
        Row{"unconstrained_issuer", SignatureVerifier::kErrorIssuerNotCa, nullptr, Stage::AfterSignature},
        // Signers that are no code-signing certificate.
        Row{"server_certificate", kWrongUsage, nullptr, Stage::AfterSignature},
        Row{"tls_server", kWrongUsage, nullptr, Stage::AfterSignature},
        Row{"key_encipherment_only", kWrongUsage, nullptr, Stage::AfterSignature},
        Row{"client_auth_only", kWrongUsage, nullptr, Stage::AfterSignature},
        // Issuers that may not vouch for one, or not this far down.
        Row{"server_auth_intermediate", static_cast<DWORD>(CERT_E_PURPOSE), nullptr, Stage::AfterSignature},
        Row{"path_length_exceeded", static_cast<DWORD>(CERT_E_PATHLENCONST), nullptr, Stage::AfterSignature},
        // Weak algorithms and keys, and what the walk cannot vouch for.
        Row{"md5_digest", kBadAlgorithm, nullptr, Stage::BeforeSignature},
        Row{"sha1_digest", kBadAlgorithm, nullptr, Stage::BeforeSignature},
        Row{"md5_signed_certificate", kBadAlgorithm, nullptr, Stage::AfterSignature},
        Row{"rsa512", static_cast<DWORD>(NTE_BAD_KEY), nullptr, Stage::AfterSignature},
        Row{"unknown_critical_extension", static_cast<DWORD>(CERT_E_CRITICAL), nullptr, Stage::AfterSignature},
        // Messages that do not hold what was signed, or are none.
        Row{"altered", SignatureVerifier::kErrorDigestMismatch, nullptr, Stage::AfterSignature},
        Row{"altered_last_byte", SignatureVerifier::kErrorDigestMismatch, nullptr, Stage::AfterSignature},
        Row{"altered_noattr", static_cast<DWORD>(NTE_BAD_SIGNATURE), nullptr, Stage::Signature},
        Row{"bad_signature", static_cast<DWORD>(NTE_BAD_SIGNATURE), nullptr, Stage::Signature},
        Row{"foreign_signer", static_cast<DWORD>(NTE_BAD_SIGNATURE), nullptr, Stage::Signature},
        // The signer is looked up among the package's certificates before its signature is checked.
        Row{"no_certificates", static_cast<DWORD>(CRYPT_E_NOT_FOUND), nullptr, Stage::BeforeSignature},
        Row{"truncated", static_cast<DWORD>(CRYPT_E_ASN1_EOD), nullptr, Stage::BeforeSignature},
        Row{"trailing", SignatureVerifier::kErrorNotOneDerMessage, nullptr, Stage::BeforeSignature},
        Row{"empty", static_cast<DWORD>(CRYPT_E_ASN1_EOD), nullptr, Stage::BeforeSignature},
        Row{"html", static_cast<DWORD>(CRYPT_E_ASN1_BADTAG), nullptr, Stage::BeforeSignature},
        Row{"detached", SignatureVerifier::kErrorNoContent, nullptr, Stage::BeforeSignature}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.package); });

// --- the context and its table ----------------------------------------------------

TEST(SignatureVerifier, AnotherTrustedAuthorityAcceptsItsOwnChainOnly) {
  const std::string otherCa = PkiFile("certs/other_ca.der");
  CryptoContext context(nullptr, 0);
  context.authorities = {{Bytes(otherCa), otherCa.size()}};
  EXPECT_TRUE(Verify(context, PkiFile("packages/other_ca_chain.p7")).verified);
  const Outcome direct = Verify(context, PkiFile("packages/direct.p7"));
  EXPECT_FALSE(direct.verified);
  EXPECT_EQ(direct.error, kBadCertificateSignature);
}

TEST(SignatureVerifier, UnreadableTrustedCertificateRejectsEverything) {
  const std::string garbage = "not a certificate";
  // Beside the build's CA too: a list with an authority crypt32 cannot read is refused.
  for (const bool withPrimary : {false, true}) {
    CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
    context.authorities.push_back({Bytes(garbage), garbage.size()});
    if (!withPrimary) context.authorities.erase(context.authorities.begin());
    const Outcome outcome = Verify(context, PkiFile("packages/direct.p7"));
    EXPECT_FALSE(outcome.verified) << withPrimary;
    EXPECT_NE(outcome.error, 0u) << withPrimary;
  }
}

TEST(SignatureVerifier, NoAuthorityRejectsEverything) {
  CryptoContext context(nullptr, 0);
  const Outcome outcome = Verify(context, PkiFile("packages/direct.p7"));
  EXPECT_FALSE(outcome.verified);
  EXPECT_EQ(outcome.error, kBadCertificateSignature);
}

// --- signer purposes, several authorities, revoked certificates ------------------

static_assert(SignatureVerifier::kErrorRevoked == static_cast<uint32_t>(CRYPT_E_REVOKED));
constexpr DWORD kRevoked = CRYPT_E_REVOKED;
constexpr DWORD kIssuerPurpose = CERT_E_PURPOSE;

// Each message verified as a package and as a manifest under the build's CA: one key
// per purpose, and issuers allowed to issue for it.
TEST(SignatureVerifier, EachSignerSignsForItsOwnPurposeOnly) {
  const struct {
    const char* message;  // packages/NAME.p7
    const char* content;  // content/NAME
    DWORD asPackage;      // 0: accepted
    DWORD asManifest;
  } rows[] = {
      {"direct", "installer.exe", 0, kWrongUsage},
      {"intermediate", "installer.exe", 0, kWrongUsage},
      {"manifest", "manifest.txt", kWrongUsage, 0},
      {"manifest_intermediate", "manifest.txt", kWrongUsage, 0},
      {"manifest_by_code_signer", "manifest.txt", 0, kWrongUsage},
      {"package_by_manifest_signer", "installer.exe", kWrongUsage, 0},
      {"both_usages", "installer.exe", kWrongUsage, kWrongUsage},
      // The package intermediate may issue code-signing certificates only.
      {"manifest_below_code_signing_intermediate", "manifest.txt", kWrongUsage, kIssuerPurpose},
  };
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    const std::string message = PkiFile(std::string("packages/") + row.message + ".p7");
    for (const SignerPurpose purpose : {SignerPurpose::Package, SignerPurpose::Manifest}) {
      const DWORD expected = purpose == SignerPurpose::Package ? row.asPackage : row.asManifest;
      CheckOptions options;
      options.purpose = purpose;
      const Outcome outcome = VerifyWith(context, message, options);
      EXPECT_EQ(outcome.verified, expected == 0)
          << (purpose == SignerPurpose::Package ? "package" : "manifest") << " " << std::hex << outcome.error;
      if (expected == 0) {
        EXPECT_TRUE(outcome.content == PkiFile(std::string("content/") + row.content));
      } else {
        EXPECT_EQ(outcome.error, expected) << std::hex << outcome.error;
      }
    }
  }
  // VerifyPackage is VerifyMessage for a package signer.
  EXPECT_TRUE(Verify(context, PkiFile("packages/direct.p7")).verified);
  EXPECT_EQ(Verify(context, PkiFile("packages/manifest.p7")).error, kWrongUsage);
}

// The DER of an authority: "ca" the build's own (the first embedded), otherwise
// certs/NAME.der of the test PKI.
std::string AuthorityDer(const std::string& name) {
  if (name == "ca") {
    const TrustedAuthority& primary = TrustedAuthorities()[0];
    return std::string(reinterpret_cast<const char*>(primary.data), primary.length);
  }
  return PkiFile("certs/" + name + ".der");
}

TEST(SignatureVerifier, AChainToAnyOfTheAuthoritiesVerifies) {
  const struct {
    const char* name;
    std::vector<std::string> authorities;  // in the order tried
    const char* message;
    SignerPurpose purpose;
    DWORD error;  // 0: accepted
  } rows[] = {
      {"BackupPackageUnderPrimaryAndBackup", {"ca", "backup_ca"}, "backup_direct", SignerPurpose::Package, 0},
      {"BackupPackageUnderPrimaryOnly", {"ca"}, "backup_direct", SignerPurpose::Package, kBadCertificateSignature},
      {"PrimaryPackageUnderBackupAndPrimary", {"backup_ca", "ca"}, "direct", SignerPurpose::Package, 0},
      {"PrimaryPackageUnderBackupOnly", {"backup_ca"}, "direct", SignerPurpose::Package, kBadCertificateSignature},
      {"BackupManifestUnderPrimaryAndBackup", {"ca", "backup_ca"}, "backup_manifest", SignerPurpose::Manifest, 0},
      {"BackupManifestUnderPrimaryOnly", {"ca"}, "backup_manifest", SignerPurpose::Manifest, kBadCertificateSignature},
      // An authority outside its own validity period is not trusted, even when it signed
      // the chain; beside a valid one it stands in nobody's way.
      {"ExpiredAuthority", {"expired_ca"}, "expired_ca_direct", SignerPurpose::Package, kOutsideValidity},
      {"NotYetValidAuthority", {"future_ca"}, "future_ca_direct", SignerPurpose::Package, kOutsideValidity},
      {"ExpiredAuthorityNamedAfterAnother",
       {"ca", "expired_ca"},
       "expired_ca_direct",
       SignerPurpose::Package,
       kOutsideValidity},
      {"ValidAuthorityAfterAnExpiredOne", {"expired_ca", "ca"}, "direct", SignerPurpose::Package, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> ders;
    for (const std::string& name : row.authorities) ders.push_back(AuthorityDer(name));
    CryptoContext context(nullptr, 0);
    for (const std::string& der : ders) context.authorities.push_back({Bytes(der), der.size()});
    CheckOptions options;
    options.purpose = row.purpose;
    const Outcome outcome = VerifyWith(context, PkiFile(std::string("packages/") + row.message + ".p7"), options);
    EXPECT_EQ(outcome.verified, row.error == 0);
    if (row.error != 0) {
      EXPECT_EQ(outcome.error, row.error) << std::hex << outcome.error;
    }
  }
}

TEST(SignatureVerifier, RevokedCertificatesOnTheWalkRefuseTheMessage) {
  const struct {
    const char* name;
    const char* message;
    std::vector<std::string> revoked;  // authorities (AuthorityDer) and certs/NAME.der
    DWORD error;
  } rows[] = {
      {"Signer", "direct", {"signer"}, kRevoked},
      {"Intermediate", "intermediate", {"intermediate"}, kRevoked},
      {"AuthorityReached", "direct", {"ca"}, kRevoked},
      {"SignerAmongOthers", "direct", {"intermediate", "signer", "backup_ca"}, kRevoked},
      {"OffTheChain", "direct", {"intermediate"}, 0},
      {"AnotherSigner", "intermediate", {"signer"}, 0},
      {"NoneRevoked", "direct", {}, 0},
      // The primary revoked: a chain to the backup stands.
      {"PrimaryRevokedBackupReached", "backup_direct", {"ca"}, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::set<Sha256::Digest> revoked;
    for (const std::string& name : row.revoked) revoked.insert(Sha256::Of(AuthorityDer(name)));
    const std::string backup = AuthorityDer("backup_ca");
    CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
    context.authorities.push_back({Bytes(backup), backup.size()});
    CheckOptions options;
    options.revoked = &revoked;
    const Outcome outcome = VerifyWith(context, PkiFile(std::string("packages/") + row.message + ".p7"), options);
    EXPECT_EQ(outcome.verified, row.error == 0) << std::hex << outcome.error;
    if (row.error != 0) {
      EXPECT_EQ(outcome.error, row.error) << std::hex << outcome.error;
    }
  }
}

TEST(SignatureVerifier, OneContextLoadsItsTableOnceAndKeepsIt) {
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  EXPECT_TRUE(Verify(context, PkiFile("packages/direct.p7")).verified);
  ASSERT_NE(context.crypt32, nullptr);
  const Crypt32Table* table = context.crypt32.get();
  EXPECT_FALSE(Verify(context, PkiFile("packages/altered.p7")).verified);
  EXPECT_TRUE(Verify(context, PkiFile("packages/intermediate.p7")).verified);
  EXPECT_EQ(context.crypt32.get(), table);
}

// A library that lacks crypt32's entry points stands for a crypt32 that lacks one: the
// real loader stops at the first it cannot find. msimg32 is loaded by nothing else here,
// so whether the verifier unloaded it again shows.
bool LoadWrongLibrary(Crypt32Table& table) {
  static const char* const names[] = {"CryptVerifyMessageSignature"};
  FARPROC* const slots[] = {reinterpret_cast<FARPROC*>(&table.cryptVerifyMessageSignature)};
  return SystemLibrary::LoadEntryPoints(L"msimg32.dll", table.module, names, slots, 1);
}

TEST(SignatureVerifier, MissingEntryPointFailsAndReleasesTheTable) {
  ASSERT_EQ(GetModuleHandleW(L"msimg32.dll"), nullptr);
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  struct : VerifierApi {
    bool LoadCrypt32Table(Crypt32Table& table) const override { return LoadWrongLibrary(table); }
  } api;
  const Outcome outcome = Verify(context, PkiFile("packages/direct.p7"), api);
  EXPECT_FALSE(outcome.verified);
  EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(context.crypt32, nullptr) << "the context's slot is emptied";
  EXPECT_EQ(GetModuleHandleW(L"msimg32.dll"), nullptr) << "the library is unloaded again";
}

TEST(SignatureVerifier, IncompleteTableInTheContextIsNotUsed) {
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  context.crypt32 = std::make_unique<Crypt32Table>();
  ASSERT_TRUE(LoadCrypt32Table(*context.crypt32));
  context.crypt32->cryptMsgGetParam = nullptr;
  const Outcome outcome = Verify(context, PkiFile("packages/direct.p7"));
  EXPECT_FALSE(outcome.verified);
  EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
}

TEST(SignatureVerifier, ContentBufferOutOfMemoryRejects) {
  CryptoContext context(TrustedAuthorities(), TrustedAuthorityCount());
  struct : VerifierApi {
    std::unique_ptr<uint8_t[]> AllocateContent(size_t) const override { throw std::bad_alloc(); }
  } api;
  const Outcome outcome = Verify(context, PkiFile("packages/direct.p7"), api);
  EXPECT_FALSE(outcome.verified);
  EXPECT_EQ(outcome.error, static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

}  // namespace
