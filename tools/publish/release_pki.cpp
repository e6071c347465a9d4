/*
 * Makes two separate certificate chains in memory, then writes their keys and certificates into
 * one folder. The package chain runs from a root through an intermediate to a signer, all limited
 * to code signing; the TLS chain runs from its own root to a server certificate. MakeReleasePki
 * checks the request and the folder first, generates the keys, has Issue make each certificate
 * after the one that signs it, and only then calls WriteNew for each file. The names checked come
 * from PkiFiles and the names written from a table in MakeReleasePki, so both lists must stay in
 * step.
 */
#include "tools/publish/release_pki.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Publish {
namespace {

namespace fs = std::filesystem;

// Each deleter hands the object back to its own OpenSSL free function, so that the early returns
// below need no cleanup code.
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct KeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
using X509Ptr = std::unique_ptr<X509, X509Free>;
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// In bits. The keys that sign certificates are longer than the signer's and the server's, whose
// default validity is much shorter.
constexpr unsigned kAuthorityBits = 3072;
constexpr unsigned kLeafBits = 2048;

// The extension profiles (OpenSSL configuration syntax).
struct Profile {
  // These strings go to OpenSSL's extension parser as they stand, so a misspelt value shows up
  // only when Issue runs. A leading "critical," tells a verifier to reject the certificate if it
  // cannot process the extension.
  const char* basicConstraints;
  const char* keyUsage;
  const char* extendedKeyUsage;
};
// The package authority: it may issue for code signing only.
constexpr Profile kPackageAuthority = {"critical,CA:TRUE", "critical,keyCertSign,cRLSign", "codeSigning"};
// Below it: signs signers and nothing else, no CA below it.
constexpr Profile kIntermediate = {"critical,CA:TRUE,pathlen:0", "critical,keyCertSign,cRLSign", "codeSigning"};
// Without keyCertSign and with CA:FALSE, the signer's key can sign data but cannot issue further
// certificates.
constexpr Profile kSigner = {"critical,CA:FALSE", "critical,digitalSignature", "codeSigning"};
// The TLS side: server authentication only, so nothing of it can sign a package.
constexpr Profile kTlsAuthority = {"critical,CA:TRUE,pathlen:0", "critical,keyCertSign,cRLSign", "serverAuth"};
// keyEncipherment serves the older TLS handshakes with RSA key exchange; digitalSignature serves
// those in which the server signs.
constexpr Profile kServer = {"CA:FALSE", "critical,digitalSignature,keyEncipherment", "serverAuth"};

// Reports the oldest error in OpenSSL's per-thread queue and drops the rest, so that a later
// failure is not described by a leftover entry.
std::string OpenSslError(const std::string& what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = "no detail";
  if (code) ERR_error_string_n(code, text, sizeof text);
  return what + " failed: " + text;
}

// issuer and certificate form the context from which computed values are taken: "hash" digests the
// certificate's own public key, "keyid:always" copies the issuer's key identifier. For a
// self-signed certificate both are the same object.
bool AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value, std::string& error) {
  X509V3_CTX context;
  // The context starts uninitialised on the stack; this sets its configuration database to none,
  // since no value here refers to a configuration section.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) {
    error = OpenSslError(std::string("extension ") + OBJ_nid2sn(nid));
    return false;
  }
  const int added = X509_add_ext(certificate, extension, -1);
  // X509_add_ext stores a copy, so the extension is freed here whether or not adding it succeeded.
  X509_EXTENSION_free(extension);
  if (!added) error = OpenSslError("adding an extension");
  return added != 0;
}

// A plain host name makes the parse fail and may queue an error; clearing the queue keeps that
// expected failure out of later messages.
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
  // A clear top bit keeps the serial positive in DER, and setting the next one keeps the first
  // byte from being zero, so the serial is always 16 bytes long. A first byte of 0xC3 becomes
  // 0x43, and 0x05 becomes 0x45.
  serial[0] &= 0x7F;
  serial[0] |= 0x40;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* serialNumber = BN_to_ASN1_INTEGER(number, nullptr);
  BN_free(number);
  X509_set_serialNumber(certificate.get(), serialNumber);
  ASN1_INTEGER_free(serialNumber);
  // The field counts from zero: 2 means X.509 version 3, the version that has extensions.
  X509_set_version(certificate.get(), 2);
  // This points into the certificate, which keeps ownership, so the entries are added in place and
  // nothing is freed.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(organization.c_str()),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                             -1, -1, 0);
  // The name is copied, so a self-signed certificate needs both subject entries in place before
  // this call.
  X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
  // Starting an hour back lets machines with a slightly slow clock accept a new certificate. The
  // end is counted from now, so the whole span is days plus one hour.
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_time_adj_ex(X509_getm_notAfter(certificate.get()), days, 0, nullptr);
  // Must come before the extensions, because the subject key identifier is a hash of this key.
  X509_set_pubkey(certificate.get(), key);
  X509* signerCertificate = issuer ? issuer : certificate.get();
  // The first failure ends the chain with error already set. The authority key identifier needs an
  // issuer that has a subject key identifier, which each certificate made here gets.
  if (!AddExtension(certificate.get(), signerCertificate, NID_basic_constraints, profile.basicConstraints, error) ||
      !AddExtension(certificate.get(), signerCertificate, NID_key_usage, profile.keyUsage, error) ||
      !AddExtension(certificate.get(), signerCertificate, NID_ext_key_usage, profile.extendedKeyUsage, error) ||
      !AddExtension(certificate.get(), signerCertificate, NID_subject_key_identifier, "hash", error) ||
      (issuer && !AddExtension(certificate.get(), signerCertificate, NID_authority_key_identifier, "keyid:always",
                               error)) ||
      (!subjectAltName.empty() &&
       !AddExtension(certificate.get(), signerCertificate, NID_subject_alt_name, subjectAltName, error))) {
    return nullptr;
  }
  // Signing comes last because the signature covers all fields and extensions set above.
  if (X509_sign(certificate.get(), issuer ? issuerKey : key, EVP_sha256()) <= 0) {
    error = OpenSslError("signing " + commonName);
    return nullptr;
  }
  return certificate;
}

// Writes bytes to path, which must not exist (O_EXCL): a key is never overwritten.
bool WriteNew(const fs::path& path, const std::string& bytes, mode_t mode, std::string& error) {
  // The mode applies from the moment of creation, so a key file is at no point readable more
  // widely. With O_EXCL a symbolic link at this name also makes the call fail.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) {
    error = path.string() + ": cannot be created: " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on from
  // the count already written.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = path.string() + ": cannot be written: " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some disk errors surface only at fsync or close, so both results count as write failures.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    error = path.string() + ": cannot be written: " + std::strerror(errno);
    return false;
  }
  return true;
}

// The bytes still belong to the BIO, so they are copied before the caller's BioPtr releases it.
std::string FromBio(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, data + (size > 0 ? size : 0));
}

// The null cipher and passphrase write the key unencrypted, so access to it rests on the file mode
// that MakeReleasePki chooses.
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

// With a null pointer passed in, i2d_X509 allocates the buffer itself, hence OPENSSL_free. The
// string is built from the length because DER may contain zero bytes.
std::string CertificateDer(X509* certificate) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(certificate, &der);
  std::string bytes(reinterpret_cast<char*>(der), length > 0 ? static_cast<size_t>(length) : 0);
  OPENSSL_free(der);
  return bytes;
}

}  // namespace

// MakeReleasePki looks for these names before it does any work. A file written there but not
// listed here would be found to exist only halfway through writing.
std::vector<PkiFile> PkiFiles() {
  return {
      {"package-ca.key", "the package authority's key: keep it offline"},
      {"package-ca.pem", "the package authority (code signing only)"},
      {"package-ca.der", "the same, DER: build the service with -DPLUVO_TRUSTED_CA=<this file>"},
      {"intermediate.key", "the signing intermediate's key: keep it offline with the authority's"},
      {"intermediate.pem", "the signing intermediate (path length 0): give it to sign as --chain"},
      {"signer.key", "the code-signing signer's key"},
      {"signer.pem", "the code-signing signer: sign --cert"},
      {"tls-ca.key", "the TLS authority's key: keep it offline"},
      {"tls-ca.pem", "the TLS authority (server authentication only): clients trust it in their Root store"},
      {"tls-ca.der", "the same, DER"},
      {"server.key", "the update server's TLS key: the web server's ssl_certificate_key"},
      {"server.pem", "the update server's certificate: the web server's ssl_certificate"},
  };
}

bool MakeReleasePki(const PkiRequest& request, std::string& error) {
  // The host becomes part of the subjectAltName string, where a comma separates entries: "a,DNS:b"
  // would put two names into the certificate.
  if (request.tlsHost.empty() || request.tlsHost.find_first_of(" ,/\\\"") != std::string::npos) {
    error = "--tls-host: a host name or IP address, such as update.example.com";
    return false;
  }
  for (int days : {request.signerDays, request.serverDays, request.intermediateDays, request.authorityDays}) {
    if (days < 1 || days > 36500) {
      error = "a validity in days is outside 1 to 36500";
      return false;
    }
  }
  const fs::path folder(request.folder);
  std::error_code code;
  for (const PkiFile& file : PkiFiles()) {
    // symlink_status does not follow links, so even a dangling link counts as existing. In a
    // folder that is yet to be made, each name is not_found and passes.
    if (fs::symlink_status(folder / file.name, code).type() != fs::file_type::not_found) {
      error = (folder / file.name).string() + ": exists; pki never replaces a key or certificate (use a new folder)";
      return false;
    }
  }
  fs::create_directories(folder, code);
  if (code) {
    error = folder.string() + ": cannot be created: " + code.message();
    return false;
  }

  // Each certificate gets a key of its own, so the package chain and the TLS chain share no key.
  KeyPtr rootKey(EVP_RSA_gen(kAuthorityBits)), intermediateKey(EVP_RSA_gen(kAuthorityBits)),
      signerKey(EVP_RSA_gen(kLeafBits)), tlsKey(EVP_RSA_gen(kAuthorityBits)), serverKey(EVP_RSA_gen(kLeafBits));
  if (!rootKey || !intermediateKey || !signerKey || !tlsKey || !serverKey) {
    error = OpenSslError("making an RSA key");
    return false;
  }
  const std::string& o = request.organization;
  // An IP address A gives "DNS:A,IP:A", a host name N gives just "DNS:N".
  const std::string san = (IsIpAddress(request.tlsHost) ? "DNS:" + request.tlsHost + ",IP:" : "DNS:") + request.tlsHost;
  X509Ptr root = Issue(rootKey.get(), o, o + " Package CA", kPackageAuthority, "", request.authorityDays, nullptr,
                       nullptr, error);
  if (!root) return false;
  X509Ptr intermediate = Issue(intermediateKey.get(), o, o + " Signing CA", kIntermediate, "",
                               request.intermediateDays, root.get(), rootKey.get(), error);
  if (!intermediate) return false;
  // Issued by the intermediate, not the root, so a verifier that knows only the root also needs
  // the intermediate's certificate.
  X509Ptr signer = Issue(signerKey.get(), o, o + " Package Signer", kSigner, "", request.signerDays,
                         intermediate.get(), intermediateKey.get(), error);
  if (!signer) return false;
  X509Ptr tls = Issue(tlsKey.get(), o, o + " TLS CA", kTlsAuthority, "", request.authorityDays, nullptr, nullptr,
                      error);
  if (!tls) return false;
  X509Ptr server = Issue(serverKey.get(), o, request.tlsHost, kServer, san, request.serverDays, tls.get(),
                         tlsKey.get(), error);
  if (!server) return false;

  const std::pair<const char*, std::string> contents[] = {
      {"package-ca.key", KeyPem(rootKey.get())},          {"package-ca.pem", CertificatePem(root.get())},
      {"package-ca.der", CertificateDer(root.get())},     {"intermediate.key", KeyPem(intermediateKey.get())},
      {"intermediate.pem", CertificatePem(intermediate.get())}, {"signer.key", KeyPem(signerKey.get())},
      {"signer.pem", CertificatePem(signer.get())},       {"tls-ca.key", KeyPem(tlsKey.get())},
      {"tls-ca.pem", CertificatePem(tls.get())},          {"tls-ca.der", CertificateDer(tls.get())},
      {"server.key", KeyPem(serverKey.get())},            {"server.pem", CertificatePem(server.get())},
  };
  for (const auto& [name, bytes] : contents) {
    // The ".key" ending alone selects mode 0600: "signer.key" gets it, "signer.pem" gets 0644. A
    // private key under any other ending would be created with 0644.
    const bool secret = std::string(name).size() > 4 && std::string(name).compare(std::string(name).size() - 4, 4, ".key") == 0;
    // Files written before a failure stay, so another run into the same folder is refused by the
    // check above.
    if (!WriteNew(folder / name, bytes, secret ? 0600 : 0644, error)) return false;
  }
  return true;
}

}  // namespace Publish
