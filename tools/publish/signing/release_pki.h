#pragma once

// The authorities of a release, made in one step with OpenSSL's library: the package
// authority the service builds in (or one the release engineer already has), below it an
// intermediate with a code-signing signer and, directly, the manifest signer that signs
// the tree's manifest; apart from them, a TLS authority with a server certificate for
// the update server's host name, and optionally a backup package authority in a folder
// of its own. Every certificate has the profile the service's certificate policy
// accepts (security/certificate_policy.h) for its one purpose or, for the TLS side, one
// that can never sign a package or a manifest.

#include <string>
#include <vector>

namespace Publish {

struct PkiRequest {
  std::string folder;   // made when missing; none of the files may exist in it
  std::string tlsHost;  // the update server's host name (or IP address) for the server certificate
  std::string organization = "Pluvo Player Release";
  int signerDays = 90;     // the signer: short-lived
  int manifestDays = 365;  // the manifest signer: signs at every refresh, from a machine online
  int serverDays = 397;    // the server certificate
  int intermediateDays = 1825;
  int authorityDays = 3650;  // the authorities
  // Both set: the signers are issued by this authority (certificate PEM or DER, key PEM)
  // instead of a package authority made here; it must be allowed to issue for code
  // signing and for manifest signing, and the key must be its own.
  std::string issuerCert;
  std::string issuerKey;
  // Not empty: a second package authority is made there (made when missing; it may be
  // neither the folder nor below it), so that a build can trust both and signing can
  // move to it when the first one is retired.
  std::string backupFolder;
};

// One made file and what it is for, in the order written.
struct PkiFile {
  std::string path;  // the folder (or the backup folder) and the file's name
  std::string what;
};

// The files request makes.
std::vector<PkiFile> PkiFiles(const PkiRequest& request);

// Makes every file of PkiFiles(request): private keys (PEM, unencrypted, mode 0600,
// created exclusively so that none is ever overwritten) and certificates (PEM; the
// authorities also as DER, the form built into the service). False with error set, and
// nothing written, when one of the files exists already or the request is not valid
// (error then names the file or option at fault); a failure while writing leaves what
// was written and names it.
bool MakeReleasePki(const PkiRequest& request, std::string& error);

}  // namespace Publish
