/*
 * Creates the keys and certificates of a release: two chains, one for signing and one for TLS, and
 * an optional spare authority for the signing side. MakeReleasePki checks the request, takes or
 * makes the package authority, issues each certificate through Issue and writes the results with
 * WriteNew. Everything is generated and encoded in memory before the first folder or file is
 * created, so a failed check or issue leaves the disk untouched. PkiFiles is the single list of
 * output paths, used both to refuse existing files and to drive the writing, so its names must
 * match those MakeReleasePki fills in. Failures come back as false or null with error set.
 */
#include "tools/publish/signing/release_pki.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "security/certificate_policy.h"

namespace Publish {
namespace {

namespace fs = std::filesystem;

// These deleters let unique_ptr own OpenSSL objects, so the early returns below need no cleanup of
// their own. An object taken with get() stays owned by its pointer.
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct KeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// For keys that issue certificates: the package, backup and TLS authorities and the intermediate.
constexpr unsigned kAuthorityBits = 3072;
// For the signers and the server. IssuerRuleText gives 2048 bits as the least RSA size the policy
// takes, so a smaller value here would fall below it.
constexpr unsigned kLeafBits = 2048;

// The extension profiles (OpenSSL configuration syntax).
struct Profile {
  // These strings are handed to AddExtension as they stand. A leading "critical," marks the
  // extension critical, so a verifier that does not understand it must reject the certificate.
  const char* basicConstraints;
  const char* keyUsage;
  std::string extendedKeyUsage;
};
using SignatureVerifier::kManifestSigningOid;
// The package authority (and the backup): it may issue for code signing and for
// manifest signing, and for nothing else.
const Profile kPackageAuthority = {"critical,CA:TRUE", "critical,keyCertSign,cRLSign",
                                   std::string("codeSigning,") + kManifestSigningOid};
// Below it: signs code signers and nothing else, no CA below it.
const Profile kIntermediate = {"critical,CA:TRUE,pathlen:0", "critical,keyCertSign,cRLSign", "codeSigning"};
// digitalSignature without keyCertSign, together with CA:FALSE, keeps this key from issuing
// certificates of its own.
const Profile kSigner = {"critical,CA:FALSE", "critical,digitalSignature", "codeSigning"};
// Signs the tree's manifest and nothing else: no package.
const Profile kManifestSigner = {"critical,CA:FALSE", "critical,digitalSignature", kManifestSigningOid};
// The TLS side: server authentication only, so nothing of it can sign a package.
const Profile kTlsAuthority = {"critical,CA:TRUE,pathlen:0", "critical,keyCertSign,cRLSign", "serverAuth"};
// keyEncipherment is what RSA key exchange in TLS 1.2 and older asks of the server's certificate;
// digitalSignature covers the key exchanges where the server signs.
const Profile kServer = {"CA:FALSE", "critical,digitalSignature,keyEncipherment", "serverAuth"};

// Reports the oldest entry of this thread's OpenSSL error queue, usually the root cause, and drops
// the rest so that a later failure does not show a stale reason. With an empty queue the text ends
// in "no detail".
std::string OpenSslError(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "no detail";
  if (code) ERR_error_string_n(code, text, sizeof text);
  return what + " failed: " + text;
}

// Builds the extension from its configuration text. The context supplies the certificates that
// some values refer to: "hash" digests the subject's public key and "keyid:always" copies the
// issuer's subject key identifier. Both must therefore be in place before the call.
bool AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value, std::string& error) {
  X509V3_CTX context;
  // No configuration database is attached, so a value has to be complete in itself and cannot
  // refer to a section of a configuration file.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) {
    error = OpenSslError(std::string("extension ") + OBJ_nid2sn(nid));
    return false;
  }
  // X509_add_ext stores a copy, so the extension made here is freed whether or not adding worked.
  // Position -1 appends it.
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  if (!added) error = OpenSslError("adding an extension");
  return added != 0;
}

// Lets OpenSSL's own parser decide, for IPv4 and IPv6 alike. A host name is an expected failure
// here, so whatever it left in the error queue is cleared before it can surface in a later
// OpenSslError.
bool IsIpAddress(const std::string& host) {
  ASN1_OCTET_STRING* parsed = a2i_IPADDRESS(host.c_str());
  ERR_clear_error();
  if (!parsed) return false;
  ASN1_OCTET_STRING_free(parsed);
  return true;
}

// A certificate for key, issued by issuer (issuerKey), or self-signed when issuer is
// null; SHA-256, a random 127-bit serial, valid from an hour ago for days.
X509Ptr Issue(EVP_PKEY* key, const std::string& organization, const std::string& commonName, const Profile& profile,
              const std::string& subjectAltName, int days, X509* issuer, EVP_PKEY* issuerKey, std::string& error) {
  X509Ptr certificate(X509_new());
  unsigned char serial[16];
  if (!certificate || RAND_bytes(serial, sizeof serial) != 1) {
    error = OpenSslError("making a certificate");
    return nullptr;
  }
  // Clearing the top bit keeps the DER integer positive without an extra zero byte, and setting
  // the next one fixes the length at 16 bytes and rules out zero. A first byte of 0xFF becomes
  // 0x7F, and 0x00 becomes 0x40.
  serial[0] &= 0x7F;
  serial[0] |= 0x40;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* serialNumber = BN_to_ASN1_INTEGER(number, nullptr);
  BN_free(number);
  X509_set_serialNumber(certificate.get(), serialNumber);
  ASN1_INTEGER_free(serialNumber);
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  // This is the certificate's own name object, not a copy, so the entries added below change the
  // certificate directly.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(organization.c_str()), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  // The issuer name has to equal the issuer's subject name, since that is how a verifier links the
  // two. A self-signed certificate repeats its own subject, which must be filled in by now.
  X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
  // Starting an hour back lets a machine whose clock runs somewhat slow accept the certificate at
  // once.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  // Counted from now, not from notBefore: with days = 90 the whole period is 90 days and one hour.
  X509_time_adj_ex(X509_getm_notAfter(certificate.get()), days, 0, nullptr);
  // Has to come before the extensions, because the subject key identifier is a hash of this key.
  X509_set_pubkey(certificate.get(), key);
  X509* signerCertificate = issuer ? issuer : certificate.get();
  // The chain of || stops at the first extension that fails, with error already set by
  // AddExtension. The authority key identifier is added only below an issuer and needs that issuer
  // to carry a subject key identifier. Issue gives one to each certificate it makes, while a
  // supplied authority without one makes this step fail.
  if (!AddExtension(certificate.get(), signerCertificate, NID_basic_constraints, profile.basicConstraints, error) ||
      !AddExtension(certificate.get(), signerCertificate, NID_key_usage, profile.keyUsage, error) ||
      !AddExtension(certificate.get(), signerCertificate, NID_ext_key_usage, profile.extendedKeyUsage, error) ||
      !AddExtension(certificate.get(), signerCertificate, NID_subject_key_identifier, "hash", error) ||
      (issuer &&
       !AddExtension(certificate.get(), signerCertificate, NID_authority_key_identifier, "keyid:always", error)) ||
      (!subjectAltName.empty() &&
       !AddExtension(certificate.get(), signerCertificate, NID_subject_alt_name, subjectAltName, error))) {
    return nullptr;
  }
  // Comes last because the signature covers all the fields and extensions set above; a change
  // after it would invalidate the certificate. X509_sign returns the signature's size, so zero or
  // less is a failure.
  if (X509_sign(certificate.get(), issuer ? issuerKey : key, EVP_sha256()) <= 0) {
    error = OpenSslError("signing " + commonName);
    return nullptr;
  }
  return certificate;
}

// Writes bytes to path, which must not exist (O_EXCL): a key is never overwritten.
bool WriteNew(const fs::path& path, const std::string& bytes, mode_t mode, std::string& error) {
  // The mode is given at creation, so a key file is at no moment open to other users; the umask
  // can only narrow it. O_EXCL makes the existence test and the creation one step, which covers a
  // file that appears after MakeReleasePki's own check.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    error = path.string() + ": cannot be created: " + std::strerror(errno);
    return false;
  }
  // write may take only part of the data, so the loop goes on from where it stopped: if 1000 of
  // 1700 bytes are taken, the next call offers the remaining 700 from offset 1000.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // A signal that arrived before any byte was written is no error; the same range is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since otherwise the loop could spin without progress.
    if (n <= 0) {
      error = path.string() + ": cannot be written: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // fsync makes true mean that the data has been handed to the storage device, not just left in
  // the page cache.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = path.string() + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

// The memory still belongs to the BIO, so it is copied into a string that outlives it. An empty
// BIO gives an empty string.
std::string FromBio(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, data + (size > 0 ? size : 0));
}

// No cipher or passphrase is passed, so the key is written unencrypted; the file's 0600 mode is
// what restricts access to it.
std::string KeyPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  return FromBio(bio.get());
}

std::string CertificatePem(X509* certificate) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), certificate);
  return FromBio(bio.get());
}

// With a null output pointer i2d_X509 allocates the buffer itself, and the caller releases it with
// OPENSSL_free. The length is passed on explicitly because DER may contain zero bytes; a negative
// one, for a failed encoding, gives an empty string.
std::string CertificateDer(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  std::string bytes(reinterpret_cast<char*>(der), length > 0 ? static_cast<size_t>(length) : 0);
  OPENSSL_free(der);
  return bytes;
}

// Why the service refuses an issuer (certificate_policy.h's codes); purpose: the
// certificates it is to issue.
std::string IssuerRuleText(uint32_t code, const std::string& purpose) {
  namespace SV = SignatureVerifier;
  // Only codes with a helpful explanation have a case; another code falls through to the general
  // sentence at the end.
  switch (code) {
    case SV::kErrorIssuerNotCa:
      return "not a certificate authority (basic constraint CA=true missing)";
    case SV::kErrorIssuerPurpose:
      return "may not issue " + purpose + " certificates (its extended key usage lacks " +
             (purpose == "code-signing" ? std::string("code signing")
                                        : "manifest signing, " + std::string(SV::kManifestSigningOid)) +
             ", and anyExtendedKeyUsage, or its key usage lacks keyCertSign)";
    case SV::kErrorPathLength:
      return "its path length constraint leaves no room for the signing intermediate below it (pathlen 1 or more, "
             "or none)";
    case SV::kErrorUnknownCritical:
      return "has a critical extension the service does not process";
    case SV::kErrorWeakKey:
      return "key: a key other than RSA of 2048 bits or more or EC on P-256, P-384 or P-521";
  }
  return "refused by the service's certificate policy";
}

// A certificate from a PEM or DER file.
X509Ptr ReadCertificateFile(const std::string& path, std::string& error) {
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) {
    error = path + ": cannot be read";
    return nullptr;
  }
  // PEM is tried first, and a file holding several PEM certificates yields its first one.
  X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!certificate) {
    ERR_clear_error();
    // The PEM attempt has consumed the file, so it is rewound before the same bytes are read as
    // DER.
    BIO_reset(bio.get());
    certificate.reset(d2i_X509_bio(bio.get(), nullptr));
  }
  ERR_clear_error();
  if (!certificate) error = path + ": not a certificate (PEM or DER)";
  return certificate;
}

KeyPtr ReadKeyFile(const std::string& path, std::string& error) {
  BioPtr bio(BIO_new_file(path.c_str(), "rb"));
  if (!bio) {
    error = path + ": cannot be read";
    return nullptr;
  }
  // Only PEM is tried, without the DER fallback that ReadCertificateFile has.
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!key) error = path + ": not a PEM private key (an encrypted key is not supported)";
  return key;
}

// What the service's certificate policy says of der as the issuer of the signing
// intermediate (a CA below it) and of the manifest signer: empty when it may issue both.
std::string IssuerPolicyProblem(const std::string& der) {
  namespace SV = SignatureVerifier;
  SV::CertificateFields fields;
  uint32_t code = 0;
  const SV::ByteView bytes{reinterpret_cast<const uint8_t*>(der.data()), der.size()};
  if (!SV::ReadCertificate(bytes, fields, code)) return "not a certificate the service reads";
  if (!SV::CheckCertificate(fields, false, code)) return IssuerRuleText(code, "");
  // The 1 is the number of CAs below the authority on the way to a package signer, namely the
  // intermediate. An authority with pathlen 0 is refused here.
  if (!SV::CheckIssuer(fields, true, 1, SV::SignerPurpose::Package, code)) return IssuerRuleText(code, "code-signing");
  // The manifest signer is issued by the authority directly, so no CA stands between them and the
  // count is 0.
  if (!SV::CheckIssuer(fields, true, 0, SV::SignerPurpose::Manifest, code)) {
    return IssuerRuleText(code, "manifest-signing");
  }
  return "";
}

// The authority the signers are issued by: the one made here, or the release engineer's.
struct Authority {
  // Issuing takes both: the certificate supplies the issuer's name and key identifier, the key
  // makes the signature.
  KeyPtr key;
  X509Ptr certificate;
};

// The release engineer's authority, checked: its own key, within its validity, and
// allowed by the service's policy to issue the code-signing intermediate (one CA below
// it) and the manifest signer.
bool ReadIssuer(const PkiRequest& request, Authority& authority, std::string& error) {
  authority.certificate = ReadCertificateFile(request.issuerCert, error);
  if (!authority.certificate) return false;
  authority.key = ReadKeyFile(request.issuerKey, error);
  if (!authority.key) return false;
  // Compares the public key in the certificate with that of the private key. Signing with another
  // key would work here but give certificates that do not verify against this authority.
  if (X509_check_private_key(authority.certificate.get(), authority.key.get()) != 1) {
    ERR_clear_error();
    error = request.issuerKey + ": not the key of " + request.issuerCert;
    return false;
  }
  // X509_cmp_current_time is negative for a past time, positive for a future one and 0 for one it
  // cannot read. Both comparisons include 0, so an unreadable date counts as outside the period.
  if (X509_cmp_current_time(X509_get0_notBefore(authority.certificate.get())) >= 0 ||
      X509_cmp_current_time(X509_get0_notAfter(authority.certificate.get())) <= 0) {
    error = request.issuerCert + ": outside its validity period now";
    return false;
  }
  // Encoded again from the parsed certificate, so a PEM file and a DER file reach the policy check
  // in the same form.
  const std::string problem = IssuerPolicyProblem(CertificateDer(authority.certificate.get()));
  if (!problem.empty()) {
    error = request.issuerCert + ": " + problem;
    return false;
  }
  return true;
}

// Compares component by component, not as text: /srv/keys/spare is below /srv/keys, but /srv/keys2
// is not, although the string begins the same. weakly_canonical resolves links and ".." in the
// part that exists and accepts a remainder that does not, so the folders need not have been
// created yet.
bool SameOrBelow(const fs::path& inner, const fs::path& outer) {
  std::error_code code;
  const fs::path a = fs::weakly_canonical(fs::absolute(inner, code), code);
  const fs::path b = fs::weakly_canonical(fs::absolute(outer, code), code);
  auto ai = a.begin();
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    if (bi->empty()) continue;  // a trailing separator
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace

// Builds the list from the request alone and touches no file. The order is the order of writing.
// The package authority's files appear only when it is made here; a supplied authority is merely
// named in the descriptions.
std::vector<PkiFile> PkiFiles(const PkiRequest& request) {
  const fs::path folder(request.folder);
  std::vector<PkiFile> files;
  const auto add = [&files](const fs::path& base, const char* name, const std::string& what) {
    files.push_back({(base / name).string(), what});
  };
  const bool own = request.issuerCert.empty();
  const std::string authority = own ? "the package authority" : request.issuerCert;
  if (own) {
    add(folder, "package-ca.key", "the package authority's key: keep it offline");
    add(folder, "package-ca.pem", "the package authority (code signing and manifest signing only)");
    add(folder, "package-ca.der",
        request.backupFolder.empty()
            ? "the same, DER: build the service with -DPLUVO_TRUSTED_CA=<this file>"
            : "the same, DER: build the service with -DPLUVO_TRUSTED_CA=\"<this file>;<backup-ca.der>\"");
  }
  add(folder, "intermediate.key", "the signing intermediate's key: keep it offline with the authority's");
  add(folder, "intermediate.pem",
      "the signing intermediate (path length 0), issued by " + authority + ": give it to sign as --chain");
  add(folder, "signer.key", "the code-signing signer's key");
  add(folder, "signer.pem", "the code-signing signer: sign --cert");
  add(folder, "manifest.key", "the manifest signer's key: on the machine that refreshes the tree's manifest");
  add(folder, "manifest.pem",
      "the manifest signer, issued by " + authority + ": build, refresh and revoke --manifest-cert");
  add(folder, "tls-ca.key", "the TLS authority's key: keep it offline");
  add(folder, "tls-ca.pem", "the TLS authority (server authentication only): clients trust it in their Root store");
  add(folder, "tls-ca.der", "the same, DER");
  add(folder, "server.key", "the update server's TLS key: the web server's ssl_certificate_key");
  add(folder, "server.pem", "the update server's certificate: the web server's ssl_certificate");
  if (!request.backupFolder.empty()) {
    const fs::path backup(request.backupFolder);
    add(backup, "backup-ca.key", "the backup package authority's key: keep it offline, apart from the first one's");
    add(backup, "backup-ca.pem", "the backup package authority (code signing and manifest signing only)");
    add(backup, "backup-ca.der", "the same, DER: the second authority of -DPLUVO_TRUSTED_CA");
  }
  return files;
}

bool MakeReleasePki(const PkiRequest& request, std::string& error) {
  // The host is pasted into the subjectAltName text, where a comma starts another entry: "a,DNS:b"
  // would put two names into the certificate.
  if (request.tlsHost.empty() || request.tlsHost.find_first_of(" ,/\\\"") != std::string::npos) {
    error = "--tls-host: a host name or IP address, such as update.example.com";
    return false;
  }
  for (int days : {request.signerDays, request.manifestDays, request.serverDays, request.intermediateDays,
                   request.authorityDays}) {
    // Both ends are allowed. Zero or less would give a certificate that has expired when it is
    // made.
    if (days < 1 || days > 36500) {
      error = "a validity in days is outside 1 to 36500";
      return false;
    }
  }
  // True when exactly one of the two is empty. After this check, issuerCert alone tells whether an
  // authority was supplied.
  if (request.issuerCert.empty() != request.issuerKey.empty()) {
    error = "--issuer-cert and --issuer-key go together: the authority's certificate and its key";
    return false;
  }
  if (!request.backupFolder.empty() && SameOrBelow(request.backupFolder, request.folder)) {
    error = "--backup-ca " + request.backupFolder + ": the backup authority's folder may be neither " + request.folder +
            " nor below it (its key is kept apart)";
    return false;
  }
  std::error_code code;
  const std::vector<PkiFile> files = PkiFiles(request);
  for (const PkiFile& file : files) {
    // symlink_status does not follow links, so a dangling link also counts as existing. A path
    // that cannot be examined has a type other than not_found and is refused as well. Checking the
    // whole list first avoids a half-written set when only a later file is in the way.
    if (fs::symlink_status(file.path, code).type() != fs::file_type::not_found) {
      error = file.path + ": exists; pki never replaces a key or certificate (use a new folder)";
      return false;
    }
  }

  // From here on root serves the same way whether it is made now or read from the request's files.
  Authority root;
  const std::string& o = request.organization;
  if (request.issuerCert.empty()) {
    root.key.reset(EVP_RSA_gen(kAuthorityBits));
    if (!root.key) {
      error = OpenSslError("making an RSA key");
      return false;
    }
    root.certificate = Issue(root.key.get(), o, o + " Package CA", kPackageAuthority, "", request.authorityDays,
                             nullptr, nullptr, error);
    if (!root.certificate) return false;
  } else if (!ReadIssuer(request, root, error)) {
    return false;
  }

  KeyPtr intermediateKey(EVP_RSA_gen(kAuthorityBits)), signerKey(EVP_RSA_gen(kLeafBits)),
      manifestKey(EVP_RSA_gen(kLeafBits)), tlsKey(EVP_RSA_gen(kAuthorityBits)), serverKey(EVP_RSA_gen(kLeafBits));
  // Stays null when no backup was asked for, so the check below has to look at the request to tell
  // that apart from a failed generation.
  KeyPtr backupKey(request.backupFolder.empty() ? nullptr : EVP_RSA_gen(kAuthorityBits));
  if (!intermediateKey || !signerKey || !manifestKey || !tlsKey || !serverKey ||
      (!request.backupFolder.empty() && !backupKey)) {
    error = OpenSslError("making an RSA key");
    return false;
  }
  // A host name gives a single entry, such as "DNS:update.example.com". An IP address is listed
  // twice, as a DNS entry and as an IP entry.
  const std::string san = (IsIpAddress(request.tlsHost) ? "DNS:" + request.tlsHost + ",IP:" : "DNS:") + request.tlsHost;
  // Issuers come before what they issue, since Issue reads the issuer's subject and key
  // identifier: the intermediate has to be complete before the signer below it.
  X509Ptr intermediate = Issue(intermediateKey.get(), o, o + " Signing CA", kIntermediate, "", request.intermediateDays,
                               root.certificate.get(), root.key.get(), error);
  if (!intermediate) return false;
  X509Ptr signer = Issue(signerKey.get(), o, o + " Package Signer", kSigner, "", request.signerDays, intermediate.get(),
                         intermediateKey.get(), error);
  if (!signer) return false;
  // Issued by the authority itself, because kIntermediate is limited to code signing and could not
  // pass on the manifest-signing purpose.
  X509Ptr manifest = Issue(manifestKey.get(), o, o + " Manifest Signer", kManifestSigner, "", request.manifestDays,
                           root.certificate.get(), root.key.get(), error);
  if (!manifest) return false;
  // Self-signed even when a package authority was supplied, so the TLS chain shares no issuer with
  // the signing chain.
  X509Ptr tls =
      Issue(tlsKey.get(), o, o + " TLS CA", kTlsAuthority, "", request.authorityDays, nullptr, nullptr, error);
  if (!tls) return false;
  X509Ptr server =
      Issue(serverKey.get(), o, request.tlsHost, kServer, san, request.serverDays, tls.get(), tlsKey.get(), error);
  if (!server) return false;
  X509Ptr backup;
  // Has the same profile as the package authority but its own key and signature. Nothing is issued
  // below it in this run.
  if (backupKey) {
    backup = Issue(backupKey.get(), o, o + " Backup Package CA", kPackageAuthority, "", request.authorityDays, nullptr,
                   nullptr, error);
    if (!backup) return false;
  }

  // Keyed by bare file name, which works because no name occurs in both folders. Each name
  // PkiFiles can return needs an entry here or in the conditional blocks below.
  std::map<std::string, std::string> contents = {
      {"intermediate.key", KeyPem(intermediateKey.get())},
      {"intermediate.pem", CertificatePem(intermediate.get())},
      {"signer.key", KeyPem(signerKey.get())},
      {"signer.pem", CertificatePem(signer.get())},
      {"manifest.key", KeyPem(manifestKey.get())},
      {"manifest.pem", CertificatePem(manifest.get())},
      {"tls-ca.key", KeyPem(tlsKey.get())},
      {"tls-ca.pem", CertificatePem(tls.get())},
      {"tls-ca.der", CertificateDer(tls.get())},
      {"server.key", KeyPem(serverKey.get())},
      {"server.pem", CertificatePem(server.get())},
  };
  // Only an authority made here is written out; a supplied authority's key is not copied into the
  // folder.
  if (request.issuerCert.empty()) {
    contents["package-ca.key"] = KeyPem(root.key.get());
    contents["package-ca.pem"] = CertificatePem(root.certificate.get());
    contents["package-ca.der"] = CertificateDer(root.certificate.get());
  }
  if (backup) {
    contents["backup-ca.key"] = KeyPem(backupKey.get());
    contents["backup-ca.pem"] = CertificatePem(backup.get());
    contents["backup-ca.der"] = CertificateDer(backup.get());
    // An existing folder is no error, only one that cannot be made. Files already in it were
    // checked against the list above.
    fs::create_directories(request.backupFolder, code);
    if (code) {
      error = request.backupFolder + ": cannot be created: " + code.message();
      return false;
    }
  }
  fs::create_directories(request.folder, code);
  if (code) {
    error = request.folder + ": cannot be created: " + code.message();
    return false;
  }
  for (const PkiFile& file : files) {
    const std::string name = fs::path(file.path).filename().string();
    // The extension alone decides the mode, so a new private key file has to end in ".key" to get
    // 0600.
    const bool secret = fs::path(name).extension() == ".key";
    // at() throws for a name without contents instead of silently writing an empty file. The first
    // failed write ends the run and leaves the files before it in place, so another run into the
    // same folder stops at the existence check.
    if (!WriteNew(file.path, contents.at(name), secret ? 0600 : 0644, error)) return false;
  }
  return true;
}

}  // namespace Publish
