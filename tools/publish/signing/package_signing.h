#pragma once

// Signing packages and the tree's manifest, and checking them by the service's rules,
// with OpenSSL's library.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "security/sha256.h"
#include "security/signature_verifier.h"
#include "server/player_version.h"

namespace Publish {

using Bytes = std::vector<uint8_t>;

bool ReadFileBytes(const std::string& path, Bytes& bytes, std::string& error);
bool WriteFileBytes(const std::string& path, const Bytes& bytes, std::string& error);

// A PKCS #7 signed-data message in DER: content attached (one primitive OCTET STRING),
// one signer, SHA-256, no signed attributes (so an RSA key signs the same content to the
// same bytes every time), and the signer's certificate followed by the chain's
// certificates in the certificate set. certPem holds the signer's certificate, keyPem
// its private key, chainPem (may be empty) the intermediates. False with error set
// when a file cannot be read, the key does not belong to the certificate, signing
// fails, or the service would refuse the package whatever authority it trusts (the
// certificate policy of security/certificate_policy.h over the signer and the
// intermediates it finds: a signer that is no code-signing certificate, an issuer that
// is no CA or may not issue for code signing, path length, unknown critical
// extensions, weak algorithms or keys); error then names the rule.
bool SignPackage(const std::string& certPem, const std::string& keyPem, const std::string& chainPem,
                 const Bytes& content, Bytes& package, std::string& error);

// The same message for purpose (SignPackage is SignMessage for packages): the signer must
// be a signer for purpose under the certificate policy, and its issuers allowed to issue
// for it.
bool SignMessage(const std::string& certPem, const std::string& keyPem, const std::string& chainPem,
                 const Bytes& content, SignatureVerifier::SignerPurpose purpose, Bytes& message, std::string& error);

// The service's package check against the authority caPath (DER or PEM): the framing
// (one DER signed-data message with its content attached), the signature over that
// content, the signer info's algorithms, the signed content digest where there are
// signed attributes, and the walk of the carried chain under the service's certificate
// policy (a code-signing signer, every issuer a CA allowed to issue for code signing
// within its path length, no unknown critical extension, strong algorithms and keys,
// each link's signature and validity period now, at most the service's step limit, the
// last certificate issued by the authority). False with error naming the rule that
// failed. content receives the signed content on true.
bool VerifyPackage(const Bytes& package, const std::string& caPath, Bytes& content, std::string& error);

// How VerifyMessage checks: the signer's purpose, the certificates no link of the chain
// may be (SHA-256 of their DER; nullptr: none), and whether validity periods count.
struct Verification {
  SignatureVerifier::SignerPurpose purpose = SignatureVerifier::SignerPurpose::Package;
  const std::set<Sha256::Digest>* revoked = nullptr;
  bool ignoreValidity = false;
};

// VerifyPackage's check of a signed message for how.purpose, its chain ending at any of
// the authorities caPaths (the service may trust several), every link checked against
// how.revoked. code, when given, receives the policy's error code of a chain that
// failed (SignatureVerifier::kErrorRevoked: a revoked certificate), 0 otherwise.
bool VerifyMessage(const Bytes& message, const std::vector<std::string>& caPaths, const Verification& how,
                   Bytes& content, std::string& error, uint32_t* code = nullptr);

// The authorities named for a message: "ca.der", "a.der or b.der".
std::string AuthorityList(const std::vector<std::string>& caPaths);

// The SHA-256 of the DER encoding of the certificate in path (PEM or DER): what a
// manifest's revoked list holds.
bool CertificateSha256(const std::string& path, Sha256::Digest& digest, std::string& error);

// Whether bytes begin as a Windows program does: the "MZ" header, and at the offset it
// names (e_lfanew, at 0x3C) the signature "PE\0\0" within the bytes. The service
// starts a package's content as a program, so nothing else is worth signing.
bool IsWindowsExecutable(const Bytes& bytes);

// One line naming a certificate, its issuer and its validity period (UTC), such as
// "CN=Release Signer (issued by CN=Release Intermediate), valid from 2026-01-01 00:00:00
// UTC to 2026-04-01 00:00:00 UTC". From a PEM or DER file, or the signer a package
// carries. False with error set when there is no certificate to read.
bool DescribeCertificateFile(const std::string& path, std::string& text, std::string& error);
bool DescribePackageSigner(const Bytes& package, std::string& text, std::string& error);

// The authority's certificate (DER or PEM file) as DER.
bool ReadAuthorityDer(const std::string& path, Bytes& der, std::string& error);

// Only the framing the service requires; no signature or chain check.
// noun names the message in the error ("package", "manifest").
bool CheckPackageFraming(const Bytes& package, std::string& error, const std::string& noun = "package");

// Whether the installer a package carries names version as its product version (the
// version resource the service reads before it writes the installer): empty when it
// does, or when the package's content has no version resource at all (the service lets
// such an installer go on); else one line: the version it names instead, or why its
// version resource cannot be read. The package's framing is not checked here.
std::string InstallerVersionProblem(const Bytes& package, const PlayerVersion& version);

// The SHA-256 digest of bytes in lower-case hexadecimal, as the service writes it.
std::string Sha256Hex(const Bytes& bytes);

}  // namespace Publish
